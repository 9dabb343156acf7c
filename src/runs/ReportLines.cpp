/*
 * Builds the wording of a target's reports: the lines of the head and the end, the table's header
 * and rows, and the report names. Each piece is returned as text, and writing it to a file is left
 * to the caller. StartText and EndText format the moment they are given, which makeListSteps and
 * the target's end take from ReadClock. The two name functions also advance run counters that the
 * caller owns, so calling one uses up a name.
 */
#include "runs/ReportLines.h"

#include "system/LocaleFormat.h"

#include <charconv>

namespace runs {
namespace {

// Holds the one replaceable clock; while it is empty, ReadClock uses the system's time. It is
// returned by reference so that setClockForTests can assign to it.
std::function<QDateTime()>& clockForTests() {
    static std::function<QDateTime()> clock;
    return clock;
}

// Some number formats pad with blanks; a report line never carries them.
QString withoutLeadingBlanks(QString text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == QLatin1Char(' ')) ++i;
    text.remove(0, i);
    return text;
}

QString NumberText(int64_t x) { return withoutLeadingBlanks(fmt::N(x)); }

// Plain decimal digits, as QString::number gives them, without a text of their own.
void appendDigits(QString& out, int64_t x) {
    // The longest int64_t takes 20 characters, 19 digits and a minus sign, so the conversion
    // always fits and its error code needs no check.
    char digits[24];
    const std::to_chars_result r = std::to_chars(digits, digits + sizeof digits, x);
    // to_chars writes no terminating zero, so the length has to come from r.ptr.
    out += QLatin1String(digits, qsizetype(r.ptr - digits));
}

}  // namespace

QString StartText(const QDateTime& moment) { return kStartLabel + fmt::TimeOnDate(moment); }

QString EndText(const QDateTime& moment) { return kEndLabel + fmt::TimeOnDate(moment); }

QDateTime ReadClock() {
    const auto& clock = clockForTests();
    return clock ? clock() : QDateTime::currentDateTime();
}

void setClockForTests(std::function<QDateTime()> clock) { clockForTests() = std::move(clock); }

QString TargetLine(bool IsPath, const QString& TargetPath) {
    return (IsPath ? kPathLabel : kDriveLabel) + TargetPath;
}

DriveLines DriveFigureLines(int64_t TotalBytes, int64_t TotalFreeBytes, int64_t FreeBytesAvailable) {
    const int64_t used = TotalBytes - TotalFreeBytes;
    // A volume of zero bytes counts as 0 used, which avoids a division by zero. With 1,000 bytes
    // in total and 400 free, 600 are used and the share is 0.6.
    const double usedShare = TotalBytes == 0 ? 0.0 : double(used) / double(TotalBytes);
    DriveLines lines;
    lines.TotalLine = kTotalLabel + NumberText(TotalBytes);
    lines.FreeLine = kFreeLabel + NumberText(TotalFreeBytes);
    lines.AvailableLine = kAvailableLabel + NumberText(FreeBytesAvailable);
    lines.UsedLine = kUsedLabel + NumberText(used);
    lines.UsedShareLine = kUsedLabel + withoutLeadingBlanks(fmt::P(usedShare));
    return lines;
}

QString SummaryLine(const QString& TargetLine, int64_t TotalBytesInFiles, int32_t FileCount) {
    // Only the first blank cuts the label off, so blanks inside a path survive: "X C:\My Files\"
    // gives "C:\My Files\".
    const qsizetype blank = TargetLine.indexOf(QLatin1Char(' '));
    const QString target = blank < 0 ? TargetLine : TargetLine.mid(blank + 1);
    return kSummaryIndent + target + kSummaryHas + NumberText(TotalBytesInFiles) + kSummaryBytesIn +
           fmt::N(int64_t(FileCount)) + (FileCount == 1 ? kSummaryOneFile : kSummaryFiles);
}

QString VolumeNameLine(const ReportHead& head) { return kVolumeNameLabel + head.VolumeName; }
QString SerialLine(const ReportHead& head) { return kSerialLabel + head.SerialText; }
QString FileSystemLine(const ReportHead& head) { return kFileSystemLabel + head.FileSystemName; }

QString RowText(bool IncludePerCent, const QString& TypeName, int32_t Count, int64_t Bytes,
                double ShareOfFiles, double ShareOfDrive, double CumulativeShare) {
    const QChar tab(u'\t');
    // One text, grown in place: a report has a row per type, and there may be very many.
    QString row;
    row.reserve(TypeName.size() + (IncludePerCent ? 96 : 32));
    row += TypeName;
    row += tab;
    // The short form has three columns in plain digits, the long one six in the fmt formats. Their
    // number and order must match TextTableHeader.
    if (!IncludePerCent) {
        appendDigits(row, Count);
        row += tab;
        appendDigits(row, Bytes);
        return row;
    }
    fmt::AppendN(row, int64_t(Count));
    row += tab;
    fmt::AppendN(row, Bytes);
    row += tab;
    fmt::AppendP(row, ShareOfFiles);
    row += tab;
    fmt::AppendP(row, ShareOfDrive);
    row += tab;
    fmt::AppendP(row, CumulativeShare);
    return row;
}

QString TextTableHeader(bool IncludePerCent) {
    if (!IncludePerCent) return QStringLiteral("Type\tCount\tBytes");
    return QStringLiteral("Type\tCount\tBytes\tPer Cent of Bytes in Files\tPer Cent of Bytes on the Drive\t"
                          "Cumulative PerCent of Bytes on the Drive");
}

QString DriveReportName(const QString& CurrentDrive, int32_t CodeOfA, std::array<int32_t, 26>& DriveRunCounts) {
    if (CurrentDrive.isEmpty()) return CurrentDrive;
    // Upper and lower case share a counter: with a CodeOfA of 65, both "c" and "C" give slot 2.
    const int32_t slot = int32_t(CurrentDrive[0].toUpper().unicode()) - CodeOfA;
    // Only a letter has a counter; indexing past the table would corrupt the state.
    if (slot < 0 || slot >= int32_t(DriveRunCounts.size())) return CurrentDrive;
    // A reference, so the increment reaches the caller's table: successive runs of C are named
    // "C", "C-1", "C-2".
    int32_t& n = DriveRunCounts[size_t(slot)];
    const QString name = n == 0 ? CurrentDrive : CurrentDrive + QLatin1Char('-') + QString::number(n);
    ++n;
    return name;
}

// The count moves on even when makeListSteps then puts the user's own name in place of this one.
QString PathReportName(int32_t& PathRunCount) {
    const QString name = PathRunCount == 0 ? QStringLiteral("Path")
                                           : QStringLiteral("Path-") + QString::number(PathRunCount);
    ++PathRunCount;
    return name;
}

}  // namespace runs
