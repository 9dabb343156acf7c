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

#include "system/services/SystemServices.h"

#include <QByteArray>

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace win::enumdir {
struct RawEntry;
class DirStream;
}

namespace win::readahead {

// A mutex that spins briefly before sleeping: the engine's lock is held for a few
// microseconds at a time by many threads, and putting the walk to sleep and waking it
// for each of those costs more than the wait itself.
class SpinningMutex {
public:
    SpinningMutex();
    ~SpinningMutex();
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;
    void lock();
    void unlock();
    bool try_lock();

private:
    pthread_mutex_t m_;
};

// One directory's entries, ready to be copied into find-data records.
struct Listing {
    struct Item {
        uint32_t nameOffset;  // into names; the name is NUL-terminated there
        uint32_t nameLength;  // in UTF-16 units, without the NUL
        DWORD attributes;
        uint64_t size;
        uint64_t device, inode;
        uint32_t links;
        uint64_t allocated;  // bytes on disk
    };
    std::vector<char16_t> names;
    std::vector<Item> items;
    bool opened = false;
    int openError = 0;     // errno of the open, when it failed
    bool refused = false;  // listable, but the entries cannot be examined
    // More entries than the read-ahead may hold: nothing is kept, and the walk lists the
    // folder itself, one entry at a time, as without read-ahead.
    bool tooLarge = false;

    bool deliverable() const { return opened && !refused && !items.empty(); }
    void fill(size_t i, WIN32_FIND_DATAW* data) const;
};

// Appends an examined entry, its name in the program's form; false (nothing appended)
// when the name has no such form.
bool addEntry(Listing& out, const enumdir::RawEntry& e);

// A fresh, empty listing; it may come with room left by one handed back before.
std::unique_ptr<Listing> newListing();
// A listing done with: its room serves a later one (within a small bound), so the walk
// does not allocate and free a listing's worth for each folder.
void recycle(std::unique_ptr<Listing> listing);

// The raw names of a folder's sub-folders, as reported, one after the other.
struct SubdirNames {
    std::string bytes;
    std::vector<uint32_t> ends;  // where each name ends in bytes
    size_t size() const { return ends.size(); }
    std::string_view operator[](size_t i) const {
        const uint32_t from = i ? ends[i - 1] : 0;
        return std::string_view(bytes).substr(from, ends[i] - from);
    }
    void clear() {
        bytes.clear();
        ends.clear();
    }
    void add(const char* name, size_t size) {
        bytes.append(name, size);
        ends.push_back(uint32_t(bytes.size()));
    }
};

// Lists one directory completely; the raw names of its sub-directories (as reported)
// go to subdirs when given. Beyond `limit` entries the listing stops, empty and marked
// too large.
void listDirectory(const QByteArray& linuxPath, Listing& out, SubdirNames* subdirs, size_t limit = SIZE_MAX);

// An open folder whose sub-folders are still to be listed: each is opened by its one name
// below it, not by its path from the root, which costs the kernel a lookup per component.
// Only so many are held at a time (see kMaxHeldFolders); beyond that, folders are opened
// by their path.
struct HeldFolder {
    explicit HeldFolder(int descriptor) : fd(descriptor) {}
    ~HeldFolder();
    HeldFolder(const HeldFolder&) = delete;
    HeldFolder& operator=(const HeldFolder&) = delete;
    const int fd;
};
using HeldFolderPtr = std::shared_ptr<HeldFolder>;

// The open folder of `stream`, fully listed, held for its sub-folders when descriptors are
// to spare (null otherwise, the stream left as it was).
HeldFolderPtr holdFolder(enumdir::DirStream& stream);

// The most memory the sub-folder names of a folder listed by the walk may take (room to
// grow included) when they are handed to the engine: the sub-folders beyond are not read
// ahead, so one folder of millions of sub-folders holds no more than this besides the
// walk's own copy.
constexpr size_t kMaxAdoptedNameBytes = 16 * 1024 * 1024;

class Engine {
public:
    // Up to `workers` threads (as many as can be started: fewer when the system refuses
    // threads; workers() tells); cap: listed-but-untaken entries beyond which workers
    // wait. Without read-ahead the workers list only the folder the walk asks for, so the
    // walk's own thread never waits inside a file system call.
    Engine(int workers, size_t cap, bool readAhead = true);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The listing of `linuxDir` (a directory path ending in "/"), read ahead when it was
    // predicted, listed by a worker now otherwise; the caller's thread only waits, in
    // slices, telling the WalkWaiter in force how long it has waited. A folder of more
    // entries than the cap comes back marked too large and empty: the caller lists it as
    // it reads it, so the memory held stays bounded whatever the size of one folder.
    // nullptr: the folder could not be listed ahead (memory ran short): the caller lists
    // it itself.
    std::unique_ptr<Listing> take(const QByteArray& linuxDir);

    // The sub-folders of `linuxDir`, listed by the walk itself because take() did not
    // deliver it (too large, or not listed ahead): their raw names, as listed, in the
    // walk's order. When the folder is the one the walk took last, they are read ahead
    // again from here, as those of a folder listed ahead are; otherwise nothing happens.
    // The walk hands them over before it descends into the first of them.
    void adoptSubfolders(const QByteArray& linuxDir, SubdirNames&& names, HeldFolderPtr dir = nullptr);

    // The walk gave up before the end: whatever was read ahead for it is dropped, so a
    // later walk lists its folders as they are then.
    void abandon();
    // The walk ended: whatever it skipped is dropped, and the folders held open for it
    // are closed, so nothing keeps their file system busy.
    void releaseDescriptors();
    // Out of descriptors: the folders held open for sub-folders still due are closed (those
    // are opened by their paths), and no more are held until the next walk.
    void dropHeldFolders();

    int workers() const { return int(workers_.size()); }
    bool readsAhead() const { return readAhead_; }

    // For tests and the benchmark: how many entries are listed but not taken (each folder
    // counts some entries more than it holds, so empty folders are bounded too).
    size_t untakenEntries();
    // For tests: the folders the engine holds as folders of their own (listed or being
    // listed): bounded by the cap, whatever the tree. Folders due later are only names.
    size_t heldFolders();

    // For the benchmark: where the walk's time went.
    struct Stats {
        uint64_t takes = 0, ready = 0, waited = 0, listedByWalk = 0, relisted = 0, helped = 0;
        uint64_t unpredicted = 0;   // takes that started the read-ahead over
        uint64_t adopted = 0;       // sub-folders of folders the walk listed, read ahead again
        uint64_t waitNs = 0;        // the walk waiting for a worker to finish a listing
        uint64_t lockContended = 0; // worker lock acquisitions that found the lock taken
        uint64_t lockWaitNs = 0;
        uint64_t cappedWaits = 0;
        uint64_t takeNs = 0, takeLockNs = 0;  // the walk inside take(), and acquiring the lock there
        uint64_t slept = 0, sleptNs = 0;      // the walk asleep: nothing it could list meanwhile
        uint64_t idleWaits = 0, idleNs = 0;   // workers with no folder to list
    };
    Stats stats();

private:
    enum class State { Pending, Listing, Done };
    struct Node {
        std::string path;              // ends in "/"; never changed once the node is linked
        std::vector<uint32_t> order;   // child indices from the root: walk order
        State state = State::Pending;
        std::unique_ptr<Listing> listing;
        bool discarded = false;  // read ahead, then found to be behind the walk
        bool failed = false;     // memory ran short while listing: the walk lists it itself
        std::atomic<bool> finished{false};  // Done or discarded: what the walk spins on, unlocked
        HeldFolderPtr parent;  // the open parent, while the node waits for a worker
    };
    using NodePtr = std::shared_ptr<Node>;
    // A listed folder whose sub-folders are not all handed to workers yet. Its sub-folders
    // are kept as names, not as folders of their own, so a folder of 200,000 sub-folders
    // costs their names' bytes until each is due.
    struct Frontier {
        std::string path;
        std::vector<uint32_t> order;
        SubdirNames names;
        uint32_t next = 0;  // the first sub-folder not handed out
        HeldFolderPtr dir;  // the folder itself, open, when descriptors were to spare
    };
    using FrontierPtr = std::shared_ptr<Frontier>;
    // A path with its hash, computed before the lock is taken; the text is the node's own.
    struct Key {
        std::string_view path;
        size_t hash;
        bool operator==(const Key& o) const { return hash == o.hash && path == o.path; }
    };
    struct KeyHash {
        size_t operator()(const Key& k) const { return k.hash; }
    };
    static Key keyOf(std::string_view path) { return {path, std::hash<std::string_view>{}(path)}; }
    struct WalkOrder {
        bool operator()(const NodePtr& a, const NodePtr& b) const { return a->order < b->order; }
    };
    // Frontiers by the walk order of their next sub-folder: the first is the earliest
    // folder due.
    struct NextOrder {
        bool operator()(const FrontierPtr& a, const FrontierPtr& b) const;
    };

    void work();
    // Lists the node's folder; its sub-folders' names go to `subdirs`.
    void list(Node& node, const HeldFolderPtr& parent, SubdirNames& subdirs, HeldFolderPtr* keep);
    // The frontier of a listed folder's sub-folders (null when it has none), made before
    // the lock is taken.
    FrontierPtr frontierOf(const Node& node, SubdirNames& subdirs, HeldFolderPtr dir);
    void finishLocked(const NodePtr& node, FrontierPtr frontier);
    // The node of the earliest folder due (in `spare` when given), taken from its frontier.
    NodePtr nextDueLocked(NodePtr spare);
    // Whether the earliest folder due is `path`.
    bool nextDueIsLocked(std::string_view path) const;
    void eraseLocked(const NodePtr& node);
    void resetLocked();
    void dropBeforeLocked(const std::vector<uint32_t>& order);
    // The walk waits for `node`, in slices, telling the waiter in force.
    void waitFor(std::unique_lock<SpinningMutex>& lock, const NodePtr& node);

    const size_t cap_;
    const bool readAhead_;
    // Whether the walk spins a little before it sleeps: only with a CPU beside the
    // workers', or the spinning takes the time of the listing it waits for.
    const bool spin_;
    std::mutex consumer_;  // one walk takes at a time
    SpinningMutex mutex_;
    std::condition_variable_any workCv_, doneCv_;
    std::unordered_map<Key, NodePtr, KeyHash> byPath_;
    std::set<FrontierPtr, NextOrder> frontiers_;
    std::set<NodePtr, WalkOrder> ready_;
    NodePtr urgent_;  // the folder the walk waits for that no worker has started
    size_t untaken_ = 0;
    int cappedWorkers_ = 0;  // waiting for the walk to take listings
    int idleWorkers_ = 0;    // waiting for folders to list
    const Node* awaited_ = nullptr;  // the folder the walk waits for, if any
    uint64_t generation_ = 0;
    std::vector<uint32_t> lastTaken_;
    // The folder the walk took last, when take() did not deliver it (the walk lists it
    // itself), and the generation it was taken in: the one folder whose sub-folders may
    // be adopted.
    std::string undelivered_;
    uint64_t undeliveredGeneration_ = 0;
    bool stop_ = false;
    Stats stats_;
    std::vector<std::thread> workers_;
};

// Threads for the walk's enumeration, the walk's own among them: PLOVERIX_WALK_THREADS
// when set, else the CPUs the process may run on. One thread means one worker, which
// reads ahead as the many do: the walk's thread (the window's) never lists a folder, so
// it is never caught in a file system that stops answering.
int walkThreads();
// The CPUs the calling thread may run on (its affinity), at least 1.
int usableCpus();
// For tests and benchmarks: the thread count and cap in force from now on (0 = default).
void configureWalk(int threads, size_t cap = 0);
// The thread count and cap in force (the cap 0: kDefaultCap), without starting anything.
struct WalkSettings {
    int threads = 1;
    size_t cap = 0;
};
WalkSettings walkSettings();
// The engine in force, or nullptr for the sequential path (no thread could be started).
Engine* engine();

constexpr size_t kDefaultCap = 64 * 1024;

}  // namespace win::readahead
