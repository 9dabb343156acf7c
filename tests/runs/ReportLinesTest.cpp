#include "runs/ReportLines.h"
#include "support/ScopedLocale.h"
#include "system/LocaleFormat.h"

#include <gtest/gtest.h>

namespace {

class ReportLinesTest : public ::testing::Test {
protected:
    void TearDown() override { runs::setClockForTests({}); }
    fixture::ScopedLocale english_{fixture::usEnglish()};
};

// Catches a wrong label, indent, a missing digit grouping or a used share taken
// against the free bytes instead of the total.
TEST_F(ReportLinesTest, DriveFiguresOfTheExampleVolume) {
    const runs::DriveLines l = runs::DriveFigureLines(80000000000, 60000000000, 60000000000);
    EXPECT_EQ(l.TotalLine, "   Total Bytes: 80,000,000,000");
    EXPECT_EQ(l.FreeLine, "   Free Bytes: 60,000,000,000");
    EXPECT_EQ(l.AvailableLine, "   Available Bytes: 60,000,000,000");
    EXPECT_EQ(l.UsedLine, "   Used Bytes: 20,000,000,000");
    EXPECT_EQ(l.UsedShareLine, "   Used Bytes: 25.00000000%");
}

// Catches a division by a zero volume size (NaN or inf in the report).
TEST_F(ReportLinesTest, EmptyVolumeHasAUsedShareOfZero) {
    const runs::DriveLines l = runs::DriveFigureLines(0, 0, 0);
    EXPECT_EQ(l.TotalLine, "   Total Bytes: 0");
    EXPECT_EQ(l.UsedLine, "   Used Bytes: 0");
    EXPECT_EQ(l.UsedShareLine, "   Used Bytes: 0.00000000%");
}

// Catches a wrong singular/plural, cutting the target at the wrong blank, or an
// ungrouped byte amount.
TEST_F(ReportLinesTest, SummaryLine) {
    struct Case {
        bool isPath;
        QString target;
        int64_t bytes;
        int32_t files;
        QString expected;
    } cases[] = {
        {false, "D:\\", 2000000000, 6, "   D:\\ has 2,000,000,000 bytes in 6 files"},
        {true, "D:\\Photos\\", 2000000000, 6, "   D:\\Photos\\ has 2,000,000,000 bytes in 6 files"},
        {false, "C:\\", 0, 0, "   C:\\ has 0 bytes in 0 files"},
        {false, "C:\\", 12, 1, "   C:\\ has 12 bytes in 1 file"},
        {false, "C:\\", 24, 2, "   C:\\ has 24 bytes in 2 files"},
        {true, "E:\\My Photos 2024\\", 1234, 1500, "   E:\\My Photos 2024\\ has 1,234 bytes in 1,500 files"},
    };
    for (const Case& c : cases) {
        const QString target = runs::TargetLine(c.isPath, c.target);
        EXPECT_EQ(target, (c.isPath ? "Path: " : "Drive: ") + c.target);
        EXPECT_EQ(runs::SummaryLine(target, c.bytes, c.files), c.expected) << c.target.toStdString();
    }
}

// Catches grouping in the plain form, a missing field, or a wrong percentage scale.
TEST_F(ReportLinesTest, RowTextWithAndWithoutPercentages) {
    EXPECT_EQ(runs::RowText(true, "mp4", 2, 1500000000, 0.75, 0.01875, 0.01875),
              "mp4\t2\t1,500,000,000\t75.00000000%\t1.87500000%\t1.87500000%");
    EXPECT_EQ(runs::RowText(false, "jpg", 3, 450000000, 0.225, 0.005625, 0.024375), "jpg\t3\t450000000");
    EXPECT_EQ(runs::RowText(false, "", 1, 50000000, 0, 0, 0), "\t1\t50000000");
    EXPECT_EQ(runs::RowText(true, "", 1, 50000000, 0.025, 0.000625, 0.025),
              "\t1\t50,000,000\t2.50000000%\t0.06250000%\t2.50000000%");
    EXPECT_EQ(runs::TextTableHeader(false), "Type\tCount\tBytes");
    EXPECT_EQ(runs::TextTableHeader(true).split('\t').size(), 6);
}

// Catches a counter that does not advance, one shared between drives or between drive
// and path names, or an out-of-table drive text that writes past the counters.
TEST_F(ReportLinesTest, ReportNamesNumberEachRunOfATarget) {
    std::array<int32_t, 26> counts{};
    const int32_t codeOfA = 'A';
    EXPECT_EQ(runs::DriveReportName("C", codeOfA, counts), "C");
    EXPECT_EQ(runs::DriveReportName("C", codeOfA, counts), "C-1");
    EXPECT_EQ(runs::DriveReportName("D", codeOfA, counts), "D");
    EXPECT_EQ(runs::DriveReportName("C", codeOfA, counts), "C-2");
    EXPECT_EQ(counts[2], 3);
    EXPECT_EQ(counts[3], 1);
    EXPECT_EQ(runs::DriveReportName("1", codeOfA, counts), "1");
    int sum = 0;
    for (int32_t n : counts) sum += n;
    EXPECT_EQ(sum, 4);

    int32_t pathRuns = 0;
    EXPECT_EQ(runs::PathReportName(pathRuns), "Path");
    EXPECT_EQ(runs::PathReportName(pathRuns), "Path-1");
    EXPECT_EQ(runs::PathReportName(pathRuns), "Path-2");
    EXPECT_EQ(pathRuns, 3);
}

// Catches time and date taken from two clock readings, or the clock seam ignored.
TEST_F(ReportLinesTest, StartAndEndTextFromOneReading) {
    const QDateTime justBeforeMidnight(QDate(2024, 3, 7), QTime(23, 59, 59, 999));
    runs::setClockForTests([&] { return justBeforeMidnight; });
    const QDateTime moment = runs::ReadClock();
    EXPECT_EQ(runs::StartText(moment), "Start Time: 23:59:59 on 7 March 2024");
    EXPECT_EQ(runs::EndText(QDateTime(QDate(2024, 3, 7), QTime(14, 7, 41))), "End Time: 14:07:41 on 7 March 2024");
    runs::setClockForTests({});
    EXPECT_LE(qAbs(runs::ReadClock().secsTo(QDateTime::currentDateTime())), 60 * 60 * 24);
}

// Catches lines that ignore the user's locale (grouping, decimal comma, month names).
TEST_F(ReportLinesTest, LinesFollowTheLocale) {
    const fixture::ScopedLocale german(QLocale(QLocale::German, QLocale::Germany));
    const runs::DriveLines l = runs::DriveFigureLines(80000000000, 60000000000, 60000000000);
    EXPECT_EQ(l.TotalLine, "   Total Bytes: 80.000.000.000");
    EXPECT_EQ(l.UsedShareLine, "   Used Bytes: 25,00000000%");
    EXPECT_EQ(runs::RowText(true, "mp4", 2, 1500000000, 0.75, 0.01875, 0.01875),
              "mp4\t2\t1.500.000.000\t75,00000000%\t1,87500000%\t1,87500000%");
    EXPECT_EQ(runs::RowText(false, "mp4", 2, 1500000000, 0.75, 0.01875, 0.01875), "mp4\t2\t1500000000");
    EXPECT_EQ(runs::StartText(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3))), "Start Time: 9:05:03 on 7 März 2024");
}

}  // namespace
