#include "census/TreeWalker.h"

#include "census/FolderWaiter.h"
#include "census/TypePlaces.h"

#include "system/services/DirListing.h"
#include "system/services/ReadAhead.h"
#include "system/services/WalkWait.h"
#include "system/services/WinPath.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace census {
namespace {

// Entries of one slot: a folder with more streams through in slots of this size.
constexpr size_t kSlotEntries = 4096;
// What is listed ahead of the merge, in bytes, beside the cap in entries.
constexpr int64_t kAheadBytes = 8 << 20;
// Slots up to this size go back to the workers once merged, up to kSpareSlots a worker
// among several. A lone worker keeps all it gets back: it makes a slot only when none is
// spare, so all its slots together never pass the most it had listed ahead.
constexpr int64_t kSpareSlotBytes = 16 << 10;
constexpr size_t kSpareSlots = 64;
// Workers added at most when the walk reads from the device.
constexpr int kMaxIoWorkers = 192;

// One type met in a slot, in the order its files were met.
struct SlotType {
    uint32_t folded = 0, foldedSize = 0;      // into Slot::text
    uint32_t spelling = 0, spellingSize = 0;  // into Slot::text: the first file's spelling
    uint64_t hash = 0;
    int32_t count = 0;
    int64_t bytes = 0, disk = 0;
};

// One file of a slot, for the rare merge that must go file by file (a limit within
// reach, or names of one file to count once).
struct SlotFile {
    uint32_t type;
    // Only when the walk keeps places: where the file's name lies in Slot::text (a unit
    // of its length, kOffered set when it can be among its type's largest, then a unit
    // per byte). In what would be padding: a slot costs nothing more without places.
    uint32_t name = 0;
    uint64_t size, disk;
};
constexpr char16_t kOffered = 0x8000;

struct SlotLink {
    uint32_t file;
    uint64_t device, inode;
};

// What became of a folder, told by its last slot.
enum class Fate : uint8_t {
    Listed,
    Unreadable,         // could not be opened or its names not examined
    NotEntered,         // another mount: no part of the tree
    Starved,            // no file descriptor was free to open it
    ParentUnsearchable, // its folder lets names be read but not opened
};

struct Slot {
    std::atomic<Slot*> next{nullptr};  // set when the next slot of the folder is ready
    bool last = false;
    Fate fate = Fate::Listed;
    int cutShort = 0;  // errno of a listing that ended early
    bool oversize = false;  // a file past kMaxBytes: merged file by file
    int32_t lastType = -1;  // the type of the slot's last file
    bool lastOpensType = false;  // that file was its type's first in the slot
    int32_t count = 0;
    int64_t bytes = 0, disk = 0;
    size_t entries = 0;
    int64_t memory = 0;
    std::vector<SlotType> types;
    std::vector<char16_t> text;
    std::vector<SlotFile> files;
    std::vector<SlotLink> links;
    Slot* spareNext = nullptr;  // in the walk's spares

    // Empty again, its room kept.
    void reset() {
        next.store(nullptr, std::memory_order_relaxed);
        last = false;
        fate = Fate::Listed;
        cutShort = 0;
        oversize = false;
        lastType = -1;
        lastOpensType = false;
        count = 0;
        bytes = disk = 0;
        entries = 0;
        memory = 0;
        types.clear();
        text.clear();
        files.clear();
        links.clear();
    }

    // Its bytes, each block with the allocator's own share: a tree of one-file folders
    // is mostly that share.
    int64_t measure() const {
        constexpr size_t kBlock = 32;
        return int64_t(sizeof(Slot) + kBlock + types.capacity() * sizeof(SlotType) + text.capacity() * 2 +
                       files.capacity() * sizeof(SlotFile) + links.capacity() * sizeof(SlotLink) + 4 * kBlock);
    }
};

enum class State : uint8_t { Pending, Claimed, Parked };

struct Folder {
    Folder* parent = nullptr;
    const char* name = nullptr;  // NUL-terminated, in the parent's childNames
    uint32_t nameSize = 0;
    uint32_t pathUnits = 0;  // of its path in the program's form, "\" included
    uint32_t depth = 0, index = 0;  // below the root; among its folder's sub-folders

    State state = State::Pending;  // under the work lock
    std::atomic<Slot*> first{nullptr};
    std::atomic<int> unconsumed{0};
    std::atomic<bool> failedFlag{false};  // memory ran short listing it

    // The worker's, handed on with the folder under the work lock.
    int fd = -1;  // held while sub-folders wait to be opened
    std::atomic<uint32_t> unopened{0};
    bool held = false;
    Slot* tail = nullptr;
    std::vector<char> childNames;  // the sub-folders' names, NUL-terminated
    // What the folder needs only while it is listed (or parked between slots): a wide
    // folder holds many folders not yet listed, each as small as it can be.
    struct Child {
        uint32_t offset, size, units;
    };
    struct Work {
        std::unique_ptr<win::listing::Lister> lister;
        bool examinedOk = false;
        std::vector<Child> childInfo;
    };
    std::unique_ptr<Work> work;

    // Published with the last slot.
    std::unique_ptr<Folder[]> children;
    uint32_t childCount = 0;

    bool unsearchableCounted = false;  // the merge's

    ~Folder() {
        if (fd >= 0) ::close(fd);
        for (Slot* s = first.load(); s;) {
            Slot* n = s->next.load();
            delete s;
            s = n;
        }
    }
};

// A large folder's names are examined by several workers from this many on, in pieces.
constexpr size_t kShareFrom = 256;
constexpr size_t kShareChunk = 64;

struct Examined {
    int error = 0;
    win::listing::Examined what;
};

// One listed name of a batch: where its bytes are, and its type as listed.
struct Gathered {
    uint32_t offset, size;
    unsigned char type;
};

// The non-folders of one batch, examined by whoever takes a piece. The batch is the
// lister's, who waits for every piece taken before it goes on.
struct Examination {
    win::enumdir::SysCalls* sys = nullptr;
    int fd = -1;
    const char* names = nullptr;
    const Gathered* batch = nullptr;
    Examined* out = nullptr;
    const uint32_t* todo = nullptr;
    size_t count = 0;
    std::atomic<size_t> next{0}, done{0};

    void run();
};

void Examination::run() {
    for (;;) {
        const size_t from = next.fetch_add(kShareChunk, std::memory_order_relaxed);
        if (from >= count) return;
        const size_t to = std::min(count, from + kShareChunk);
        for (size_t i = from; i < to; ++i) {
            const uint32_t k = todo[i];
            out[k].error = win::listing::examineAt(*sys, fd, names + batch[k].offset, out[k].what);
        }
        done.fetch_add(to - from, std::memory_order_release);
    }
}

win::enumdir::SysCalls& realSysCalls() {
    // Never destroyed: a worker may still list when the program ends.
    static auto* sys = new win::enumdir::SysCalls;
    return *sys;
}

// One walk's state, shared by the merging thread and the workers; the last to let go
// frees it, so a worker held for minutes by a file system harms nothing.
struct Walk {
    win::enumdir::SysCalls* sys = nullptr;
    QByteArray rootLinux;  // without a trailing "/" but for "/"
    bool hardLinksOnce = false;
    int largest = 0;  // places kept per type: the slots carry their files' names
    // The walk's own copy: a worker held by a file system may come back after the run.
    std::optional<Exclusions> exclusions;
    size_t cap = 0, slotEntries = 0;
    int maxHeld = 64;
    // More threads than CPUs: a thread that waits gives its CPU away rather than spin.
    bool yieldWhileWaiting = false;
    // One worker: it is the walk's bound, and the merge keeps up with it at a fraction of
    // a CPU. The merge then sleeps rather than spin for each folder, and is woken once a
    // batch is ready (or the worker stops listing), not for every slot: a wake per
    // folder costs both threads more than the folder's merge.
    bool batchWakes = false;
    // Workers added once listings wait for the disk: a worker blocked on a read uses no
    // CPU, so a tree read from the device is walked sooner by more of them than there
    // are CPUs, where from the cache they would only take turns.
    int ioWorkers = 0;
    std::atomic<bool> deviceBound{false};
    std::weak_ptr<Walk> self;

    std::mutex m;
    std::condition_variable workCv;
    std::vector<Folder*> stack;  // pending folders, the next to take at the back
    std::shared_ptr<Examination> examination;  // a batch to help examine
    std::atomic<int> idleHint{0};
    Folder* wanted = nullptr;    // the folder the merge waits for
    bool stop = false;
    int idle = 0;
    std::atomic<bool> stopping{false};

    std::atomic<Folder*> current{nullptr};
    std::atomic<int64_t> aheadEntries{0}, aheadBytes{0};
    std::atomic<int> heldFds{0};
    std::atomic<bool> starved{false};
    int rootFd = -1;  // set before the root's sub-folders are handed out
    uint64_t treeMount = 0;

    std::mutex cm;
    std::condition_variable consumerCv;
    std::atomic<bool> consumerWaiting{false};

    std::atomic<int> liveWorkers{0};

    // Merged slots handed back to the workers: a slot made on one thread and freed on
    // another costs the allocator's slow paths on both, for every folder.
    std::atomic<Slot*> spares{nullptr};

    Folder root;

    void giveBack(Slot* s) {
        if (s->memory > kSpareSlotBytes) {
            delete s;
            return;
        }
        s->spareNext = spares.load(std::memory_order_relaxed);
        while (!spares.compare_exchange_weak(s->spareNext, s, std::memory_order_release, std::memory_order_relaxed)) {
        }
    }

    bool full() const {
        return aheadEntries.load(std::memory_order_relaxed) >= int64_t(cap) ||
               aheadBytes.load(std::memory_order_relaxed) >= kAheadBytes;
    }
    void wakeConsumer() {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        if (consumerWaiting.load()) {
            std::lock_guard lock(cm);
            consumerCv.notify_one();
        }
    }
    // After a slot was handed over: at once, or in batches of a quarter of the look-ahead.
    void slotReady() {
        if (!batchWakes || aheadEntries.load(std::memory_order_relaxed) >= int64_t(cap / 4) ||
            aheadBytes.load(std::memory_order_relaxed) >= kAheadBytes / 4)
            wakeConsumer();
    }
    ~Walk() {
        // Released deepest first, so a deep chain left by a walk cut short costs no stack.
        std::vector<std::unique_ptr<Folder[]>> arrays;
        std::vector<Folder*> todo{&root};
        while (!todo.empty()) {
            Folder* f = todo.back();
            todo.pop_back();
            if (!f->children) continue;
            for (uint32_t i = 0; i < f->childCount; ++i) todo.push_back(&f->children[i]);
            arrays.push_back(std::move(f->children));
        }
        while (!arrays.empty()) arrays.pop_back();
        for (Slot* s = spares.exchange(nullptr); s;) {
            Slot* n = s->spareNext;
            delete s;
            s = n;
        }
        root.fd = -1;
        if (rootFd >= 0) ::close(rootFd);
    }
};

bool outOfDescriptors(int e) { return e == EMFILE || e == ENFILE; }

// Failures of an open that may pass (a file system that faltered or timed out, memory):
// the folder is tried again before it counts as unreadable.
bool mayPass(int e) { return e == EIO || e == EINTR || e == EAGAIN || e == ENOMEM || e == ETIMEDOUT; }

// The folder's path below the root, names joined by "/".
std::string relativePath(const Folder* f) {
    std::vector<const Folder*> chain;
    for (; f && f->parent; f = f->parent) chain.push_back(f);
    std::string out;
    for (size_t i = chain.size(); i-- > 0;) {
        if (!out.empty()) out += '/';
        out.append(chain[i]->name, chain[i]->nameSize);
    }
    return out;
}

// Starts up to `n` more workers of the walk; how many the system gave.
int startWorkers(const std::shared_ptr<Walk>& walk, int n);

// Every this many folders a worker looks whether it had to read from the device, and
// how much (in 512-byte blocks) makes the tree one read from there: a tree mostly in the
// cache reads a few blocks here and there, one that is not reads some for every folder.
constexpr uint32_t kDeviceCheckEvery = 16;
constexpr int64_t kDeviceBlocks = 1024;

class Worker {
public:
    explicit Worker(Walk& w) : w_(w) {
        if (w_.ioWorkers > 0) blocks_ = w_.sys->blocksRead();
    }
    ~Worker() {
        for (Slot* s : spareSlots_) delete s;
    }

    void run() {
        for (;;) {
            Folder* f = nullptr;
            {
                std::unique_lock lock(w_.m);
                for (;;) {
                    if (w_.stop) return;
                    if (std::shared_ptr<Examination> job = w_.examination) {
                        lock.unlock();
                        job->run();
                        lock.lock();
                        continue;
                    }
                    if (Folder* want = w_.wanted; want && want->state != State::Claimed) {
                        if (want->state == State::Pending) {
                            auto it = std::find(w_.stack.rbegin(), w_.stack.rend(), want);
                            if (it != w_.stack.rend()) w_.stack.erase(std::next(it).base());
                        }
                        want->state = State::Claimed;
                        w_.wanted = nullptr;
                        f = want;
                        break;
                    }
                    if (!w_.stack.empty() && !w_.full()) {
                        f = w_.stack.back();
                        w_.stack.pop_back();
                        f->state = State::Claimed;
                        break;
                    }
                    // Whatever was handed over and not told is the merge's before this waits.
                    if (w_.batchWakes) w_.wakeConsumer();
                    ++w_.idle;
                    w_.idleHint.store(w_.idle, std::memory_order_relaxed);
                    w_.workCv.wait(lock);
                    --w_.idle;
                    w_.idleHint.store(w_.idle, std::memory_order_relaxed);
                }
            }
            try {
                list(*f);
            } catch (const std::bad_alloc&) {
                fail(*f);
            }
            watchDevice();
        }
    }

private:
    // Once this worker's listings read from the device, the walk's I/O workers join.
    void watchDevice() {
        if (w_.ioWorkers == 0 || w_.deviceBound.load(std::memory_order_relaxed)) return;
        if (++sinceCheck_ < kDeviceCheckEvery) return;
        sinceCheck_ = 0;
        if (w_.sys->blocksRead() - blocks_ < kDeviceBlocks) return;
        if (w_.deviceBound.exchange(true)) return;
        if (std::shared_ptr<Walk> walk = w_.self.lock()) startWorkers(walk, w_.ioWorkers);
    }

    // Memory ran short: the merge ends the walk as out of memory when it gets here.
    void fail(Folder& f) {
        f.failedFlag.store(true);
        w_.wakeConsumer();
    }

    // Hands a slot to the merge. Nothing of `f` may be touched after a last slot is
    // handed over: the merge may be done with the folder and free it at once.
    void publish(Folder& f, Slot* s) {
        s->memory = s->measure();
        w_.aheadEntries.fetch_add(int64_t(s->entries), std::memory_order_relaxed);
        w_.aheadBytes.fetch_add(s->memory, std::memory_order_relaxed);
        f.unconsumed.fetch_add(1);
        Slot* tail = f.tail;
        f.tail = s;
        if (tail) tail->next.store(s, std::memory_order_release);
        else f.first.store(s, std::memory_order_release);
        w_.slotReady();
    }

    void publishFate(Folder& f, Fate fate) {
        Slot* s = newSlot();
        s->last = true;
        s->fate = fate;
        publish(f, s);
    }

    int openWithRetry(int base, const char* relative) {
        const int waits = w_.starved.load() ? 1 : 9;  // 0, 1, 2, 4, ... 128 ms: a quarter second in all
        int faltered = 0;
        for (int i = 0;; ++i) {
            const int fd = win::listing::openBelow(base, relative, w_.treeMount);
            if (fd >= 0) {
                w_.starved = false;
                return fd;
            }
            if (mayPass(errno) && ++faltered < 3) continue;
            if (!outOfDescriptors(errno) || i + 1 >= waits || w_.stopping.load()) {
                if (outOfDescriptors(errno)) w_.starved = true;
                return -1;
            }
            const int saved = errno;
            std::this_thread::sleep_for(std::chrono::milliseconds(1 << i));
            errno = saved;
        }
    }

    // Opens the folder; false when its fate is already told.
    bool open(Folder& f) {
        int fd = -1;
        if (!f.parent) {
            for (int i = 0; i < 9; ++i) {
                fd = win::listing::openRoot(w_.rootLinux);
                if (fd >= 0 || !outOfDescriptors(errno)) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1 << i));
            }
            if (fd < 0) {
                publishFate(f, outOfDescriptors(errno) ? Fate::Starved : Fate::Unreadable);
                return false;
            }
            w_.treeMount = win::listing::mountOf(fd);
            w_.rootFd = fd;
            f.held = true;
        } else {
            Folder& p = *f.parent;
            if (qsizetype(f.pathUnits) + 1 > win::kMaxLongPath) {
                doneWithParent(p);
                publishFate(f, Fate::Unreadable);
                return false;
            }
            std::string path;
            int base = p.fd;
            const char* relative = f.name;
            if (!p.held) {
                path = relativePath(&f);
                base = w_.rootFd;
                relative = path.c_str();
            }
            fd = openWithRetry(base, relative);
            const int why = errno;
            Fate fate = Fate::Listed;
            if (fd < 0) {
                if (why == EXDEV) fate = Fate::NotEntered;
                else if (outOfDescriptors(why)) fate = Fate::Starved;
                else if (why == EACCES && searchRefused(base, relative)) fate = Fate::ParentUnsearchable;
                else fate = Fate::Unreadable;
            }
            doneWithParent(p);
            if (fd < 0) {
                publishFate(f, fate);
                return false;
            }
        }
        f.fd = fd;
        f.work = std::make_unique<Folder::Work>();
        if (!spare_) spare_ = std::make_unique<win::listing::Lister>(*w_.sys);
        f.work->lister = std::move(spare_);
        f.work->lister->start(fd);
        return true;
    }

    // EACCES on opening a sub-folder: the sub-folder's own permissions, or its folder's
    // (names readable, but none can be looked up).
    bool searchRefused(int base, const char* relative) {
        struct statx st;
        return w_.sys->statx(base, relative, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &st) != 0 &&
               errno == EACCES;
    }

    void doneWithParent(Folder& p) {
        if (!p.parent || !p.held) return;  // the root is held to the end
        if (p.unopened.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            ::close(p.fd);
            p.fd = -1;
            p.held = false;
            w_.heldFds.fetch_sub(1);
        }
    }

    // Decided once per folder: a walk without places pays nothing per file.
    void list(Folder& f) {
        if (w_.largest > 0) listFolder<true>(f);
        else listFolder<false>(f);
    }

    template <bool Places>
    void listFolder(Folder& f) {
        if (!f.work && !open(f)) return;
        win::listing::Lister& lister = *f.work->lister;
        Slot* slot = newSlot();
        std::unique_ptr<Slot> owned(slot);
        resetTable();
        if (w_.exclusions && w_.exclusions->wantsPath()) folderPath(f);
        bool lost = false;  // permission to examine lost midway
        for (bool more = true; more && !lost;) {
            if (w_.stopping.load(std::memory_order_relaxed)) return;
            // A slot's worth of names at a time, examined together (on several workers
            // when there are many and workers to spare), then taken in listing order.
            more = gather(lister, w_.slotEntries - slot->entries);
            examineBatch(f.fd);
            reserveFor(f, *slot);
            for (size_t k = 0; k < batch_.size(); ++k) {
                const Gathered& g = batch_[k];
                const win::listing::Name n{gathered_.data() + g.offset, g.size, g.type};
                const Examined& e = examined_[k];
                bool isDir = g.type == DT_DIR;
                if (!isDir) {
                    if (e.error == EACCES) {
                        // Names without search permission: no size can be known. Refused
                        // before anything was examined, the folder is one the system refuses.
                        if (!f.work->examinedOk) {
                            refuse(f);
                            return;
                        }
                        lost = true;  // what came before stands
                        break;
                    }
                    if (e.error != 0) continue;  // vanished since it was listed, or cannot be examined
                    f.work->examinedOk = true;
                    isDir = e.what.isDirectory;
                }
                if (w_.exclusions && excluded(n, isDir)) continue;
                if (isDir) {
                    addChild(f, n);
                    slot->entries += 1;
                } else {
                    addFile<Places>(*slot, n, e.what);
                }
            }
            if (more && !lost && slot->entries >= w_.slotEntries) {
                if constexpr (Places) chooseOffers(*slot);
                owned.release();
                publish(f, slot);
                if (shouldPark(f)) return;
                slot = newSlot();
                owned.reset(slot);
                resetTable();
            }
        }
        if (!lost) slot->cutShort = lister.error();
        finish(f);
        if constexpr (Places) chooseOffers(*slot);
        owned.release();
        slot->last = true;
        publish(f, slot);
    }

    // Room for the batch at once: grown name by name, a folder of a dozen files costs a
    // dozen allocations more, the walk's largest cost after the kernel's.
    void reserveFor(Folder& f, Slot& s) {
        const size_t files = todo_.size(), folders = batch_.size() - files;
        s.files.reserve(s.files.size() + files);
        if (s.types.capacity() == 0) {
            s.types.reserve(std::min<size_t>(files, 4));
            s.text.reserve(std::min<size_t>(files, 4) * 12);
        }
        if (folders == 0) return;
        size_t bytes = 0;
        for (const Gathered& g : batch_)
            if (g.type == DT_DIR) bytes += g.size + 1;
        // A folder listed in many batches keeps growing by doubling.
        auto room = [](auto& v, size_t more) {
            if (v.capacity() - v.size() < more) v.reserve(std::max(v.size() + more, v.capacity() * 2));
        };
        room(f.work->childInfo, folders);
        room(f.childNames, bytes);
    }

    // An empty slot: one the merge gave back, or a new one.
    Slot* newSlot() {
        if (spareSlots_.empty()) {
            const size_t keep = w_.batchWakes ? SIZE_MAX : kSpareSlots;
            for (Slot* s = w_.spares.exchange(nullptr, std::memory_order_acquire); s;) {
                Slot* n = s->spareNext;
                if (spareSlots_.size() < keep) spareSlots_.push_back(s);
                else delete s;
                s = n;
            }
        }
        if (spareSlots_.empty()) return new Slot;
        Slot* s = spareSlots_.back();
        spareSlots_.pop_back();
        s->reset();
        return s;
    }

    // Up to `want` names of the listing, copied; false once the listing has ended.
    bool gather(win::listing::Lister& lister, size_t want) {
        batch_.clear();
        gathered_.clear();
        win::listing::Name n;
        while (batch_.size() < want) {
            if (!lister.next(n)) return false;
            batch_.push_back({uint32_t(gathered_.size()), uint32_t(n.size), n.type});
            gathered_.insert(gathered_.end(), n.name, n.name + n.size + 1);
        }
        return true;
    }

    // Examines the batch's non-folders: here, or shared with idle workers when many.
    void examineBatch(int fd) {
        examined_.resize(batch_.size());
        todo_.clear();
        for (size_t k = 0; k < batch_.size(); ++k)
            if (batch_[k].type != DT_DIR) todo_.push_back(uint32_t(k));
        std::shared_ptr<Examination> job;
        if (todo_.size() >= kShareFrom && w_.idleHint.load(std::memory_order_relaxed) > 0) {
            job = std::make_shared<Examination>();
            job->sys = w_.sys;
            job->fd = fd;
            job->names = gathered_.data();
            job->batch = batch_.data();
            job->out = examined_.data();
            job->todo = todo_.data();
            job->count = todo_.size();
            int wake = 0;
            {
                std::lock_guard lock(w_.m);
                if (w_.examination) {
                    job.reset();  // one shared at a time: this one is examined here
                } else {
                    w_.examination = job;
                    wake = std::min<int>(w_.idle, int(job->count / kShareChunk));
                }
            }
            for (int i = 0; i < wake; ++i) w_.workCv.notify_one();
        }
        if (!job) {
            for (uint32_t k : todo_)
                examined_[k].error = win::listing::examineAt(*w_.sys, fd, gathered_.data() + batch_[k].offset,
                                                             examined_[k].what);
            return;
        }
        job->run();
        {
            std::lock_guard lock(w_.m);
            if (w_.examination == job) w_.examination.reset();
        }
        // The helpers' last pieces: each is a few dozen statx calls.
        for (int spin = 0; job->done.load(std::memory_order_acquire) < job->count; ++spin) {
            if (spin < 2000 && !w_.yieldWhileWaiting) __builtin_ia32_pause();
            else std::this_thread::yield();
        }
    }

    // Whether the pending folder `a` comes before the listed folder `f` in walk order
    // (`a` is no folder below `f`: those are not known yet).
    static bool precedes(const Folder& a, const Folder& f) {
        const Folder* x = &a;
        const Folder* y = &f;
        while (x->depth > y->depth) x = x->parent;
        while (y->depth > x->depth) y = y->parent;
        if (x == y) return a.depth < f.depth;  // one holds the other: the holder comes first
        while (x->parent != y->parent) {
            x = x->parent;
            y = y->parent;
        }
        return x->index < y->index;
    }

    // The folder's path below the target, "/"-separated and ending in "/" (empty for
    // the target): what patterns of paths are matched against, as the names' bytes.
    void folderPath(const Folder& f) {
        relative_ = relativePath(&f);
        if (!relative_.empty()) relative_ += '/';
        folderPathSize_ = relative_.size();
    }

    bool excluded(const win::listing::Name& n, bool isFolder) {
        const std::string_view name(n.name, n.size);
        if (!w_.exclusions->wantsPath()) return w_.exclusions->excludesBytes(name, std::string_view(), isFolder);
        relative_.resize(folderPathSize_);
        relative_.append(name);
        return w_.exclusions->excludesBytes(name, relative_, isFolder);
    }

    // Everything listed of a refused folder goes; it counts as unreadable.
    void refuse(Folder& f) {
        f.childNames = {};
        closeListing(f);
        publishFate(f, Fate::Unreadable);
    }

    void closeListing(Folder& f) {
        spare_ = std::move(f.work->lister);
        f.work.reset();
        if (!f.parent) return;  // the root stays open for the walk
        if (f.fd >= 0) ::close(f.fd);
        f.fd = -1;
    }

    void resetTable() {
        for (size_t i : types_) table_[i] = -1;
        types_.clear();
    }

    // A slot has gone to the merge: the folder waits for it unless the merge is there.
    bool shouldPark(Folder& f) {
        const bool atMerge = w_.current.load() == &f;
        if (atMerge ? f.unconsumed.load() < 2 : !w_.full()) return false;
        std::lock_guard lock(w_.m);
        if (w_.wanted == &f) return false;
        f.state = State::Parked;
        return true;
    }

    void addChild(Folder& f, const win::listing::Name& n) {
        const uint32_t at = uint32_t(f.childNames.size());
        f.childNames.insert(f.childNames.end(), n.name, n.name + n.size + 1);
        uint32_t units = uint32_t(n.size);
        for (size_t i = 0; i < n.size; ++i) {
            if (uint8_t(n.name[i]) >= 0x80) {
                units = uint32_t(win::nameFromBytes(n.name, n.size, units_, int(sizeof units_ / 2)));
                break;
            }
        }
        f.work->childInfo.push_back({at, uint32_t(n.size), units});
    }

    template <bool Places>
    void addFile(Slot& s, const win::listing::Name& n, const win::listing::Examined& e) {
        const char* dot = static_cast<const char*>(::memrchr(n.name, '.', n.size));
        const char* type = dot ? dot + 1 : n.name + n.size;
        const size_t typeBytes = size_t(n.name + n.size - type);
        const int units = typeBytes ? win::nameFromBytes(type, typeBytes, units_, int(sizeof units_ / 2)) : 0;
        const qsizetype folded = FoldInto(units_, units < 0 ? 0 : units, folded_);
        const uint64_t hash = HashFolded(folded_, folded);
        const uint32_t t = lookUp(s, folded, hash, units < 0 ? 0 : units);
        SlotType& st = s.types[t];
        st.count += 1;
        if (e.size > uint64_t(kMaxBytes)) s.oversize = true;
        const int64_t size = int64_t(std::min<uint64_t>(e.size, uint64_t(kMaxBytes)));
        const int64_t disk = int64_t(std::min<uint64_t>(e.allocated, uint64_t(kMaxBytes)));
        st.bytes += size;
        st.disk = AddDiskBytes(st.disk, disk);
        s.count += 1;
        s.bytes += size;
        s.disk = AddDiskBytes(s.disk, disk);
        s.lastOpensType = st.count == 1;
        s.lastType = int32_t(t);
        if (w_.hardLinksOnce && e.links > 1) s.links.push_back({uint32_t(s.files.size()), e.device, e.inode});
        s.files.push_back({t, 0, e.size, uint64_t(disk)});
        s.entries += 1;
        if constexpr (Places) {
            s.files.back().name = uint32_t(s.text.size());
            s.text.push_back(char16_t(n.size));
            for (size_t i = 0; i < n.size; ++i) s.text.push_back(char16_t(uint8_t(n.name[i])));
        }
    }

    // Which of the slot's files can be among their type's largest: the merge then offers
    // only those, so keeping places costs it a few steps per type, not per file.
    void chooseOffers(Slot& s) {
        const size_t n = size_t(w_.largest);
        if (std::all_of(s.types.begin(), s.types.end(), [n](const SlotType& t) { return size_t(t.count) <= n; })) {
            for (const SlotFile& f : s.files) s.text[f.name] |= kOffered;
            return;
        }
        byType_.resize(s.files.size());
        for (size_t i = 0; i < s.files.size(); ++i) byType_[i] = uint32_t(i);
        std::sort(byType_.begin(), byType_.end(), [&s](uint32_t a, uint32_t b) {
            const SlotFile &x = s.files[a], &y = s.files[b];
            if (x.type != y.type) return x.type < y.type;
            return x.size != y.size ? x.size > y.size : a < b;
        });
        for (size_t i = 0, run = 0; i < byType_.size(); ++i) {
            run = i > 0 && s.files[byType_[i]].type == s.files[byType_[i - 1]].type ? run + 1 : 0;
            if (run < n) s.text[s.files[byType_[i]].name] |= kOffered;
        }
    }

    // The slot's type of these folded units, entered when new.
    uint32_t lookUp(Slot& s, qsizetype folded, uint64_t hash, int units) {
        if (types_.size() * 2 >= table_.size()) grow(s);
        const size_t mask = table_.size() - 1;
        for (size_t i = size_t(hash) & mask;; i = (i + 1) & mask) {
            const int32_t t = table_[i];
            if (t < 0) {
                const uint32_t index = uint32_t(s.types.size());
                SlotType st;
                st.hash = hash;
                st.folded = uint32_t(s.text.size());
                st.foldedSize = uint32_t(folded);
                s.text.insert(s.text.end(), folded_, folded_ + folded);
                st.spelling = uint32_t(s.text.size());
                st.spellingSize = uint32_t(units);
                s.text.insert(s.text.end(), units_, units_ + units);
                s.types.push_back(st);
                table_[i] = int32_t(index);
                types_.push_back(i);
                return index;
            }
            const SlotType& st = s.types[size_t(t)];
            if (st.hash == hash && st.foldedSize == uint32_t(folded) &&
                std::equal(folded_, folded_ + folded, s.text.data() + st.folded))
                return uint32_t(t);
        }
    }

    void grow(Slot& s) {
        // A new slot starts from a clean table; a growing one is rehashed.
        for (size_t i : types_) table_[i] = -1;
        if (table_.empty() || s.types.size() * 2 >= table_.size())
            table_.assign(std::max<size_t>(64, table_.size() * 2), -1);
        types_.clear();
        const size_t mask = table_.size() - 1;
        for (size_t t = 0; t < s.types.size(); ++t) {
            size_t i = size_t(s.types[t].hash) & mask;
            while (table_[i] >= 0) i = (i + 1) & mask;
            table_[i] = int32_t(t);
            types_.push_back(i);
        }
    }

    // The folder is listed: its sub-folders become folders of the walk, handed out
    // before its last slot goes, nearest first.
    void finish(Folder& f) {
        const size_t n = f.work->childInfo.size();
        if (n == 0) {
            closeListing(f);
            std::vector<char>().swap(f.childNames);
            return;
        }
        auto children = std::make_unique<Folder[]>(n);
        for (size_t i = 0; i < n; ++i) {
            Folder& c = children[i];
            c.parent = &f;
            const Folder::Child& info = f.work->childInfo[i];
            c.name = f.childNames.data() + info.offset;
            c.nameSize = info.size;
            c.pathUnits = f.pathUnits + info.units + 1;
            c.depth = f.depth + 1;
            c.index = uint32_t(i);
        }
        spare_ = std::move(f.work->lister);
        f.work.reset();
        if (f.parent) {
            // Held while its sub-folders wait to be opened, as far as descriptors allow;
            // beyond that they are opened by their path below the root.
            if (w_.heldFds.load() < w_.maxHeld) {
                f.held = true;
                f.unopened.store(uint32_t(n));
                w_.heldFds.fetch_add(1);
            } else {
                ::close(f.fd);
                f.fd = -1;
            }
        }
        f.children = std::move(children);
        f.childCount = uint32_t(n);
        int wake = 0;
        {
            std::lock_guard lock(w_.m);
            // The stack stays in walk order, nearest at the top: folders listed at the
            // same time finish in any order, and the sub-folders of one go below the
            // pending folders that come before it.
            size_t at = w_.stack.size();
            while (at > 0 && precedes(*w_.stack[at - 1], f)) --at;
            w_.stack.insert(w_.stack.begin() + std::ptrdiff_t(at), n, nullptr);
            for (size_t i = 0; i < n; ++i) w_.stack[at + i] = &f.children[n - 1 - i];
            // As many workers as there are new folders, not all of them for each.
            wake = int(std::min<size_t>(size_t(w_.idle), n));
        }
        for (int i = 0; i < wake; ++i) w_.workCv.notify_one();
    }

    std::vector<Gathered> batch_;
    std::vector<char> gathered_;    // the batch's names, NUL-terminated
    std::vector<Examined> examined_;
    std::vector<uint32_t> todo_;    // the batch's non-folders

    Walk& w_;
    std::unique_ptr<win::listing::Lister> spare_;
    std::vector<int32_t> table_;  // slot type by folded hash, linear probing
    std::vector<size_t> types_;   // the table's used places
    char16_t units_[512];
    char16_t folded_[1024];
    std::string relative_;  // the entry's path below the target, for patterns of paths
    size_t folderPathSize_ = 0;
    std::vector<uint32_t> byType_;  // a slot's files by type, largest first, for the places
    std::vector<Slot*> spareSlots_;
    int64_t blocks_ = 0;  // read from the device before this worker began
    uint32_t sinceCheck_ = 0;
};

void workerMain(std::shared_ptr<Walk> walk) {
    {
        Worker w(*walk);
        w.run();
    }
    walk->liveWorkers.fetch_sub(1);
    std::lock_guard lock(walk->cm);
    walk->consumerCv.notify_all();
}

int startWorkers(const std::shared_ptr<Walk>& walk, int n) {
    int started = 0;
    for (; started < n; ++started) {
        try {
            walk->liveWorkers.fetch_add(1);
            std::thread(workerMain, walk).detach();
        } catch (const std::system_error&) {
            walk->liveWorkers.fetch_sub(1);
            break;
        } catch (const std::bad_alloc&) {
            walk->liveWorkers.fetch_sub(1);
            break;
        }
    }
    return started;
}

class Merge {
public:
    Merge(Tally& tally, int32_t& fileCount, const WalkUi& ui, std::shared_ptr<Walk> walk, const QString& root)
        : tally_(tally), fileCount_(fileCount), ui_(ui), w_(std::move(walk)), root_(root), waiter_(ui),
          scope_(waiter_) {
        if (ui.largest > 0) places_ = std::make_unique<PlacesKeeper>(ui.largest);
    }

    WalkResult run() {
        WalkResult r;
        try {
            r.error = walk();
        } catch (const std::bad_alloc&) {
            r.error = WalkError::OutOfMemory;
            frames_ = {};
        }
        r.bytes = walkBytes_;
        r.diskBytes = disk_;
        r.unreadableFolders = unreadable_;
        r.unreadableSample = std::move(sample_);
        r.foldersWithoutDescriptor = starved_;
        r.foldersCutShort = cutShort_;
        r.cutShortError = cutShortError_;
        if (places_ && r.error != WalkError::OutOfMemory) {
            // The places are an extra: without the memory for them the walk's figures stand.
            try {
                KeptPlaces kept = places_->take(size_t(tally_.LastTypeIndex + 1));
                r.places = std::move(kept.byType);
                r.placeTree = std::move(kept.tree);
            } catch (const std::bad_alloc&) {
                r.places = {};
            }
        }
        places_.reset();
        return r;
    }

private:
    struct Frame {
        Folder* folder;
        uint32_t next;
    };

    // A folder's files, then its sub-folders depth-first: the one-thread order. The
    // sums of finished sub-trees need no check of their own: they are parts of the
    // walk's total, which every file is checked against.
    WalkError walk() {
        Folder& root = w_->root;
        if (WalkError e = take(root); e != WalkError::None) return e;
        if (!root.childCount) return WalkError::None;
        frames_.push_back({&root, 0});
        for (;;) {
            Frame& top = frames_.back();
            if (top.next < top.folder->childCount) {
                Folder& child = top.folder->children[top.next++];
                if (WalkError e = take(child); e != WalkError::None) return e;
                if (child.childCount) frames_.push_back({&child, 0});
                continue;
            }
            // Every sub-folder has been merged: the workers are done with them.
            top.folder->children.reset();
            frames_.pop_back();
            if (frames_.empty()) return WalkError::None;
        }
    }

    // Merges every slot of one folder, in order.
    WalkError take(Folder& f) {
        w_->current.store(&f);
        folderBytes_ = 0;
        if (places_) places_->beginFolder([this, &f] { return placesPath(&f); });
        if (ui_.progress) ui_.progress->checkpoint();
        if (stopped()) return WalkError::Stopped;
        Slot* s = wait(f, f.first);
        if (!s) return stopped() ? WalkError::Stopped : WalkError::OutOfMemory;
        for (;;) {
            if (WalkError e = mergeSlot(f, *s); e != WalkError::None) return e;
            consumed(f, *s);
            if (s->last) {
                told(f, *s);
                if (places_) places_->endFolder();
                f.first.store(nullptr);
                w_->giveBack(s);
                return WalkError::None;
            }
            if (stopped()) return WalkError::Stopped;
            Slot* next = wait(f, s->next);
            if (!next) return stopped() ? WalkError::Stopped : WalkError::OutOfMemory;
            f.first.store(next);
            w_->giveBack(s);
            s = next;
        }
    }

    void consumed(Folder& f, const Slot& s) {
        f.unconsumed.fetch_sub(1);
        const int64_t e = w_->aheadEntries.fetch_sub(int64_t(s.entries), std::memory_order_relaxed);
        const int64_t b = w_->aheadBytes.fetch_sub(s.memory, std::memory_order_relaxed);
        const int64_t halfEntries = int64_t(w_->cap) / 2, halfBytes = kAheadBytes / 2;
        const bool crossed = (e >= halfEntries && e - int64_t(s.entries) < halfEntries) ||
                             (b >= halfBytes && b - s.memory < halfBytes);
        bool parked = false;
        if (!s.last && f.unconsumed.load() <= 1) {
            std::lock_guard lock(w_->m);
            parked = f.state == State::Parked;
            if (parked) w_->wanted = &f;
        }
        if (crossed || parked) {
            std::lock_guard lock(w_->m);
            if (w_->idle > 0) w_->workCv.notify_all();
        }
    }

    // The folder's fate, once its last slot is merged.
    void told(Folder& f, const Slot& s) {
        switch (s.fate) {
        case Fate::Listed: break;
        case Fate::NotEntered: break;
        case Fate::Unreadable: unreadable(&f); break;
        case Fate::Starved: ++starved_; break;
        case Fate::ParentUnsearchable:
            if (!f.parent->unsearchableCounted) {
                f.parent->unsearchableCounted = true;
                unreadable(f.parent);
            }
            break;
        }
        if (s.cutShort != 0) {
            if (cutShort_ == 0) cutShortError_ = s.cutShort;
            ++cutShort_;
        }
    }

    void unreadable(const Folder* f) {
        ++unreadable_;
        if (sample_.size() >= kUnreadableSampleSize) return;
        const std::string rel = relativePath(f);
        QByteArray path = w_->rootLinux;
        if (!rel.empty()) {
            if (!path.endsWith('/')) path += '/';
            path += QByteArray::fromStdString(rel);
        }
        sample_.push_back(std::move(path));
    }

    // The slot after `link`, waiting for it (and telling the waiter) when it is not
    // ready; null when the folder could not be listed for want of memory.
    Slot* wait(Folder& f, std::atomic<Slot*>& link) {
        if (Slot* s = link.load(std::memory_order_acquire)) return s;
        bool asked = false;
        {
            std::lock_guard lock(w_->m);
            w_->wanted = &f;
            if (f.state != State::Claimed && w_->idle > 0) {
                w_->workCv.notify_one();
                asked = true;
            }
        }
        // A folder being listed is ready within microseconds, sooner than a sleep and a
        // wake-up would take: spin for a while first (not behind a lone worker, which is
        // woken for a batch).
        const auto spinUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(asked ? 200 : 100);
        for (int spin = 0; !w_->batchWakes; ++spin) {
            if (w_->yieldWhileWaiting) std::this_thread::yield();
            else __builtin_ia32_pause();
            if (Slot* s = link.load(std::memory_order_acquire)) {
                clearWanted(f);
                return s;
            }
            if ((spin & 63) == 0 && std::chrono::steady_clock::now() > spinUntil) break;
        }
        waiter_.waitingFor([this, &f] { return programPath(&f); });
        Slot* got = nullptr;
        {
            std::unique_lock lock(w_->cm);
            w_->consumerWaiting.store(true);
            std::atomic_thread_fence(std::memory_order_seq_cst);
            win::waitTellingWaiter(w_->consumerCv, lock, [&] {
                got = link.load(std::memory_order_acquire);
                return got || f.failedFlag.load() || stopped();
            });
            w_->consumerWaiting.store(false);
        }
        waiter_.answered();
        waiter_.waitingFor(nullptr);
        clearWanted(f);
        return got;
    }

    void clearWanted(Folder& f) {
        std::lock_guard lock(w_->m);
        if (w_->wanted == &f) w_->wanted = nullptr;
    }

    // The folder as the program names it: "T:\dir\sub\".
    QString programPath(const Folder* f) const {
        std::vector<const Folder*> chain;
        for (; f && f->parent; f = f->parent) chain.push_back(f);
        QString out = root_;
        for (size_t i = chain.size(); i-- > 0;) out += win::nameFromBytes(chain[i]->name, chain[i]->nameSize) + u'\\';
        return out;
    }

    WalkError mergeSlot(Folder& f, const Slot& s) {
        (void)f;
        if (s.count == 0) return WalkError::None;
        ids_.assign(s.types.size(), -2);
        if (!s.oversize && s.links.empty()) {
            // Whole types at once, when no limit is within reach of the slot.
            bool fits = int64_t(fileCount_) + s.count <= kMaxFileCount && walkBytes_ <= kMaxBytes - s.bytes &&
                        tally_.TotalBytesInFiles <= kMaxBytes - s.bytes && frameBytes() <= kMaxBytes - s.bytes;
            int32_t newTypes = 0;
            for (size_t i = 0; fits && i < s.types.size(); ++i) {
                const SlotType& t = s.types[i];
                const int32_t found = LookUpType(tally_, folded(s, t));
                ids_[i] = found;
                if (found < 0) {
                    ++newTypes;
                } else if (int64_t(tally_.TypeCounts[size_t(found)]) + t.count > kMaxFileCount ||
                           tally_.TypeBytes[size_t(found)] > kMaxBytes - t.bytes) {
                    fits = false;
                }
            }
            if (fits && newTypes > 0 && int64_t(tally_.LastTypeIndex) + newTypes > kMaxFileCount - 1) fits = false;
            if (fits) {
                bool lastWasNew = false;
                for (size_t i = 0; i < s.types.size(); ++i) {
                    const SlotType& t = s.types[i];
                    // As often a checkpoint as the one-thread walk gives, per type.
                    if (ui_.progress && tally_.LastTypeIndex != -1) ui_.progress->checkpoint();
                    EnterFiles(tally_, folded(s, t), ids_[i], spelling(s, t), t.count, t.bytes, t.disk);
                    // Counted type by type: memory running out at the next type leaves the
                    // sums describing the types entered.
                    fileCount_ += t.count;
                    tally_.TotalBytesInFiles += t.bytes;
                    walkBytes_ += t.bytes;
                    addSubtree(t.bytes);
                    disk_ = AddDiskBytes(disk_, t.disk);
                    if (int32_t(i) == s.lastType) lastWasNew = ids_[i] < 0 && s.lastOpensType;
                }
                showCounters(tally_.LastTypeIndex - (lastWasNew ? 1 : 0));
                if (places_) keepPlaces(s);
                return WalkError::None;
            }
            std::fill(ids_.begin(), ids_.end(), -2);
        }
        return mergeFileByFile(s);
    }

    // The one-thread walk's steps for each file, in order: every limit is checked before
    // anything changes, so an overflow leaves everything describing the files before.
    WalkError mergeFileByFile(const Slot& s) {
        size_t link = 0;
        for (size_t i = 0; i < s.files.size(); ++i) {
            const SlotFile& file = s.files[i];
            if (link < s.links.size() && s.links[link].file == i) {
                const SlotLink& l = s.links[link++];
                if (!linked_.insert({l.device, l.inode}).second) continue;
            }
            const SlotType& t = s.types[file.type];
            int32_t& found = ids_[file.type];
            if (found == -2) found = LookUpType(tally_, folded(s, t));
            if (file.size > uint64_t(kMaxBytes)) return WalkError::TooManyBytes;
            const int64_t size = int64_t(file.size);
            if (frameBytes() > kMaxBytes - size) return WalkError::TooManyBytes;
            if (fileCount_ >= kMaxFileCount) return WalkError::TooManyFiles;
            if (tally_.TotalBytesInFiles > kMaxBytes - size) return WalkError::TooManyBytes;
            if (found >= 0) {
                if (tally_.TypeCounts[size_t(found)] >= kMaxFileCount) return WalkError::TooManyFiles;
                if (tally_.TypeBytes[size_t(found)] > kMaxBytes - size) return WalkError::TooManyBytes;
            } else if (tally_.LastTypeIndex >= kMaxFileCount - 1) {
                return WalkError::TooManyFiles;
            }
            fileCount_ += 1;
            tally_.TotalBytesInFiles += size;
            walkBytes_ += size;
            addSubtree(size);
            disk_ = AddDiskBytes(disk_, int64_t(file.disk));
            showCounters(tally_.LastTypeIndex);
            if (ui_.progress && tally_.LastTypeIndex != -1) ui_.progress->checkpoint();
            EnterFiles(tally_, folded(s, t), found, spelling(s, t), 1, size, int64_t(file.disk));
            if (found < 0) found = tally_.LastTypeIndex;
            if (places_) places_->addFile(found, size, [&] { return fileName(s, i); });
        }
        return WalkError::None;
    }

    // A slot merged whole, for the places: its types' sums, and the files its worker
    // chose as able to be among the largest, in listing order.
    void keepPlaces(const Slot& s) {
        placeTypes_.resize(s.types.size());
        for (size_t t = 0; t < s.types.size(); ++t) {
            const SlotType& st = s.types[t];
            placeTypes_[t] = LookUpType(tally_, folded(s, st));
            places_->addToFolder(placeTypes_[t], st.count, st.bytes);
        }
        for (size_t i = 0; i < s.files.size(); ++i)
            if (s.text[s.files[i].name] & kOffered)
                places_->offerFile(placeTypes_[s.files[i].type], int64_t(s.files[i].size), [&] { return fileName(s, i); });
    }

    static QByteArray fileName(const Slot& s, size_t i) {
        const char16_t* at = s.text.data() + s.files[i].name;
        QByteArray name(qsizetype(at[0] & ~kOffered), Qt::Uninitialized);
        for (qsizetype k = 0; k < name.size(); ++k) name[k] = char(at[k + 1]);
        return name;
    }

    // The folder's Linux path, as the places name it.
    QByteArray placesPath(const Folder* f) const {
        const std::string rel = relativePath(f);
        QByteArray path = w_->rootLinux;
        if (!rel.empty()) {
            if (!path.endsWith('/')) path += '/';
            path += QByteArray::fromStdString(rel);
        }
        return path;
    }

    // The bytes of the folder's files counted so far: the one-thread walk checks its
    // folder's sum before the walk's.
    int64_t frameBytes() const { return folderBytes_; }
    void addSubtree(int64_t bytes) { folderBytes_ += bytes; }

    // The files counted and the types known before the last file merged, as the
    // one-thread walk tells them after that file.
    void showCounters(int32_t typesBeforeLast) {
        if (ui_.progress) ui_.progress->filesCounted(int64_t(fileCount_));
        if (tally_.ShownTypeCount != typesBeforeLast) {
            if (ui_.progress) ui_.progress->typesFound(int64_t(typesBeforeLast) + 1);
            tally_.ShownTypeCount = typesBeforeLast;
        }
    }

    bool stopped() const { return ui_.stop && ui_.stop->load(std::memory_order_relaxed); }

    static FoldedType folded(const Slot& s, const SlotType& t) {
        return FoldedType{s.text.data() + t.folded, qsizetype(t.foldedSize), t.hash};
    }
    static QStringView spelling(const Slot& s, const SlotType& t) {
        return QStringView(s.text.data() + t.spelling, qsizetype(t.spellingSize));
    }

    Tally& tally_;
    int32_t& fileCount_;
    const WalkUi& ui_;
    std::shared_ptr<Walk> w_;
    const QString& root_;
    std::vector<Frame> frames_;
    int64_t folderBytes_ = 0;  // the files of the folder being merged
    int64_t walkBytes_ = 0, disk_ = 0;
    int64_t unreadable_ = 0, starved_ = 0, cutShort_ = 0;
    int cutShortError_ = 0;
    std::vector<QByteArray> sample_;
    std::vector<int32_t> ids_;
    std::unique_ptr<PlacesKeeper> places_;  // only when the walk keeps places
    std::vector<int32_t> placeTypes_;       // the tally's index of each type of a slot
    struct FileIdHash {
        size_t operator()(const std::pair<uint64_t, uint64_t>& id) const {
            return std::hash<uint64_t>{}(id.second * 0x9E3779B97F4A7C15ull ^ id.first);
        }
    };
    std::unordered_set<std::pair<uint64_t, uint64_t>, FileIdHash> linked_;
    FolderWaiter waiter_;
    win::WalkWaiterScope scope_;
};

int heldLimit() {
    struct rlimit rl {};
    if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return 256;
    return int(std::clamp<rlim_t>(rl.rlim_cur / 4, 8, 1024));
}

}  // namespace

std::optional<WalkResult> WalkTree(Tally& tally, const QString& path, int32_t& FileCount, const WalkUi& ui,
                                   const TreeWalkOptions& options) {
    bool ok = false;
    QByteArray where = win::toLinuxPath(path, &ok);
    if (!ok || where.isEmpty()) return std::nullopt;
    while (where.size() > 1 && where.endsWith('/')) where.chop(1);

    auto walk = std::make_shared<Walk>();
    walk->sys = options.sys ? options.sys : &realSysCalls();
    walk->rootLinux = where;
    walk->hardLinksOnce = ui.hardLinksOnce;
    walk->largest = std::max(0, ui.largest);
    if (ui.exclusions && !ui.exclusions->empty()) walk->exclusions = *ui.exclusions;
    walk->cap = options.cap ? options.cap : size_t(64 * 1024);
    walk->slotEntries = std::clamp<size_t>(walk->cap, 1, kSlotEntries);
    walk->maxHeld = heldLimit();
    walk->yieldWhileWaiting = options.threads + 1 > win::readahead::usableCpus();
    walk->batchWakes = options.threads <= 1;
    walk->root.pathUnits = uint32_t(path.size());
    if (qsizetype(path.size()) + 1 > win::kMaxLongPath) return std::nullopt;
    walk->stack.push_back(&walk->root);

    const int threads = std::max(1, options.threads);
    // One walk thread asked for is one; more get three times as many again for the disk,
    // up to two a CPU in all: a tree read from the device costs the kernel a new name and
    // inode for every file, each put on a list behind one lock, and with more workers than
    // that they spin on it longer than they wait for the disk.
    walk->ioWorkers = threads > 1 ? std::clamp(std::min(3 * threads, 2 * win::readahead::usableCpus() - threads), 0,
                                               kMaxIoWorkers)
                                  : 0;
    walk->self = walk;
    if (startWorkers(walk, threads) == 0) return std::nullopt;

    WalkResult result;
    {
        Merge merge(tally, FileCount, ui, walk, path);
        result = merge.run();
    }
    {
        std::lock_guard lock(walk->m);
        walk->stop = true;
        walk->stopping = true;
        walk->workCv.notify_all();
    }
    // Idle workers leave at once; one held by a file system that does not answer is
    // left to come back on its own, and whatever it holds goes with it.
    {
        std::unique_lock lock(walk->cm);
        walk->consumerCv.wait_for(lock, std::chrono::milliseconds(200),
                                  [&] { return walk->liveWorkers.load() == 0; });
    }
    return result;
}

}  // namespace census
