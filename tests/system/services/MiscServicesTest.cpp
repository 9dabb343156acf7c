// Version, modules, timing, the instance lock, window flashing and the shell.
#include "system/services/Drives.h"
#include "system/services/InstanceLock.h"
#include "system/services/WinPath.h"
#include "system/services/WindowBinding.h"
#include "system/services/SystemServices.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" char** environ;

namespace {

// Run in a helper process only: asks the program's own previous-instance question,
// answers on the pipe named by the environment, and waits to be killed.
TEST(DISABLED_PrevInstanceHolder, AskAndHold) {
    const QByteArray fd = qgetenv("PLOVERIX_HOLDER_FD");
    ASSERT_FALSE(fd.isEmpty());
    const char answer = win::linuxServices().PrevInstance() ? 'n' : 'y';
    (void)!::write(fd.toInt(), &answer, 1);
    for (;;) ::pause();
}

// Starts this test program as a second instance of itself running the holder above;
// returns its pid and its answer ('y': it is the first instance).
pid_t startInstance(char* answer) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    const std::string fdVar = "PLOVERIX_HOLDER_FD=" + std::to_string(pipeFds[1]);
    std::vector<std::string> env{fdVar};
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PLOVERIX_HOLDER_FD=", 19) != 0) env.emplace_back(*e);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = "/proc/self/exe", filter = "--gtest_filter=DISABLED_PrevInstanceHolder.AskAndHold",
                disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {exe.data(), filter.data(), disabled.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    char exePath[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", exePath, sizeof exePath - 1);
    const int rc = n > 0 ? posix_spawn(&pid, exePath, &actions, nullptr, argv, envp.data()) : -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0 || ::read(pipeFds[0], answer, 1) != 1) pid = -1;
    ::close(pipeFds[0]);
    return pid;
}

void killInstance(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// Catches the program itself letting a second copy start while one runs, and a copy
// killed with SIGKILL keeping every later start out.
TEST(InstanceLock, ProgramRefusesSecondCopyUntilTheFirstIsKilled) {
    char first = 0, second = 0, third = 0;
    const pid_t a = startInstance(&first);
    ASSERT_GT(a, 0);
    EXPECT_EQ(first, 'y');
    EXPECT_TRUE(win::linuxServices().PrevInstance());
    const pid_t b = startInstance(&second);
    ASSERT_GT(b, 0);
    EXPECT_EQ(second, 'n');
    killInstance(a);
    killInstance(b);
    const pid_t c = startInstance(&third);
    ASSERT_GT(c, 0);
    EXPECT_EQ(third, 'y');
    killInstance(c);
}

// Catches a version the start-up check would refuse, and a record without its size
// being filled anyway.
TEST(MiscServices, VersionIsWindows10) {
    win::OSVERSIONINFOA info;
    info.dwOSVersionInfoSize = 148;
    std::memset(info.szCSDVersion, ' ', sizeof info.szCSDVersion);
    ASSERT_TRUE(win::linuxServices().GetVersionExA(&info));
    EXPECT_EQ(info.dwMajorVersion, 10u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_EQ(info.szCSDVersion[0], 0);
    win::OSVERSIONINFOA unsized;
    EXPECT_FALSE(win::linuxServices().GetVersionExA(&unsized));
    EXPECT_FALSE(win::linuxServices().GetVersionExA(nullptr));
}

// Catches a start-up that would stop at "Missing library" or "Missing API function":
// the lookups the program makes must all succeed, unknown names must fail.
TEST(MiscServices, ModuleAndProcedureLookup) {
    win::SystemServices& svc = win::linuxServices();
    const win::HMODULE kernel = svc.GetModuleHandleA("kernel32.dll");
    ASSERT_NE(kernel, 0);
    EXPECT_EQ(svc.GetModuleHandleA("KERNEL32"), kernel);
    const win::FARPROC ex = svc.GetProcAddress(kernel, "GetDiskFreeSpaceExA");
    const win::FARPROC plain = svc.GetProcAddress(kernel, "GetDiskFreeSpaceA");
    EXPECT_NE(ex, 0);
    EXPECT_NE(plain, 0);
    EXPECT_NE(ex, plain);
    EXPECT_EQ(svc.GetProcAddress(kernel, "getdiskfreespaceexa"), 0);  // names are exact
    EXPECT_EQ(svc.GetProcAddress(kernel, "PathFileExistsA"), 0);
    EXPECT_EQ(svc.GetProcAddress(kernel, nullptr), 0);
    EXPECT_EQ(svc.GetModuleHandleA("nosuch.dll"), 0);
    EXPECT_EQ(svc.LoadLibraryA("nosuch.dll"), 0);

    EXPECT_EQ(svc.GetModuleHandleA("shlwapi.dll"), 0);  // not loaded until asked for
    const win::HMODULE shell = svc.LoadLibraryA("shlwapi.dll");
    ASSERT_NE(shell, 0);
    EXPECT_NE(svc.GetProcAddress(shell, "PathFileExistsA"), 0);
    EXPECT_TRUE(svc.FreeLibrary(shell));
    EXPECT_EQ(svc.GetProcAddress(shell, "PathFileExistsA"), 0);
    EXPECT_FALSE(svc.FreeLibrary(shell));
    EXPECT_FALSE(svc.FreeLibrary(0));
}

// Catches a counter frequency other than the counter's unit, a tick count that is not
// the counter's milliseconds, and a counter that runs backwards.
TEST(MiscServices, CounterAndTicksShareOneClock) {
    win::SystemServices& svc = win::linuxServices();
    int64_t frequency = 0, c1 = 0, c2 = 0;
    ASSERT_TRUE(svc.QueryPerformanceFrequency(&frequency));
    EXPECT_EQ(frequency, 1000000000);
    const win::DWORD t1 = svc.GetTickCount();
    ASSERT_TRUE(svc.QueryPerformanceCounter(&c1));
    ASSERT_TRUE(svc.QueryPerformanceCounter(&c2));
    const win::DWORD t2 = svc.GetTickCount();
    EXPECT_LE(c1, c2);
    const win::DWORD fromCounter = win::DWORD(uint64_t(c1) / 1000000u);
    EXPECT_LE(win::TickDifference(fromCounter, t1), win::TickDifference(t2, t1));
}

// Catches tick differences taken as signed or without the wrap: a span across the
// 49.7-day wrap or the signed limit must come out as its real length.
TEST(MiscServices, TickDifferenceAcrossTheWrap) {
    const struct {
        win::DWORD later, earlier, ms;
    } cases[] = {{100, 40, 60},
                 {5, 0xFFFFFFFBu, 10},
                 {0x80000005u, 0x7FFFFFFBu, 10},
                 {0, 0xFFFFFFFFu, 1},
                 {7, 7, 0}};
    for (const auto& c : cases) EXPECT_EQ(win::TickDifference(c.later, c.earlier), c.ms) << c.later << " " << c.earlier;
}

// Catches a second instance let in while the first runs, and a killed first instance
// blocking every later start (a lock the system does not drop).
TEST(InstanceLock, SecondRefusedWhileFirstLivesThenAllowedAfterKill) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = win::instanceLockPath(QFile::encodeName(dir.path()), "/opt/ploverix/ploverix");
    const std::string lockPath = path.toStdString();

    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first instance: takes the lock, says so, and waits to be killed.
        int fd = -1;
        const char ok = win::tryInstanceLock(lockPath.c_str(), &fd) == win::LockResult::Taken ? 'y' : 'n';
        (void)!::write(ready[1], &ok, 1);
        for (;;) ::pause();
    }
    ::close(ready[1]);
    char answer = 0;
    ASSERT_EQ(::read(ready[0], &answer, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(answer, 'y');

    int fd = -1;
    EXPECT_EQ(win::tryInstanceLock(lockPath.c_str(), &fd), win::LockResult::HeldByOther);

    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));

    ASSERT_EQ(win::tryInstanceLock(lockPath.c_str(), &fd), win::LockResult::Taken);
    ::close(fd);
}

// Catches two programs sharing one lock (a copy elsewhere must start) or one program
// getting two, and a lock folder that others could write into.
TEST(InstanceLock, KeyedByProgramPathInAPrivateFolder) {
    const QByteArray a = win::instanceLockPath("/run/user/1000", "/opt/a/ploverix");
    EXPECT_EQ(a, win::instanceLockPath("/run/user/1000", "/opt/a/ploverix"));
    EXPECT_NE(a, win::instanceLockPath("/run/user/1000", "/opt/b/ploverix"));
    EXPECT_TRUE(a.startsWith("/run/user/1000/"));

    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    const bool hadRuntime = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", "/tmp");
    EXPECT_EQ(win::instanceLockFolder(), "/tmp");
    qunsetenv("XDG_RUNTIME_DIR");
    const QByteArray fallback = win::instanceLockFolder();
    EXPECT_EQ(fallback, "/tmp/ploverix-" + QByteArray::number(::getuid()));
    struct stat st {};
    ASSERT_EQ(::stat(fallback.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (hadRuntime) qputenv("XDG_RUNTIME_DIR", saved);
}

// Catches one user's lock keeping another user out or two programs sharing one, and a
// socket lock that is not refused while held or stays taken once its holder is gone.
TEST(InstanceLock, SocketNamedByUserAndProgramHeldUntilClosed) {
    const QByteArray a = win::instanceLockName(1000, "/opt/a/ploverix");
    EXPECT_EQ(a, win::instanceLockName(1000, "/opt/a/ploverix"));
    EXPECT_NE(a, win::instanceLockName(1001, "/opt/a/ploverix"));
    EXPECT_NE(a, win::instanceLockName(1000, "/opt/b/ploverix"));
    const QByteArray name = win::instanceLockName(::getuid(), "/test/" + QByteArray::number(::getpid()) + "/ploverix");
    int held = -1, other = -1;
    ASSERT_EQ(win::tryInstanceSocket(name, &held), win::LockResult::Taken);
    EXPECT_EQ(win::tryInstanceSocket(name, &other), win::LockResult::HeldByOther);
    ::close(held);
    ASSERT_EQ(win::tryInstanceSocket(name, &other), win::LockResult::Taken);
    ::close(other);
}

// Catches a program folder that is not the executable's, or that ends in "\".
TEST(MiscServices, AppPathIsTheExecutablesFolder) {
    const QString app = win::linuxServices().AppPath();
    ASSERT_FALSE(app.isEmpty());
    EXPECT_FALSE(app.endsWith(QLatin1Char('\\')));
    EXPECT_EQ(app[1], QLatin1Char(':'));
    bool ok = false;
    const QByteArray linuxPath = win::toLinuxPath(app + "\\ploverix_tests", &ok);
    ASSERT_TRUE(ok);
    char exe[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
    char resolved[4096] = {};
    ASSERT_NE(::realpath(linuxPath.constData(), resolved), nullptr);
    EXPECT_STREQ(resolved, exe);
}

struct RecordingBinding : win::WindowBinding {
    std::vector<std::pair<win::HWND, bool>> calls;
    void setUrgent(win::HWND w, bool on) override { calls.emplace_back(w, on); }
};

// Catches a flash that never turns off, windows sharing one state, a binding that is
// not told, and a wrong "was it on" result.
TEST(MiscServices, FlashWindowTogglesUrgencyPerWindow) {
    win::resetFlashStates();
    RecordingBinding binding;
    win::installWindowBinding(&binding);
    win::SystemServices& svc = win::linuxServices();
    EXPECT_EQ(svc.FlashWindow(1, 1), 0);
    EXPECT_TRUE(win::flashState(1));
    EXPECT_FALSE(win::flashState(2));
    EXPECT_EQ(svc.FlashWindow(1, 1), 1);
    EXPECT_FALSE(win::flashState(1));
    svc.FlashWindow(1, 1);
    svc.FlashWindow(2, 1);
    EXPECT_EQ(svc.FlashWindow(1, 0), 1);  // back to normal
    EXPECT_FALSE(win::flashState(1));
    EXPECT_TRUE(win::flashState(2));
    win::installWindowBinding(nullptr);
    EXPECT_EQ(binding.calls, (std::vector<std::pair<win::HWND, bool>>{{1, true}, {1, false}, {1, true}, {2, true}, {1, false}}));
    svc.FlashWindow(2, 1);  // without a binding the state is still kept
    EXPECT_FALSE(win::flashState(2));
    win::resetFlashStates();
}

// Catches "open" going through a shell or not at all, program paths handed on in
// Windows form, other verbs run anyway, and a failure reported as success.
TEST(MiscServices, ShellExecuteOpensThroughTheLauncher) {
    std::vector<win::DriveMount> table(1);
    table[0].letter = 'C';
    table[0].mountPoint = "/";
    win::setDriveTableForTests(&table);
    QByteArrayList opened;
    bool succeed = true;
    win::setShellLauncherForTests([&](const QByteArray& target) {
        opened << target;
        return succeed;
    });
    win::SystemServices& svc = win::linuxServices();
    EXPECT_GT(svc.ShellExecuteA(0, "open", "https://ploverix.example.org/?a=1;b='x'", "", "", 1), 32);
    EXPECT_GT(svc.ShellExecuteA(0, "open", "C:\\Data\\Book1.xlsx", "", "", 1), 32);
    EXPECT_LE(svc.ShellExecuteA(0, "print", "C:\\Data\\Book1.xlsx", "", "", 1), 32);
    EXPECT_LE(svc.ShellExecuteA(0, "open", "Q:\\nowhere.txt", "", "", 1), 32);
    succeed = false;
    EXPECT_LE(svc.ShellExecuteA(0, "open", "https://ploverix.example.org/", "", "", 1), 32);
    win::setShellLauncherForTests({});
    win::setDriveTableForTests(nullptr);
    EXPECT_EQ(opened, (QByteArrayList{"https://ploverix.example.org/?a=1;b='x'", "/Data/Book1.xlsx",
                                      "https://ploverix.example.org/"}));
}

}  // namespace
