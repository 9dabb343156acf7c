#include "census/TypePlaces.h"

#include <algorithm>

namespace census {
namespace {

// a is kept before b: more bytes, or as many and met first.
template <class Entry>
bool before(const Entry& a, const Entry& b) {
    return a.bytes != b.bytes ? a.bytes > b.bytes : a.order < b.order;
}

// A heap whose front is the entry to give up first.
template <class Entry>
void keep(std::vector<Entry>& heap, size_t n, Entry&& entry) {
    const auto cmp = [](const Entry& a, const Entry& b) { return before(a, b); };
    if (heap.size() < n) {
        heap.push_back(std::move(entry));
        std::push_heap(heap.begin(), heap.end(), cmp);
        return;
    }
    std::pop_heap(heap.begin(), heap.end(), cmp);
    heap.back() = std::move(entry);
    std::push_heap(heap.begin(), heap.end(), cmp);
}

QByteArray joined(const QByteArray& folder, const QByteArray& name) {
    QByteArray path;
    path.reserve(folder.size() + 1 + name.size());
    path += folder;
    if (!path.endsWith('/')) path += '/';
    path += name;
    return path;
}

}  // namespace

void PlacesKeeper::grow(size_t types) {
    const size_t size = std::max(types, kept_.size() * 2);
    kept_.resize(size);
    folderBytes_.resize(size, 0);
    folderFiles_.resize(size, 0);
}

void PlacesKeeper::keepFile(std::vector<FileEntry>& heap, FileEntry&& entry) { keep(heap, n_, std::move(entry)); }

void PlacesKeeper::endFolder() {
    for (const int32_t type : touched_) {
        const size_t t = size_t(type);
        const int64_t bytes = folderBytes_[t], files = folderFiles_[t];
        folderBytes_[t] = 0;
        folderFiles_[t] = 0;
        std::vector<FolderEntry>& heap = kept_[t].folders;
        if (n_ == 0 || (heap.size() >= n_ && bytes <= heap.front().bytes)) continue;
        keep(heap, n_, FolderEntry{bytes, files, folderOrder_, folder()});
    }
    touched_.clear();
    ++folderOrder_;
    // The folder's path goes with the last entry naming it, not with the next folder.
    path_ = nullptr;
    folder_ = QByteArray();
    known_ = false;
}

std::vector<PlacesOfType> PlacesKeeper::take(size_t types) {
    std::vector<PlacesOfType> out(types);
    for (size_t t = 0; t < types && t < kept_.size(); ++t) {
        Kept& k = kept_[t];
        std::sort(k.files.begin(), k.files.end(), [](const FileEntry& a, const FileEntry& b) { return before(a, b); });
        std::sort(k.folders.begin(), k.folders.end(),
                  [](const FolderEntry& a, const FolderEntry& b) { return before(a, b); });
        out[t].largestFiles.reserve(k.files.size());
        for (const FileEntry& f : k.files) out[t].largestFiles.push_back(Place{joined(f.folder, f.name), f.bytes, 0});
        out[t].topFolders.reserve(k.folders.size());
        for (const FolderEntry& f : k.folders) out[t].topFolders.push_back(Place{f.folder, f.bytes, f.files});
        k = Kept{};
    }
    kept_ = {};
    folderBytes_ = {};
    folderFiles_ = {};
    touched_ = {};
    return out;
}

}  // namespace census
