// The process: one instance at a time (a lock the system drops when the holder dies,
// however it dies), and ending in the middle of a run leaves every finished report
// whole and no temporary file behind.
#include "reliability/Figures.h"
#include "support/ChildRun.h"

#include "system/services/modSharedPloverix.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <csignal>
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

// Bye Bye, SIGTERM and a window-manager close in the middle of a run of the real
// program: every finished report complete, the workbook of the finished targets intact
// and readable, no temporary file left.
TEST(ReliabilityProcess, DISABLED_EndedMidRunKeepsFinishedReports) {
    // Needs the main window and the program's start-up (frmPloverix, main.cpp), which
    // are not in this tree yet; the run's own part is covered by the target-run tests.
    GTEST_SKIP() << "needs the main window and start-up of the window branch";
}

}  // namespace
