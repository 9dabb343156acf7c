/*
 * Reads census parts written as JSON, adds their targets into one table and prints it, with a
 * workbook on request. MergeParts drives it: each file is read whole and checked by ReadPart,
 * which hands each target to readTarget, and MergeTargets then sums all targets by folded type and
 * orders the rows. Nothing goes to the output until every part has been read and the merge has
 * succeeded, so bad input leaves no half table behind. The merged result points back into the
 * vector of targets, which must therefore outlive it and stay unchanged. Failures travel as an
 * empty optional or false with the reason in `why`.
 */
#include "terminal/Merge.h"

#include "census/IndexSort.h"
#include "census/Tally.h"
#include "runs/excel/Excel.h"
#include "system/services/SystemServices.h"
#include "runs/excel/XlsxFile.h"
#include "system/services/WinPath.h"
#include "terminal/Progress.h"
#include "terminal/SheetFile.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSysInfo>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace terminal {
namespace {

// Used just to word the message when the JSON does not parse: a file that begins like this is
// reported as cut off, any other as not a part. A part that parses is judged by its keys, so other
// spacing does no harm.
const QByteArray kPartStart = "{\"ploverix_census\":";

// A whole, non-negative number; false for anything else (a fraction, a text, a number
// past 64 bits).
bool amount(const QJsonValue& v, int64_t* n) {
    // On failure *n is left as it was. Optional fields rely on this: their result is ignored and
    // the field keeps its default.
    if (!v.isDouble()) return false;
    // toInteger gives back its default for a number that is not whole, so 2.5 becomes -1 and fails
    // the same test as a real -3.
    const qint64 i = v.toInteger(-1);
    if (i < 0) return false;
    *n = i;
    return true;
}

// False on overflow, but the wrapped value has been stored in *sum by then. A caller that gets
// false must give up the sum, not go on with it.
bool add(int64_t* sum, int64_t n) { return !__builtin_add_overflow(*sum, n, sum); }

// For messages: bytes that are not UTF-8 come out as replacement characters, so the result cannot
// be turned back into the name.
QString shown(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

// "host:target", the way the messages name a target; both come from a file, so what
// would drive a terminal is quoted.
QString nameOf(const QString& host, const QByteArray& target) {
    return win::argumentQuoted(QString(host + QLatin1Char(':') + shown(target)));
}

// Checks one target of a part and copies it out. The host and name are taken first, because each
// later message starts with them. Totals, completeness and rows are required; volume, time,
// exclusions and sources may be missing and then keep their defaults.
std::optional<PartTarget> readTarget(const QJsonObject& o, const QString& file, QString* why) {
    PartTarget t;
    t.file = file;
    const QJsonValue target = o.value(QLatin1String("target")), host = o.value(QLatin1String("host"));
    if (!target.isString() || !host.isString() || !o.value(QLatin1String("version")).isString()) {
        *why = QStringLiteral("a target without its host, name or version");
        return std::nullopt;
    }
    t.target = BytesOfJsonText(target.toString());
    t.host = host.toString();
    t.version = o.value(QLatin1String("version")).toString();
    t.time = o.value(QLatin1String("time")).toString();
    const QString named = nameOf(t.host, t.target);
    // The key has to be present and null. A missing key is undefined in Qt's JSON, which is not
    // null, so it is refused too.
    if (!o.value(QLatin1String("top")).isNull()) {
        *why = named + QStringLiteral(": its table was cut by --top, so it does not hold every type");
        return std::nullopt;
    }
    // A missing volume reads as an empty object: the texts stay empty and the amounts keep their
    // defaults. The empty serial later keeps oneVolume from matching, so no share of the volume is
    // worked out from it.
    const QJsonObject volume = o.value(QLatin1String("volume")).toObject();
    t.volume.label = volume.value(QLatin1String("label")).toString();
    t.volume.serial = volume.value(QLatin1String("serial")).toString();
    t.volume.fileSystem = volume.value(QLatin1String("file_system")).toString();
    amount(volume.value(QLatin1String("total_bytes")), &t.volume.totalBytes);
    amount(volume.value(QLatin1String("free_bytes")), &t.volume.freeBytes);
    amount(volume.value(QLatin1String("available_bytes")), &t.volume.availableBytes);
    if (!amount(o.value(QLatin1String("files")), &t.files) || !amount(o.value(QLatin1String("bytes")), &t.bytes) ||
        !amount(o.value(QLatin1String("bytes_on_disk")), &t.bytesOnDisk) ||
        !o.value(QLatin1String("complete")).isBool() || !o.value(QLatin1String("rows")).isArray()) {
        *why = named + QStringLiteral(": its totals, its completeness or its rows are missing or not numbers");
        return std::nullopt;
    }
    t.complete = o.value(QLatin1String("complete")).toBool();
    t.incompleteReason = o.value(QLatin1String("incomplete_reason")).toString();
    amount(o.value(QLatin1String("unreadable_folders")), &t.unreadableFolders);
    auto texts = [](const QJsonValue& v) {
        QStringList list;
        for (const QJsonValue& e : v.toArray()) list << e.toString();
        return list;
    };
    t.excluded = texts(o.value(QLatin1String("excluded")));
    // Present when the target is itself a merge. A source that does not say whether it is complete
    // counts as complete.
    for (const QJsonValue& s : o.value(QLatin1String("sources")).toArray()) {
        const QJsonObject so = s.toObject();
        t.sources.push_back(TableSource{so.value(QLatin1String("host")).toString(),
                                        BytesOfJsonText(so.value(QLatin1String("target")).toString()),
                                        so.value(QLatin1String("version")).toString(),
                                        so.value(QLatin1String("time")).toString(),
                                        so.value(QLatin1String("complete")).toBool(true),
                                        texts(so.value(QLatin1String("excluded")))});
    }
    // A merge of parts on several volumes has no share of the volume to pass on.
    const QJsonArray rows = o.value(QLatin1String("rows")).toArray();
    // Holds until a row carries a null share; one such row clears it for the whole target. A
    // target without rows keeps it true.
    t.shareOfVolumeKnown = true;
    int64_t files = 0, bytes = 0, onDisk = 0;
    t.rows.reserve(size_t(rows.size()));
    for (const QJsonValue& r : rows) {
        const QJsonObject ro = r.toObject();
        PartTarget::Row row;
        const QJsonValue type = ro.value(QLatin1String("type"));
        // The row number in the message counts from 1: the rows accepted so far plus this one.
        if (!type.isString() || !amount(ro.value(QLatin1String("count")), &row.count) ||
            !amount(ro.value(QLatin1String("bytes")), &row.bytes) ||
            !amount(ro.value(QLatin1String("bytes_on_disk")), &row.bytesOnDisk)) {
            *why = named + QStringLiteral(": row ") + QString::number(t.rows.size() + 1) +
                   QStringLiteral(" is not a type with its count, bytes and bytes on disk");
            return std::nullopt;
        }
        if (ro.value(QLatin1String("share_of_volume")).isNull()) t.shareOfVolumeKnown = false;
        row.type = BytesOfJsonText(type.toString());
        // The sums are checked as they grow, since a wrapped sum could match a total by accident
        // in the comparison after the loop.
        if (!add(&files, row.count) || !add(&bytes, row.bytes) || !add(&onDisk, row.bytesOnDisk)) {
            *why = named + QStringLiteral(": its rows add up past what 64 bits hold");
            return std::nullopt;
        }
        t.rows.push_back(std::move(row));
    }
    // Guards against rows lost or changed after the part was written. With rows of 6 and 3 files
    // and a total of 10, the sum 9 differs and the target is refused.
    if (files != t.files || bytes != t.bytes || onDisk != t.bytesOnDisk) {
        *why = named + QStringLiteral(": its rows do not add up to its totals (%1 files, %2 bytes, %3 bytes on disk "
                                      "in the rows against %4, %5 and %6)")
                           .arg(files)
                           .arg(bytes)
                           .arg(onDisk)
                           .arg(t.files)
                           .arg(t.bytes)
                           .arg(t.bytesOnDisk);
        return std::nullopt;
    }
    return t;
}

// The (host, target) pairs a target stands for: its own, or for a merge its parts'.
std::vector<std::pair<QString, QByteArray>> identities(const PartTarget& t) {
    // Working with the parts of a merge, not the merge itself, lets MergeTargets notice a target
    // given once directly and once inside an earlier merge.
    std::vector<std::pair<QString, QByteArray>> ids;
    if (t.sources.empty()) ids.emplace_back(t.host, t.target);
    for (const TableSource& s : t.sources) ids.emplace_back(s.host, s.target);
    return ids;
}

// An empty serial matches nothing, not even the same target compared with itself, so even a single
// target without a serial yields no share of the volume.
bool oneVolume(const PartTarget& a, const PartTarget& b) {
    return !a.volume.serial.isEmpty() && a.volume.serial == b.volume.serial &&
           a.volume.fileSystem == b.volume.fileSystem;
}

// A whole of zero gives 0 instead of a division by zero. Example: 25 of 200 gives 0.125.
double share(int64_t part, int64_t whole) { return whole <= 0 ? 0.0 : double(part) / double(whole); }

// The merged table as a worksheet (further sheets when it has more rows than one holds),
// written beside `file` under a temporary name and then given its name, never over an
// existing file.
bool writeSheet(const QByteArray& file, const Merged& m, int64_t parts, QString* why) {
    // Asked before the workbook is built, so an unusable name costs no work.
    const std::optional<SheetFile> where = SheetFileOf(file, why);
    if (!where) return false;
    // Each step is taken only if the one before gave something, so the single test of `sheet`
    // below covers a failure of any of them.
    const std::shared_ptr<excel::Application> app = excel::Application::Create();
    const std::shared_ptr<excel::Workbook> book = app ? app->Workbooks().Add() : nullptr;
    std::shared_ptr<excel::Worksheet> sheet = book ? book->Worksheets().Item(1) : nullptr;
    if (!sheet) {
        *why = QStringLiteral("the workbook could not be made");
        return false;
    }
    const QString countFormat = QStringLiteral("#") + app->International(4) + QStringLiteral("##0");
    // A double holds every whole number up to 2^53 exactly; a larger sum goes in as its
    // digits rather than rounded.
    auto exact = [](int64_t n) {
        // 9007199254740992 still goes in as a number; 9007199254740993 goes in as text.
        return n <= (int64_t(1) << 53) ? excel::Value(double(n)) : excel::Value(QString::number(n));
    };
    const std::vector<runs::TypeResult>& types = m.result.types;
    const int headRow = 3, first = headRow + 1;
    // Row 1 holds the title and row 3 the column heads, so data starts at row 4 and 1048573 types
    // fit before the sheet's last row, 1048576.
    const int perSheet = 1048576 - first + 1;
    size_t done = 0;
    // One pass per sheet. The first pass runs even with no types, which leaves a sheet with just
    // the title and heads. With 1048574 types the last one lands alone on "Merge (2)".
    for (int number = 1; sheet; ++number) {
        sheet->setName(number == 1 ? QStringLiteral("Merge") : QStringLiteral("Merge (%1)").arg(number));
        sheet->Cells(1, 1).setValue(excel::Value(
            QStringLiteral("Merge of %1 targets: %2 files, %3 bytes%4")
                .arg(parts)
                .arg(m.result.files)
                .arg(m.result.bytes)
                .arg(m.incomplete.empty() ? QString() : QStringLiteral(" (incomplete)"))));
        excel::Range head = sheet->range(sheet->Cells(headRow, 1), sheet->Cells(headRow, 6));
        head.setValue(QStringList{"Type", "Count", "Bytes", "Bytes on disk", "Share of files", "Share of volume"});
        head.setFontBold(true);
        // Zero only for a merge without types; the block below would then form a range that ends
        // above its start.
        const size_t rows = std::min(types.size() - done, size_t(perSheet));
        if (rows > 0) {
            const int last = first + int(rows) - 1;
            // Formats are set before the values go in: a type that looks like a number, such as
            // 001, must already find a text cell to be kept as written.
            sheet->range(sheet->Cells(first, 1), sheet->Cells(last, 1)).setNumberFormat(QStringLiteral("@"));
            sheet->range(sheet->Cells(first, 2), sheet->Cells(last, 4)).setNumberFormat(countFormat);
            sheet->range(sheet->Cells(first, 5), sheet->Cells(last, 6)).setNumberFormat(QStringLiteral("0.00%"));
            std::vector<std::vector<excel::Value>> values;
            values.reserve(rows);
            for (size_t i = done; i < done + rows; ++i) {
                const runs::TypeResult& t = types[i];
                // Digits the sheet would read as a number again unless the cell says text.
                const int row = first + int(i - done);
                for (const auto& [column, n] : {std::pair{2, t.count}, {3, t.bytes}, {4, t.bytesOnDisk}})
                    if (n > (int64_t(1) << 53)) sheet->Cells(row, column).setNumberFormat(QStringLiteral("@"));
                // Six values in the order of the heads. An unknown share of the volume becomes an
                // empty cell, so it cannot be mistaken for a real 0%.
                values.push_back({excel::Value(t.type), exact(t.count), exact(t.bytes), exact(t.bytesOnDisk),
                                  t.shareOfFiles,
                                  m.about.shareOfVolumeKnown ? excel::Value(t.shareOfVolume) : excel::Value()});
            }
            sheet->range(sheet->Cells(first, 1), sheet->Cells(last, 6)).setValues(values);
        }
        sheet->range(sheet->Cells(headRow, 1), sheet->Cells(first + int(rows), 6)).AutoFitColumns();
        // Must come before the next line, which decides by it whether another sheet is needed.
        done += rows;
        sheet = done < types.size() ? book->Worksheets().Add(sheet) : nullptr;
    }

    if (!SaveSheetFile(*book, *where, why)) return false;
    app->Quit();
    return true;
}

}  // namespace

// The name "-" stands for standard input. `why` is set only on an error, so a caller that tests it
// must pass it in empty; an empty file is no error here.
QByteArray ReadArgumentFile(const QString& file, QString* why) {
    int error = 0;
    QByteArray bytes = file == QLatin1String("-") ? win::readStandardInput(&error)
                                                  : win::readWholeFile(win::argumentToBytes(file), &error);
    if (error) *why = QString::fromLocal8Bit(std::strerror(error));
    return bytes;
}

std::optional<std::vector<PartTarget>> ReadPart(const QByteArray& bytes, const QString& file, QString* why) {
    // The 64 extra bytes leave room for white space before the opening brace, which trimmed()
    // takes away.
    const QByteArray start = bytes.left(kPartStart.size() + 64).trimmed();
    const bool looksLikePart = start.startsWith(kPartStart);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        *why = looksLikePart ? QStringLiteral("the part is cut off (the run that wrote it did not finish it)")
                             : QStringLiteral("not a census part (one that ploverix --format=json writes)");
        return std::nullopt;
    }
    const QJsonObject root = doc.object();
    // The marker and the targets are checked for their kind before the form number, so a foreign
    // JSON file is called foreign and not a later form.
    if (!root.value(QLatin1String("ploverix_census")).isDouble() || !root.value(QLatin1String("targets")).isArray()) {
        *why = QStringLiteral("not a census part (one that ploverix --format=json writes)");
        return std::nullopt;
    }
    if (root.value(QLatin1String("ploverix_census")).toInteger() != 1) {
        *why = QStringLiteral("a census part of a later form than this program reads");
        return std::nullopt;
    }
    const QJsonArray targets = root.value(QLatin1String("targets")).toArray();
    const QJsonObject end = root.value(QLatin1String("end")).toObject();
    int64_t count = -1;
    // The end object repeats the number of targets. A part without it, or one that says 3 where
    // the array holds 2, is refused although its JSON is well formed. The -1 is never compared,
    // because a failed amount() already decides.
    if (!amount(end.value(QLatin1String("targets")), &count) || count != targets.size()) {
        *why = QStringLiteral("the part is cut off (the run that wrote it did not finish it)");
        return std::nullopt;
    }
    std::vector<PartTarget> read;
    read.reserve(size_t(targets.size()));
    for (const QJsonValue& t : targets) {
        // One bad target refuses the whole part, with the reason readTarget gave; the targets read
        // before it are dropped.
        std::optional<PartTarget> target = readTarget(t.toObject(), file, why);
        if (!target) return std::nullopt;
        read.push_back(std::move(*target));
    }
    return read;
}

// Adds all targets into one result. Fails when a (host, target) pair comes twice, which would
// count its files twice, or when a sum overflows. The `incomplete` list of the result holds
// pointers into `targets`.
std::optional<Merged> MergeTargets(const std::vector<PartTarget>& targets, const QString& host,
                                   const QString& version, const QString& time, QString* why) {
    Merged m;
    m.about.host = host;
    m.about.version = version;
    m.about.time = time;
    runs::TargetResult& r = m.result;
    // Keeps the target where each pair was first met, so that the message can name the other file.
    QHash<std::pair<QString, QByteArray>, const PartTarget*> seen;
    // Positions and not pointers, since `types` may move its elements when it grows.
    QHash<QString, size_t> typeAt;  // folded type -> position in r.types
    std::vector<runs::TypeResult> types;
    // Starts true if there is a target at all; one target without a known share, or on another
    // volume than the first, clears it for good.
    m.about.shareOfVolumeKnown = !targets.empty();
    for (const PartTarget& t : targets) {
        for (const auto& id : identities(t)) {
            if (const PartTarget* before = seen.value(id)) {
                *why = t.file + QStringLiteral(": ") + nameOf(id.first, id.second) +
                       QStringLiteral(" is given twice (also in ") + before->file + QLatin1Char(')');
                return std::nullopt;
            }
            seen.insert(id, &t);
        }
        if (!m.versions.contains(t.version)) m.versions << t.version;
        if (!t.complete) m.incomplete.push_back(&t);
        // Comparing with the first target is enough, as equal serials and file systems carry over
        // between the others. The first is compared with itself as well, which catches an empty
        // serial.
        if (!t.shareOfVolumeKnown || !oneVolume(targets.front(), t)) m.about.shareOfVolumeKnown = false;
        // The sources of a merge are taken over one by one, so merging merges still lists the
        // original targets.
        if (t.sources.empty())
            m.about.sources.push_back(TableSource{t.host, t.target, t.version, t.time, t.complete, t.excluded});
        else m.about.sources.insert(m.about.sources.end(), t.sources.begin(), t.sources.end());
        // Once false, `fits` stays false and the later additions are skipped. The half-made sums
        // are not used: the function returns right after this target's rows.
        bool fits = add(&r.files, t.files) && add(&r.bytes, t.bytes) && add(&r.bytesOnDisk, t.bytesOnDisk) &&
                    add(&r.unreadableFolders, t.unreadableFolders);
        for (const PartTarget::Row& row : t.rows) {
            const QString text = win::nameFromBytes(row.type.constData(), size_t(row.type.size()));
            const QString folded = census::FoldType(text);
            auto at = typeAt.constFind(folded);
            // The first spelling met is the one shown. If .TXT and a later .txt fold alike, both
            // are added to the row named .TXT.
            if (at == typeAt.constEnd()) {
                at = typeAt.insert(folded, types.size());
                types.push_back(runs::TypeResult{text});
            }
            runs::TypeResult& type = types[*at];
            fits = fits && add(&type.count, row.count) && add(&type.bytes, row.bytes) &&
                   add(&type.bytesOnDisk, row.bytesOnDisk);
        }
        if (!fits) {
            *why = t.file + QStringLiteral(": the merged amounts pass what 64 bits hold");
            return std::nullopt;
        }
    }
    // All targets lie on one volume here, so the first one's volume data, with its total size,
    // stands for the merge. Otherwise the total is set to 0, as there is no single volume to
    // measure against.
    if (m.about.shareOfVolumeKnown) r.volume = targets.front().volume;
    else r.volume.totalBytes = 0;
    if (!m.incomplete.empty()) {
        // An incomplete part makes the merged result itself fall short, so the table says so and
        // not just the message at the end.
        r.shortfalls.push_back(runs::Shortfall::Stopped);
        r.incompleteReason = QStringLiteral("%1 of the merged targets are incomplete").arg(m.incomplete.size());
    }

    // Ordered as the reports order their rows: by the share of the volume (of the files
    // where the volume is not one), largest first, ties as the reports' sort leaves them.
    std::vector<double> keys(types.size());
    std::vector<int32_t> order(types.size());
    for (size_t i = 0; i < types.size(); ++i) {
        // Taken from the bytes, not from the number of files: a type with 25 of 200 bytes gets
        // 0.125 however many files it has.
        types[i].shareOfFiles = share(types[i].bytes, r.bytes);
        types[i].shareOfVolume = m.about.shareOfVolumeKnown ? share(types[i].bytes, r.volume.totalBytes) : 0.0;
        keys[i] = m.about.shareOfVolumeKnown ? types[i].shareOfVolume : types[i].shareOfFiles;
        order[i] = int32_t(i);
    }
    // The upper bound is the last position, not one past it; with no types it would be -1, hence
    // the test.
    if (!types.empty()) census::QuickSortIndex(keys, order, 0, int32_t(types.size()) - 1);
    r.types.reserve(types.size());
    // The sorted order runs from the smallest key up and is read from its end. Keys 0.2, 0.7, 0.1
    // sort to positions 2, 0, 1 and come out as 1, 0, 2. Each position occurs once, so moving the
    // rows out is sound.
    for (size_t i = types.size(); i-- > 0;) r.types.push_back(std::move(types[size_t(order[i])]));
    return m;
}

// The exit status is 2 when a part cannot be read or merged, 1 when an output fails or a merged
// target is incomplete, and 0 otherwise.
int MergeParts(const QStringList& files, TableFormat format, const QString& sheetFile, bool quiet,
               const QString& version, std::FILE* out, std::FILE* err, int64_t top) {
    std::vector<PartTarget> targets;
    for (const QString& file : files) {
        // Named in messages as given, a byte that is not UTF-8 shown as such.
        const QString named = win::argumentQuoted(file);
        QString why;
        const QByteArray bytes = ReadArgumentFile(file, &why);
        if (!why.isEmpty()) why = QStringLiteral("cannot be read: ") + why;
        std::optional<std::vector<PartTarget>> part;
        // `why` doubles as the error flag: after a failed read the part is not parsed and `part`
        // stays empty, so both kinds of failure end in the one message below.
        if (why.isEmpty()) part = ReadPart(bytes, named, &why);
        if (!part) {
            put(err, QStringLiteral("ploverix: ") + named + QStringLiteral(": ") + why + QLatin1Char('\n'));
            return 2;
        }
        if (part->empty()) {
            put(err, QStringLiteral("ploverix: ") + named + QStringLiteral(": the part holds no target\n"));
            return 2;
        }
        // All targets must be in place before MergeTargets runs, since growing this vector later
        // would break the pointers it keeps.
        for (PartTarget& t : *part) targets.push_back(std::move(t));
    }
    QString why;
    const std::optional<Merged> m = MergeTargets(targets, QSysInfo::machineHostName(), version,
                                                 QDateTime::currentDateTimeUtc().toString(Qt::ISODate), &why);
    if (!m) {
        put(err, QStringLiteral("ploverix: ") + why + QLatin1Char('\n'));
        return 2;
    }
    // Said even when quiet, unlike the two notes after it; none of the three changes the exit
    // status.
    if (m->versions.size() > 1)
        put(err, QStringLiteral("ploverix: warning: the parts were written by different versions of the program (") +
                     win::argumentQuoted(m->versions.join(QStringLiteral(", "))) + QStringLiteral(")\n"));
    if (m->result.unreadableFolders > 0 && !quiet)
        put(err, QStringLiteral("ploverix: note: %1 %2 could not be read by the runs that wrote the parts; their files "
                                "are not counted\n")
                     .arg(m->result.unreadableFolders)
                     .arg(m->result.unreadableFolders == 1 ? QStringLiteral("folder") : QStringLiteral("folders")));
    if (!m->about.shareOfVolumeKnown && !quiet)
        put(err, QStringLiteral("ploverix: note: the parts do not all lie on one volume (the same serial and file "
                                "system): the share of the volume is left out\n"));

    TableTarget about = m->about;
    // The limit goes to the printed table alone. writeSheet is not given it, so the workbook lists
    // every type.
    about.top = top;
    QByteArray table = TableStart(format) + TableOfTarget(format, m->result, about, true) +
                       TableEnd(format, 1, m->incomplete.empty());
    std::fwrite(table.constData(), 1, size_t(table.size()), out);
    int status = 0;
    // Cleared so that a failed flush does not report the error of some earlier call.
    errno = 0;
    // The flush pushes out what is still buffered, so a full disk shows here and not after the
    // status was settled. ferror also catches a failure of the fwrite above.
    if (std::fflush(out) != 0 || std::ferror(out)) {
        put(err, QStringLiteral("ploverix: the merged table could not be written to standard output: ") +
                     QString::fromLocal8Bit(std::strerror(errno)) + QLatin1Char('\n'));
        status = 1;
    }
    // Tried even if standard output failed, as the two outputs do not depend on each other.
    if (!sheetFile.isEmpty()) {
        if (!writeSheet(win::argumentToBytes(sheetFile), *m, int64_t(targets.size()), &why)) {
            put(err, QStringLiteral("ploverix: ") + win::argumentQuoted(sheetFile) + QStringLiteral(": ") + why +
                         QLatin1Char('\n'));
            status = 1;
        }
    }
    // The table and the sheet have been written by now; the status of 1 tells a script that they
    // do not cover everything. The message names each incomplete target with its file and, where
    // known, the reason.
    if (!m->incomplete.empty()) {
        QStringList named;
        for (const PartTarget* t : m->incomplete)
            named << t->file + QStringLiteral(" (") + nameOf(t->host, t->target) +
                         (t->incompleteReason.isEmpty() ? QString() : QStringLiteral(": ") + t->incompleteReason) +
                         QLatin1Char(')');
        put(err, QStringLiteral("ploverix: the merge is incomplete: ") + named.join(QStringLiteral("; ")) +
                     QLatin1Char('\n'));
        status = 1;
    }
    return status;
}

}  // namespace terminal
