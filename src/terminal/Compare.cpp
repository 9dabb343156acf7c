/*
 * Turns two saved text reports into a comparison: a tab-separated table on one stream, notes and
 * errors on another and, on request, a workbook. CompareReports drives it: each file goes through
 * readReport, which checks it on disk and hands its bytes to ParseReport, and CompareRows then
 * merges both row lists by folded type. The sorted rows feed ChangeTable and WriteChangeSheet
 * alike, so both show the same order. Failures travel back as an empty optional or false with a
 * reason in `why`, and CompareReports or readReport puts that reason on the error stream. The
 * parser is strict, because the comparison relies on its amounts being non-negative and, for a
 * complete report, adding up.
 */
#include "terminal/Compare.h"

#include "census/Tally.h"
#include "runs/ReportLines.h"
#include "runs/TextReport.h"
#include "runs/excel/Excel.h"
#include "runs/excel/XlsxFile.h"
#include "system/LocaleFormat.h"
#include "system/services/SystemServices.h"
#include "system/services/WinPath.h"
#include "terminal/Progress.h"
#include "terminal/SheetFile.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringDecoder>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace terminal {
namespace {

// A report of a million types is some hundred MiB; anything far larger is no report.
constexpr qint64 kMostReportBytes = qint64(2) << 30;

// A whole number as the reports write it: plain digits, or digits grouped by the
// writer's locale (whatever its separator and whatever its digits: Arabic-Indic and
// Persian digits are digits too). Nothing for anything else, or past int64_t.
std::optional<int64_t> numberOf(QStringView field) {
    // Characters that are neither digits, letters nor signs count as separators and are passed
    // over, so "1,234" and "1 234" both give 1234. A minus sign is refused, hence a result is zero
    // or more.
    int64_t n = 0;
    int digits = 0;
    for (const QChar c : field) {
        const int d = c.digitValue();
        if (d >= 0 && c.isDigit()) {
            // Tested before the multiplication, since signed overflow is undefined. With n at
            // 922337203685477580, a next digit of 7 gives exactly INT64_MAX and passes; with 8 the
            // limit drops to 922337203685477579 and the field is refused.
            if (n > (INT64_MAX - d) / 10) return std::nullopt;
            n = n * 10 + d;
            // Counted because a zero result can't tell "0" from a field that holds separators
            // alone.
            ++digits;
        } else if (c.isLetterOrNumber() || c == u'-' || c == u'+' || c == u'\t') {
            return std::nullopt;
        }
    }
    // The digit count comes first: on an empty field it ends the test before front() and back(),
    // which need at least one character. The other two tests refuse a field with a separator at
    // either end, such as " 12".
    if (digits == 0 || !field.front().isDigit() || !field.back().isDigit()) return std::nullopt;
    return n;
}

// The End line: the last line that begins as one and is no table row. A row always
// holds tabs and an End line none, so a type that begins with the End line's words
// ("a.End Time: x") stays a row.
qsizetype endLineOf(const QStringList& lines, qsizetype from) {
    // Searching from the back takes the later of two such lines. The earlier one then falls among
    // the rows, where its lack of tabs gets the report refused. ParseReport takes -1 as a report
    // that was cut short.
    for (qsizetype k = lines.size() - 1; k >= from; --k)
        if (lines[k].startsWith(runs::kEndLabel) && !lines[k].contains(QLatin1Char('\t'))) return k;
    return -1;
}

}  // namespace

// Walks the lines once with the index `i`, which moves on only when a line has been accepted, so a
// message built from it names the line that failed. `*why` is written only on failure. Rows are
// checked before the End line is demanded, and the sums last of all.
std::optional<ParsedReport> ParseReport(const QByteArray& bytes, QString* why) {
    auto fail = [why](const QString& w) -> std::optional<ParsedReport> {
        *why = w;
        return std::nullopt;
    };
    if (bytes.isEmpty()) return fail(QStringLiteral("the file is empty"));
    // A zero byte is valid UTF-8, so the decoder further down would let it through.
    if (bytes.contains('\0')) return fail(QStringLiteral("it holds binary data, not the text of a report"));
    // Stateless makes a sequence broken off at the end of the bytes an error; otherwise the
    // decoder would keep it and wait for more input.
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(bytes);
    // Asked only after the assignment to `text`, because the decoding itself happens in that
    // conversion.
    if (decode.hasError()) return fail(QStringLiteral("it is not UTF-8 text, as every report is"));
    if (!text.startsWith(runs::kStartLabel))
        return fail(QStringLiteral("its first line is not the Start Time line of a report"));

    // Only CR LF parts lines; a lone LF stays inside its line. A text without any CR LF is thus
    // one single piece.
    QStringList lines = text.split(QStringLiteral("\r\n"));
    // A complete report ends with CR LF: the last piece is then empty.
    const bool endsInBreak = lines.last().isEmpty();
    lines.removeLast();
    auto lineNo = [](qsizetype i) { return QStringLiteral("line ") + QString::number(i + 1); };

    ParsedReport r;
    runs::ReportHead& head = r.head;
    qsizetype i = 0;
    auto next = [&](QLatin1String prefix) -> bool { return i < lines.size() && lines[i].startsWith(prefix); };
    auto cutShort = [&]() {
        return fail(QStringLiteral("it stops at ") + lineNo(i) +
                    QStringLiteral(" without its End line: the report was cut short"));
    };
    // value() gives an empty string where an index would be out of range: a text without a line
    // break leaves `lines` empty at this point. The next test then reports it as cut short.
    head.StartText = lines.value(i++);
    // The end of the lines is tested before the label, here and in the loop over the head lines,
    // so that a missing line is reported as a cut and only a line that is there as a wrong one.
    if (i >= lines.size()) return cutShort();
    if (!next(runs::kPathLabel) && !next(runs::kDriveLabel))
        return fail(lineNo(i) + QStringLiteral(" is no Path or Drive line"));
    head.TargetLine = lines[i++];
    const bool isDrive = head.TargetLine.startsWith(runs::kDriveLabel);
    // Each line of the head after the target: its label, and where its text goes.
    struct HeadLine {
        QLatin1String label;
        // Points into `r.head`, so `r` must not be moved or copied away while the list is in use.
        QString* text;
        bool afterLabel;  // the text without its label (the volume lines)
    };
    // The order of this list is the order demanded of the file. Drive reports carry five more
    // lines, of which the last two share one label: only their position decides which goes to
    // UsedLine and which to UsedShareLine.
    std::vector<HeadLine> wanted = {{runs::kVolumeNameLabel, &head.VolumeName, true},
                                    {runs::kSerialLabel, &head.SerialText, true},
                                    {runs::kFileSystemLabel, &head.FileSystemName, true}};
    if (isDrive)
        wanted.insert(wanted.end(), {{runs::kTotalLabel, &head.Drive.TotalLine, false},
                                     {runs::kFreeLabel, &head.Drive.FreeLine, false},
                                     {runs::kAvailableLabel, &head.Drive.AvailableLine, false},
                                     {runs::kUsedLabel, &head.Drive.UsedLine, false},
                                     {runs::kUsedLabel, &head.Drive.UsedShareLine, false}});
    for (const HeadLine& w : wanted) {
        if (i >= lines.size()) return cutShort();
        if (!next(w.label))
            return fail(lineNo(i) + QStringLiteral(" is not the \"") + QString(w.label).trimmed() +
                        QStringLiteral("\" line of a report"));
        *w.text = w.afterLabel ? lines[i].mid(w.label.size()) : lines[i];
        ++i;
    }
    // A walk that left entries out says so in the line before the summary.
    if (next(QLatin1String("   Excluded: "))) ++i;
    // Needed again after the optional line, since `lines[i]` is read without a check just below.
    if (i >= lines.size()) return cutShort();
    // "   <target> has N bytes in N file(s)": the target's own text may hold " has ".
    const QString target = head.TargetLine.mid(head.TargetLine.indexOf(QLatin1Char(' ')) + 1);
    // The target's text is matched as a whole instead of searching for the word after it. It
    // begins after the first space of the target line; with no space, -1 + 1 = 0 takes the whole
    // line.
    const QString summaryHead = runs::kSummaryIndent + target + runs::kSummaryHas;
    {
        const QString& s = lines[i];
        const qsizetype bytesAt = summaryHead.size();
        // Searched from the end, as the target may hold these words too. The later test `in >
        // bytesAt` demands at least one character for the amount of bytes.
        const qsizetype in = s.lastIndexOf(runs::kSummaryBytesIn);
        const bool one = s.endsWith(runs::kSummaryOneFile);
        std::optional<int64_t> b, f;
        if (s.startsWith(summaryHead) && in > bytesAt && (one || s.endsWith(runs::kSummaryFiles))) {
            b = numberOf(QStringView(s).mid(bytesAt, in - bytesAt));
            const qsizetype from = in + runs::kSummaryBytesIn.size();
            const qsizetype tail = one ? runs::kSummaryOneFile.size() : runs::kSummaryFiles.size();
            f = numberOf(QStringView(s).mid(from, s.size() - from - tail));
        }
        // If the outline of the line did not match, both values are still empty and end here too.
        // For a line that goes on "1,500 bytes in 3 files" after the target, b is 1500 and f is 3.
        if (!b || !f) return fail(lineNo(i) + QStringLiteral(" is not the summary line of a report"));
        r.bytes = *b;
        r.files = *f;
        head.SummaryLine = s;
        ++i;
    }
    const qsizetype end = endLineOf(lines, i);
    // Without an End line the rows are still read to the end, so a malformed row is reported as
    // such before the missing End line is.
    const qsizetype stop = end < 0 ? lines.size() : end;
    // Columns each row must have. It stays 0 when nothing stands between the summary and the End
    // line; the row loop then does not run. In both layouts the first three columns are read as
    // type, count and bytes.
    int fields = 0;
    if (i < stop) {
        if (lines[i] == runs::TextTableHeader(true)) fields = 6;
        else if (lines[i] == runs::TextTableHeader(false)) fields = 3;
        else return fail(lineNo(i) + QStringLiteral(" is not the table header of a report"));
        ++i;
    }
    for (; i < stop; ++i) {
        const QStringList f = lines[i].split(QLatin1Char('\t'));
        // The column count is compared first, as a shorter row has no f[1] or f[2] to read.
        const std::optional<int64_t> count = f.size() == fields ? numberOf(f[1]) : std::nullopt;
        const std::optional<int64_t> size = f.size() == fields ? numberOf(f[2]) : std::nullopt;
        if (!count || !size) {
            // The last line of a file cut in the middle of a row.
            if (i + 1 == lines.size() && !endsInBreak) return cutShort();
            return fail(lineNo(i) + QStringLiteral(" is not a row of the report's table"));
        }
        r.rows.push_back({f[0], *count, *size});
    }
    // The loop has run to the end here, so the message names the line after the last one read.
    if (end < 0) return cutShort();
    if (end + 1 != lines.size()) return fail(QStringLiteral("more lines follow its End line (") + lineNo(end) + ')');
    if (!endsInBreak) return cutShort();
    r.endLine = lines[end];
    // An incomplete report is accepted, but its rows are not held against its summary line.
    r.incomplete = r.endLine.contains(QLatin1String("(report incomplete"));
    if (!r.incomplete) {
        // Summed without wrapping: rows whose sum passes int64_t cannot add up to a
        // summary line, whatever the wrapped sum would be.
        int64_t files = 0, sum = 0;
        bool over = false;
        for (const ReportRow& row : r.rows) {
            over = over || __builtin_add_overflow(files, row.count, &files) || __builtin_add_overflow(sum, row.bytes, &sum);
            if (over) break;
        }
        // Rows of 2 files with 100 bytes and 3 files with 50 bytes need a summary of 5 files and
        // 150 bytes. A complete report without rows passes only with zero for both.
        if (over || files != r.files || sum != r.bytes)
            return fail(QStringLiteral("its rows do not add up to its summary line (was it edited?)"));
    }
    return r;
}

// Gives one row for each folded type found in either report; a type missing from one side keeps
// the starting amounts of a fresh ChangeRow there. Rows whose types fold alike within one report
// are added together.
std::vector<ChangeRow> CompareRows(const ParsedReport& then, const ParsedReport& now) {
    std::vector<ChangeRow> rows;
    // Holds positions, not pointers, because the vector may move its rows when it grows.
    QHash<QString, size_t> byType;
    auto add = [&](const ReportRow& row, bool isNow) {
        const QString key = census::FoldType(row.type);
        auto it = byType.find(key);
        if (it == byType.end()) {
            // The size is read before push_back, which makes it the index the new row is about to
            // get. Swapping the two steps would point one past it.
            it = byType.insert(key, rows.size());
            ChangeRow fresh;
            fresh.type = row.type;
            fresh.folded = key;
            rows.push_back(std::move(fresh));
        }
        ChangeRow& c = rows[*it];
        if (isNow) {
            // The later report's spelling replaces the earlier one, which is why `then` must be
            // added before `now`.
            c.type = row.type;
            c.countNow += row.count;
            c.bytesNow += row.bytes;
        } else {
            c.countThen += row.count;
            c.bytesThen += row.bytes;
        }
    };
    for (const ReportRow& row : then.rows) add(row, false);
    for (const ReportRow& row : now.rows) add(row, true);
    // Sorted by size of change whatever its direction: byte changes of -500 and +500 tie, and both
    // come before +20. A tie goes to the larger change in count, then to the folded type, which is
    // unique here, so the order is fully determined.
    std::stable_sort(rows.begin(), rows.end(), [](const ChangeRow& a, const ChangeRow& b) {
        const int64_t ab = std::llabs(a.bytesChange()), bb = std::llabs(b.bytesChange());
        if (ab != bb) return ab > bb;
        const int64_t ac = std::llabs(a.countChange()), bc = std::llabs(b.countChange());
        if (ac != bc) return ac > bc;
        return a.folded < b.folded;
    });
    return rows;
}

QByteArray ChangeTable(const std::vector<ChangeRow>& rows) {
    QByteArray out = "Type\tCount then\tBytes then\tCount now\tBytes now\tCount change\tBytes change\n";
    for (const ChangeRow& r : rows) {
        // The type as the reports write it: no character of it can break the line.
        QByteArray type = runs::ReportLineBytes(r.type);
        // Drops the line break at the end of the report line, as the amounts still have to follow
        // on the same line.
        type.chop(2);
        out += type;
        for (const int64_t n : {r.countThen, r.bytesThen, r.countNow, r.bytesNow, r.countChange(), r.bytesChange()}) {
            out += '\t';
            // Plain digits without grouping, so the table does not depend on the locale.
            out += QByteArray::number(qlonglong(n));
        }
        out += '\n';
    }
    return out;
}

namespace {

// Failures of the system's, not of the file the user named.
bool systemShortage(int error) { return error == EMFILE || error == ENFILE || error == ENOMEM || error == EIO; }

// `*systemFailure`: the file could not be read for want of descriptors, memory or a
// working disk, which says nothing of whether it is a report.
std::optional<ParsedReport> readReport(const QString& given, std::FILE* err, bool* systemFailure) {
    // The bytes are for system calls, the quoted form for messages.
    const QByteArray path = win::argumentToBytes(given);
    const QString file = win::argumentQuoted(given);
    QString why;
    struct stat st {};
    // `why` doubles as the state from here on: while it is empty the file is still acceptable, and
    // each later step runs only then. Type and size are checked before the file is opened, since
    // opening a named pipe could block and a huge file would be read into memory whole.
    if (::stat(path.constData(), &st) != 0) why = QStringLiteral("no such file");
    else if (S_ISDIR(st.st_mode)) why = QStringLiteral("a folder, not a report");
    else if (!S_ISREG(st.st_mode)) why = QStringLiteral("not a regular file");
    else if (st.st_size > kMostReportBytes) why = QStringLiteral("far too large for a report of this program");
    QByteArray bytes;
    if (why.isEmpty()) {
        int error = 0;
        bytes = win::readWholeFile(path, &error);
        // Handled apart from other read errors, so that a report is not called invalid when the
        // system ran short. The flag is only ever set here, never cleared, which lets the caller
        // share one flag between two files.
        if (systemShortage(error)) {
            *systemFailure = true;
            put(err, QStringLiteral("ploverix: ") + file + QStringLiteral(": cannot be read: ") +
                         (error == EMFILE || error == ENFILE ? QStringLiteral("the system had no file descriptor left")
                                                             : QString::fromLocal8Bit(std::strerror(error))) +
                         QLatin1Char('\n'));
            return std::nullopt;
        }
        if (error) why = QStringLiteral("it cannot be read: ") + QString::fromLocal8Bit(std::strerror(error));
    }
    std::optional<ParsedReport> r;
    if (why.isEmpty()) r = ParseReport(bytes, &why);
    if (!r) {
        put(err, QStringLiteral("ploverix: ") + file + QStringLiteral(": not a report of this program: ") + why +
                     QLatin1Char('\n'));
        return std::nullopt;
    }
    // Only a warning: the report is still compared.
    if (r->incomplete)
        put(err, QStringLiteral("ploverix: warning: ") + file + QStringLiteral(": the report is incomplete (") +
                     win::argumentQuoted(r->endLine) + QStringLiteral("); its counts stop short\n"));
    return r;
}

// The largest whole amount a double holds exactly: beyond it a cell holds the digits as
// text, so that no amount is shown rounded.
constexpr int64_t kExactInDouble = int64_t(1) << 53;

excel::Value amountCell(int64_t n) {
    // 9007199254740992 is still stored as a number. One more, 9007199254740993, has no double of
    // its own and becomes text.
    if (n >= -kExactInDouble && n <= kExactInDouble) return excel::Value(double(n));
    return excel::Value(QString::number(qlonglong(n)));
}

}  // namespace

// Builds the whole workbook in memory and saves it last; on failure it returns false, and
// CompareReports prints `*why`.
bool WriteChangeSheet(const QByteArray& file, const QString& oldFile, const QString& newFile, const ParsedReport& then,
                      const ParsedReport& now, const std::vector<ChangeRow>& rows, QString* why,
                      const excel::EngineSettings& settings) {
    // Settled first, so that an unusable file name ends the call before any workbook is made.
    const std::optional<SheetFile> where = SheetFileOf(file, why);
    if (!where) return false;

    // Each step passes a null on to the next, so the one test of `sheet` covers all three.
    const std::shared_ptr<excel::Application> app = excel::Application::Create(settings);
    const std::shared_ptr<excel::Workbook> book = app ? app->Workbooks().Add() : nullptr;
    std::shared_ptr<excel::Worksheet> sheet = book ? book->Worksheets().Item(1) : nullptr;
    if (!sheet) {
        *why = QStringLiteral("the workbook could not be made");
        return false;
    }
    const QString countFormat = QStringLiteral("#") + app->International(4) + QStringLiteral("##0");
    const QString thenText = QStringLiteral("Then: ") + oldFile + QStringLiteral(" (") + then.head.TargetLine +
                             QStringLiteral(", ") + then.head.StartText + ')';
    const QString nowText = QStringLiteral("Now: ") + newFile + QStringLiteral(" (") + now.head.TargetLine +
                            QStringLiteral(", ") + now.head.StartText + ')';
    const QStringList header = {"Type", "Count then", "Bytes then", "Count now", "Bytes now", "Count change",
                                "Bytes change"};
    // Rows 1 and 2 name the two reports, row 3 stays empty, and the amounts start in row 5.
    const int headRow = 4;
    const int first = headRow + 1;
    // A table longer than a sheet goes on over further sheets, each with the head, as the
    // run's workbook does.
    const size_t perSheet = size_t(std::max(1, sheet->RowsCount() - headRow));
    // Rounded up: 25 rows at 10 to a sheet give (25 + 9) / 10 = 3 sheets. An empty comparison
    // still gets one sheet with its head.
    const size_t sheets = rows.empty() ? 1 : (rows.size() + perSheet - 1) / perSheet;
    for (size_t k = 0; k < sheets; ++k) {
        // The first pass uses the sheet the new workbook came with. Later passes point `sheet` at
        // an added one, and the rest of the loop body fills whichever is current.
        if (k > 0) {
            excel::Worksheets& all = book->Worksheets();
            sheet = all.Add(all.Item(all.Count()));
            if (!sheet) {
                *why = QStringLiteral("the workbook could not be given sheet ") + QString::number(k + 1);
                return false;
            }
        }
        const QString sheetName = sheets == 1 ? QStringLiteral("Change")
                                              : QStringLiteral("Change(%1 of %2)").arg(k + 1).arg(sheets);
        (void)sheet->setName(sheetName);
        sheet->Cells(1, 1).setValue(excel::Value(thenText));
        sheet->Cells(2, 1).setValue(excel::Value(nowText));
        excel::Range head = sheet->range(sheet->Cells(headRow, 1), sheet->Cells(headRow, 7));
        head.setValue(header);
        head.setFontBold(true);
        head.setHorizontalAlignment(excel::xlCenter);
        // With 25 rows at 10 to a sheet, the third sheet has from = 20 and to = 25, so last = 5 +
        // 5 - 1 = 9. With no rows at all, last is 4, the header row itself.
        const size_t from = k * perSheet, to = std::min(rows.size(), from + perSheet);
        const int last = first + int(to - from) - 1;
        if (to > from) {
            // Text format goes on before the values, so that a type made of digits is kept as
            // written.
            sheet->range(sheet->Cells(first, 1), sheet->Cells(last, 1)).setNumberFormat(QStringLiteral("@"));
            sheet->range(sheet->Cells(first, 2), sheet->Cells(last, 7)).setNumberFormat(countFormat);
            std::vector<std::vector<excel::Value>> values;
            values.reserve(to - from);
            std::vector<std::pair<int, int>> asText;  // cells whose amounts a double would round
            for (size_t i = from; i < to; ++i) {
                const ChangeRow& r = rows[i];
                std::vector<excel::Value> row{excel::Value(r.type)};
                const int64_t amounts[6] = {r.countThen, r.bytesThen, r.countNow, r.bytesNow, r.countChange(),
                                            r.bytesChange()};
                for (int c = 0; c < 6; ++c) {
                    row.push_back(amountCell(amounts[c]));
                    // Column 1 holds the type, so amount c belongs in column 2 + c, up to column
                    // 7.
                    if (std::holds_alternative<QString>(row.back())) asText.push_back({first + int(i - from), 2 + c});
                }
                values.push_back(std::move(row));
            }
            // Text before the values go in: digits in a number cell would be read as a number.
            for (const auto& [r, c] : asText) {
                // Must come after the count format set on the whole block, which would otherwise
                // replace it. Right alignment keeps these digits in line with the number cells.
                sheet->Cells(r, c).setNumberFormat(QStringLiteral("@"));
                sheet->Cells(r, c).setHorizontalAlignment(excel::xlRight);
            }
            sheet->range(sheet->Cells(first, 1), sheet->Cells(last, 7)).setValues(values);
        }
        // Starts at the header row, so the long report names in rows 1 and 2 do not widen the
        // first column, and runs after the values are in, as the widths depend on them.
        sheet->range(sheet->Cells(headRow, 1), sheet->Cells(std::max(last, headRow), 7)).AutoFitColumns();
        // Printed as the reports are: the whole width on each page, the table header on
        // every page, as many pages down as the table needs.
        excel::PageSetup page = sheet->pageSetup();
        page.Orientation = excel::xlLandscape;
        page.setPrintTitleRows(head.Address());
        page.FitToPagesWide = 1;
        page.FitToPagesTall = 0;
        // The name is read back from the sheet, so the footer shows the one it really has. An
        // ampersand starts a code in a footer, as &P and &N do for page number and page total,
        // hence the pass through headerFooterText.
        page.LeftFooter = QStringLiteral("Worksheet: ") + excel::headerFooterText(sheet->Name());
        page.RightFooter = QStringLiteral("Page &P of &N");
        sheet->setPageSetup(page);
    }

    if (!SaveSheetFile(*book, *where, why)) return false;
    app->Quit();
    return true;
}

// Returns the exit status: 0 when everything was written, 2 when a file is not a usable report, 1
// when the system failed or an output could not be written. `quiet` silences the note on targets
// and the closing summary, but neither errors nor the warning about an incomplete report.
int CompareReports(const QString& oldFile, const QString& newFile, const QString& sheetFile, bool quiet,
                   std::FILE* out, std::FILE* err) {
    bool systemFailure = false;
    // Both files are read before either result is tested, so one run reports the problems of both.
    // If a system failure and a bad report meet, the status is 1.
    const std::optional<ParsedReport> then = readReport(oldFile, err, &systemFailure);
    const std::optional<ParsedReport> now = readReport(newFile, err, &systemFailure);
    if (!then || !now) return systemFailure ? 1 : 2;
    if (then->head.TargetLine != now->head.TargetLine && !quiet)
        put(err, QStringLiteral("ploverix: note: the reports are of different targets (") +
                     win::argumentQuoted(then->head.TargetLine) + QStringLiteral(" and ") +
                     win::argumentQuoted(now->head.TargetLine) + QStringLiteral(")\n"));
    const std::vector<ChangeRow> rows = CompareRows(*then, *now);
    int status = 0;
    const QByteArray table = ChangeTable(rows);
    std::fwrite(table.constData(), 1, size_t(table.size()), out);
    // A table that did not reach its file (a full disk, a closed pipe) is no comparison.
    errno = 0;
    // fflush brings out errors that buffering had hidden, and ferror remembers one from the fwrite
    // before. In that second case errno may still be 0, and the message then goes without a
    // reason.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        const int error = errno;
        put(err, QStringLiteral("ploverix: the table of changes could not be written to standard output") +
                     (error ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) : QString()) +
                     QLatin1Char('\n'));
        status = 1;
    }
    // Tried even if the table could not be written; the status stays 1 in that case.
    if (!sheetFile.isEmpty()) {
        QString why;
        if (!WriteChangeSheet(win::argumentToBytes(sheetFile), win::argumentShown(oldFile), win::argumentShown(newFile),
                              *then, *now, rows, &why)) {
            put(err, QStringLiteral("ploverix: ") + win::argumentQuoted(sheetFile) + QStringLiteral(": ") + why +
                         QLatin1Char('\n'));
            status = 1;
        }
    }
    if (!quiet) {
        int64_t added = 0, gone = 0, changed = 0;
        for (const ChangeRow& r : rows) {
            // From 0 to 5 files is new, from 5 to 0 is gone, and 5 to 5 with other bytes is
            // changed. A type that is the same in both reports counts in none of the three.
            if (r.countThen == 0 && r.countNow != 0) ++added;
            else if (r.countNow == 0 && r.countThen != 0) ++gone;
            else if (r.countChange() != 0 || r.bytesChange() != 0) ++changed;
        }
        // The sign is set apart from the grouped digits, and zero gets none. The negation cannot
        // overflow: both totals are zero or more, so their difference is never below -INT64_MAX.
        auto sign = [](int64_t n) {
            return (n > 0 ? QStringLiteral("+") : n < 0 ? QStringLiteral("-") : QString()) + fmt::N(n < 0 ? -n : n);
        };
        // The totals come from the summary lines of the reports, not from the table's rows. For
        // complete reports ParseReport has made sure that the two agree.
        put(err, QStringLiteral("ploverix: then %1 files, %2; now %3 files, %4; change %5 files, %6 bytes; "
                                "%7 types new, %8 gone, %9 changed\n")
                     .arg(fmt::N(then->files))
                     .arg(BytesText(then->bytes))
                     .arg(fmt::N(now->files))
                     .arg(BytesText(now->bytes))
                     .arg(sign(now->files - then->files))
                     .arg(sign(now->bytes - then->bytes))
                     .arg(added)
                     .arg(gone)
                     .arg(changed));
    }
    return status;
}

}  // namespace terminal
