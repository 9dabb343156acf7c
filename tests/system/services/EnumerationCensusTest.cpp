// The census walk over a real odd-name tree, through the Linux enumeration, against a
// tally the test computes itself from readdir and lstat.
#include "census/FindFilesUnicode.h"
#include "system/services/Drives.h"
#include "system/services/ReadAhead.h"
#include "system/services/WinPath.h"

#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

namespace {

struct ExpectedTally {
    std::vector<QString> names;          // in order of first appearance, as first spelled
    std::map<QString, size_t> byFolded;  // folded type -> index into names
    std::vector<int32_t> counts;
    std::vector<int64_t> bytes;
    std::vector<int64_t> disk;  // st_blocks x 512
    int64_t total = 0;
    int64_t totalDisk = 0;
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
            t.disk.push_back(0);
        }
        t.counts[it->second] += 1;
        t.bytes[it->second] += int64_t(st.st_size);
        t.total += int64_t(st.st_size);
        t.disk[it->second] += int64_t(st.st_blocks) * 512;
        t.totalDisk += int64_t(st.st_blocks) * 512;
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

// Writes `size` real bytes, so the file takes blocks on disk (the tree's files are sparse).
void writeFile(const fixture::Dir& dir, const char* name, size_t size) {
    const int fd = ::openat(dir.fd(), name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string bytes(size, 'x');
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

// Catches any difference between what the census counts on a real hostile tree and
// what is really there: types, their order and first spelling, counts, bytes, files,
// and the bytes on disk (written files beside sparse ones, whose size is not on disk).
TEST_P(EnumerationCensus, OddNameTreeTalliesAsReaddirSees) {
    fixture::TempTree tree;
    fixture::buildOddTree(tree.root());
    {
        const fixture::Dir root = tree.root();
        writeFile(root, "written.txt", 70000);
        const fixture::Dir deep = root.mkdir("disk");
        writeFile(deep, "more.TXT", 5000);
        deep.file("sparse.txt", uint64_t(1) << 32);
    }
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
        EXPECT_EQ(tally.TypeDiskBytes[i], expected.disk[i]);
    }
    EXPECT_EQ(r.diskBytes, expected.totalDisk);
    EXPECT_GE(r.diskBytes, 75000);  // guards the fixture: written files are on disk
    // The tree holds case variants, so fewer types than spellings: guard the fixture.
    EXPECT_LT(expected.names.size(), size_t(expected.files));
}

INSTANTIATE_TEST_SUITE_P(Threads, EnumerationCensus, ::testing::Values(1, 4),
                         [](const auto& info) { return info.param == 1 ? "Sequential" : "ReadAhead"; });


// Catches a walk that loses which folders it could not read, names them out of walk
// order, in the program's form instead of as Linux paths, or keeps more than the sample.
TEST(EnumerationUnreadable, TheFirstUnreadableFoldersAreNamedInWalkOrder) {
    fixture::TempTree tree;
    {
        const fixture::Dir root = tree.root();
        for (int i = 0; i < 25; ++i) {
            const std::string name = "locked" + std::to_string(i);
            root.mkdir(name).file("a.txt", 1);
            root.chmod(name, 0311);
        }
        root.mkdir("open").file("b.txt", 2);
    }
    std::vector<QByteArray> expected;
    {
        const fixture::Dir root = tree.root();
        for (const std::string& n : fixture::namesIn(root.fd()))
            if (n != "open" && expected.size() < census::kUnreadableSampleSize)
                expected.push_back(QByteArray::fromStdString(tree.path() + "/" + n));
    }
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(tree.path()), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 ||
                                 ::setresuid(65534, 65534, 65534) != 0))
            ::_exit(77);
        census::Tally tally;
        census::ResetTally(tally);
        int32_t files = 0;
        const census::WalkResult r = census::FindFilesUnicode(tally, "T:\\", "*", files, census::WalkUi{});
        int failures = 0;
        if (r.unreadableFolders != 25) failures |= 1;
        if (r.unreadableSample != expected) failures |= 2;
        if (files != 1 || r.bytes != 2) failures |= 4;
        ::_exit(failures);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    win::setDriveTableForTests(nullptr);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "cannot switch to an unprivileged user (uid 65534) here";
    EXPECT_EQ(WEXITSTATUS(status) & 1, 0) << "unreadable folders miscounted";
    EXPECT_EQ(WEXITSTATUS(status) & 2, 0) << "the sample is not the first 20 in walk order";
    EXPECT_EQ(WEXITSTATUS(status) & 4, 0) << "the readable folder was not counted";
}

}  // namespace
