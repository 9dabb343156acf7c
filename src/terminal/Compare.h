#pragma once
// Comparing two text reports of this program, type by type: the counts and bytes then
// (OLD) and now (NEW) and the change, largest absolute change of bytes first. Types are
// matched with the walk's own case folding; a type in one report only shows 0 on the
// other side. Any form of report is read: a drive's or a folder's, with or without
// percentages.

#include "runs/ReportLines.h"
#include "runs/excel/Types.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace terminal {

struct ReportRow {
    QString type;
    int64_t count = 0;
    int64_t bytes = 0;
};

struct ParsedReport {
    runs::ReportHead head;  // the lines as written, the volume texts after their labels
    QString endLine;        // "End Time: ..."
    bool incomplete = false;  // the End line says the report stops short
    int64_t files = 0, bytes = 0;  // of the summary line
    std::vector<ReportRow> rows;
};

// The report in `bytes`, or nothing with `why` saying what makes it no report of ours
// (not UTF-8 text, a line out of place, cut short before its End line, rows that do not
// add up to the summary line, ...).
std::optional<ParsedReport> ParseReport(const QByteArray& bytes, QString* why);

struct ChangeRow {
    QString type;
    int64_t countThen = 0, bytesThen = 0, countNow = 0, bytesNow = 0;
    QString folded;  // the type as the walk compares it
    int64_t countChange() const { return countNow - countThen; }
    int64_t bytesChange() const { return bytesNow - bytesThen; }
};

// Every type of either report, largest absolute change of bytes first (then of count,
// then by the folded type). The spelling is the newer report's where it has the type.
std::vector<ChangeRow> CompareRows(const ParsedReport& then, const ParsedReport& now);

// The tab-separated table: a header line, then one line per type, LF-ended.
QByteArray ChangeTable(const std::vector<ChangeRow>& rows);

// The comparison as a workbook at `file` (Linux bytes; never over an existing file),
// its sheets named "Change", or "Change(1 of 2)", ... when the table is longer than a
// sheet. OLD and NEW are named in its head as given. Amounts a cell's number would
// round are written as their digits. False with `why` said when it cannot be written.
bool WriteChangeSheet(const QByteArray& file, const QString& oldFile, const QString& newFile, const ParsedReport& then,
                      const ParsedReport& now, const std::vector<ChangeRow>& rows, QString* why,
                      const excel::EngineSettings& settings = {});

// `ploverix --compare OLD NEW [--sheet FILE]`: the exit status (0, or 2 for a file that
// is not a report of ours, 1 when the sheet could not be written).
// The file names are arguments as win::argumentFromBytes gives them; an empty sheetFile:
// no sheet.
int CompareReports(const QString& oldFile, const QString& newFile, const QString& sheetFile, bool quiet,
                   std::FILE* out, std::FILE* err);

}  // namespace terminal
