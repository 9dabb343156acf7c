#pragma once
// Listing one Linux directory the way the enumeration services report it.
//
// Each entry gives its name, whether it is a directory, and its 64-bit size, taken with
// statx relative to the open directory and never following a symbolic link. A directory
// that is the root of another mount is left out: it is another drive, and leaving it
// out keeps a walk of "/" out of /proc, /sys and network shares. Fifos, sockets and
// devices are examined, never opened.

#include "system/services/SystemServices.h"

#include <QByteArray>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdint>
#include <memory>

namespace win::enumdir {

// Opens a directory for listing without following a final symbolic link. Inside the
// tree being walked (see beginTree) no symbolic link is followed at any component below
// the tree's root, so a folder swapped for a link during the walk is never entered.
// Paths longer than PATH_MAX are resolved piece by piece from open ancestors. Returns -1
// on failure, with errno set (EMFILE and ENFILE: out of descriptors, not unreadable).
int openDirectory(const QByteArray& linuxPath);

// stat(2) for a path of any length: a path past PATH_MAX can only be a folder asked
// after, so it is opened piece by piece as openDirectory does and then examined (a
// final symbolic link is then not followed). 0, or -1 with errno set.
int statAnyLength(const QByteArray& linuxPath, struct stat* st);
// statvfs(2) for a path of any length, in the same way.
int statvfsAnyLength(const QByteArray& linuxPath, struct statvfs* sv);

// The walk of the tree under `linuxRoot` starts: from now on, folders under it are
// opened relative to it (one tree at a time; a new one replaces the last).
void beginTree(const QByteArray& linuxRoot);
// The walk has ended: the root's descriptor and every cached ancestor are closed, so
// nothing the walk opened keeps its file system busy.
void endTree();
// Closes the cached ancestors of deep folders (they are opened again when needed):
// for a process that has run out of descriptors.
void releaseCachedDescriptors();

// One examined entry. `name` points into the stream's buffer and stays valid until the
// next call of next().
struct RawEntry {
    const char* name = nullptr;
    size_t nameSize = 0;
    bool isDirectory = false;
    bool isSymlink = false;
    uint64_t size = 0;
    uint64_t device = 0, inode = 0;  // which file the name is of
    uint32_t links = 0;              // how many names it has
    uint64_t allocated = 0;          // bytes on disk (512-byte blocks); 0 for a directory
};

// The outcome of asking a stream for its next entry.
enum class Step {
    Entry,    // an entry was delivered
    End,      // no more entries (or the listing failed midway: what came before stands)
    Refused,  // the names can be read but not examined (no search permission): the
              // directory counts as one the system refuses to enumerate
};

// The seam where tests inject failures into listing and examining.
struct SysCalls {
    virtual ~SysCalls() = default;
    virtual long getdents(int fd, void* buffer, size_t size);
    virtual int statx(int dirfd, const char* name, int flags, unsigned mask, struct statx* out);
    // What the calling thread has read from devices so far, in 512-byte blocks: it grows
    // only when a listing or an examination had to wait for the disk.
    virtual int64_t blocksRead();
};
SysCalls& defaultSysCalls();

// Streams the entries of one directory in the order the system lists them; "." and
// ".." are not delivered.
class DirStream {
public:
    explicit DirStream(SysCalls& sys = defaultSysCalls());
    ~DirStream();
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;

    // False when the directory cannot be opened; openError() then tells why (errno).
    bool open(const QByteArray& linuxPath);
    // The sub-folder `name` of the open folder `parent`: a single name looked up, with no
    // link followed; where that fails, `linuxPath` is opened as open() would.
    bool openChild(int parent, const char* name, const QByteArray& linuxPath);
    int openError() const { return openError_; }
    // The open folder's descriptor, handed to the caller: the stream is closed.
    int releaseDescriptor();
    Step next(RawEntry& out);
    void close();

private:
    bool opened();
    bool fill();

    SysCalls& sys_;
    int fd_ = -1;
    int openError_ = 0;
    uint64_t mountId_ = 0;
    bool haveMountId_ = false;
    uint32_t devMajor_ = 0, devMinor_ = 0;
    bool delivered_ = false;
    bool ended_ = false;
    std::unique_ptr<char[]> buffer_;
    long filled_ = 0;
    long pos_ = 0;
};

// Fills the find-data record from an entry; false when the name does not fit (never on
// Linux: names have at most 255 bytes).
bool fillFindData(const RawEntry& e, WIN32_FIND_DATAW* data);

// Attributes as the enumeration reports them.
inline DWORD attributesOf(const RawEntry& e) {
    if (e.isDirectory) return FILE_ATTRIBUTE_DIRECTORY;
    return e.isSymlink ? FILE_ATTRIBUTE_REPARSE_POINT : FILE_ATTRIBUTE_NORMAL;
}

}  // namespace win::enumdir
