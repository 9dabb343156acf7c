#pragma once
// Report-file services in memory, with the faults a real disk or another program can
// cause: a name taken between the existence test and the creation, a refused creation,
// a disk that fills up after so many bytes, a failing flush or close.

#include "support/FakeServices.h"

#include <QStringList>
#include <map>
#include <set>

namespace fake {

class MemoryFiles : public Services {
public:
    std::map<QString, QByteArray> files;  // every file there is, by program path
    std::set<QString> takenAtCreation;    // absent at the test, created by "another program" when ours would take it
    win::FileError refuseCreation = win::FileError::None;  // every creation fails so
    int64_t spaceLeft = -1;               // bytes that still fit (-1: no limit)
    bool closeFails = false;
    bool flushFails = false;        // the disk refuses to take a file's data (fsync)
    bool folderFlushFails = false;  // ... or a folder's names
    int creations = 0;
    int writes = 0;
    int closes = 0;
    std::map<win::FileHandle, QString> open;
    QStringList steps;  // in order: "flush <file>", "move <from> <to>", "flush folder <folder>", "close <file>"

    static inline const QByteArray kOtherProgram = "written by another program\n";

    win::BOOL PathFileExistsA(const QString& path) override { return files.count(path) ? 1 : 0; }

    win::FileHandle CreateNewFile(const QString& path, win::FileError* error) override {
        ++creations;
        *error = win::FileError::None;
        if (takenAtCreation.erase(path)) files[path] = kOtherProgram;
        if (files.count(path)) {
            *error = win::FileError::Exists;
            return 0;
        }
        if (refuseCreation != win::FileError::None) {
            *error = refuseCreation;
            return 0;
        }
        files[path];
        const win::FileHandle h = next_++;
        open[h] = path;
        return h;
    }

    bool WriteToFile(win::FileHandle file, const char* data, size_t size, win::FileError* error) override {
        ++writes;
        *error = win::FileError::None;
        auto it = open.find(file);
        if (it == open.end()) {
            *error = win::FileError::Other;
            return false;
        }
        QByteArray& contents = files[it->second];
        if (spaceLeft >= 0 && int64_t(size) > spaceLeft) {
            contents.append(data, qsizetype(spaceLeft));
            spaceLeft = 0;
            *error = win::FileError::NoSpace;
            return false;
        }
        contents.append(data, qsizetype(size));
        if (spaceLeft >= 0) spaceLeft -= int64_t(size);
        return true;
    }

    bool FlushFile(win::FileHandle file, win::FileError* error) override {
        *error = win::FileError::None;
        const auto it = open.find(file);
        steps << "flush " + (it == open.end() ? QStringLiteral("?") : it->second);
        if (it == open.end() || flushFails) {
            *error = win::FileError::Other;
            return false;
        }
        return true;
    }

    // Gives a file another name, never replacing one (the only move reports make); a
    // name in takenAtCreation is taken by "another program" right then.
    bool MoveFile(const QString& from, const QString& to, bool replace, win::FileError* error) override {
        *error = win::FileError::None;
        steps << "move " + from + " " + to;
        if (takenAtCreation.erase(to)) files[to] = kOtherProgram;
        if (!files.count(from) || (!replace && files.count(to))) {
            *error = files.count(from) ? win::FileError::Exists : win::FileError::NotFound;
            return false;
        }
        files[to] = files[from];
        files.erase(from);
        for (auto& [handle, path] : open)
            if (path == from) path = to;
        return true;
    }

    bool DeleteFile(const QString& path, win::FileError* error) override {
        *error = win::FileError::None;
        if (!files.erase(path)) *error = win::FileError::NotFound;
        return *error == win::FileError::None;
    }

    bool FlushFolder(const QString& folder, win::FileError* error) override {
        *error = win::FileError::None;
        steps << "flush folder " + folder;
        if (folderFlushFails) {
            *error = win::FileError::Other;
            return false;
        }
        return true;
    }

    bool CloseFile(win::FileHandle file, win::FileError* error) override {
        ++closes;
        *error = win::FileError::None;
        if (open.count(file)) steps << "close " + open[file];
        if (!open.erase(file)) {
            *error = win::FileError::Other;
            return false;
        }
        if (closeFails) {
            *error = win::FileError::NoSpace;
            return false;
        }
        return true;
    }

private:
    win::FileHandle next_ = 3;
};

}  // namespace fake
