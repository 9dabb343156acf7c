// The workbook's file across the saves of one run, on the real file system: a later
// save replaces only the file the earlier one wrote. Catches a save that renames over
// whatever has the workbook's name by then (a file another program or the user put
// there once ours was moved away is destroyed), and one that follows the reports
// folder's path after it was swapped for a link (a file in another folder destroyed).

#include "runs/Checkpointer.h"
#include "runs/excel/Excel.h"
#include "runs/excel/WorkbookDump.h"
#include "system/services/LinuxServices.h"
#include "system/services/WinPath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {

class ReportsFolder : public win::LinuxServices {
public:
    QString reports;
    QString AppPath() override { return reports; }
};

QByteArray bytesOf(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void put(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) << path.toStdString();
    f.write(bytes);
}

const QByteArray kStranger = "a file of someone else's\n";

struct Case {
    const char* name;
    // Done between the first save and the second, in the folder `root` that holds
    // "reports" (the reports folder).
    std::function<void(const QString& root)> meddle;
    const char* written;    // where the second save's workbook is, under root
    bool told;              // the run hears that the workbook went to a new file
    const char* untouched;  // a file that must hold what it held before (empty: none)
    QByteArray untouchedBytes;  // ... namely this (empty: the first save's workbook)
};

class WorkbookFileCases : public ::testing::TestWithParam<Case> {};

TEST_P(WorkbookFileCases, ASaveReplacesOnlyItsOwnFile) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    const Case& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.path();
    ASSERT_TRUE(QDir(root).mkdir("reports"));
    ReportsFolder sys;
    sys.reports = win::fromLinuxPath(QFile::encodeName(root + "/reports"));
    const win::ServicesOverride use(sys);

    excel::EngineSettings settings;
    settings.saveIntervalMs = settings.saveIntervalMaxMs = 0;
    auto app = excel::Application::Create(settings);
    auto book = app->Workbooks().Add();
    runs::Checkpointer saves(runs::Checkpointer::spacingOf(settings));
    ASSERT_FALSE(book->ActiveSheet()->setName("A"));
    book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("first"));
    saves.ask(*book, 1);
    ASSERT_TRUE(saves.flush());
    ASSERT_TRUE(saves.takeOutcomes().empty());
    const QByteArray firstSave = bytesOf(root + "/reports/Book1.FileTypes.xlsx");
    ASSERT_FALSE(firstSave.isEmpty());

    c.meddle(root);
    auto& sheets = book->Worksheets();
    auto b = sheets.Add(sheets.Item(1));
    ASSERT_FALSE(b->setName("B"));
    saves.ask(*book, 2);
    ASSERT_TRUE(saves.flush());

    const QString written = root + "/" + c.written;
    EXPECT_EQ(testing_files::sheetNames(testing_files::dumpWorkbook(written)), (QStringList{"A", "B"})) << c.written;
    const auto outcomes = saves.takeOutcomes();
    ASSERT_EQ(outcomes.size(), c.told ? 1u : 0u);
    if (c.told) {
        EXPECT_FALSE(outcomes[0].error) << outcomes[0].error.description.toStdString();
        EXPECT_EQ(outcomes[0].movedFrom, sys.reports + "\\Book1.FileTypes.xlsx");
        EXPECT_EQ(outcomes[0].file, book->FullName());
        EXPECT_TRUE(book->FullName().endsWith(QString(c.written).section('/', -1))) << book->FullName().toStdString();
    }
    if (*c.untouched)
        EXPECT_EQ(bytesOf(root + "/" + c.untouched), c.untouchedBytes.isEmpty() ? firstSave : c.untouchedBytes)
            << c.untouched;
    // No temporary file stays anywhere.
    for (const QString& folder : {QString("reports"), QString("moved"), QString("other")})
        EXPECT_TRUE(QDir(root + "/" + folder).entryList({".*.tmp"}, QDir::Files | QDir::Hidden).isEmpty()) << folder.toStdString();
    app->Quit();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WorkbookFileCases,
    ::testing::Values(
        Case{"LeftAlone", [](const QString&) {}, "reports/Book1.FileTypes.xlsx", false, "", {}},
        Case{"MovedAway",
             [](const QString& root) {
                 ASSERT_TRUE(QDir(root).mkdir("moved"));
                 ASSERT_TRUE(QFile::rename(root + "/reports/Book1.FileTypes.xlsx", root + "/moved/kept.xlsx"));
             },
             "reports/Book1.FileTypes.xlsx", true, "moved/kept.xlsx", {}},
        Case{"MovedAwayAndItsNameTaken",
             [](const QString& root) {
                 ASSERT_TRUE(QDir(root).mkdir("moved"));
                 ASSERT_TRUE(QFile::rename(root + "/reports/Book1.FileTypes.xlsx", root + "/moved/kept.xlsx"));
                 put(root + "/reports/Book1.FileTypes.xlsx", kStranger);
             },
             "reports/Book1-0.FileTypes.xlsx", true, "reports/Book1.FileTypes.xlsx", kStranger},
        Case{"ReplacedByALink",
             [](const QString& root) {
                 ASSERT_TRUE(QDir(root).mkdir("moved"));
                 ASSERT_TRUE(QFile::rename(root + "/reports/Book1.FileTypes.xlsx", root + "/moved/kept.xlsx"));
                 ASSERT_EQ(::symlink("../moved/kept.xlsx", QFile::encodeName(root + "/reports/Book1.FileTypes.xlsx")), 0);
             },
             "reports/Book1-0.FileTypes.xlsx", true, "moved/kept.xlsx", {}},
        Case{"FolderSwappedForALink",
             [](const QString& root) {
                 ASSERT_TRUE(QDir(root).mkdir("other"));
                 put(root + "/other/Book1.FileTypes.xlsx", kStranger);
                 ASSERT_TRUE(QDir(root).rename("reports", "moved"));
                 ASSERT_EQ(::symlink("other", QFile::encodeName(root + "/reports")), 0);
             },
             "moved/Book1.FileTypes.xlsx", false, "other/Book1.FileTypes.xlsx", kStranger}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
