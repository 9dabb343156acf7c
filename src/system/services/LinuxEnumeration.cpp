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
#include "system/services/WalkWait.h"
#include "system/services/WinPath.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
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

// Failures of an open that may pass (descriptors, memory, a file system that timed out
// or faltered): a folder a worker could not open for one of these is tried once more.
// Any other (no permission, gone, swapped for a link) stands.
bool mayPass(int error) {
    return outOfDescriptors(error) || error == EIO || error == EINTR || error == EAGAIN || error == ENOMEM ||
           error == ETIMEDOUT;
}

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
    try {
        if (readahead::Engine* engine = readahead::engine()) engine->dropHeldFolders();
    } catch (const std::system_error&) {
    }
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

readahead::Engine* readAhead();

// A folder the walk lists as it reads (more entries than the read-ahead holds, or one a
// worker could not open) is listed on a thread of its own, a batch at a time: the walk's
// thread (the window's) then only waits, telling the waiter in force, and never sits in a
// file system call that may not come back for minutes. The next batch is listed while the
// walk reads the one before, so at most three batches are held, whatever the folder's size.
// The names of its sub-folders go to the read-ahead with the last batch, so the walk finds
// them read ahead when it descends, as it does below any folder listed ahead.
class RelayedEnumeration final : public Enumeration {
public:
    ~RelayedEnumeration() override {
        if (relay_) {
            std::unique_ptr<readahead::Listing> unread;
            {
                std::lock_guard lock(relay_->m);
                relay_->stop = true;  // a lister stuck in the file system finds it when it returns
                unread = std::move(relay_->ready);
            }
            relay_->cv.notify_all();
            readahead::recycle(std::move(unread));
        }
        readahead::recycle(std::move(current_));
    }

    // False when no thread could be started for it: the caller lists the folder itself.
    bool begin(const QByteArray& dir) {
        try {
            auto relay = std::make_shared<Relay>();
            relay->dir = dir;
            std::thread(list, relay).detach();
            relay_ = std::move(relay);
            return true;
        } catch (const std::system_error&) {
            return false;
        } catch (const std::bad_alloc&) {
            return false;
        }
    }
    bool start(WIN32_FIND_DATAW* data) {
        {
            std::unique_lock lock(relay_->m);
            waitTellingWaiter(relay_->cv, lock, [&] { return relay_->answered; });
            if (relay_->failed && !relay_->opened) throw std::bad_alloc();
            starved = relay_->starved;
            if (!relay_->opened) return false;
        }
        return next(data);
    }
    bool next(WIN32_FIND_DATAW* data) override {
        for (;;) {
            if (current_ && pos_ < current_->items.size()) {
                current_->fill(pos_++, data);
                return true;
            }
            if (last_) return end();
            std::unique_ptr<readahead::Listing> spent = std::move(current_);
            readahead::SubdirNames subdirs;
            readahead::HeldFolderPtr held;
            {
                std::unique_lock lock(relay_->m);
                waitTellingWaiter(relay_->cv, lock, [&] { return relay_->ready || relay_->failed; });
                // The rest of the folder cannot be held: the walk ends as out of memory,
                // never as a folder that happened to end here.
                if (!relay_->ready) throw std::bad_alloc();
                current_ = std::move(relay_->ready);
                last_ = relay_->last;
                refused = relay_->refused;
                if (last_) {
                    subdirs = std::move(relay_->subdirs);
                    held = std::move(relay_->held);
                }
            }
            relay_->cv.notify_all();  // room for the next batch
            readahead::recycle(std::move(spent));
            pos_ = 0;
            // Before the walk's last entries: it descends only once they are read.
            if (subdirs.size() > 0)
                if (readahead::Engine* engine = readAhead())
                    engine->adoptSubfolders(relay_->dir, std::move(subdirs), std::move(held));
        }
    }

    bool refused = false;  // the names could be read, but not examined
    bool starved = false;  // not opened for want of a file descriptor

private:
    static constexpr size_t kBatch = 2048;
    struct Relay {
        std::mutex m;
        std::condition_variable cv;
        QByteArray dir;
        bool answered = false;  // the open came back
        bool opened = false, starved = false;
        std::unique_ptr<readahead::Listing> ready;  // the next batch, for the walk
        bool last = false;      // ready is the folder's last batch
        // With the last batch of a folder listed to its end: its sub-folders' raw names
        // (empty when they would take more than the read-ahead adopts), and the folder
        // itself, open, when descriptors are to spare.
        readahead::SubdirNames subdirs;
        readahead::HeldFolderPtr held;
        bool refused = false;   // the names cannot be examined
        bool failed = false;    // memory ran short while listing
        bool stop = false;      // the walk let go of the folder
    };

    // Adds a sub-folder's name; false once they would take more than the read-ahead
    // adopts (half of it, for the room they grow into): the first ones are still read
    // ahead, the later ones are listed as the walk asks for them. Short of memory for
    // them, none are kept: the listing goes on regardless.
    static bool keepName(readahead::SubdirNames& subdirs, const enumdir::RawEntry& e) {
        const size_t after = subdirs.bytes.size() + e.nameSize + sizeof(uint32_t) * (subdirs.size() + 1);
        if (after > readahead::kMaxAdoptedNameBytes / 2) return false;
        try {
            subdirs.add(e.name, e.nameSize);
            return true;
        } catch (const std::bad_alloc&) {
            subdirs = readahead::SubdirNames();
            return false;
        }
    }

    // The lister's thread. It shares nothing with the walk but the relay, so a listing
    // that comes back after the walk gave up on it harms nothing.
    static void list(std::shared_ptr<Relay> relay) {
        try {
            listAll(relay.get());
        } catch (const std::bad_alloc&) {
            // Memory ran short anywhere (the stream's buffer, a path, a batch): the walk
            // ends the target as out of memory, never as a folder that ended here.
            {
                std::lock_guard lock(relay->m);
                relay->answered = relay->failed = true;
            }
            relay->cv.notify_all();
        }
    }

    static void listAll(Relay* relay) {
        enumdir::DirStream stream;
        bool starvedOpen = false;
        const bool opened = openStream(stream, relay->dir, &starvedOpen);
        {
            std::lock_guard lock(relay->m);
            relay->answered = true;
            relay->opened = opened;
            relay->starved = starvedOpen;
        }
        relay->cv.notify_all();
        if (!opened) return;
        // The same sub-folders the walk will descend into: those of the entries it is
        // handed, in their order.
        readahead::SubdirNames subdirs;
        bool keepNames = true;
        for (bool last = false; !last;) {
            std::unique_ptr<readahead::Listing> batch;
            bool refusedNames = false;
            try {
                batch = readahead::newListing();
                batch->opened = true;
                batch->items.reserve(kBatch);
                enumdir::RawEntry e;
                while (batch->items.size() < kBatch) {
                    const enumdir::Step step = stream.next(e);
                    if (step == enumdir::Step::Entry) {
                        if (readahead::addEntry(*batch, e) && e.isDirectory && keepNames)
                            keepNames = keepName(subdirs, e);
                        continue;
                    }
                    refusedNames = step == enumdir::Step::Refused;
                    last = true;
                    break;
                }
                if (last && refusedNames) subdirs = readahead::SubdirNames();
            } catch (const std::bad_alloc&) {
                {
                    std::lock_guard lock(relay->m);
                    relay->failed = true;
                }
                relay->cv.notify_all();
                return;
            }
            {
                std::unique_lock lock(relay->m);
                relay->cv.wait(lock, [&] { return !relay->ready || relay->stop; });
                if (relay->stop) {
                    lock.unlock();
                    readahead::recycle(std::move(batch));
                    return;
                }
                relay->ready = std::move(batch);
                relay->last = last;
                relay->refused = refusedNames;
                if (last && subdirs.size() > 0) {
                    relay->subdirs = std::move(subdirs);
                    relay->held = readahead::holdFolder(stream);
                }
            }
            relay->cv.notify_all();
        }
    }

    std::shared_ptr<Relay> relay_;
    std::unique_ptr<readahead::Listing> current_;
    size_t pos_ = 0;
    bool last_ = false;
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
            // Room for every slot on the free list, made now: remove runs in FindClose,
            // also while memory running out unwinds the walk, and must not allocate.
            free_.reserve(slots_.size() + 1);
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

// Why a folder listed as it is read gave nothing: no descriptor to open it with, nothing
// in it, or the system refused it.
template <class Streamed>
HANDLE failedStart(const Streamed& e) {
    if (e.starved) return failedFind(ERROR_TOO_MANY_OPEN_FILES);
    const bool listed = e.exhausted() && !e.refused;
    return failedFind(DWORD(listed ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED));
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
        if (listing && listing->opened && !listing->tooLarge) {
            auto e = std::make_unique<ListingEnumeration>(std::move(listing));
            if (!e->start(data)) return failedFind(DWORD(e->empty() ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED));
            return handles().add(std::move(e));
        }
        // A folder a worker could not open is one the system refuses, unless the failure
        // may pass: that one is tried again below (out of descriptors, after what is
        // cached is let go).
        const bool refusedOpen = listing && !listing->opened && !mayPass(listing->openError);
        readahead::recycle(std::move(listing));
        if (refusedOpen) return failedFind(DWORD(ERROR_ACCESS_DENIED));
        // Too large to hold, not opened for want of descriptors, or no room to list it
        // ahead: listed as it is read, as without read-ahead.
    }
    // Listed on a thread of its own where one can be had: the enumeration's threads run
    // so that the walk's never waits inside the file system.
    if (readAhead()) {
        auto relayed = std::make_unique<RelayedEnumeration>();
        if (relayed->begin(dir)) {
            if (!relayed->start(data)) return failedStart(*relayed);
            return handles().add(std::move(relayed));
        }
    }
    auto e = std::make_unique<StreamEnumeration>();
    if (!e->start(dir, data)) return failedStart(*e);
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

void LinuxServices::EndWalk() {
    if (readahead::Engine* engine = readAhead()) engine->releaseDescriptors();
    enumdir::endTree();
}

}  // namespace win
