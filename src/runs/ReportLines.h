#pragma once
// The lines that the text report and the worksheet share, built in one place so both
// writers show the same texts. The target run builds them and hands them on; nothing
// here touches a file or a sheet.
//
// Byte amounts are whole bytes (int64_t), counts signed 32-bit, shares fractions
// (0.25 is a quarter). Numbers use the user's locale through fmt::N and fmt::P.

#include <QDateTime>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>

namespace runs {

// The words that begin (or join) the lines of a report's head. The text report and the
// worksheet write them, and --compare reads reports by them: one spelling for all.
inline constexpr QLatin1String kStartLabel("Start Time: ");
inline constexpr QLatin1String kEndLabel("End Time: ");
inline constexpr QLatin1String kPathLabel("Path: ");
inline constexpr QLatin1String kDriveLabel("Drive: ");
inline constexpr QLatin1String kVolumeNameLabel("   Volume name: ");
inline constexpr QLatin1String kSerialLabel("   Volume serial number: ");
inline constexpr QLatin1String kFileSystemLabel("   File system: ");
inline constexpr QLatin1String kTotalLabel("   Total Bytes: ");
inline constexpr QLatin1String kFreeLabel("   Free Bytes: ");
inline constexpr QLatin1String kAvailableLabel("   Available Bytes: ");
inline constexpr QLatin1String kUsedLabel("   Used Bytes: ");  // the amount's line and the share's
// "   <target> has N bytes in N file(s)"
inline constexpr QLatin1String kSummaryIndent("   ");
inline constexpr QLatin1String kSummaryHas(" has ");
inline constexpr QLatin1String kSummaryBytesIn(" bytes in ");
inline constexpr QLatin1String kSummaryOneFile(" file");
inline constexpr QLatin1String kSummaryFiles(" files");

// "Start Time: h:mm:ss on d mmmm yyyy" / "End Time: ..." of one clock reading: pass the
// moment read once (ReadClock) so time and date can never straddle midnight.
QString StartText(const QDateTime& moment);
QString EndText(const QDateTime& moment);

// The current local date and time, read once. Tests put a fixed clock in force.
QDateTime ReadClock();
void setClockForTests(std::function<QDateTime()> clock);  // empty: the real clock

// "Drive: D:\" or "Path: D:\Photos\".
QString TargetLine(bool IsPath, const QString& TargetPath);

// The five drive-figure lines. Only drive reports show them, but they are built for
// every target.
struct DriveLines {
    QString TotalLine;      // "   Total Bytes: 80,000,000,000"
    QString FreeLine;       // "   Free Bytes: ..."
    QString AvailableLine;  // "   Available Bytes: ..."
    QString UsedLine;       // "   Used Bytes: " total - free
    QString UsedShareLine;  // "   Used Bytes: 25.00000000%" (0 share when the total is 0)
};
DriveLines DriveFigureLines(int64_t TotalBytes, int64_t TotalFreeBytes, int64_t FreeBytesAvailable);

// "   " & TargetLine after its first blank & " has N bytes in N file(s)".
QString SummaryLine(const QString& TargetLine, int64_t TotalBytesInFiles, int32_t FileCount);

// One table row, fields separated by tabs. With percentages: type, N(count), N(bytes),
// P(share of files), P(share of drive), P(cumulative share). Without: type, count and
// bytes as plain digits. An empty type makes the row begin with the tab.
QString RowText(bool IncludePerCent, const QString& TypeName, int32_t Count, int64_t Bytes,
                double ShareOfFiles, double ShareOfDrive, double CumulativeShare);

// The table header line of the text report (tab-separated), in the form of the rows.
QString TextTableHeader(bool IncludePerCent);

// Report names. A drive gets its letter, then letter-1, letter-2, ... on later runs
// since the drive list was filled; the counter of the drive advances. The letter's case
// does not matter; a CurrentDrive that is no letter A-Z gets its own text as the name
// and advances nothing (it has no counter).
QString DriveReportName(const QString& CurrentDrive, int32_t CodeOfA,
                        std::array<int32_t, 26>& DriveRunCounts);
// "Path", "Path-1", ...; PathRunCount advances.
QString PathReportName(int32_t& PathRunCount);

// The head of a report: everything written before the table. The volume lines are
// these texts after their labels.
struct ReportHead {
    QString StartText;
    QString TargetLine;
    QString VolumeName;
    QString SerialText;
    QString FileSystemName;
    DriveLines Drive;
    QString SummaryLine;
    QString ExcludedLine;  // before the summary, when the walk left something out
};

// The three volume lines of the head, labels and all, as both report forms show them.
QString VolumeNameLine(const ReportHead& head);
QString SerialLine(const ReportHead& head);
QString FileSystemLine(const ReportHead& head);

}  // namespace runs
