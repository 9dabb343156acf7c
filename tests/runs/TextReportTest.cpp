#include "runs/TextReport.h"

#include "support/FakeForms.h"
#include "support/ScopedLocale.h"
#include "runs/ReportLines.h"
#include "runs/TextReportFakes.h"
#include "system/LocaleFormat.h"
#include "system/UniqueFileName.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// The example target: drive D (or D:\Photos\ as a path), six files in three types.
struct Row {
    QString type;
    int32_t count;
    int64_t bytes;
};
const Row kRows[] = {{"mp4", 2, 1500000000}, {"jpg", 3, 450000000}, {"", 1, 50000000}};
const int64_t kVolume = 80000000000;
const int64_t kFree = 60000000000;

struct Target {
    bool isPath = false;
    bool empty = false;
    bool perCent = true;
};

runs::ReportHead exampleHead(const Target& t) {
    const QString targetPath = t.isPath ? "D:\\Photos\\" : "D:\\";
    runs::ReportHead head;
    head.StartText = runs::StartText(QDateTime(QDate(2024, 3, 7), QTime(14, 5, 3)));
    head.TargetLine = runs::TargetLine(t.isPath, targetPath);
    head.VolumeName = "DATA";
    head.SerialText = "1A2B-3C4D";
    head.FileSystemName = "NTFS";
    head.Drive = runs::DriveFigureLines(kVolume, kFree, kFree);
    head.SummaryLine = runs::SummaryLine(head.TargetLine, t.empty ? 0 : 2000000000, t.empty ? 0 : 6);
    return head;
}

// Runs the three steps of the target run for the example; false when a step said so.
bool writeExample(runs::TextReport& report, const Target& t, const QString& reportName) {
    if (!report.OpenAndWriteHead("C:\\Tools\\", reportName, t.isPath, exampleHead(t), t.empty ? 0 : 6, t.perCent))
        return false;
    bool go = true;
    if (!t.empty) {
        double cumulative = 0;
        for (const Row& r : kRows) {
            const double ofDrive = double(r.bytes) / double(kVolume);
            cumulative += ofDrive;
            go = go && report.WriteRow(runs::RowText(t.perCent, r.type, r.count, r.bytes,
                                                     double(r.bytes) / 2000000000.0, ofDrive, cumulative));
        }
    }
    return go && report.WriteEndAndClose(runs::EndText(QDateTime(QDate(2024, 3, 7), QTime(14, 7, 41))));
}

QByteArray crlfLines(const QStringList& lines) {
    QByteArray out;
    for (const QString& l : lines) out += l.toUtf8() + "\r\n";
    return out;
}

const QStringList kDriveHead = {
    "Start Time: 14:05:03 on 7 March 2024",
    "Drive: D:\\",
    "   Volume name: DATA",
    "   Volume serial number: 1A2B-3C4D",
    "   File system: NTFS",
    "   Total Bytes: 80,000,000,000",
    "   Free Bytes: 60,000,000,000",
    "   Available Bytes: 60,000,000,000",
    "   Used Bytes: 20,000,000,000",
    "   Used Bytes: 25.00000000%",
};
const QStringList kPathHead = {
    "Start Time: 14:05:03 on 7 March 2024",
    "Path: D:\\Photos\\",
    "   Volume name: DATA",
    "   Volume serial number: 1A2B-3C4D",
    "   File system: NTFS",
};
const QStringList kPerCentTable = {
    "Type\tCount\tBytes\tPer Cent of Bytes in Files\tPer Cent of Bytes on the Drive\tCumulative PerCent of Bytes on the Drive",
    "mp4\t2\t1,500,000,000\t75.00000000%\t1.87500000%\t1.87500000%",
    "jpg\t3\t450,000,000\t22.50000000%\t0.56250000%\t2.43750000%",
    "\t1\t50,000,000\t2.50000000%\t0.06250000%\t2.50000000%",
};
const QStringList kPlainTable = {"Type\tCount\tBytes", "mp4\t2\t1500000000", "jpg\t3\t450000000", "\t1\t50000000"};
const QString kEnd = "End Time: 14:07:41 on 7 March 2024";

// Strict UTF-8: shortest forms only, no encoded surrogates, nothing above U+10FFFF.
bool isValidUtf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned c = p[i];
        int more;
        unsigned min, cp;
        if (c < 0x80) { ++i; continue; }
        if ((c & 0xE0) == 0xC0) { more = 1; min = 0x80; cp = c & 0x1F; }
        else if ((c & 0xF0) == 0xE0) { more = 2; min = 0x800; cp = c & 0x0F; }
        else if ((c & 0xF8) == 0xF0) { more = 3; min = 0x10000; cp = c & 0x07; }
        else return false;
        for (int k = 1; k <= more; ++k) {
            if (i + k >= n || (p[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += more + 1;
    }
    return true;
}

class TextReportTest : public ::testing::Test {
protected:
    QByteArray file(const QString& name) const { return files_.files.at("C:\\Tools\\" + name); }

    fixture::ScopedLocale english_{fixture::usEnglish()};
    fake::MemoryFiles files_;
    win::ServicesOverride override_{files_};
    runs::MainState state_;
    fake::Dialogs dialogs_;
};

struct ExampleCase {
    const char* label;
    Target target;
    QString reportName;
    QString fileName;
    QByteArray expected;
};

class WorkedExample : public TextReportTest, public ::testing::WithParamInterface<ExampleCase> {};

// Catches any byte of the report out of place: a line, its order, the indent, the tab
// fields, the CR LF endings, the drive-only lines or the header of an empty target.
TEST_P(WorkedExample, ComesOutByteForByte) {
    const ExampleCase& c = GetParam();
    const QString targetPath = c.target.isPath ? "D:\\Photos\\" : "D:\\";
    runs::TextReport report(state_, &dialogs_, targetPath);
    ASSERT_TRUE(writeExample(report, c.target, c.reportName));
    EXPECT_EQ(report.TextFileName(), "C:\\Tools\\" + c.fileName);
    EXPECT_EQ(file(c.fileName), c.expected);
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(state_.TextFileNumber, 0);
    EXPECT_TRUE(files_.open.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Forms, WorkedExample,
    ::testing::Values(
        ExampleCase{"DriveWithPercentages", {false, false, true}, "D", "D.FileTypes.txt",
                    crlfLines(kDriveHead + QStringList{"   D:\\ has 2,000,000,000 bytes in 6 files"} + kPerCentTable +
                              QStringList{kEnd})},
        ExampleCase{"DriveWithoutPercentages", {false, false, false}, "D", "D.FileTypes.txt",
                    crlfLines(kDriveHead + QStringList{"   D:\\ has 2,000,000,000 bytes in 6 files"} + kPlainTable +
                              QStringList{kEnd})},
        ExampleCase{"Path", {true, false, true}, "Path", "Path.FileTypes.txt",
                    crlfLines(kPathHead + QStringList{"   D:\\Photos\\ has 2,000,000,000 bytes in 6 files"} +
                              kPerCentTable + QStringList{kEnd})},
        ExampleCase{"EmptyDrive", {false, true, true}, "D", "D.FileTypes.txt",
                    crlfLines(kDriveHead + QStringList{"   D:\\ has 0 bytes in 0 files", kEnd})},
        ExampleCase{"EmptyPath", {true, true, false}, "Path-1", "Path-1.FileTypes.txt",
                    crlfLines(kPathHead + QStringList{"   D:\\Photos\\ has 0 bytes in 0 files", kEnd})}),
    [](const auto& info) { return std::string(info.param.label); });

// Catches a wrong "-k" rule: numbering from 1, reusing a taken name, or numbering the
// base name instead of appending to a base that already carries a run number.
TEST_F(TextReportTest, DashKNamesSkipExistingFiles) {
    struct Case {
        QString reportName;
        QStringList existing;
        QString expected;
    } cases[] = {
        {"D", {}, "D.FileTypes.txt"},
        {"D", {"D.FileTypes.txt"}, "D-0.FileTypes.txt"},
        {"D", {"D.FileTypes.txt", "D-0.FileTypes.txt"}, "D-1.FileTypes.txt"},
        {"D", {"D-0.FileTypes.txt"}, "D.FileTypes.txt"},
        {"D-1", {"D.FileTypes.txt", "D-0.FileTypes.txt", "D-1.FileTypes.txt"}, "D-1-0.FileTypes.txt"},
    };
    for (const Case& c : cases) {
        files_.files.clear();
        for (const QString& e : c.existing) files_.files["C:\\Tools\\" + e] = "earlier report of " + e.toUtf8();
        const QString expected = "C:\\Tools\\" + c.expected;
        EXPECT_EQ(gen::UniqueFileName("C:\\Tools\\", c.reportName, ".FileTypes.txt"), expected);
        runs::TextReport report(state_, &dialogs_, "D:\\");
        ASSERT_TRUE(writeExample(report, {}, c.reportName));
        EXPECT_EQ(report.TextFileName(), expected) << c.reportName.toStdString();
        for (const QString& e : c.existing) EXPECT_EQ(file(e), "earlier report of " + e.toUtf8());
    }
    EXPECT_TRUE(dialogs_.boxes.empty());
}

// Catches a creation that empties a file another program made after the existence test,
// or gives up instead of trying the next name.
TEST_F(TextReportTest, NameTakenBetweenTestAndCreationMovesOnToTheNextName) {
    files_.files["C:\\Tools\\D.FileTypes.txt"] = "earlier";
    files_.takenAtCreation = {"C:\\Tools\\D-0.FileTypes.txt", "C:\\Tools\\D-1.FileTypes.txt"};
    runs::TextReport report(state_, &dialogs_, "D:\\");
    ASSERT_TRUE(writeExample(report, {}, "D"));
    EXPECT_EQ(report.TextFileName(), "C:\\Tools\\D-2.FileTypes.txt");
    EXPECT_EQ(file("D.FileTypes.txt"), "earlier");
    EXPECT_EQ(file("D-0.FileTypes.txt"), fake::MemoryFiles::kOtherProgram);
    EXPECT_EQ(file("D-1.FileTypes.txt"), fake::MemoryFiles::kOtherProgram);
    EXPECT_TRUE(file("D-2.FileTypes.txt").startsWith("Start Time: "));
    EXPECT_TRUE(dialogs_.boxes.empty());
}

// Catches a refused creation that is not reported, reported more than once, written to
// anyway, or that turns the text output off for the following targets.
TEST_F(TextReportTest, RefusedCreationIsReportedOncePerTarget) {
    for (win::FileError refusal : {win::FileError::Denied, win::FileError::ReadOnly, win::FileError::NoSpace}) {
        files_.refuseCreation = refusal;
        dialogs_.boxes.clear();
        for (const QString target : {"D:\\", "E:\\"}) {
            runs::TextReport report(state_, &dialogs_, target);
            EXPECT_FALSE(report.OpenAndWriteHead("C:\\Tools\\", "D", false, exampleHead({}), 6, true));
            EXPECT_FALSE(report.WriteRow("mp4\t2\t1500000000"));
            EXPECT_FALSE(report.WriteEndAndClose("End Time: x"));
        }
        ASSERT_EQ(dialogs_.boxes.size(), 2u);
        EXPECT_EQ(dialogs_.boxes[0].prompt, "Could not create file for \r\nD:\\");
        EXPECT_EQ(dialogs_.boxes[1].prompt, "Could not create file for \r\nE:\\");
        for (const auto& box : dialogs_.boxes) {
            EXPECT_EQ(box.style, 64);
            EXPECT_EQ(box.title, "Ploverix");
        }
        EXPECT_TRUE(files_.files.empty());
        EXPECT_EQ(state_.TextFileNumber, 0);
    }
}

// Catches a full disk that is ignored, reported per line, that loses what was written,
// leaves the file open, or stops the next target from getting its report.
TEST_F(TextReportTest, FailingWriteIsReportedOnceAndKeepsWhatWasWritten) {
    const QByteArray whole = crlfLines(kDriveHead + QStringList{"   D:\\ has 2,000,000,000 bytes in 6 files"} +
                                       kPerCentTable + QStringList{kEnd});
    // Space runs out in the first line, in the head, in the table, in the last line.
    for (int64_t space : {int64_t(10), int64_t(200), int64_t(whole.indexOf("jpg") + 5), int64_t(whole.size() - 3)}) {
        files_.files.clear();
        dialogs_.boxes.clear();
        files_.spaceLeft = space;
        {
            runs::TextReport report(state_, &dialogs_, "D:\\");
            EXPECT_FALSE(writeExample(report, {}, "D"));
            EXPECT_FALSE(report.WriteRow("more"));
            EXPECT_FALSE(report.WriteEndAndClose("End"));
        }
        EXPECT_EQ(file("D.FileTypes.txt"), whole.left(space)) << space;
        ASSERT_EQ(dialogs_.boxes.size(), 1u) << space;
        EXPECT_EQ(dialogs_.boxes[0].prompt, "Could not write file for \r\nD:\\");
        EXPECT_EQ(dialogs_.boxes[0].style, 64);
        EXPECT_EQ(dialogs_.boxes[0].title, "Ploverix");
        EXPECT_TRUE(files_.open.empty());
        EXPECT_EQ(state_.TextFileNumber, 0);

        // The run goes on: the next target gets its full report.
        files_.spaceLeft = -1;
        runs::TextReport next(state_, &dialogs_, "D:\\");
        EXPECT_TRUE(writeExample(next, {}, "D-1"));
        EXPECT_EQ(file("D-1.FileTypes.txt"), whole);
        EXPECT_EQ(dialogs_.boxes.size(), 1u);
    }
}

// Catches a report given its name before its data was flushed to the disk (a power cut
// would leave it empty or cut short under that name), its folder's entry not flushed, a
// failing flush or close (data that may not have reached the disk) reported as success
// or more than once, and a report that a failure leaves under its temporary name.
TEST_F(TextReportTest, ReportIsFlushedBeforeItTakesItsNameAndAFailureIsReported) {
    const QString temp = "C:\\Tools\\.D.FileTypes.txt.0.tmp";
    const QString name = "C:\\Tools\\D.FileTypes.txt";
    const QStringList steps{"flush " + temp, "move " + temp + " " + name, "flush folder C:\\Tools", "close " + name};
    struct Case { const char* what; bool fake::MemoryFiles::*fault; };
    const Case cases[] = {
        {"nothing fails", nullptr},
        {"the file's flush fails", &fake::MemoryFiles::flushFails},  // in place and closed all the same
        {"the close fails", &fake::MemoryFiles::closeFails},
        {"the folder's flush fails", &fake::MemoryFiles::folderFlushFails},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        files_.files.clear();
        files_.steps.clear();
        files_.closes = 0;
        dialogs_.boxes.clear();
        if (c.fault) files_.*c.fault = true;
        runs::TextReport report(state_, &dialogs_, "D:\\");
        EXPECT_EQ(writeExample(report, {}, "D"), !c.fault);
        if (c.fault) files_.*c.fault = false;
        ASSERT_EQ(dialogs_.boxes.size(), c.fault ? 1u : 0u);
        if (c.fault) EXPECT_EQ(dialogs_.boxes[0].prompt, "Could not write file for \r\nD:\\");
        EXPECT_TRUE(file("D.FileTypes.txt").endsWith(kEnd.toUtf8() + "\r\n"));
        EXPECT_EQ(files_.steps, steps);
        EXPECT_EQ(files_.closes, 1);
        EXPECT_TRUE(files_.open.empty());
        EXPECT_EQ(files_.files.size(), 1u) << "a temporary file stayed";
    }
}

// Catches a report left open by a cut-short target, a double close of a stale handle at
// exit, or a close failure at exit that escapes.
TEST_F(TextReportTest, CloseTextFileClosesWhatIsOpenOnce) {
    {
        runs::TextReport report(state_, &dialogs_, "D:\\");
        ASSERT_TRUE(report.OpenAndWriteHead("C:\\Tools\\", "D", false, exampleHead({}), 6, true));
        ASSERT_NE(state_.TextFileNumber, 0);
        files_.closeFails = true;
        runs::CloseTextFile(state_);  // the exit path, in the middle of a target
        // The head gathered so far is in the file, not lost with the buffer.
        EXPECT_EQ(file("D.FileTypes.txt"),
                  crlfLines(kDriveHead + QStringList{"   D:\\ has 2,000,000,000 bytes in 6 files", kPerCentTable[0]}));
        EXPECT_TRUE(dialogs_.boxes.empty());
        EXPECT_EQ(state_.TextFileNumber, 0);
        EXPECT_TRUE(files_.open.empty());
        runs::CloseTextFile(state_);
        EXPECT_EQ(files_.closes, 1);
        EXPECT_FALSE(report.WriteRow("mp4"));
    }
    EXPECT_EQ(files_.closes, 1);
    {
        files_.closeFails = false;
        runs::TextReport cutShort(state_, &dialogs_, "D:\\");
        ASSERT_TRUE(cutShort.OpenAndWriteHead("C:\\Tools\\", "D-1", false, exampleHead({}), 6, true));
    }
    EXPECT_EQ(file("D-1.FileTypes.txt"), file("D.FileTypes.txt"));  // its end wrote what it had
    EXPECT_EQ(files_.closes, 2);
    EXPECT_TRUE(files_.open.empty());
    EXPECT_EQ(state_.TextFileNumber, 0);
}

// Catches names that break the report: invalid UTF-8 written raw or as "?", control
// characters that start new lines, or a pair of surrogates split up.
TEST_F(TextReportTest, EveryReportIsValidUtf8WithItsLineLayout) {
    const QString lone = QString("a") + QChar(0xDC80 + 0x7F) + "b";         // name byte 0xFF
    const QString mappedControl = QString("x") + QChar(0xF00A) + "y";         // a LF in a name, as mapped
    const QString rawControl = QString("p\r\nq\x01");                         // never mapped at all
    const QString pair = QString::fromUtf8("\xF0\x9F\x93\xB7");               // a camera emoji
    runs::ReportHead head = exampleHead({});
    head.VolumeName = QString("Vol") + QChar(0xD800) + "\n2";
    runs::TextReport report(state_, &dialogs_, "D:\\");
    ASSERT_TRUE(report.OpenAndWriteHead("C:\\Tools\\", "D", false, head, 4, false));
    for (const QString& type : {lone, mappedControl, rawControl, pair})
        ASSERT_TRUE(report.WriteRow(runs::RowText(false, type, 1, 1, 0, 0, 0)));
    ASSERT_TRUE(report.WriteEndAndClose(kEnd));

    const QByteArray bytes = file("D.FileTypes.txt");
    EXPECT_TRUE(isValidUtf8(bytes));
    const QList<QByteArray> lines = bytes.split('\n');
    ASSERT_EQ(lines.size(), 11 + 1 + 4 + 1 + 1);  // head, table header, rows, end, after the last CR LF
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) EXPECT_TRUE(lines[i].endsWith('\r')) << i;
    EXPECT_EQ(bytes.count('\r'), lines.size() - 1);
    EXPECT_EQ(lines[2], "   Volume name: Vol\xEF\xBF\xBD\xEF\x80\x8A" "2\r");
    EXPECT_EQ(lines[12], "a\xEF\xBF\xBD" "b\t1\t1\r");
    EXPECT_EQ(lines[13], "x\xEF\x80\x8Ay\t1\t1\r");
    EXPECT_EQ(lines[14], "p\xEF\x80\x8D\xEF\x80\x8Aq\xEF\x80\x81\t1\t1\r");
    EXPECT_EQ(lines[15], "\xF0\x9F\x93\xB7\t1\t1\r");
}

// Catches report lines that are not valid UTF-8: lone surrogates (in either order)
// become U+FFFD, pairs stay whole, other characters keep their own bytes.
TEST(ReportLineBytes, TextIsValidUtf8) {
    const struct {
        std::u16string text;
        std::string utf8;
    } cases[] = {
        {u"plain", "plain"},
        {u"a\xDCFF" u"b", "a\xef\xbf\xbd" "b"},
        {u"\xD83D", "\xef\xbf\xbd"},
        {u"\xDE00\xD83D", "\xef\xbf\xbd\xef\xbf\xbd"},
        {u"\U0001F600", "\xf0\x9f\x98\x80"},
        {u"\uF00A", "\xef\x80\x8a"},
        {u"caf\u00E9", "caf\xc3\xa9"},
    };
    for (const auto& c : cases) {
        const QString text = QString::fromUtf16(c.text.data(), qsizetype(c.text.size()));
        EXPECT_EQ(runs::ReportLineBytes(text), QByteArray::fromStdString(c.utf8 + "\r\n"));
    }
}

// The lines of a report larger than the write buffer: names of every kind, a name too
// long for the buffer, and the rows that cross the buffer's edges.
struct BigReport {
    QStringList names;
    QByteArray expected;  // the bytes the report must hold, End line included
};

// The bytes of one line as the report rules make them, the slow and obvious way.
QByteArray referenceLine(const QString& line) {
    QString clean;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line[i];
        if (c.isHighSurrogate() && i + 1 < line.size() && line[i + 1].isLowSurrogate()) {
            clean += c;
            clean += line[++i];
        } else if (c.isSurrogate()) {
            clean += QChar(QChar::ReplacementCharacter);
        } else if (c.unicode() >= 1 && c.unicode() < 32 && c != u'\t') {
            clean += QChar(char16_t(0xF000 + c.unicode()));
        } else {
            clean += c;
        }
    }
    return clean.toUtf8() + "\r\n";
}

BigReport bigReport(bool perCent, int rows) {
    BigReport r;
    const QString odd[] = {"jpg", QString::fromUtf8("\xC3\xA9t\xC3\xA9"), QString::fromUtf8("\xF0\x9F\x93\xB7"),
                           QString("a") + QChar(0xDCFF) + "b", QString("x\ty\r\nz"), QString(), QString("\x01")};
    for (int i = 0; i < rows; ++i) r.names << odd[i % 7] + QString::number(i);
    r.names.insert(rows / 2, QString(30000, QChar(0x20AC)));  // 90,000 bytes of euro signs
    r.expected = crlfLines(kDriveHead + QStringList{"   D:\\ has 2,000,000,000 bytes in 6 files"});
    r.expected += referenceLine(runs::TextTableHeader(perCent));
    for (qsizetype i = 0; i < r.names.size(); ++i)
        r.expected += referenceLine(runs::RowText(perCent, r.names[i], int32_t(i), int64_t(i) * 1000003,
                                                  double(i) / 7, double(i) / 1e6, 1.0 / double(i + 1)));
    r.expected += referenceLine(kEnd);
    return r;
}

// Catches bytes lost, doubled or reordered where the buffer fills, a line longer than
// the buffer cut or dropped, a row from its values that differs from its text, and a
// return to one write per line.
TEST_F(TextReportTest, ReportLargerThanTheBufferComesOutWhole) {
    for (const bool perCent : {true, false}) {
        files_.files.clear();
        files_.writes = 0;
        const BigReport big = bigReport(perCent, 6000);
        ASSERT_GT(big.expected.size(), qsizetype(3 * runs::kTextBufferBytes));
        runs::TextReport report(state_, &dialogs_, "D:\\");
        ASSERT_TRUE(report.OpenAndWriteHead("C:\\Tools\\", "D", false, exampleHead({}), 6, perCent));
        for (qsizetype i = 0; i < big.names.size(); ++i) {
            const double ofFiles = double(i) / 7, ofDrive = double(i) / 1e6, cumulative = 1.0 / double(i + 1);
            // Both ways of writing a row, taken in turn.
            ASSERT_TRUE(i % 2 ? report.WriteRow(perCent, big.names[i], int32_t(i), int64_t(i) * 1000003, ofFiles,
                                                ofDrive, cumulative)
                              : report.WriteRow(runs::RowText(perCent, big.names[i], int32_t(i), int64_t(i) * 1000003,
                                                              ofFiles, ofDrive, cumulative)));
        }
        ASSERT_TRUE(report.WriteEndAndClose(kEnd));
        EXPECT_TRUE(file("D.FileTypes.txt") == big.expected) << "per cent " << perCent;
        EXPECT_LE(files_.writes, int(big.expected.size() / qsizetype(runs::kTextBufferBytes)) + 3);
        EXPECT_TRUE(dialogs_.boxes.empty());
    }
}

class RowFromValues : public ::testing::TestWithParam<QLocale> {};

// Catches a row written from its values that differs from the row's text in the user's
// locale: a separator in the wrong encoding, a locale whose forms only the text path
// knows (other digits, other grouping), a huge share or count.
TEST_P(RowFromValues, SameBytesAsTheRowText) {
    const QLocale locale = GetParam();
    const fixture::ScopedLocale inForce(locale);
    fake::MemoryFiles files;
    win::ServicesOverride use(files);
    runs::MainState state;
    struct Values {
        int32_t count;
        int64_t bytes;
        double ofFiles, ofDrive, cumulative;
    };
    const Values rows[] = {{0, 0, 0, 0, 0},
                           {1, 999, 1, 0.5, 0.25},
                           {1234, 1234567, 0.123456789, 1e-12, 0.999999999},
                           {std::numeric_limits<int32_t>::max(), std::numeric_limits<int64_t>::max(), 1e15, 1e300, 2.5},
                           {7, 80000000000, 0.000000005, 0.00000000499999, 12345.678}};
    QByteArray expected;
    runs::TextReport report(state, nullptr, "D:\\");
    ASSERT_TRUE(report.OpenAndWriteHead("C:\\Tools\\", "D", true, exampleHead({true}), 0, true));
    for (const bool perCent : {true, false})
        for (const Values& v : rows) {
            ASSERT_TRUE(report.WriteRow(perCent, "t\xC3\xA9", v.count, v.bytes, v.ofFiles, v.ofDrive, v.cumulative));
            expected += referenceLine(
                runs::RowText(perCent, "t\xC3\xA9", v.count, v.bytes, v.ofFiles, v.ofDrive, v.cumulative));
        }
    ASSERT_TRUE(report.WriteEndAndClose(kEnd));
    expected += referenceLine(kEnd);
    const QByteArray got = files.files.begin()->second;
    EXPECT_EQ(QString::fromUtf8(got.right(expected.size())), QString::fromUtf8(expected));
}

INSTANTIATE_TEST_SUITE_P(Locales, RowFromValues,
                         ::testing::Values(QLocale(QLocale::English, QLocale::UnitedStates),
                                           QLocale(QLocale::German, QLocale::Germany),
                                           QLocale(QLocale::French, QLocale::France),
                                           QLocale(QLocale::German, QLocale::Switzerland),
                                           QLocale(QLocale::Hindi, QLocale::India),
                                           QLocale(QLocale::Arabic, QLocale::Egypt)),
                         [](const auto& info) { return info.param.name().toStdString(); });

// Where the last gathered bytes are written, with a disk that fills 3 bytes short of
// the report: its normal end, the exit path's close, the end of the report object.
enum class FinalFlush { EndAndClose, CloseTextFile, ObjectEnd };

// Catches a failure of the last write of the buffer that goes untold, is told twice,
// keeps the descriptor open or loses the bytes that did fit.
TEST_F(TextReportTest, FailingFinalFlushIsReportedOnce) {
    for (const FinalFlush where : {FinalFlush::EndAndClose, FinalFlush::CloseTextFile, FinalFlush::ObjectEnd}) {
        files_.files.clear();
        dialogs_.boxes.clear();
        const BigReport big = bigReport(true, 6000);
        // The bytes this way of ending writes: all, or all but the End line.
        const QByteArray whole =
            where == FinalFlush::EndAndClose ? big.expected : big.expected.chopped(kEnd.size() + 2);
        files_.spaceLeft = whole.size() - 3;
        {
            runs::TextReport report(state_, &dialogs_, "D:\\");
            ASSERT_TRUE(report.OpenAndWriteHead("C:\\Tools\\", "D", false, exampleHead({}), 6, true));
            for (qsizetype i = 0; i < big.names.size(); ++i)
                ASSERT_TRUE(report.WriteRow(true, big.names[i], int32_t(i), int64_t(i) * 1000003, double(i) / 7,
                                            double(i) / 1e6, 1.0 / double(i + 1)));
            // Everything but the last piece is on the disk by now, under the temporary name.
            EXPECT_GT(file(".D.FileTypes.txt.0.tmp").size(), whole.size() - qsizetype(runs::kTextBufferBytes));
            EXPECT_FALSE(files_.files.count("C:\\Tools\\D.FileTypes.txt")) << "a report under its name before it is whole";
            EXPECT_TRUE(dialogs_.boxes.empty());
            if (where == FinalFlush::EndAndClose) EXPECT_FALSE(report.WriteEndAndClose(kEnd));
            if (where == FinalFlush::CloseTextFile) runs::CloseTextFile(state_);
        }
        EXPECT_TRUE(file("D.FileTypes.txt") == whole.left(whole.size() - 3)) << int(where);
        ASSERT_EQ(dialogs_.boxes.size(), 1u) << int(where);
        EXPECT_EQ(dialogs_.boxes[0].prompt, "Could not write file for \r\nD:\\");
        EXPECT_TRUE(files_.open.empty());
        EXPECT_EQ(state_.TextFileNumber, 0);
        files_.spaceLeft = -1;
    }
}

}  // namespace
