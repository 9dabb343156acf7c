// The tree walk through a fake enumeration whose order is fixed.

#include "support/WalkBoxes.h"
#include "census/FindFilesUnicode.h"

#include "census/FakeListing.h"
#include "support/FakeForms.h"
#include "support/ScopedLocale.h"
#include "system/LocaleFormat.h"

#include <QThread>
#include <gtest/gtest.h>


using censustest::Entry;

namespace {

QStringList typeNames(const census::Tally& t) {
    QStringList out;
    for (const QString& n : t.TypeNames) out << n;
    return out;
}

// Sums over the scan's entries 0..LastTypeIndex (the arrays may hold an older scan).
int64_t sumCounts(const census::Tally& t) {
    int64_t s = 0;
    for (int32_t i = 0; i <= t.LastTypeIndex; ++i) s += t.TypeCounts[size_t(i)];
    return s;
}
int64_t sumBytes(const census::Tally& t) {
    int64_t s = 0;
    for (int32_t i = 0; i <= t.LastTypeIndex; ++i) s += t.TypeBytes[size_t(i)];
    return s;
}

class WalkTest : public ::testing::Test {
protected:
    fixture::ScopedLocale english{fixture::usEnglish()};

    // The caller's reset before a scan, then the walk of `root`.
    census::WalkResult walk(const QString& root = QStringLiteral("T:\\")) {
        win::ServicesOverride use(listing);
        census::ResetTally(tally);
        fileCount = 0;
        tally.LastTypeIndex = -1;
        tally.ShownTypeCount = -1;
        return census::FindFilesUnicode(tally, root, QStringLiteral("*"), fileCount, ui);
    }

    // The sums the tally's own arrays must agree with after any walk, failed or not.
    void expectConsistent(int64_t bytes) const {
        ASSERT_EQ(tally.TypeNames.size(), size_t(tally.LastTypeIndex + 1));
        ASSERT_EQ(tally.TypeCounts.size(), size_t(tally.LastTypeIndex + 1));
        ASSERT_EQ(tally.TypeBytes.size(), size_t(tally.LastTypeIndex + 1));
        if (tally.LastTypeIndex < 0) {
            EXPECT_EQ(fileCount, 0);
            return;
        }
        EXPECT_EQ(sumCounts(tally), fileCount);
        EXPECT_EQ(sumBytes(tally), tally.TotalBytesInFiles);
        EXPECT_EQ(tally.TotalBytesInFiles, bytes);
    }

    censustest::Listing listing;
    census::Tally tally;
    int32_t fileCount = 0;
    fake::TextBox processed{QStringLiteral("txtProcessed")};
    fake::TextBox fileTypes{QStringLiteral("txtFileTypes")};
    fake::EventPump pump;
    testing_walk::WalkBoxes shown{&processed, &fileTypes, &pump};
    census::WalkUi ui = shown.ui();
};

// Catches: wrong order of files and sub-directories, wrong counter texts or the
// "File Types Found" box updated after instead of before the file's type.
TEST_F(WalkTest, WorkedExampleGivesTheTallyTheTextsAndTheSums) {
    listing.dirs[QStringLiteral("T:\\*")] = {Entry::file("b.TXT", 10), Entry::dir("sub"), Entry::file("a.txt", 5),
                                             Entry::file("c", 0)};
    listing.dirs[QStringLiteral("T:\\sub\\*")] = {Entry::file("x.doc", 7), Entry::file("y.TXT", 1)};

    const census::WalkResult r = walk();

    EXPECT_EQ(r.error, census::WalkError::None);
    EXPECT_EQ(r.bytes, 23);
    EXPECT_EQ(typeNames(tally), (QStringList{"TXT", "", "doc"}));
    EXPECT_EQ(tally.TypeCounts, (std::vector<int32_t>{3, 1, 1}));
    EXPECT_EQ(tally.TypeBytes, (std::vector<int64_t>{16, 0, 7}));
    EXPECT_EQ(tally.LastTypeIndex, 2);
    EXPECT_EQ(tally.TotalBytesInFiles, 23);
    EXPECT_TRUE(tally.TypesFound);
    EXPECT_EQ(fileCount, 5);
    EXPECT_EQ(processed.history, (QStringList{"1", "2", "3", "4", "5"}));
    EXPECT_EQ(processed.refreshes, 5);
    EXPECT_EQ(fileTypes.history, (QStringList{"1", "2", "3"}));
    EXPECT_EQ(fileTypes.refreshes, 3);
    // Once per folder (2), per entry (6), once more per file after the first of the scan (4).
    EXPECT_EQ(pump.count, 12);
    EXPECT_EQ(listing.patterns, (QStringList{"T:\\*", "T:\\sub\\*"}));
    EXPECT_EQ(listing.openCount, 0);

    // The sub-directory on its own gives its own part of the sum.
    EXPECT_EQ(walk(QStringLiteral("T:\\sub\\")).bytes, 8);
}

// Catches: descending while the directory's enumeration is still open, sub-directories
// taken in another order than listed, or a file of a directory counted after its
// sub-directories.
TEST_F(WalkTest, FilesComeBeforeSubDirectoriesWhichAreWalkedDepthFirstInListingOrder) {
    listing.dirs[QStringLiteral("T:\\*")] = {Entry::dir("."), Entry::dir(".."), Entry::dir("d1"), Entry::file("1.r1", 1),
                                             Entry::dir("d2"), Entry::file("2.r2", 2)};
    listing.dirs[QStringLiteral("T:\\d1\\*")] = {Entry::dir("."), Entry::dir(".."), Entry::dir("e"),
                                                 Entry::file("3.d1", 3)};
    listing.dirs[QStringLiteral("T:\\d1\\e\\*")] = {Entry::file("4.e", 4)};
    listing.dirs[QStringLiteral("T:\\d2\\*")] = {Entry::file("5.d2", 5), Entry::dir("z"), Entry::dir("a")};
    listing.dirs[QStringLiteral("T:\\d2\\z\\*")] = {Entry::file("6.z", 6)};
    listing.dirs[QStringLiteral("T:\\d2\\a\\*")] = {Entry::file("7.a", 7)};

    const census::WalkResult r = walk();

    EXPECT_EQ(r.bytes, 28);
    EXPECT_EQ(typeNames(tally), (QStringList{"r1", "r2", "d1", "e", "d2", "z", "a"}));
    EXPECT_EQ(listing.patterns, (QStringList{"T:\\*", "T:\\d1\\*", "T:\\d1\\e\\*", "T:\\d2\\*", "T:\\d2\\z\\*",
                                             "T:\\d2\\a\\*"}));
    EXPECT_EQ(listing.maxOpen, 1);
    EXPECT_EQ(listing.closes, 6);
    EXPECT_EQ(listing.badCloses, 0);
    expectConsistent(r.bytes);
}

// Catches: wrong file type rule, "." / ".." counted, a name not cut at its NUL, an
// attribute other than the directory bit changing how an entry counts, the stored
// spelling replaced by a later one.
TEST_F(WalkTest, EntriesAreClassifiedAndTypedByTheirNames) {
    struct Case {
        const char* what;
        std::vector<Entry> entries;
        QStringList types;
        std::vector<int32_t> counts;
        std::vector<int64_t> bytes;
    };
    const Entry hiddenSystemReadOnly{"h.sys", 0x1 | 0x2 | 0x4, 0, 9};
    const Entry linkedDir{"link", win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT, 0, 0};
    const std::vector<Case> cases = {
        {"last dot wins", {Entry::file("archive.tar.gz", 3)}, {"gz"}, {1}, {3}},
        {"dotfile", {Entry::file(".profile", 3)}, {"profile"}, {1}, {3}},
        {"no dot", {Entry::file("Makefile", 3)}, {""}, {1}, {3}},
        {"dot at the end", {Entry::file("name.", 3), Entry::file("other", 1)}, {""}, {2}, {4}},
        {"case: first spelling stays", {Entry::file("README.TXT", 2), Entry::file("notes.txt", 5)}, {"TXT"}, {2}, {7}},
        {"zero bytes", {Entry::file("empty.log", 0)}, {"log"}, {1}, {0}},
        {"dot entries skipped", {Entry::dir("."), Entry::dir(".."), Entry::file("a.b", 1)}, {"b"}, {1}, {1}},
        {"dots as files are no entries either", {Entry::file(".", 5), Entry::file("..", 5), Entry::file("...", 1)},
         {""}, {1}, {1}},
        {"name cut at the first NUL", {Entry::file(QString("a.txt") + QChar(0) + "junk.doc", 4)}, {"txt"}, {1}, {4}},
        {"other attributes still a file", {hiddenSystemReadOnly}, {"sys"}, {1}, {9}},
        {"directory bit with others is a directory", {linkedDir, Entry::file("f.x", 1)}, {"x"}, {1}, {1}},
        {"longest name", {Entry::file(QString(250, 'n') + ".abcdefgh", 1)}, {"abcdefgh"}, {1}, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listing.dirs.clear();
        listing.dirs[QStringLiteral("T:\\*")] = c.entries;
        const census::WalkResult r = walk();
        EXPECT_EQ(typeNames(tally), c.types);
        EXPECT_EQ(tally.TypeCounts, c.counts);
        EXPECT_EQ(tally.TypeBytes, c.bytes);
        expectConsistent(r.bytes);
    }
}

// Catches: the halves read as signed, or combined in 32 bits, losing sizes of 2 GiB
// and 4 GiB and more.
TEST_F(WalkTest, SizesAreExactFromBothHalves) {
    struct Case {
        win::DWORD high, low;
        int64_t bytes;
    };
    const Case cases[] = {
        {0, 0xFFFFFFFFu, 4294967295LL},
        {0, 0x80000000u, 2147483648LL},
        {1, 0, 4294967296LL},
        {1, 0x80000000u, 6442450944LL},
        {0xFFFFu, 0xFFFFFFFFu, 281474976710655LL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        listing.dirs[QStringLiteral("T:\\*")] = {Entry{"big.img", win::FILE_ATTRIBUTE_NORMAL, c.high, c.low},
                                                 Entry{"second.img", win::FILE_ATTRIBUTE_NORMAL, c.high, c.low}};
        const census::WalkResult r = walk();
        EXPECT_EQ(r.error, census::WalkError::None);
        EXPECT_EQ(r.bytes, 2 * c.bytes);
        EXPECT_EQ(tally.TypeBytes, (std::vector<int64_t>{2 * c.bytes}));
    }
}

// Catches: a scan of directories alone that claims types, or counter texts written
// when no file was met.
TEST_F(WalkTest, ADirectoriesOnlyTreeLeavesTheTallyEmpty) {
    listing.dirs[QStringLiteral("T:\\*")] = {Entry::dir("a"), Entry::dir("b")};
    listing.dirs[QStringLiteral("T:\\a\\*")] = {Entry::dir("."), Entry::dir(".."), Entry::dir("c")};
    listing.dirs[QStringLiteral("T:\\a\\c\\*")] = {Entry::dir("."), Entry::dir("..")};

    const census::WalkResult r = walk();

    EXPECT_EQ(r.bytes, 0);
    EXPECT_EQ(r.error, census::WalkError::None);
    EXPECT_FALSE(tally.TypesFound);
    EXPECT_EQ(tally.LastTypeIndex, -1);
    EXPECT_EQ(fileCount, 0);
    EXPECT_TRUE(processed.history.isEmpty());
    EXPECT_TRUE(fileTypes.history.isEmpty());
    EXPECT_EQ(listing.patterns, (QStringList{"T:\\*", "T:\\a\\*", "T:\\a\\c\\*", "T:\\b\\*"}));
}

// Catches: a run of empty folders (no entry to pump for) during which the window, Bye Bye
// and a signal wait until the whole run is walked.
TEST_F(WalkTest, EveryFolderListedPumpsTheWindowEvenWithoutEntries) {
    constexpr int kEmpty = 3000;
    std::vector<Entry> subs;
    for (int i = 0; i < kEmpty; ++i) subs.push_back(Entry::dir(QStringLiteral("d%1").arg(i)));
    listing.dirs[QStringLiteral("T:\\*")] = {Entry::dir("big"), Entry::file("x.txt", 1)};
    listing.dirs[QStringLiteral("T:\\big\\*")] = subs;
    qsizetype pumpedAt = 0, longestUnpumped = 0;  // folders listed since the last pump
    pump.onPump = [&] { pumpedAt = listing.patterns.size(); };
    listing.generate = [&](const QString&) -> std::optional<std::vector<Entry>> {
        longestUnpumped = std::max(longestUnpumped, listing.patterns.size() - pumpedAt);
        return std::vector<Entry>{};
    };

    const census::WalkResult r = walk();

    EXPECT_EQ(r.error, census::WalkError::None);
    EXPECT_EQ(r.bytes, 1);
    EXPECT_EQ(listing.patterns.size(), qsizetype(kEmpty + 2));
    EXPECT_EQ(longestUnpumped, 1);
}

// Catches: a refused, vanished or half-listed directory that aborts the walk, loses
// its siblings, invents entries, or leaks its enumeration.
TEST_F(WalkTest, DirectoriesThatFailContributeWhatTheyDelivered) {
    struct Case {
        const char* what;
        std::map<QString, size_t> failAfter;
        int64_t bytes;
        int32_t files;
    };
    // Root: r.a (1), dir "gone" (not listable), dir "half", r.b (2), dir "last".
    // half: 4 entries of 10, 20, 40 bytes and a sub-directory; last: one file of 100.
    const std::vector<Case> cases = {
        {"everything lists", {}, 1 + 2 + 70 + 1000 + 100, 7},
        {"half fails after two entries", {{"T:\\half\\*", 2}}, 1 + 2 + 30 + 100, 5},
        {"half fails after its first entry", {{"T:\\half\\*", 1}}, 1 + 2 + 10 + 100, 4},
        {"root fails after two entries: later siblings unseen", {{"T:\\*", 2}}, 1, 1},
        {"root fails after three: the delivered half is walked", {{"T:\\*", 3}}, 1 + 70 + 1000, 5},
        {"root and half fail", {{"T:\\*", 3}, {"T:\\half\\*", 2}}, 1 + 30, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listing.dirs.clear();
        listing.patterns.clear();
        listing.dirs[QStringLiteral("T:\\*")] = {Entry::file("r.a", 1), Entry::dir("gone"), Entry::dir("half"),
                                                 Entry::file("r.b", 2), Entry::dir("last")};
        listing.dirs[QStringLiteral("T:\\half\\*")] = {Entry::file("h.x", 10), Entry::file("h.y", 20),
                                                       Entry::file("h.z", 40), Entry::dir("deeper")};
        listing.dirs[QStringLiteral("T:\\half\\deeper\\*")] = {Entry::file("k.k", 1000)};
        listing.dirs[QStringLiteral("T:\\last\\*")] = {Entry::file("l.l", 100)};
        listing.failAfter = c.failAfter;
        const census::WalkResult r = walk();
        EXPECT_EQ(r.error, census::WalkError::None);
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(fileCount, c.files);
        EXPECT_EQ(listing.openCount, 0);
        EXPECT_EQ(listing.badCloses, 0);
        expectConsistent(r.bytes);
    }
}

// Catches: a refused root or an empty directory that changes the tally or a counter.
TEST_F(WalkTest, ARootThatCannotBeListedGivesNothing) {
    for (const bool listedButEmpty : {false, true}) {
        SCOPED_TRACE(listedButEmpty);
        listing.dirs.clear();
        if (listedButEmpty) listing.dirs[QStringLiteral("T:\\*")] = {Entry::dir("."), Entry::dir("..")};
        const census::WalkResult r = walk();
        EXPECT_EQ(r.bytes, 0);
        EXPECT_EQ(fileCount, 0);
        EXPECT_EQ(tally.LastTypeIndex, -1);
        EXPECT_FALSE(tally.TypesFound);
        EXPECT_EQ(listing.openCount, 0);
    }
}

// Catches: overflow that wraps a count or a sum, goes on walking, leaves an
// enumeration open, or half-counts the file that passed the limit.
TEST_F(WalkTest, PassingALimitStopsTheWalkWithATypedError) {
    const uint64_t max = uint64_t(census::kMaxBytes);
    struct Case {
        const char* what;
        int32_t startCount;  // the caller's counter before the walk
        census::WalkError error;
        int64_t bytes;       // counted before the error
        int32_t counted;     // files counted before the error
    };
    const std::vector<Case> cases = {
        {"one file larger than any amount", 0, census::WalkError::TooManyBytes, 0, 0},
        {"the sum passes the amount in a sub-directory", 0, census::WalkError::TooManyBytes, int64_t(max), 2},
        {"the count passes its limit", census::kMaxFileCount - 2, census::WalkError::TooManyFiles, 0, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        listing.dirs.clear();
        listing.patterns.clear();
        processed.history.clear();
        const std::string what = c.what;
        if (what == "one file larger than any amount") {
            listing.dirs[QStringLiteral("T:\\*")] = {Entry{"huge.bin", win::FILE_ATTRIBUTE_NORMAL, 0xFFFFFFFFu, 0xFFFFFFFFu},
                                                     Entry::file("after.txt", 1)};
        } else if (what == "the sum passes the amount in a sub-directory") {
            listing.dirs[QStringLiteral("T:\\*")] = {Entry::file("a.vhd", max - 10), Entry::dir("sub"),
                                                     Entry::dir("never")};
            listing.dirs[QStringLiteral("T:\\sub\\*")] = {Entry::file("b.vhd", 10), Entry::file("c.vhd", 1),
                                                          Entry::file("d.vhd", 1)};
            listing.dirs[QStringLiteral("T:\\never\\*")] = {Entry::file("e.txt", 1)};
        } else {
            listing.dirs[QStringLiteral("T:\\*")] = {Entry::file("1.a", 0), Entry::dir("sub"), Entry::file("2.b", 0)};
            listing.dirs[QStringLiteral("T:\\sub\\*")] = {Entry::file("3.c", 0), Entry::file("4.d", 0)};
        }
        win::ServicesOverride use(listing);
        census::ResetTally(tally);
        tally.ShownTypeCount = -1;
        fileCount = c.startCount;
        const census::WalkResult r = census::FindFilesUnicode(tally, "T:\\", "*", fileCount, ui);

        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(census::WalkErrorLimit(r.error),
                  c.error == census::WalkError::TooManyFiles ? int64_t(2147483647) : int64_t(922337203685477));
        EXPECT_EQ(r.bytes, c.bytes);
        EXPECT_EQ(tally.TotalBytesInFiles, c.bytes);
        EXPECT_EQ(int64_t(fileCount) - c.startCount, c.counted);
        EXPECT_GE(fileCount, c.startCount);  // never wrapped
        EXPECT_EQ(sumCounts(tally), c.counted);
        EXPECT_EQ(sumBytes(tally), c.bytes);
        EXPECT_EQ(listing.openCount, 0) << "the enumeration open at the error was not closed";
        EXPECT_EQ(listing.badCloses, 0);
        if (c.counted > 0) {
            EXPECT_EQ(processed.history.back(), fmt::N(int64_t(fileCount)));
        }
        EXPECT_FALSE(listing.patterns.contains(QStringLiteral("T:\\never\\*"))) << "walk went on after the error";
    }
}

// Catches: a type search that treats a type met in a sub-directory as new again, or
// counter texts without the locale's grouping.
TEST_F(WalkTest, ManyFilesAndTypesCountOnceEachWithGroupedCounters) {
    std::vector<Entry> root, sub;
    for (int i = 0; i < 1500; ++i) root.push_back(Entry::file(QStringLiteral("f%1.T%2").arg(i).arg(i % 300), 1));
    for (int i = 0; i < 1500; ++i) sub.push_back(Entry::file(QStringLiteral("g%1.t%2").arg(i).arg(i % 600), 2));
    root.push_back(Entry::dir("sub"));
    listing.dirs[QStringLiteral("T:\\*")] = root;
    listing.dirs[QStringLiteral("T:\\sub\\*")] = sub;

    const census::WalkResult r = walk();

    EXPECT_EQ(r.bytes, 1500 + 3000);
    EXPECT_EQ(tally.LastTypeIndex, 599);
    EXPECT_EQ(tally.TypeNames[299], "T299");   // spelled as first met, upper case
    EXPECT_EQ(tally.TypeNames[300], "t300");
    EXPECT_EQ(tally.TypeCounts[0], 5 + 3);
    EXPECT_EQ(tally.TypeCounts[300], 2);
    EXPECT_EQ(processed.history.back(), "3,000");
    EXPECT_EQ(processed.history[999], "1,000");
    EXPECT_EQ(fileTypes.history.back(), "600");
    expectConsistent(r.bytes);
}

// Catches: a walk whose stack use grows with depth (recursion), or that loses the
// order on the way back up. Runs on a thread with a small stack, where a recursive
// walk of this depth cannot survive.
TEST_F(WalkTest, AVeryDeepTreeIsWalkedOnASmallStack) {
    constexpr int kDepth = 100000;
    // "T:\*" is depth 0; every level adds "d\".
    listing.recordPatterns = false;
    listing.generate = [](const QString& pattern) -> std::optional<std::vector<Entry>> {
        const int depth = int((pattern.size() - 4) / 2);
        std::vector<Entry> e{Entry::file(QStringLiteral("f.t%1").arg(depth), 1)};
        if (depth + 1 < kDepth) e.push_back(Entry::dir("d"));
        e.push_back(Entry::file(QStringLiteral("g.t%1").arg(depth), 2));
        return e;
    };
    census::WalkResult r;
    std::unique_ptr<QThread> t(QThread::create([&] {
        win::ServicesOverride use(listing);
        census::ResetTally(tally);
        tally.ShownTypeCount = -1;
        census::WalkUi headless;
        r = census::FindFilesUnicode(tally, "T:\\", "*", fileCount, headless);
    }));
    t->setStackSize(256 * 1024);
    t->start();
    ASSERT_TRUE(t->wait());

    EXPECT_EQ(r.error, census::WalkError::None);
    EXPECT_EQ(r.bytes, 3LL * kDepth);
    EXPECT_EQ(fileCount, 2 * kDepth);
    ASSERT_EQ(tally.LastTypeIndex, kDepth - 1);
    for (int i : {0, 1, 4999, kDepth - 1}) EXPECT_EQ(tally.TypeNames[size_t(i)], QStringLiteral("t%1").arg(i));
    EXPECT_EQ(tally.TypeBytes[7], 3);
    EXPECT_EQ(listing.openCount, 0);
    EXPECT_EQ(listing.maxOpen, 1);
}

}  // namespace
