// An installed copy run by an ordinary user: its folder is not the user's to write, so
// the reports go into that user's documents folder, and nowhere else.
#include "runs/MakeListFixture.h"
#include "support/ChildRun.h"

#include "runs/RunDriver.h"
#include "window/MakeListsClick.h"
#include "system/services/WindowBinding.h"
#include "window/MainHandlers.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// In the copy: one run of the folder args[0] with both outputs, through the real system
// services, ended as Bye Bye! ends it (the workbook written once more).
int installedRun(const QStringList& args) {
    win::setShellLauncherForTests([](const QByteArray&) { return true; });  // no spreadsheet opens
    runs_test::Window w;
    w.setOutputs(true, true);
    w.state.UseDiskFreeSpaceEx = true;
    w.addPath(runs_test::winFolder(args.value(0)));
    window::MakeListsClick(w.state, w.controls);
    for (const auto& box : w.dialogs.boxes) std::printf("box: %s\n", qPrintable(box.prompt));
    try {
        window::engineExcelAtExit()->SetVisible(w.state);
    } catch (const std::exception& e) {
        std::printf("exit: %s\n", e.what());
        return 1;
    }
    std::printf("progress: %s\n", qPrintable(w.txtProgress.text.replace("\r\n", " | ")));
    return w.dialogs.boxes.empty() ? 0 : 1;
}
const child::Register kInstalledRun("installedRun", installedRun);

// Every file and folder below `root`, relative to it.
QStringList everything(const QString& root) {
    QStringList all;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) all << QDir(root).relativeFilePath(it.next());
    all.sort();
    return all;
}

bool giveTo(const QString& path, uid_t uid, gid_t gid) {
    return ::chown(QFile::encodeName(path).constData(), uid, gid) == 0;
}

struct InstalledCase {
    const char* what;
    const char* userDirs;   // the user's user-dirs.dirs, nullptr: none
    const char* documents;  // below the home
    bool earlierReport;     // a report of the same name is there already
    const char* inTheWay;   // "file": a file where the documents folder would be; "home": a home
                            // the user may not write; nullptr: neither
    const char* box;        // the one box the run shows, %1 the home; nullptr: none
};

// Catches: reports written beside an installed program (failing for a user, or landing in
// a system folder), the documents folder not made, the user's own documents folder not
// honoured, anything written elsewhere (home, program folder, target, working folder),
// the "-k" rule or exclusive creation lost there (an earlier report overwritten), a
// temporary workbook file left behind, and a progress box that does not say where.
TEST(InstalledRun, ReportsGoIntoTheUsersDocumentsFolder) {
    if (std::system("setpriv --version >/dev/null 2>&1") != 0 && ::geteuid() == 0)
        GTEST_SKIP() << "setpriv (util-linux) is missing: cannot run the copy as an ordinary user";
    const InstalledCase cases[] = {
        {"a new user: no Documents yet", nullptr, "Documents", false, nullptr, nullptr},
        {"a translated documents folder with an earlier report", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         "Dokumente", true, nullptr, nullptr},
        {"a file named Documents in the way", nullptr, "Documents", false, "file",
         "box: Could not make the folder for the reports, %1/Documents/Ploverix: %1/Documents is a file, not a "
         "folder.\r\nNo target was processed and nothing was written."},
        {"a home the user may not write", nullptr, "Documents", false, "home",
         "box: Could not make the folder for the reports, %1/Documents/Ploverix: %1/Documents: Permission "
         "denied.\r\nNo target was processed and nothing was written."},
    };
    const bool root = ::geteuid() == 0;
    const uid_t uid = root ? 65534 : ::getuid();
    const gid_t gid = root ? 65534 : ::getgid();

    // The installed copy: the test program in a folder only root may write to.
    QTemporaryDir install;
    const QString bin = install.path() + "/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    const QString copy = bin + "/ploverix_tests";
    ASSERT_TRUE(QFile::copy(QFile::decodeName(QByteArray(exe, n)), copy));
    ::chmod(QFile::encodeName(copy).constData(), 0755);
    ::chmod(QFile::encodeName(bin).constData(), 0555);
    ::chmod(QFile::encodeName(install.path()).constData(), 0755);

    for (const InstalledCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home, tree, work, runtime;
        runs_test::makeTree(tree.path(), {{"a.txt", 10}, {"b.TXT", 20}, {"sub/c.bin", 300}});
        ::chmod(QFile::encodeName(tree.path()).constData(), 0755);
        const QString docs = home.path() + "/" + c.documents + "/Ploverix";
        if (c.userDirs) {
            QDir().mkpath(home.path() + "/.config");
            QFile f(home.path() + "/.config/user-dirs.dirs");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.userDirs);
        }
        if (c.earlierReport) {
            QDir().mkpath(docs);
            QFile f(docs + "/Path.FileTypes.txt");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("an earlier report\n");
        }
        if (c.inTheWay && QByteArray(c.inTheWay) == "file") {
            QFile f(home.path() + "/" + c.documents);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        for (const QString& d : {home.path(), work.path(), runtime.path()}) ::chmod(QFile::encodeName(d).constData(), 0700);
        if (c.inTheWay && QByteArray(c.inTheWay) == "home") ::chmod(QFile::encodeName(home.path()).constData(), 0500);
        if (root) {
            ASSERT_TRUE(giveTo(home.path(), uid, gid));
            for (const QString& p : everything(home.path())) ASSERT_TRUE(giveTo(home.path() + "/" + p, uid, gid));
            ASSERT_TRUE(giveTo(work.path(), uid, gid));
            ASSERT_TRUE(giveTo(runtime.path(), uid, gid));
        }
        const QStringList homeBefore = everything(home.path());
        const QStringList treeBefore = everything(tree.path());

        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.remove("XDG_CONFIG_HOME");
        env.insert("XDG_RUNTIME_DIR", runtime.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("PLOVERIX_CHILD_ROUTINE", "installedRun");
        env.insert("PLOVERIX_CHILD_ARGS", tree.path());
        p.setProcessEnvironment(env);
        p.setWorkingDirectory(work.path());
        p.setProcessChannelMode(QProcess::MergedChannels);
        const std::vector<std::string> wrapper = child::unprivileged();
        QStringList words;
        for (const std::string& w : wrapper) words << QString::fromStdString(w);
        words << copy << "--gtest_filter=InstalledRun.ReportsGoIntoTheUsersDocumentsFolder";
        p.start(words.takeFirst(), words);
        ASSERT_TRUE(p.waitForFinished(120000));
        const QString output = QString::fromUtf8(p.readAll());
        ::chmod(QFile::encodeName(home.path()).constData(), 0700);
        if (c.box) {
            // Said once, with the folder, the reason and what to do; nothing written
            // anywhere, not even into the program's folder or the working folder.
            EXPECT_EQ(p.exitCode(), 1) << output.toStdString();
            EXPECT_EQ(output.count("box: "), 1) << output.toStdString();
            EXPECT_TRUE(output.contains(QString(c.box).arg(home.path()))) << output.toStdString();
            EXPECT_EQ(everything(home.path()), homeBefore);
            EXPECT_EQ(everything(bin), QStringList{"ploverix_tests"});
            EXPECT_EQ(everything(tree.path()), treeBefore);
            EXPECT_EQ(everything(work.path()), QStringList{});
            continue;
        }
        ASSERT_EQ(p.exitCode(), 0) << output.toStdString();

        EXPECT_TRUE(output.contains("| Reports are in " + docs + "\n")) << output.toStdString();
        QStringList made = everything(home.path());
        for (const QString& f : homeBefore) made.removeOne(f);
        const QString prefix = QString(c.documents) + "/Ploverix/";
        QStringList expected;
        if (!c.earlierReport) expected << QString(c.documents) << prefix.chopped(1);
        expected << prefix + "Book1.FileTypes.xlsx" << prefix + (c.earlierReport ? "Path-0.FileTypes.txt" : "Path.FileTypes.txt");
        expected.sort();
        EXPECT_EQ(made, expected);
        if (c.earlierReport) {
            QFile earlier(docs + "/Path.FileTypes.txt");
            ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
            EXPECT_EQ(earlier.readAll(), "an earlier report\n");
        }
        const QStringList report = runs_test::reportLines(docs + (c.earlierReport ? "/Path-0" : "/Path") + ".FileTypes.txt");
        EXPECT_TRUE(report.join("\n").contains("\nTXT\t2\t30")) << report.join("\n").toStdString();
        EXPECT_EQ(everything(bin), QStringList{"ploverix_tests"});
        EXPECT_EQ(everything(tree.path()), treeBefore);
        EXPECT_EQ(everything(work.path()), QStringList{});
    }
}

}  // namespace
