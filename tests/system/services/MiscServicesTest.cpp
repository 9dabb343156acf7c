// Version, modules, timing, the instance lock, window flashing and the shell.
#include "system/services/Drives.h"
#include "system/services/InstanceLock.h"
#include "system/services/WinPath.h"
#include "system/services/WindowBinding.h"
#include "system/services/SystemServices.h"

#include "support/ChildRun.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// In a helper process: asks the program's own previous-instance question, answers on
// its report descriptor ('y': it is the first instance) and holds its place until it is killed.
int askAndHold(const QStringList&) {
    const char answer = win::linuxServices().PrevInstance() ? 'n' : 'y';
    if (::write(child::kReportFd, &answer, 1) != 1) return 1;
    for (;;) ::pause();
}
const child::Register kAskAndHold("askAndHold", askAndHold);

// Starts a second instance of this test program asking the question; its answer, or
// 0 when it gave none.
char startInstance(child::Running& instance) {
    instance = child::start("askAndHold", {});
    char answer = 0;
    if (instance.pid <= 0 || ::read(instance.out, &answer, 1) != 1) return 0;
    return answer;
}

// Catches the program itself letting a second copy start while one runs, and a copy
// killed with SIGKILL keeping every later start out.
TEST(InstanceLock, ProgramRefusesSecondCopyUntilTheFirstIsKilled) {
    child::Running a, b, c;
    EXPECT_EQ(startInstance(a), 'y');
    EXPECT_TRUE(win::linuxServices().PrevInstance());
    EXPECT_EQ(startInstance(b), 'n');
    a.stop();
    b.stop();
    EXPECT_EQ(startInstance(c), 'y');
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

// In a helper process: takes the lock file named by its argument, says whether it got
// it ('y') on its report descriptor, and holds it until it is killed.
int holdLockFile(const QStringList& args) {
    int fd = -1;
    const QByteArray path = QFile::encodeName(args.value(0));
    const char ok = win::tryInstanceLock(path.constData(), &fd) == win::LockResult::Taken ? 'y' : 'n';
    if (::write(child::kReportFd, &ok, 1) != 1) return 1;
    for (;;) ::pause();
}
const child::Register kHoldLockFile("holdLockFile", holdLockFile);

// Catches a second instance let in while the first runs, and a killed first instance
// blocking every later start (a lock the system does not drop).
TEST(InstanceLock, SecondRefusedWhileFirstLivesThenAllowedAfterKill) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray path = win::instanceLockPath(QFile::encodeName(dir.path()), "/opt/ploverix/ploverix");
    const std::string lockPath = path.toStdString();

    child::Running first = child::start("holdLockFile", {QFile::decodeName(path)});
    char answer = 0;
    ASSERT_EQ(::read(first.out, &answer, 1), 1);
    EXPECT_EQ(answer, 'y');

    int fd = -1;
    EXPECT_EQ(win::tryInstanceLock(lockPath.c_str(), &fd), win::LockResult::HeldByOther);

    first.stop();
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
    constexpr win::HWND one = 0x7001, two = 0x7002;  // windows no other test flashes
    RecordingBinding binding;
    win::installWindowBinding(&binding);
    win::SystemServices& svc = win::linuxServices();
    EXPECT_EQ(svc.FlashWindow(one, 1), 0);  // it was not flashing
    EXPECT_EQ(svc.FlashWindow(one, 1), 1);
    EXPECT_EQ(svc.FlashWindow(one, 1), 0);
    EXPECT_EQ(svc.FlashWindow(two, 1), 0);  // a state of its own
    EXPECT_EQ(svc.FlashWindow(one, 0), 1);  // back to normal
    EXPECT_EQ(svc.FlashWindow(one, 0), 0);  // and it stays so
    win::installWindowBinding(nullptr);
    EXPECT_EQ(binding.calls, (std::vector<std::pair<win::HWND, bool>>{
                                 {one, true}, {one, false}, {one, true}, {two, true}, {one, false}, {one, false}}));
    EXPECT_EQ(svc.FlashWindow(two, 1), 1);  // without a binding the state is still kept
    EXPECT_EQ(svc.FlashWindow(two, 0), 0);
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
