// Files made, checked and renamed through a folder held open, on the real file system:
// the calls a report and a workbook save make so that they never replace a file that is
// not theirs and never follow the folder's path elsewhere.

#include "system/services/LinuxServices.h"
#include "system/services/WinPath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace {

class HeldFolder : public ::testing::Test {
public:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        folder = sys.OpenFolder(win::fromLinuxPath(QFile::encodeName(dir.path())), &error);
        ASSERT_GT(folder, 0);
    }
    void TearDown() override { sys.CloseFolder(folder); }
    QString path(const QString& name) const { return dir.filePath(name); }
    void put(const QString& name, const QByteArray& bytes) {
        QFile f(path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray bytes(const QString& name) const {
        QFile f(path(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
    }
    // A file of ours, made through the folder, and which file it is.
    win::FileId made(const QString& name, const QByteArray& contents) {
        const win::FileHandle f = sys.CreateNewFileIn(folder, name, &error);
        EXPECT_GT(f, 0) << name.toStdString();
        EXPECT_TRUE(sys.WriteToFile(f, contents.constData(), size_t(contents.size()), &error));
        const win::FileId id = sys.IdOf(f);
        EXPECT_TRUE(sys.CloseFile(f, &error));
        return id;
    }

    QTemporaryDir dir;
    win::LinuxServices sys;
    win::FileError error = win::FileError::None;
    win::FolderHandle folder = 0;
};

// Catches a replace that takes whatever has the name (another file, a link to ours), one
// that recreates a name that was moved away, and one that loses the new file when it
// refuses.
TEST_F(HeldFolder, ReplaceTakesTheNameOnlyFromTheFileExpected) {
    struct Case {
        const char* what;
        std::function<void(HeldFolder&)> meddle;
        bool replaced;
        win::FileError refusal;
        const char* left;  // what "book" holds afterwards
    };
    const Case cases[] = {
        {"still ours", [](HeldFolder&) {}, true, win::FileError::None, "new"},
        {"another file under the name",
         [](HeldFolder& t) {
             ASSERT_TRUE(QFile::rename(t.path("book"), t.path("moved")));
             t.put("book", "theirs");
         },
         false, win::FileError::Exists, "theirs"},
        {"a link to ours under the name",
         [](HeldFolder& t) {
             ASSERT_TRUE(QFile::rename(t.path("book"), t.path("moved")));
             ASSERT_EQ(::symlink("moved", QFile::encodeName(t.path("book")).constData()), 0);
         },
         false, win::FileError::Exists, "old"},
        {"moved away", [](HeldFolder& t) { ASSERT_TRUE(QFile::rename(t.path("book"), t.path("moved"))); }, false,
         win::FileError::NotFound, "<absent>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& f : QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System))
            QFile::remove(path(f));
        const win::FileId ours = made("book", "old");
        c.meddle(*this);
        made("temp", "new");
        error = win::FileError::None;
        EXPECT_EQ(sys.ReplaceIn(folder, "temp", "book", ours, &error), c.replaced);
        EXPECT_EQ(error, c.refusal);
        EXPECT_EQ(bytes("book"), c.left);
        // Refused: the new file is still there to go elsewhere.
        EXPECT_EQ(bytes("temp"), c.replaced ? QByteArray("<absent>") : QByteArray("new"));
    }
}

// Catches a link into place that replaces a file, a folder or a link planted under the
// name, and a name that leads out of the folder.
TEST_F(HeldFolder, LinkNeverReplacesAndStaysInTheFolder) {
    made("temp", "ours");
    put("file", "theirs");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder"));
    ASSERT_EQ(::symlink("/nonexistent", QFile::encodeName(path("dangling")).constData()), 0);
    for (const char* taken : {"file", "folder", "dangling"}) {
        error = win::FileError::None;
        EXPECT_FALSE(sys.LinkIn(folder, "temp", taken, &error)) << taken;
        EXPECT_EQ(error, win::FileError::Exists) << taken;
    }
    EXPECT_EQ(bytes("file"), "theirs");
    for (const char* outside : {"../escaped", "folder/inside", "..", ""}) {
        EXPECT_FALSE(sys.LinkIn(folder, "temp", outside, &error)) << outside;
        EXPECT_FALSE(sys.CreateNewFileIn(folder, outside, &error) > 0) << outside;
    }
    EXPECT_TRUE(sys.LinkIn(folder, "temp", "report", &error));
    EXPECT_EQ(bytes("report"), "ours");
    EXPECT_EQ(bytes("temp"), "<absent>");
}

// Catches held-folder calls that go by the folder's path: renamed, with a link put in
// its place, the files still land in the folder that was opened.
TEST(HeldFolderPath, FilesFollowTheFolderNotItsPath) {
    QTemporaryDir base;
    ASSERT_TRUE(base.isValid());
    ASSERT_TRUE(QDir(base.path()).mkdir("reports"));
    ASSERT_TRUE(QDir(base.path()).mkdir("other"));
    win::LinuxServices sys;
    win::FileError error = win::FileError::None;
    const win::FolderHandle folder = sys.OpenFolder(win::fromLinuxPath(QFile::encodeName(base.path() + "/reports")), &error);
    ASSERT_GT(folder, 0);
    ASSERT_TRUE(QDir(base.path()).rename("reports", "moved"));
    ASSERT_EQ(::symlink("other", QFile::encodeName(base.path() + "/reports").constData()), 0);
    const win::FileHandle f = sys.CreateNewFileIn(folder, "temp", &error);
    ASSERT_GT(f, 0);
    EXPECT_TRUE(sys.CloseFile(f, &error));
    EXPECT_TRUE(sys.LinkIn(folder, "temp", "report", &error));
    EXPECT_TRUE(sys.FlushFolderIn(folder, &error));
    EXPECT_TRUE(QFile::exists(base.path() + "/moved/report"));
    EXPECT_TRUE(QDir(base.path() + "/other").isEmpty());
    sys.CloseFolder(folder);
}

}  // namespace
