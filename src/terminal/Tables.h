#pragma once
// The per-type table of finished targets on standard output, for scripts: tab-separated,
// comma-separated (RFC 4180) or JSON, plain numbers, LF line ends.
//
// TSV and CSV: one header row, then per target its rows, the columns
//   type, count, bytes, bytes_on_disk, share_of_files, share_of_volume, target
// Types and targets are written as the bytes of the file system (a name that is not
// UTF-8 stays as it is). In TSV a backslash, a tab, a line feed and a carriage return in
// a field are written as \\, \t, \n and \r, so every line is one row of seven fields; CSV
// quotes a field that holds a comma, a quote, a CR or an LF. Shares are fractions (0..1).
//
// JSON: one document, a "census part" that `--merge` reads back:
//   {"ploverix_census":1,"targets":[
//   {"target":..., "host":..., "version":..., "time":..., "volume":{...}, "files":...,
//    "bytes":..., "bytes_on_disk":..., "types":..., "complete":..., ..., "rows":[
//   {"type":..., "count":..., "bytes":..., "bytes_on_disk":..., "share_of_files":...,
//    "share_of_volume":...},
//   ...]},
//   ...],
//   "end":{"targets":N,"complete":...}}
// Text that is not UTF-8 keeps its bytes as \udc80-\udcff escapes (one per byte), so a
// reader that keeps lone surrogates (python3's json, the merge) gets every name back.
// The "end" member comes last: a document without it was cut off.
//
// With places asked for (--largest), each type row of a target (not the row of the rest)
// has where its bytes lie. In TSV and CSV a section per type follows the target's rows:
// an empty line, a header row
//   place, type, rank, bytes, files, path, target
// then a row per largest file ("file", largest first, files empty) and per top folder
// ("folder", with how many of the type's files it holds directly). In JSON each row
// object has "largest_files":[{"path":...,"bytes":...},...] and
// "top_folders":[{"path":...,"bytes":...,"files":...},...].

#include "runs/RunResults.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace terminal {

enum class TableFormat { Tsv, Csv, Json };

// "tsv", "csv" or "json"; nothing for any other text.
std::optional<TableFormat> TableFormatNamed(QStringView name);

// One target a merge took in.
struct TableSource {
    QString host;
    QByteArray target;
    QString version, time;
    bool complete = true;
    QStringList excluded;
};

// What the table says of a target beside its figures.
struct TableTarget {
    QByteArray given;  // the target as the user gave it, as bytes
    QString host, version;
    QString time;      // when the target was started, ISO 8601 in UTC
    int64_t top = 0;   // rows kept (the rest summed in one row); 0: all
    int32_t largest = 0;  // places shown per type (when the result has them); 0: none
    QStringList excluded;  // the patterns the walk left out, as given
    // A merge: the share of the volume is known only when every part lies on one volume.
    bool shareOfVolumeKnown = true;
    std::vector<TableSource> sources;  // a merge's parts; empty for a target walked
};

// What comes before the first target, and after the last one.
QByteArray TableStart(TableFormat format);
QByteArray TableEnd(TableFormat format, int64_t targets, bool complete);

// The rows of one finished target (in JSON its object; `first`: none came before).
QByteArray TableOfTarget(TableFormat format, const runs::TargetResult& result, const TableTarget& about,
                         bool first);
// The same text handed to `send` in parts as it is made, so that a long table is never
// held whole.
void TableOfTarget(TableFormat format, const runs::TargetResult& result, const TableTarget& about, bool first,
                   const std::function<void(const QByteArray&)>& send);

// The text of the row that sums the rows --top left out (TSV and CSV).
QByteArray OtherTypesText(int64_t types);

// The JSON string of these bytes: UTF-8 as it is, any other byte as \udcXX.
QByteArray JsonString(const QByteArray& bytes);
// The bytes a JSON string read back stands for (the inverse of JsonString).
QByteArray BytesOfJsonText(QStringView text);

// Shortest text that reads back as the same double.
QByteArray PlainNumber(double value);

}  // namespace terminal
