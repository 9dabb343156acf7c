// Sizes and overflow: sparse files of 4 GiB, 1 TiB and 1 PiB counted to the byte, and
// byte sums that pass the program's limit end their target with a message while the
// run goes on with the next one.
#include "reliability/Figures.h"
#include "reliability/ReliabilityFixture.h"
#include "runs/RunDriver.h"
#include "window/MakeListsClick.h"
#include "support/ChildRun.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

#include <sys/mount.h>

namespace {

using rel::TypeFigures;

constexpr uint64_t kGiB4 = uint64_t(1) << 32, kTiB = uint64_t(1) << 40, kPiB = uint64_t(1) << 50;
const QString kByteLimitText = "The byte count limit of 922,337,203,685,477 bytes was passed in %1. The report of this "
                               "target is incomplete.";
const QString kIncompleteEnd = "(report incomplete: the byte count limit of 922,337,203,685,477 bytes was passed)";

// In a private mount namespace: a small tmpfs holding sparse files no disk here could.
// Args: a folder to mount on, the report folder.
int tmpfsSizesRun(const QStringList& args) {
    const QByteArray base = QFile::encodeName(args[0]);
    int failures = 0;
    for (const bool withPeta : {false, true}) {
        const QByteArray dir = base + (withPeta ? "/peta" : "/tera");
        ::mkdir(dir.constData(), 0755);
        if (::mount("tmpfs", dir.constData(), "tmpfs", 0, "size=1m") != 0) return child::kCannot;
        const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
        const fixture::Dir d(fd);
        d.file("a.four", kGiB4);
        d.file("b.tera", kTiB);
        if (withPeta) d.file("c.peta", kPiB);
        rel::Runner run(args[1]);
        const rel::Outcome o = run.linuxTarget(QString::fromUtf8(dir));
        const QString target = runs_test::winFolder(QString::fromUtf8(dir));
        const QString text = QString::fromUtf8(o.raw);
        if (!withPeta) {
            const std::map<QString, TypeFigures> expected{{"four", {1, int64_t(kGiB4)}}, {"tera", {1, int64_t(kTiB)}}};
            if (o.types != expected || !text.contains(" has 1,103,806,595,072 bytes in 2 files") || !o.boxes.empty()) {
                std::fprintf(stderr, "4 GiB and 1 TiB on a tmpfs:\n%s\n", o.raw.constData());
                failures |= 1;
            }
            continue;
        }
        // 1 PiB alone passes the limit of the byte amounts.
        if (o.boxes.size() != 1 || o.boxes[0].prompt != kByteLimitText.arg(target) || !text.trimmed().endsWith(kIncompleteEnd) ||
            !o.layoutFault.empty()) {
            std::fprintf(stderr, "1 PiB on a tmpfs (%zu boxes: %s):\n%s\n", o.boxes.size(),
                         o.boxes.empty() ? "" : o.boxes[0].prompt.toUtf8().constData(), o.raw.constData());
            failures |= 2;
        }
    }
    return failures;
}
const child::Register kTmpfsSizesRun("tmpfsSizesRun", tmpfsSizesRun);

struct SizeCase {
    const char* what;
    enum Kind { Disk, Tmpfs, Listing, Run } kind;
    std::vector<uint64_t> sizes;  // files of the tree or of the made-up listing
    bool limitPassed;
};

const std::vector<SizeCase> kCases{
    {"sparse files of 4 GiB - 1, 4 GiB and 4 GiB + 1 on disk", SizeCase::Disk, {kGiB4 - 1, kGiB4, kGiB4 + 1}, false},
    {"a sparse file of 1 TiB on disk", SizeCase::Disk, {kTiB}, false},
    {"4 GiB, 1 TiB and 1 PiB on a tmpfs (1 PiB passes the limit)", SizeCase::Tmpfs, {}, true},
    {"a byte sum of exactly the limit", SizeCase::Listing, {922337203685477 - 5, 2, 3}, false},
    {"a byte sum one byte past the limit", SizeCase::Listing, {922337203685477 - 5, 2, 4}, true},
    {"one file of 2^63 - 1 bytes", SizeCase::Listing, {uint64_t(INT64_MAX)}, true},
    {"a run whose first target passes the limit goes on", SizeCase::Run, {uint64_t(1) << 62, 10}, true},
};

// Catches: sizes cut to 32 bits or rounded, sums that wrap or pass the limit silently
// (a report that looks complete with a wrong figure), a limit one byte off, no message
// naming the target, and a run that stops at the target that passed the limit.
TEST(ReliabilitySizes, ExactSizesAndLimitsThatEndOnlyTheirTarget) {
    rel::GroupFigures figures("sizes and overflow");
    for (const SizeCase& c : kCases) {
        SCOPED_TRACE(c.what);
        figures.row(c.what);
        fixture::TempTree tree, reports;
        const QString path = QString::fromStdString(tree.path());
        if (c.kind == SizeCase::Tmpfs) {
            std::string cannot;
            const std::vector<std::string> wrapper = child::privateMounts(&cannot);
            if (wrapper.empty()) {
                figures.skipped(cannot);
                continue;
            }
            const child::Result r = child::run(wrapper, "tmpfsSizesRun", {path, QString::fromStdString(reports.path())});
            if (r.code == child::kCannot) figures.skipped("tmpfs mount refused in the private namespace");
            else EXPECT_EQ(r.code, 0) << r.output;
            continue;
        }
        rel::Runner run(QString::fromStdString(reports.path()));
        uint64_t sum = 0;
        for (const uint64_t s : c.sizes) sum += s;
        QString target = runs_test::winFolder(path);
        if (c.kind == SizeCase::Disk) {
            const fixture::Dir root = tree.root();
            for (size_t i = 0; i < c.sizes.size(); ++i) root.file("s" + std::to_string(i) + ".big", c.sizes[i]);
        } else {
            target = "O:\\made up\\";
            auto& listing = run.sys.listings[target + "*"];
            for (size_t i = 0; i < c.sizes.size(); ++i) listing.push_back({QString("s%1.big").arg(i), c.sizes[i], false});
        }
        if (c.kind == SizeCase::Run) {
            // The made-up target first, then a real one, through the run driver.
            tree.root().file("fine.txt", 7);
            const QString real = runs_test::winFolder(path);
            for (const QString& t : {target, real}) {
                run.w.addPath(t);
                run.sys.space[t] = {55'000'000, 80'000'000, 60'000'000};
            }
            run.w.state.UseDiskFreeSpaceEx = true;
            window::MakeListsClick(run.w.state, run.w.controls);
            ASSERT_EQ(run.w.dialogs.boxes.size(), 1u);
            EXPECT_EQ(run.w.dialogs.boxes[0].prompt, kByteLimitText.arg(target));
            EXPECT_EQ(run.w.lstPaths.List(1), "(0 milliseconds)" + real);
            const QStringList second = runs_test::reportLines(QString::fromStdString(reports.path()) + "/Path-1.FileTypes.txt");
            EXPECT_TRUE(second.contains("txt\t1\t7")) << second.join("\n").toStdString();
            EXPECT_TRUE(second.last().startsWith("End Time:") && !second.last().contains("incomplete"));
            EXPECT_EQ(run.w.btnMakeLists.caption, "&Clear Lists");
            continue;
        }
        const rel::Outcome o = run.target(target);
        EXPECT_EQ(o.layoutFault, "");
        const QString text = QString::fromUtf8(o.raw);
        if (c.limitPassed) {
            ASSERT_EQ(o.boxes.size(), 1u);
            EXPECT_EQ(o.boxes[0].prompt, kByteLimitText.arg(target));
            EXPECT_EQ(o.boxes[0].title, "Ploverix");
            EXPECT_TRUE(text.trimmed().endsWith(kIncompleteEnd)) << text.toStdString();
        } else {
            EXPECT_TRUE(o.boxes.empty());
            EXPECT_EQ(o.types.at("big"), (TypeFigures{int64_t(c.sizes.size()), int64_t(sum)}));
            EXPECT_TRUE(text.contains(" has " + fmt::N(int64_t(sum)) + " bytes in ")) << text.toStdString();
        }
    }
    if (!figures.skips().empty() && !HasFailure()) {
        figures.finish();
        GTEST_SKIP() << "rows skipped: " << figures.skips().front();
    }
}

}  // namespace
