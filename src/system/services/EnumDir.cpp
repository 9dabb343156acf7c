#include "system/services/EnumDir.h"

#include "system/services/WinPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace win::enumdir {
namespace {

constexpr size_t kBufferSize = 32 * 1024;
constexpr unsigned kStatxMask = STATX_TYPE | STATX_SIZE | STATX_MNT_ID | STATX_INO | STATX_NLINK;
constexpr int kStatxFlags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT;

// Depending on the headers, struct statx may lack the mount id member; the kernel puts
// it right after the device numbers, at byte 0x90.
static_assert(sizeof(struct statx) >= 0x98);
inline uint64_t mountIdOf(const struct statx& st) {
    uint64_t id;
    std::memcpy(&id, reinterpret_cast<const char*>(&st) + 0x90, sizeof id);
    return id;
}

struct LinuxDirent64 {
    ino64_t d_ino;
    off64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

// Paths beyond PATH_MAX are opened piece by piece: each piece shorter than PATH_MAX,
// cut at a "/" found the same way for every path sharing the prefix, so the ancestors
// opened for one directory serve its siblings and children too. The cache keeps the
// pieces of the recent deep paths as O_PATH descriptors.
class LongPathOpener {
public:
    ~LongPathOpener() { clear(); }

    int open(const QByteArray& path) {
        constexpr qsizetype kStep = 2048;  // well under PATH_MAX, even after a 255-byte name
        if (path.isEmpty() || path[0] != '/') return -1;
        std::vector<qsizetype> cuts;
        qsizetype last = 0;
        while (path.size() - last > kStep) {
            const qsizetype cut = path.lastIndexOf('/', last + kStep);
            if (cut <= last) return -1;  // a component longer than any name can be
            cuts.push_back(cut);
            last = cut;
        }
        std::lock_guard lock(mutex_);
        if (cache_.size() + cuts.size() > kMaxCached) clear();
        int fd = -1;
        size_t done = 0;  // cuts resolved so far
        for (size_t i = cuts.size(); i-- > 0;) {
            if (const int cached = find(path.left(cuts[i])); cached >= 0) {
                fd = cached;
                done = i + 1;
                break;
            }
        }
        for (size_t i = done; i < cuts.size(); ++i) {
            const qsizetype from = i == 0 ? 0 : cuts[i - 1] + 1;
            const QByteArray piece = path.mid(from, cuts[i] - from);
            const int next = ::openat(i == 0 ? AT_FDCWD : fd, piece.constData(),
                                      O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (next < 0) return -1;
            remember(path.left(cuts[i]), next);
            fd = next;
        }
        const QByteArray rest = path.mid(cuts.empty() ? 0 : cuts.back() + 1);
        return ::openat(cuts.empty() ? AT_FDCWD : fd, rest.constData(),
                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }

private:
    int find(const QByteArray& prefix) const {
        for (const auto& [p, fd] : cache_)
            if (p == prefix) return fd;
        return -1;
    }
    void remember(const QByteArray& prefix, int fd) { cache_.emplace_back(prefix, fd); }
    void clear() {
        for (const auto& entry : cache_) ::close(entry.second);
        cache_.clear();
    }

    static constexpr size_t kMaxCached = 64;
    std::mutex mutex_;
    std::vector<std::pair<QByteArray, int>> cache_;
};

LongPathOpener& longPaths() {
    static LongPathOpener opener;
    return opener;
}

}  // namespace

long SysCalls::getdents(int fd, void* buffer, size_t size) { return ::getdents64(fd, buffer, size); }

int SysCalls::statx(int dirfd, const char* name, int flags, unsigned mask, struct statx* out) {
    return ::statx(dirfd, name, flags, mask, out);
}

SysCalls& defaultSysCalls() {
    static SysCalls sys;
    return sys;
}

int openDirectory(const QByteArray& linuxPath) {
    QByteArray path = linuxPath;
    // A trailing "/" would make the kernel follow a final symbolic link.
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    if (path.isEmpty()) return -1;
    if (path.size() < PATH_MAX)
        return ::openat(AT_FDCWD, path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    return longPaths().open(path);
}

DirStream::DirStream(SysCalls& sys) : sys_(sys) {}

DirStream::~DirStream() { close(); }

bool DirStream::open(const QByteArray& linuxPath) {
    close();
    fd_ = openDirectory(linuxPath);
    if (fd_ < 0) return false;
    struct statx self {};
    if (::statx(fd_, "", AT_EMPTY_PATH, STATX_MNT_ID, &self) == 0) {
        haveMountId_ = (self.stx_mask & STATX_MNT_ID) != 0;
        mountId_ = mountIdOf(self);
        devMajor_ = self.stx_dev_major;
        devMinor_ = self.stx_dev_minor;
    }
    if (!buffer_) buffer_.reset(new char[kBufferSize]);
    delivered_ = ended_ = false;
    filled_ = pos_ = 0;
    return true;
}

void DirStream::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    haveMountId_ = false;
}

bool DirStream::fill() {
    const long n = sys_.getdents(fd_, buffer_.get(), kBufferSize);
    if (n <= 0) {
        ended_ = true;
        return false;
    }
    filled_ = n;
    pos_ = 0;
    return true;
}

Step DirStream::next(RawEntry& out) {
    if (fd_ < 0) return Step::End;
    for (;;) {
        if (pos_ >= filled_ && (ended_ || !fill())) return Step::End;
        const auto* d = reinterpret_cast<const LinuxDirent64*>(buffer_.get() + pos_);
        pos_ += d->d_reclen;
        const char* name = d->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;

        struct statx st;
        if (sys_.statx(fd_, name, kStatxFlags, kStatxMask, &st) != 0) {
            if (errno == EACCES) {
                // Names without search permission: no size can be known, and inventing
                // zero would misreport the directory.
                ended_ = true;
                return delivered_ ? Step::End : Step::Refused;
            }
            continue;  // vanished since it was listed, or cannot be examined
        }
        const bool isDir = S_ISDIR(st.stx_mode);
        if (isDir) {
            bool otherMount;
            if (st.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT)
                otherMount = (st.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
            else if (haveMountId_ && (st.stx_mask & STATX_MNT_ID))
                otherMount = mountIdOf(st) != mountId_;
            else
                otherMount = st.stx_dev_major != devMajor_ || st.stx_dev_minor != devMinor_;
            if (otherMount) continue;
        }
        out.name = name;
        out.nameSize = std::strlen(name);
        out.isDirectory = isDir;
        out.isSymlink = S_ISLNK(st.stx_mode);
        out.size = isDir ? 0 : st.stx_size;
        out.device = (uint64_t(st.stx_dev_major) << 32) | st.stx_dev_minor;
        out.inode = st.stx_ino;
        out.links = st.stx_nlink;
        delivered_ = true;
        return Step::Entry;
    }
}

bool fillFindData(const RawEntry& e, WIN32_FIND_DATAW* data) {
    data->dwFileAttributes = attributesOf(e);
    data->nFileSizeHigh = DWORD(e.size >> 32);
    data->nFileSizeLow = DWORD(e.size & 0xFFFFFFFFu);
    data->device = e.device;
    data->inode = e.inode;
    data->links = e.links;
    return nameFromBytes(e.name, e.nameSize, data->cFileName, MAX_PATH) >= 0;
}

}  // namespace win::enumdir
