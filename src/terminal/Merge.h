#pragma once
// `ploverix --merge PART...`: the census parts that separate runs wrote with
// --format=json (on other machines, or over other subtrees), added up into one table.
//
// Per type, folded as the walk folds: count, bytes and bytes on disk summed, spelled as
// the first part given spells it; rows largest first, as the reports order them; the
// share of the files recomputed over the merge, the share of the volume only when every
// part lies on one volume (the same serial and file system). The merge is complete only
// when every part is. Its JSON is itself a part (naming the parts it took in), so merges
// can be merged again.
//
// Refused (status 2, the file named): a file that is not a part, a part cut off before
// its end, a part whose rows do not add up or whose table --top cut, and a host and
// target given twice. Parts written by different versions of the program are merged
// with a warning.

#include "terminal/Tables.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <vector>

namespace terminal {

// One target of a part, as read back.
struct PartTarget {
    QString file;  // the part it came from, as given
    QString host, version, time;
    QByteArray target;
    runs::VolumeFacts volume;
    bool complete = true;
    QString incompleteReason;
    bool shareOfVolumeKnown = true;
    int64_t files = 0, bytes = 0, bytesOnDisk = 0, unreadableFolders = 0;
    std::vector<TableSource> sources;  // a merge's parts; empty for a target walked
    QStringList excluded;              // what its walk left out
    struct Row {
        QByteArray type;
        int64_t count = 0, bytes = 0, bytesOnDisk = 0;
    };
    std::vector<Row> rows;
};

// The targets of the part in `bytes`, or nothing with `why` saying what makes it none
// (without the file's name).
std::optional<std::vector<PartTarget>> ReadPart(const QByteArray& bytes, const QString& file, QString* why);

struct Merged {
    runs::TargetResult result;
    TableTarget about;
    std::vector<const PartTarget*> incomplete;  // the targets that were not complete
    QStringList versions;                       // every version met, in order met
};

// The merge of the targets, in the order given; nothing with `why` (naming the files)
// when a host and target comes twice or the sums pass what 64 bits hold.
std::optional<Merged> MergeTargets(const std::vector<PartTarget>& targets, const QString& host,
                                   const QString& version, const QString& time, QString* why);

// The whole of the file an argument names by its bytes ("-": standard input); empty
// with `why` set (the reason, without the file's name) when it cannot be read.
QByteArray ReadArgumentFile(const QString& file, QString* why);

// The whole --merge: the exit status (0 complete, 1 incomplete or the sheet not
// written, 2 a part refused). `top` limits the printed table's rows as --top does (the
// sheet holds them all).
int MergeParts(const QStringList& files, TableFormat format, const QString& sheetFile, bool quiet,
               const QString& version, std::FILE* out, std::FILE* err, int64_t top = 0);

}  // namespace terminal
