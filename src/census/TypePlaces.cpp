/*
 * Keeps two small heaps per type while a walk feeds files in, one of files and one of folders, and
 * sorts them into a result at the end. For each folder the calls go beginFolder, the files,
 * endFolder; take comes once, after the last endFolder. Entries name folders through
 * reference-counted nodes, which entries, child nodes, chain_ and folder_ each hold, so a node's
 * index is reused only when the last of them lets go. Every change to entries or nodes also moves
 * used_, which trim weighs against the budget between folders.
 */
#include "census/TypePlaces.h"

#include <algorithm>
#include <cstring>

namespace census {
namespace {

// a is kept before b: more bytes, or as many and met first.
template <class Entry>
bool before(const Entry& a, const Entry& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.order < b.order;
}

// Heaps whose front is the entry to give up first.
template <class Entry>
bool worse(const Entry& a, const Entry& b) {
    // The standard heap puts the greatest element under its comparison in front, so passing
    // before() brings the last-ranked entry there: of sizes 9, 5 and a later 5, the later 5.
    return before(a, b);
}

// What the budget counts for each thing kept: its own size, a text past what a string
// holds in place, and the allocator's share.
constexpr int64_t kInPlace = 15;
// A name of 15 bytes costs nothing extra, one of 16 costs 33.
int64_t textCost(size_t size) { return int64_t(size) > kInPlace ? int64_t(size) + 17 : 0; }
constexpr int64_t kNodeCost = 40 + 64;  // the node and its entry in the map of names
// This comes to 128 bytes a type, so kPlacesMaxTypes types alone fill the default 16 MiB budget,
// and trim then goes down to one place each.
constexpr int64_t kTypeCost = 2 * 24 + 2 * 8 + 64;

}  // namespace

// Finds or makes the child of that name. A new node comes back with no references, so the caller
// must hold it before anything can release it.
int32_t PlacesKeeper::node(int32_t parent, const char* name, size_t size) {
    if (auto it = children_.find(ChildKey{parent, std::string_view(name, size)}); it != children_.end())
        return it->second;
    int32_t n;
    if (!free_.empty()) {
        n = free_.back();
        free_.pop_back();
    } else {
        n = int32_t(nodes_.size());
        nodes_.emplace_back();
    }
    Node& x = nodes_[size_t(n)];
    x.parent = parent;
    x.refs = 0;
    x.name.assign(name, size);
    if (parent >= 0) hold(parent);
    // The key has to view the node's own copy of the name, since the caller's bytes belong to a
    // path that is soon gone.
    children_.emplace(ChildKey{parent, x.name}, n);
    used_ += kNodeCost + textCost(size);
    return n;
}

// Drops one reference. A node that reaches zero gives up the hold it had on its parent, so the
// loop climbs until some ancestor is still in use.
void PlacesKeeper::release(int32_t n) {
    while (n >= 0 && --nodes_[size_t(n)].refs == 0) {
        Node& x = nodes_[size_t(n)];
        // The map's key views x.name, so the entry must leave the map before the name is emptied.
        children_.erase(ChildKey{x.parent, x.name});
        used_ -= kNodeCost + textCost(x.name.size());
        const int32_t parent = x.parent;
        x.name = std::string();
        free_.push_back(n);
        n = parent;
    }
}

// Going from /a/b/c to /a/d, the chain of top, a, b, c matches up to a, lets go of c and b, then
// adds d. A node let go here lives on if a kept entry or a child still holds it.
int32_t PlacesKeeper::folder() {
    if (folder_ >= 0) return folder_;
    const QByteArray path = path_ ? path_() : QByteArray("/");
    // The top ("/") is the node of the empty name; each name below it a node of its own.
    if (chain_.empty()) {
        chain_.push_back(node(-1, "", 0));
        hold(chain_.back());
    }
    // The names it shares with the last folder named keep their nodes.
    size_t shared = 1;
    qsizetype from = 0;
    for (;;) {
        while (from < path.size() && path[from] == '/') ++from;
        if (from >= path.size() || shared >= chain_.size()) break;
        qsizetype to = path.indexOf('/', from);
        if (to < 0) to = path.size();
        if (std::string_view(path.constData() + from, size_t(to - from)) != nodes_[size_t(chain_[shared])].name) break;
        ++shared;
        from = to;
    }
    while (chain_.size() > shared) {
        release(chain_.back());
        chain_.pop_back();
    }
    int32_t at = chain_.back();
    while (from < path.size()) {
        qsizetype to = path.indexOf('/', from);
        if (to < 0) to = path.size();
        if (to > from) {
            at = node(at, path.constData() + from, size_t(to - from));
            hold(at);
            chain_.push_back(at);
        }
        from = to + 1;
    }
    // This reference belongs to folder_ and is given back in endFolder.
    hold(at);
    folder_ = at;
    return at;
}

bool PlacesKeeper::meet(size_t types) {
    types_ = types;
    if (types_ <= kPlacesMaxTypes) return true;
    // With n_ at zero the adding methods return at once from here on, and folder_ at -1 keeps
    // endFolder from releasing a node that no longer exists.
    gaveUp_ = true;
    n_ = 0;
    kept_ = {};
    folderBytes_ = {};
    folderFiles_ = {};
    touched_ = {};
    chain_ = {};
    nodes_ = {};
    free_ = {};
    children_ = {};
    folder_ = -1;
    names_ = {};
    namesGone_ = 0;
    used_ = 0;
    return false;
}

// Doubling keeps types met one by one from resizing each time, so the lists may be longer than
// types_. References into kept_ do not survive this call.
void PlacesKeeper::grow(size_t types) {
    const size_t size = std::max(types, kept_.size() * 2);
    kept_.resize(size);
    folderBytes_.resize(size, 0);
    folderFiles_.resize(size, 0);
}

void PlacesKeeper::keepFile(std::vector<FileEntry>& heap, int64_t bytes, uint64_t order, int32_t folder,
                            std::string_view name) {
    // A name is at most a few hundred bytes (a Linux name at most 255).
    name = name.substr(0, 0xFFFF);
    const FileEntry entry{bytes, order, folder, uint32_t(names_.size())};
    // The size goes low byte first, as nameOf reads it: 300 is stored as 44 and 1.
    names_ += char(name.size() & 0xFF);
    names_ += char(name.size() >> 8);
    names_.append(name);
    hold(entry.folder);
    used_ += int64_t(sizeof(FileEntry)) + int64_t(name.size()) + 2;
    if (heap.size() < n_) {
        heap.push_back(entry);
        std::push_heap(heap.begin(), heap.end(), worse<FileEntry>);
        return;
    }
    // The heap is full, and offerFile has already checked that the new file is larger than the
    // front, so the front is the one to go.
    std::pop_heap(heap.begin(), heap.end(), worse<FileEntry>);
    const FileEntry gone = heap.back();
    heap.back() = entry;
    std::push_heap(heap.begin(), heap.end(), worse<FileEntry>);
    // Out of every heap before its name goes: the names may move.
    release(gone.folder);
    dropName(gone);
}

// The entry must already be out of its heap, or compactNames would keep its name. The size is read
// first because compacting moves the names and leaves the offset in `f` stale.
void PlacesKeeper::dropName(const FileEntry& f) {
    const size_t size = nameOf(f).size() + 2;
    used_ -= int64_t(sizeof(FileEntry)) + int64_t(size);
    namesGone_ += size;
    // With 70,000 of 130,000 bytes given up, both tests pass and 60,000 remain; the first test
    // spares small buffers the work.
    if (namesGone_ > (size_t(1) << 16) && namesGone_ * 2 > names_.size()) compactNames();
}

// The names still kept move to the front, in the order they lie.
void PlacesKeeper::compactNames() {
    std::vector<FileEntry*> kept;
    for (Kept& k : kept_)
        for (FileEntry& f : k.files) kept.push_back(&f);
    // In offset order each name moves down or stays, so no move overwrites a name still waiting
    // for its turn.
    std::sort(kept.begin(), kept.end(), [](const FileEntry* a, const FileEntry* b) { return a->name < b->name; });
    size_t to = 0;
    for (FileEntry* f : kept) {
        const size_t size = nameOf(*f).size() + 2;
        std::memmove(names_.data() + to, names_.data() + f->name, size);
        f->name = uint32_t(to);
        to += size;
    }
    names_.resize(to);
    names_.shrink_to_fit();
    namesGone_ = 0;
}

void PlacesKeeper::keepFolder(std::vector<FolderEntry>& heap, FolderEntry&& entry) {
    hold(entry.folder);
    used_ += int64_t(sizeof(FolderEntry));
    if (heap.size() < n_) {
        heap.push_back(entry);
        std::push_heap(heap.begin(), heap.end(), worse<FolderEntry>);
        return;
    }
    std::pop_heap(heap.begin(), heap.end(), worse<FolderEntry>);
    used_ -= int64_t(sizeof(FolderEntry));
    release(heap.back().folder);
    heap.back() = entry;
    std::push_heap(heap.begin(), heap.end(), worse<FolderEntry>);
}

void PlacesKeeper::endFolder() {
    for (const int32_t type : touched_) {
        const size_t t = size_t(type);
        const int64_t bytes = folderBytes_[t], files = folderFiles_[t];
        // Cleared before the test below, so that a folder not kept leaves nothing in the next
        // folder's sums.
        folderBytes_[t] = 0;
        folderFiles_[t] = 0;
        std::vector<FolderEntry>& heap = kept_[t].folders;
        // On equal bytes the kept folder wins, having been met earlier. Skipping here also avoids
        // asking for the path.
        if (n_ == 0 || (heap.size() >= n_ && bytes <= heap.front().bytes)) continue;
        keepFolder(heap, FolderEntry{bytes, folderOrder_, folder(), int32_t(files)});
    }
    touched_.clear();
    ++folderOrder_;
    if (folder_ >= 0) release(folder_);
    folder_ = -1;
    path_ = nullptr;
    trim();
}

// Past the budget, fewer places per type: decided from what is kept once a folder is
// done, which is the same in every walk of the tree, so the walks still agree.
void PlacesKeeper::trim() {
    // From 10 places the steps are 5, 2, 1, and it stops at 1 even over budget. The result is
    // still exact, as the best 5 of the best 10 are the best 5 overall; n_ is not raised again.
    while (n_ > 1 && used_ + int64_t(types_) * kTypeCost > budget_) {
        n_ = std::max<size_t>(1, n_ / 2);
        for (Kept& k : kept_) {
            while (k.files.size() > n_) {
                std::pop_heap(k.files.begin(), k.files.end(), worse<FileEntry>);
                const FileEntry gone = k.files.back();
                k.files.pop_back();
                dropName(gone);
                release(gone.folder);
            }
            while (k.folders.size() > n_) {
                std::pop_heap(k.folders.begin(), k.folders.end(), worse<FolderEntry>);
                used_ -= int64_t(sizeof(FolderEntry));
                release(k.folders.back().folder);
                k.folders.pop_back();
            }
            k.files.shrink_to_fit();
            k.folders.shrink_to_fit();
        }
    }
}

// When places were given up, the tree in the result is null. Otherwise the result has exactly
// `types` entries, empty for those without places.
KeptPlaces PlacesKeeper::take(size_t types) {
    if (gaveUp_) return {};
    KeptPlaces out;
    size_t kept = 0;
    for (size_t t = 0; t < types && t < kept_.size(); ++t) kept += kept_[t].files.size() + kept_[t].folders.size();
    out.byType.reserve(types, kept);
    std::vector<Place> files, folders;
    auto tree = std::make_shared<PlaceTree>();
    // Only the nodes some place names, and those above them, go into the result's tree,
    // in the order they are first named there.
    std::vector<int32_t> moved(nodes_.size(), -1);
    std::vector<int32_t> chain;
    auto place = [&](int32_t n) {
        // Climbs to the first ancestor already moved, then adds the names from the top down, since
        // a node needs its parent's new index.
        for (int32_t at = n; at >= 0 && moved[size_t(at)] < 0; at = nodes_[size_t(at)].parent) chain.push_back(at);
        for (; !chain.empty(); chain.pop_back()) {
            const Node& x = nodes_[size_t(chain.back())];
            moved[size_t(chain.back())] = tree->add(x.parent >= 0 ? moved[size_t(x.parent)] : -1, x.name);
        }
        return moved[size_t(n)];
    };
    for (size_t t = 0; t < types; ++t) {
        files.clear();
        folders.clear();
        if (t < kept_.size()) {
            Kept& k = kept_[t];
            std::sort(k.files.begin(), k.files.end(), before<FileEntry>);
            std::sort(k.folders.begin(), k.folders.end(), before<FolderEntry>);
            for (const FileEntry& f : k.files)
                files.push_back(Place{.node = tree->add(place(f.folder), nameOf(f)), .bytes = f.bytes});
            for (const FolderEntry& f : k.folders)
                folders.push_back(Place{.node = place(f.folder), .files = f.files, .bytes = f.bytes});
            // Frees each type's entries as soon as they are copied, so the two forms do not both
            // stand in full.
            k = Kept{};
        }
        out.byType.add(files, folders);
    }
    kept_ = {};
    folderBytes_ = {};
    folderFiles_ = {};
    touched_ = {};
    nodes_ = {};
    free_ = {};
    chain_ = {};
    children_ = {};
    names_ = {};
    namesGone_ = 0;
    used_ = 0;
    out.tree = std::move(tree);
    return out;
}

// Nodes are only appended, so a name starts where the previous one ends: after "a" and "bc", end_
// holds 1 and 3. Equal names are not merged here.
int32_t PlaceTree::add(int32_t parent, std::string_view name) {
    names_.append(name);
    parent_.push_back(parent);
    end_.push_back(uint32_t(names_.size()));
    return int32_t(parent_.size() - 1);
}

int32_t PlaceTree::addPath(std::string_view path) {
    int32_t at = -1;
    for (size_t from = 0; from < path.size();) {
        size_t to = path.find('/', from);
        if (to == std::string_view::npos) to = path.size();
        if (to > from) at = add(at, path.substr(from, to - from));
        from = to + 1;
    }
    // A path without names, such as "/", still gets a node, with the empty name.
    return at < 0 ? add(-1, {}) : at;
}

QByteArray PlaceTree::path(int32_t node) const {
    auto name = [&](int32_t n) {
        const uint32_t from = n > 0 ? end_[size_t(n - 1)] : 0;
        return std::string_view(names_.data() + from, end_[size_t(n)] - from);
    };
    qsizetype size = 0;
    // The bounds test makes -1 or an index past the end come out as "/".
    for (int32_t n = node; n >= 0 && size_t(n) < parent_.size(); n = parent_[size_t(n)])
        if (!name(n).empty()) size += 1 + qsizetype(name(n).size());
    if (size == 0) return QByteArrayLiteral("/");
    // Made at its size, from its end.
    QByteArray path(size, Qt::Uninitialized);
    char* at = path.data() + size;
    // For a and bc below the top, the size is 5: "bc" goes to offset 3, then "/", "a" and "/" in
    // front of it.
    for (int32_t n = node; n >= 0; n = parent_[size_t(n)]) {
        const std::string_view part = name(n);
        if (part.empty()) continue;
        at -= part.size();
        std::copy(part.begin(), part.end(), at);
        *--at = '/';
    }
    return path;
}

}  // namespace census
