#include "system/services/SystemServices.h"

#include <QDir>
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

}  // namespace
