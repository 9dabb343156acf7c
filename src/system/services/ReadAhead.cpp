#include "system/services/ReadAhead.h"

#include "system/services/EnumDir.h"
#include "system/services/WinPath.h"

#include <cstdlib>
#include <cstring>

namespace win::readahead {

void Listing::fill(size_t i, WIN32_FIND_DATAW* data) const {
    const Item& it = items[i];
    data->dwFileAttributes = it.attributes;
    data->nFileSizeHigh = DWORD(it.size >> 32);
    data->nFileSizeLow = DWORD(it.size & 0xFFFFFFFFu);
    std::memcpy(data->cFileName, names.data() + it.nameOffset, (it.nameLength + 1) * sizeof(char16_t));
}

void listDirectory(const QByteArray& linuxPath, Listing& out, std::vector<QByteArray>* subdirs) {
    enumdir::DirStream stream;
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
        const size_t at = out.names.size();
        out.names.resize(at + e.nameSize + 1);  // the mapped name is never longer than its bytes
        const int n = nameFromBytes(e.name, e.nameSize, out.names.data() + at, int(e.nameSize + 1));
        if (n < 0 || n >= MAX_PATH) {
            out.names.resize(at);
            continue;
        }
        out.names.resize(at + size_t(n) + 1);
        out.items.push_back({uint32_t(at), uint32_t(n), enumdir::attributesOf(e), e.size});
        if (e.isDirectory && subdirs) subdirs->emplace_back(e.name, qsizetype(e.nameSize));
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

size_t Engine::untakenEntries() {
    std::lock_guard lock(mutex_);
    return untaken_;
}

void Engine::list(Node& node) {
    node.listing = std::make_unique<Listing>();
    node.subdirs.clear();
    listDirectory(QByteArray::fromRawData(node.path.data(), qsizetype(node.path.size())), *node.listing,
                  &node.subdirs);
}

void Engine::resetLocked() {
    ++generation_;
    byPath_.clear();
    pending_.clear();
    ready_.clear();
    untaken_ = 0;
    lastTaken_.clear();
}

void Engine::dropBeforeLocked(const std::vector<uint32_t>& order) {
    // Whatever lies before the directory now asked for in walk order will never be
    // asked for in this walk: the walk went elsewhere.
    auto drop = [&](std::set<NodePtr, WalkOrder>& set, bool counted) {
        while (!set.empty() && (*set.begin())->order < order) {
            const NodePtr n = *set.begin();
            set.erase(set.begin());
            if (counted && n->listing) untaken_ -= n->listing->items.size();
            auto it = byPath_.find(n->path);
            if (it != byPath_.end() && it->second == n) byPath_.erase(it);
        }
    };
    drop(pending_, false);
    drop(ready_, true);
}

void Engine::finishLocked(const NodePtr& node, bool takenNow) {
    node->state = State::Done;
    for (size_t i = 0; i < node->subdirs.size(); ++i) {
        auto child = std::make_shared<Node>();
        child->path.reserve(node->path.size() + size_t(node->subdirs[i].size()) + 1);
        child->path = node->path;
        child->path.append(node->subdirs[i].constData(), size_t(node->subdirs[i].size()));
        child->path += '/';
        child->order = node->order;
        child->order.push_back(uint32_t(i));
        child->generation = generation_;
        byPath_[child->path] = child;
        pending_.insert(child);
    }
    node->subdirsAdded = node->subdirs.size();
    node->subdirs.clear();
    node->subdirs.shrink_to_fit();
    if (!takenNow) {
        ready_.insert(node);
        untaken_ += node->listing->items.size();
        doneCv_.notify_all();
    }
    // Wake as many workers as there is new work, not all of them for every folder.
    for (size_t i = 0; i < node->subdirsAdded && i < workers_.size(); ++i) workCv_.notify_one();
}

void Engine::work() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
        if (pending_.empty()) {
            workCv_.wait(lock);
            continue;
        }
        if (untaken_ >= cap_) {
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
        list(*node);
        lock.lock();
        if (generation != generation_ || node->order < lastTaken_) {
            auto it = byPath_.find(node->path);
            if (it != byPath_.end() && it->second == node) byPath_.erase(it);
            node->discarded = true;
            doneCv_.notify_all();
            continue;
        }
        finishLocked(node, false);
    }
}

std::unique_ptr<Listing> Engine::take(const QByteArray& linuxDir) {
    std::lock_guard consumer(consumer_);
    std::string path(linuxDir.constData(), size_t(linuxDir.size()));
    if (path.empty() || path.back() != '/') path += '/';

    std::unique_lock lock(mutex_);
    auto it = byPath_.find(path);
    NodePtr node;
    if (it == byPath_.end()) {
        // Not predicted: a new walk (or a directory asked for again). Start over here.
        resetLocked();
        node = std::make_shared<Node>();
        node->path = path;
        node->generation = generation_;
        node->state = State::Listing;
        byPath_[path] = node;
        lock.unlock();
        list(*node);
        lock.lock();
        finishLocked(node, true);
    } else {
        node = it->second;
        dropBeforeLocked(node->order);
        lastTaken_ = node->order;
        if (node->state == State::Pending) {
            // Nobody got to it yet: the walk is waiting, so list it here.
            pending_.erase(node);
            node->state = State::Listing;
            lock.unlock();
            list(*node);
            lock.lock();
            finishLocked(node, true);
        } else {
            doneCv_.wait(lock, [&] { return node->state == State::Done || node->discarded; });
            if (node->discarded) {
                // Read ahead for nothing while the walk turned back: list it anew.
                node->discarded = false;
                node->state = State::Listing;
                lock.unlock();
                list(*node);
                lock.lock();
                finishLocked(node, true);
            } else if (ready_.erase(node)) {
                untaken_ -= node->listing->items.size();
            }
        }
    }
    lastTaken_ = node->order;
    if (auto at = byPath_.find(path); at != byPath_.end() && at->second == node) byPath_.erase(at);
    std::unique_ptr<Listing> result = std::move(node->listing);
    const bool wasCapped = cappedWorkers_ > 0 && untaken_ < cap_;
    lock.unlock();
    if (wasCapped) workCv_.notify_all();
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

int defaultThreads() {
    if (const char* env = std::getenv("PLOVERIX_WALK_THREADS"); env && *env) {
        char* end = nullptr;
        const long n = std::strtol(env, &end, 10);
        if (end && *end == 0 && n >= 1 && n <= 1024) return int(n);
    }
    const unsigned cores = std::thread::hardware_concurrency();
    return cores ? int(cores) : 1;
}

void ensureConfiguredLocked(WalkConfig& c) {
    if (c.configured) return;
    c.configured = true;
    c.threads = defaultThreads();
    if (c.threads > 1) c.engine = std::make_unique<Engine>(c.threads, c.cap);
}

}  // namespace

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
    if (c.threads > 1) c.engine = std::make_unique<Engine>(c.threads, c.cap);
}

Engine* engine() {
    WalkConfig& c = config();
    std::lock_guard lock(c.mutex);
    ensureConfiguredLocked(c);
    return c.engine.get();
}

}  // namespace win::readahead
