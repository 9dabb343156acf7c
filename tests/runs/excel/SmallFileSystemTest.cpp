// A save on a real file system that runs full: a small tmpfs in a private mount
// namespace (needs root and unshare; skipped with the reason otherwise).

#include "runs/excel/Excel.h"
#include "runs/excel/PosixFileServices.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The part that runs inside the namespace, on the small file system.
void saveUntilFull(const QString& folder) {
    testing_files::PosixFileServices files(folder);
    win::ServicesOverride use(files);
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("kept"));
    ASSERT_FALSE(book->Save());
    QFile saved(folder + "/Book1.FileTypes.xlsx");
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray before = saved.readAll();
    saved.close();

    QFile filler(folder + "/filler");
    ASSERT_TRUE(filler.open(QIODevice::WriteOnly));
    const QByteArray block(4096, 'x');
    while (filler.write(block) == block.size() && filler.flush()) {}
    filler.close();

    for (int r = 1; r <= 200; ++r)
        book->ActiveSheet()->Cells(r, 2).setValue(QStringLiteral("text that does not fit %1").arg(r));
    const excel::Error e = book->Save();
    EXPECT_TRUE(e) << "a save on a full disk must not report success";
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), before);
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name),
              QStringList({"Book1.FileTypes.xlsx", "filler"}));
}

// Catches: a full disk reported as success, the previous file lost, a temporary
// file left on the full disk.
TEST(ExcelSmallFileSystem, FullDiskSaveKeepsThePreviousFile) {
    const QByteArray inner = qgetenv("PLOVERIX_SMALL_FS");
    if (!inner.isEmpty()) {
        saveUntilFull(QString::fromLocal8Bit(inner));
        return;
    }
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small tmpfs needs root";
    const QString unshare = QStandardPaths::findExecutable("unshare");
    if (unshare.isEmpty()) GTEST_SKIP() << "unshare is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PLOVERIX_SMALL_FS", dir.path());
    p.setProcessEnvironment(env);
    p.start(unshare, {"-m", "--propagation", "private", "sh", "-c",
                      "mount -t tmpfs -o size=64k tmpfs \"$PLOVERIX_SMALL_FS\" || exit 77; exec \"$0\" "
                      "--gtest_filter=ExcelSmallFileSystem.FullDiskSaveKeepsThePreviousFile",
                      QCoreApplication::applicationFilePath()});
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    if (p.exitCode() == 77 || out.contains("unshare failed") || out.contains("Operation not permitted"))
        GTEST_SKIP() << "no private mount namespace here: " << out.toStdString();
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    EXPECT_TRUE(out.contains("[  PASSED  ] 1 test")) << out.toStdString();
}

// Catches: a file other spreadsheet programs refuse. Runs only where LibreOffice is
// installed (it is no dependency of the program).
TEST(ExcelOtherReaders, LibreOfficeConvertsTheWorkbook) {
    const QString office = QStandardPaths::findExecutable("libreoffice").isEmpty()
                               ? QStandardPaths::findExecutable("soffice")
                               : QStandardPaths::findExecutable("libreoffice");
    if (office.isEmpty()) GTEST_SKIP() << "LibreOffice is not installed on this machine";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    testing_files::PosixFileServices files(dir.path());
    win::ServicesOverride use(files);
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    auto sheet = book->ActiveSheet();
    sheet->Cells(1, 1).setValue(QStringLiteral("Type\nwrapped"));
    sheet->Cells(2, 2).setValue(QStringLiteral("1,234"));
    sheet->Cells(2, 2).setNumberFormat("#,##0");
    excel::PageSetup page = sheet->pageSetup();
    page.LeftHeader = "End\nDrive: C:\\";
    page.setPrintTitleRows("$A$1:$F$1");
    sheet->setPageSetup(page);
    ASSERT_FALSE(book->Save());
    QProcess p;
    p.start(office, {"--headless", "--convert-to", "csv", "--outdir", dir.path(), dir.filePath("Book1.FileTypes.xlsx")});
    ASSERT_TRUE(p.waitForFinished(240000));
    EXPECT_EQ(p.exitCode(), 0);
    QFile csv(dir.filePath("Book1.FileTypes.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The count arrives as the number 1234 (the CSV filter may leave out the grouping).
    const QByteArray text = csv.readAll();
    EXPECT_TRUE(text.contains("1234") || text.contains("\"1,234\"")) << text.toStdString();
}

}  // namespace
