/*
 * Decides at start-up whether the same user already runs the same program. anotherInstanceHolds
 * first binds an abstract socket and, only if that gives no clear answer, takes an flock on a
 * file. Both names carry the same hash of the program path, so a path spelled differently counts
 * as another program. A lock lasts as long as its descriptor stays open, and failures along the
 * way lead to starting rather than refusing.
 */
#include "system/services/InstanceLock.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

namespace win {
namespace {

// Unseeded, so separate processes get the same value for the same path; the lock names depend on
// that.
uint64_t fnv1a(const QByteArray& bytes) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a, 64 bits
    for (char c : bytes) {
        // Without the cast, a byte from 0x80 up could sign-extend and flip the upper 56 bits too.
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return h;
}

QByteArray hex16(uint64_t h) { return QByteArray::number(qulonglong(h), 16).rightJustified(16, '0'); }

bool addressOf(const QByteArray& name, sockaddr_un* address, socklen_t* length) {
    std::memset(address, 0, sizeof *address);
    address->sun_family = AF_UNIX;
    // The extra byte is the leading NUL: with a 108-byte sun_path, names of up to 107 bytes fit.
    if (size_t(name.size()) + 1 > sizeof address->sun_path) return false;
    std::memcpy(address->sun_path + 1, name.constData(), size_t(name.size()));  // sun_path[0] = 0: abstract
    *length = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + size_t(name.size()));
    return true;
}

// The user id of the process listening on the abstract name, or -1 when it cannot be
// told (nobody listening: bound a moment ago and not yet listening, or a squatter).
long holderOf(const sockaddr_un& address, socklen_t length) {
    // Covers a holder caught between its bind and its listen, when connect is refused. The waits
    // before the retries are 20, 40, 80 and 160 ms, 300 ms in all.
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt) std::this_thread::sleep_for(std::chrono::milliseconds(10 << attempt));
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (s < 0) return -1;
        if (::connect(s, reinterpret_cast<const sockaddr*>(&address), length) == 0 || errno == EINPROGRESS) {
            struct ucred peer {};
            socklen_t size = sizeof peer;
            const bool known = ::getsockopt(s, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
            ::close(s);
            if (known) return long(peer.uid);
        } else {
            ::close(s);
        }
    }
    return -1;
}

}  // namespace

QByteArray instanceLockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
    // The result of mkdir is not looked at, since an earlier start may have made the folder; the
    // lstat below decides.
    const QByteArray folder = "/tmp/ploverix-" + QByteArray::number(::getuid());
    ::mkdir(folder.constData(), 0700);
    // Someone else's folder of that name must not decide whether we start.
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    return folder;
}

QByteArray instanceLockPath(const QByteArray& folder, const QByteArray& programPath) {
    return folder + "/ploverix-" + hex16(fnv1a(programPath)) + ".lock";
}

QByteArray instanceLockName(uid_t user, const QByteArray& programPath) {
    return "ploverix-instance-" + QByteArray::number(qulonglong(user)) + "-" + hex16(fnv1a(programPath));
}

LockResult tryInstanceLock(const char* path, int* fd) {
    const int f = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f < 0) return LockResult::Failed;
    if (::flock(f, LOCK_EX | LOCK_NB) == 0) {
        *fd = f;
        return LockResult::Taken;
    }
    // Saved first because close may overwrite errno.
    const int err = errno;
    ::close(f);
    return err == EWOULDBLOCK ? LockResult::HeldByOther : LockResult::Failed;
}

LockResult tryInstanceSocket(const QByteArray& name, int* fd) {
    sockaddr_un address;
    socklen_t length = 0;
    if (!addressOf(name, &address, &length)) return LockResult::Failed;
    const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) return LockResult::Failed;
    if (::bind(s, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
        // Listening lets a later start ask who holds the name.
        if (::listen(s, 16) == 0) {
            *fd = s;
            return LockResult::Taken;
        }
        ::close(s);
        return LockResult::Failed;
    }
    const int err = errno;
    ::close(s);
    // Only a name already in use raises the question of who holds it.
    if (err != EADDRINUSE) return LockResult::Failed;
    return holderOf(address, length) == long(::getuid()) ? LockResult::HeldByOther : LockResult::Failed;
}

bool anotherInstanceHolds(const QByteArray& programPath) {
    // Deliberately not closed on Taken: closing it would release the lock while the program still
    // runs.
    int fd = -1;
    switch (tryInstanceSocket(instanceLockName(::getuid(), programPath), &fd)) {
    case LockResult::Taken: return false;
    case LockResult::HeldByOther: return true;
    case LockResult::Failed: break;
    }
    const QByteArray folder = instanceLockFolder();
    if (folder.isEmpty()) return false;  // no place for a lock: never refuse to start
    // A file that cannot be opened or locked gives Failed, which counts as no other instance.
    return tryInstanceLock(instanceLockPath(folder, programPath).constData(), &fd) == LockResult::HeldByOther;
}

}  // namespace win
