#include "census/FindFilesUnicode.h"

#include "census/FolderWaiter.h"
#include "census/TreeWalker.h"
#include "system/LocaleFormat.h"
#include "system/services/ReadAhead.h"
#include "system/services/SystemServices.h"
#include "system/services/WalkWait.h"
#include "system/services/WinPath.h"

#include <chrono>
#include <memory>
#include <new>
#include <unordered_set>
#include <utility>
#include <vector>

namespace census {
namespace {

// One directory of the walk: what a call of a recursive walk would own. The levels
// live on the heap, so depth costs a few dozen bytes per level and no stack; a level's
// room is kept for the next directory at the same depth, so a walk does not allocate per
// directory, and the sub-directories' names lie one after the other, so a directory of
// 200,000 sub-directories costs their text, not 200,000 strings.
struct Level {
    qsizetype pathSize = 0;         // this directory's path is path_[0..pathSize), "\" included
    std::vector<char16_t> names;    // the sub-directories' names, in the order the system listed them
    std::vector<uint32_t> ends;     // where each name ends in names
    size_t next = 0;                // the next sub-directory to enter
    int64_t subtreeBytes = 0;

    void reset(qsizetype size) {
        pathSize = size;
        // A giant directory's room goes once it is done with.
        if (names.capacity() > (size_t(1) << 20)) std::vector<char16_t>().swap(names);
        if (ends.capacity() > (size_t(1) << 16)) std::vector<uint32_t>().swap(ends);
        names.clear();
        ends.clear();
        next = 0;
        subtreeBytes = 0;
    }
    void add(const char16_t* name, qsizetype len) {
        names.insert(names.end(), name, name + len);
        ends.push_back(uint32_t(names.size()));
    }
    QStringView name(size_t i) const {
        const uint32_t from = i ? ends[i - 1] : 0;
        return QStringView(names.data() + from, qsizetype(ends[i] - from));
    }
};

class Walk {
public:
    Walk(Tally& tally, int32_t& fileCount, const WalkUi& ui)
        : sys_(win::services()), tally_(tally), fileCount_(fileCount), ui_(ui), waiter_(ui), waiting_(waiter_) {
        // path_ is the pattern of the folder being listed: its path & "*".
        waiter_.waitingFor([this] { return path_.chopped(1); });
        if (ui.largest > 0) places_ = std::make_unique<PlacesKeeper>(ui.largest);
    }

    WalkResult run(const QString& root) {
        // Whatever ends the walk, the services let go of what they hold for its tree.
        struct TreeScope {
            win::SystemServices& sys;
            explicit TreeScope(win::SystemServices& s, const QString& root) : sys(s) { sys.BeginWalk(root); }
            ~TreeScope() { sys.EndWalk(); }
        } scope(sys_, root);
        try {
            WalkResult result = walk(root);
            finish(result);
            return result;
        } catch (const std::bad_alloc&) {
            // The memory the walk's levels held goes first: the reports need some.
            WalkResult result = failed(WalkError::OutOfMemory);
            std::vector<Level>().swap(levels_);
            places_.reset();
            depth_ = 0;
            path_ = QString();
            finish(result);
            return result;
        }
    }

private:
    void finish(WalkResult& result) {
        result.foldersWithoutDescriptor = withoutDescriptor_;
        result.diskBytes = diskBytes_;
        result.unreadableSample = std::move(sample_);
        if (!places_) return;
        // The places are an extra: without the memory for them the walk's figures stand.
        try {
            KeptPlaces kept = places_->take(size_t(tally_.LastTypeIndex + 1));
            result.places = std::move(kept.byType);
            result.placeTree = std::move(kept.tree);
        } catch (const std::bad_alloc&) {
            result.places = {};
        }
        places_.reset();
    }

    // The folder being listed (path_ is its pattern) could not be read.
    void unreadable() {
        ++unreadable_;
        if (sample_.size() >= kUnreadableSampleSize) return;
        bool ok = false;
        QByteArray where = win::toLinuxPath(QStringView(path_).chopped(1), &ok);
        while (where.size() > 1 && where.endsWith('/')) where.chop(1);
        if (ok) sample_.push_back(std::move(where));
    }

    WalkResult walk(const QString& root) {
        path_ = root;
        push(path_.size());
        path_ += u'*';
        if (WalkError e = list(top()); e != WalkError::None) return failed(e);
        for (;;) {
            Level& level = top();
            if (level.next < level.ends.size()) {
                // Every level shares one text, the current directory followed by the
                // pattern's "*": only its tail changes on the way down and up, so a
                // deep tree neither holds a path per level nor copies one per call.
                path_.truncate(level.pathSize);
                path_ += level.name(level.next);
                ++level.next;
                path_ += u'\\';
                push(path_.size());
                path_ += u'*';
                if (WalkError e = list(top()); e != WalkError::None) return failed(e);
                continue;
            }
            const int64_t bytes = level.subtreeBytes;
            --depth_;
            if (depth_ == 0) return WalkResult{bytes, WalkError::None, unreadable_};
            Level& parent = top();
            if (parent.subtreeBytes > kMaxBytes - bytes) {
                push(0);
                top().subtreeBytes = bytes;  // still counted in failed()
                return failed(WalkError::TooManyBytes);
            }
            parent.subtreeBytes += bytes;
        }
    }

    static int64_t addCapped(int64_t a, int64_t b) { return a > kMaxBytes - b ? kMaxBytes : a + b; }

    // The sum of what the walk counted before the error; every level's part of it.
    WalkResult failed(WalkError e) const {
        int64_t sum = 0;
        for (size_t i = 0; i < depth_; ++i) sum = addCapped(sum, levels_[i].subtreeBytes);
        return WalkResult{sum, e, unreadable_};
    }

    // Lists one directory, counting its files and noting its sub-directories. The
    // enumeration is always closed before the walk descends or returns.
    WalkError list(Level& level) {
        // Once per folder as well as per entry: a run of empty folders has no entry, and
        // a stop asked for would wait for the run's end.
        if (ui_.progress) ui_.progress->checkpoint();
        if (stopped()) return WalkError::Stopped;
        // path_ is the pattern of this level's directory.
        const win::HANDLE h = sys_.FindFirstFileW(path_, &data_);
        waiter_.answered();
        if (h == win::INVALID_HANDLE_VALUE) {
            // Out of descriptors is not unreadable: the folder is there, its files were not counted.
            const win::DWORD why = sys_.GetLastError();
            if (why == win::ERROR_TOO_MANY_OPEN_FILES) ++withoutDescriptor_;
            else if (why != win::ERROR_SUCCESS && why != win::ERROR_FILE_NOT_FOUND) unreadable();
            return WalkError::None;
        }
        // Closed however the listing ends, also when memory runs out in the middle.
        struct Closer {
            win::SystemServices& sys;
            win::HANDLE h;
            ~Closer() { sys.FindClose(h); }
        } closer{sys_, h};
        if (places_) places_->beginFolder([this] { return folderLinuxPath(); });
        do {
            if (WalkError e = entry(level); e != WalkError::None) return e;
        } while (sys_.FindNextFileW(h, &data_));
        if (places_) places_->endFolder();
        return WalkError::None;
    }

    WalkError entry(Level& level) {
        if (ui_.progress) ui_.progress->checkpoint();
        if (stopped()) return WalkError::Stopped;

        const char16_t* name = data_.cFileName;
        qsizetype len = 0;
        while (len < win::MAX_PATH && name[len] != u'\0') ++len;
        if (name[0] == u'.' && (len == 1 || (len == 2 && name[1] == u'.'))) return WalkError::None;
        const bool isFolder = data_.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY;
        if (ui_.exclusions && excluded(level, QStringView(name, len), isFolder)) return WalkError::None;

        if (isFolder) {
            level.add(name, len);
            return WalkError::None;
        }

        // Further names of a file already counted are passed over: no count, no type.
        if (ui_.hardLinksOnce && data_.links > 1 && !linked_.insert({data_.device, data_.inode}).second)
            return WalkError::None;

        // The halves are unsigned 32-bit values; together exact to 2^64 - 1, of which
        // the program's byte amounts hold up to kMaxBytes.
        const uint64_t size = (uint64_t(data_.nFileSizeHigh) << 32) | uint64_t(data_.nFileSizeLow);
        const qsizetype dot = lastDot(name, len);
        const char16_t* type = name + dot + 1;
        const qsizetype typeLen = len - dot - 1;
        key_.assign(type, typeLen);
        const int32_t found = LookUpType(tally_, key_);

        // Every limit is checked before anything changes, so an overflow leaves the
        // tally, the sums and FileCount describing exactly the files before this one.
        if (size > uint64_t(kMaxBytes)) return WalkError::TooManyBytes;
        const int64_t fileSize = int64_t(size);
        const int64_t onDisk = data_.allocated > uint64_t(kMaxBytes) ? kMaxBytes : int64_t(data_.allocated);
        if (level.subtreeBytes > kMaxBytes - fileSize) return WalkError::TooManyBytes;
        if (fileCount_ >= kMaxFileCount) return WalkError::TooManyFiles;
        if (tally_.TotalBytesInFiles > kMaxBytes - fileSize) return WalkError::TooManyBytes;
        if (found >= 0) {
            if (tally_.TypeCounts[size_t(found)] >= kMaxFileCount) return WalkError::TooManyFiles;
            if (tally_.TypeBytes[size_t(found)] > kMaxBytes - fileSize) return WalkError::TooManyBytes;
        } else if (tally_.LastTypeIndex >= kMaxFileCount - 1) {
            return WalkError::TooManyFiles;
        }

        level.subtreeBytes += fileSize;
        fileCount_ += 1;
        tally_.TotalBytesInFiles += fileSize;
        diskBytes_ = AddDiskBytes(diskBytes_, onDisk);
        if (ui_.progress) ui_.progress->filesCounted(int64_t(fileCount_));
        // Told before this file's type is entered: the types known before the file.
        if (tally_.ShownTypeCount != tally_.LastTypeIndex) {
            if (ui_.progress) ui_.progress->typesFound(int64_t(tally_.LastTypeIndex) + 1);
            tally_.ShownTypeCount = tally_.LastTypeIndex;
        }
        if (tally_.LastTypeIndex != -1 && ui_.progress) ui_.progress->checkpoint();
        EnterType(tally_, key_, found, QStringView(type, typeLen), fileSize, onDisk);
        if (places_)
            places_->addFile(found >= 0 ? found : tally_.LastTypeIndex, fileSize,
                             [&] { return win::nameToBytes(QStringView(name, len)); });
        return WalkError::None;
    }

    bool excluded(const Level& level, QStringView name, bool isFolder) {
        if (!ui_.exclusions->wantsPath()) return ui_.exclusions->excludes(name, QStringView(), isFolder);
        // The path below the target, "/"-separated: a name's own "\" is mapped apart, so
        // every "\" of the walk's text is a separator.
        const qsizetype root = levels_[0].pathSize;
        relative_.resize(0);
        relative_.append(QStringView(path_).sliced(root, level.pathSize - root));
        relative_.replace(u'\\', u'/');
        relative_.append(name);
        return ui_.exclusions->excludes(name, relative_, isFolder);
    }

    // The folder being listed as a Linux path, without a "/" at its end (but for "/").
    QByteArray folderLinuxPath() const {
        QByteArray where = win::toLinuxPath(QStringView(path_).chopped(1));
        while (where.size() > 1 && where.endsWith('/')) where.chop(1);
        return where;
    }

    // Position of the last "." of the name, or -1 (the whole name is then no type:
    // the type is empty).
    bool stopped() const { return ui_.stop && ui_.stop->load(std::memory_order_relaxed); }

    static qsizetype lastDot(const char16_t* name, qsizetype len) {
        for (qsizetype i = len - 1; i >= 0; --i)
            if (name[i] == u'.') return i;
        return len - 1;
    }

    win::SystemServices& sys_;
    Tally& tally_;
    int32_t& fileCount_;
    const WalkUi& ui_;
    Level& top() { return levels_[depth_ - 1]; }
    void push(qsizetype pathSize) {
        if (depth_ == levels_.size()) levels_.emplace_back();
        levels_[depth_++].reset(pathSize);
    }

    QString path_;  // the pattern of the directory being listed: its path & "*"
    std::vector<Level> levels_;  // levels_[0 .. depth_) are the walk's; the others keep their room
    size_t depth_ = 0;
    int64_t withoutDescriptor_ = 0;
    win::WIN32_FIND_DATAW data_;
    TypeKey key_;
    std::unique_ptr<PlacesKeeper> places_;  // only when the walk was asked for places
    QString relative_;  // an entry's path below the target, for patterns of paths
    int64_t unreadable_ = 0;
    std::vector<QByteArray> sample_;  // the first unreadable folders
    int64_t diskBytes_ = 0;
    struct FileIdHash {
        size_t operator()(const std::pair<uint64_t, uint64_t>& id) const {
            return std::hash<uint64_t>{}(id.second * 0x9E3779B97F4A7C15ull ^ id.first);
        }
    };
    std::unordered_set<std::pair<uint64_t, uint64_t>, FileIdHash> linked_;  // (device, inode)
    FolderWaiter waiter_;
    win::WalkWaiterScope waiting_;
};

}  // namespace

int64_t WalkErrorLimit(WalkError error) {
    switch (error) {
    case WalkError::TooManyFiles: return kMaxFileCount;
    case WalkError::TooManyBytes: return kMaxBytes;
    case WalkError::None:
    case WalkError::OutOfMemory:
    case WalkError::Stopped: break;
    }
    return 0;
}

WalkResult FindFilesOneThread(Tally& tally, const QString& path, int32_t& FileCount, const WalkUi& ui) {
    Walk walk(tally, FileCount, ui);
    return walk.run(path);
}

WalkResult FindFilesUnicode(Tally& tally, const QString& path, const QString& SearchStr, int32_t& FileCount,
                            const WalkUi& ui) {
    (void)SearchStr;  // handed on by the program's callers; the pattern is always "*"
    if (win::services().ListsRealFolders()) {
        const win::readahead::WalkSettings settings = win::readahead::walkSettings();
        // Moved out, not copied: the places it may hold are large.
        if (auto result = WalkTree(tally, path, FileCount, ui, TreeWalkOptions{settings.threads, settings.cap}))
            return std::move(*result);
    }
    return FindFilesOneThread(tally, path, FileCount, ui);
}

QString WaitingText(const QString& folder) { return "Waiting for the folder " + folder + " to answer"; }

void ResetTally(Tally& tally) {
    tally.TotalBytesInFiles = 0;
    tally.LastTypeIndex = -1;
    tally.TypesFound = false;
}

}  // namespace census
