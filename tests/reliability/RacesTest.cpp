// Races and what the walk holds: folders swapped for symbolic links while the walk is
// under way, the descriptors a walk keeps once it has ended, and enumeration handles
// closed twice or made up.
#include "reliability/Figures.h"
#include "reliability/ReliabilityFixture.h"
#include "support/TreeBuilder.h"

#include "system/services/ReadAhead.h"
#include "system/services/SystemServices.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

namespace {

using rel::TypeFigures;

// The links under /proc/self/fd that point into `tree`.
std::vector<std::string> descriptorsUnder(const std::string& tree) {
    std::vector<std::string> held;
    DIR* d = ::opendir("/proc/self/fd");
    if (!d) return held;
    while (dirent* e = ::readdir(d)) {
        char target[8192];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        const ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        target[n] = 0;
        if (std::string(target).rfind(tree, 0) == 0) held.push_back(std::string(e->d_name) + " -> " + target);
    }
    ::closedir(d);
    return held;
}

// Catches: a folder replaced by a symbolic link during the walk being followed, so
// files outside the target are counted. Folders whose sub-folders have the same names
// as an outside tree's are swapped for links to it, and back, by a second thread while
// the target is walked again and again; no file of the outside tree may ever be counted.
TEST(ReliabilityRaces, FolderSwappedForALinkIsNeverFollowed) {
    rel::GroupFigures figures("races and what the walk holds");
    fixture::TempTree tree, outside, reports;
    constexpr int kFolders = 40, kSubs = 6;
    {
        const fixture::Dir root = tree.root();
        const fixture::Dir out = outside.root();
        for (int j = 0; j < kSubs; ++j) {
            const fixture::Dir o = out.mkdir("s" + std::to_string(j));
            for (int k = 0; k < 5; ++k) o.file("y" + std::to_string(k) + ".outside", 100);
            o.mkdir("deeper").file("z.outside", 100);
        }
        for (int i = 0; i < kFolders; ++i) {
            const fixture::Dir d = root.mkdir("d" + std::to_string(i));
            for (int j = 0; j < kSubs; ++j) {
                const fixture::Dir s = d.mkdir("s" + std::to_string(j));
                s.file("x.inside", 1);
                s.mkdir("deeper").file("w.inside", 1);
            }
        }
    }
    const std::string base = tree.path();
    const std::string target = outside.path();
    std::atomic<bool> stop{false};
    std::atomic<long> swaps{0};
    // Each folder in turn: moved aside, a link to the outside tree in its place, then back.
    std::thread swapper([&] {
        for (long round = 0; !stop; ++round) {
            const std::string d = base + "/d" + std::to_string(round % kFolders);
            const std::string aside = d + ".aside";
            if (::rename(d.c_str(), aside.c_str()) != 0) continue;
            ::symlink(target.c_str(), d.c_str());
            std::this_thread::yield();
            ::unlink(d.c_str());
            ::rename(aside.c_str(), d.c_str());
            ++swaps;
        }
    });
    struct Row {
        const char* what;
        int threads;
    };
    const Row rows[] = {{"folders swapped for links during a walk on one thread", 1},
                        {"folders swapped for links during a walk on 8 threads", 8}};
    for (const Row& row : rows) {
        figures.row(row.what);
        SCOPED_TRACE(row.what);
        win::readahead::configureWalk(row.threads);
        rel::Runner run(QString::fromStdString(reports.path()));
        for (int walk = 0; walk < 15; ++walk) {
            const rel::Outcome o = run.linuxTarget(QString::fromStdString(base));
            EXPECT_EQ(o.types.count("outside"), 0u) << "files outside the target were counted in walk " << walk << ":\n"
                                                   << o.raw.left(1500).toStdString();
            EXPECT_EQ(o.layoutFault, "");
        }
        win::readahead::configureWalk(0);
    }
    stop = true;
    swapper.join();
    std::printf("[ races ] %ld swaps during 30 walks\n", swaps.load());
    EXPECT_GT(swaps.load(), 0);
}

// Catches: descriptors of deep folders (opened piece by piece past PATH_MAX) or of the
// target's root kept after the walk, which keep the walked file system from being
// unmounted ("target is busy").
TEST(ReliabilityRaces, NothingUnderTheTreeIsHeldAfterTheWalk) {
    rel::GroupFigures figures("races and what the walk holds");
    for (const int threads : {1, 8}) {
        const std::string what = "no descriptor under a tree deeper than PATH_MAX (and one rooted past it) after their walks on " +
                                 std::to_string(threads) + (threads == 1 ? " thread" : " threads");
        figures.row(what);
        SCOPED_TRACE(what);
        fixture::TempTree tree, reports;
        {
            fixture::Dir d = tree.root().mkdir("deepdir");
            for (int level = 0; level < 1200; ++level) {  // 1,200 * 8 bytes: two PATH_MAX
                if (level % 300 == 0) d.file("m.lvl", 1);
                d = d.mkdir("deepdir");
            }
            d.file("bottom.deep", 3);
        }
        win::readahead::configureWalk(threads);
        {
            rel::Runner run(QString::fromStdString(reports.path()));
            const rel::Outcome o = run.linuxTarget(QString::fromStdString(tree.path()));
            EXPECT_EQ(o.types.at("deep"), (TypeFigures{1, 3}));
            EXPECT_EQ(o.types.at("lvl"), (TypeFigures{4, 4}));
            // A target whose own path is past PATH_MAX, as a chosen folder may be.
            std::string deepRoot = tree.path();
            for (int k = 0; k < 601; ++k) deepRoot += "/deepdir";
            const rel::Outcome inner = run.linuxTarget(QString::fromStdString(deepRoot));
            EXPECT_EQ(inner.types.at("deep"), (TypeFigures{1, 3}));
            EXPECT_EQ(inner.types.at("lvl"), (TypeFigures{2, 2}));
        }
        const std::vector<std::string> held = descriptorsUnder(tree.path());
        EXPECT_TRUE(held.empty()) << held.size() << " descriptors still held, the first: " << held.front().substr(0, 120);
        win::readahead::configureWalk(0);
        std::system(("rm -rf '" + tree.path() + "/deepdir'").c_str());
    }
}

// Catches: a handle closed twice deleting its enumeration a second time (a crash, or
// a heap corrupted for later), and a stale or made-up handle taken for a live one.
TEST(ReliabilityRaces, HandlesClosedTwiceOrMadeUpAreRefused) {
    rel::GroupFigures figures("races and what the walk holds");
    fixture::TempTree tree;
    tree.root().file("a.txt", 1);
    tree.root().file("b.txt", 2);
    win::SystemServices& s = win::linuxServices();
    const QString pattern = runs_test::winFolder(QString::fromStdString(tree.path())) + "*";
    win::WIN32_FIND_DATAW data;

    figures.row("a handle closed twice");
    const win::HANDLE first = s.FindFirstFileW(pattern, &data);
    ASSERT_NE(first, win::INVALID_HANDLE_VALUE);
    EXPECT_EQ(s.FindClose(first), 1);
    EXPECT_EQ(s.FindClose(first), 0);
    EXPECT_EQ(s.GetLastError(), win::DWORD(win::ERROR_INVALID_HANDLE));
    EXPECT_EQ(s.FindNextFileW(first, &data), 0);

    figures.row("a closed handle whose place a new enumeration took");
    const win::HANDLE second = s.FindFirstFileW(pattern, &data);
    ASSERT_NE(second, win::INVALID_HANDLE_VALUE);
    EXPECT_NE(second, first);
    EXPECT_EQ(s.FindClose(first), 0);  // the old handle must not close the new enumeration
    EXPECT_EQ(s.FindNextFileW(second, &data), 1);
    EXPECT_EQ(s.FindClose(second), 1);

    figures.row("made-up handles");
    for (const win::HANDLE h : {win::HANDLE(0), win::HANDLE(1), win::HANDLE(12345), win::HANDLE(-7),
                                win::HANDLE(0x7fffffffffffLL), win::INVALID_HANDLE_VALUE}) {
        EXPECT_EQ(s.FindNextFileW(h, &data), 0) << h;
        EXPECT_EQ(s.FindClose(h), 0) << h;
    }
}

}  // namespace
