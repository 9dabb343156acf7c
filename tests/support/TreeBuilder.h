#pragma once
// Small helpers that build real directory trees with hostile names and shapes in a
// temporary folder: names are raw bytes, every operation is relative to an open
// directory (so trees deeper than PATH_MAX are built and removed too), large files are
// sparse.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace fixture {

inline void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error(what + ": " + std::strerror(errno));
}

// An open directory of the tree being built.
class Dir {
public:
    explicit Dir(int fd) : fd_(fd) {}
    Dir(Dir&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    Dir& operator=(Dir&& o) noexcept {
        std::swap(fd_, o.fd_);
        return *this;
    }
    Dir(const Dir&) = delete;
    ~Dir() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

    Dir mkdir(std::string_view name, mode_t mode = 0755) const {
        const std::string n(name);
        check(::mkdirat(fd_, n.c_str(), mode) == 0 || errno == EEXIST, "mkdirat " + n);
        const int fd = ::openat(fd_, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        check(fd >= 0, "openat " + n);
        return Dir(fd);
    }
    // A file of `size` bytes; sizes beyond a few bytes are sparse (ftruncate).
    void file(std::string_view name, uint64_t size = 0) const {
        const std::string n(name);
        const int fd = ::openat(fd_, n.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        check(fd >= 0, "create " + n);
        const bool ok = ::ftruncate(fd, off_t(size)) == 0;
        ::close(fd);
        check(ok, "ftruncate " + n);
    }
    void symlink(std::string_view name, std::string_view target) const {
        check(::symlinkat(std::string(target).c_str(), fd_, std::string(name).c_str()) == 0,
              "symlinkat " + std::string(name));
    }
    void fifo(std::string_view name) const {
        check(::mkfifoat(fd_, std::string(name).c_str(), 0644) == 0, "mkfifoat " + std::string(name));
    }
    void chmod(std::string_view name, mode_t mode) const {
        check(::fchmodat(fd_, std::string(name).c_str(), mode, 0) == 0, "fchmodat " + std::string(name));
    }

private:
    int fd_ = -1;
};

// The names in the open directory fd, without "." and ".." (the fd stays open).
inline std::vector<std::string> namesIn(int fd) {
    std::vector<std::string> names;
    const int dupfd = ::dup(fd);
    DIR* d = ::fdopendir(dupfd);
    if (!d) {
        ::close(dupfd);
        return names;
    }
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
    return names;
}

// Removes everything below the open directory fd, making folders writable and
// searchable as it goes (tests take permissions away).
inline void removeContents(int fd) {
    ::fchmod(fd, 0700);
    const std::vector<std::string> names = namesIn(fd);
    for (const std::string& n : names) {
        struct stat st;
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            ::fchmodat(fd, n.c_str(), 0700, 0);
            const int sub = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                removeContents(sub);
                ::close(sub);
            }
            ::unlinkat(fd, n.c_str(), AT_REMOVEDIR);
        } else {
            ::unlinkat(fd, n.c_str(), 0);
        }
    }
}

// A temporary folder removed with everything in it when the object goes.
class TempTree {
public:
    TempTree() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ploverix-tree-XXXXXX";
        check(::mkdtemp(tmpl.data()) != nullptr, "mkdtemp");
        char* real = ::realpath(tmpl.c_str(), nullptr);
        path_ = real ? real : tmpl;
        std::free(real);
        ::chmod(path_.c_str(), 0755);  // an unprivileged check must be able to reach it
    }
    ~TempTree() {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            removeContents(fd);
            ::close(fd);
        }
        ::rmdir(path_.c_str());
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    const std::string& path() const { return path_; }
    Dir root() const {
        const int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        check(fd >= 0, "open " + path_);
        return Dir(fd);
    }

private:
    std::string path_;
};

// What the test itself sees below a directory, with readdir and fstatat: relative path
// (bytes, "/"-separated) -> directory or file size. Symbolic links are files of their
// own size; "." and ".." are left out. Directories on another device are left out, as
// the enumeration leaves out other mounts.
struct Seen {
    bool isDir;
    uint64_t size;
    bool operator==(const Seen&) const = default;
};

template <class Map>
void listIndependently(int fd, const std::string& prefix, Map& out) {
    struct stat self;
    if (::fstat(fd, &self) != 0) return;
    const std::vector<std::string> names = namesIn(fd);
    for (const std::string& n : names) {
        struct stat st;
        if (::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        const std::string rel = prefix.empty() ? n : prefix + "/" + n;
        if (S_ISDIR(st.st_mode)) {
            if (st.st_dev != self.st_dev) continue;
            out[rel] = Seen{true, 0};
            const int sub = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) {
                listIndependently(sub, rel, out);
                ::close(sub);
            }
        } else {
            out[rel] = Seen{false, uint64_t(st.st_size)};
        }
    }
}

// A tree with every kind of name and entry that has broken a walk somewhere.
inline void buildOddTree(const fixture::Dir& root) {
    root.file("plain.txt", 10);
    root.file("UPPER.TXT", 3);
    root.file("upper.txt", 4);
    root.file("back\\slash.doc", 5);
    root.file("new\nline.txt", 6);
    root.file("\n.txt", 1);
    root.file("\xef\x80\x8a.txt", 2);  // a real U+F00A: must not meet the newline above
    root.file("tab\tname", 7);
    root.file("cr\rname.x", 8);
    root.file("ends.with.dot.", 1);
    root.file(".profile", 9);
    root.file("bad\xff\xfe.bin", 11);
    root.file("\xed\xa0\x80surrogate.bin", 12);
    root.file(std::string(251, 'L') + ".txt", 13);
    std::string accents;
    for (int i = 0; i < 127; ++i) accents += "\xc3\xa9";
    root.file(accents + "x", 14);  // 255 bytes, 128 units
    root.file("big", 6442450944ull);
    root.symlink("loop1", "loop2");
    root.symlink("loop2", "loop1");
    root.symlink("dangling", "nowhere/at/all");
    root.symlink("todir", "sub dir");
    root.symlink("toroot", "/");
    root.fifo("pipe");
    {
        const fixture::Dir sub = root.mkdir("sub dir");
        sub.file("a.TXT", 1);
        sub.file("b.txt", 2);
        sub.symlink("up", "..");
        const fixture::Dir nested = sub.mkdir("\\\n");
        nested.file("deep.dat", 3);
        nested.mkdir("\t").file("x", 4);
    }
    {
        const fixture::Dir bad = root.mkdir("bad\xc0" "dir");
        bad.file("\x80\x81", 5);
        bad.mkdir("\xef\x80\x80").file("inside.f000", 6);
    }
    root.mkdir("Sub Dir").file("case.txt", 7);
    root.mkdir("dotdir.").file("..double", 8);
    root.mkdir(std::string(255, 'D')).file("in.long", 9);
    root.mkdir("empty");
}

}  // namespace fixture
