#include "system/services/SystemServices.h"
#include "system/services/WinPath.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

bool touch(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly);
}

// Catches a workbook save interrupted by a signal leaving its temporary file behind, and
// the opposite fault: removing a file that is no longer marked (renamed into place).
TEST(TemporaryFiles, OnlyMarkedFilesAreRemovedAtOnce) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString marked = dir.filePath(".Book1.FileTypes.xlsx.0.tmp");
    const QString released = dir.filePath(".Book1.FileTypes.xlsx.1.tmp");
    const QString other = dir.filePath("C.FileTypes.txt");
    ASSERT_TRUE(touch(marked) && touch(released) && touch(other));
    {
        const win::TemporaryFileMark gone(QFile::encodeName(released));
    }
    const win::TemporaryFileMark mark(QFile::encodeName(marked));
    win::RemoveTemporaryFilesNow();
    EXPECT_FALSE(QFile::exists(marked));
    EXPECT_TRUE(QFile::exists(released));
    EXPECT_TRUE(QFile::exists(other));
}

// A file made `age` seconds ago (by its modification time).
bool makeAged(const QString& path, int age) {
    if (!touch(path)) return false;
    const struct timespec times[2] = {{::time(nullptr) - age, 0}, {::time(nullptr) - age, 0}};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// Catches a temporary workbook left by a save a kill cut short staying for ever (later
// saves step around it), and the worse fault: removing one a running instance is
// writing, a young one whose writer has not yet taken hold of it, a file of another
// name or kind, or someone else's file.
TEST(TemporaryFiles, StaleTemporaryReportsAreRemovedAtStartAndNothingElse) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* name;
        int age;
        bool removed;
    };
    const Case cases[] = {
        {".Book1.FileTypes.xlsx.0.tmp", 600, true},
        {".Book1-3.FileTypes.xlsx.12.tmp", 60, true},
        {".Book1.FileTypes.xlsx.1.tmp", 0, false},  // just made: its writer may not hold it yet
        {".Book1.FileTypes.xlsx.2.tmp", 600, false},  // held below, as by a running save
        {"Book1.FileTypes.xlsx", 600, false},
        {".Book1.FileTypes.xlsx.tmp", 600, false},
        {".Book1.FileTypes.xlsx.0.tmp.keep", 600, false},
        {"C.FileTypes.txt", 600, false},
        {".Path-1.FileTypes.txt.0.tmp", 600, true},  // a text report a kill cut short
        {".C.FileTypes.txt.3.tmp", 0, false},
        {".C.FileTypes.txt.tmp", 600, false},
        {".C.FileTypes.csv.0.tmp", 600, false},
    };
    for (const Case& c : cases) ASSERT_TRUE(makeAged(dir.filePath(c.name), c.age)) << c.name;
    const int held = ::open(QFile::encodeName(dir.filePath(".Book1.FileTypes.xlsx.2.tmp")).constData(), O_RDONLY);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // A link and a folder under names of the pattern are not ours to remove.
    ASSERT_EQ(::symlink("/etc/hostname", QFile::encodeName(dir.filePath(".Link.FileTypes.xlsx.0.tmp")).constData()), 0);
    ASSERT_TRUE(QDir(dir.path()).mkdir(".Dir.FileTypes.xlsx.0.tmp"));
    // Another user's, when this process may make one.
    const QString foreign = dir.filePath(".Other.FileTypes.xlsx.0.tmp");
    const bool haveForeign = ::geteuid() == 0 && makeAged(foreign, 600) &&
                             ::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0;

    win::removeStaleTemporaryFiles(QFile::encodeName(dir.path()));
    for (const Case& c : cases) EXPECT_EQ(QFile::exists(dir.filePath(c.name)), !c.removed) << c.name;
    EXPECT_TRUE(QFileInfo(dir.filePath(".Link.FileTypes.xlsx.0.tmp")).isSymLink());
    EXPECT_TRUE(QFileInfo(dir.filePath(".Dir.FileTypes.xlsx.0.tmp")).isDir());
    if (haveForeign) EXPECT_TRUE(QFile::exists(foreign));
    ::close(held);
}

// Catches a report file the program is writing that is not held: a start at that moment
// could not tell it from one left by a killed instance.
TEST(TemporaryFiles, FilesBeingWrittenAreHeld) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    bool ok = false;
    QString path = win::fromLinuxPath(QFile::encodeName(dir.path()), &ok);
    ASSERT_TRUE(ok);
    if (!path.endsWith('\\')) path += '\\';
    path += ".B.FileTypes.xlsx.0.tmp";
    win::FileError error = win::FileError::None;
    const win::FileHandle file = win::linuxServices().CreateNewFile(path, &error);
    ASSERT_GT(file, 0);
    const int probe = ::open(QFile::encodeName(dir.filePath(".B.FileTypes.xlsx.0.tmp")).constData(), O_RDONLY);
    EXPECT_NE(::flock(probe, LOCK_EX | LOCK_NB), 0);
    win::linuxServices().CloseFile(file, &error);
    EXPECT_EQ(::flock(probe, LOCK_EX | LOCK_NB), 0);
    ::close(probe);
}

}  // namespace
