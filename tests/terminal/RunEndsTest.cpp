// How a terminal run ends when things happen during it: SIGINT, SIGTERM or SIGHUP in the
// middle of a walk (the window's tidy end, then 128 + the signal), and a target that
// vanishes before its turn.
#include "terminal/TerminalTestSupport.h"

#include "runs/excel/WorkbookDump.h"
#include "support/ChildRun.h"
#include "system/services/LinuxServices.h"
#include "system/services/WinPath.h"
#include "terminal/TerminalRun.h"

#include <gtest/gtest.h>

#include <QJsonArray>

#include <csignal>
#include <ctime>
#include <future>
#include <mutex>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The system's services, with the reports' folder given, sending the process a signal
// when the walk of the second target lists its second folder: the signal comes in the
// middle of that walk, at the same point every time.
class SignallingServices : public win::LinuxServices {
public:
    QString reports, second;
    int signal = 0, listed = 0;
    // Instead: once the second target's text report has been made.
    bool atReport = false;
    QString AppPath() override { return reports; }
    // The walk goes through FindFirstFileW, where the signal is sent.
    bool ListsRealFolders() override { return false; }
    win::HANDLE FindFirstFileW(const QString& pattern, win::WIN32_FIND_DATAW* data) override {
        if (!atReport && pattern.startsWith(second) && ++listed == 2) ::kill(::getpid(), signal);
        return LinuxServices::FindFirstFileW(pattern, data);
    }
    // A text report is written under a temporary name beside its own until it is whole.
    win::FileHandle CreateNewFileIn(win::FolderHandle folder, const QString& name, win::FileError* error) override {
        const win::FileHandle f = LinuxServices::CreateNewFileIn(folder, name, error);
        if (atReport && name.startsWith(QLatin1String(".Path-1.FileTypes.txt."))) ::kill(::getpid(), signal);
        return f;
    }
};

QString windowForm(const QString& linux) {
    QString p = win::fromLinuxPath(QFile::encodeName(linux));
    if (!p.endsWith('\\')) p += '\\';
    return p;
}

// args: reports folder, first target, second target, signal number; then "report" for
// the signal once the second report is made, "listing" for a run that lists its reports.
int signalledRun(const QStringList& args) {
    SignallingServices sys;
    sys.reports = windowForm(args[0]).chopped(1);
    sys.second = windowForm(args[2]);
    sys.signal = args[3].toInt();
    sys.atReport = args.contains("report");
    const win::ServicesOverride use(sys);
    std::vector<terminal::Target> targets;
    for (const QString& t : {args[1], args[2]}) targets.push_back({t, false, {}, windowForm(t)});
    terminal::RunChoices choices;
    choices.text = choices.workbook = choices.chosen = true;
    choices.quiet = !args.contains("listing");
    return terminal::RunTargets(targets, choices, stdout, stderr);
}
const child::Register kSignalledRun("signalledTerminalRun", signalledRun);

// Catches: a signal that kills the run outright (a finished report or the workbook
// lost, a temporary file left), a wrong exit status, and a report of the unfinished
// target left behind as if it were whole.
TEST(TerminalRunEnds, SignalMidWalkKeepsFinishedReports) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "the workbook reader (python3 openpyxl) is not installed";
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        QTemporaryDir base;
        term::writeFile(base.path() + "/a/x.txt", "x");
        for (int i = 0; i < 5; ++i) term::writeFile(base.path() + "/b/d" + QString::number(i) + "/f.bin", "yy");
        QDir().mkpath(base.path() + "/out");
        const child::Result r = child::run({}, "signalledTerminalRun",
                                           {base.path() + "/out", base.path() + "/a", base.path() + "/b", QString::number(signal)});
        EXPECT_EQ(r.code, 128 + signal) << r.output;
        EXPECT_NE(r.output.find("ended by SIG"), std::string::npos) << r.output;
        const QByteArray first = term::readAll(base.path() + "/out/Path.FileTypes.txt");
        EXPECT_TRUE(first.contains("\r\nEnd Time: ") && !first.contains("incomplete")) << first.constData();
        QStringList entries = QDir(base.path() + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
        entries.sort();
        EXPECT_EQ(entries, QStringList({"Book1.FileTypes.xlsx", "Path.FileTypes.txt"}));
        const QJsonObject dump = testing_files::dumpWorkbook(base.path() + "/out/Book1.FileTypes.xlsx");
        ASSERT_FALSE(dump.contains("error")) << dump.value("error").toString().toStdString();
        EXPECT_EQ(testing_files::sheetNames(dump), QStringList({"Path"}));
    }
}

// Catches: the word after a signal telling of an End line in a report that was never
// made (the walk had not ended), and the reports written before the signal left off
// standard output.
TEST(TerminalRunEnds, AfterASignalItSaysWhatIsTrueAndListsWhatWasWritten) {
    struct Row {
        const char* name;
        const char* at;
        QString said;         // of the target being processed; %1 its folder, %2 the reports'
        QStringList written;  // listed on standard output
    } rows[] = {
        {"in the walk", "walk", "; %1 was not finished and has no text report.", {"Book1.FileTypes.xlsx", "Path.FileTypes.txt"}},
        {"with its report made", "report", "; %2/Path-1.FileTypes.txt, of %1 not finished, says in its End line that it is incomplete.",
         {"Book1.FileTypes.xlsx", "Path-1.FileTypes.txt", "Path.FileTypes.txt"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir base;
        term::writeFile(base.path() + "/a/x.txt", "x");
        for (int i = 0; i < 5; ++i) term::writeFile(base.path() + "/b/d" + QString::number(i) + "/f.bin", "yy");
        const QString out = base.path() + "/out";
        QDir().mkpath(out);
        const child::Result r = child::run({}, "signalledTerminalRun",
                                           {out, base.path() + "/a", base.path() + "/b", QString::number(SIGTERM),
                                            row.at, "listing"});
        EXPECT_EQ(r.code, 128 + SIGTERM) << r.output;
        const QString said = "ploverix: ended by SIGTERM; the reports of finished targets are complete" +
                             row.said.arg(base.path() + "/b", out) + "\n";
        EXPECT_NE(r.output.find(said.toStdString()), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("the one being written"), std::string::npos) << r.output;
        for (const QString& name : row.written)
            EXPECT_NE(r.output.find((out + "/" + name + "\n").toStdString()), std::string::npos) << r.output;
        QStringList entries = QDir(out).entryList(QDir::Files);
        entries.sort();
        EXPECT_EQ(entries, row.written);
        if (row.written.contains("Path-1.FileTypes.txt"))
            EXPECT_TRUE(term::readAll(out + "/Path-1.FileTypes.txt")
                            .contains("(report incomplete: the program was ended before this target was finished)"));
    }
}

// The second target's folder is removed while the first one is walked.
class VanishingServices : public win::LinuxServices {
public:
    QString reports, first;
    QByteArray doomed;
    QString AppPath() override { return reports; }
    // The walk goes through FindFirstFileW, where the folder is removed.
    bool ListsRealFolders() override { return false; }
    win::HANDLE FindFirstFileW(const QString& pattern, win::WIN32_FIND_DATAW* data) override {
        if (pattern.startsWith(first) && !doomed.isEmpty()) {
            QDir(QFile::decodeName(doomed)).removeRecursively();
            doomed.clear();
        }
        return LinuxServices::FindFirstFileW(pattern, data);
    }
};

// args: reports folder, first target, second target (removed during the first).
int vanishingRun(const QStringList& args) {
    VanishingServices sys;
    sys.reports = windowForm(args[0]).chopped(1);
    sys.first = windowForm(args[1]);
    sys.doomed = QFile::encodeName(args[2]);
    std::vector<terminal::Target> targets;
    for (const QString& t : {args[1], args[2]}) targets.push_back({t, false, {}, windowForm(t)});
    const win::ServicesOverride use(sys);
    terminal::RunChoices choices;
    choices.text = choices.chosen = true;
    choices.quiet = true;
    return terminal::RunTargets(targets, choices, stdout, stderr);
}
const child::Register kVanishingRun("vanishingTerminalRun", vanishingRun);

// Catches: a target gone by its turn passing as done (status 0, no word of it), the
// message naming the program's drive form of it instead of the folder given, and the
// finished target's report lost with it.
TEST(TerminalRunEnds, TargetVanishedBeforeItsTurn) {
    QTemporaryDir base;
    term::writeFile(base.path() + "/a/x.txt", "x");
    term::writeFile(base.path() + "/b/y.txt", "y");
    QDir().mkpath(base.path() + "/out");
    const child::Result r =
        child::run({}, "vanishingTerminalRun", {base.path() + "/out", base.path() + "/a", base.path() + "/b"});
    EXPECT_EQ(r.code, 1) << r.output;
    EXPECT_NE(r.output.find(("ploverix: " + base.path() + "/b: Could not access media.").toStdString()),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(term::readAll(base.path() + "/out/Path.FileTypes.txt").contains("\r\nEnd Time: "));
    EXPECT_EQ(QDir(base.path() + "/out").entryList(QDir::Files | QDir::Hidden), QStringList({"Path.FileTypes.txt"}));
}

QStringList allEntries(const QString& folder) {
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.sort();
    return entries;
}

// The workbook is moved away from the reports' folder, and a file of someone else's
// put under its name, when the walk of the second target begins.
class MovingServices : public win::LinuxServices {
public:
    QString reports, second;
    QByteArray folder, keep;
    bool moved = false;
    QString AppPath() override { return reports; }
    // The walk goes through FindFirstFileW, where the hook is.
    bool ListsRealFolders() override { return false; }
    // The first save of the workbook, on the saver thread, has put it in place.
    bool LinkIn(win::FolderHandle folder, const QString& from, const QString& to, win::FileError* error) override {
        const bool linked = LinuxServices::LinkIn(folder, from, to, error);
        if (linked && to.endsWith(QLatin1String(".xlsx"))) std::call_once(placedOnce_, [this] { placed_.set_value(); });
        return linked;
    }
    win::HANDLE FindFirstFileW(const QString& pattern, win::WIN32_FIND_DATAW* data) override {
        if (!moved && pattern.startsWith(second)) {
            moved = true;
            // Bounded only so that a first save that never comes fails the test, not hangs it.
            placed_.get_future().wait_for(std::chrono::minutes(1));
            const QString book = QFile::decodeName(folder) + "/Book1.FileTypes.xlsx";
            if (QFile::rename(book, QFile::decodeName(keep))) term::writeFile(book, "someone else's\n");
        }
        return LinuxServices::FindFirstFileW(pattern, data);
    }

private:
    std::promise<void> placed_;
    std::once_flag placedOnce_;
};

// args: reports folder, first target, second target, where the workbook is moved to.
int movingRun(const QStringList& args) {
    MovingServices sys;
    sys.reports = windowForm(args[0]).chopped(1);
    sys.folder = QFile::encodeName(args[0]);
    sys.second = windowForm(args[2]);
    sys.keep = QFile::encodeName(args[3]);
    const win::ServicesOverride use(sys);
    std::vector<terminal::Target> targets;
    for (const QString& t : {args[1], args[2]}) targets.push_back({t, false, {}, windowForm(t)});
    terminal::RunChoices choices;
    choices.workbook = choices.chosen = true;
    choices.quiet = true;
    return terminal::RunTargets(targets, choices, stdout, stderr);
}
const child::Register kMovingRun("movingTerminalRun", movingRun);

// Catches a later save of the workbook that renames over the file someone put under
// its name once ours was moved away (both destroyed: ours moved, theirs replaced), and
// one that goes to a new name without a word.
TEST(TerminalRunEnds, WorkbookMovedAwayMidRunGoesToTheNextNameAndSaysSo) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "the workbook reader (python3 openpyxl) is not installed";
    QTemporaryDir base;
    term::writeFile(base.path() + "/a/x.txt", "x");
    term::writeFile(base.path() + "/b/y.jpg", "yy");
    QDir().mkpath(base.path() + "/out");
    const child::Result r = child::run({}, "movingTerminalRun",
                                       {base.path() + "/out", base.path() + "/a", base.path() + "/b", base.path() + "/kept.xlsx"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find(("the workbook is now written to " + base.path() + "/out/Book1-0.FileTypes.xlsx").toStdString()),
              std::string::npos)
        << r.output;
    EXPECT_EQ(term::readAll(base.path() + "/out/Book1.FileTypes.xlsx"), "someone else's\n");
    EXPECT_EQ(testing_files::sheetNames(testing_files::dumpWorkbook(base.path() + "/kept.xlsx")), QStringList{"Path"});
    EXPECT_EQ(testing_files::sheetNames(testing_files::dumpWorkbook(base.path() + "/out/Book1-0.FileTypes.xlsx")),
              (QStringList{"Path", "Path-1"}));
    EXPECT_EQ(allEntries(base.path() + "/out"), (QStringList{"Book1-0.FileTypes.xlsx", "Book1.FileTypes.xlsx"}));
}

// The system's services, with the reports' folder given, killing the process with
// SIGKILL at one point of the text report's write: what a crash, the OOM killer or a
// power cut does to a report being written.
class KillingServices : public win::LinuxServices {
public:
    QString reports, point;
    QString AppPath() override { return reports; }
    win::FileHandle CreateNewFileIn(win::FolderHandle folder, const QString& name, win::FileError* error) override {
        const win::FileHandle f = LinuxServices::CreateNewFileIn(folder, name, error);
        if (name.endsWith(QLatin1String(".txt.0.tmp"))) {
            text_ = f;
            at("created");
        }
        return f;
    }
    bool WriteToFile(win::FileHandle file, const char* data, size_t size, win::FileError* error) override {
        if (file == text_ && ++writes_ == 2) at("rows");
        return LinuxServices::WriteToFile(file, data, size, error);
    }
    bool FlushFile(win::FileHandle file, win::FileError* error) override {
        if (file == text_) at("flush");
        return LinuxServices::FlushFile(file, error);
    }
    bool LinkIn(win::FolderHandle folder, const QString& from, const QString& to, win::FileError* error) override {
        const bool text = from.endsWith(QLatin1String(".txt.0.tmp"));
        if (text) at("link");
        const bool linked = LinuxServices::LinkIn(folder, from, to, error);
        if (text) at("placed");
        return linked;
    }

private:
    void at(const char* here) {
        if (point == QLatin1String(here)) ::kill(::getpid(), SIGKILL);
    }
    win::FileHandle text_ = -1;
    int writes_ = 0;
};

// args: reports folder, target, the point to be killed at ("none": a plain run).
int killedRun(const QStringList& args) {
    KillingServices sys;
    sys.reports = windowForm(args[0]).chopped(1);
    sys.point = args[2];
    const win::ServicesOverride use(sys);
    std::vector<terminal::Target> targets{{args[1], false, {}, windowForm(args[1])}};
    terminal::RunChoices choices;
    choices.text = choices.chosen = true;
    choices.quiet = true;
    return terminal::RunTargets(targets, choices, stdout, stderr);
}
const child::Register kKilledRun("killedTerminalRun", killedRun);

bool wholeReport(const QByteArray& report) {
    return report.endsWith("\r\n") && report.contains("\r\nEnd Time: ") && !report.contains("incomplete") &&
           report.startsWith("Start Time: ");
}

// Catches a report that a kill leaves cut short under its name (empty, or without its
// End line), one that is in place before its data reached the disk, and a run that
// leaves the half-written file of a killed run in its folder for ever: the next run
// into the folder removes it (an old one; a young one may still be held by its writer).
TEST(TerminalRunEnds, KilledWhileItsTextReportIsWrittenLeavesNoReportCutShort) {
    QTemporaryDir base;
    // Types enough for a report of several pieces.
    for (int i = 0; i < 3000; ++i)
        term::writeFile(base.path() + "/a/f" + QString::number(i) + ".type_of_a_rather_long_name_" + QString::number(i), "x");
    struct Case {
        const char* point;
        bool inPlace;  // the report is under its name, whole
    };
    const Case cases[] = {{"created", false}, {"rows", false}, {"flush", false}, {"link", false}, {"placed", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        const QString out = base.path() + "/out-" + c.point;
        QDir().mkpath(out);
        const child::Result r = child::run({}, "killedTerminalRun", {out, base.path() + "/a", c.point});
        EXPECT_EQ(r.code, 128 + SIGKILL) << r.output;
        if (c.inPlace) {
            EXPECT_EQ(allEntries(out), QStringList{"Path.FileTypes.txt"});
            EXPECT_TRUE(wholeReport(term::readAll(out + "/Path.FileTypes.txt")));
            continue;
        }
        const QString temp = ".Path.FileTypes.txt.0.tmp";
        ASSERT_EQ(allEntries(out), QStringList{temp}) << "a report under its name, or no trace of the killed write";

        // The next run: the old leftover goes (a killed save's workbook too), a young
        // one stays, and the run writes its own report as ever.
        const struct timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(out + "/" + temp).constData(), old, 0), 0);
        term::writeFile(out + "/.Book1.FileTypes.xlsx.0.tmp", "PK");
        ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(out + "/.Book1.FileTypes.xlsx.0.tmp").constData(), old, 0), 0);
        term::writeFile(out + "/.Other.FileTypes.txt.0.tmp", "just made");
        const child::Result next = child::run({}, "killedTerminalRun", {out, base.path() + "/a", "none"});
        EXPECT_EQ(next.code, 0) << next.output;
        EXPECT_EQ(allEntries(out), (QStringList{".Other.FileTypes.txt.0.tmp", "Path.FileTypes.txt"}));
        EXPECT_TRUE(wholeReport(term::readAll(out + "/Path.FileTypes.txt")));
    }
}

// args: the reports folder (a 64 KiB tmpfs goes on it), then the program's options
// and targets. Runs the real program inside this private mount namespace and hands
// on its exit status, its standard error after a line "--".
int fullDiskRun(const QStringList& args) {
    if (::mount("tmpfs", QFile::encodeName(args[0]).constData(), "tmpfs", 0, "size=64k") != 0) return child::kCannot;
    QProcess p;
    QTemporaryDir runtime;
    p.setProcessEnvironment(term::terminalEnvironment(runtime.path()));
    p.start(term::programPath(), args.mid(1));
    p.waitForFinished(120000);
    std::fprintf(stdout, "--\n%s", p.readAllStandardError().constData());
    const QStringList left = QDir(args[0]).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    std::fprintf(stdout, "files: %s\n", left.join(' ').toUtf8().constData());
    const QByteArray first = term::readAll(args[0] + "/Path.FileTypes.txt");
    std::fprintf(stdout, "first report whole: %s\n",
                 first.contains("\r\nEnd Time: ") && !first.contains("incomplete") ? "yes" : "no");
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : 99;
}
const child::Register kFullDiskRun("fullDiskTerminalRun", fullDiskRun);

// Catches: a full disk reported as success, a report or workbook failure without a word
// on standard error, the finished first target's report lost, and a temporary file left.
TEST(TerminalRunEnds, FullDisk) {
    QTemporaryDir base;
    term::writeFile(base.path() + "/small/a.txt", "a");
    // Far more than 64 KiB of rows, whichever the output.
    for (int i = 0; i < 6000; ++i) term::writeFile(base.path() + "/big/f.type" + QString::number(i), "");
    struct Row {
        const char* name;
        const char* output;
        const char* said;
        const char* files;
    } rows[] = {
        {"text reports", "-t", "ploverix: Could not write file for ", "files: Path-1.FileTypes.txt Path.FileTypes.txt"},
        {"workbook", "-w", "ploverix: ", "files: Book1.FileTypes.xlsx"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::string cannot;
        const std::vector<std::string> wrapper = child::privateMounts(&cannot);
        if (wrapper.empty()) GTEST_SKIP() << cannot;
        const QString out = base.path() + "/out-" + row.output;
        QDir().mkpath(out);
        const child::Result r = child::run(wrapper, "fullDiskTerminalRun",
                                           {out, row.output, "-q", "-o", out, base.path() + "/small", base.path() + "/big"});
        if (r.code == child::kCannot) GTEST_SKIP() << "tmpfs mount refused in the private namespace";
        EXPECT_EQ(r.code, 1) << r.output;
        EXPECT_NE(r.output.find(std::string("--\n") + row.said), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(std::string(row.files) + "\n"), std::string::npos) << r.output;
        if (std::string(row.output) == "-t") EXPECT_NE(r.output.find("first report whole: yes"), std::string::npos) << r.output;
    }
}

}  // namespace
