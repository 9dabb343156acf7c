#pragma once
// The listing primitive of the tree walker: folders opened one name below a folder that
// is already open (never following a link, never crossing into another mount), their
// names read with getdents64 and the non-folders examined with statx. Failures go
// through the same seam as the enumeration's (enumdir::SysCalls), so tests inject them.

#include "system/services/EnumDir.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace win::listing {

// Opens the tree's root as the user named it: links above it are followed, a link at
// its end is not. -1 with errno on failure.
int openRoot(const QByteArray& linuxPath);

// Opens `relative` (one name, or names joined by "/", of any length) below the open
// folder `base`, following no link and entering no other mount: a folder that is the
// root of another mount gives -1 with errno EXDEV, one swapped for a link ELOOP or
// ENOTDIR. `treeMount` is the mount id every folder of the tree shares (used where the
// kernel cannot refuse the crossing itself).
int openBelow(int base, const char* relative, uint64_t treeMount);

// The mount id of an open folder (0 when the kernel does not tell).
uint64_t mountOf(int fd);

// One listed name. `name` lives in the lister's buffer until the next call of next().
struct Name {
    const char* name = nullptr;
    size_t size = 0;
    unsigned char type = 0;  // DT_DIR, DT_REG, ..., DT_UNKNOWN
};

// What statx tells of a non-folder.
struct Examined {
    bool isDirectory = false;
    uint64_t size = 0;
    uint64_t allocated = 0;  // bytes on disk
    uint64_t device = 0, inode = 0;
    uint32_t links = 0;
};

// Examines `name` of the open folder `dirFd`, never following a link: 0, or errno.
// Safe from any thread, so the names of one large folder can be examined on several.
int examineAt(enumdir::SysCalls& sys, int dirFd, const char* name, Examined& out);

// Reads the names of one open folder (the descriptor stays the caller's).
class Lister {
public:
    explicit Lister(enumdir::SysCalls& sys = enumdir::defaultSysCalls());
    Lister(const Lister&) = delete;
    Lister& operator=(const Lister&) = delete;

    void start(int fd);
    // False at the end of the listing; error() then tells whether it ended by a failure
    // (its errno) or completely (0). "." and ".." are not delivered.
    bool next(Name& out);
    int error() const { return error_; }
    // Examines `name` of the folder being listed, never following a link: 0, or errno.
    int examine(const char* name, Examined& out);
    // Examines a folder entry only for permission: 0, or errno (EACCES: the listed
    // folder cannot be searched).
    int probe(const char* name);

private:
    enumdir::SysCalls& sys_;
    int fd_ = -1;
    int error_ = 0;
    bool ended_ = false;
    std::unique_ptr<char[]> buffer_;
    long filled_ = 0, pos_ = 0;
};

}  // namespace win::listing
