// Unreadable and changing trees: folders an ordinary user may not list or search,
// entries deleted and renamed while the walk runs, listings that fail midway. What was
// delivered is counted once with its true size, nothing else, and the walk goes on.
#include "reliability/Figures.h"
#include "reliability/ReliabilityFixture.h"
#include "support/ChildRun.h"
#include "support/TreeBuilder.h"
#include "system/services/ReadAhead.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

namespace {

using rel::TypeFigures;

// The real enumeration with failures and changes arranged around it: a listing that
// ends after `failAfter` entries (-1: never; 0: the folder cannot be opened), or a
// change to the tree made right after the root's listing was opened.
class FaultyServices : public runs_test::TreeServices {
public:
    QString failingPattern;
    int failAfter = -1;
    QString rootPattern;
    std::function<void()> onRootOpened;

    std::vector<int64_t> deliveredSizes;  // files the failing listing handed out
    int opened = 0, closed = 0;

    win::HANDLE FindFirstFileW(const QString& pattern, win::WIN32_FIND_DATAW* d) override {
        if (pattern == failingPattern && failAfter == 0) return win::INVALID_HANDLE_VALUE;
        const win::HANDLE h = TreeServices::FindFirstFileW(pattern, d);
        if (h == win::INVALID_HANDLE_VALUE) return h;
        ++opened;
        if (pattern == failingPattern) {
            failing_ = h;
            left_ = failAfter;
            note(d);
        }
        if (pattern == rootPattern && onRootOpened) onRootOpened();
        return h;
    }
    win::BOOL FindNextFileW(win::HANDLE h, win::WIN32_FIND_DATAW* d) override {
        if (h == failing_ && left_ == 0) return 0;  // as an EIO from the disk ends it
        if (!TreeServices::FindNextFileW(h, d)) return 0;
        if (h == failing_) note(d);
        return 1;
    }
    win::BOOL FindClose(win::HANDLE h) override {
        ++closed;
        if (h == failing_) failing_ = 0;
        return TreeServices::FindClose(h);
    }

private:
    win::HANDLE failing_ = 0;
    int left_ = -1;
    void note(const win::WIN32_FIND_DATAW* d) {
        if (left_ > 0) --left_;
        const QString n = QString::fromUtf16(d->cFileName);
        if (!(d->dwFileAttributes & win::FILE_ATTRIBUTE_DIRECTORY))
            deliveredSizes.push_back(int64_t(d->nFileSizeHigh) << 32 | d->nFileSizeLow);
    }
};

// A run as an ordinary user over folders it may not list or search. Args: the tree,
// the report folder. The expected report is known from the tree the parent built.
int unreadableRun(const QStringList& args) {
    if (::geteuid() == 0) return child::kCannot;
    rel::Runner run(args[1]);
    const rel::Outcome o = run.linuxTarget(args[0]);
    const std::map<QString, TypeFigures> expected{{"txt", {2, 5 + 8}}, {"locked", {1, 16}}};
    if (!o.layoutFault.empty() || !o.boxes.empty() || o.types != expected ||
        !QString::fromUtf8(o.raw).contains(" has 29 bytes in 3 files")) {
        std::fprintf(stderr, "report as an ordinary user (%s):\n%s\n", o.layoutFault.c_str(), o.raw.constData());
        return 1;
    }
    return 0;
}
const child::Register kUnreadableRun("unreadableRun", unreadableRun);

struct ChangeCase {
    const char* what;
    int threads;        // 1: no read-ahead
    int failAfter;      // for the failing listing of "flaky"; -1 none
    bool change;        // delete and rename during the walk
    bool unprivileged;  // run as an ordinary user over locked folders
};

const std::vector<ChangeCase> kCases{
    {"folders without read or search permission, as an ordinary user", 1, -1, false, true},
    {"files and folders deleted and renamed during the walk", 1, -1, true, false},
    {"deleted and renamed during a walk that reads ahead", 4, -1, true, false},
    {"a listing that cannot be opened (EIO at once)", 1, 0, false, false},
    {"a listing failing after 1 entry", 1, 1, false, false},
    {"a listing failing after 3 entries", 1, 3, false, false},
    {"a listing failing after 3 entries, reading ahead", 4, 3, false, false},
};

// Catches: locked folders counted as full of empty files or stopping the walk, files
// counted twice or with invented sizes when the tree changes under the walk, a renamed
// folder counted under both names, a failing listing that drops the rest of the tree,
// counts that disagree with the report's own sums, and enumerations left open.
TEST(ReliabilityChangingTrees, DeliveredEntriesCountOnceAndTheWalkGoesOn) {
    rel::GroupFigures figures("unreadable and changing trees");
    for (const ChangeCase& c : kCases) {
        SCOPED_TRACE(c.what);
        figures.row(c.what);
        fixture::TempTree tree, reports;
        const QString path = QString::fromStdString(tree.path());
        if (c.unprivileged) {
            {
                const fixture::Dir root = tree.root();
                root.mkdir("open").file("a.txt", 5);
                root.mkdir("open").file("locked.locked", 16);  // counted: examined, never opened
                root.mkdir("open").chmod("locked.locked", 0);
                root.mkdir("open").mkdir("inner").file("b.txt", 8);
                root.mkdir("noRead").file("c.txt", 32);
                root.chmod("noRead", 0311);
                root.mkdir("noSearch").file("d.txt", 64);
                root.chmod("noSearch", 0644);
                root.mkdir("open").mkdir("rootsOnly").file("e.txt", 128);
                root.mkdir("open").chmod("rootsOnly", 0700);
            }
            ::chmod(reports.path().c_str(), 0777);
            const child::Result r = child::run(child::unprivileged(), "unreadableRun",
                                               {path, QString::fromStdString(reports.path())});
            if (r.code == child::kCannot) figures.skipped("cannot switch to an ordinary user (setpriv)");
            else EXPECT_EQ(r.code, 0) << r.output;
            continue;
        }
        win::readahead::configureWalk(c.threads, 64);
        FaultyServices sys;
        // Sizes are distinct powers of two and each changing file has a type of its own,
        // so the sums show exactly which files were counted, and how often.
        std::map<QString, TypeFigures> stable;
        std::map<QString, int64_t> changing;  // type -> size; counted at most once each
        {
            const fixture::Dir root = tree.root();
            root.file("stay.keep", 1);
            root.mkdir("keep").file("k.keep", 2);
            stable["keep"] = {2, 3};
            if (c.change) {
                root.file("victim.v1", 4);
                const fixture::Dir gone = root.mkdir("gone");
                gone.file("g.v2", 8);
                gone.mkdir("below").file("h.v3", 16);
                root.mkdir("old").file("o.v4", 32);
                changing = {{"v1", 4}, {"v2", 8}, {"v3", 16}, {"v4", 32}};
            }
            if (c.failAfter >= 0) {
                const fixture::Dir flaky = root.mkdir("flaky");
                for (int i = 0; i < 5; ++i) flaky.file("f" + std::to_string(i) + ".fl", uint64_t(64) << i);
                flaky.mkdir("sub").file("s.fl", 4096);
                root.mkdir("after").file("z.keep", 8192);
                stable["keep"] = {3, 8195};
            }
        }
        rel::Runner run(QString::fromStdString(reports.path()));
        const win::ServicesOverride mine(sys);
        sys.appPath = run.sys.appPath;
        const QString target = runs_test::winFolder(path);
        sys.rootPattern = target + "*";
        sys.failingPattern = target + "flaky\\*";
        sys.failAfter = c.failAfter;
        if (c.change)
            sys.onRootOpened = [&] {
                const std::string t = tree.path();
                ::unlink((t + "/victim.v1").c_str());
                std::system(("rm -rf '" + t + "/gone'").c_str());
                ::rename((t + "/old").c_str(), (t + "/new").c_str());
            };
        const rel::Outcome o = run.target(target);
        win::readahead::configureWalk(0);

        EXPECT_EQ(o.layoutFault, "");
        EXPECT_TRUE(o.boxes.empty());
        EXPECT_EQ(sys.opened, sys.closed) << "enumerations left open";
        std::map<QString, TypeFigures> got = o.types;
        int64_t count = 0, bytes = 0;
        for (const auto& [type, f] : got) {
            count += f.count;
            bytes += f.bytes;
        }
        EXPECT_TRUE(QString::fromUtf8(o.raw).contains(" has " + fmt::N(bytes) + " bytes in " + fmt::N(count) +
                                                      (count == 1 ? " file" : " files")))
            << "the summary disagrees with the rows:\n" << o.raw.toStdString();
        for (const auto& [type, f] : stable) EXPECT_EQ(got[type], f) << type.toStdString();
        for (const auto& [type, size] : changing)
            if (got.count(type)) {
                EXPECT_EQ(got[type], (TypeFigures{1, size})) << type.toStdString();
            }
        if (c.failAfter >= 0) {
            // Exactly what the failing listing delivered, its sub-folder only if delivered.
            int64_t delivered = 0;
            for (const int64_t s : sys.deliveredSizes) delivered += s;
            const TypeFigures fl = got.count("fl") ? got["fl"] : TypeFigures{};
            EXPECT_EQ(fl.count - (fl.bytes & 4096 ? 1 : 0), int64_t(sys.deliveredSizes.size()));
            EXPECT_EQ(fl.bytes & ~int64_t(4096), delivered);
            EXPECT_LE(int64_t(sys.deliveredSizes.size()), std::max(0, c.failAfter));
        }
        for (const auto& [type, f] : got)
            EXPECT_TRUE(stable.count(type) || changing.count(type) || type == "fl") << "invented type " << type.toStdString();
    }
    if (!figures.skips().empty() && !HasFailure()) {
        figures.finish();
        GTEST_SKIP() << "rows skipped: " << figures.skips().front();
    }
}

}  // namespace
