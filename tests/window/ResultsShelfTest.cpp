// The results kept per list entry: found by their entry only, replaced in place, and
// handed out paths first whatever order the targets finished in.
#include "window/ResultsShelf.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace {

runs::TargetResult named(const char* target) {
    runs::TargetResult r;
    r.target = QString::fromLatin1(target);
    return r;
}

QStringList targets(const std::vector<window::ResultsShelf::Shared>& all) {
    QStringList out;
    for (const auto& r : all) out << r->target;
    return out;
}

// Catches a drive's result found under the path of the same index, a second result for
// an entry kept beside the first (two tabs for one target), and drives tabbed before paths.
TEST(ResultsShelf, EntriesKeepTheirOwnResultsPathsFirst) {
    window::ResultsShelf shelf;
    EXPECT_TRUE(shelf.empty());
    EXPECT_EQ(shelf.find(true, 0), nullptr);
    shelf.keep(false, 0, named("C:\\"));
    shelf.keep(true, 1, named("C:\\b\\"));
    shelf.keep(true, 0, named("C:\\a\\"));
    shelf.keep(false, 2, named("E:\\"));
    ASSERT_NE(shelf.find(false, 0), nullptr);
    EXPECT_EQ(shelf.find(false, 0)->target, "C:\\");
    EXPECT_EQ(shelf.find(true, 0)->target, "C:\\a\\");
    EXPECT_EQ(shelf.find(true, 2), nullptr);
    EXPECT_EQ(shelf.find(false, 1), nullptr);
    EXPECT_EQ(targets(shelf.all()), (QStringList{"C:\\b\\", "C:\\a\\", "C:\\", "E:\\"}));

    const window::ResultsShelf::Shared before = shelf.find(true, 1);
    shelf.keep(true, 1, named("C:\\b2\\"));
    EXPECT_EQ(targets(shelf.all()), (QStringList{"C:\\b2\\", "C:\\a\\", "C:\\", "E:\\"}));
    EXPECT_EQ(before->target, "C:\\b\\");  // a window showing it keeps what it had

    shelf.clear();
    EXPECT_TRUE(shelf.empty());
    EXPECT_TRUE(shelf.all().empty());
}

}  // namespace
