#pragma once
// Where each type's bytes lie, kept while a tree is walked: for every type its N largest
// files and the N folders holding the most of its bytes directly (in files of their
// own, not below). Only what can still be in some type's top N is kept, and a folder's
// path is kept once for all the entries naming it (shared, freed with its last entry),
// so the memory follows the number of types, not the number of files or folders.
// Equal sizes keep the one met first: the walk's order decides, so every walk of a tree
// in that order keeps the same places.

#include <QByteArray>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace census {

struct Place {
    QByteArray path;  // a Linux path
    int64_t bytes = 0;
    int64_t files = 0;  // for a folder: how many of the type's files it holds directly
    bool operator==(const Place&) const = default;
};

struct PlacesOfType {
    std::vector<Place> largestFiles;  // largest first; equal sizes in walk order
    std::vector<Place> topFolders;    // most bytes first; equal amounts in walk order
    bool operator==(const PlacesOfType&) const = default;
};

class PlacesKeeper {
public:
    explicit PlacesKeeper(int n) : n_(size_t(n > 0 ? n : 0)) {}

    // The files of one folder follow, until endFolder. `path` gives the folder's Linux
    // path; it is asked once at most, and only when one of its entries is kept.
    void beginFolder(std::function<QByteArray()> path) {
        path_ = std::move(path);
        folder_ = QByteArray();
        known_ = false;
    }

    // One file counted into tally type `type` (its index), in walk order; `name()` gives
    // its name's bytes, asked only when the file is kept.
    template <class Name>
    void addFile(int32_t type, int64_t bytes, Name&& name) {
        addToFolder(type, 1, bytes);
        offerFile(type, bytes, std::forward<Name>(name));
    }

    // The two halves of addFile, for a walk that has chosen ahead which of a run of files
    // can still be among the largest: every file counts into its folder's sum, the others
    // are offered as they come in walk order.
    void addToFolder(int32_t type, int64_t files, int64_t bytes) {
        if (size_t(type) >= kept_.size()) grow(size_t(type) + 1);
        if (folderFiles_[size_t(type)] == 0) touched_.push_back(type);
        folderFiles_[size_t(type)] += files;
        folderBytes_[size_t(type)] += bytes;
    }
    template <class Name>
    void offerFile(int32_t type, int64_t bytes, Name&& name) {
        if (size_t(type) >= kept_.size()) grow(size_t(type) + 1);
        std::vector<FileEntry>& heap = kept_[size_t(type)].files;
        // A file no larger than the smallest kept comes after it: it cannot be in the top.
        if (heap.size() >= n_ && (n_ == 0 || bytes <= heap.front().bytes)) {
            ++order_;
            return;
        }
        keepFile(heap, FileEntry{bytes, order_++, folder(), name()});
    }

    // The folder's files are all counted: each of its types may keep it.
    void endFolder();

    // What was kept, by tally index, for types [0, types); the keeper is empty after.
    std::vector<PlacesOfType> take(size_t types);

private:
    struct FileEntry {
        int64_t bytes;
        uint64_t order;
        QByteArray folder, name;
    };
    struct FolderEntry {
        int64_t bytes, files;
        uint64_t order;
        QByteArray folder;
    };
    struct Kept {
        std::vector<FileEntry> files;      // heaps: the entry to go first at the front
        std::vector<FolderEntry> folders;
    };

    const QByteArray& folder() {
        if (!known_) {
            folder_ = path_ ? path_() : QByteArray();
            known_ = true;
        }
        return folder_;
    }
    void grow(size_t types);
    void keepFile(std::vector<FileEntry>& heap, FileEntry&& entry);

    size_t n_;
    std::vector<Kept> kept_;             // by type
    std::vector<int64_t> folderBytes_;   // by type: the folder being walked
    std::vector<int64_t> folderFiles_;
    std::vector<int32_t> touched_;       // the types the folder holds, as met
    std::function<QByteArray()> path_;
    QByteArray folder_;
    bool known_ = false;
    uint64_t order_ = 0, folderOrder_ = 0;
};

}  // namespace census
