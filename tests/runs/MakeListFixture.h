#pragma once
// Target runs over real trees in a temporary folder: the system's own enumeration and
// report files, with the volume facts, the drive letters and failures arranged by the
// test.

#include "runs/RunDriverFixture.h"

#include "system/services/WinPath.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstring>
#include <functional>
#include <fcntl.h>
#include <map>
#include <unistd.h>

namespace runs_test {

class TreeServices : public RunServices {
public:
    // A drive letter whose root is a folder of the test (Windows form, ending in "\").
    std::map<QChar, QString> driveRoots;
    // Listings made up by the test for a directory pattern (for sizes no disk holds).
    struct Entry { QString name; uint64_t size; bool dir; };
    std::map<QString, std::vector<Entry>> listings;
    bool refuseReports = false;  // report files cannot be created (read-only folder)
    // Called on the run's thread as a folder is listed (its pattern) and as a file is made
    // (its path): where a test ends the program at a moment of a target.
    std::function<void(const QString&)> onList, onCreate;
    // The volume facts every root reports.
    QByteArray label = "DATA", fsName = "ext4";
    win::DWORD serial = 0x1A2B3C4D;

    win::HANDLE FindFirstFileW(const QString& pattern, win::WIN32_FIND_DATAW* data) override {
        if (onList) onList(pattern);
        if (auto it = listings.find(pattern); it != listings.end()) {
            fakes_.push_back({&it->second, 0});
            const win::HANDLE h = -2 - win::HANDLE(fakes_.size() - 1);
            return fill(h, data) ? h : (FindClose(h), win::INVALID_HANDLE_VALUE);
        }
        return win::linuxServices().FindFirstFileW(mapped(pattern), data);
    }
    win::BOOL FindNextFileW(win::HANDLE h, win::WIN32_FIND_DATAW* data) override {
        if (h <= -2) return fill(h, data);
        return win::linuxServices().FindNextFileW(h, data);
    }
    win::BOOL FindClose(win::HANDLE h) override {
        if (h <= -2) {
            ++fakeCloses;
            return 1;
        }
        return win::linuxServices().FindClose(h);
    }
    win::DWORD GetLastError() override { return win::linuxServices().GetLastError(); }
    void BeginWalk(const QString& root) override { win::linuxServices().BeginWalk(mapped(root)); }
    void EndWalk() override { win::linuxServices().EndWalk(); }
    win::BOOL GetVolumeInformationA(const QString&, char* name, win::DWORD nameSize, win::DWORD* serialOut,
                                    win::DWORD* maxComponent, win::DWORD* flags, char* fs,
                                    win::DWORD fsSize) override {
        qstrncpy(name, label.constData(), nameSize);
        qstrncpy(fs, fsName.constData(), fsSize);
        if (serialOut) *serialOut = serial;
        if (maxComponent) *maxComponent = 255;
        if (flags) *flags = 0;
        return 1;
    }
    win::BOOL PathFileExistsA(const QString& p) override { return win::linuxServices().PathFileExistsA(p); }
    win::FileHandle CreateNewFile(const QString& p, win::FileError* e) override {
        if (onCreate) onCreate(p);
        if (refuseReports) {
            if (e) *e = win::FileError::ReadOnly;
            return 0;
        }
        return win::linuxServices().CreateNewFile(p, e);
    }
    bool WriteToFile(win::FileHandle f, const char* d, size_t n, win::FileError* e) override {
        return win::linuxServices().WriteToFile(f, d, n, e);
    }
    bool CloseFile(win::FileHandle f, win::FileError* e) override { return win::linuxServices().CloseFile(f, e); }
    bool MoveFile(const QString& a, const QString& b, bool r, win::FileError* e) override {
        return win::linuxServices().MoveFile(a, b, r, e);
    }
    bool DeleteFile(const QString& p, win::FileError* e) override { return win::linuxServices().DeleteFile(p, e); }
    QByteArray LinuxPath(const QString& p) override { return win::linuxServices().LinuxPath(p); }

    int fakeCloses = 0;

private:
    // Made-up listings get handles below -1, which the system's never are.
    struct Open { const std::vector<Entry>* entries; size_t next; };
    std::vector<Open> fakes_;

    win::BOOL fill(win::HANDLE h, win::WIN32_FIND_DATAW* data) {
        Open& o = fakes_[size_t(-2 - h)];
        if (o.next >= o.entries->size()) return 0;
        const Entry& e = (*o.entries)[o.next++];
        *data = win::WIN32_FIND_DATAW{};
        data->dwFileAttributes = e.dir ? win::FILE_ATTRIBUTE_DIRECTORY : win::FILE_ATTRIBUTE_NORMAL;
        data->nFileSizeHigh = win::DWORD(e.size >> 32);
        data->nFileSizeLow = win::DWORD(e.size);
        std::memcpy(data->cFileName, e.name.utf16(), size_t(e.name.size()) * 2);
        return 1;
    }
    QString mapped(const QString& pattern) const {
        if (pattern.size() >= 3 && pattern[1] == ':' && pattern[2] == '\\')
            if (auto it = driveRoots.find(pattern[0]); it != driveRoots.end()) return it->second + pattern.mid(3);
        return pattern;
    }
};

// A file of the tree: its path below the root ("/" separated) and its size.
struct TreeFile {
    QString path;
    int64_t size;
};

// Writes the files (sparse: sizes cost no disk) below `root`.
inline void makeTree(const QString& root, const std::vector<TreeFile>& files) {
    for (const TreeFile& f : files) {
        const QString full = root + "/" + f.path;
        QDir().mkpath(QFileInfo(full).path());
        QFile file(full);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << full.toStdString();
        ASSERT_TRUE(file.resize(f.size));
    }
}

// The Windows form of a Linux folder, ending in "\".
inline QString winFolder(const QString& linuxFolder) {
    bool ok = false;
    QString w = win::fromLinuxPath(QFile::encodeName(linuxFolder), &ok);
    if (!w.endsWith('\\')) w += '\\';
    return w;
}

// The lines of a report file, without their CR LF (which every line must carry).
inline QStringList reportLines(const QString& linuxFile) {
    QFile f(linuxFile);
    if (!f.open(QIODevice::ReadOnly)) return {"<no file " + linuxFile + ">"};
    const QString all = QString::fromUtf8(f.readAll());
    if (!all.endsWith("\r\n")) return {"<last line without CR LF>"};
    QStringList lines = all.split("\r\n");
    lines.removeLast();
    return lines;
}

}  // namespace runs_test
