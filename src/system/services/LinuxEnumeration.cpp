// The directory enumeration services over Linux.
//
// The pattern is a directory in the program's Windows form followed by "*". A
// directory that cannot be opened, that has no entries to report, or whose entries
// cannot be examined gives INVALID_HANDLE_VALUE; so does a pattern beyond the layer's
// path limit. Handles are entries of a table: a handle closed twice, never opened or
// made up is refused with an error, never taken for an enumeration.
#include "system/services/EnumDir.h"
#include "system/services/LinuxServices.h"
#include "system/services/ReadAhead.h"
#include "system/services/WinPath.h"

#include <cerrno>
#include <chrono>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace win {
namespace {

class Enumeration {
public:
    virtual ~Enumeration() = default;
    // False once there is nothing more; exhausted() tells the same afterwards.
    virtual bool next(WIN32_FIND_DATAW* data) = 0;
    bool exhausted() const { return exhausted_; }

protected:
    bool end() {
        exhausted_ = true;
        return false;
    }

private:
    bool exhausted_ = false;
};

// Why the last enumeration call of the thread failed; the walk asks on its own thread.
thread_local DWORD t_lastError = DWORD(ERROR_SUCCESS);

HANDLE failedFind(DWORD why) {
    t_lastError = why;
    return INVALID_HANDLE_VALUE;
}

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

// Set while folders keep failing for want of descriptors: the next ones are tried once
// more after the cache is let go, without the wait, so a starved walk does not sleep
// its way through every remaining folder. The first open that succeeds clears it.
std::atomic<bool> g_starved{false};

// Opens a folder for listing. Out of descriptors, it lets go of the cached ones and
// waits a little for those the read-ahead workers hold (each holds one while it lists)
// before giving up; *starved then says so, so that the walk can tell the folder from an
// unreadable one.
bool openStream(enumdir::DirStream& stream, const QByteArray& dir, bool* starved) {
    *starved = false;
    if (stream.open(dir)) {
        g_starved = false;
        return true;
    }
    if (!outOfDescriptors(stream.openError())) return false;
    enumdir::releaseCachedDescriptors();
    const int waits = g_starved ? 1 : 9;  // 0, 1, 2, 4, ... 128 ms: a quarter second in all
    for (int i = 0; i < waits; ++i) {
        if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1 << (i - 1)));
        if (stream.open(dir)) {
            g_starved = false;
            return true;
        }
        if (!outOfDescriptors(stream.openError())) return false;
    }
    g_starved = true;
    *starved = true;
    return false;
}

// Lists while the walk reads: one entry examined per FindNextFileW.
class StreamEnumeration final : public Enumeration {
public:
    bool start(const QByteArray& dir, WIN32_FIND_DATAW* data) {
        return openStream(stream_, dir, &starved) && next(data);
    }
    bool next(WIN32_FIND_DATAW* data) override {
        enumdir::RawEntry e;
        for (;;) {
            const enumdir::Step step = stream_.next(e);
            refused = step == enumdir::Step::Refused;
            if (step != enumdir::Step::Entry) return end();
            if (enumdir::fillFindData(e, data)) return true;
        }
    }

    bool refused = false;  // the names could be read, but not examined
    bool starved = false;  // not opened for want of a file descriptor

private:
    enumdir::DirStream stream_;
};

// Hands out a listing read ahead by the workers: the names are already in the
// program's form, so each entry costs one copy.
class ListingEnumeration final : public Enumeration {
public:
    explicit ListingEnumeration(std::unique_ptr<readahead::Listing> listing) : listing_(std::move(listing)) {}
    ~ListingEnumeration() override { readahead::recycle(std::move(listing_)); }
    bool start(WIN32_FIND_DATAW* data) { return listing_ && listing_->deliverable() && next(data); }
    // Nothing to report although the folder could be read: an empty folder.
    bool empty() const { return listing_ && listing_->opened && !listing_->refused && listing_->items.empty(); }
    bool next(WIN32_FIND_DATAW* data) override {
        if (pos_ >= listing_->items.size()) return end();
        listing_->fill(pos_++, data);
        return true;
    }

private:
    std::unique_ptr<readahead::Listing> listing_;
    size_t pos_ = 0;
};

// The open enumerations. A handle carries its slot and the slot's generation, so a
// handle kept after its close (or one never handed out) matches no live entry even
// when its slot has been given to a later enumeration. A handle is used by one thread
// at a time, as the walk does; the table itself may be used from any thread.
class HandleTable {
public:
    HANDLE add(std::unique_ptr<Enumeration> e) {
        std::lock_guard lock(mutex_);
        size_t slot;
        if (!free_.empty()) {
            slot = free_.back();
            free_.pop_back();
        } else {
            slot = slots_.size();
            slots_.emplace_back();
        }
        Slot& s = slots_[slot];
        s.generation = (s.generation + 1) & kGenerationMask;
        if (s.generation == 0) s.generation = 1;
        s.e = std::move(e);
        return HANDLE((uint64_t(s.generation) << kSlotBits) | uint64_t(slot + 1));
    }
    Enumeration* find(HANDLE h) {
        std::lock_guard lock(mutex_);
        Slot* s = slotOf(h);
        return s ? s->e.get() : nullptr;
    }
    std::unique_ptr<Enumeration> remove(HANDLE h) {
        std::lock_guard lock(mutex_);
        Slot* s = slotOf(h);
        if (!s) return nullptr;
        free_.push_back(size_t(s - slots_.data()));
        return std::move(s->e);
    }

private:
    static constexpr int kSlotBits = 24;
    static constexpr uint64_t kGenerationMask = (uint64_t(1) << 30) - 1;  // stays clear of -1 and the sign
    struct Slot {
        uint64_t generation = 0;
        std::unique_ptr<Enumeration> e;
    };
    Slot* slotOf(HANDLE h) {
        if (h <= 0) return nullptr;
        const uint64_t v = uint64_t(h);
        const uint64_t slot = (v & ((uint64_t(1) << kSlotBits) - 1));
        if (slot == 0 || slot > slots_.size()) return nullptr;
        Slot& s = slots_[slot - 1];
        return s.e && s.generation == (v >> kSlotBits) ? &s : nullptr;
    }

    std::mutex mutex_;
    std::vector<Slot> slots_;
    std::vector<size_t> free_;
};

HandleTable& handles() {
    static HandleTable table;
    return table;
}

// The Linux directory of a pattern, or false when the pattern is not one we enumerate.
bool directoryOfPattern(const QString& pattern, QByteArray* dir) {
    if (pattern.size() > kMaxLongPath || !pattern.endsWith(QLatin1Char('*'))) return false;
    const QStringView d = QStringView(pattern).chopped(1);
    if (!d.endsWith(QLatin1Char('\\')) && !(d.size() == 2 && d[1] == QLatin1Char(':'))) return false;
    bool ok = false;
    *dir = toLinuxPath(d, &ok);
    return ok;
}

// The read-ahead in force; none when its threads cannot be started (a process or
// address-space limit): the walk then lists every folder itself, on its own thread.
readahead::Engine* readAhead() {
    try {
        return readahead::engine();
    } catch (const std::system_error&) {
        return nullptr;
    }
}

}  // namespace

HANDLE LinuxServices::FindFirstFileW(const QString& pattern, WIN32_FIND_DATAW* data) {
    t_lastError = DWORD(ERROR_SUCCESS);
    QByteArray dir;
    if (!data || !directoryOfPattern(pattern, &dir)) return failedFind(DWORD(ERROR_PATH_NOT_FOUND));
    if (readahead::Engine* engine = readAhead()) {
        std::unique_ptr<readahead::Listing> listing;
        try {
            listing = engine->take(dir);
        } catch (const std::bad_alloc&) {
            listing.reset();
        }
        // A folder a worker could not open (out of descriptors, say) is tried again here,
        // where the reason of a failure can be told; so is one the read-ahead had no room
        // for (no listing).
        if (listing && listing->opened && !listing->tooLarge) {
            auto e = std::make_unique<ListingEnumeration>(std::move(listing));
            if (!e->start(data)) return failedFind(DWORD(e->empty() ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED));
            return handles().add(std::move(e));
        }
        readahead::recycle(std::move(listing));
        // Too large to hold, not opened, or no room to list it ahead: listed as it is read,
        // as without read-ahead.
    }
    auto e = std::make_unique<StreamEnumeration>();
    if (!e->start(dir, data)) {
        if (e->starved) return failedFind(ERROR_TOO_MANY_OPEN_FILES);
        const bool listed = e->exhausted() && !e->refused;
        return failedFind(DWORD(listed ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED));
    }
    return handles().add(std::move(e));
}

BOOL LinuxServices::FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) {
    Enumeration* e = handles().find(handle);
    if (!e) {
        t_lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    if (!data) return 0;
    return e->next(data) ? 1 : 0;
}

BOOL LinuxServices::FindClose(HANDLE handle) {
    std::unique_ptr<Enumeration> e = handles().remove(handle);
    if (!e) {
        t_lastError = ERROR_INVALID_HANDLE;
        return 0;
    }
    // Closed before its end: the walk gave up, and what was read ahead for it is stale.
    if (!e->exhausted())
        if (readahead::Engine* engine = readAhead()) engine->abandon();
    return 1;
}

DWORD LinuxServices::GetLastError() { return t_lastError; }

void LinuxServices::BeginWalk(const QString& root) {
    g_starved = false;
    bool ok = false;
    const QByteArray path = toLinuxPath(root, &ok);
    if (ok) enumdir::beginTree(path);
    else enumdir::endTree();
}

void LinuxServices::EndWalk() { enumdir::endTree(); }

}  // namespace win
