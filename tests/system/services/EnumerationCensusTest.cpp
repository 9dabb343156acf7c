// The census walk over a real odd-name tree, through the Linux enumeration, against a
// tally the test computes itself from readdir and lstat.
#include "census/FindFilesUnicode.h"
#include "system/services/Drives.h"
#include "system/services/ReadAhead.h"
#include "system/services/WinPath.h"

#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct ExpectedTally {
    std::vector<QString> names;          // in order of first appearance, as first spelled
    std::map<QString, size_t> byFolded;  // folded type -> index into names
    std::vector<int32_t> counts;
    std::vector<int64_t> bytes;
    int64_t total = 0;
    int32_t files = 0;
};

// The walk's order by hand: a folder's files in readdir order, then its folders in
// readdir order; links, fifos and the like are files of their own size. Types are the
// bytes after the last "." (a "." byte is never part of a longer character).
void tallyIndependently(int fd, ExpectedTally& t) {
    const int dupfd = ::dup(fd);
    DIR* d = ::fdopendir(dupfd);
    ASSERT_NE(d, nullptr);
    std::vector<std::string> names;
    while (dirent* e = ::readdir(d))
        if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.emplace_back(e->d_name);
    ::closedir(d);
    std::vector<std::string> dirs;
    for (const std::string& n : names) {
        struct stat st;
        ASSERT_EQ(::fstatat(fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW), 0);
        if (S_ISDIR(st.st_mode)) {
            dirs.push_back(n);
            continue;
        }
        const size_t dot = n.rfind('.');
        const std::string typeBytes = dot == std::string::npos ? std::string() : n.substr(dot + 1);
        const QString type = win::nameFromBytes(typeBytes.data(), typeBytes.size());
        const QString folded = type.toCaseFolded();
        auto it = t.byFolded.find(folded);
        if (it == t.byFolded.end()) {
            it = t.byFolded.emplace(folded, t.names.size()).first;
            t.names.push_back(type);
            t.counts.push_back(0);
            t.bytes.push_back(0);
        }
        t.counts[it->second] += 1;
        t.bytes[it->second] += int64_t(st.st_size);
        t.total += int64_t(st.st_size);
        t.files += 1;
    }
    for (const std::string& n : dirs) {
        const int sub = ::openat(fd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(sub, 0);
        tallyIndependently(sub, t);
        ::close(sub);
    }
}

class EnumerationCensus : public ::testing::TestWithParam<int> {};

// Catches any difference between what the census counts on a real hostile tree and
// what is really there: types, their order and first spelling, counts, bytes, files.
TEST_P(EnumerationCensus, OddNameTreeTalliesAsReaddirSees) {
    fixture::TempTree tree;
    fixture::buildOddTree(tree.root());
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    win::readahead::configureWalk(GetParam(), 16);

    ExpectedTally expected;
    tallyIndependently(tree.root().fd(), expected);

    census::Tally tally;
    census::ResetTally(tally);
    int32_t fileCount = 0;
    const census::WalkResult r = census::FindFilesUnicode(tally, "T:\\", "*", fileCount, census::WalkUi{});

    win::readahead::configureWalk(0);
    win::setDriveTableForTests(nullptr);

    EXPECT_EQ(r.error, census::WalkError::None);
    EXPECT_EQ(fileCount, expected.files);
    EXPECT_EQ(r.bytes, expected.total);
    EXPECT_EQ(tally.TotalBytesInFiles, expected.total);
    ASSERT_EQ(tally.LastTypeIndex + 1, int32_t(expected.names.size()));
    ASSERT_EQ(tally.TypeNames.size(), expected.names.size());
    for (size_t i = 0; i < expected.names.size(); ++i) {
        SCOPED_TRACE(expected.names[i].toStdString());
        EXPECT_EQ(tally.TypeNames[i], expected.names[i]);
        EXPECT_EQ(tally.TypeCounts[i], expected.counts[i]);
        EXPECT_EQ(tally.TypeBytes[i], expected.bytes[i]);
    }
    // The tree holds case variants, so fewer types than spellings: guard the fixture.
    EXPECT_LT(expected.names.size(), size_t(expected.files));
}

INSTANTIATE_TEST_SUITE_P(Threads, EnumerationCensus, ::testing::Values(1, 4),
                         [](const auto& info) { return info.param == 1 ? "Sequential" : "ReadAhead"; });

}  // namespace
