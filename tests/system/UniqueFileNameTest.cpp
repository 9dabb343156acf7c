// The "-k" names and the report-file services on a real folder.
#include "system/UniqueFileName.h"
#include "system/services/Drives.h"
#include "system/services/SystemServices.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A temporary folder offered as drive C:, so program paths "C:\..." land in it.
class RealFolder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        table_ = {win::DriveMount{'C', QFile::encodeName(dir_.path()), "", "", 0, 0, 0}};
        win::setDriveTableForTests(&table_);
    }
    void TearDown() override { win::setDriveTableForTests(nullptr); }

    QByteArray linux(const char* name) const { return QFile::encodeName(dir_.path()) + "/" + name; }
    void plantFile(const char* name, const QByteArray& contents = "earlier") const {
        QFile f(QFile::decodeName(linux(name)));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(contents);
    }
    QByteArray contents(const char* name) const {
        QFile f(QFile::decodeName(linux(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
    }

    QTemporaryDir dir_;
    std::vector<win::DriveMount> table_;
    win::SystemServices& sys_ = win::linuxServices();
};

using UniqueFileNameTest = RealFolder;

// Catches an existence test that misses folders or dangling links (so a later creation
// would fail or follow them), or a wrong "-k" sequence.
TEST_F(UniqueFileNameTest, TakenNamesOfEveryKindAreSkipped) {
    struct Case {
        const char* base;
        std::vector<const char*> files, folders, danglingLinks;
        const char* expected;
    } cases[] = {
        {"D", {}, {}, {}, "D.FileTypes.txt"},
        {"D", {"D.FileTypes.txt"}, {}, {}, "D-0.FileTypes.txt"},
        {"D", {"D.FileTypes.txt", "D-0.FileTypes.txt"}, {}, {}, "D-1.FileTypes.txt"},
        {"D-1", {"D-1.FileTypes.txt"}, {}, {}, "D-1-0.FileTypes.txt"},
        {"E", {}, {"E.FileTypes.txt"}, {"E-0.FileTypes.txt"}, "E-1.FileTypes.txt"},
        {"F", {"F-0.FileTypes.txt"}, {}, {"F.FileTypes.txt"}, "F-1.FileTypes.txt"},
    };
    for (const Case& c : cases) {
        for (const char* f : c.files) plantFile(f);
        for (const char* d : c.folders) ASSERT_EQ(::mkdir(linux(d).constData(), 0755), 0);
        for (const char* l : c.danglingLinks) ASSERT_EQ(::symlink("nowhere/at/all", linux(l).constData()), 0);
        EXPECT_EQ(gen::UniqueFileName("C:\\", c.base, ".FileTypes.txt"), QString("C:\\") + c.expected) << c.base;
    }
    EXPECT_EQ(gen::CandidateFileName("C:\\Tools\\", "Book1", ".FileTypes.xlsx", 12), "C:\\Tools\\Book1-12.FileTypes.xlsx");
}

// Catches a search that restarts at the plain name instead of going on from a number.
TEST_F(UniqueFileNameTest, SearchGoesOnFromAGivenNumber) {
    plantFile("D-3.FileTypes.txt");
    const gen::FreeFileName next = gen::FirstFreeFileName("C:\\", "D", ".FileTypes.txt", 3);
    EXPECT_EQ(next.path, "C:\\D-4.FileTypes.txt");
    EXPECT_EQ(next.number, 4);
    EXPECT_EQ(gen::FirstFreeFileName("C:\\", "D", ".FileTypes.txt", gen::kPlainName).number, gen::kPlainName);
}

using ReportFileServicesTest = RealFolder;

// Catches a creation that truncates, follows a planted link, or opens a folder.
TEST_F(ReportFileServicesTest, CreationIsExclusiveAndNeverFollowsLinks) {
    plantFile("file", "keep me");
    plantFile("target", "keep me too");
    ASSERT_EQ(::mkdir(linux("folder").constData(), 0755), 0);
    ASSERT_EQ(::symlink(linux("target").constData(), linux("link").constData()), 0);
    ASSERT_EQ(::symlink(linux("created-through-link").constData(), linux("dangling").constData()), 0);
    for (const char* name : {"file", "folder", "link", "dangling"}) {
        win::FileError error = win::FileError::None;
        EXPECT_EQ(sys_.CreateNewFile(QString("C:\\") + name, &error), 0) << name;
        EXPECT_EQ(error, win::FileError::Exists) << name;
    }
    EXPECT_EQ(contents("file"), "keep me");
    EXPECT_EQ(contents("target"), "keep me too");
    EXPECT_EQ(contents("created-through-link"), "<absent>");

    win::FileError error = win::FileError::None;
    const win::FileHandle h = sys_.CreateNewFile("C:\\new", &error);
    ASSERT_GT(h, 0);
    EXPECT_EQ(::fcntl(h, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_TRUE(sys_.WriteToFile(h, "abc\r\n", 5, &error));
    EXPECT_TRUE(sys_.CloseFile(h, &error));
    EXPECT_EQ(contents("new"), "abc\r\n");
    EXPECT_FALSE(sys_.CloseFile(h, &error));  // a close error is told, not swallowed
    EXPECT_NE(error, win::FileError::None);
    EXPECT_EQ(sys_.CreateNewFile("C:\\missing\\new", &error), 0);
    EXPECT_EQ(error, win::FileError::NotFound);
}

// Catches a full disk that is not told as NoSpace (the report's message relies on a
// failed write, whatever its kind).
TEST_F(ReportFileServicesTest, FullDeviceGivesNoSpace) {
    const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
    if (full < 0) GTEST_SKIP() << "/dev/full is not available here";
    win::FileError error = win::FileError::None;
    EXPECT_FALSE(sys_.WriteToFile(full, "x", 1, &error));
    EXPECT_EQ(error, win::FileError::NoSpace);
    ::close(full);
}

// Catches a no-replace move that replaces (losing the user's file), or a failed move
// that loses the source.
TEST_F(ReportFileServicesTest, MovesAndDeletes) {
    plantFile("temp", "new workbook");
    plantFile("ours", "old workbook");
    win::FileError error = win::FileError::None;
    EXPECT_FALSE(sys_.MoveFile("C:\\temp", "C:\\ours", false, &error));
    EXPECT_EQ(error, win::FileError::Exists);
    EXPECT_EQ(contents("temp"), "new workbook");
    EXPECT_EQ(contents("ours"), "old workbook");
    EXPECT_TRUE(sys_.MoveFile("C:\\temp", "C:\\fresh", false, &error));
    EXPECT_EQ(contents("fresh"), "new workbook");
    EXPECT_EQ(contents("temp"), "<absent>");
    EXPECT_TRUE(sys_.MoveFile("C:\\fresh", "C:\\ours", true, &error));
    EXPECT_EQ(contents("ours"), "new workbook");
    EXPECT_TRUE(sys_.DeleteFile("C:\\ours", &error));
    EXPECT_FALSE(sys_.PathFileExistsA("C:\\ours"));
    EXPECT_FALSE(sys_.DeleteFile("C:\\ours", &error));
    EXPECT_EQ(error, win::FileError::NotFound);
    EXPECT_EQ(sys_.LinuxPath("C:\\a\\b"), linux("a/b"));
}

}  // namespace
