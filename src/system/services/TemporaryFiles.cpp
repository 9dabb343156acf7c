// A fixed table of the temporary files being written, readable from a signal handler:
// no allocation, no locks, only flags and unlink(2); and the removal at start of those a
// killed instance left behind.
#include "system/services/LinuxServices.h"
#include "system/services/ReportFolder.h"

#include <climits>

#include <QRegularExpression>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

constexpr int kSlots = 8;
constexpr size_t kPathBytes = 8192;

struct Slot {
    std::atomic<bool> inUse{false};         // taken by a mark
    volatile sig_atomic_t ready = 0;         // path complete: a handler may unlink it
    volatile sig_atomic_t waitedFor = 0;     // a second signal waits for it to go
    char path[kPathBytes] = {};
};
Slot g_slots[kSlots];
std::atomic<int> g_savesUnderWay{0};
static_assert(std::atomic<int>::is_always_lock_free, "read from a signal handler");

}  // namespace

TemporaryFileMark::TemporaryFileMark(const QByteArray& linuxPath, bool waitedFor) {
    if (linuxPath.isEmpty() || size_t(linuxPath.size()) >= kPathBytes) return;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_slots[i].inUse.compare_exchange_strong(expected, true)) continue;
        std::memcpy(g_slots[i].path, linuxPath.constData(), size_t(linuxPath.size()) + 1);
        g_slots[i].waitedFor = waitedFor ? 1 : 0;
        g_slots[i].ready = 1;
        slot_ = i;
        return;
    }
}

TemporaryFileMark::~TemporaryFileMark() {
    if (slot_ < 0) return;
    g_slots[slot_].ready = 0;
    g_slots[slot_].inUse.store(false);
}

SaveUnderWay::SaveUnderWay() { g_savesUnderWay.fetch_add(1); }

SaveUnderWay::~SaveUnderWay() { g_savesUnderWay.fetch_sub(1); }

void WaitForTemporaryFiles(int milliseconds) {
    for (int waited = 0; waited < milliseconds; ++waited) {
        bool any = g_savesUnderWay.load() > 0;
        for (const Slot& s : g_slots)
            if (s.ready && s.waitedFor) any = true;
        if (!any) return;
        const struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

void RemoveTemporaryFilesNow() {
    for (Slot& s : g_slots)
        if (s.ready) ::unlink(s.path);
}

void LinuxServices::RemoveStaleTemporaryFiles() {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    const QByteArray program(exe, n);
    const qsizetype slash = program.lastIndexOf('/');
    if (slash < 0) return;
    // Asked without making it: a start that writes nothing makes no folder.
    removeStaleTemporaryFiles(reportFolderFor(slash == 0 ? QByteArray("/") : program.left(slash), false));
}

void removeStaleTemporaryFiles(const QByteArray& dir) {
    if (dir.isEmpty()) return;
    const int dirfd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirfd < 0) return;
    DIR* listing = ::fdopendir(::dup(dirfd));
    if (!listing) {
        ::close(dirfd);
        return;
    }
    static const QRegularExpression ours(QStringLiteral("^\\..+\\.FileTypes\\.(xlsx|txt)\\.[0-9]+\\.tmp$"));
    // A file made this moment may not be held yet: its writer takes the hold right
    // after creating it, and writes it again and again while it saves.
    const time_t young = ::time(nullptr) - 5;
    while (dirent* e = ::readdir(listing)) {
        if (!ours.match(QString::fromUtf8(e->d_name)).hasMatch()) continue;
        struct stat named {};
        if (::fstatat(dirfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid() || named.st_mtime > young)
            continue;
        const int fd = ::openat(dirfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened {};
        // Removed only while we hold it ourselves, and only the very file examined.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && opened.st_ino == named.st_ino &&
            opened.st_dev == named.st_dev)
            ::unlinkat(dirfd, e->d_name, 0);
        ::close(fd);
    }
    ::closedir(listing);
    ::close(dirfd);
}

}  // namespace win
