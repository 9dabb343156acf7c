#pragma once
// Test services whose file operations work on a real folder with POSIX calls, paths
// written "<folder>\name" (the folder is a Linux path, "\" maps to "/"). Knobs inject
// the faults a real disk gives: a write that finds the disk full, a rename that fails, a
// flush to the disk that fails.

#include "support/FakeServices.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <QFile>
#include <QString>
#include <algorithm>
#include <atomic>
#include <functional>
#include <mutex>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <unistd.h>
#include <vector>

namespace testing_files {

class PosixFileServices : public fake::Services {
public:
    explicit PosixFileServices(QString folder) : folder_(std::move(folder)) {}

    QString AppPath() override { return folder_; }
    QByteArray LinuxPath(const QString& path) override { return real(path); }
    win::BOOL PathFileExistsA(const QString& path) override { return ::access(real(path).constData(), F_OK) == 0; }
    win::FileHandle CreateNewFile(const QString& path, win::FileError* error) override {
        const int fd = ::open(real(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            set(error, errno);
            return 0;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        if (path.endsWith(QLatin1String(".tmp"))) temporary_.push_back(fd + 1);
        names_[fd + 1] = nameOf(path);
        return fd + 1;
    }
    bool FlushFile(win::FileHandle file, win::FileError* error) override {
        record("flush ", file);
        if (flushesFail) {
            set(error, EIO);
            return false;
        }
        if (::fsync(file - 1) == 0) return true;
        set(error, errno);
        return false;
    }
    bool FlushFolder(const QString& folder, win::FileError* error) override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            steps << (folder == folder_ ? QStringLiteral("flush folder") : "flush folder " + folder);
        }
        if (folderFlushesFail) {
            set(error, EIO);
            return false;
        }
        const int fd = ::open(real(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 || ::fsync(fd) != 0) {
            set(error, errno);
            if (fd >= 0) ::close(fd);
            return false;
        }
        ::close(fd);
        return true;
    }
    bool WriteToFile(win::FileHandle file, const char* data, size_t size, win::FileError* error) override {
        if (onTemporaryWrite && isTemporary(file)) onTemporaryWrite();
        if (writesFindDiskFull && isTemporary(file)) {
            set(error, ENOSPC);
            return false;
        }
        const ssize_t n = ::write(file - 1, data, size);
        if (n != ssize_t(size)) {
            set(error, n < 0 ? errno : ENOSPC);
            return false;
        }
        return true;
    }
    bool CloseFile(win::FileHandle file, win::FileError* error) override {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            steps << "close " + names_[file];
            names_.erase(file);
            temporary_.erase(std::remove(temporary_.begin(), temporary_.end(), file), temporary_.end());
        }
        if (::close(file - 1) != 0) {
            set(error, errno);
            return false;
        }
        return true;
    }
    bool MoveFile(const QString& from, const QString& to, bool replace, win::FileError* error) override {
        if (renamesFail) {
            set(error, EIO);
            return false;
        }
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            steps << "move " + nameOf(from) + " " + nameOf(to);
        }
        const QByteArray f = real(from), t = real(to);
        if (replace) {
            if (::rename(f.constData(), t.constData()) != 0) {
                set(error, errno);
                return false;
            }
        } else {
            // Without replacing: link succeeds only when the name is free.
            if (::link(f.constData(), t.constData()) != 0) {
                set(error, errno);
                return false;
            }
            ::unlink(f.constData());
        }
        if (onMoved) onMoved(t);
        return true;
    }
    bool DeleteFile(const QString& path, win::FileError* error) override {
        if (::unlink(real(path).constData()) == 0) return true;
        set(error, errno);
        return false;
    }
    intptr_t ShellExecuteA(win::HWND, const char* operation, const QString& file, const QString&, const QString&,
                           int) override {
        opened.push_back({QString::fromLatin1(operation), file});
        return 42;
    }

    // Maps a "<folder>\name" path to the Linux path.
    QByteArray real(const QString& path) const {
        QString p = path;
        p.replace(QLatin1Char('\\'), QLatin1Char('/'));
        return QFile::encodeName(p);
    }
    QString file(const QString& name) const { return folder_ + QLatin1Char('\\') + name; }

    struct Opened { QString operation, file; };
    std::vector<Opened> opened;
    // Workbook saves run on a thread of their own: what the file operations keep is kept
    // under a lock, and the knobs are put while no save is under way (the saving thread
    // starts after them).
    bool writesFindDiskFull = false;  // every temporary file's writes end in ENOSPC
    bool renamesFail = false;
    bool flushesFail = false;        // fsync of a file ends in EIO
    bool folderFlushesFail = false;  // ... and of the folder
    // Called on the writing thread before each write to a temporary file (set it before
    // the save begins): a test can hold a save there.
    std::function<void()> onTemporaryWrite;
    // Called on the writing thread once a file is in place under `to` (a Linux path).
    std::function<void(const QByteArray& to)> onMoved;
    // What reaches the disk, in order: "flush <name>", "close <name>", "move <from> <to>",
    // "flush folder" (names without the folder).
    QStringList steps;

private:
    static void set(win::FileError* error, int e) {
        if (!error) return;
        switch (e) {
        case EEXIST: *error = win::FileError::Exists; break;
        case ENOSPC: *error = win::FileError::NoSpace; break;
        case EROFS: *error = win::FileError::ReadOnly; break;
        case EACCES: case EPERM: *error = win::FileError::Denied; break;
        case ENOENT: *error = win::FileError::NotFound; break;
        default: *error = win::FileError::Other;
        }
    }
    static QString nameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1); }
    QString folder_;
    bool isTemporary(win::FileHandle file) {
        const std::lock_guard<std::mutex> lock(mutex_);
        return std::find(temporary_.begin(), temporary_.end(), file) != temporary_.end();
    }
    void record(const char* step, win::FileHandle file) {
        const std::lock_guard<std::mutex> lock(mutex_);
        steps << QLatin1String(step) + names_[file];
    }
    std::mutex mutex_;
    std::map<win::FileHandle, QString> names_;
    std::vector<win::FileHandle> temporary_;  // open temporary files, the ones a full disk refuses
};

// A test whose files go into a temporary folder through the services above.
class FolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        files = std::make_unique<PosixFileServices>(dir.path());
        override_ = std::make_unique<win::ServicesOverride>(*files);
    }
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QByteArray bytes(const QString& name) const {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QTemporaryDir dir;
    std::unique_ptr<PosixFileServices> files;
    std::unique_ptr<win::ServicesOverride> override_;
};

}  // namespace testing_files
