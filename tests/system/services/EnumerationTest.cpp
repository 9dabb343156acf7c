// The directory enumeration over real trees: odd names, odd entries, sizes, depth,
// permissions, mounts, and failures injected below it.
#include "support/WalkBoxes.h"
#include "system/services/Drives.h"
#include "system/services/EnumDir.h"
#include "system/services/LinuxServices.h"
#include "system/services/ReadAhead.h"
#include "system/services/WinPath.h"

#include "support/FakeForms.h"
#include "support/TreeBuilder.h"

#include "census/FindFilesUnicode.h"

#include "../bench/BenchTrees.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <climits>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using fixture::Seen;
using SeenMap = std::map<std::string, Seen>;

std::u16string units(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())); }

// Everything a walk saw through the services, in the order it saw it.
struct Trace {
    std::vector<std::u16string> events;  // every FindFirstFileW and every entry delivered
    SeenMap seen;                        // relative Linux path -> what was reported
    std::vector<std::pair<std::string, QString>> dirs;  // relative path, Windows form entered
    int duplicates = 0;
    int invalid = 0;
};

// Walks the way the census does: a directory's entries first, then its sub-directories
// in listing order, each entered by the Windows-form path built from the mapped names.
void walk(const QString& winDir, const std::string& rel, Trace& t, int maxDepth = 1 << 20) {
    win::SystemServices& s = win::linuxServices();
    win::WIN32_FIND_DATAW fd;
    const QString pattern = winDir + QLatin1Char('*');
    const win::HANDLE h = s.FindFirstFileW(pattern, &fd);
    t.events.push_back(u"open " + units(pattern) + (h == win::INVALID_HANDLE_VALUE ? u" refused" : u""));
    t.dirs.emplace_back(rel, winDir);
    if (h == win::INVALID_HANDLE_VALUE) {
        ++t.invalid;
        return;
    }
    std::vector<std::pair<QString, std::string>> subs;
    do {
        const QString name = QString::fromUtf16(fd.cFileName);
        const uint64_t size = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        t.events.push_back(units(name) + u" " + units(QString::number(fd.dwFileAttributes)) + u" " +
                           units(QString::number(size)));
        if (name == QLatin1String(".") || name == QLatin1String("..")) continue;
        const QByteArray b = win::nameToBytes(name);
        const std::string relp = rel.empty() ? b.toStdString() : rel + "/" + b.toStdString();
        const bool isDir = (fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (!t.seen.emplace(relp, Seen{isDir, isDir ? 0 : size}).second) ++t.duplicates;
        if (isDir) subs.emplace_back(name, relp);
    } while (s.FindNextFileW(h, &fd));
    s.FindClose(h);
    if (maxDepth <= 0) return;
    for (const auto& [name, relp] : subs) walk(winDir + name + QLatin1Char('\\'), relp, t, maxDepth - 1);
}

class Enumeration : public ::testing::TestWithParam<int> {
protected:
    void SetUp() override {
        table_ = {win::DriveMount{'T', QByteArray::fromStdString(tree_.path()), "", "", 0, 0, 0}};
        win::setDriveTableForTests(&table_);
        win::readahead::configureWalk(GetParam(), 64);
    }
    void TearDown() override {
        win::readahead::configureWalk(0);
        win::setDriveTableForTests(nullptr);
    }
    SeenMap independent() const {
        SeenMap m;
        fixture::listIndependently(tree_.root().fd(), "", m);
        return m;
    }

    fixture::TempTree tree_;
    std::vector<win::DriveMount> table_;
};

// Catches lost, invented, renamed or mis-sized entries, followed links and names that
// collide: the walk through the services sees exactly what readdir and lstat see.
TEST_P(Enumeration, OddNameTreeMatchesIndependentListing) {
    fixture::buildOddTree(tree_.root());
    Trace t;
    walk("T:\\", "", t);
    EXPECT_EQ(t.duplicates, 0);
    const SeenMap expected = independent();
    EXPECT_EQ(t.seen.size(), expected.size());
    for (const auto& [rel, seen] : expected) {
        auto it = t.seen.find(rel);
        if (it == t.seen.end()) {
            ADD_FAILURE() << "missing: " << rel;
            continue;
        }
        EXPECT_EQ(it->second, seen) << rel;
    }
    for (const auto& [rel, seen] : t.seen)
        if (!expected.count(rel)) ADD_FAILURE() << "invented: " << rel;
    // Only the empty folder has nothing to enumerate; every other folder was entered.
    EXPECT_EQ(t.invalid, 1);
    // Every folder met maps back to the Windows form it was entered by.
    for (const auto& [rel, winDir] : t.dirs) {
        const std::string linux = tree_.path() + (rel.empty() ? "" : "/" + rel);
        bool ok = false;
        QString back = win::fromLinuxPath(QByteArray::fromStdString(linux), &ok);
        EXPECT_TRUE(ok) << rel;
        if (!back.endsWith(QLatin1Char('\\'))) back += QLatin1Char('\\');
        EXPECT_EQ(units(back), units(winDir)) << rel;
    }
}

// Catches sizes cut to 32 bits or halves swapped: each size arrives exactly.
TEST_P(Enumeration, LargeSparseSizesSplitIntoHalves) {
    const struct {
        const char* name;
        uint64_t size;
    } sizes[] = {
        {"zero", 0},
        {"4GiB-1", 4294967295ull},
        {"2GiB", 2147483648ull},
        {"4GiB", 4294967296ull},
        {"6GiB", 6442450944ull},
        {"1TiB", 1ull << 40},
    };
    const fixture::Dir root = tree_.root();
    for (const auto& s : sizes) root.file(s.name, s.size);
    std::map<std::string, uint64_t> got;
    win::WIN32_FIND_DATAW fd;
    win::SystemServices& svc = win::linuxServices();
    const win::HANDLE h = svc.FindFirstFileW("T:\\*", &fd);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    do {
        got[QString::fromUtf16(fd.cFileName).toStdString()] = (uint64_t(fd.nFileSizeHigh) << 32) | fd.nFileSizeLow;
        EXPECT_EQ(fd.dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY, 0u);
    } while (svc.FindNextFileW(h, &fd));
    svc.FindClose(h);
    for (const auto& s : sizes) EXPECT_EQ(got[s.name], s.size) << s.name;
}

// Catches a walk that stops at PATH_MAX, or one that goes past the layer's limit: a
// tree of 200-byte names is enumerated down to the folder whose pattern is exactly
// 32,767 units long, and the folder one level deeper contributes nothing.
TEST_P(Enumeration, DeepTreeToThePathLimit) {
    constexpr int kLevels = 166;  // "T:\" + k * 201 + "*" = 4 + 201k: k = 163 is 32,767 units
    {
        fixture::Dir d = tree_.root();
        for (int level = 0; level < kLevels; ++level) {
            d.file("f" + std::to_string(level) + ".lvl", uint64_t(level));
            std::string name(200, 'n');
            name.replace(0, std::to_string(level).size(), std::to_string(level));
            d = d.mkdir(name);
        }
    }
    Trace t;
    walk("T:\\", "", t);
    int deepestFile = -1;
    for (int level = 0; level < kLevels; ++level) {
        const std::string f = "f" + std::to_string(level) + ".lvl";
        bool found = false;
        for (const auto& [rel, seen] : t.seen)
            if (rel.size() >= f.size() && rel.compare(rel.size() - f.size(), f.size(), f) == 0) {
                found = true;
                EXPECT_EQ(seen.size, uint64_t(level));
            }
        if (found) deepestFile = level;
        else break;
    }
    EXPECT_EQ(deepestFile, 163);
    ASSERT_GT(tree_.path().size() + 163 * 201, size_t(PATH_MAX));
    // The folder at depth 164 was asked for and refused: its pattern is 32,968 units.
    EXPECT_EQ(t.invalid, 1);
    EXPECT_EQ(units(t.dirs.back().second).size() + 1, size_t(4 + 201 * 164));
}

INSTANTIATE_TEST_SUITE_P(Threads, Enumeration, ::testing::Values(1, 4),
                         [](const auto& info) { return info.param == 1 ? "Sequential" : "ReadAhead"; });

// A generated tree with many folders, odd names and many types (a fixed seed).
void buildGeneratedTree(const fixture::Dir& root, int folders) {
    std::mt19937 rng(7);
    const std::vector<std::string> stems = {"a", "Report", "x\xff", "tab\t", "back\\", "\xef\x80\x81", ".hidden",
                                            "caf\xc3\xa9", "line\n", "dot.", "UPPER", "lower"};
    int made = 0;
    std::vector<std::pair<fixture::Dir, int>> todo;
    todo.emplace_back(root.mkdir("gen"), 0);
    while (!todo.empty()) {
        auto [dir, depth] = std::move(todo.back());
        todo.pop_back();
        const int files = int(rng() % 14);
        for (int i = 0; i < files; ++i) {
            const std::string type = (rng() % 2 ? "T" : "t") + std::to_string(rng() % 300);
            dir.file(stems[rng() % stems.size()] + std::to_string(i) + "." + type, rng() % 5000);
        }
        if (rng() % 5 == 0) dir.symlink("link" + std::to_string(made), "..");
        const int subs = depth < 7 ? 1 + int(rng() % 4) : 0;
        for (int i = 0; i < subs && made < folders; ++i, ++made)
            todo.emplace_back(dir.mkdir(stems[rng() % stems.size()] + "d" + std::to_string(i)), depth + 1);
    }
}

// The walk with one thread is the reference: every other thread count and cap, a walk
// abandoned halfway, and a folder asked for twice must give exactly its sequence.
TEST(EnumerationReadAhead, ParallelWalkIsByteForByteTheSequentialOne) {
    fixture::TempTree tree;
    buildGeneratedTree(tree.root(), 600);
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);

    win::readahead::configureWalk(1);
    Trace reference;
    walk("T:\\", "", reference);
    ASSERT_GT(reference.dirs.size(), 500u);

    const struct {
        int threads;
        size_t cap;
    } configs[] = {{2, 0}, {8, 0}, {8, 1}, {15, 40}};
    for (const auto& c : configs) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, cap " << c.cap);
        win::readahead::configureWalk(c.threads, c.cap);
        // A walk that stops after the top folders leaves read-ahead behind...
        Trace abandoned;
        walk("T:\\gen\\", "gen", abandoned, 1);
        // ... and one that enters a folder met earlier goes back on its prediction.
        Trace again;
        walk("T:\\", "", again, 2);
        walk("T:\\gen\\", "gen", again, 1);
        Trace t;
        walk("T:\\", "", t);
        EXPECT_EQ(t.events, reference.events);
        EXPECT_LE(win::readahead::engine()->untakenEntries(), size_t(c.cap ? c.cap : win::readahead::kDefaultCap) + 200);
    }
    win::readahead::configureWalk(0);
    win::setDriveTableForTests(nullptr);
}

// What a whole census of a tree gives: every type as spelled, in order, its count and
// bytes, the sum, and every text the counters showed.
struct Census {
    std::vector<QString> names;
    std::vector<int32_t> counts;
    std::vector<int64_t> bytes;
    int64_t total = 0;
    int32_t files = 0;
    QString processed, types;  // the counters' final texts
    bool operator==(const Census&) const = default;
};

// The census the program takes (the walker), or the one-thread walk's.
Census censusOf(const QString& target, bool oneThread = false) {
    census::Tally tally;
    census::ResetTally(tally);
    fake::TextBox processed, types;
    fake::EventPump pump;
    Census c;
    testing_walk::WalkBoxes shown{&processed, &types, &pump};
    c.total = oneThread ? census::FindFilesOneThread(tally, target, c.files, shown.ui()).bytes
                        : census::FindFilesUnicode(tally, target, "*", c.files, shown.ui()).bytes;
    c.names = tally.TypeNames;
    c.counts = tally.TypeCounts;
    c.bytes = tally.TypeBytes;
    c.processed = processed.text;
    c.types = types.text;
    return c;
}

// The benchmark's shapes of real disks, small: a dozen files per folder heavy-tailed
// with deep chains, big folders and ~2,100 types in several spellings; four files per
// folder; one folder of thousands of folders. Catches a read-ahead that loses, doubles
// or reorders a folder, or mixes up two, on the shapes the speed is measured on: at
// every thread count and cap the census (types, spellings, order, counts, bytes,
// counter texts) and every entry delivered are exactly those of the one-thread walk.
TEST(EnumerationReadAhead, RealShapedTreesWalkExactlyAsWithOneThread) {
    fixture::TempTree tree;
    bench::realTree(tree.path() + "/real", 12000);
    bench::smallFolders(tree.path() + "/small", 4000);
    bench::wideFolder(tree.path() + "/wide", 3000);
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    for (const char* shape : {"real", "small", "wide"}) {
        SCOPED_TRACE(shape);
        const QString target = QStringLiteral("T:\\") + shape + "\\";
        win::readahead::configureWalk(1);
        const Census reference = censusOf(target, true);
        Trace referenceTrace;
        walk(target, "", referenceTrace);
        EXPECT_GE(reference.files, 3000);
        const struct {
            int threads;
            size_t cap;
        } configs[] = {{2, 0}, {8, 0}, {15, 64}, {4, 1}};
        for (const auto& c : configs) {
            SCOPED_TRACE(testing::Message() << c.threads << " threads, cap " << c.cap);
            win::readahead::configureWalk(c.threads, c.cap);
            EXPECT_TRUE(censusOf(target) == reference);
            Trace t;
            walk(target, "", t);
            EXPECT_TRUE(t.events == referenceTrace.events);
        }
    }
    win::readahead::configureWalk(0);
    win::setDriveTableForTests(nullptr);
}

// Catches a read-ahead whose memory grows with the width of one folder: the folders it
// knows of stay bounded by its cap while a folder of 10,000 sub-folders is walked.
TEST(EnumerationReadAhead, OneWideFolderHoldsBoundedFolders) {
    fixture::TempTree tree;
    bench::wideFolder(tree.path() + "/wide", 10000);
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    constexpr size_t kCap = 2000;
    win::readahead::configureWalk(8, kCap);
    win::readahead::Engine* engine = win::readahead::engine();
    ASSERT_TRUE(engine);
    size_t most = 0, mostEntries = 0;
    fake::EventPump pump;
    fake::TextBox processed;
    int32_t seen = 0;
    // Every pump of the walk (a few per file): a moment to look at what the engine holds.
    census::Tally tally;
    census::ResetTally(tally);
    int32_t files = 0;
    pump.onPump = [&] {
        if (++seen % 97) return;
        most = std::max(most, engine->heldFolders());
        mostEntries = std::max(mostEntries, engine->untakenEntries());
    };
    testing_walk::WalkBoxes shown{&processed, nullptr, &pump};
    census::FindFilesUnicode(tally, "T:\\wide\\", "*", files, shown.ui());
    EXPECT_EQ(files, 10000);
    // Each folder weighs some entries besides its own: a few hundred folders held at
    // most (and one in hand per worker), not 10,000.
    EXPECT_LE(mostEntries, kCap + 8 * 16);
    EXPECT_LE(most, kCap / 8 + 8 + 2) << "a folder held for each sub-folder of the wide one";
    win::readahead::configureWalk(0);
    win::setDriveTableForTests(nullptr);
}

// Catches a thread count taken from all the machine's cores when the process is held to
// fewer, and a walk that loses or reorders entries when its own thread lists beside a
// single worker.
TEST(EnumerationReadAhead, ThreadsFollowTheCpusTheProcessMayRunOn) {
    if (qEnvironmentVariableIsSet("PLOVERIX_WALK_THREADS")) GTEST_SKIP() << "thread count set from outside";
    cpu_set_t original;
    ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &original)) cpus.push_back(c);
    if (cpus.size() < 3) GTEST_SKIP() << "needs three CPUs";
    struct Restore {
        cpu_set_t set;
        ~Restore() {
            sched_setaffinity(0, sizeof set, &set);
            win::readahead::configureWalk(0);
        }
    } restore{original};

    fixture::TempTree tree;
    buildGeneratedTree(tree.root(), 300);
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    win::readahead::configureWalk(1);
    Trace reference;
    walk("T:\\", "", reference);

    const struct {
        int cpus, threads;  // threads 0: the default
        int expectThreads, expectWorkers;  // one thread: one worker
    } cases[] = {{1, 0, 1, 1}, {2, 0, 2, 2}, {3, 0, 3, 3}, {3, 2, 2, 2}, {2, 4, 4, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cpus << " CPUs, " << c.threads << " threads asked for");
        cpu_set_t set;
        CPU_ZERO(&set);
        for (int i = 0; i < c.cpus; ++i) CPU_SET(cpus[size_t(i)], &set);
        ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
        win::readahead::configureWalk(c.threads);
        EXPECT_EQ(win::readahead::walkThreads(), c.expectThreads);
        win::readahead::Engine* engine = win::readahead::engine();
        ASSERT_TRUE(engine);
        EXPECT_EQ(engine->workers(), c.expectWorkers);
        EXPECT_TRUE(engine->readsAhead());
        Trace t;
        walk("T:\\", "", t);
        EXPECT_EQ(t.events, reference.events);
    }
    win::setDriveTableForTests(nullptr);
}

// Runs `check` in a child process and returns its exit code (77: could not arrange).
template <class F>
int inChild(F check) {
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(check());
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}

// Catches folders without read or search permission reported as full of files of
// size 0 (or crashing the walk): both are folders the system refuses to enumerate.
TEST(EnumerationPermissions, UnsearchableAndUnreadableFoldersAreRefused) {
    fixture::TempTree tree;
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    {
        const fixture::Dir root = tree.root();
        const struct {
            const char* name;
            mode_t mode;
        } dirs[] = {{"open", 0755}, {"noSearch", 0644}, {"noRead", 0311}};
        for (const auto& d : dirs) {
            const fixture::Dir sub = root.mkdir(d.name);
            sub.file("a.txt", 5);
            sub.file("b.txt", 6);
            root.chmod(d.name, d.mode);
        }
    }
    const int code = inChild([] {
        if (::geteuid() == 0) {
            // Root passes every permission check; look as an ordinary user would.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                ::setresuid(65534, 65534, 65534) != 0)
                return 77;
        }
        win::SystemServices& s = win::linuxServices();
        win::WIN32_FIND_DATAW fd;
        int failures = 0;
        const win::HANDLE open = s.FindFirstFileW("T:\\open\\*", &fd);
        if (open == win::INVALID_HANDLE_VALUE) failures |= 1;
        else s.FindClose(open);
        if (s.FindFirstFileW("T:\\noSearch\\*", &fd) != win::INVALID_HANDLE_VALUE) failures |= 2;
        if (s.FindFirstFileW("T:\\noRead\\*", &fd) != win::INVALID_HANDLE_VALUE) failures |= 4;
        return failures;
    });
    win::setDriveTableForTests(nullptr);
    if (code == 77) GTEST_SKIP() << "cannot switch to an unprivileged user (uid 65534) here";
    EXPECT_EQ(code & 1, 0) << "a readable folder was refused";
    EXPECT_EQ(code & 2, 0) << "a folder without search permission was listed";
    EXPECT_EQ(code & 4, 0) << "a folder without read permission was listed";
    EXPECT_LT(code, 8);
}

// Catches a walk that enters another mount: a folder bind-mounted inside itself is
// left out (else the walk would count the tree twice, or loop).
TEST(EnumerationMounts, MountRootInsideTheTreeIsNotEntered) {
    fixture::TempTree tree;
    {
        const fixture::Dir root = tree.root();
        const fixture::Dir a = root.mkdir("a");
        a.file("x.txt", 3);
        a.mkdir("self");
        a.mkdir("plain").file("y.txt", 4);
    }
    const std::string a = tree.path() + "/a";
    const int code = inChild([&] {
        if (::unshare(CLONE_NEWNS) != 0) return 77;
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
        if (::mount(a.c_str(), (a + "/self").c_str(), nullptr, MS_BIND, nullptr) != 0) return 77;
        win::enumdir::DirStream stream;
        if (!stream.open(QByteArray::fromStdString(a))) return 1;
        win::enumdir::RawEntry e;
        std::vector<std::string> names;
        while (stream.next(e) == win::enumdir::Step::Entry) names.emplace_back(e.name, e.nameSize);
        std::sort(names.begin(), names.end());
        return names == std::vector<std::string>{"plain", "x.txt"} ? 0 : 2;
    });
    if (code == 77) GTEST_SKIP() << "cannot create a private mount namespace here (needs CAP_SYS_ADMIN)";
    EXPECT_EQ(code, 0) << "the bind mount was reported as a folder to enter";
}

// Failures injected below the listing: what was delivered before a failure stands,
// vanished entries are skipped, an examination refused at the first entry refuses the
// whole folder.
struct Fault {
    const char* what;
    int getdentsFailsOnCall;     // 0: never
    const char* statxFailsFor;   // name, or nullptr
    int statxErrno;
    win::enumdir::Step expectedEnd;
    std::vector<std::string> expected;
};

class FaultySys : public win::enumdir::SysCalls {
public:
    explicit FaultySys(const Fault& f) : f_(f) {}
    long getdents(int fd, void* buffer, size_t) override {
        // One record per call, so a failure can come between entries.
        if (++calls_ == f_.getdentsFailsOnCall) {
            errno = EIO;
            return -1;
        }
        return SysCalls::getdents(fd, buffer, 40);
    }
    int statx(int dirfd, const char* name, int flags, unsigned mask, struct statx* out) override {
        if (f_.statxFailsFor && std::string(name) == f_.statxFailsFor) {
            errno = f_.statxErrno;
            return -1;
        }
        return SysCalls::statx(dirfd, name, flags, mask, out);
    }

private:
    const Fault& f_;
    int calls_ = 0;
};

TEST(EnumerationFaults, InjectedFailuresKeepWhatWasDelivered) {
    fixture::TempTree tree;
    {
        const fixture::Dir root = tree.root();
        for (const char* n : {"a", "b", "c", "d"}) root.file(n, 1);
    }
    // The system's order is fixed for the rows by reading it once without faults.
    std::vector<std::string> order;
    {
        win::enumdir::DirStream s;
        ASSERT_TRUE(s.open(QByteArray::fromStdString(tree.path())));
        win::enumdir::RawEntry e;
        while (s.next(e) == win::enumdir::Step::Entry) order.emplace_back(e.name, e.nameSize);
    }
    ASSERT_EQ(order.size(), 4u);
    auto without = [&](const std::string& n) {
        std::vector<std::string> v;
        for (const auto& o : order)
            if (o != n) v.push_back(o);
        return v;
    };
    // getdents records: ".", ".." and the four names come in some order; a failure on
    // a late call leaves the earlier names delivered.
    const std::vector<Fault> faults = {
        {"no fault", 0, nullptr, 0, win::enumdir::Step::End, order},
        {"entry vanished", 0, order[1].c_str(), ENOENT, win::enumdir::Step::End, without(order[1])},
        {"entry cannot be examined (EIO)", 0, order[2].c_str(), EIO, win::enumdir::Step::End, without(order[2])},
        {"no search permission", 0, order[0].c_str(), EACCES, win::enumdir::Step::Refused, {}},
        {"permission lost midway", 0, order[2].c_str(), EACCES, win::enumdir::Step::End, {order[0], order[1]}},
        {"listing fails at once", 1, nullptr, 0, win::enumdir::Step::End, {}},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        FaultySys sys(f);
        win::enumdir::DirStream s(sys);
        ASSERT_TRUE(s.open(QByteArray::fromStdString(tree.path())));
        win::enumdir::RawEntry e;
        std::vector<std::string> got;
        win::enumdir::Step step;
        while ((step = s.next(e)) == win::enumdir::Step::Entry) got.emplace_back(e.name, e.nameSize);
        EXPECT_EQ(got, f.expected);
        EXPECT_EQ(step, f.expectedEnd);
    }
    // A listing failing midway: the entries before the failing call stand.
    for (int failing = 2; failing <= 7; ++failing) {
        const Fault f{"midway", failing, nullptr, 0, win::enumdir::Step::End, {}};
        FaultySys sys(f);
        win::enumdir::DirStream s(sys);
        ASSERT_TRUE(s.open(QByteArray::fromStdString(tree.path())));
        win::enumdir::RawEntry e;
        std::vector<std::string> got;
        while (s.next(e) == win::enumdir::Step::Entry) got.emplace_back(e.name, e.nameSize);
        // Each call brought one record ("." and ".." among them): never more than the
        // records read before the failure, and always a prefix of the full order.
        ASSERT_LE(got.size(), size_t(failing - 1));
        EXPECT_TRUE(std::equal(got.begin(), got.end(), order.begin())) << "failing call " << failing;
    }
}

// Catches patterns the layer must not enumerate being enumerated anyway.
TEST(EnumerationPatterns, PatternsOutsideTheContractAreRefused) {
    fixture::TempTree tree;
    tree.root().file("a", 1);
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    win::SystemServices& s = win::linuxServices();
    const struct {
        QString pattern;
        bool valid;
    } cases[] = {
        {"T:\\*", true},
        {"T:*", true},
        {"t:\\*", true},
        {"T:\\", false},           // no wildcard
        {"T:\\a\\*", false},       // a file, not a folder
        {"T:\\missing\\*", false},
        {"Q:\\*", false},          // a letter without a drive
        {"T:\\" + QString(32764, QLatin1Char('x')) + "\\*", false},  // beyond 32,767 units
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern.left(20).toStdString());
        win::WIN32_FIND_DATAW fd;
        const win::HANDLE h = s.FindFirstFileW(c.pattern, &fd);
        EXPECT_EQ(h != win::INVALID_HANDLE_VALUE, c.valid);
        if (h != win::INVALID_HANDLE_VALUE) s.FindClose(h);
    }
    win::setDriveTableForTests(nullptr);
}

}  // namespace

// A folder of more entries than the read-ahead may hold is never held whole: a worker or
// the walk gives it up at the cap and the walk lists it as it reads it. Catches a huge
// folder kept in memory past the cap, and entries, sub-folders or the folders after it
// lost, doubled or reordered when its read-ahead is given up.
TEST(EnumerationReadAhead, FolderBeyondTheCapIsListedAsReadWithTheSameResult) {
    fixture::TempTree tree;
    const fixture::Dir top = tree.root().mkdir("top");
    const fixture::Dir big = top.mkdir("big");
    for (int i = 0; i < 500; ++i) big.file("f" + std::to_string(i) + ".t" + std::to_string(i % 37), uint64_t(i));
    for (int s = 0; s < 3; ++s) {
        const fixture::Dir sub = big.mkdir("sub" + std::to_string(s));
        for (int i = 0; i < 20; ++i) sub.file("g" + std::to_string(i) + ".u", uint64_t(s * 100 + i));
        sub.mkdir("leaf").file("z.v", 7);
    }
    for (int a = 0; a < 3; ++a) top.mkdir("after" + std::to_string(a)).file("h.w", uint64_t(a));
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);

    win::readahead::configureWalk(1);
    Trace reference;
    walk("T:\\", "", reference);
    ASSERT_EQ(reference.seen.size(), 500u + 3 * 22 + 3 + 3 * 2 + 2);

    const struct {
        int threads;
        size_t cap;
        bool bigHeld;  // the cap leaves room for big's 503 entries
    } configs[] = {{4, 100, false}, {15, 502, false}, {15, 503, true}, {8, 1, false}, {2, 0, true}};
    for (const auto& c : configs) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, cap " << c.cap);
        win::readahead::configureWalk(c.threads, c.cap);
        Trace t;
        walk("T:\\", "", t);
        EXPECT_EQ(t.events, reference.events);
        // Asked for on its own, twice: once listed by the walk, once read ahead by then.
        for (int round = 0; round < 2; ++round) {
            win::readahead::engine()->take(QByteArray::fromStdString(tree.path() + "/top/"));
            const auto listing = win::readahead::engine()->take(QByteArray::fromStdString(tree.path() + "/top/big/"));
            ASSERT_TRUE(listing);
            EXPECT_EQ(listing->tooLarge, !c.bigHeld);
            EXPECT_EQ(listing->items.size(), c.bigHeld ? 503u : 0u);
        }
        EXPECT_LE(win::readahead::engine()->untakenEntries(), c.cap ? c.cap : win::readahead::kDefaultCap);
    }
    win::readahead::configureWalk(0);
    win::setDriveTableForTests(nullptr);
}

// The sub-folders of a folder beyond the cap, which the walk lists itself, are read ahead
// again from its listing. Catches each of them taken unpredicted (the read-ahead started
// over, a worker woken and the walk put to sleep, once per folder), names handed back in
// another form or order than the walk enters them, and entries lost or doubled on the way.
TEST(EnumerationReadAhead, SubFoldersOfAFolderBeyondTheCapAreReadAheadAgain) {
    fixture::TempTree tree;
    const fixture::Dir top = tree.root().mkdir("top");
    const fixture::Dir big = top.mkdir("big");
    constexpr int kSubs = 300;
    const std::vector<std::string> odd = {"x\xff", "caf\xc3\xa9", "tab\t", "back\\", ".hidden"};
    for (int i = 0; i < kSubs; ++i) {
        const fixture::Dir sub = big.mkdir((i < int(odd.size()) ? odd[size_t(i)] : "s") + std::to_string(i));
        sub.file("f.t" + std::to_string(i % 7), uint64_t(i));
        if (i % 50 == 0) sub.mkdir("deep").file("g.u", 1);
    }
    big.file("loose.v", 3);
    top.mkdir("after").file("h.w", 2);
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);

    win::readahead::configureWalk(1);
    Trace reference;
    walk("T:\\", "", reference);
    ASSERT_EQ(reference.seen.size(), size_t(2 + kSubs * 2 + 1 + 6 * 2 + 2));

    for (const int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        win::readahead::configureWalk(threads, 100);  // big's 301 entries are beyond it
        Trace t;
        walk("T:\\", "", t);
        EXPECT_EQ(t.events, reference.events);
        const auto stats = win::readahead::engine()->stats();
        EXPECT_EQ(stats.adopted, uint64_t(kSubs));
        EXPECT_EQ(stats.unpredicted, 1u);  // the root only
    }
    win::readahead::configureWalk(0);
    win::setDriveTableForTests(nullptr);
}

// A walk that gives up midway (an overflow ends it, and the run goes on) leaves folders
// read ahead; a later walk of one of them must list it as it is then, not as it was.
TEST(EnumerationReadAhead, WalkGivenUpMidwayLeavesNothingStaleForTheNext) {
    fixture::TempTree tree;
    const fixture::Dir top = tree.root().mkdir("top");
    top.file("one.a", 1);
    top.file("two.a", 2);
    const fixture::Dir sub = top.mkdir("sub");
    sub.file("old.b", 3);
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    win::readahead::configureWalk(4);
    win::SystemServices& s = win::linuxServices();
    win::WIN32_FIND_DATAW fd;

    const win::HANDLE h = s.FindFirstFileW(u"T:\\top\\*"_qs, &fd);
    ASSERT_NE(h, win::INVALID_HANDLE_VALUE);
    // Let the workers read "sub" ahead, as they do while the walk counts the files.
    while (win::readahead::engine()->untakenEntries() == 0) std::this_thread::yield();
    s.FindClose(h);  // given up after the first entry
    sub.file("new.b", 4);

    Trace t;
    walk("T:\\top\\sub\\", "", t);
    EXPECT_EQ(t.seen.size(), 2u);
    win::readahead::configureWalk(0);
    win::setDriveTableForTests(nullptr);
}

namespace {

// Catches the identity of a file lost between the listing and the walk: two names of one
// file (a hard link) arrive with the same device and inode and a link count of 2, a
// third file with its own, as lstat sees them.
TEST(EnumerationReadAhead, EachEntryCarriesItsDeviceInodeAndLinks) {
    fixture::TempTree tree;
    const fixture::Dir top = tree.root().mkdir("top");
    top.file("one.a", 3);
    top.file("other.b", 4);
    ASSERT_EQ(::link((tree.path() + "/top/one.a").c_str(), (tree.path() + "/top/two.a").c_str()), 0);
    for (int threads : {1, 4}) {
        SCOPED_TRACE(threads);
        win::readahead::configureWalk(threads);
        auto listing = win::readahead::engine()->take(QByteArray::fromStdString(tree.path() + "/top/"));
        ASSERT_TRUE(listing);
        ASSERT_EQ(listing->items.size(), 3u);
        for (const auto& item : listing->items) {
            const std::string name = QString::fromUtf16(listing->names.data() + item.nameOffset).toStdString();
            struct stat st {};
            ASSERT_EQ(::lstat((tree.path() + "/top/" + name).c_str(), &st), 0);
            EXPECT_EQ(item.inode, uint64_t(st.st_ino)) << name;
            EXPECT_EQ(item.links, uint32_t(st.st_nlink)) << name;
            EXPECT_EQ(item.device, (uint64_t(major(st.st_dev)) << 32) | minor(st.st_dev)) << name;
            EXPECT_EQ(item.links, name == "other.b" ? 1u : 2u) << name;
        }
        win::readahead::recycle(std::move(listing));
    }
    win::readahead::configureWalk(0);
}

}  // namespace
