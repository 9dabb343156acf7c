// The report-file services: existence test, exclusive creation, full writes, flushes
// to the disk, moves.
// A report never replaces or empties a file that is already there, and never writes
// through a symbolic link that someone planted under its name.
#include "system/services/LinuxServices.h"
#include "system/services/WinPath.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win {
namespace {

FileError errorOf(int err) {
    switch (err) {
    case EEXIST: return FileError::Exists;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return FileError::NoSpace;
    case EROFS: return FileError::ReadOnly;
    case EACCES:
    case EPERM: return FileError::Denied;
    case ENOENT:
    case ENOTDIR: return FileError::NotFound;
    default: return FileError::Other;
    }
}

void setError(FileError* error, FileError value) {
    if (error) *error = value;
}

bool fail(FileError* error, int err) {
    setError(error, errorOf(err));
    return false;
}

// The Linux path of a program path; empty when the path names no lettered drive.
QByteArray linuxPathOf(const QString& path) {
    bool ok = false;
    QByteArray p = toLinuxPath(path, &ok);
    return ok ? p : QByteArray();
}

}  // namespace

BOOL LinuxServices::PathFileExistsA(const QString& path) {
    const QByteArray p = linuxPathOf(path);
    if (p.isEmpty()) return 0;
    struct stat st;
    // lstat: a dangling symbolic link is a name that is taken, too.
    return ::lstat(p.constData(), &st) == 0 ? 1 : 0;
}

namespace {

// 0 means "no file" to the callers: a descriptor that came out as 0 is moved off it.
// -1, with errno, when it cannot be (the 0 is closed then).
int offZero(int fd) {
    if (fd != 0) return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return moved;
}

// Exclusive creation at `path` (relative to `dirfd`), the descriptor never 0.
FileHandle createAt(int dirfd, const char* path, FileError* error) {
    int fd;
    do {
        // O_EXCL: fails on any existing name, a symbolic link included (never followed).
        fd = ::openat(dirfd, path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(error, errno);
        return 0;
    }
    fd = offZero(fd);
    if (fd < 0) {
        const int saved = errno;
        ::unlinkat(dirfd, path, 0);
        fail(error, saved);
        return 0;
    }
    // Held while it is written: a later start removes a temporary file of ours only when
    // nobody holds it (the writer was killed), never one a running instance is writing.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return fd;
}

// A plain name inside a held folder: never a path that could lead out of it.
QByteArray plainName(const QString& name) {
    const QByteArray bytes = nameToBytes(name);
    if (bytes.isEmpty() || bytes.contains('/') || bytes == "." || bytes == "..") return {};
    return bytes;
}

}  // namespace

FileHandle LinuxServices::CreateNewFile(const QString& path, FileError* error) {
    setError(error, FileError::None);
    const QByteArray p = linuxPathOf(path);
    if (p.isEmpty()) {
        setError(error, FileError::NotFound);
        return 0;
    }
    return createAt(AT_FDCWD, p.constData(), error);
}

bool LinuxServices::WriteToFile(FileHandle file, const char* data, size_t size, FileError* error) {
    setError(error, FileError::None);
    if (file <= 0) return fail(error, EBADF);
    while (size > 0) {
        const ssize_t n = ::write(file, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(error, errno);
        }
        if (n == 0) return fail(error, EIO);  // no progress: never spin
        data += n;
        size -= size_t(n);
    }
    return true;
}

bool LinuxServices::CloseFile(FileHandle file, FileError* error) {
    setError(error, FileError::None);
    if (file <= 0) return fail(error, EBADF);
    // No retry on EINTR: Linux has released the descriptor already, and a second close
    // could hit a descriptor that another part of the program has opened since.
    if (::close(file) != 0 && errno != EINTR) return fail(error, errno);
    return true;
}

namespace {

// fsync, answering the errno of a failure; 0 when the data is on the disk. A descriptor
// that cannot be flushed at all (EINVAL: the file system keeps no cache of it) has
// nothing to lose.
int syncDescriptor(int fd) {
    int r;
    do r = ::fsync(fd);
    while (r != 0 && errno == EINTR);
    if (r == 0 || errno == EINVAL) return 0;
    return errno;
}

}  // namespace

bool LinuxServices::FlushFile(FileHandle file, FileError* error) {
    setError(error, FileError::None);
    if (file <= 0) return fail(error, EBADF);
    const int e = syncDescriptor(file);
    return e == 0 ? true : fail(error, e);
}

bool LinuxServices::FlushFolder(const QString& folder, FileError* error) {
    setError(error, FileError::None);
    const QByteArray p = linuxPathOf(folder);
    if (p.isEmpty()) return fail(error, ENOENT);
    int fd;
    do fd = ::open(p.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    // A folder we may write but not read cannot be opened to be flushed: its names
    // are as safe as the file system makes them, and the files themselves are flushed.
    if (fd < 0) return errno == EACCES || errno == EPERM ? true : fail(error, errno);
    const int e = syncDescriptor(fd);
    ::close(fd);
    return e == 0 ? true : fail(error, e);
}

bool LinuxServices::MoveFile(const QString& from, const QString& to, bool replace, FileError* error) {
    setError(error, FileError::None);
    const QByteArray a = linuxPathOf(from);
    const QByteArray b = linuxPathOf(to);
    if (a.isEmpty() || b.isEmpty()) return fail(error, ENOENT);
    if (replace) {
        if (::rename(a.constData(), b.constData()) != 0) return fail(error, errno);
        return true;
    }
    if (::renameat2(AT_FDCWD, a.constData(), AT_FDCWD, b.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return fail(error, errno);
    // File systems without the no-replace rename: a hard link is just as exclusive.
    if (::link(a.constData(), b.constData()) != 0) return fail(error, errno);
    if (::unlink(a.constData()) != 0) {
        const int saved = errno;
        ::unlink(b.constData());
        return fail(error, saved);
    }
    return true;
}

bool LinuxServices::DeleteFile(const QString& path, FileError* error) {
    setError(error, FileError::None);
    const QByteArray p = linuxPathOf(path);
    if (p.isEmpty()) return fail(error, ENOENT);
    if (::unlink(p.constData()) != 0) return fail(error, errno);
    return true;
}

QByteArray LinuxServices::LinuxPath(const QString& path) { return linuxPathOf(path); }

FolderHandle LinuxServices::OpenFolder(const QString& folder, FileError* error) {
    setError(error, FileError::None);
    const QByteArray p = linuxPathOf(folder);
    if (p.isEmpty()) {
        fail(error, ENOENT);
        return 0;
    }
    int fd;
    // O_PATH: a folder we may write but not read is held too; its names are flushed as
    // the file system allows (see FlushFolderIn).
    do fd = ::open(p.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        fail(error, errno);
        return 0;
    }
    fd = offZero(fd);
    if (fd < 0) {
        fail(error, errno);
        return 0;
    }
    return fd;
}

void LinuxServices::CloseFolder(FolderHandle folder) {
    if (folder > 0) ::close(folder);
}

FileHandle LinuxServices::CreateNewFileIn(FolderHandle folder, const QString& name, FileError* error) {
    setError(error, FileError::None);
    const QByteArray n = plainName(name);
    if (folder <= 0 || n.isEmpty()) {
        fail(error, folder <= 0 ? EBADF : EINVAL);
        return 0;
    }
    return createAt(folder, n.constData(), error);
}

bool LinuxServices::FlushFolderIn(FolderHandle folder, FileError* error) {
    setError(error, FileError::None);
    if (folder <= 0) return fail(error, EBADF);
    // A descriptor of O_PATH cannot be flushed itself; the folder is opened through it.
    int fd;
    do fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EACCES || errno == EPERM ? true : fail(error, errno);
    const int e = syncDescriptor(fd);
    ::close(fd);
    return e == 0 ? true : fail(error, e);
}

bool LinuxServices::LinkIn(FolderHandle folder, const QString& from, const QString& to, FileError* error) {
    setError(error, FileError::None);
    const QByteArray a = plainName(from), b = plainName(to);
    if (folder <= 0 || a.isEmpty() || b.isEmpty()) return fail(error, folder <= 0 ? EBADF : EINVAL);
    if (::renameat2(folder, a.constData(), folder, b.constData(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return fail(error, errno);
    // File systems without the no-replace rename: a hard link is just as exclusive.
    if (::linkat(folder, a.constData(), folder, b.constData(), 0) != 0) return fail(error, errno);
    if (::unlinkat(folder, a.constData(), 0) != 0) {
        const int saved = errno;
        ::unlinkat(folder, b.constData(), 0);
        return fail(error, saved);
    }
    return true;
}

namespace {

FileId idOfStat(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

// The file under `name` in the folder, its link itself when it is one.
bool idAt(int folder, const char* name, FileId* id) {
    struct stat st {};
    if (::fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return false;
    *id = S_ISREG(st.st_mode) ? idOfStat(st) : FileId{uint64_t(st.st_dev), 0};
    return true;
}

}  // namespace

bool LinuxServices::ReplaceIn(FolderHandle folder, const QString& from, const QString& to, const FileId& expected,
                              FileError* error) {
    setError(error, FileError::None);
    const QByteArray a = plainName(from), b = plainName(to);
    if (folder <= 0 || a.isEmpty() || b.isEmpty()) return fail(error, folder <= 0 ? EBADF : EINVAL);
    FileId there;
    if (!idAt(folder, b.constData(), &there)) return fail(error, errno);
    if (!expected.known() || !(there == expected)) return fail(error, EEXIST);
    // Swapped rather than renamed over: what comes out under `from` is looked at once
    // more, so a file put in place between the look above and the swap is never lost.
    if (::renameat2(folder, a.constData(), folder, b.constData(), RENAME_EXCHANGE) == 0) {
        FileId out;
        if (idAt(folder, a.constData(), &out) && out == expected) {
            ::unlinkat(folder, a.constData(), 0);
            return true;
        }
        // Not ours after all: it gets its name back, and ours goes on under `from`.
        if (::renameat2(folder, a.constData(), folder, b.constData(), RENAME_EXCHANGE) != 0) return fail(error, errno);
        return fail(error, EEXIST);
    }
    if (errno != EINVAL && errno != ENOSYS) return fail(error, errno);
    // A file system without the swap: the look above stands for the file being ours.
    if (::renameat(folder, a.constData(), folder, b.constData()) != 0) return fail(error, errno);
    return true;
}

bool LinuxServices::DeleteFileIn(FolderHandle folder, const QString& name, FileError* error) {
    setError(error, FileError::None);
    const QByteArray n = plainName(name);
    if (folder <= 0 || n.isEmpty()) return fail(error, folder <= 0 ? EBADF : EINVAL);
    if (::unlinkat(folder, n.constData(), 0) != 0) return fail(error, errno);
    return true;
}

FileId LinuxServices::IdOf(FileHandle file) {
    struct stat st {};
    if (file <= 0 || ::fstat(file, &st) != 0) return {};
    return idOfStat(st);
}

namespace {

QByteArray readToEnd(int fd, int* error) {
    QByteArray bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            return {};
        }
        if (n == 0) return bytes;
        bytes.append(buffer, n);
    }
}

}  // namespace

QByteArray readWholeFile(const QByteArray& path, int* error) {
    *error = 0;
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return {};
    }
    QByteArray bytes = readToEnd(fd, error);
    ::close(fd);
    return bytes;
}

QByteArray readStandardInput(int* error) {
    *error = 0;
    return readToEnd(STDIN_FILENO, error);
}

}  // namespace win
