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
#include <fcntl.h>
#include <sys/stat.h>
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

// The test program under a path of its own (a hard link, or a copy across file
// systems): the lock belongs to a program's path, so no other test process shares it.
class OwnProgram {
public:
    OwnProgram() : dir_(QStringLiteral(PLOVERIX_BINARY_DIR "/instance-XXXXXX")) {
        char exe[4096];
        const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
        if (n <= 0 || !dir_.isValid()) return;
        exe[n] = 0;
        path_ = (dir_.path() + "/ploverix_tests").toStdString();
        ::chmod(dir_.path().toUtf8().constData(), 0755);
        if (::link(exe, path_.c_str()) != 0 && !QFile::copy(exe, QString::fromStdString(path_))) path_.clear();
    }
    const std::string& path() const { return path_; }

private:
    QTemporaryDir dir_;
    std::string path_;
};

// A routine of the test program started with `env` changes ("NAME=value" sets, "NAME"
// unsets) under `wrapper`; its stdout comes back on *out.
pid_t startRoutine(const std::string& exe, const char* routine, const std::vector<std::string>& env,
                   const std::vector<std::string>& wrapper, int* out) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const std::string filter = std::string("--gtest_filter=") +
                               ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "." +
                               ::testing::UnitTest::GetInstance()->current_test_info()->name();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(pipeFds[1], 1);
        ::close(pipeFds[0]);
        ::setenv("PLOVERIX_CHILD_ROUTINE", routine, 1);
        for (const std::string& e : env) {
            const size_t eq = e.find('=');
            if (eq == std::string::npos) ::unsetenv(e.c_str());
            else ::setenv(e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), 1);
        }
        std::vector<std::string> words = wrapper;
        words.push_back(exe);
        words.push_back(filter);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(126);
    }
    ::close(pipeFds[1]);
    *out = pipeFds[0];
    return pid;
}

// The exit code of a routine run to its end, or -1.
int runRoutine(const std::string& exe, const char* routine, const std::vector<std::string>& env,
               const std::vector<std::string>& wrapper = {}) {
    int out = -1;
    const pid_t pid = startRoutine(exe, routine, env, wrapper, &out);
    if (pid < 0) return -1;
    char buffer[256];
    while (::read(out, buffer, sizeof buffer) > 0) {
    }
    ::close(out);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Catches: a second instance let in while the first runs - because the two starts see
// different XDG_RUNTIME_DIRs, because one has none, because the lock's file was deleted
// - and a lock left behind by an instance killed with SIGKILL that keeps every later
// start out; also one user's instance keeping another user out.
TEST(ReliabilityProcess, SecondInstanceRefusedWhileTheFirstRunsAllowedAfterSigkill) {
    rel::GroupFigures figures("the process");
    QTemporaryDir runtimeA, runtimeB;
    ::chmod(runtimeA.path().toUtf8().constData(), 0700);
    ::chmod(runtimeB.path().toUtf8().constData(), 0700);
    const std::string a = "XDG_RUNTIME_DIR=" + runtimeA.path().toStdString();
    const std::string b = "XDG_RUNTIME_DIR=" + runtimeB.path().toStdString();
    struct Row {
        const char* what;
        std::vector<std::string> first, second;
        bool deleteLockFiles = false;
    };
    const Row rows[] = {
        {"second instance refused while the first runs", {a}, {a}},
        {"refused with another XDG_RUNTIME_DIR", {a}, {b}},
        {"refused with XDG_RUNTIME_DIR unset (first set)", {a}, {"XDG_RUNTIME_DIR"}},
        {"refused with XDG_RUNTIME_DIR set (first unset)", {"XDG_RUNTIME_DIR"}, {b}},
        {"refused with an XDG_RUNTIME_DIR that does not exist", {a}, {"XDG_RUNTIME_DIR=/nonexistent/runtime"}},
        {"refused after the runtime folders were emptied", {a}, {a}, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        figures.row(row.what);
        const OwnProgram program;
        ASSERT_FALSE(program.path().empty());
        int out = -1;
        const pid_t first = startRoutine(program.path(), "holdInstance", row.first, {}, &out);
        ASSERT_GT(first, 0);
        // Waits for the first instance's word, not for a time.
        std::string heard;
        char buffer[256];
        for (ssize_t got; heard.find("holding\n") == std::string::npos && (got = ::read(out, buffer, sizeof buffer)) > 0;)
            heard.append(buffer, size_t(got));
        ::close(out);
        EXPECT_NE(heard.find("holding\n"), std::string::npos) << heard;
        if (row.deleteLockFiles) {
            std::system(("rm -rf '" + runtimeA.path().toStdString() + "'/* /tmp/ploverix-" + std::to_string(::getuid()) + "/*").c_str());
        }
        EXPECT_EQ(runRoutine(program.path(), "probeInstance", row.second), 1) << "a second instance was let in";
        ::kill(first, SIGKILL);
        int status = 0;
        ::waitpid(first, &status, 0);
        if (&row == &rows[0]) {
            figures.row("allowed after the first was killed with SIGKILL");
            EXPECT_EQ(runRoutine(program.path(), "probeInstance", row.second), 0) << "the killed instance's lock stayed";
        }
    }

    // The lock is the user's: another user's instance of the same program keeps no one out.
    figures.row("another user's instance of the same program does not refuse this one");
    const std::vector<std::string> other = child::unprivileged();
    if (other.empty()) {
        figures.skipped("not root: no other user to start as");
        return;
    }
    const OwnProgram program;
    ASSERT_FALSE(program.path().empty());
    int out = -1;
    const pid_t first = startRoutine(program.path(), "holdInstance", {"XDG_RUNTIME_DIR"}, other, &out);
    ASSERT_GT(first, 0);
    std::string heard;
    char buffer[256];
    for (ssize_t got; heard.find("holding\n") == std::string::npos && (got = ::read(out, buffer, sizeof buffer)) > 0;)
        heard.append(buffer, size_t(got));
    ::close(out);
    if (heard.find("holding\n") == std::string::npos) {
        figures.skipped("the other user cannot start the test program here");
    } else {
        EXPECT_EQ(runRoutine(program.path(), "probeInstance", {a}), 0) << "another user's instance refused this one";
    }
    ::kill(first, SIGKILL);
    int status = 0;
    ::waitpid(first, &status, 0);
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
        case Second::Any:
            // Out at once or tidily: either no report at all, or one whose End line says
            // it is incomplete, never one cut short.
            if (QFile::exists(run.file("Path-1.FileTypes.txt")))
                EXPECT_TRUE(secondEnd.startsWith("End Time: ") && secondEnd.endsWith(kIncomplete)) << secondEnd.toStdString();
            break;
        }

        const QJsonObject dump = testing_files::dumpWorkbook(run.file("Book1.FileTypes.xlsx"));
        ASSERT_FALSE(dump.contains("error")) << dump.value("error").toString().toStdString();
        const std::map<QString, QString> ends = sheetEnds(dump);
        EXPECT_TRUE(ends.count("Path") && complete(ends.at("Path"))) << "the first target's sheet";
        // Out at once or tidily: no sheet of the unfinished target, or one that says so.
        if (second == Second::Any) second = ends.count("Path-1") ? Second::Incomplete : Second::Missing;
        switch (second) {
        case Second::Missing:
        case Second::Any: EXPECT_EQ(ends.count("Path-1"), 0u) << "a sheet of an unfinished walk"; break;
        case Second::Incomplete: EXPECT_TRUE(ends.count("Path-1") && ends.at("Path-1").endsWith(kIncomplete)); break;
        case Second::Complete: EXPECT_TRUE(ends.count("Path-1") && complete(ends.at("Path-1"))); break;
        }
        EXPECT_EQ(ends.size(), 1u + (second == Second::Incomplete || second == Second::Complete ? 1u : 0u));

        // Nothing but the program and its reports: no temporary file, no hidden leftover.
        QStringList expected = {"Book1.FileTypes.xlsx", "Path.FileTypes.txt", "ploverix"};
        if (second != Second::Missing && (second != Second::Any || QFile::exists(run.file("Path-1.FileTypes.txt"))))
            expected << "Path-1.FileTypes.txt";
        expected.sort();
        EXPECT_EQ(run.entries(), expected);
    }
}

}  // namespace

namespace {

// Catches a temporary workbook left by a kill during a save staying in the program's
// folder for ever: the next start of the program removes it (and nothing else).
TEST(ReliabilityProcess, StartRemovesTheTemporaryWorkbookOfAKilledSave) {
    rel::GroupFigures figures("the process");
    figures.row("a temporary workbook left by a killed save is removed by the next start");
    QTemporaryDir base;
    const QString prog = base.path() + "/prog";
    QDir().mkpath(prog);
    QDir().mkpath(base.path() + "/a");
    QDir().mkpath(base.path() + "/runtime");
    ::chmod((base.path() + "/runtime").toUtf8().constData(), 0700);
    QFile(base.path() + "/a/x.txt").open(QIODevice::WriteOnly);
    ASSERT_TRUE(QFile::copy(QStringLiteral(PLOVERIX_BINARY_DIR "/ploverix_drive"), prog + "/ploverix"));
    QFile::setPermissions(prog + "/ploverix", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QString stale = prog + "/.Book1.FileTypes.xlsx.0.tmp";
    const QString kept = prog + "/Book1.FileTypes.xlsx";
    for (const QString& f : {stale, kept}) {
        QFile file(f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("PK");
    }
    const struct timespec old[2] = {{::time(nullptr) - 600, 0}, {::time(nullptr) - 600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, stale.toUtf8().constData(), old, 0), 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_RUNTIME_DIR", base.path() + "/runtime");
    env.insert("PLOVERIX_TEST_TARGETS", base.path() + "/a");
    env.remove("PLOVERIX_CHILD_ROUTINE");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(prog + "/ploverix", {});
    ASSERT_TRUE(p.waitForStarted(20000));
    QByteArray heard;
    while (!heard.contains("run over\n") && p.waitForReadyRead(60000)) heard += p.readAll();
    EXPECT_TRUE(heard.contains("run over\n")) << heard.toStdString();
    EXPECT_FALSE(QFile::exists(stale)) << "the stale temporary workbook is still there";
    EXPECT_TRUE(QFile::exists(kept));
    p.write("byebye\n");
    p.waitForBytesWritten(1000);
    EXPECT_TRUE(p.waitForFinished(60000));
}

}  // namespace
