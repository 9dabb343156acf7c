#include "system/services/EnumDir.h"

#include "system/services/WinPath.h"

#include <dirent.h>
#include <linux/openat2.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace win::enumdir {
namespace {

constexpr size_t kBufferSize = 32 * 1024;
constexpr unsigned kStatxMask = STATX_TYPE | STATX_SIZE | STATX_BLOCKS | STATX_MNT_ID | STATX_INO | STATX_NLINK;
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

constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
constexpr int kStepFlags = O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Unavailable where the kernel predates it or a sandbox filters it out; then the
// components are opened one by one, which refuses links just the same.
std::atomic<bool> g_noOpenat2{false};

int openComponents(int base, const char* relative, int flags) {
    std::string rest(relative);
    int fd = base;
    size_t from = 0;
    for (;;) {
        const size_t slash = rest.find('/', from);
        const bool last = slash == std::string::npos;
        if (!last) rest[slash] = 0;
        const char* piece = rest.c_str() + from;
        int next;
        if (*piece == 0 && !last) {
            next = fd;  // a doubled "/" names the same folder
        } else {
            next = ::openat(fd, *piece ? piece : ".", last ? flags : kStepFlags);
            if (fd != base) {
                const int saved = errno;
                ::close(fd);
                errno = saved;
            }
        }
        if (next < 0 || last) return next;
        fd = next;
        from = slash + 1;
    }
}

// Opens `relative` below the open folder `base` without following a symbolic link at
// any of its components: a folder swapped for a link while the walk is under way is
// then refused (ELOOP), never entered.
int openBelow(int base, const char* relative, int flags) {
    if (*relative == 0) relative = ".";
    if (!g_noOpenat2.load(std::memory_order_relaxed)) {
        struct open_how how {};
        how.flags = uint64_t(flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const int fd = int(::syscall(SYS_openat2, base, relative, &how, sizeof how));
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM && errno != EINVAL && errno != E2BIG)) return fd;
        g_noOpenat2 = true;
    }
    return openComponents(base, relative, flags);
}

// Paths beyond PATH_MAX are opened piece by piece: each piece shorter than PATH_MAX,
// cut at a "/" found the same way for every path sharing the prefix, so the ancestors
// opened for one directory serve its siblings and children too. The cache keeps the
// pieces of the recent deep paths as O_PATH descriptors, until the walk of the tree
// ends: a descriptor held longer would keep its file system from being unmounted.
class LongPathOpener {
public:
    ~LongPathOpener() { clear(); }

    // `path` is resolved from `base` after its first `baseLength` bytes (the tree's root),
    // never following a link there; with base AT_FDCWD, as the system resolves it, but
    // not following a link at any piece's end.
    int open(const QByteArray& path, int base, qsizetype baseLength) {
        constexpr qsizetype kStep = 2048;  // well under PATH_MAX, even after a 255-byte name
        if (path.isEmpty() || path[0] != '/') return -1;
        const bool beneath = base != AT_FDCWD;
        std::vector<qsizetype> cuts;
        qsizetype last = beneath ? baseLength : 0;
        while (path.size() - last > kStep) {
            const qsizetype cut = path.lastIndexOf('/', last + kStep);
            if (cut <= last) {
                errno = ENAMETOOLONG;
                return -1;  // a component longer than any name can be
            }
            cuts.push_back(cut);
            last = cut;
        }
        std::lock_guard lock(mutex_);
        if (cache_.size() + cuts.size() > kMaxCached) clear();
        int fd = base;
        size_t done = 0;  // cuts resolved so far
        for (size_t i = cuts.size(); i-- > 0;) {
            if (const int cached = find(path.left(cuts[i])); cached >= 0) {
                fd = cached;
                done = i + 1;
                break;
            }
        }
        const qsizetype first = beneath ? baseLength + 1 : 0;
        for (size_t i = done; i < cuts.size(); ++i) {
            const qsizetype from = i == 0 ? first : cuts[i - 1] + 1;
            const QByteArray piece = path.mid(from, cuts[i] - from);
            const int next = beneath ? openBelow(fd, piece.constData(), kStepFlags)
                                     : ::openat(fd, piece.constData(), kStepFlags);
            if (next < 0) return -1;
            remember(path.left(cuts[i]), next);
            fd = next;
        }
        const qsizetype from = cuts.empty() ? first : cuts.back() + 1;
        const QByteArray rest = from >= path.size() ? QByteArray() : path.mid(from);
        return beneath ? openBelow(fd, rest.constData(), kDirFlags) : ::openat(fd, rest.constData(), kDirFlags);
    }

    void release() {
        std::lock_guard lock(mutex_);
        clear();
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

// The tree being walked: its root's path (no "/" at the end but for "/" itself) and,
// once opened, its descriptor. Shared, so a worker still opening a folder keeps the
// descriptor alive while the walk's end lets go of it.
struct Tree {
    QByteArray root;
    std::mutex mutex;
    int fd = -1;
    ~Tree() {
        if (fd >= 0) ::close(fd);
    }
    // The part of `path` below the root, or false when `path` is not in the tree.
    bool below(const QByteArray& path, qsizetype* length) const {
        if (root == "/") {
            *length = 0;
            return path.startsWith('/');
        }
        *length = root.size();
        return path.startsWith(root) && (path.size() == root.size() || path[root.size()] == '/');
    }
    int descriptor() {
        std::lock_guard lock(mutex);
        if (fd < 0) fd = openOutside(root);
        return fd;
    }
    // The root itself is opened as the user named it: links above it are followed, a
    // link at its end is not.
    static int openOutside(const QByteArray& path) {
        if (path.size() < PATH_MAX) return ::openat(AT_FDCWD, path.constData(), kDirFlags);
        return longPaths().open(path, AT_FDCWD, 0);
    }
};

std::mutex g_treeMutex;
std::shared_ptr<Tree> g_tree;

std::shared_ptr<Tree> currentTree() {
    std::lock_guard lock(g_treeMutex);
    return g_tree;
}

QByteArray withoutTrailingSlash(QByteArray path) {
    // A trailing "/" would make the kernel follow a final symbolic link.
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return path;
}

}  // namespace

long SysCalls::getdents(int fd, void* buffer, size_t size) { return ::getdents64(fd, buffer, size); }

int SysCalls::statx(int dirfd, const char* name, int flags, unsigned mask, struct statx* out) {
    return ::statx(dirfd, name, flags, mask, out);
}

int64_t SysCalls::blocksRead() {
    struct rusage ru {};
    if (::getrusage(RUSAGE_THREAD, &ru) != 0) return 0;
    return int64_t(ru.ru_inblock);
}

SysCalls& defaultSysCalls() {
    static SysCalls sys;
    return sys;
}

void beginTree(const QByteArray& linuxRoot) {
    auto tree = std::make_shared<Tree>();
    tree->root = withoutTrailingSlash(linuxRoot);
    releaseCachedDescriptors();  // resolved before this tree's rules applied
    std::lock_guard lock(g_treeMutex);
    g_tree = tree->root.isEmpty() ? nullptr : std::move(tree);
}

void endTree() {
    std::shared_ptr<Tree> ended;
    {
        std::lock_guard lock(g_treeMutex);
        ended.swap(g_tree);
    }
    ended.reset();
    releaseCachedDescriptors();
}

void releaseCachedDescriptors() { longPaths().release(); }

int openDirectory(const QByteArray& linuxPath) {
    const QByteArray path = withoutTrailingSlash(linuxPath);
    if (path.isEmpty()) {
        errno = ENOENT;
        return -1;
    }
    qsizetype rootLength = 0;
    if (const std::shared_ptr<Tree> tree = currentTree(); tree && tree->below(path, &rootLength)) {
        const int root = tree->descriptor();
        if (root < 0) return -1;
        if (path.size() - rootLength < PATH_MAX) {
            const qsizetype from = rootLength < path.size() && path[rootLength] == '/' ? rootLength + 1 : rootLength;
            return openBelow(root, path.constData() + from, kDirFlags);
        }
        return longPaths().open(path, root, rootLength);
    }
    return Tree::openOutside(path);
}

namespace {

template <typename Fn>
int examineOpened(const QByteArray& linuxPath, Fn&& examine) {
    const int fd = openDirectory(linuxPath);
    if (fd < 0) return -1;
    const int result = examine(fd);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return result;
}

}  // namespace

int statAnyLength(const QByteArray& linuxPath, struct stat* st) {
    if (::stat(linuxPath.constData(), st) == 0) return 0;
    if (errno != ENAMETOOLONG) return -1;
    return examineOpened(linuxPath, [st](int fd) { return ::fstat(fd, st); });
}

int statvfsAnyLength(const QByteArray& linuxPath, struct statvfs* sv) {
    if (::statvfs(linuxPath.constData(), sv) == 0) return 0;
    if (errno != ENAMETOOLONG) return -1;
    return examineOpened(linuxPath, [sv](int fd) { return ::fstatvfs(fd, sv); });
}

DirStream::DirStream(SysCalls& sys) : sys_(sys) {}

DirStream::~DirStream() { close(); }

bool DirStream::open(const QByteArray& linuxPath) {
    close();
    fd_ = openDirectory(linuxPath);
    return opened();
}

bool DirStream::openChild(int parent, const char* name, const QByteArray& linuxPath) {
    close();
    fd_ = ::openat(parent, name, kDirFlags);
    if (fd_ < 0) fd_ = openDirectory(linuxPath);
    return opened();
}

int DirStream::releaseDescriptor() {
    const int fd = fd_;
    fd_ = -1;
    haveMountId_ = false;
    return fd;
}

bool DirStream::opened() {
    if (fd_ < 0) {
        openError_ = errno;
        return false;
    }
    openError_ = 0;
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
        out.allocated = isDir || !(st.stx_mask & STATX_BLOCKS) ? 0 : st.stx_blocks * 512;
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
    data->allocated = e.allocated;
    return nameFromBytes(e.name, e.nameSize, data->cFileName, MAX_PATH) >= 0;
}

}  // namespace win::enumdir
