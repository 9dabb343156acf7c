#include "system/services/ReadAhead.h"

#include "system/services/EnumDir.h"
#include "system/services/WalkWait.h"
#include "system/services/WinPath.h"

#include <chrono>
#include <algorithm>
#include <cerrno>
#include <optional>
#include <cstdlib>
#include <cstring>
#include <new>
#include <system_error>

#include <sched.h>
#include <unistd.h>

namespace win::readahead {

SpinningMutex::SpinningMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_, &attr);
    pthread_mutexattr_destroy(&attr);
}
SpinningMutex::~SpinningMutex() { pthread_mutex_destroy(&m_); }
void SpinningMutex::lock() { pthread_mutex_lock(&m_); }
void SpinningMutex::unlock() { pthread_mutex_unlock(&m_); }
bool SpinningMutex::try_lock() { return pthread_mutex_trylock(&m_) == 0; }

void Listing::fill(size_t i, WIN32_FIND_DATAW* data) const {
    const Item& it = items[i];
    data->dwFileAttributes = it.attributes;
    data->nFileSizeHigh = DWORD(it.size >> 32);
    data->nFileSizeLow = DWORD(it.size & 0xFFFFFFFFu);
    data->device = it.device;
    data->inode = it.inode;
    data->links = it.links;
    data->allocated = it.allocated;
    std::memcpy(data->cFileName, names.data() + it.nameOffset, (it.nameLength + 1) * sizeof(char16_t));
}

namespace {

// Listings handed back, their room kept for the next ones, up to a few MiB in all.
struct ListingPool {
    SpinningMutex mutex;
    std::vector<std::unique_ptr<Listing>> free;
    size_t bytes = 0;
    static size_t roomOf(const Listing& l) {
        return l.items.capacity() * sizeof(Listing::Item) + l.names.capacity() * sizeof(char16_t);
    }
    static constexpr size_t kMaxBytes = 4 * 1024 * 1024;
    static constexpr size_t kMaxOne = 256 * 1024;
};

ListingPool& pool() {
    // Never destroyed: an enumeration closed during exit still finds it.
    static ListingPool* p = new ListingPool;
    return *p;
}

}  // namespace

std::unique_ptr<Listing> newListing() {
    ListingPool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        if (!p.free.empty()) {
            std::unique_ptr<Listing> l = std::move(p.free.back());
            p.free.pop_back();
            p.bytes -= ListingPool::roomOf(*l);
            return l;
        }
    }
    return std::make_unique<Listing>();
}

void recycle(std::unique_ptr<Listing> listing) {
    if (!listing) return;
    const size_t room = ListingPool::roomOf(*listing);
    if (room == 0 || room > ListingPool::kMaxOne) return;  // nothing worth keeping
    listing->items.clear();
    listing->names.clear();
    listing->opened = listing->refused = listing->tooLarge = false;
    listing->openError = 0;
    ListingPool& p = pool();
    std::lock_guard lock(p.mutex);
    if (p.bytes + room > ListingPool::kMaxBytes) return;
    try {
        p.free.push_back(std::move(listing));
    } catch (const std::bad_alloc&) {
        return;  // memory is short: the listing's room goes back instead
    }
    p.bytes += room;
}

bool addEntry(Listing& out, const enumdir::RawEntry& e) {
    const size_t at = out.names.size();
    out.names.resize(at + e.nameSize + 1);  // the mapped name is never longer than its bytes
    const int n = nameFromBytes(e.name, e.nameSize, out.names.data() + at, int(e.nameSize + 1));
    if (n < 0 || n >= MAX_PATH) {
        out.names.resize(at);
        return false;
    }
    out.names.resize(at + size_t(n) + 1);
    out.items.push_back({uint32_t(at), uint32_t(n), enumdir::attributesOf(e), e.size, e.device, e.inode, e.links,
                         e.allocated});
    return true;
}

namespace {
// The listing stream of a worker, on the worker's own stack: its buffer serves every
// folder the worker lists. Only a plain pointer is thread-local: a thread-local object
// with a destructor makes the C library register it at first use, and when memory has
// run out that registration ends the process.
thread_local enumdir::DirStream* t_stream = nullptr;

// Folders held open for their sub-folders, in the whole process. A bound well under any
// descriptor limit a walk runs with; and none held once a folder could not be opened for
// want of descriptors, so the walk's folders never compete with the program's files.
constexpr int kMaxHeldFolders = 64;
std::atomic<int> g_heldFolders{0};
std::atomic<bool> g_descriptorsShort{false};

bool mayHoldFolder() {
    if (g_descriptorsShort.load(std::memory_order_relaxed)) return false;
    if (g_heldFolders.fetch_add(1, std::memory_order_relaxed) < kMaxHeldFolders) return true;
    g_heldFolders.fetch_sub(1, std::memory_order_relaxed);
    return false;
}

// Lists into `out`; opened below `parent` by the last name of the path when given. The
// open folder goes to `keep` (when given, and the folder has sub-folders and may be held).
void listInto(const QByteArray& linuxPath, int parent, Listing& out, SubdirNames* subdirs, size_t limit,
              HeldFolderPtr* keep) {
    std::optional<enumdir::DirStream> own;
    enumdir::DirStream& stream = t_stream ? *t_stream : own.emplace();
    struct Closer {
        enumdir::DirStream& s;
        ~Closer() { s.close(); }
    } closer{stream};
    if (parent >= 0) {
        // The path ends in "/"; its last name has no "/" and is never "." or "..".
        qsizetype end = linuxPath.size();
        while (end > 0 && linuxPath[end - 1] == '/') --end;
        const qsizetype from = linuxPath.lastIndexOf('/', end - 1) + 1;
        const std::string name(linuxPath.constData() + from, size_t(end - from));
        out.opened = stream.openChild(parent, name.c_str(), linuxPath);
    } else {
        out.opened = stream.open(linuxPath);
    }
    if (!out.opened) {
        out.openError = stream.openError();
        if (stream.openError() == EMFILE || stream.openError() == ENFILE) g_descriptorsShort = true;
        return;
    }
    enumdir::RawEntry e;
    for (;;) {
        const enumdir::Step step = stream.next(e);
        if (step == enumdir::Step::End) break;
        if (step == enumdir::Step::Refused) {
            out.refused = true;
            out.items.clear();
            out.names.clear();
            if (subdirs) subdirs->clear();
            break;
        }
        if (out.items.size() >= limit) {
            out.tooLarge = true;
            std::vector<Listing::Item>().swap(out.items);
            std::vector<char16_t>().swap(out.names);
            if (subdirs) *subdirs = SubdirNames();
            break;
        }
        if (!addEntry(out, e)) continue;
        if (e.isDirectory && subdirs) subdirs->add(e.name, e.nameSize);
    }
    if (keep && subdirs && subdirs->size() > 0 && !out.refused && !out.tooLarge && mayHoldFolder()) {
        try {
            *keep = std::make_shared<HeldFolder>(stream.releaseDescriptor());
        } catch (const std::bad_alloc&) {
            g_heldFolders.fetch_sub(1, std::memory_order_relaxed);
        }
    }
}

}  // namespace

HeldFolderPtr holdFolder(enumdir::DirStream& stream) {
    if (!mayHoldFolder()) return nullptr;
    const int fd = stream.releaseDescriptor();
    try {
        return std::make_shared<HeldFolder>(fd);
    } catch (const std::bad_alloc&) {
        ::close(fd);
        g_heldFolders.fetch_sub(1, std::memory_order_relaxed);
        return nullptr;
    }
}

HeldFolder::~HeldFolder() {
    ::close(fd);
    g_heldFolders.fetch_sub(1, std::memory_order_relaxed);
}

void listDirectory(const QByteArray& linuxPath, Listing& out, SubdirNames* subdirs, size_t limit) {
    listInto(linuxPath, -1, out, subdirs, limit, nullptr);
}

namespace {
thread_local WalkWaiter* t_waiter = nullptr;
}  // namespace

}  // namespace win::readahead

namespace win {
WalkWaiterScope::WalkWaiterScope(WalkWaiter& waiter) : previous_(readahead::t_waiter) { readahead::t_waiter = &waiter; }
WalkWaiterScope::~WalkWaiterScope() { readahead::t_waiter = previous_; }
WalkWaiter* walkWaiter() { return readahead::t_waiter; }
}  // namespace win

namespace win::readahead {

Engine::Engine(int workers, size_t cap, bool readAhead)
    : cap_(cap ? cap : kDefaultCap), readAhead_(readAhead), spin_(usableCpus() > workers) {
    // A thread the system refuses (an address-space limit, a per-user process limit) is
    // one worker fewer, not the end of the program.
    for (int i = 0; i < workers; ++i) {
        try {
            workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
}

Engine::~Engine() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    workCv_.notify_all();
    for (std::thread& t : workers_) t.join();
}

namespace {
// What a folder read ahead holds besides its entries (its node, listing and the places
// that find it), in entries: the cap bounds the memory of a tree of empty folders too.
constexpr size_t kFolderWeight = 8;

// Some tens of microseconds of pausing: many times the lock's hold time.
constexpr int kSpins = 1000;

uint64_t nowNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

}  // namespace

bool Engine::NextOrder::operator()(const FrontierPtr& a, const FrontierPtr& b) const {
    // Compares a.order + [a.next] with b.order + [b.next].
    const size_t n = std::min(a->order.size(), b->order.size());
    for (size_t i = 0; i < n; ++i)
        if (a->order[i] != b->order[i]) return a->order[i] < b->order[i];
    const uint32_t x = a->order.size() == n ? a->next : a->order[n];
    const uint32_t y = b->order.size() == n ? b->next : b->order[n];
    if (x != y) return x < y;
    // The same sub-folder index at the shorter one's end: the shorter frontier's next
    // sub-folder is an ancestor of the other's and comes first.
    if (a->order.size() != b->order.size()) return a->order.size() < b->order.size();
    return a.get() < b.get();
}

Engine::Stats Engine::stats() {
    std::lock_guard lock(mutex_);
    return stats_;
}

void Engine::adoptSubfolders(const QByteArray& linuxDir, SubdirNames&& names, HeldFolderPtr dir) {
    if (names.size() == 0 || !readAhead_) return;
    std::string path(linuxDir.constData(), size_t(linuxDir.size()));
    if (path.empty() || path.back() != '/') path += '/';
    FrontierPtr f;
    try {
        f = std::make_shared<Frontier>();
        f->path = std::move(path);
        f->names = std::move(names);
        f->dir = std::move(dir);
    } catch (const std::bad_alloc&) {
        return;  // its sub-folders are listed one at a time, as they are asked for
    }
    std::lock_guard consumer(consumer_);
    std::lock_guard lock(mutex_);
    // Only the folder the walk is in: one it left behind (or of an earlier walk, or one
    // that was delivered after all) is not where the walk goes next.
    if (undelivered_ != f->path || undeliveredGeneration_ != generation_) return;
    undelivered_.clear();
    try {
        f->order = lastTaken_;
        frontiers_.insert(f);
    } catch (const std::bad_alloc&) {
        return;
    }
    stats_.adopted += f->names.size();
    workCv_.notify_all();
}

void Engine::abandon() {
    std::lock_guard consumer(consumer_);
    std::lock_guard lock(mutex_);
    resetLocked();
}

size_t Engine::untakenEntries() {
    std::lock_guard lock(mutex_);
    return untaken_;
}

size_t Engine::heldFolders() {
    std::lock_guard lock(mutex_);
    return byPath_.size();
}

void Engine::list(Node& node, const HeldFolderPtr& parent, SubdirNames& subdirs, HeldFolderPtr* keep) {
    subdirs.clear();
    node.listing = newListing();
    listInto(QByteArray::fromRawData(node.path.data(), qsizetype(node.path.size())), parent ? parent->fd : -1,
             *node.listing, readAhead_ ? &subdirs : nullptr, cap_, readAhead_ ? keep : nullptr);
}

void Engine::dropHeldFolders() {
    g_descriptorsShort = true;
    std::vector<HeldFolderPtr> closing;  // closed once the lock is let go
    std::lock_guard lock(mutex_);
    for (const FrontierPtr& f : frontiers_)
        if (f->dir) closing.push_back(std::move(f->dir));
    if (urgent_ && urgent_->parent) closing.push_back(std::move(urgent_->parent));
}

void Engine::releaseDescriptors() {
    // What is left read ahead was skipped by the walk: dropped, with the folders held open
    // for it, and no worker goes on opening more.
    abandon();
    g_descriptorsShort = false;  // a new walk, a new chance
}

void Engine::resetLocked() {
    ++generation_;
    byPath_.clear();
    frontiers_.clear();
    ready_.clear();
    urgent_.reset();
    untaken_ = 0;
    lastTaken_.clear();
}

void Engine::eraseLocked(const NodePtr& node) {
    auto it = byPath_.find(keyOf(node->path));
    if (it != byPath_.end() && it->second == node) byPath_.erase(it);
}

Engine::NodePtr Engine::nextDueLocked(NodePtr spare) {
    const FrontierPtr f = *frontiers_.begin();
    frontiers_.erase(frontiers_.begin());
    NodePtr node = spare ? std::move(spare) : std::make_shared<Node>();
    const std::string_view name = f->names[f->next];
    node->parent = f->dir;
    node->path.reserve(f->path.size() + name.size() + 1);
    node->path = f->path;
    node->path.append(name);
    node->path += '/';
    node->order.reserve(f->order.size() + 1);
    node->order = f->order;
    node->order.push_back(f->next);
    ++f->next;
    if (f->next < f->names.size()) frontiers_.insert(f);
    const Key key = keyOf(node->path);
    // The key points into the node's own path: an older node of the same path goes
    // first, key and all.
    if (auto it = byPath_.find(key); it != byPath_.end()) byPath_.erase(it);
    byPath_.emplace(key, node);
    return node;
}

bool Engine::nextDueIsLocked(std::string_view path) const {
    if (frontiers_.empty()) return false;
    const Frontier& f = **frontiers_.begin();
    const std::string_view name = f.names[f.next];
    return path.size() == f.path.size() + name.size() + 1 && path.substr(0, f.path.size()) == f.path &&
           path.substr(f.path.size(), name.size()) == name && path.back() == '/';
}

void Engine::dropBeforeLocked(const std::vector<uint32_t>& order) {
    // Whatever lies before the directory now asked for in walk order will never be
    // asked for in this walk: the walk went elsewhere.
    while (!ready_.empty() && (*ready_.begin())->order < order) {
        const NodePtr n = *ready_.begin();
        ready_.erase(ready_.begin());
        untaken_ -= (n->listing ? n->listing->items.size() : 0) + kFolderWeight;
        eraseLocked(n);
    }
    while (!frontiers_.empty()) {
        const FrontierPtr f = *frontiers_.begin();
        std::vector<uint32_t> next = f->order;
        next.push_back(f->next);
        if (!(next < order) || (next.size() <= order.size() && std::equal(next.begin(), next.end(), order.begin())))
            break;
        frontiers_.erase(frontiers_.begin());
        if (++f->next < f->names.size()) frontiers_.insert(f);
    }
}

Engine::FrontierPtr Engine::frontierOf(const Node& node, SubdirNames& subdirs, HeldFolderPtr dir) {
    if (subdirs.size() == 0 || node.failed) return nullptr;
    try {
        auto f = std::make_shared<Frontier>();
        f->path = node.path;
        f->order = node.order;
        f->names = std::move(subdirs);
        f->dir = std::move(dir);
        return f;
    } catch (const std::bad_alloc&) {
        // Its sub-folders are not predicted: the walk asking for one starts over there.
        return nullptr;
    }
}

void Engine::finishLocked(const NodePtr& node, FrontierPtr frontier) {
    node->state = State::Done;
    node->finished.store(true, std::memory_order_release);
    if (frontier) {
        try {
            frontiers_.insert(std::move(frontier));
        } catch (const std::bad_alloc&) {
        }
    }
    try {
        ready_.insert(node);
        untaken_ += (node->listing ? node->listing->items.size() : 0) + kFolderWeight;
    } catch (const std::bad_alloc&) {
        // Out of memory for the set of listings read ahead: the walk still finds the
        // folder by its path when it gets there, only nothing counts it against the cap
        // or drops it early. A worker must never let the exception end the program.
    }
    if (awaited_ == node.get()) doneCv_.notify_all();
    const size_t wake = std::min(frontiers_.size(), size_t(idleWorkers_));
    for (size_t i = 0; i < wake; ++i) workCv_.notify_one();
}

void Engine::work() {
    enumdir::DirStream stream;
    t_stream = &stream;
    struct Forget {
        ~Forget() { t_stream = nullptr; }
    } forget;
    // One per worker: the sub-folders' names of the folder it lists; a frontier takes the
    // room over, and a giant folder's room goes with it.
    SubdirNames subdirs;
    NodePtr spare;  // made outside the lock, for the next folder taken from a frontier
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (!spare) {
            lock.unlock();
            try {
                spare = std::make_shared<Node>();
                spare->path.reserve(256);
                spare->order.reserve(32);
            } catch (const std::bad_alloc&) {
                spare.reset();
            }
            lock.lock();
            if (stop_) break;
        }
        NodePtr node;
        if (urgent_) {
            node = std::move(urgent_);
            urgent_.reset();
        } else if (frontiers_.empty() || !readAhead_) {
            ++idleWorkers_;
            ++stats_.idleWaits;
            const uint64_t t0 = nowNs();
            workCv_.wait(lock);
            stats_.idleNs += nowNs() - t0;
            --idleWorkers_;
            continue;
        } else if (untaken_ >= cap_) {
            ++stats_.cappedWaits;
            ++cappedWorkers_;
            workCv_.wait(lock);
            --cappedWorkers_;
            continue;
        } else {
            try {
                node = nextDueLocked(std::move(spare));
            } catch (const std::bad_alloc&) {
                // Nothing read ahead any more: the walk's folders come one at a time.
                resetLocked();
                continue;
            }
        }
        node->state = State::Listing;
        const uint64_t generation = generation_;
        HeldFolderPtr parent = std::move(node->parent);
        HeldFolderPtr held;
        lock.unlock();
        try {
            list(*node, parent, subdirs, &held);
        } catch (const std::bad_alloc&) {
            recycle(std::move(node->listing));
            node->listing.reset();
            node->failed = true;
            subdirs = SubdirNames();
        }
        parent.reset();  // closed outside the lock when it was the last use
        FrontierPtr frontier = frontierOf(*node, subdirs, std::move(held));
        subdirs.clear();
        if (!lock.try_lock()) {
            const uint64_t t0 = nowNs();
            lock.lock();
            ++stats_.lockContended;
            stats_.lockWaitNs += nowNs() - t0;
        }
        if (generation != generation_ || node->order < lastTaken_) {
            eraseLocked(node);
            node->discarded = true;
            node->finished.store(true, std::memory_order_release);
            if (awaited_ == node.get()) doneCv_.notify_all();
            continue;
        }
        finishLocked(node, std::move(frontier));
    }
}

void Engine::waitFor(std::unique_lock<SpinningMutex>& lock, const NodePtr& node) {
    const auto done = [&] { return node->state == State::Done || node->discarded; };
    if (done()) return;
    ++stats_.waited;
    const uint64_t t0 = nowNs();
    // A short spin first: a worker usually has the folder nearly done, and sleeping and
    // being woken costs more than that.
    if (spin_) {
        lock.unlock();
        for (int spins = 0; spins < kSpins && !node->finished.load(std::memory_order_acquire); ++spins)
            __builtin_ia32_pause();
        lock.lock();
    }
    WalkWaiter* waiter = t_waiter;
    while (!done()) {
        ++stats_.slept;
        awaited_ = node.get();
        const bool finished = doneCv_.wait_for(lock, kWaitSlice, done);
        awaited_ = nullptr;
        if (finished || !waiter) continue;
        // The waiter may pump the window: never with the lock held.
        const auto waited = std::chrono::nanoseconds(nowNs() - t0);
        lock.unlock();
        waiter->waiting(std::chrono::duration_cast<std::chrono::milliseconds>(waited));
        lock.lock();
    }
    stats_.waitNs += nowNs() - t0;
    stats_.sleptNs = stats_.waitNs;
}

std::unique_ptr<Listing> Engine::take(const QByteArray& linuxDir) {
    std::lock_guard consumer(consumer_);
    std::string path(linuxDir.constData(), size_t(linuxDir.size()));
    if (path.empty() || path.back() != '/') path += '/';
    const Key key = keyOf(path);

    const uint64_t takeStart = nowNs();
    std::unique_lock lock(mutex_, std::defer_lock);
    if (!lock.try_lock()) {
        // The holders hold it for microseconds: spinning beats sleeping and being woken.
        // A bound on the spin, so a holder that lost its core costs a sleep, not a burnt
        // time slice.
        int spins = 0;
        while (!lock.try_lock()) {
            if (++spins == kSpins) {
                lock.lock();
                break;
            }
            __builtin_ia32_pause();
        }
    }
    ++stats_.takes;
    stats_.takeLockNs += nowNs() - takeStart;
    NodePtr node;
    if (auto it = byPath_.find(key); it != byPath_.end()) {
        node = it->second;
        dropBeforeLocked(node->order);
        if (node->state == State::Done) ++stats_.ready;
    } else if (nextDueIsLocked(path)) {
        // Predicted, and due, but no worker got to it yet.
        ++stats_.listedByWalk;
        node = nextDueLocked(nullptr);
        urgent_ = node;
        workCv_.notify_one();
    } else {
        // Not predicted: a new walk (or a directory asked for again). Start over here.
        ++stats_.unpredicted;
        resetLocked();
        node = std::make_shared<Node>();
        node->path = path;
        byPath_.emplace(keyOf(node->path), node);
        urgent_ = node;
        workCv_.notify_one();
    }
    lastTaken_ = node->order;
    for (;;) {
        waitFor(lock, node);
        if (!node->discarded) break;
        // Read ahead for nothing while the walk turned back: list it anew.
        ++stats_.relisted;
        node->discarded = false;
        node->finished.store(false, std::memory_order_relaxed);
        node->state = State::Pending;
        byPath_.emplace(keyOf(node->path), node);
        urgent_ = node;
        workCv_.notify_one();
    }
    if (ready_.erase(node)) untaken_ -= (node->listing ? node->listing->items.size() : 0) + kFolderWeight;
    eraseLocked(node);
    std::unique_ptr<Listing> result = std::move(node->listing);
    // Not delivered: the walk lists the folder itself, and may hand its sub-folders back.
    if (!result || result->tooLarge || !result->opened) {
        undelivered_ = std::move(path);
        undeliveredGeneration_ = generation_;
    } else if (!undelivered_.empty()) {
        undelivered_.clear();
    }
    // Capped workers resume once a quarter of the cap is free again, not at every
    // folder taken: waking them all for one folder's room only makes them fight for the lock.
    const bool wake = cappedWorkers_ > 0 && untaken_ + cap_ / 4 < cap_;
    stats_.takeNs += nowNs() - takeStart;
    lock.unlock();
    if (wake) workCv_.notify_all();
    return result;
}

namespace {

struct WalkConfig {
    std::mutex mutex;
    bool configured = false;
    int threads = 1;
    size_t cap = 0;
    bool restart = false;  // forked: the engine's workers are the parent's
    std::unique_ptr<Engine> engine;
};

WalkConfig& config();

// A forked child has none of the parent's workers: its walk starts an engine of its own.
// The parent's is left alone (its locks may be in any state), not destroyed.
void forgetEngineInChild() {
    WalkConfig& c = config();
    new (&c.mutex) std::mutex;
    (void)c.engine.release();
    c.restart = true;
}

WalkConfig& config() {
    static WalkConfig* c = [] {
        auto* made = new WalkConfig;
        pthread_atfork(nullptr, nullptr, forgetEngineInChild);
        return made;
    }();
    return *c;
}

// As many workers as threads: the walk's own thread lists nothing (it waits for the
// workers and counts), so it takes little of a CPU beside them.
int workersFor(int threads) { return std::max(1, threads); }

int defaultThreads() {
    if (const char* env = std::getenv("PLOVERIX_WALK_THREADS"); env && *env) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end && *end == 0 && n >= 1 && n <= 1024) return int(n);
    }
    return usableCpus();
}

// One thread: one worker, listing ahead while the walk's thread counts. Whatever threads
// the system refuses are missing workers; with none at all, the walk lists on its own
// thread.
void startEngineLocked(WalkConfig& c) {
    c.engine.reset();
    try {
        c.engine = std::make_unique<Engine>(c.threads > 1 ? workersFor(c.threads) : 1, c.cap, true);
    } catch (const std::bad_alloc&) {
        c.engine.reset();
    }
    if (c.engine && c.engine->workers() == 0) c.engine.reset();
}

void ensureConfiguredLocked(WalkConfig& c) {
    if (c.restart) {
        c.restart = false;
        if (c.configured) startEngineLocked(c);
    }
    if (c.configured) return;
    c.configured = true;
    c.threads = defaultThreads();
    startEngineLocked(c);
}

}  // namespace

int usableCpus() {
    // The CPUs this thread may run on, not all the machine has: a process held to two
    // cores walks best with two threads.
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return n;
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores ? int(cores) : 1;
}

int walkThreads() {
    WalkConfig& c = config();
    std::lock_guard lock(c.mutex);
    ensureConfiguredLocked(c);
    return c.threads;
}

void configureWalk(int threads, size_t cap) {
    WalkConfig& c = config();
    std::lock_guard lock(c.mutex);
    c.engine.reset();
    c.restart = false;
    c.configured = true;
    c.threads = threads > 0 ? threads : defaultThreads();
    c.cap = cap;
    startEngineLocked(c);
}

WalkSettings walkSettings() {
    WalkConfig& c = config();
    std::lock_guard lock(c.mutex);
    if (!c.configured) return WalkSettings{defaultThreads(), kDefaultCap};
    return WalkSettings{c.threads, c.cap ? c.cap : kDefaultCap};
}

Engine* engine() {
    WalkConfig& c = config();
    std::lock_guard lock(c.mutex);
    ensureConfiguredLocked(c);
    return c.engine.get();
}

}  // namespace win::readahead
