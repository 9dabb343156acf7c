// The process: one instance at a time (a lock the system drops when the holder dies,
// however it dies), and ending in the middle of a run leaves every finished report
// whole and no temporary file behind.
#include "reliability/Figures.h"
#include "support/ChildRun.h"

#include "runs/excel/WorkbookDump.h"
#include "system/services/SystemServices.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <map>
#include <set>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Takes the instance lock and holds it until killed; tells the parent on stdout.
int holdInstance(const QStringList&) {
    if (win::linuxServices().PrevInstance()) return 2;
    std::printf("holding\n");
    std::fflush(stdout);
    for (;;) ::pause();
}
const child::Register kHoldInstance("holdInstance", holdInstance);

// 1 when another instance holds the lock, 0 when this one got it.
int probeInstance(const QStringList&) { return win::linuxServices().PrevInstance() ? 1 : 0; }
const child::Register kProbeInstance("probeInstance", probeInstance);

// Catches: a second instance let in while the first runs, and a lock left behind by an
// instance killed with SIGKILL that keeps every later start out.
TEST(ReliabilityProcess, SecondInstanceRefusedWhileTheFirstRunsAllowedAfterSigkill) {
    rel::GroupFigures figures("the process");
    // A runtime folder of its own, so no lock this test process holds takes part.
    QTemporaryDir runtime;
    ::chmod(runtime.path().toUtf8().constData(), 0700);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());

    figures.row("second instance refused while the first runs");
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    ASSERT_GT(n, 0);
    exe[n] = 0;
    const std::string filter = "--gtest_filter=ReliabilityProcess.SecondInstanceRefusedWhileTheFirstRunsAllowedAfterSigkill";
    const pid_t first = ::fork();
    if (first == 0) {
        ::dup2(pipeFds[1], 1);
        ::setenv("PLOVERIX_CHILD_ROUTINE", "holdInstance", 1);
        ::execl(exe, exe, filter.c_str(), static_cast<char*>(nullptr));
        ::_exit(126);
    }
    ::close(pipeFds[1]);
    // Waits for the first instance's word, not for a time.
    std::string heard;
    char buffer[256];
    for (ssize_t got; heard.find("holding\n") == std::string::npos && (got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;)
        heard.append(buffer, size_t(got));
    ::close(pipeFds[0]);
    EXPECT_NE(heard.find("holding\n"), std::string::npos) << heard;
    const child::Result second = child::run({}, "probeInstance", {});
    EXPECT_EQ(second.code, 1) << "a second instance was let in\n" << second.output;

    figures.row("allowed after the first was killed with SIGKILL");
    ::kill(first, SIGKILL);
    int status = 0;
    ::waitpid(first, &status, 0);
    const child::Result after = child::run({}, "probeInstance", {});
    EXPECT_EQ(after.code, 0) << "the killed instance's lock stayed\n" << after.output;
    qputenv("XDG_RUNTIME_DIR", saved);
}

// The real windowed program, copied into a folder of its own (its reports go next to it),
// driven through its test drive (tests/drive/main.cpp, built from the same sources):
// two folders, "Text file" ticked, Make Lists, and a pause in the second target at which
// the row ends the program its way. The drive's lines ("paused", "run over") order
// every step: nothing waits for a time.
struct EndRow {
    const char* name;
    const char* pause;         // "walk" or "rows" of the second target
    const char* action;        // "byebye", "close", or "signal"
    std::vector<int> sent;  // signals sent before the drive goes on
    int duringEnd = 0;      // a signal sent while the program is ending, handing over the workbook
};

constexpr int kKilled = 1000;

enum class Second { Missing, Incomplete, Complete, Any };

class ProgramRun {
public:
    ProgramRun(const QString& pause, bool pauseAtOpen) {
        base_.setAutoRemove(true);
        const QString root = base_.path();
        QDir(root).mkpath("prog");
        QDir(root).mkpath("a");
        QDir(root).mkpath("b");
        QDir(root).mkpath("runtime");
        ::chmod((root + "/runtime").toUtf8().constData(), 0700);
        prog_ = root + "/prog";
        // A few types in the first target; in the second more than a hundred, so its rows
        // are written across a pump.
        for (int i = 1; i <= 3; ++i) write(root + "/a/f" + QString::number(i) + ".t" + QString::number(i), "x");
        for (int i = 1; i <= 150; ++i) write(root + "/b/g" + QString::number(i) + ".e" + QString::number(i), "yy");
        const QString exe = prog_ + "/ploverix";
        copied_ = QFile::copy(QStringLiteral(PLOVERIX_BINARY_DIR "/ploverix_drive"), exe) &&
                  QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", root + "/runtime");
        env.insert("PLOVERIX_TEST_TARGETS", root + "/a:" + root + "/b");
        env.insert("PLOVERIX_TEST_PAUSE", pause);
        if (pauseAtOpen) env.insert("PLOVERIX_TEST_PAUSE_AT_OPEN", "1");
        env.remove("PLOVERIX_CHILD_ROUTINE");
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        if (copied_) process_.start(exe, {});
    }
    ~ProgramRun() {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(-1);
        }
    }

    bool started() { return copied_ && process_.waitForStarted(60000); }
    // Reads the program's output up to the line `line`; false if it ended or hung first.
    bool waitFor(const QByteArray& line) {
        while (!heard_.contains("\n" + line + "\n") && !heard_.startsWith(line + "\n")) {
            if (deadline_.hasExpired() || !process_.waitForReadyRead(int(std::max<qint64>(1, deadline_.remainingTime()))))
                return false;
            heard_ += process_.readAll();
        }
        return true;
    }
    void say(const QByteArray& line) {
        process_.write(line + "\n");
        process_.waitForBytesWritten(1000);
    }
    void signal(int number) { ::kill(pid_t(process_.processId()), number); }
    // The exit code; kKilled when a signal killed it, -1 when it did not end in time.
    int finish() {
        if (!process_.waitForFinished(int(std::max<qint64>(1, deadline_.remainingTime())))) return -1;
        heard_ += process_.readAll();
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : kKilled;
    }
    const QByteArray& heard() const { return heard_; }
    QString file(const QString& name) const { return prog_ + "/" + name; }
    QStringList entries() const {
        QStringList names = QDir(prog_).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        names.sort();
        return names;
    }

private:
    static void write(const QString& path, const QByteArray& bytes) {
        QFile f(path);
        if (f.open(QIODevice::WriteOnly)) f.write(bytes);
    }

    QTemporaryDir base_;
    QString prog_;
    bool copied_ = false;
    QProcess process_;
    QByteArray heard_;
    // A guard against a hang only: every step is ordered by the program's own lines.
    QDeadlineTimer deadline_{60000};
};

// The last line of a text report, or "" when it does not exist.
QString lastLine(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QStringList lines = QString::fromUtf8(f.readAll()).split("\r\n", Qt::SkipEmptyParts);
    return lines.isEmpty() ? QStringLiteral("(empty)") : lines.last();
}

// Each sheet's End line, by sheet name.
std::map<QString, QString> sheetEnds(const QJsonObject& dump) {
    std::map<QString, QString> ends;
    for (const auto& s : dump.value("sheets").toArray()) {
        const QJsonObject sheet = s.toObject();
        QString end = "(no End line)";
        for (const auto& c : sheet.value("cells").toObject())
            if (c.toObject().value("value").toString().startsWith("End Time: ")) end = c.toObject().value("value").toString();
        ends[sheet.value("name").toString()] = end;
    }
    return ends;
}

const QString kIncomplete = "(report incomplete: the program was ended before this target was finished)";

bool complete(const QString& end) { return end.startsWith("End Time: ") && !end.contains("incomplete"); }

// Catches: a report of a finished target cut short or lost, the report being written left
// under its final name without an End line saying it is incomplete, a workbook that is
// unreadable or lacks a finished target's sheet, a temporary file left in the program's
// folder, a signal that kills instead of ending tidily, a refused close that stops the
// run, and a program that hangs on its way out.
TEST(ReliabilityProcess, EndedMidRunKeepsFinishedReports) {
    rel::GroupFigures figures("the process");
    if (!QFile::exists(QStringLiteral(PLOVERIX_BINARY_DIR "/ploverix_drive")))
        FAIL() << "the test drive " PLOVERIX_BINARY_DIR "/ploverix_drive is not built";
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "the workbook reader (python3 openpyxl) is not installed";

    const EndRow rows[] = {
        {"Bye Bye during the walk of the second target", "walk", "byebye", {}},
        {"Bye Bye while the second target's rows are written", "rows", "byebye", {}},
        {"SIGTERM during the walk", "walk", "signal", {SIGTERM}},
        {"SIGTERM while rows are written", "rows", "signal", {SIGTERM}},
        {"SIGINT while rows are written", "rows", "signal", {SIGINT}},
        {"SIGHUP during the walk", "walk", "signal", {SIGHUP}},
        {"window-manager close during the walk: refused, the run completes", "walk", "close", {}},
        // Two signals before the loop is reached: out at once; what was finished stays.
        {"a second signal before the first is handled", "rows", "signal", {SIGTERM, SIGHUP}},
        // Once the tidy end has begun, a further signal must not cut it short.
        {"a second signal while the program is ending", "rows", "signal", {SIGTERM}, SIGHUP},
    };
    for (const EndRow& row : rows) {
        SCOPED_TRACE(row.name);
        figures.row(row.name);
        ProgramRun run(row.pause, row.duringEnd != 0);
        ASSERT_TRUE(run.started()) << "the program could not be started";
        ASSERT_TRUE(run.waitFor("paused")) << "no pause in the second target\n" << run.heard().constData();

        const std::string action = row.action;
        Second second = std::string(row.pause) == "walk" ? Second::Missing : Second::Incomplete;
        std::set<int> codes = {0};
        if (action == "byebye") {
            run.say("byebye");
        } else if (action == "close") {
            run.say("close");
            ASSERT_TRUE(run.waitFor("run over")) << "the refused close stopped the run\n" << run.heard().constData();
            run.say("byebye");
            second = Second::Complete;
        } else {
            codes.clear();
            for (int s : row.sent) {
                run.signal(s);
                codes.insert(128 + s);
            }
            if (row.sent.size() > 1) second = Second::Any;
            run.say("go");
            if (row.duringEnd) {
                ASSERT_TRUE(run.waitFor("open: " + run.file("Book1.FileTypes.xlsx").toUtf8()))
                    << "the workbook was not handed over\n" << run.heard().constData();
                run.signal(row.duringEnd);
                run.say("go");
            }
        }
        const int code = run.finish();
        ASSERT_NE(code, -1) << "the program did not end\n" << run.heard().constData();
        EXPECT_TRUE(codes.count(code)) << "exit code " << code << (code == kKilled ? " (killed by a signal)" : "") << "\n" << run.heard().constData();
        if (action == "close") {
            EXPECT_TRUE(run.heard().contains("box: Close button cannot be used to close the Form | "
                                             "Please use the Bye Bye! button to close the Form\n"))
                << run.heard().constData();
        }

        EXPECT_TRUE(complete(lastLine(run.file("Path.FileTypes.txt")))) << lastLine(run.file("Path.FileTypes.txt")).toStdString();
        const QString secondEnd = lastLine(run.file("Path-1.FileTypes.txt"));
        switch (second) {
        case Second::Missing: EXPECT_EQ(secondEnd, QString()) << "a report that was never begun exists"; break;
        case Second::Incomplete: EXPECT_TRUE(secondEnd.startsWith("End Time: ") && secondEnd.endsWith(kIncomplete)) << secondEnd.toStdString(); break;
        case Second::Complete: EXPECT_TRUE(complete(secondEnd)) << secondEnd.toStdString(); break;
        case Second::Any: break;
        }

        const QJsonObject dump = testing_files::dumpWorkbook(run.file("Book1.FileTypes.xlsx"));
        ASSERT_FALSE(dump.contains("error")) << dump.value("error").toString().toStdString();
        const std::map<QString, QString> ends = sheetEnds(dump);
        EXPECT_TRUE(ends.count("Path") && complete(ends.at("Path"))) << "the first target's sheet";
        switch (second) {
        case Second::Missing:
        case Second::Any: EXPECT_EQ(ends.count("Path-1"), 0u) << "a sheet of an unfinished walk"; break;
        case Second::Incomplete: EXPECT_TRUE(ends.count("Path-1") && ends.at("Path-1").endsWith(kIncomplete)); break;
        case Second::Complete: EXPECT_TRUE(ends.count("Path-1") && complete(ends.at("Path-1"))); break;
        }
        EXPECT_EQ(ends.size(), 1u + (second == Second::Incomplete || second == Second::Complete ? 1u : 0u));

        // Nothing but the program and its reports: no temporary file, no hidden leftover.
        QStringList expected = {"Book1.FileTypes.xlsx", "Path.FileTypes.txt", "ploverix"};
        if (second != Second::Missing) expected << "Path-1.FileTypes.txt";
        expected.sort();
        EXPECT_EQ(run.entries(), expected);
    }
}

}  // namespace
