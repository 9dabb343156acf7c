#pragma once
// Reading directories ahead of the walk, on worker threads, delivered in the walk's order.
//
// The walk asks for directories in a fixed order: once a directory is listed, its
// sub-directories follow, depth-first, in listing order. Workers list and examine the
// directories the walk will ask for next, earliest first, and the walk takes each
// listing when it gets there; what it receives is exactly what listing the directory
// at that moment on its own would give. The entries listed but not yet taken are capped,
// so a huge tree never sits in memory; when the walk asks for a directory that was not
// predicted, everything read ahead is dropped and prediction starts again from there.

#include "system/services/modSharedPloverix.h"

#include <QByteArray>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace win::readahead {

// One directory's entries, ready to be copied into find-data records.
struct Listing {
    struct Item {
        uint32_t nameOffset;  // into names; the name is NUL-terminated there
        uint32_t nameLength;  // in UTF-16 units, without the NUL
        DWORD attributes;
        uint64_t size;
    };
    std::vector<char16_t> names;
    std::vector<Item> items;
    bool opened = false;
    bool refused = false;  // listable, but the entries cannot be examined

    bool deliverable() const { return opened && !refused && !items.empty(); }
    void fill(size_t i, WIN32_FIND_DATAW* data) const;
};

// Lists one directory completely; the raw names of its sub-directories (as reported)
// go to subdirs when given.
void listDirectory(const QByteArray& linuxPath, Listing& out, std::vector<QByteArray>* subdirs);

class Engine {
public:
    // workers >= 1; cap: listed-but-untaken entries beyond which workers wait.
    Engine(int workers, size_t cap);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The listing of `linuxDir` (a directory path ending in "/"), read ahead when it was
    // predicted, listed now otherwise.
    std::unique_ptr<Listing> take(const QByteArray& linuxDir);

    // For tests and the benchmark: how many entries are listed but not taken.
    size_t untakenEntries();

private:
    enum class State { Pending, Listing, Done };
    struct Node {
        std::string path;              // ends in "/"
        std::vector<uint32_t> order;   // child indices from the root: walk order
        State state = State::Pending;
        uint64_t generation = 0;
        std::unique_ptr<Listing> listing;
        std::vector<QByteArray> subdirs;
        size_t subdirsAdded = 0;
        bool discarded = false;  // read ahead, then found to be behind the walk
    };
    using NodePtr = std::shared_ptr<Node>;
    struct WalkOrder {
        bool operator()(const NodePtr& a, const NodePtr& b) const { return a->order < b->order; }
    };

    void work();
    void list(Node& node);
    void finishLocked(const NodePtr& node, bool takenNow);
    void resetLocked();
    void dropBeforeLocked(const std::vector<uint32_t>& order);

    const size_t cap_;
    std::mutex consumer_;  // one walk takes at a time
    std::mutex mutex_;
    std::condition_variable workCv_, doneCv_;
    std::unordered_map<std::string, NodePtr> byPath_;
    std::set<NodePtr, WalkOrder> pending_, ready_;
    size_t untaken_ = 0;
    int cappedWorkers_ = 0;  // waiting for the walk to take listings
    uint64_t generation_ = 0;
    std::vector<uint32_t> lastTaken_;
    bool stop_ = false;
    std::vector<std::thread> workers_;
};

// Threads for the walk's enumeration: PLOVERIX_WALK_THREADS when set, else the cores.
// One thread means no read-ahead: each directory is listed when asked for.
int walkThreads();
// For tests and benchmarks: the thread count and cap in force from now on (0 = default).
void configureWalk(int threads, size_t cap = 0);
// The engine in force, or nullptr for the sequential path.
Engine* engine();

constexpr size_t kDefaultCap = 256 * 1024;

}  // namespace win::readahead
