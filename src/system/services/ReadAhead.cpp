#include "system/services/ReadAhead.h"

#include "system/services/EnumDir.h"
#include "system/services/WinPath.h"

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <sched.h>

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
    if (room > ListingPool::kMaxOne) return;
    listing->items.clear();
    listing->names.clear();
    listing->opened = listing->refused = listing->tooLarge = false;
    ListingPool& p = pool();
    std::lock_guard lock(p.mutex);
    if (p.bytes + room > ListingPool::kMaxBytes) return;
    p.bytes += room;
    p.free.push_back(std::move(listing));
}

void listDirectory(const QByteArray& linuxPath, Listing& out, SubdirNames* subdirs, size_t limit) {
    // One stream per thread: its buffer serves every folder the thread lists.
    thread_local enumdir::DirStream stream;
    struct Closer {
        enumdir::DirStream& s;
        ~Closer() { s.close(); }
    } closer{stream};
    out.opened = stream.open(linuxPath);
    if (!out.opened) return;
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
        const size_t at = out.names.size();
        out.names.resize(at + e.nameSize + 1);  // the mapped name is never longer than its bytes
        const int n = nameFromBytes(e.name, e.nameSize, out.names.data() + at, int(e.nameSize + 1));
        if (n < 0 || n >= MAX_PATH) {
            out.names.resize(at);
            continue;
        }
        out.names.resize(at + size_t(n) + 1);
        out.items.push_back({uint32_t(at), uint32_t(n), enumdir::attributesOf(e), e.size, e.device, e.inode, e.links});
        if (e.isDirectory && subdirs) subdirs->add(e.name, e.nameSize);
    }
}

Engine::Engine(int workers, size_t cap) : cap_(cap ? cap : kDefaultCap) {
    for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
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
// Some tens of microseconds of pausing: many times the lock's hold time.
constexpr int kSpins = 1000;

uint64_t nowNs() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}
}  // namespace

Engine::Stats Engine::stats() {
    std::lock_guard lock(mutex_);
    return stats_;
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

void Engine::list(Node& node, std::vector<NodePtr>& children) {
    thread_local SubdirNames subdirs;
    subdirs.clear();
    node.listing = newListing();
    listDirectory(QByteArray::fromRawData(node.path.data(), qsizetype(node.path.size())), *node.listing, &subdirs,
                  cap_);
    children.clear();
    children.reserve(subdirs.size());
    for (size_t i = 0; i < subdirs.size(); ++i) {
        const std::string_view name = subdirs[i];
        auto child = std::make_shared<Node>();
        child->path.reserve(node.path.size() + name.size() + 1);
        child->path = node.path;
        child->path.append(name);
        child->path += '/';
        child->order.reserve(node.order.size() + 1);
        child->order = node.order;
        child->order.push_back(uint32_t(i));
        children.push_back(std::move(child));
    }
    if (subdirs.bytes.capacity() > 64 * 1024) subdirs = SubdirNames();  // a giant folder's room goes
}

void Engine::resetLocked() {
    ++generation_;
    byPath_.clear();
    pending_.clear();
    ready_.clear();
    untaken_ = 0;
    lastTaken_.clear();
}

void Engine::eraseLocked(const NodePtr& node) {
    auto it = byPath_.find(keyOf(node->path));
    if (it != byPath_.end() && it->second == node) byPath_.erase(it);
}

void Engine::dropBeforeLocked(const std::vector<uint32_t>& order) {
    // Whatever lies before the directory now asked for in walk order will never be
    // asked for in this walk: the walk went elsewhere.
    auto drop = [&](std::set<NodePtr, WalkOrder>& set, bool counted) {
        while (!set.empty() && (*set.begin())->order < order) {
            const NodePtr n = *set.begin();
            set.erase(set.begin());
            if (counted && n->listing) untaken_ -= n->listing->items.size();
            eraseLocked(n);
        }
    };
    drop(pending_, false);
    drop(ready_, true);
}

void Engine::finishLocked(const NodePtr& node, std::vector<NodePtr>& children, bool takenNow) {
    node->state = State::Done;
    // Last child first: each goes right before the one linked after it, which makes the
    // hint exact and the insertion constant time.
    auto hint = pending_.end();
    for (size_t i = children.size(); i-- > 0;) {
        NodePtr& child = children[i];
        child->generation = generation_;
        const Key key = keyOf(child->path);
        // The key points into the node's own path: an older node of the same path goes
        // first, key and all.
        if (auto it = byPath_.find(key); it != byPath_.end()) byPath_.erase(it);
        byPath_.emplace(key, child);
        hint = i + 1 == children.size() ? pending_.insert(child).first : pending_.insert(hint, child);
    }
    if (!takenNow) {
        ready_.insert(node);
        untaken_ += node->listing->items.size();
        if (awaited_ == node.get()) doneCv_.notify_all();
    }
    // Wake as many workers as there is new work, not all of them for every folder; a
    // worker finishing here takes the first child itself.
    const size_t wake = std::min(children.size() - (takenNow || children.empty() ? 0 : 1), size_t(idleWorkers_));
    for (size_t i = 0; i < wake; ++i) workCv_.notify_one();
    children.clear();
}

void Engine::listAndFinish(std::unique_lock<SpinningMutex>& lock, const NodePtr& node) {
    std::vector<NodePtr> children;
    lock.unlock();
    list(*node, children);
    lock.lock();
    finishLocked(node, children, true);
}

void Engine::work() {
    std::vector<NodePtr> children;
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (pending_.empty()) {
            ++idleWorkers_;
            ++stats_.idleWaits;
            const uint64_t t0 = nowNs();
            workCv_.wait(lock);
            stats_.idleNs += nowNs() - t0;
            --idleWorkers_;
            continue;
        }
        if (untaken_ >= cap_) {
            ++stats_.cappedWaits;
            ++cappedWorkers_;
            workCv_.wait(lock);
            --cappedWorkers_;
            continue;
        }
        NodePtr node = *pending_.begin();
        pending_.erase(pending_.begin());
        node->state = State::Listing;
        const uint64_t generation = generation_;
        lock.unlock();
        list(*node, children);
        for (int spins = 0; spins < kSpins && walkWants_.load(std::memory_order_relaxed); ++spins)
            __builtin_ia32_pause();
        if (!lock.try_lock()) {
            const uint64_t t0 = nowNs();
            lock.lock();
            ++stats_.lockContended;
            stats_.lockWaitNs += nowNs() - t0;
        }
        if (generation != generation_ || node->order < lastTaken_) {
            eraseLocked(node);
            node->discarded = true;
            children.clear();
            if (awaited_ == node.get()) doneCv_.notify_all();
            continue;
        }
        finishLocked(node, children, false);
    }
}

void Engine::helpUntilDone(std::unique_lock<SpinningMutex>& lock, const Node& awaited) {
    std::vector<NodePtr> children;
    const auto done = [&] { return awaited.state == State::Done || awaited.discarded; };
    while (!done()) {
        if (pending_.empty() || untaken_ >= cap_) {
            ++stats_.slept;
            const uint64_t t0 = nowNs();
            awaited_ = &awaited;
            doneCv_.wait(lock, done);
            awaited_ = nullptr;
            stats_.sleptNs += nowNs() - t0;
            return;
        }
        // A worker has the folder in hand: rather than sleep until it is done (and take a
        // core from the workers when woken), list the next folder due. The walk wants it
        // soon anyway, and no thread waits for another.
        ++stats_.helped;
        NodePtr next = *pending_.begin();
        pending_.erase(pending_.begin());
        next->state = State::Listing;
        lock.unlock();
        list(*next, children);
        lock.lock();
        finishLocked(next, children, false);
    }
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
        walkWants_.store(true, std::memory_order_relaxed);
        int spins = 0;
        while (!lock.try_lock()) {
            if (++spins == kSpins) {
                walkWants_.store(false, std::memory_order_relaxed);
                lock.lock();
                break;
            }
            __builtin_ia32_pause();
        }
        walkWants_.store(false, std::memory_order_relaxed);
    }
    ++stats_.takes;
    stats_.takeLockNs += nowNs() - takeStart;
    auto it = byPath_.find(key);
    NodePtr node;
    if (it == byPath_.end()) {
        // Not predicted: a new walk (or a directory asked for again). Start over here.
        resetLocked();
        node = std::make_shared<Node>();
        node->path = path;
        node->generation = generation_;
        node->state = State::Listing;
        byPath_.emplace(keyOf(node->path), node);
        listAndFinish(lock, node);
    } else {
        node = it->second;
        dropBeforeLocked(node->order);
        lastTaken_ = node->order;
        if (node->state == State::Pending) {
            // Nobody got to it yet: the walk is waiting, so list it here.
            ++stats_.listedByWalk;
            pending_.erase(node);
            node->state = State::Listing;
            listAndFinish(lock, node);
        } else {
            if (node->state == State::Done) {
                ++stats_.ready;
            } else {
                ++stats_.waited;
                const uint64_t t0 = nowNs();
                helpUntilDone(lock, *node);
                stats_.waitNs += nowNs() - t0;
            }
            if (node->discarded) {
                // Read ahead for nothing while the walk turned back: list it anew.
                ++stats_.relisted;
                node->discarded = false;
                node->state = State::Listing;
                listAndFinish(lock, node);
            } else if (ready_.erase(node)) {
                untaken_ -= node->listing->items.size();
            }
        }
    }
    lastTaken_ = node->order;
    eraseLocked(node);
    std::unique_ptr<Listing> result = std::move(node->listing);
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
    std::unique_ptr<Engine> engine;
};

WalkConfig& config() {
    static WalkConfig c;
    return c;
}

// The walk's thread lists too, whenever what it needs next is still being listed: when
// the threads are as many as the CPUs, one worker fewer keeps the runnable threads to the
// CPUs, so nobody is preempted in the middle of a listing the others wait for. With more
// CPUs than threads, the walk has a CPU of its own and every thread is a worker.
int workersFor(int threads, int cpus) {
    return threads >= cpus ? std::max(1, threads - 1) : threads;
}

int defaultThreads() {
    if (const char* env = std::getenv("PLOVERIX_WALK_THREADS"); env && *env) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end && *end == 0 && n >= 1 && n <= 1024) return int(n);
    }
    return usableCpus();
}

void ensureConfiguredLocked(WalkConfig& c) {
    if (c.configured) return;
    c.configured = true;
    c.threads = defaultThreads();
    if (c.threads > 1) c.engine = std::make_unique<Engine>(workersFor(c.threads, usableCpus()), c.cap);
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
    c.configured = true;
    c.threads = threads > 0 ? threads : defaultThreads();
    c.cap = cap;
    if (c.threads > 1) c.engine = std::make_unique<Engine>(workersFor(c.threads, usableCpus()), c.cap);
}

Engine* engine() {
    WalkConfig& c = config();
    std::lock_guard lock(c.mutex);
    ensureConfiguredLocked(c);
    return c.engine.get();
}

}  // namespace win::readahead
