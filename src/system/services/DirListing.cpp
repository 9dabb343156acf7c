/*
 * Opens the folders of a tree by descriptor and reads their names and file facts straight from the
 * kernel. openRoot yields the first descriptor, and openBelow goes on from an open folder, cutting
 * long paths into pieces that openPiece resolves. A Lister is given a descriptor with start(),
 * after which next() hands out names from a buffer that getdents refills, and examine() and
 * probe() ask about names in that same folder. Failed opens return -1 with errno intact, whatever
 * had to be closed on the way. Whether openat2 works is remembered once for the whole process.
 */
#include "system/services/DirListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

namespace win::listing {
namespace {

constexpr size_t kBufferSize = 32 * 1024;
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
// O_PATH is enough for a folder that is only passed through: it needs no read permission on it,
// but such a descriptor cannot be listed.
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr unsigned kExamineMask = STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_INO | STATX_NLINK;
// AT_NO_AUTOMOUNT keeps a mere look at a name from mounting a file system there.
constexpr int kExamineFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;
// Well under PATH_MAX, even after a 255-byte name.
constexpr size_t kPiece = 2048;

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    // The name really runs on past this one byte to its NUL; d_reclen, not sizeof, leads to the
    // next record.
    char d_name[1];
};

// Where the kernel predates openat2 or a sandbox filters it out, names are opened one
// by one and the mount is checked on the opened folder.
std::atomic<bool> g_noOpenat2{false};

// Meaningful only when the kernel set STATX_MNT_ID in stx_mask, so check that first, as mountOf
// does.
uint64_t mountIdOf(const struct statx& st) {
    uint64_t id;
    std::memcpy(&id, reinterpret_cast<const char*>(&st) + 0x90, sizeof id);
    return id;
}

// close() may overwrite errno, which the callers here still have to report.
int closeKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return -1;
}

// One piece shorter than PATH_MAX, by openat2 or name by name.
int openPiece(int base, const char* relative, int flags, uint64_t treeMount) {
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = uint64_t(flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
        const int fd = int(::syscall(SYS_openat2, base, relative, &how, sizeof how));
        // These four errors mean the call itself is unavailable or not understood, so the slower
        // way takes over for good. Others, such as ELOOP, EXDEV or EACCES, are the answer about
        // the folder and go back to the caller.
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG)) return fd;
        g_noOpenat2 = true;
    }
    std::string rest(relative);
    int fd = base;
    size_t from = 0;
    for (;;) {
        const size_t slash = rest.find('/', from);
        const bool last = slash == std::string::npos;
        // The "/" becomes a NUL so that each name can be passed in place: "a/b/c" opens a, then b
        // below it, both with kStepFlags, and c with the caller's flags.
        if (!last) rest[slash] = 0;
        const char* piece = rest.c_str() + from;
        int next = fd;
        if (*piece != 0) {
            next = ::openat(fd, piece, last ? flags : kStepFlags);
            // The base stays the caller's; only descriptors opened in this loop are closed.
            if (fd != base) closeKeepingErrno(fd);
            if (next < 0) return -1;
            // A treeMount of 0 switches the check off. With a known one, a folder whose own id
            // cannot be told reads as 0 and is refused as well.
            if (treeMount != 0 && mountOf(next) != treeMount) {
                closeKeepingErrno(next);
                errno = EXDEV;
                return -1;
            }
        }
        if (last) return next;
        fd = next;
        from = slash + 1;
    }
}

}  // namespace

uint64_t mountOf(int fd) {
    struct statx self {};
    // The empty name with AT_EMPTY_PATH asks about the descriptor itself, so no path is resolved
    // again.
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &self) != 0 || !(self.stx_mask & STATX_MNT_ID)) return 0;
    return mountIdOf(self);
}

int openRoot(const QByteArray& linuxPath) {
    QByteArray path = linuxPath;
    // A trailing "/" would make the kernel follow a final symbolic link.
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    // PATH_MAX counts the closing NUL, hence the strict comparison.
    if (path.size() < PATH_MAX) return ::openat(AT_FDCWD, path.constData(), kDirFlags);
    // Longer than the kernel resolves at once: piece by piece, links followed as the
    // system would but for the last.
    int fd = AT_FDCWD;
    qsizetype from = 0;
    if (path.startsWith('/')) {
        fd = ::open("/", kStepFlags);
        if (fd < 0) return -1;
        from = 1;
    }
    while (path.size() - from > qsizetype(kPiece)) {
        const qsizetype cut = path.lastIndexOf('/', from + qsizetype(kPiece));
        // No "/" within reach means a single name longer than kPiece, which cannot be cut.
        if (cut <= from) {
            if (fd >= 0) closeKeepingErrno(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
        const int next = ::openat(fd, path.mid(from, cut - from).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        // AT_FDCWD is negative, so this test spares it and closes only real descriptors.
        if (fd >= 0) closeKeepingErrno(fd);
        if (next < 0) return -1;
        fd = next;
        from = cut + 1;
    }
    const int last = ::openat(fd, path.mid(from).constData(), kDirFlags);
    if (fd >= 0) closeKeepingErrno(fd);
    return last;
}

int openBelow(int base, const char* relative, uint64_t treeMount) {
    const size_t length = std::strlen(relative);
    if (length < kPiece) return openPiece(base, relative, kDirFlags, treeMount);
    // A path below an ancestor deeper than the kernel resolves at once: piece by piece,
    // each cut at a "/".
    const std::string path(relative, length);
    int fd = base;
    size_t from = 0;
    while (length - from >= kPiece) {
        // Searching back from from + 2047 keeps each piece at 2047 bytes or fewer. With 5000
        // bytes, the first cut lies at index 2047 or before, and the next piece begins just after
        // it.
        const size_t cut = path.rfind('/', from + kPiece - 1);
        if (cut == std::string::npos || cut <= from) {
            if (fd != base) closeKeepingErrno(fd);
            errno = ENAMETOOLONG;
            return -1;
        }
        const int next = openPiece(fd, path.substr(from, cut - from).c_str(), kStepFlags, treeMount);
        if (fd != base) closeKeepingErrno(fd);
        if (next < 0) return -1;
        fd = next;
        from = cut + 1;
    }
    const int last = openPiece(fd, path.c_str() + from, kDirFlags, treeMount);
    if (fd != base) closeKeepingErrno(fd);
    return last;
}

Lister::Lister(enumdir::SysCalls& sys) : sys_(sys) {}

// Must come before next(), examine() or probe(). The buffer is allocated once and reused for each
// later folder.
void Lister::start(int fd) {
    fd_ = fd;
    error_ = 0;
    ended_ = false;
    filled_ = pos_ = 0;
    if (!buffer_) buffer_.reset(new char[kBufferSize]);
}

bool Lister::next(Name& out) {
    for (;;) {
        if (pos_ >= filled_) {
            if (ended_) return false;
            const long n = sys_.getdents(fd_, buffer_.get(), kBufferSize);
            // Zero is the regular end of the folder. EIO stands in when a call fails without
            // setting errno, since an error_ of 0 would read as a complete listing.
            if (n <= 0) {
                // A failure after some names (a dying disk, a network or FUSE file
                // system giving up) is not the folder's end: the caller says so.
                if (n < 0) error_ = errno ? errno : EIO;
                ended_ = true;
                return false;
            }
            filled_ = n;
            pos_ = 0;
        }
        const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer_.get() + pos_);
        // Moved on before the name is looked at, so that skipping "." or ".." cannot read the same
        // record again.
        pos_ += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
        out.name = name;
        out.size = std::strlen(name);
        out.type = d->d_type;
        return true;
    }
}

int Lister::examine(const char* name, Examined& out) { return examineAt(sys_, fd_, name, out); }

int examineAt(enumdir::SysCalls& sys, int dirFd, const char* name, Examined& out) {
    struct statx st;
    if (sys.statx(dirFd, name, kExamineFlags, kExamineMask, &st) != 0) return errno ? errno : EIO;
    out.isDirectory = S_ISDIR(st.stx_mode);
    out.size = out.isDirectory ? 0 : st.stx_size;
    // stx_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are
    // 4096 bytes. It stays 0 when the kernel did not fill the field in.
    out.allocated = out.isDirectory || !(st.stx_mask & STATX_BLOCKS) ? 0 : st.stx_blocks * 512;
    // Major number in the upper half, minor in the lower: 8 and 1 give 0x800000001. Together with
    // the inode this identifies a file, so hard links to it can be matched.
    out.device = (uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor;
    out.inode = st.stx_ino;
    out.links = st.stx_nlink;
    return 0;
}

int Lister::probe(const char* name) {
    struct statx st;
    if (sys_.statx(fd_, name, kExamineFlags, STATX_TYPE, &st) != 0) return errno ? errno : EIO;
    return 0;
}

}  // namespace win::listing
