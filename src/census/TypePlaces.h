#pragma once
// Where each type's bytes lie, kept while a tree is walked: for every type its N largest
// files and the N folders holding the most of its bytes directly (in files of their
// own, not below). Only what can still be in some type's top N is kept, and folders are
// kept as a tree of names (a folder once, its name once, shared by every entry and
// sub-folder naming it, freed with the last), so the memory follows the number of types,
// not the number of files or folders or the depth of the tree. Past kPlacesBudget the
// number kept per type is halved (at a folder's end, the same point in every walk).
// Equal sizes keep the one met first: the walk's order decides, so every walk of a tree
// in that order keeps the same places.

#include <QByteArray>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace census {

// The files and folders a walk's places name, each name once: a node is its parent and
// its name, so a folder shared by many places, and every folder above it, is held once.
// Shared by every place of a result and by its copies; a path is made only when it is
// shown.
class PlaceTree {
public:
    // A node named `name` below `parent` (-1: at the top, below "/"). A node of the
    // empty name adds nothing to the paths below it: the top itself.
    int32_t add(int32_t parent, std::string_view name);
    // The nodes of a whole Linux path ("/a/b/c"), each made anew; its last.
    int32_t addPath(std::string_view path);
    // The node's Linux path ("/" for the top).
    QByteArray path(int32_t node) const;
    size_t size() const { return parent_.size(); }

private:
    std::vector<int32_t> parent_;
    std::vector<uint32_t> end_;  // where each node's name ends in names_
    std::string names_;
};

struct Place {
    int32_t node = -1;  // its path in the result's PlaceTree
    int32_t files = 0;  // for a folder: how many of the type's files it holds directly
    int64_t bytes = 0;
    bool operator==(const Place&) const = default;
};

// One type's places, seen in the list that holds them.
struct PlacesOfType {
    std::span<const Place> largestFiles;  // largest first; equal sizes in walk order
    std::span<const Place> topFolders;    // most bytes first; equal amounts in walk order
};

// Every type's places in one list, type after type (its files, then its folders), and
// where each type's end: a few bytes a type, not two lists of its own (100,000 types
// hold a place or two each).
class PlacesByType {
public:
    size_t size() const { return order_.empty() ? ends_.size() / 2 : order_.size(); }
    bool empty() const { return size() == 0; }
    PlacesOfType operator[](size_t type) const {
        if (!order_.empty()) type = order_[type];
        const Place* at = places_.data();
        const uint32_t from = type ? ends_[2 * type - 1] : 0, files = ends_[2 * type], folders = ends_[2 * type + 1];
        return {std::span<const Place>(at + from, files - from), std::span<const Place>(at + files, folders - files)};
    }
    PlacesOfType back() const { return (*this)[size() - 1]; }
    void clear() { *this = PlacesByType(); }
    void reserve(size_t types, size_t places) {
        ends_.reserve(2 * types);
        places_.reserve(places);
    }
    size_t places() const { return places_.size(); }
    // From now on type i is the one that was type order[i] (each of them once): the
    // places stay where they are.
    void reorder(std::vector<uint32_t> order) { order_ = std::move(order); }
    // The next type's places (before any reorder).
    void add(std::span<const Place> largestFiles, std::span<const Place> topFolders) {
        places_.insert(places_.end(), largestFiles.begin(), largestFiles.end());
        ends_.push_back(uint32_t(places_.size()));
        places_.insert(places_.end(), topFolders.begin(), topFolders.end());
        ends_.push_back(uint32_t(places_.size()));
    }

private:
    std::vector<Place> places_;
    std::vector<uint32_t> ends_;
    std::vector<uint32_t> order_;  // empty: as added
};

// What a walk kept: each type's places, by tally index, and the tree they name.
struct KeptPlaces {
    PlacesByType byType;
    std::shared_ptr<const PlaceTree> tree;
};

// What the places may take while a tree is walked, in bytes (an estimate of their entries).
constexpr int64_t kPlacesBudget = int64_t(16) << 20;
// Past this many types no places are kept at all: even one place of each would pass the
// walk's memory bound. Types only grow, so every walk of a tree gives up alike.
constexpr size_t kPlacesMaxTypes = 131072;

class PlacesKeeper {
public:
    explicit PlacesKeeper(int n, int64_t budget = kPlacesBudget) : n_(size_t(n > 0 ? n : 0)), budget_(budget) {}

    // The files of one folder follow, until endFolder. `path` gives the folder's Linux
    // path; it is asked once at most, and only when one of its entries is kept.
    void beginFolder(std::function<QByteArray()> path) {
        path_ = std::move(path);
        folder_ = -1;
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
        if (n_ == 0) return;
        if (size_t(type) >= types_ && !meet(size_t(type) + 1)) return;
        if (size_t(type) >= kept_.size()) grow(size_t(type) + 1);
        if (folderFiles_[size_t(type)] == 0) touched_.push_back(type);
        folderFiles_[size_t(type)] += files;
        folderBytes_[size_t(type)] += bytes;
    }
    template <class Name>
    void offerFile(int32_t type, int64_t bytes, Name&& name) {
        if (n_ == 0) return;
        if (size_t(type) >= types_ && !meet(size_t(type) + 1)) return;
        if (size_t(type) >= kept_.size()) grow(size_t(type) + 1);
        std::vector<FileEntry>& heap = kept_[size_t(type)].files;
        // A file no larger than the smallest kept comes after it: it cannot be in the top.
        if (heap.size() >= n_ && (n_ == 0 || bytes <= heap.front().bytes)) {
            ++order_;
            return;
        }
        const QByteArray text = name();
        keepFile(heap, bytes, order_++, folder(), std::string_view(text.constData(), size_t(text.size())));
    }

    // The folder's files are all counted: each of its types may keep it.
    void endFolder();

    // What was kept, by tally index, for types [0, types); the keeper is empty after.
    // Nothing when places were given up for too many types.
    KeptPlaces take(size_t types);

    // How many places of each type are kept: as asked, or fewer once the budget was passed.
    int perType() const { return int(n_); }

private:
    // Kept for many types at once, so as small as they can be: a file's name lies in
    // names_, a folder's count fits the program's count of files.
    struct FileEntry {
        int64_t bytes;
        uint64_t order;
        int32_t folder;   // a node of the folder tree
        uint32_t name;    // where its name lies in names_ (its size first, in two bytes)
    };
    struct FolderEntry {
        int64_t bytes;
        uint64_t order;
        int32_t folder;
        int32_t files;
    };
    // A folder named by some entry, or the parent of one.
    struct Node {
        int32_t parent = -1;
        uint32_t refs = 0;  // entries and sub-folders naming it
        std::string name;
    };
    struct Kept {
        std::vector<FileEntry> files;      // heaps: the entry to go first at the front
        std::vector<FolderEntry> folders;
    };

    // The folder being walked as a node, made when an entry first names it.
    int32_t folder();
    int32_t node(int32_t parent, const char* name, size_t size);
    void hold(int32_t n) { ++nodes_[size_t(n)].refs; }
    void release(int32_t n);
    void grow(size_t types);
    // `types` types are known now; false when that is too many and places are given up.
    bool meet(size_t types);
    void keepFile(std::vector<FileEntry>& heap, int64_t bytes, uint64_t order, int32_t folder, std::string_view name);
    std::string_view nameOf(const FileEntry& f) const {
        const auto* at = reinterpret_cast<const unsigned char*>(names_.data() + f.name);
        return std::string_view(names_.data() + f.name + 2, size_t(at[0]) | size_t(at[1]) << 8);
    }
    void dropName(const FileEntry& f);
    void compactNames();
    void keepFolder(std::vector<FolderEntry>& heap, FolderEntry&& entry);
    void trim();

    size_t n_;
    std::vector<Kept> kept_;             // by type
    std::vector<int64_t> folderBytes_;   // by type: the folder being walked
    std::vector<int64_t> folderFiles_;
    std::vector<int32_t> touched_;       // the types the folder holds, as met
    std::function<QByteArray()> path_;
    int32_t folder_ = -1;  // the node of the folder being walked, once made
    uint64_t order_ = 0, folderOrder_ = 0;
    std::deque<Node> nodes_;  // never moved: the map's keys view their names
    std::vector<int32_t> free_;  // nodes to reuse
    // A node held for each name of the last folder named: the walk goes depth
    // first, so the next folder named shares most of them.
    std::vector<int32_t> chain_;
    struct ChildKey {
        int32_t parent;
        std::string_view name;
        bool operator==(const ChildKey&) const = default;
    };
    struct ChildHash {
        size_t operator()(const ChildKey& k) const {
            return std::hash<std::string_view>{}(k.name) * 31 + size_t(uint32_t(k.parent));
        }
    };
    std::unordered_map<ChildKey, int32_t, ChildHash> children_;  // views into nodes' names
    // The kept files' names, one after the other; a name given up stays until more than
    // half of the room is given up names, then the rest move together.
    std::string names_;
    size_t namesGone_ = 0;
    int64_t budget_, used_ = 0;  // the estimate of what the entries and nodes take
    size_t types_ = 0;           // types met (their lists take room of their own)
    bool gaveUp_ = false;
};

}  // namespace census
