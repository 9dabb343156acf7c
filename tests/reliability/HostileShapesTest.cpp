// Hostile shapes: trees as deep as the path limit allows and one level deeper, a folder
// of a million entries, symbolic-link loops, a folder bind-mounted inside itself, hard
// links. The walk ends, counts what it may and says the same in its report.
#include "reliability/Figures.h"
#include "reliability/ReliabilityFixture.h"
#include "support/ChildRun.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/statfs.h>

#include <functional>

namespace {

using rel::TypeFigures;

struct ShapeCase {
    const char* what;
    // Builds the tree below `root` (Linux path `path`) and says what the report must
    // show; an empty string when the row could run, else why it cannot.
    std::function<std::string(const fixture::Dir& root, const std::string& path, int64_t& files,
                              std::map<QString, TypeFigures>& types)>
        build;
    // Runs the target in another process (a private mount namespace) when set.
    bool inMountNamespace = false;
};

// The deepest chain of folders with 7-letter names whose patterns stay within the
// layer's limit of 32,767 units (about 4,000 levels, far past PATH_MAX), and one folder
// more: its file is never counted. (One-letter names would give 16,000 levels at five
// times the cost; the walk's stack use per level is checked on a fake listing.)
constexpr int kDeepName = 7;
std::string deepChain(const fixture::Dir& root, const std::string& path, int64_t& files,
                      std::map<QString, TypeFigures>& types) {
    const int target = int(runs_test::winFolder(QString::fromStdString(path)).size());
    const int deepest = (win::kMaxLongPath - 1 - target) / (kDeepName + 1);  // target + k * "name\\" + "*"
    const std::string name(kDeepName, 'd');
    fixture::Dir d = root.mkdir(name);
    for (int level = 1; level <= deepest + 1; ++level) {
        if (level % 500 == 0) d.file("mark.lvl", 1);
        if (level == deepest) d.file("last.ok", 5);
        if (level == deepest + 1) d.file("beyond.no", 7);
        else d = d.mkdir(name);
    }
    files = deepest / 500 + 1;
    types["lvl"] = {deepest / 500, deepest / 500};
    types["ok"] = {1, 5};
    return {};
}

const std::vector<ShapeCase> kCases{
    {"as deep as the path limit allows, and one folder deeper", deepChain},
    {"symbolic-link loops, links to folders above and to the root",
     [](const fixture::Dir& root, const std::string&, int64_t& files, std::map<QString, TypeFigures>& types) {
         const fixture::Dir a = root.mkdir("a");
         a.symlink("loop1.lnk", "loop2.lnk");
         a.symlink("loop2.lnk", "loop1.lnk");
         a.symlink("self.lnk", "self.lnk");
         a.symlink("up.lnk", "..");
         a.symlink("here.lnk", ".");
         a.symlink("root.lnk", "/");
         a.file("real.txt", 3);
         files = 7;
         types["lnk"] = {6, 9 + 9 + 8 + 2 + 1 + 1};  // links count their own size: the target text
         types["txt"] = {1, 3};
         return std::string();
     }},
    {"a folder bind-mounted inside itself",
     [](const fixture::Dir& root, const std::string&, int64_t& files, std::map<QString, TypeFigures>& types) {
         const fixture::Dir a = root.mkdir("a");
         a.file("x.txt", 3);
         a.mkdir("self");
         a.mkdir("plain").file("y.txt", 4);
         files = 2;
         types["txt"] = {2, 7};
         return std::string();
     },
     true},
    {"hard links: every name counts",
     [](const fixture::Dir& root, const std::string&, int64_t& files, std::map<QString, TypeFigures>& types) {
         root.file("orig.dat", 1000);
         const fixture::Dir b = root.mkdir("b");
         fixture::check(::linkat(root.fd(), "orig.dat", b.fd(), "again.DAT", 0) == 0, "linkat");
         fixture::check(::linkat(root.fd(), "orig.dat", b.fd(), "other.bin", 0) == 0, "linkat");
         files = 3;
         types["dat"] = {2, 2000};
         types["bin"] = {1, 1000};
         return std::string();
     }},
};

// A folder of a million entries: on its own, since making it takes most of this
// suite's time.
const ShapeCase kMillion{"a folder of a million entries",
    [](const fixture::Dir& root, const std::string&, int64_t& files, std::map<QString, TypeFigures>& types) {
        // Generating a million entries costs seconds on a tmpfs, many more on a disk.
        constexpr int kEntries = 1'000'000;
        const int dirfd = root.fd();
        char name[32];
        for (int i = 0; i < kEntries; ++i) {
            std::snprintf(name, sizeof name, "f%d.t%d", i, i % 7);
            const int fd = ::openat(dirfd, name, O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
            if (fd < 0) return std::string("cannot create entry: ") + std::strerror(errno);
            ::close(fd);
        }
        files = kEntries;
        for (int t = 0; t < 7; ++t) types["t" + QString::number(t)] = {kEntries / 7 + (t < kEntries % 7), 0};
        return std::string();
    }};

// The one folder a bind mount must not lead into again, and the run over it, in a
// private mount namespace. Args: the tree, the report folder, the expected summary.
int bindMountedRun(const QStringList& args) {
    const QByteArray a = QFile::encodeName(args[0] + "/a");
    if (::mount(a.constData(), (a + "/self").constData(), nullptr, MS_BIND, nullptr) != 0) return child::kCannot;
    rel::Runner run(args[1]);
    const rel::Outcome o = run.linuxTarget(args[0]);
    const QString shown = QString::fromUtf8(o.raw);
    if (!o.layoutFault.empty() || !shown.contains(args[2]) || o.types.size() != 1 || o.types.at("txt") != TypeFigures{2, 7}) {
        std::fprintf(stderr, "report over the bind mount:\n%s\n", o.raw.constData());
        return 1;
    }
    return 0;
}
const child::Register kBindMountedRun("bindMountedRun", bindMountedRun);

// Runs one case as a row of `figures`.
void runShape(const ShapeCase& c, rel::GroupFigures& figures) {
    SCOPED_TRACE(c.what);
    figures.row(c.what);
    // A million entries are made in a tmpfs when there is one to hand.
    struct statfs sf;
    const bool big = std::string(c.what).find("million") != std::string::npos;
    const bool shm = big && ::statfs("/dev/shm", &sf) == 0 && sf.f_type == 0x01021994 && ::access("/dev/shm", W_OK) == 0;
    if (shm) ::setenv("TMPDIR", "/dev/shm", 1);
    fixture::TempTree tree, reports;
    if (shm) ::unsetenv("TMPDIR");
    int64_t files = 0;
    std::map<QString, TypeFigures> types;
    const std::string why = c.build(tree.root(), tree.path(), files, types);
    if (!why.empty()) {
        figures.skipped(why);
        ADD_FAILURE() << why;
        return;
    }
    int64_t bytes = 0;
    for (const auto& t : types) bytes += t.second.bytes;
    const QString path = QString::fromStdString(tree.path());
    const QString summary = " has " + fmt::N(bytes) + " bytes in " + fmt::N(files) + " files";
    if (c.inMountNamespace) {
        std::string cannot;
        const std::vector<std::string> wrapper = child::privateMounts(&cannot);
        if (wrapper.empty()) {
            figures.skipped(cannot);
            return;
        }
        const child::Result r = child::run(wrapper, "bindMountedRun",
                                           {path, QString::fromStdString(reports.path()), summary});
        if (r.code == child::kCannot) figures.skipped("bind mount refused in the private namespace");
        else EXPECT_EQ(r.code, 0) << r.output;
        return;
    }
    rel::Runner run(QString::fromStdString(reports.path()));
    const rel::Outcome o = run.linuxTarget(path);
    EXPECT_EQ(o.layoutFault, "");
    EXPECT_TRUE(o.boxes.empty());
    EXPECT_TRUE(QString::fromUtf8(o.raw).contains(summary)) << o.raw.left(2000).toStdString();
    EXPECT_EQ(o.types, types);
    // Deeper than rm's or our own recursive clean-up likes to go with open folders.
    if (c.build.target<decltype(&deepChain)>()) std::system(("rm -rf '" + tree.path() + "/" + std::string(kDeepName, 'd') + "'").c_str());
}

// Skips the test as a whole when rows could not run and nothing failed.
void skipIfRowsSkipped(rel::GroupFigures& figures) {
    if (figures.skips().empty() || ::testing::Test::HasFailure()) return;
    std::string all;
    for (const std::string& s : figures.skips()) all += s + "; ";
    figures.finish();
    GTEST_SKIP() << "rows skipped: " << all;
}

// Catches: a deep tree that overflows the stack or stops at PATH_MAX, a folder past the
// path limit counted (or the rest of the tree dropped with it), followed links (loops
// that never end, trees counted twice), a mount entered, and hard links counted once or
// not at all.
TEST(ReliabilityHostileShapes, WalkEndsAndCountsWhatItMay) {
    rel::GroupFigures figures("hostile shapes");
    for (const ShapeCase& c : kCases) runShape(c, figures);
    skipIfRowsSkipped(figures);
}

// Catches a huge folder lost in part: listings cut short, entries dropped or counted
// twice when a listing spans many reads.
TEST(ReliabilityHostileShapes, MillionEntryFolderCountedWhole) {
    rel::GroupFigures figures("hostile shapes");
    runShape(kMillion, figures);
    skipIfRowsSkipped(figures);
}

}  // namespace
