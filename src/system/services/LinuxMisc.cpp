// The previous-instance lock, the program's (reports') folder, window flashing and the shell.
#include "system/services/InstanceLock.h"
#include "system/services/LinuxServices.h"
#include "system/services/ReportFolder.h"
#include "system/services/WindowBinding.h"
#include "system/services/WinPath.h"

#include <QProcess>
#include <QStringList>

#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>

namespace win {
namespace {

constexpr intptr_t kShellOk = 42;            // any value above 32 means success
constexpr intptr_t kShellNoAssociation = 31;  // SE_ERR_NOASSOC
constexpr intptr_t kShellFileNotFound = 2;

std::mutex g_windowMutex;
WindowBinding* g_binding = nullptr;
std::map<HWND, bool> g_flashState;

std::mutex g_shellMutex;
ShellLauncher g_launcher;

QByteArray executablePath() {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    return n > 0 ? QByteArray(exe, n) : QByteArray();
}

bool desktopOpen(const QByteArray& target) {
    // The desktop's URL handler; QProcess runs it directly, never through a shell.
    return QProcess::startDetached(QStringLiteral("xdg-open"), {QString::fromLocal8Bit(target)});
}

bool looksLikeProgramPath(const QString& s) {
    return s.size() >= 2 && s[1] == QLatin1Char(':') && s[0].isLetter() && s[0].unicode() < 128;
}

}  // namespace

void installWindowBinding(WindowBinding* binding) {
    std::lock_guard<std::mutex> lock(g_windowMutex);
    g_binding = binding;
}

void setShellLauncherForTests(ShellLauncher launcher) {
    std::lock_guard<std::mutex> lock(g_shellMutex);
    g_launcher = std::move(launcher);
}

bool LinuxServices::PrevInstance() {
    // Decided once, at the first question: the lock is then held until the process ends.
    static const bool previous = anotherInstanceHolds(executablePath());
    return previous;
}

QString LinuxServices::AppPath() {
    const QByteArray exe = executablePath();
    const qsizetype slash = exe.lastIndexOf('/');
    if (slash < 0) return {};
    // The folder the program writes its reports to: its own, unless it is installed.
    const QByteArray own = slash == 0 ? QByteArray("/") : exe.left(slash);
    bool ok = false;
    QString folder = fromLinuxPath(reportFolderFor(own), &ok);
    if (!ok) return {};
    while (folder.endsWith(QLatin1Char('\\'))) folder.chop(1);
    return folder;
}

BOOL LinuxServices::FlashWindow(HWND window, BOOL invert) {
    WindowBinding* binding = nullptr;
    bool before = false, after = false;
    {
        std::lock_guard<std::mutex> lock(g_windowMutex);
        bool& state = g_flashState[window];
        before = state;
        state = invert ? !state : false;  // invert flips; otherwise back to normal
        after = state;
        binding = g_binding;
    }
    if (binding) binding->setUrgent(window, after);
    return before ? 1 : 0;
}

intptr_t LinuxServices::ShellExecuteA(HWND, const char* operation, const QString& file,
                                      const QString&, const QString&, int) {
    if (operation && QByteArray(operation).toLower() != "open") return kShellNoAssociation;
    if (file.isEmpty()) return kShellFileNotFound;
    QByteArray target;
    if (looksLikeProgramPath(file)) {
        bool ok = false;
        target = toLinuxPath(file, &ok);
        if (!ok) return kShellFileNotFound;
    } else {
        target = file.toUtf8();
    }
    ShellLauncher launcher;
    {
        std::lock_guard<std::mutex> lock(g_shellMutex);
        launcher = g_launcher;
    }
    const bool started = launcher ? launcher(target) : desktopOpen(target);
    return started ? kShellOk : kShellNoAssociation;
}

}  // namespace win
