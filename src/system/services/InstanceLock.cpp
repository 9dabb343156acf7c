#include "system/services/InstanceLock.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {

QByteArray instanceLockFolder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    struct stat st {};
    if (runtime && runtime[0] == '/' && ::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode)) return runtime;
    const QByteArray folder = "/tmp/ploverix-" + QByteArray::number(::getuid());
    ::mkdir(folder.constData(), 0700);
    // Someone else's folder of that name must not decide whether we start.
    if (::lstat(folder.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return {};
    return folder;
}

QByteArray instanceLockPath(const QByteArray& folder, const QByteArray& programPath) {
    uint64_t h = 14695981039346656037ull;  // FNV-1a, 64 bits
    for (char c : programPath) {
        h ^= static_cast<unsigned char>(c);
        h *= 1099511628211ull;
    }
    return folder + "/ploverix-" + QByteArray::number(qulonglong(h), 16).rightJustified(16, '0') + ".lock";
}

LockResult tryInstanceLock(const char* path, int* fd) {
    const int f = ::open(path, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (f < 0) return LockResult::Failed;
    if (::flock(f, LOCK_EX | LOCK_NB) == 0) {
        *fd = f;
        return LockResult::Taken;
    }
    const int err = errno;
    ::close(f);
    return err == EWOULDBLOCK ? LockResult::HeldByOther : LockResult::Failed;
}

}  // namespace win
