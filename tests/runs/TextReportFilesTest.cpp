// The text report on a real folder, through the Linux file services.
#include "runs/TextReport.h"

#include "runs/ReportLines.h"
#include "support/FakeForms.h"
#include "support/ScopedLocale.h"
#include "system/LocaleFormat.h"
#include "system/services/Drives.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The Linux services, except that the existence test can be told to miss names: that
// is what another program creating the name right after the test looks like.
class LateCreator : public win::SystemServices {
public:
    // Keeps a reference and takes no ownership, so the wrapped services must outlive this object.
    explicit LateCreator(win::SystemServices& real) : real_(real) {}
    // Names are matched as whole program paths such as C:\D.FileTypes.txt; a Linux path put here
    // would match nothing the report asks about.
    std::set<QString> missed;
// params and args are passed with their own parentheses, so the commas inside them do not split
// the macro's arguments; args then serves directly as the call's argument list.
#define FORWARD(ret, name, params, args) \
    ret name params override { return real_.name args; }
    FORWARD(win::HANDLE, FindFirstFileW, (const QString& p, win::WIN32_FIND_DATAW* d), (p, d))
    FORWARD(win::BOOL, FindNextFileW, (win::HANDLE h, win::WIN32_FIND_DATAW* d), (h, d))
    FORWARD(win::BOOL, FindClose, (win::HANDLE h), (h))
    FORWARD(win::DWORD, GetLogicalDrives, (), ())
    FORWARD(win::UINT, GetDriveTypeA, (const QString& r), (r))
    FORWARD(win::BOOL, GetVolumeInformationA,
            (const QString& r, char* a, win::DWORD b, win::DWORD* c, win::DWORD* d, win::DWORD* e, char* f,
             win::DWORD g),
            (r, a, b, c, d, e, f, g))
    FORWARD(win::BOOL, GetDiskFreeSpaceExA, (const QString& d, uint64_t* a, uint64_t* b, uint64_t* c), (d, a, b, c))
    FORWARD(win::BOOL, GetDiskFreeSpaceA,
            (const QString& r, win::DWORD* a, win::DWORD* b, win::DWORD* c, win::DWORD* d), (r, a, b, c, d))
    FORWARD(win::BOOL, GetVersionExA, (win::OSVERSIONINFOA* i), (i))
    FORWARD(win::HMODULE, GetModuleHandleA, (const char* m), (m))
    FORWARD(win::HMODULE, LoadLibraryA, (const char* m), (m))
    FORWARD(win::FARPROC, GetProcAddress, (win::HMODULE m, const char* p), (m, p))
    FORWARD(win::BOOL, FreeLibrary, (win::HMODULE m), (m))
    FORWARD(win::BOOL, QueryPerformanceFrequency, (int64_t* f), (f))
    FORWARD(win::BOOL, QueryPerformanceCounter, (int64_t* c), (c))
    FORWARD(win::DWORD, GetTickCount, (), ())
    FORWARD(win::LONG, RegOpenKeyA, (win::HKEY k, const QString& s, win::HKEY* r), (k, s, r))
    FORWARD(win::LONG, RegQueryValueExA,
            (win::HKEY k, const char* v, win::DWORD* r, win::DWORD* t, uint8_t* d, win::DWORD* s), (k, v, r, t, d, s))
    FORWARD(win::LONG, RegCloseKey, (win::HKEY k), (k))
    FORWARD(win::HRESULT, CLSIDFromProgID, (const char16_t* p, win::CLSID* c), (p, c))
    FORWARD(win::HRESULT, StringFromCLSID, (const win::CLSID& c, char16_t** t), (c, t))
    FORWARD(win::HRESULT, CLSIDFromString, (const char16_t* t, win::CLSID* c), (t, c))
    FORWARD(win::HRESULT, ProgIDFromCLSID, (const win::CLSID& c, char16_t** p), (c, p))
    FORWARD(win::BOOL, FlashWindow, (win::HWND w, win::BOOL i), (w, i))
    FORWARD(intptr_t, ShellExecuteA,
            (win::HWND o, const char* op, const QString& f, const QString& p, const QString& d, int s),
            (o, op, f, p, d, s))
    FORWARD(bool, PrevInstance, (), ())
    FORWARD(QString, AppPath, (), ())
    FORWARD(win::FileHandle, CreateNewFile, (const QString& p, win::FileError* e), (p, e))
    FORWARD(bool, WriteToFile, (win::FileHandle f, const char* d, size_t s, win::FileError* e), (f, d, s, e))
    FORWARD(bool, CloseFile, (win::FileHandle f, win::FileError* e), (f, e))
    FORWARD(bool, FlushFile, (win::FileHandle f, win::FileError* e), (f, e))
    FORWARD(bool, FlushFolder, (const QString& d, win::FileError* e), (d, e))
    FORWARD(bool, MoveFile, (const QString& a, const QString& b, bool r, win::FileError* e), (a, b, r, e))
    FORWARD(bool, DeleteFile, (const QString& p, win::FileError* e), (p, e))
    FORWARD(QByteArray, LinuxPath, (const QString& p), (p))
#undef FORWARD
    void CoTaskMemFree(void* m) override { real_.CoTaskMemFree(m); }
    // A missed name is called absent whatever is on the disk. CreateNewFile is forwarded
    // unchanged, so the creation itself still runs into the planted entry, and that is the moment
    // the test is after.
    win::BOOL PathFileExistsA(const QString& p) override { return missed.count(p) ? 0 : real_.PathFileExistsA(p); }

private:
    win::SystemServices& real_;
};

// Gives each test a fresh temporary folder that the program sees as drive C, plus a report head
// whose texts match kExample. Reports go through the services in force, while the tests plant and
// inspect entries with plain POSIX and Qt calls on the same folder.
class TextReportFilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // Mounts C on the temporary folder, so the program path C:\D.FileTypes.txt and
        // linux("D.FileTypes.txt") name the same file.
        table_ = {win::DriveMount{'C', QFile::encodeName(dir_.path()), "", "", 0, 0, 0}};
        // The table is handed over by address; TearDown withdraws it before table_ is destroyed.
        win::setDriveTableForTests(&table_);
        head_.StartText = runs::StartText(QDateTime(QDate(2024, 3, 7), QTime(14, 5, 3)));
        head_.TargetLine = runs::TargetLine(false, "D:\\");
        head_.VolumeName = "DATA";
        head_.SerialText = "1A2B-3C4D";
        head_.FileSystemName = "NTFS";
        // 80,000,000,000 in total less 60,000,000,000 free gives the 20,000,000,000 used bytes, or
        // 25%, that kExample expects.
        head_.Drive = runs::DriveFigureLines(80000000000, 60000000000, 60000000000);
        // Built from TargetLine, which therefore has to be set first.
        head_.SummaryLine = runs::SummaryLine(head_.TargetLine, 2000000000, 6);
    }
    // Gives the folder its write permission back, since ReadOnlyFolderIsReportedOncePerTarget
    // leaves it at 0555 and entries cannot be removed from such a folder when dir_ cleans up.
    void TearDown() override {
        ::chmod(QFile::encodeName(dir_.path()).constData(), 0700);
        win::setDriveTableForTests(nullptr);
    }

    // The name may contain a subfolder, as in "moved/D.FileTypes.txt". The result is a temporary
    // in most calls, so its constData() is good until the end of that statement and must not be
    // stored.
    QByteArray linux(const char* name) const { return QFile::encodeName(dir_.path()) + "/" + name; }
    // Anything that cannot be opened reads as "<absent>", a folder or a dangling link included.
    // Links are followed, so this shows what a name leads to, not what kind of entry it is.
    QByteArray contents(const char* name) const {
        QFile f(QFile::decodeName(linux(name)));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<absent>");
    }
    // The example drive report with percentages; false when a step said so.
    bool writeReport(runs::TextReport& report, const QString& name) {
        // The chain stops at the first step that fails, so later rows are not even tried. The
        // figures agree with the head: 1,500,000,000 of 2,000,000,000 bytes is 75%, and of the
        // 80,000,000,000 byte drive 1.875%; adding jpg's 0.5625% gives the cumulative 2.4375%.
        return report.OpenAndWriteHead("C:\\", name, false, head_, 6, true) &&
               report.WriteRow("mp4\t2\t1,500,000,000\t75.00000000%\t1.87500000%\t1.87500000%") &&
               report.WriteRow("jpg\t3\t450,000,000\t22.50000000%\t0.56250000%\t2.43750000%") &&
               report.WriteRow("\t1\t50,000,000\t2.50000000%\t0.06250000%\t2.50000000%") &&
               report.WriteEndAndClose("End Time: 14:07:41 on 7 March 2024");
    }

    QTemporaryDir dir_;
    std::vector<win::DriveMount> table_;
    // In force before SetUp runs, because the head's figures are turned into text there and
    // kExample expects commas between the thousands.
    fixture::ScopedLocale english_{fixture::usEnglish()};
    runs::ReportHead head_;
    runs::MainState state_;
    fake::Dialogs dialogs_;
};

// The whole file as bytes, with CR LF after each line including the last. The row with an empty
// first field is the type without a name. FileThatCannotGrowIsReportedAndKeepsItsStart also needs
// this text to be longer than 300 bytes.
const QByteArray kExample =
    "Start Time: 14:05:03 on 7 March 2024\r\n"
    "Drive: D:\\\r\n"
    "   Volume name: DATA\r\n"
    "   Volume serial number: 1A2B-3C4D\r\n"
    "   File system: NTFS\r\n"
    "   Total Bytes: 80,000,000,000\r\n"
    "   Free Bytes: 60,000,000,000\r\n"
    "   Available Bytes: 60,000,000,000\r\n"
    "   Used Bytes: 20,000,000,000\r\n"
    "   Used Bytes: 25.00000000%\r\n"
    "   D:\\ has 2,000,000,000 bytes in 6 files\r\n"
    "Type\tCount\tBytes\tPer Cent of Bytes in Files\tPer Cent of Bytes on the Drive\tCumulative PerCent of Bytes on the Drive\r\n"
    "mp4\t2\t1,500,000,000\t75.00000000%\t1.87500000%\t1.87500000%\r\n"
    "jpg\t3\t450,000,000\t22.50000000%\t0.56250000%\t2.43750000%\r\n"
    "\t1\t50,000,000\t2.50000000%\t0.06250000%\t2.50000000%\r\n"
    "End Time: 14:07:41 on 7 March 2024\r\n";

// Catches a report that the Linux services do not write out whole, or a handle left open.
TEST_F(TextReportFilesTest, WorkedExampleOnDisk) {
    runs::TextReport report(state_, &dialogs_, "D:\\");
    ASSERT_TRUE(writeReport(report, "D"));
    EXPECT_EQ(contents("D.FileTypes.txt"), kExample);
    // Back to 0 once the report is closed; a number left here would mean a handle still held.
    EXPECT_EQ(state_.TextFileNumber, 0);
    EXPECT_TRUE(dialogs_.boxes.empty());
}

// Catches a creation that empties, writes into a folder, or follows a link that appeared
// under the name after the existence test.
TEST_F(TextReportFilesTest, ThingsPlantedAfterTheExistenceTestAreNeverTouched) {
    // Unscoped, so that a failure message can print the plant as a number, from 0 for File to 3
    // for DanglingLink.
    enum Plant { File, Folder, LinkToFile, DanglingLink };
    for (Plant plant : {File, Folder, LinkToFile, DanglingLink}) {
        // The round before may have left a file, a link or a folder under this name, so both
        // unlink and rmdir are tried and the one that does not apply simply fails.
        const char* name = "D.FileTypes.txt";
        ::unlink(linux(name).constData());
        ::rmdir(linux(name).constData());
        ::unlink(linux("D-0.FileTypes.txt").constData());
        ::unlink(linux("victim").constData());
        {
            // Closed at the end of this block, so its text is on the file before anything is
            // linked to it.
            QFile victim(QFile::decodeName(linux("victim")));
            ASSERT_TRUE(victim.open(QIODevice::WriteOnly));
            victim.write("the user's file");
        }
        switch (plant) {
        // A hard link shares its data with victim, so a creation that emptied the existing file
        // would show up as a changed victim.
        case File: ASSERT_EQ(::link(linux("victim").constData(), linux(name).constData()), 0); break;
        case Folder: ASSERT_EQ(::mkdir(linux(name).constData(), 0755), 0); break;
        case LinkToFile: ASSERT_EQ(::symlink(linux("victim").constData(), linux(name).constData()), 0); break;
        // With its target removed, the link leads nowhere. A creation that followed it would bring
        // victim back, which the "<absent>" check below would notice.
        case DanglingLink:
            ::unlink(linux("victim").constData());
            ASSERT_EQ(::symlink(linux("victim").constData(), linux(name).constData()), 0);
            break;
        }
        LateCreator late(win::linuxServices());
        late.missed = {"C:\\D.FileTypes.txt"};
        // Declared after late and before report, so the report is destroyed first, then the
        // override ends, and late goes last.
        win::ServicesOverride override(late);
        runs::TextReport report(state_, &dialogs_, "D:\\");
        ASSERT_TRUE(writeReport(report, "D")) << plant;
        EXPECT_EQ(report.TextFileName(), "C:\\D-0.FileTypes.txt") << plant;
        EXPECT_EQ(contents("D-0.FileTypes.txt"), kExample) << plant;
        EXPECT_EQ(contents("victim"), plant == DanglingLink ? "<absent>" : "the user's file") << plant;
    }
    EXPECT_TRUE(dialogs_.boxes.empty());
}

// Catches a report that follows its folder's path once the report is begun: with the
// folder swapped for a link meanwhile, it would land in (or fail for want of) the
// folder the link names.
TEST_F(TextReportFilesTest, FolderSwappedForALinkMeanwhileKeepsTheReportInItsFolder) {
    ASSERT_EQ(::mkdir(linux("reports").constData(), 0755), 0);
    runs::TextReport report(state_, &dialogs_, "D:\\");
    // The steps of writeReport are spelled out here because the folder has to be swapped between
    // the head and the first row.
    ASSERT_TRUE(report.OpenAndWriteHead("C:\\reports\\", "D", false, head_, 6, true));
    // Renaming keeps the folder itself and changes its path alone. The link made below is
    // relative, so "reports" then leads to the sibling folder "other".
    ASSERT_EQ(::rename(linux("reports").constData(), linux("moved").constData()), 0);
    ASSERT_EQ(::mkdir(linux("other").constData(), 0755), 0);
    ASSERT_EQ(::symlink("other", linux("reports").constData()), 0);
    ASSERT_TRUE(report.WriteRow("mp4\t2\t1,500,000,000\t75.00000000%\t1.87500000%\t1.87500000%") &&
                report.WriteRow("jpg\t3\t450,000,000\t22.50000000%\t0.56250000%\t2.43750000%") &&
                report.WriteRow("\t1\t50,000,000\t2.50000000%\t0.06250000%\t2.50000000%") &&
                report.WriteEndAndClose("End Time: 14:07:41 on 7 March 2024"));
    EXPECT_EQ(contents("moved/D.FileTypes.txt"), kExample);
    // Hidden entries are listed too, because the report's temporary name begins with a dot and a
    // leftover one would otherwise go unnoticed.
    EXPECT_TRUE(QDir(QFile::decodeName(linux("other"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(QDir(QFile::decodeName(linux("moved"))).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"D.FileTypes.txt"});
    EXPECT_TRUE(dialogs_.boxes.empty());
}

// Catches a dangling link under the name that the report follows (creating its target)
// instead of taking the next name.
TEST_F(TextReportFilesTest, DanglingLinkUnderTheNameIsNotFollowed) {
    // No LateCreator here: the real existence test and the real creation both face the link, and
    // whichever turns the name down, the report must end up under D-0.
    ASSERT_EQ(::symlink(linux("elsewhere").constData(), linux("D.FileTypes.txt").constData()), 0);
    runs::TextReport report(state_, &dialogs_, "D:\\");
    ASSERT_TRUE(writeReport(report, "D"));
    EXPECT_EQ(report.TextFileName(), "C:\\D-0.FileTypes.txt");
    EXPECT_EQ(contents("elsewhere"), "<absent>");
    EXPECT_EQ(contents("D-0.FileTypes.txt"), kExample);
}

// Catches a read-only program folder that is not reported, reported more than once per
// target, or that stops later targets from trying again.
TEST_F(TextReportFilesTest, ReadOnlyFolderIsReportedOncePerTarget) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "running as root, which may write into any folder; the refused creation is "
                        "covered by TextReportTest.RefusedCreationIsReportedOncePerTarget";
    // Without write permission on the folder no entry can be created in it, while reading it still
    // works for the check at the end.
    ASSERT_EQ(::chmod(QFile::encodeName(dir_.path()).constData(), 0555), 0);
    // Both targets ask for the same report name, so the second box shows that the first refusal
    // did not switch the output off.
    for (const QString target : {"D:\\", "E:\\"}) {
        runs::TextReport report(state_, &dialogs_, target);
        EXPECT_FALSE(writeReport(report, "D"));
    }
    ASSERT_EQ(dialogs_.boxes.size(), 2u);
    EXPECT_EQ(dialogs_.boxes[0].prompt, "Could not create file for \r\nD:\\");
    EXPECT_EQ(dialogs_.boxes[1].prompt, "Could not create file for \r\nE:\\");
    EXPECT_EQ(dialogs_.boxes[1].style, 64);
    EXPECT_EQ(contents("D.FileTypes.txt"), "<absent>");
}

// Catches a short write that is taken for a whole one, or lost bytes before the failure:
// the kernel's file-size limit cuts the report after 300 bytes, as a full disk would.
TEST_F(TextReportFilesTest, FileThatCannotGrowIsReportedAndKeepsItsStart) {
    struct rlimit saved;
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    if (saved.rlim_cur != RLIM_INFINITY && saved.rlim_cur < 300) GTEST_SKIP() << "file-size limit already below 300";
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write return an error that the report can handle.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // Lowers the soft limit and leaves the hard one, so the old value can be set again without
    // privileges.
    limited.rlim_cur = 300;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
    // Checked after the limit is lifted, since the limit holds for all files this process writes,
    // test output sent to a file included.
    bool written;
    {
        // The block ends the report while the limit still applies, so whatever its destruction
        // does is tested under the fault as well.
        runs::TextReport report(state_, &dialogs_, "D:\\");
        written = writeReport(report, "D");
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    // Restored after the limit, so that no write can meet the 300 bytes with the signal's default
    // action back in force.
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    // The cut report still gets its final name and holds exactly the first 300 bytes.
    EXPECT_EQ(contents("D.FileTypes.txt"), kExample.left(300));
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes[0].prompt, "Could not write file for \r\nD:\\");
    EXPECT_EQ(state_.TextFileNumber, 0);
}

}  // namespace
