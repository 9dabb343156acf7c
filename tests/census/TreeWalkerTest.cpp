// The tree walker against the one-thread walk, on real trees of every shape that has
// broken a walk, and on failures injected below its listing.
#include "census/TreeWalker.h"

#include "../bench/BenchTrees.h"
#include "census/FakeListing.h"
#include "census/WalkOracle.h"
#include "support/TreeBuilder.h"
#include "system/services/EnumDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

using walkoracle::Outcome;

const QString kRoot = QStringLiteral("T:\\");

// A folder of `files` files of `types` types (in several spellings) and a few
// sub-folders among them.
void hugeFolder(const fixture::Dir& d, int files, int types) {
    for (int i = 0; i < files; ++i) {
        const int t = i % types;
        d.file("f" + std::to_string(i) + "." + (i % 3 == 0 ? "T" : "t") + std::to_string(t), uint64_t(i));
        if (i % 2500 == 7) d.mkdir("sub" + std::to_string(i)).file("in.sub", 3);
    }
}

// A chain deeper than PATH_MAX with a side folder at every level: more folders wait for
// their sub-folders to be opened than the walker keeps open.
void deepChain(const fixture::Dir& root) {
    fixture::Dir d = root.mkdir("deepdir");
    for (int level = 0; level < 700; ++level) {
        d.mkdir("side").file("s.side", uint64_t(level));
        d.file("level.L" + std::to_string(level % 5), 1);
        d = d.mkdir("deepdir");
    }
    d.file("bottom.deep", 7);
}

void links(const fixture::Dir& root) {
    const fixture::Dir real = root.mkdir("real");
    real.file("a.txt", 5);
    real.mkdir("inner").file("b.doc", 6);
    root.symlink("toReal", "real");
    root.symlink("toFile.lnk", "real/a.txt");
    root.symlink("toRoot", "/");
    real.symlink("up", "..");
    root.symlink("loop", "loop");
}

void emptyFolders(const fixture::Dir& root) {
    for (int i = 0; i < 50; ++i) root.mkdir("e" + std::to_string(i)).mkdir("deeper").mkdir("deepest");
    root.mkdir("e7").file("only.one", 1);
}

struct Shape {
    const char* what;
    std::function<void(const std::string& path)> build;
};

// Catches a walker that loses, doubles or reorders a folder or a file, mixes up two
// folders, takes another spelling or order of types, or ends with other counter texts,
// on each shape, at 1, 2, 8 and all threads and with a cap of one entry.
TEST(TreeWalker, EqualsTheOneThreadWalkOnEveryShape) {
    const Shape shapes[] = {
        {"real-shaped", [](const std::string& p) { bench::realTree(p, 12000); }},
        {"four files per folder", [](const std::string& p) { bench::smallFolders(p, 4000); }},
        {"one folder of thousands of folders", [](const std::string& p) { bench::wideFolder(p, 3000); }},
        {"odd names", [](const std::string& p) { fixture::buildOddTree(fixture::Dir(::open(p.c_str(), O_RDONLY | O_DIRECTORY))); }},
        {"a folder larger than a slot", [](const std::string& p) {
             hugeFolder(fixture::Dir(::open(p.c_str(), O_RDONLY | O_DIRECTORY)), 10000, 300);
         }},
        {"a folder of 20,000 types", [](const std::string& p) {
             hugeFolder(fixture::Dir(::open(p.c_str(), O_RDONLY | O_DIRECTORY)), 20000, 20000);
         }},
        {"a chain beyond PATH_MAX", [](const std::string& p) { deepChain(fixture::Dir(::open(p.c_str(), O_RDONLY | O_DIRECTORY))); }},
        {"links", [](const std::string& p) { links(fixture::Dir(::open(p.c_str(), O_RDONLY | O_DIRECTORY))); }},
        {"empty folders", [](const std::string& p) { emptyFolders(fixture::Dir(::open(p.c_str(), O_RDONLY | O_DIRECTORY))); }},
    };
    for (const Shape& shape : shapes) {
        SCOPED_TRACE(shape.what);
        fixture::TempTree tree;
        shape.build(tree.path());
        const walkoracle::Drive drive(tree.path());
        walkoracle::expectSameWalk(kRoot);
    }
}

// Catches a file of several names counted at another name than the first met in walk
// order (another type), or more than once, or a name skipped when counting all names.
TEST(TreeWalker, HardLinksCountOnceAtTheFirstNameMet) {
    fixture::TempTree tree;
    {
        const fixture::Dir root = tree.root();
        const fixture::Dir a = root.mkdir("a");
        const fixture::Dir b = root.mkdir("b");
        for (int i = 0; i < 20; ++i) a.file("x" + std::to_string(i) + ".first", uint64_t(100 + i));
        for (int i = 0; i < 20; ++i) {
            const std::string from = tree.path() + "/a/x" + std::to_string(i) + ".first";
            const std::string to = tree.path() + "/b/y" + std::to_string(i) + (i % 2 ? ".second" : ".FIRST");
            ASSERT_EQ(::link(from.c_str(), to.c_str()), 0);
        }
        root.file("alone.first", 1);
    }
    const walkoracle::Drive drive(tree.path());
    for (const bool once : {false, true}) {
        SCOPED_TRACE(once);
        walkoracle::expectSameWalk(kRoot, {once});
        EXPECT_EQ(walkoracle::walker(kRoot, 4, 0, {once}).files, once ? 21 : 41);  // guards the fixture
    }
}

// Catches a walker that counts or enters what was excluded, or leaves out what was not:
// patterns of names, of paths, of folders only, at every depth and in a folder that
// streams through several slots.
TEST(TreeWalker, ExcludedEntriesAreNeitherCountedNorEnteredAsByTheOneThreadWalk) {
    fixture::TempTree tree;
    {
        const fixture::Dir root = tree.root();
        fixture::buildOddTree(root);
        hugeFolder(root.mkdir("huge"), 9000, 40);
        const fixture::Dir src = root.mkdir("src");
        src.mkdir("build").file("out.o", 100);
        src.mkdir("keep").mkdir("build").file("deeper.o", 200);
        src.file("main.c", 10);
        src.file("main.o", 20);
        root.mkdir("node_modules").file("x.js", 5);
    }
    const walkoracle::Drive drive(tree.path());
    const std::vector<std::vector<QString>> patternSets = {
        {"*.o"},
        {"build/"},
        {"src/keep/**"},
        {"node_modules", "*.T1?", "sub dir"},
        {"huge/f1*"},
    };
    for (const auto& patterns : patternSets) {
        SCOPED_TRACE(patterns.front().toStdString());
        census::Exclusions ex;
        for (const QString& p : patterns) ASSERT_TRUE(ex.add(p));
        walkoracle::expectSameWalk(kRoot, {false, &ex});
        EXPECT_LT(walkoracle::walker(kRoot, 4, 0, {false, &ex}).files, walkoracle::walker(kRoot, 4, 0).files)
            << "the patterns leave nothing out: the fixture shows nothing";
    }
}

// Asks the walk to stop at its tenth checkpoint.
class Stopper final : public census::WalkProgress {
public:
    void filesCounted(int64_t n) override { files = n; }
    void typesFound(int64_t) override {}
    void checkpoint() override {
        if (++checkpoints == 10) stop = true;
    }
    void stillWaiting(std::chrono::milliseconds) override {}
    void waitingFor(const QString&) override {}
    void answered() override {}
    std::atomic<bool> stop{false};
    int checkpoints = 0;
    int64_t files = 0;
};

// Catches a walk that goes on to the end when asked to stop, or reports a stopped walk
// as complete.
TEST(TreeWalker, AStopAskedForEndsTheWalkAtItsNextCheck) {
    fixture::TempTree tree;
    bench::smallFolders(tree.path(), 4000);
    const walkoracle::Drive drive(tree.path());
    for (const int threads : {1, 8}) {
        SCOPED_TRACE(threads);
        Stopper stopper;
        census::Tally tally;
        census::ResetTally(tally);
        int32_t files = 0;
        const auto r = census::WalkTree(tally, kRoot, files, census::WalkUi{&stopper, false, &stopper.stop, nullptr},
                                        census::TreeWalkOptions{threads, 0, nullptr});
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(int(r->error), int(census::WalkError::Stopped));
        EXPECT_LT(files, 4000);
        EXPECT_EQ(int64_t(files), stopper.files);
    }
}

// Runs `check` in a child process as an ordinary user (root passes every permission
// check); 77 when that cannot be arranged.
template <class F>
int asOrdinaryUser(F check) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(77);
        ::_exit(check());
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// The configurations that differ from the one-thread walk, as bits.
int differences(const QString& target) {
    const Outcome want = walkoracle::oneThread(target);
    int bits = 0, bit = 1;
    for (const walkoracle::Config& c : walkoracle::configs()) {
        if (!(walkoracle::walker(target, c.threads, c.cap) == want)) bits |= bit;
        bit <<= 1;
    }
    if (want.unreadable != 4) bits |= bit;  // guards the fixture
    return bits;
}

// Catches folders without read or search permission counted otherwise than by the
// one-thread walk: as folders of files of size 0, as several unreadable folders where
// the system refuses one, or named out of walk order.
TEST(TreeWalker, UnreadableFoldersAsTheOneThreadWalkSeesThem) {
    fixture::TempTree tree;
    {
        const fixture::Dir root = tree.root();
        root.file("top.txt", 1);
        const struct {
            const char* name;
            mode_t mode;
            bool withFiles, withFolders;
        } dirs[] = {
            {"noRead", 0311, true, true},
            {"noSearchFiles", 0644, true, false},
            {"noSearchFolders", 0644, false, true},
            {"noSearchBoth", 0644, true, true},
            {"open", 0755, true, true},
        };
        for (const auto& d : dirs) {
            const fixture::Dir sub = root.mkdir(d.name);
            if (d.withFolders)
                for (const char* f : {"f1", "f2", "f3"}) sub.mkdir(f).file("in.x", 2);
            if (d.withFiles) {
                sub.file("a.txt", 5);
                sub.file("b.txt", 6);
            }
            root.chmod(d.name, d.mode);
        }
    }
    const walkoracle::Drive drive(tree.path());
    const int code = asOrdinaryUser([] { return differences(kRoot); });
    if (code == 77) GTEST_SKIP() << "cannot switch to an unprivileged user (uid 65534) here";
    EXPECT_EQ(code, 0) << "bits: the configurations that differ (the last: the fixture's unreadable count)";
}

// Catches a walker that enters another mount inside the tree (counting it twice, or
// looping) or counts it as unreadable.
TEST(TreeWalker, AnotherMountInsideTheTreeIsNotEntered) {
    fixture::TempTree tree;
    {
        const fixture::Dir root = tree.root();
        const fixture::Dir a = root.mkdir("a");
        a.file("x.txt", 3);
        a.mkdir("self");
        a.mkdir("plain").file("y.txt", 4);
    }
    const std::string a = tree.path() + "/a";
    const walkoracle::Drive drive(tree.path());
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(a.c_str(), (a + "/self").c_str(), nullptr, MS_BIND, nullptr) != 0)
            ::_exit(77);
        const Outcome want = walkoracle::oneThread(kRoot);
        int bits = want.files == 2 && want.unreadable == 0 ? 0 : 1;
        for (const int threads : {1, 4})
            if (!(walkoracle::walker(kRoot, threads, 0) == want)) bits |= 2;
        ::_exit(bits);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot create a private mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "the one-thread walk entered the mount: the fixture shows nothing";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the walker differs from the one-thread walk";
}

// The path of an open descriptor.
std::string pathOf(int fd) {
    char buf[4096];
    const ssize_t n = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buf, sizeof buf);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

// One record per getdents call, so a failure can come between names; the folder
// `failing` fails with EIO once `after` names of it were read. Counts every examination.
class FaultySys : public win::enumdir::SysCalls {
public:
    std::string failing;
    int after = 0;
    std::atomic<int> statxCalls{0};
    std::atomic<int> delivered{0};
    long getdents(int fd, void* buffer, size_t size) override {
        const bool target = !failing.empty() && pathOf(fd).size() >= failing.size() &&
                            pathOf(fd).compare(pathOf(fd).size() - failing.size(), failing.size(), failing) == 0;
        if (!target) return SysCalls::getdents(fd, buffer, size);
        if (delivered >= after) {
            errno = EIO;
            return -1;
        }
        const long n = SysCalls::getdents(fd, buffer, 40);
        if (n > 0) {
            const char* name = static_cast<const char*>(buffer) + 19;
            if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0) ++delivered;
        }
        return n;
    }
    int statx(int dirfd, const char* name, int flags, unsigned mask, struct statx* out) override {
        ++statxCalls;
        return SysCalls::statx(dirfd, name, flags, mask, out);
    }
};

// Catches a listing that fails part-way passing for a whole folder (counted short
// without a word), or losing what it listed before the failure, or the folders after it.
TEST(TreeWalker, AListingThatFailsPartWayCountsWhatWasListedAndSaysSo) {
    fixture::TempTree tree;
    {
        const fixture::Dir root = tree.root();
        root.file("r.a", 1);
        const fixture::Dir half = root.mkdir("half");
        for (int i = 0; i < 6; ++i) half.file("h" + std::to_string(i) + ".h", 10);
        root.mkdir("after").file("z.z", 100);
    }
    const walkoracle::Drive drive(tree.path());
    for (const int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        FaultySys sys;
        sys.failing = "/half";
        sys.after = 2;
        const Outcome got = walkoracle::walker(kRoot, threads, 0, {}, &sys);
        EXPECT_EQ(got.cutShort, 1);
        EXPECT_EQ(got.files, 1 + 2 + 1);
        EXPECT_EQ(got.walkBytes, 1 + 20 + 100);
        EXPECT_EQ(got.unreadable, 0);
    }
}

// Catches a folder too large for one slot that is read again (its names examined twice)
// or held whole, when it streams through the merge in slots.
TEST(TreeWalker, AFolderLargerThanTheLookAheadIsReadOnce) {
    fixture::TempTree tree;
    hugeFolder(tree.root(), 9000, 50);
    const walkoracle::Drive drive(tree.path());
    const Outcome want = walkoracle::oneThread(kRoot);
    for (const size_t cap : {size_t(1), size_t(64), size_t(0)}) {
        SCOPED_TRACE(cap);
        FaultySys counting;
        walkoracle::expectSame(want, walkoracle::walker(kRoot, 4, cap, {}, &counting));
        EXPECT_EQ(counting.statxCalls.load(), 9000 + 4);  // every file once, and the sub-folders' files
    }
}

// Listings as from a disk: each examination waits a little, and the blocks read grow by
// 256 KiB each time they are asked for (or never, for a tree in the cache). Tells which
// threads examined.
class DiskReads : public win::enumdir::SysCalls {
public:
    bool reads = true;
    int statx(int dirfd, const char* name, int flags, unsigned mask, struct statx* out) override {
        {
            std::lock_guard lock(m_);
            threads_.insert(std::this_thread::get_id());
        }
        if (reads) std::this_thread::sleep_for(std::chrono::microseconds(100));
        return SysCalls::statx(dirfd, name, flags, mask, out);
    }
    int64_t blocksRead() override { return reads ? blocks_ += 512 : 0; }
    size_t threads() {
        std::lock_guard lock(m_);
        return threads_.size();
    }

private:
    std::atomic<int64_t> blocks_{0};
    std::mutex m_;
    std::set<std::thread::id> threads_;
};

// Catches a walk read from the disk that stays on its CPU-bound workers (each waiting
// for the device in turn), one of a single walk thread that gets more, one from the
// cache that gets more, and workers joining mid-walk that lose, double or reorder a
// folder.
TEST(TreeWalker, WorkersJoinWhenListingsReadFromTheDisk) {
    fixture::TempTree tree;
    bench::realTree(tree.path(), 3000);
    const walkoracle::Drive drive(tree.path());
    const Outcome want = walkoracle::oneThread(kRoot);
    const struct {
        int threads;
        bool reads;
        bool joined;
    } cases[] = {{2, true, true}, {1, true, false}, {2, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, " << (c.reads ? "from the disk" : "cached"));
        DiskReads sys;
        sys.reads = c.reads;
        walkoracle::expectSame(want, walkoracle::walker(kRoot, c.threads, 0, {}, &sys));
        if (c.joined) EXPECT_GT(sys.threads(), size_t(c.threads));
        else EXPECT_LE(sys.threads(), size_t(c.threads));
    }
}

// Sizes as the system would give them for files of the program's limits: each "huge"
// file has the size its name's number says, in TiB.
class HugeSizes : public win::enumdir::SysCalls {
public:
    int statx(int dirfd, const char* name, int flags, unsigned mask, struct statx* out) override {
        const int r = SysCalls::statx(dirfd, name, flags, mask, out);
        if (r == 0) out->stx_size = sizeOf(name, out->stx_size);
        return r;
    }
    static uint64_t sizeOf(const std::string& name, uint64_t real) {
        if (name.rfind("huge", 0) != 0) return real;
        return std::stoull(name.substr(4, name.find('.') - 4)) << 40;
    }
};

// The tree as a fixed listing in the system's order, with the same sizes.
void listingOf(int fd, const QString& pattern, censustest::Listing& out) {
    std::vector<censustest::Entry> entries;
    for (const std::string& n : fixture::namesIn(fd)) {
        struct stat st;
        ASSERT_EQ(::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
        const QString name = QString::fromStdString(n);
        if (S_ISDIR(st.st_mode)) {
            entries.push_back(censustest::Entry::dir(name));
            const int sub = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            listingOf(sub, pattern.chopped(1) + name + "\\*", out);
            ::close(sub);
        } else {
            entries.push_back(censustest::Entry::file(name, HugeSizes::sizeOf(n, uint64_t(st.st_size))));
        }
    }
    out.dirs[pattern] = entries;
}

// Catches an overflow detected at another file than by the one-thread walk, or a tally
// that then describes other files than those before the one that would overflow.
TEST(TreeWalker, PassingALimitStopsAtTheSameFileAsTheOneThreadWalk) {
    const struct {
        const char* what;
        std::vector<std::string> rootFiles, subFiles;
    } cases[] = {
        {"the byte limit passed in a sub-folder", {"huge200.a", "small.b", "huge200.c"}, {"huge200.a", "huge200.d", "x.e"}},
        {"the byte limit passed in the root", {"huge400.a", "huge400.b", "huge400.c"}, {"y.f"}},
        {"one file past the limit", {"small.a", "huge900000.z", "small.b"}, {"q.q"}},
        {"just at the limit", {"huge838.a"}, {"small.a"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fixture::TempTree tree;
        {
            const fixture::Dir root = tree.root();
            for (const std::string& f : c.rootFiles) root.file(f, 3);
            const fixture::Dir sub = root.mkdir("sub");
            for (const std::string& f : c.subFiles) sub.file(f, 4);
        }
        censustest::Listing listing;
        listingOf(tree.root().fd(), QStringLiteral("T:\\*"), listing);
        Outcome want;
        {
            win::ServicesOverride use(listing);
            want = walkoracle::oneThread(kRoot);
        }
        const walkoracle::Drive drive(tree.path());
        for (const walkoracle::Config& config : walkoracle::configs()) {
            SCOPED_TRACE(testing::Message() << config.threads << " threads, cap " << config.cap);
            HugeSizes sys;
            Outcome got = walkoracle::walker(kRoot, config.threads, config.cap, {}, &sys);
            got.walkDisk = want.walkDisk;  // the listing knows no blocks
            got.disk = want.disk;
            walkoracle::expectSame(want, got);
        }
    }
}

}  // namespace
