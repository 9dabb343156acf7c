// The walk when the system holds back: a file system that stops answering, and threads
// or memory the system refuses.
#include "support/WalkBoxes.h"
#include "census/FindFilesUnicode.h"
#include "system/services/Drives.h"
#include "system/services/InstanceLock.h"
#include "system/services/ReadAhead.h"

#include "reliability/Figures.h"
#include "reliability/ReliabilityFixture.h"
#include "runs/RunDriver.h"
#include "window/MakeListsClick.h"
#include "support/ChildRun.h"
#include "support/FakeForms.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <QProcess>
#include <QRegularExpression>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

// A FUSE file system of our own (tests/fixtures/stalling_fs.py) whose folder `stall`
// takes `seconds` to list (or to open, or whose volume takes them to be measured: see
// `mode` there); unmounted at the end. `why` says what is missing when it
// could not be mounted.
class StallingMount {
public:
    StallingMount(const std::string& stall, double seconds, const std::string& mode = "readdir") {
        if (::access("/dev/fuse", R_OK | W_OK) != 0) {
            why = "/dev/fuse is missing";
            return;
        }
        if (std::system("command -v fusermount3 > /dev/null 2>&1") != 0) {
            why = "fusermount3 (Debian's fuse3) is missing";
            return;
        }
        if (std::system("/usr/bin/python3 -c 'import fusepy' > /dev/null 2>&1") != 0) {
            why = "python3-fusepy is missing";
            return;
        }
        mountPoint = dir_.path();
        server_.setProcessChannelMode(QProcess::MergedChannels);
        server_.start("/usr/bin/python3", {QStringLiteral(PLOVERIX_SOURCE_DIR "/tests/fixtures/stalling_fs.py"),
                                           QString::fromStdString(mountPoint), QString::fromStdString(stall),
                                           QString::number(seconds), QString::fromStdString(mode)});
        if (!waitFor("mounted")) why = "the FUSE file system could not be mounted here: " + heard_.toStdString();
    }
    ~StallingMount() { stop(); }
    // Unmounted and the server gone: requests still waiting for it fail.
    void stop() {
        if (server_.state() != QProcess::NotRunning) {
            server_.kill();
            server_.waitForFinished(5000);
        }
        if (!mountPoint.empty())
            std::system(("fusermount3 -u -z '" + mountPoint + "' > /dev/null 2>&1").c_str());
        mountPoint.clear();
    }
    // Reads the server's lines up to `line` (a guard against a hang only).
    bool waitFor(const QByteArray& line) {
        QElapsedTimer guard;
        guard.start();
        while (!heard_.contains(line + "\n")) {
            if (guard.elapsed() > 30000 || server_.state() == QProcess::NotRunning) return false;
            server_.waitForReadyRead(200);
            heard_ += server_.readAll();
        }
        heard_.replace(heard_.indexOf(line + "\n"), line.size() + 1, "");  // each line counts once
        return true;
    }

    std::string why;
    std::string mountPoint;

private:
    fixture::TempTree dir_;
    QProcess server_;
    QByteArray heard_;
};

// Whether the process's main thread has ended (it is a zombie waiting for its others).
bool mainThreadEnded(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
    return true;  // gone
}

struct StallCase {
    const char* what;
    const char* stall;  // the folder that holds back
    double seconds;
    const char* mode;
    size_t cap;         // entries the read-ahead holds per folder (0: its default)
    bool waitShown;     // the stall is long enough for the progress box to name the folder
    const char* waitedFolder;
};

// The ways a walk can come to sit in the file system on its own thread: a folder every
// listing of which stalls; a folder of more entries than the read-ahead holds (listed
// again as it is read); a folder a worker could not open, tried once more, whose second
// open stalls.
const StallCase kStallCases[] = {
    {"a folder whose listing stalls", "/slow", 4.0, "readdir", 0, true, "T:\\slow\\"},
    {"a folder too large to read ahead, listed again", "/", 2.0, "readdir", 1, false, "T:\\"},
    {"a folder a worker could not open, opened again", "/slow", 2.0, "reopen", 0, false, "T:\\slow\\"},
};

// Catches a walk whose own thread (the window's) sits in a file system call while a
// folder does not answer: the window stops answering for the whole stall. With one
// thread as with several, the pumps go on through every stall, the progress box names
// the folder after some seconds and is emptied once it answers, and the counts are those
// of the tree.
TEST(ReliabilityStalledFolder, WindowAnswersWhileAFolderDoesNot) {
    for (const StallCase& c : kStallCases) {
        SCOPED_TRACE(c.what);
        for (int threads : {1, 4}) {
            SCOPED_TRACE(testing::Message() << threads << " threads");
            // A mount of its own each time: its server counts the opens.
            StallingMount mount(c.stall, c.seconds, c.mode);
            if (!mount.why.empty()) GTEST_SKIP() << mount.why;
            const std::vector<win::DriveMount> table{
                win::DriveMount{'T', QByteArray::fromStdString(mount.mountPoint), "", "", 0, 0, 0}};
            win::setDriveTableForTests(&table);
            win::readahead::configureWalk(threads, c.cap);
            fake::TextBox processed, types, progress;
            fake::EventPump pump;
            Clock::time_point last = Clock::now();
            double longest = 0;
            pump.onPump = [&] {
                const Clock::time_point now = Clock::now();
                longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
                last = now;
            };
            census::Tally tally;
            census::ResetTally(tally);
            int32_t files = 0;
            const auto start = Clock::now();
            testing_walk::WalkBoxes shown{&processed, &types, &pump, &progress};
            const census::WalkResult r = census::FindFilesUnicode(tally, "T:\\", "*", files, shown.ui());
            const double took = std::chrono::duration<double>(Clock::now() - start).count();
            EXPECT_GE(took, c.seconds * 0.9) << "the folder did not stall: the test shows nothing";
            EXPECT_EQ(files, 3);
            EXPECT_EQ(r.bytes, 23);
            EXPECT_EQ(r.error, census::WalkError::None);
            EXPECT_EQ(r.unreadableFolders, 0);
            // The fault is a pump missing for a whole stall (2 s or more); a loaded machine
            // may delay one by some tens of milliseconds.
            EXPECT_LT(longest, 1000.0) << "the window went unpumped for " << longest << " ms";
            std::printf("  %s, %d threads: longest time without a pump %.1f ms over a walk of %.1f s\n", c.what,
                        threads, longest, took);
            if (c.waitShown)
                EXPECT_TRUE(progress.history.contains(census::WaitingText(c.waitedFolder)))
                    << progress.history.join(" | ").toStdString();
            EXPECT_EQ(progress.text, QString()) << "the waiting text stayed after the folder answered";
            win::readahead::configureWalk(0);
            win::setDriveTableForTests(nullptr);
        }
    }
}

// The run's free-space and volume queries from the system itself.
class VolumeServices : public runs_test::TreeServices {
public:
    win::BOOL GetDiskFreeSpaceExA(const QString& d, uint64_t* a, uint64_t* t, uint64_t* f) override {
        return win::linuxServices().GetDiskFreeSpaceExA(d, a, t, f);
    }
    win::BOOL GetVolumeInformationA(const QString& root, char* name, win::DWORD nameSize, win::DWORD* serial,
                                    win::DWORD* maxComponent, win::DWORD* flags, char* fs,
                                    win::DWORD fsSize) override {
        return win::linuxServices().GetVolumeInformationA(root, name, nameSize, serial, maxComponent, flags, fs,
                                                          fsSize);
    }
};

// Catches a window that waits with its run for a volume's free space or facts: it
// freezes for as long as the query is bounded (2 s), before any folder is listed. A
// volume answering late is still measured and walked; one not answering within the bound
// is said to be out of reach, and the window's own loop goes on answering in both (a
// timer of the window's thread is served throughout).
TEST(ReliabilityStalledFolder, WindowAnswersWhileAVolumeQueryDoesNot) {
    struct {
        const char* what;
        double seconds;
        bool answers;  // within the queries' bound
    } const cases[] = {{"a volume answering late", 1.6, true}, {"a volume not answering", 4.0, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        StallingMount mount("", c.seconds, "statfs");
        if (!mount.why.empty()) GTEST_SKIP() << mount.why;
        const std::vector<win::DriveMount> table{
            {'C', "/", "ext4", "/dev/root", 1, 0, 0},  // where the reports go
            {'T', QByteArray::fromStdString(mount.mountPoint), "fuse", "stalling", 2, 0, 0}};
        win::setDriveTableForTests(&table);
        fixture::TempTree reports;
        rel::Runner run(QString::fromStdString(reports.path()));
        VolumeServices sys;
        sys.appPath = run.sys.appPath;
        const win::ServicesOverride mine(sys);
        run.w.addDrive("T", true);
        run.w.state.UseDiskFreeSpaceEx = true;
        Clock::time_point last = Clock::now();
        double longest = 0;
        auto served = [&] {
            const Clock::time_point now = Clock::now();
            longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
            last = now;
        };
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, served);
        tick.start(10);
        const auto start = Clock::now();
        window::MakeListsClick(run.w.state, run.w.controls);
        served();  // the gap since the last tick counts too
        const double took = std::chrono::duration<double>(Clock::now() - start).count();
        EXPECT_GE(took, std::min(c.seconds, 2.0) * 0.9) << "the volume did not stall: the test shows nothing";
        EXPECT_LT(longest, 1000.0) << "the window went unserved for " << longest << " ms";
        std::printf("  %s: longest time the window went unserved %.1f ms over a run of %.1f s\n", c.what, longest,
                    took);
        if (c.answers) {
            EXPECT_TRUE(run.w.lstDrives.List(0).startsWith("T: (")) << run.w.lstDrives.List(0).toStdString();
            const QStringList lines = runs_test::reportLines(QString::fromStdString(reports.path()) + "/T.FileTypes.txt");
            EXPECT_TRUE(lines.contains("txt\t3\t23")) << lines.join("\n").toStdString();
        } else {
            EXPECT_EQ(run.w.lstDrives.List(0), "T: Could not access media.");
        }
        EXPECT_EQ(run.w.btnMakeLists.caption, "&Clear Lists");
        win::setDriveTableForTests(nullptr);
    }
}

// Catches a program that can only end once a stalled file system answers (Bye Bye and
// signals handled only between listings), or that ends without its tidy end: with the
// second target's root not answering for a minute, Bye Bye and SIGTERM end the program
// at once, the first target's report complete and no report for the walk cut short.
TEST(ReliabilityStalledFolder, ByeByeAndSignalEndTheProgramDuringAStall) {
    rel::GroupFigures figures("a file system that stops answering");
    const QString program = QStringLiteral(PLOVERIX_BINARY_DIR "/ploverix_drive");
    if (!QFile::exists(program)) FAIL() << "the program with its test drive (ploverix_drive) is not built";
    const struct {
        const char* name;
        const char* action;  // "byebye" or "signal"
        int code;
    } rows[] = {{"Bye Bye while the folder does not answer", "byebye", 0},
                {"SIGTERM while the folder does not answer", "signal", 128 + SIGTERM}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        figures.row(row.name);
        StallingMount mount("/", 60.0);
        if (!mount.why.empty()) {
            figures.skipped(mount.why);
            continue;
        }
        fixture::TempTree base;
        const QString root = QString::fromStdString(base.path());
        QDir(root).mkpath("prog");
        QDir(root).mkpath("a");
        QDir(root).mkpath("runtime");
        QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        {
            QFile f(root + "/a/one.txt");
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("abc");
        }
        const QString exe = root + "/prog/ploverix";
        ASSERT_TRUE(QFile::copy(program, exe));
        QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", root + "/runtime");
        env.insert("PLOVERIX_TEST_TARGETS", root + "/a:" + QString::fromStdString(mount.mountPoint));
        // The drive's window pauses as the second target's walk begins; the walk goes on
        // into its root, which does not answer.
        env.insert("PLOVERIX_TEST_PAUSE", "stall");
        env.remove("PLOVERIX_CHILD_ROUTINE");
        env.remove("PLOVERIX_WALK_THREADS");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(exe, {});
        ASSERT_TRUE(p.waitForStarted(30000));
        QByteArray heard;
        QElapsedTimer guard;
        guard.start();
        while (!heard.contains("paused\n") && guard.elapsed() < 30000 && p.state() != QProcess::NotRunning) {
            p.waitForReadyRead(200);
            heard += p.readAll();
        }
        ASSERT_TRUE(heard.contains("paused\n")) << "no pause in the stalled target\n" << heard.constData();
        EXPECT_TRUE(mount.waitFor("stalling")) << "the second target's root was not being listed";
        const auto acted = Clock::now();
        if (std::string(row.action) == "signal") ::kill(pid_t(p.processId()), SIGTERM);
        p.write(std::string(row.action) == "byebye" ? "byebye\n" : "go\n");
        // 2 s is what a user may wait; the guard is only against a hang until the file
        // system answers (a minute). A worker caught in a request the server has taken
        // is held there by the kernel until the server answers, so the program has ended
        // once its main thread has: its window is gone and its reports are written.
        const pid_t pid = pid_t(p.processId());
        bool ended = false;
        while (!ended && Clock::now() - acted < std::chrono::seconds(20)) {
            ended = p.waitForFinished(20) || mainThreadEnded(pid);
        }
        const double took = std::chrono::duration<double>(Clock::now() - acted).count();
        ASSERT_TRUE(ended) << "the program did not end while the folder did not answer\n" << heard.constData();
        // Nor may the worker still held keep the next start out as a second instance.
        int lockFd = -1;
        const win::LockResult lock =
            win::tryInstanceSocket(win::instanceLockName(::getuid(), QFile::encodeName(exe)), &lockFd);
        if (lockFd >= 0) ::close(lockFd);
        EXPECT_EQ(lock, win::LockResult::Taken) << "a new start would be refused until the file system answers";
        mount.stop();  // the held worker is let go, and the process can be reaped
        ASSERT_TRUE(p.waitForFinished(20000)) << "the program was not reaped once the file system was gone";
        heard += p.readAll();
        std::printf("  %s: ended %.2f s after\n", row.name, took);
        EXPECT_LT(took, 2.0) << "ended only after " << took << " s";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), row.code) << heard.constData();
        QFile first(root + "/prog/Path.FileTypes.txt");
        ASSERT_TRUE(first.open(QIODevice::ReadOnly)) << "the first target's report is missing";
        const QList<QByteArray> lines = first.readAll().split('\n');
        const QByteArray end = lines.size() >= 2 ? lines[lines.size() - 2] : QByteArray();
        EXPECT_TRUE(end.startsWith("End Time: ") && !end.contains("incomplete")) << end.constData();
        EXPECT_FALSE(QFile::exists(root + "/prog/Path-1.FileTypes.txt")) << "a report of a walk cut short";
    }
    if (!figures.skips().empty() && !HasFailure()) {
        figures.finish();
        GTEST_SKIP() << "rows skipped: " << figures.skips().front();
    }
}

// Catches a terminal run that, signalled while a folder does not answer, waits for the
// file system (a minute) instead of ending at once, or that ends without its tidy end:
// the first target's report complete and listed, none for the walk cut short, and the
// process's output closed at its end, so whoever reads it is not held by the worker.
TEST(ReliabilityStalledFolder, ASignalEndsATerminalRunDuringAStall) {
    StallingMount mount("/", 60.0);
    if (!mount.why.empty()) GTEST_SKIP() << mount.why;
    fixture::TempTree base;
    const QString root = QString::fromStdString(base.path());
    QDir(root).mkpath("out");
    QDir(root).mkpath("a");
    QDir(root).mkpath("runtime");
    QFile::setPermissions(root + "/runtime", QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    {
        QFile f(root + "/a/one.txt");
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("abc");
    }
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PLOVERIX_CHILD_ROUTINE", "PLOVERIX_WALK_THREADS"})
        env.remove(v);
    env.insert("XDG_RUNTIME_DIR", root + "/runtime");
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(PLOVERIX_BINARY_DIR "/ploverix"),
            {"-t", "-w", "-o", root + "/out", root + "/a", QString::fromStdString(mount.mountPoint)});
    ASSERT_TRUE(p.waitForStarted(30000));
    ASSERT_TRUE(mount.waitFor("stalling")) << "the second target's root was not being listed";
    const auto acted = Clock::now();
    ::kill(pid_t(p.processId()), SIGTERM);
    // Its output closes once it has ended, even with a worker still held.
    bool closed = false;
    QByteArray out;
    while (!closed && Clock::now() - acted < std::chrono::seconds(20)) {
        p.waitForReadyRead(20);
        out += p.readAllStandardOutput();
        closed = p.state() == QProcess::NotRunning || mainThreadEnded(pid_t(p.processId()));
    }
    const double took = std::chrono::duration<double>(Clock::now() - acted).count();
    ASSERT_TRUE(closed) << "the run did not end while the folder did not answer";
    EXPECT_LT(took, 2.0) << "ended only after " << took << " s";
    mount.stop();
    ASSERT_TRUE(p.waitForFinished(20000));
    out += p.readAllStandardOutput();
    const QByteArray err = p.readAllStandardError();
    EXPECT_EQ(p.exitCode(), 128 + SIGTERM) << err.constData();
    EXPECT_TRUE(err.contains("ploverix: ended by SIGTERM")) << err.constData();
    EXPECT_TRUE(out.contains((root + "/out/Path.FileTypes.txt\n").toUtf8())) << out.constData();
    QFile first(root + "/out/Path.FileTypes.txt");
    ASSERT_TRUE(first.open(QIODevice::ReadOnly)) << "the first target's report is missing";
    EXPECT_TRUE(first.readAll().contains("\r\nEnd Time: "));
    EXPECT_FALSE(QFile::exists(root + "/out/Path-1.FileTypes.txt")) << "a report of a walk cut short";
    EXPECT_TRUE(QFile::exists(root + "/out/Book1.FileTypes.xlsx"));
}

// The walk with threads the system refuses: it must go on with what it has. In a fresh
// process: the limit set, the engine started with `threads` threads, the tree walked and
// its figures printed.
int walkUnderLimit(const QStringList& args) {
    const std::string kind = args[0].toStdString();
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QFile::encodeName(args[1]), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    if (kind == "as") {
        // The address space in use now plus a little: no thread stack of 8 MiB fits.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const rlim_t limit = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + rlim_t(args[2].toLong()) * 1024 * 1024;
        const struct rlimit rl{limit, limit};
        if (::setrlimit(RLIMIT_AS, &rl) != 0) return child::kCannot;
    } else if (kind == "nproc") {
        if (::geteuid() == 0) return child::kCannot;  // root passes the process limit
        const struct rlimit rl{1, 1};
        if (::setrlimit(RLIMIT_NPROC, &rl) != 0) return child::kCannot;
    }
    win::readahead::configureWalk(8);
    win::readahead::Engine* engine = win::readahead::engine();
    census::Tally tally;
    census::ResetTally(tally);
    int32_t files = 0;
    const census::WalkResult r = census::FindFilesUnicode(tally, "T:\\", "*", files, census::WalkUi{});
    std::printf("walked %d %lld %d with %d workers\n", files, static_cast<long long>(r.bytes), tally.LastTypeIndex + 1,
                engine ? engine->workers() : 0);
    return 0;
}
const child::Register kWalkUnderLimit("walkUnderLimit", walkUnderLimit);

// Catches std::terminate (status 134) when a worker thread cannot be started or memory
// runs short in the read-ahead, and a walk that then loses folders: under each limit the
// walk ends normally with the figures of the one-thread walk.
// Catches a folder whose listing fails part-way (a dying disk, a network or FUSE file
// system giving up) passing for a whole one: counted short under an End line that says
// the report is complete, status 0 and no word. What was listed counts; the End line and
// a message say what happened, and the status is 1.
TEST(ReliabilityFailingListing, AListingThatFailsPartWayMakesTheReportIncomplete) {
    StallingMount fs("/slow", 0, "eio");
    if (!fs.why.empty()) GTEST_SKIP() << fs.why;
    QTemporaryDir out, runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PLOVERIX_CHILD_ROUTINE"}) env.remove(v);
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(QStringLiteral(PLOVERIX_BINARY_DIR "/ploverix"), {"-t", "-q", "-o", out.path(), QString::fromStdString(fs.mountPoint)});
    ASSERT_TRUE(p.waitForFinished(60000));
    const QByteArray said = p.readAll();
    EXPECT_EQ(p.exitCode(), 1) << said.constData();
    EXPECT_TRUE(said.contains("could not be listed to the end because the system reported an error (Input/output error)"))
        << said.constData();
    const QStringList reports = QDir(out.path()).entryList({"*.FileTypes.txt"}, QDir::Files);
    ASSERT_EQ(reports.size(), 1);
    QFile f(out.path() + "/" + reports.front());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(f.readAll());
    EXPECT_TRUE(text.contains("(report incomplete: 1 folder could not be listed to the end: Input/output error)"))
        << text.right(300).toStdString();
    // The first part of the folder is counted, the rest is not; the other folders are.
    const QRegularExpressionMatch row = QRegularExpression("\\ndat\\t([0-9,]+)\\t").match(text);
    ASSERT_TRUE(row.hasMatch()) << "nothing of the failing folder was counted";
    const int counted = row.captured(1).remove(',').toInt();
    EXPECT_GT(counted, 0);
    EXPECT_LT(counted, 3000);
}

TEST(ReliabilityWalkResources, RefusedThreadsLeaveTheWalkToThoseItHas) {
    rel::GroupFigures figures("threads refused to the walk");
    fixture::TempTree tree;
    {
        const fixture::Dir root = tree.root();
        for (int d = 0; d < 30; ++d) {
            const fixture::Dir sub = root.mkdir("d" + std::to_string(d));
            for (int f = 0; f < 12; ++f) sub.file("f" + std::to_string(f) + ".t" + std::to_string(f % 7), uint64_t(d * 100 + f));
            sub.mkdir("deeper").file("x.T3", uint64_t(d));
        }
    }
    ::chmod(tree.path().c_str(), 0755);
    const QString path = QString::fromStdString(tree.path());
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    win::readahead::configureWalk(1);
    census::Tally tally;
    census::ResetTally(tally);
    int32_t files = 0;
    const census::WalkResult r = census::FindFilesUnicode(tally, "T:\\", "*", files, census::WalkUi{});
    win::readahead::configureWalk(0);
    win::setDriveTableForTests(nullptr);
    const std::string expected = "walked " + std::to_string(files) + " " + std::to_string(r.bytes) + " " +
                                 std::to_string(tally.LastTypeIndex + 1) + " with ";
    ASSERT_EQ(files, 30 * 13);

    const struct {
        const char* name;
        std::vector<std::string> wrapper;
        QStringList args;
    } rows[] = {
        {"address space for no thread at all", {}, {"as", path, "1"}},
        {"address space for a few threads", {}, {"as", path, "24"}},
        {"one process for the user (an ordinary user)", child::unprivileged(), {"nproc", path}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        figures.row(row.name);
        const child::Result c = child::run(row.wrapper, "walkUnderLimit", row.args);
        if (c.code == child::kCannot) {
            figures.skipped("the limit cannot be set here (root passes the process limit)");
            continue;
        }
        EXPECT_EQ(c.code, 0) << c.output;
        EXPECT_NE(c.output.find(expected), std::string::npos) << "expected \"" << expected << "\"\n" << c.output;
        std::printf("  %s: %s", row.name, c.output.substr(c.output.find("walked")).c_str());
    }
    if (!figures.skips().empty() && !HasFailure()) {
        figures.finish();
        GTEST_SKIP() << "rows skipped: " << figures.skips().front();
    }
}

}  // namespace
