/*
 * Turns a census into TSV, CSV or JSON text. A whole table is TableStart, one TableOfTarget for
 * each target and TableEnd; the caller joins them and says which target is first, which JSON needs
 * for its commas. Both forms of TableOfTarget share one path, which gathers text in a TableText
 * and, when a receiver is given, hands it on in pieces. File names travel as bytes, and JsonString
 * and BytesOfJsonText together carry even those that are not valid UTF-8 through JSON unchanged.
 */
#include "terminal/Tables.h"

#include "system/services/WinPath.h"

#include <charconv>
#include <cmath>
#include <functional>
#include <span>

namespace terminal {
namespace {

const char* shortfallName(runs::Shortfall s) {
    switch (s) {
    case runs::Shortfall::NoMedia: return "no_media";
    case runs::Shortfall::Stopped: return "stopped";
    case runs::Shortfall::OutOfMemory: return "out_of_memory";
    case runs::Shortfall::NoThread: return "no_thread";
    case runs::Shortfall::FileLimit: return "file_limit";
    case runs::Shortfall::ByteLimit: return "byte_limit";
    case runs::Shortfall::NoDescriptor: return "no_descriptor";
    case runs::Shortfall::ListingFailed: return "listing_failed";
    }
    return "unknown";
}

QByteArray number(int64_t n) { return QByteArray::number(qlonglong(n)); }

QByteArray jsonText(const QString& text) { return JsonString(text.toUtf8()); }

QByteArray jsonList(const QStringList& texts) {
    QByteArray out = "[";
    for (qsizetype i = 0; i < texts.size(); ++i) out += (i ? "," : "") + jsonText(texts[i]);
    return out + ']';
}

// A UTF-8 sequence that is well formed (no overlong form, no surrogate, at most
// U+10FFFF) starting at `at`: its length, or 0.
int utf8Length(const QByteArray& b, qsizetype at) {
    // The lead byte settles the length and gives the first bits; each byte after it must look like
    // 10xxxxxx and adds six. C0 and C1 are left out because they could only start overlong forms,
    // and F5 upwards because they would pass U+10FFFF.
    const auto c = uint8_t(b[at]);
    int n = 0;
    char32_t cp = 0;
    if (c < 0x80) return 1;
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    // Checked before the loop reads ahead: a name cut in the middle of a character is not well
    // formed.
    if (at + n > b.size()) return 0;
    for (int i = 1; i < n; ++i) {
        const auto d = uint8_t(b[at + i]);
        if ((d & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (d & 0x3F);
    }
    // What the lead byte alone cannot exclude: E0 80 80 has the right shape but decodes to 0,
    // which belongs in one byte, and ED A0 80 decodes to the surrogate U+D800.
    if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}

// Escaping the backslash as well keeps the form reversible: a name holding a real tab becomes \t,
// while one holding a backslash and a "t" becomes \\t. No field can then break a row or a column.
QByteArray tsvField(const QByteArray& field) {
    QByteArray out;
    out.reserve(field.size());
    for (const char c : field) {
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        default: out += c;
        }
    }
    return out;
}

QByteArray csvField(const QByteArray& field) {
    // Quotes are added only where a reader would otherwise split or misread the field; inside them
    // each quote is doubled, so a"b becomes "a""b".
    if (!field.contains(',') && !field.contains('"') && !field.contains('\n') && !field.contains('\r')) return field;
    QByteArray out = "\"";
    for (const char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    return out + '"';
}

// An unknown or empty whole gives 0 rather than a division by zero.
double share(int64_t part, int64_t whole) { return whole <= 0 ? 0.0 : double(part) / double(whole); }

// The rows as printed: all of them, or the first `top` and one that sums the rest.
struct Row {
    // Points into the result's own types, so the rows must not outlive the result; json also takes
    // the type's index from this pointer.
    const runs::TypeResult* type = nullptr;  // null: the rest
    int64_t otherTypes = 0, count = 0, bytes = 0, bytesOnDisk = 0;
    double shareOfFiles = 0, shareOfVolume = 0;
};

std::vector<Row> rowsOf(const runs::TargetResult& r, int64_t top) {
    std::vector<Row> rows;
    // A top of 0 or less, or one that reaches the number of types, keeps every row and adds no
    // rest. With 10 types and a top of 3, three rows are kept and the fourth sums the other 7.
    const size_t kept = top > 0 && size_t(top) < r.types.size() ? size_t(top) : r.types.size();
    rows.reserve(kept + 1);
    for (size_t i = 0; i < kept; ++i) {
        const runs::TypeResult& t = r.types[i];
        rows.push_back(Row{&t, 0, t.count, t.bytes, t.bytesOnDisk, t.shareOfFiles, t.shareOfVolume});
    }
    if (kept < r.types.size()) {
        Row rest;
        rest.otherTypes = int64_t(r.types.size() - kept);
        for (size_t i = kept; i < r.types.size(); ++i) {
            rest.count += r.types[i].count;
            rest.bytes += r.types[i].bytes;
            rest.bytesOnDisk += r.types[i].bytesOnDisk;
        }
        // From the sums, as every other row's shares are: no rounding piles up.
        rest.shareOfFiles = share(rest.bytes, r.bytes);
        rest.shareOfVolume = share(rest.bytes, r.volume.totalBytes);
        rows.push_back(rest);
    }
    return rows;
}

// The type rows kept, the rest summed in one.
size_t top(const runs::TargetResult& r, const TableTarget& about) {
    return about.top > 0 && size_t(about.top) < r.types.size() ? size_t(about.top) : r.types.size();
}

// Places are shown when asked for and kept for every type (a target cut short has none).
bool placesShown(const runs::TargetResult& r, const TableTarget& about) {
    // The places are found by the type's index, so the two lists must be of equal length;
    // otherwise a type would be shown with another's places or read past the end.
    return about.largest > 0 && r.places.size() == r.types.size() && !r.types.empty();
}

// Where a table's text gathers, handed on every few dozen kilobytes when there is
// somewhere to hand it: the table of 100,000 types and their places is tens of MiB.
struct TableText {
    QByteArray out;
    const std::function<void(const QByteArray&)>* send = nullptr;
    void passOn() {
        // Without a receiver the text stays here for the caller to return whole. With one, it
        // leaves once 64 KiB (65,536 bytes) have gathered. This is called between rows, so a piece
        // ends at a row's end, and a single long row can make it larger than that.
        if (!send || out.size() < (qsizetype(64) << 10)) return;
        (*send)(out);
        out.resize(0);
    }
};

void delimited(TableFormat format, const runs::TargetResult& r, const TableTarget& about, TableText& text) {
    const char sep = format == TableFormat::Tsv ? '\t' : ',';
    auto field = [format](const QByteArray& f) { return format == TableFormat::Tsv ? tsvField(f) : csvField(f); };
    const QByteArray target = field(about.given);
    QByteArray& out = text.out;
    for (const Row& row : rowsOf(r, about.top)) {
        out += field(row.type ? win::nameToBytes(row.type->type) : OtherTypesText(row.otherTypes));
        for (const int64_t n : {row.count, row.bytes, row.bytesOnDisk}) out += sep + number(n);
        out += sep + PlainNumber(row.shareOfFiles) + sep;
        // An unknown share leaves the field empty but keeps both separators, so the target stays
        // in its column and the gap is not taken for a share of 0.
        if (about.shareOfVolumeKnown) out += PlainNumber(row.shareOfVolume);
        out += sep + target + '\n';
        text.passOn();
    }
    if (!placesShown(r, about)) return;
    const size_t kept = top(r, about);
    // The places follow all of the target's rows, one block for each type kept, set off by an
    // empty line and headed by its own column names. Types summed into the rest get no block.
    for (size_t i = 0; i < kept; ++i) {
        const QByteArray type = field(win::nameToBytes(r.types[i].type));
        // The brackets matter: a text literal plus sep would move a pointer by the character's
        // value instead of joining text, so sep is first joined to a QByteArray.
        out += "\nplace" + (sep + QByteArray("type")) + sep + "rank" + sep + "bytes" + sep + "files" + sep + "path" +
               sep + "target\n";
        auto place = [&](const char* kind, std::span<const runs::TypePlace> places, bool files) {
            for (size_t k = 0; k < places.size(); ++k) {
                out += kind + (sep + type) + sep + number(int64_t(k + 1)) + sep + number(places[k].bytes) + sep;
                // A file's row leaves this column empty, so that file and folder rows share one
                // heading.
                if (files) out += number(places[k].files);
                out += sep + field(r.pathOf(places[k])) + sep + target + '\n';
            }
        };
        place("file", r.places[i].largestFiles, false);
        place("folder", r.places[i].topFolders, true);
        text.passOn();
    }
}

QByteArray jsonPlaces(const runs::TargetResult& r, const runs::TypePlaces& places) {
    QByteArray o = ",\"largest_files\":[";
    for (size_t k = 0; k < places.largestFiles.size(); ++k)
        o += QByteArray(k ? "," : "") + "{\"path\":" + JsonString(r.pathOf(places.largestFiles[k])) +
             ",\"bytes\":" + number(places.largestFiles[k].bytes) + "}";
    o += "],\"top_folders\":[";
    for (size_t k = 0; k < places.topFolders.size(); ++k)
        o += QByteArray(k ? "," : "") + "{\"path\":" + JsonString(r.pathOf(places.topFolders[k])) +
             ",\"bytes\":" + number(places.topFolders[k].bytes) + ",\"files\":" +
             number(places.topFolders[k].files) + "}";
    return o + "]";
}

// Written by hand in a fixed order, so the rows can leave in pieces and the whole never has to be
// held as a tree. The facts about the target come before its rows, and values that are not known
// are null rather than left out; only sources and the places are absent when there are none.
void json(const runs::TargetResult& r, const TableTarget& about, TableText& text) {
    QByteArray& o = text.out;
    o += "{\"target\":" + JsonString(about.given) + ",\"host\":" + jsonText(about.host) +
                   ",\"version\":" + jsonText(about.version) + ",\"time\":" + jsonText(about.time);
    o += ",\"volume\":{\"label\":" + jsonText(r.volume.label) + ",\"serial\":" + jsonText(r.volume.serial) +
         ",\"file_system\":" + jsonText(r.volume.fileSystem) + ",\"total_bytes\":" + number(r.volume.totalBytes) +
         ",\"free_bytes\":" + number(r.volume.freeBytes) + ",\"available_bytes\":" + number(r.volume.availableBytes) +
         "}";
    o += ",\"files\":" + number(r.files) + ",\"bytes\":" + number(r.bytes) + ",\"bytes_on_disk\":" +
         number(r.bytesOnDisk) + ",\"types\":" + number(int64_t(r.types.size()));
    o += QByteArray(",\"complete\":") + (r.complete() ? "true" : "false") + ",\"shortfalls\":[";
    for (size_t i = 0; i < r.shortfalls.size(); ++i)
        o += QByteArray(i ? "," : "") + '"' + shortfallName(r.shortfalls[i]) + '"';
    o += "],\"incomplete_reason\":" + (r.complete() ? QByteArray("null") : jsonText(r.incompleteReason));
    o += ",\"unreadable_folders\":" + number(r.unreadableFolders) + ",\"unreadable_sample\":[";
    for (size_t i = 0; i < r.unreadableSample.size(); ++i)
        o += QByteArray(i ? "," : "") + JsonString(r.unreadableSample[i]);
    o += "],\"excluded\":" + jsonList(about.excluded);
    o += ",\"top\":" + (about.top > 0 ? number(about.top) : QByteArray("null"));
    if (!about.sources.empty()) {
        o += ",\"sources\":[";
        for (size_t i = 0; i < about.sources.size(); ++i) {
            const TableSource& s = about.sources[i];
            o += QByteArray(i ? "," : "") + "\n{\"host\":" + jsonText(s.host) + ",\"target\":" + JsonString(s.target) +
                 ",\"version\":" + jsonText(s.version) + ",\"time\":" + jsonText(s.time) +
                 ",\"complete\":" + (s.complete ? "true" : "false") + ",\"excluded\":" + jsonList(s.excluded) + "}";
        }
        o += "]";
    }
    o += ",\"rows\":[";
    bool firstRow = true;
    const bool places = placesShown(r, about);
    for (const Row& row : rowsOf(r, about.top)) {
        o += firstRow ? "\n{\"type\":" : ",\n{\"type\":";
        firstRow = false;
        // The rest has null as its type, so it cannot be confused with a real type that happens to
        // be called "(7 other types)".
        if (row.type) o += JsonString(win::nameToBytes(row.type->type));
        else o += "null,\"other_types\":" + number(row.otherTypes);
        o += ",\"count\":" + number(row.count) + ",\"bytes\":" + number(row.bytes) +
             ",\"bytes_on_disk\":" + number(row.bytesOnDisk) + ",\"share_of_files\":" + PlainNumber(row.shareOfFiles) +
             ",\"share_of_volume\":" + (about.shareOfVolumeKnown ? PlainNumber(row.shareOfVolume) : "null");
        // The pointer's distance from the first type is its index, which is also the index of its
        // places. The rest has no type and so no places.
        if (places && row.type) o += jsonPlaces(r, r.places[size_t(row.type - r.types.data())]);
        o += "}";
        text.passOn();
    }
    o += "]}";
}

void tableOfTarget(TableFormat format, const runs::TargetResult& result, const TableTarget& about, bool first,
                   TableText& text) {
    if (format != TableFormat::Json) return delimited(format, result, about, text);
    // The comma goes before each target but the first, so nothing needs to know which one is last.
    text.out += first ? "\n" : ",\n";
    json(result, about, text);
}

}  // namespace

std::optional<TableFormat> TableFormatNamed(QStringView name) {
    if (name == u"tsv") return TableFormat::Tsv;
    if (name == u"csv") return TableFormat::Csv;
    if (name == u"json") return TableFormat::Json;
    return std::nullopt;
}

QByteArray TableStart(TableFormat format) {
    if (format == TableFormat::Json) return "{\"ploverix_census\":1,\"targets\":[";
    const char* names[] = {"type", "count", "bytes", "bytes_on_disk", "share_of_files", "share_of_volume", "target"};
    QByteArray head;
    for (const char* n : names) head += QByteArray(head.isEmpty() ? "" : format == TableFormat::Tsv ? "\t" : ",") + n;
    return head + '\n';
}

QByteArray TableEnd(TableFormat format, int64_t targets, bool complete) {
    if (format != TableFormat::Json) return {};
    // Closes the list that TableStart opened and adds the end record. Text that lacks it was cut
    // off, which a reader could not otherwise tell from the rows alone.
    return "\n],\"end\":{\"targets\":" + number(targets) + ",\"complete\":" + (complete ? "true" : "false") + "}}\n";
}

QByteArray TableOfTarget(TableFormat format, const runs::TargetResult& result, const TableTarget& about, bool first) {
    TableText text;
    tableOfTarget(format, result, about, first, text);
    return text.out;
}

void TableOfTarget(TableFormat format, const runs::TargetResult& result, const TableTarget& about, bool first,
                   const std::function<void(const QByteArray&)>& send) {
    TableText text;
    text.send = &send;
    tableOfTarget(format, result, about, first, text);
    // Hands over what remained below the threshold after the last row; without this a small table
    // would never be sent at all.
    if (!text.out.isEmpty()) send(text.out);
}

QByteArray OtherTypesText(int64_t types) {
    return "(" + number(types) + (types == 1 ? " other type)" : " other types)");
}

QByteArray JsonString(const QByteArray& bytes) {
    static const char hex[] = "0123456789abcdef";
    QByteArray out = "\"";
    out.reserve(bytes.size() + 2);
    for (qsizetype i = 0; i < bytes.size();) {
        const auto c = uint8_t(bytes[i]);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
            ++i;
        } else if (c < 0x20 || c == 0x7F) {
            out += "\\u00";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        } else if (const int n = utf8Length(bytes, i); n > 0) {
            out += bytes.mid(i, n);
            i += n;
        } else {
            out += "\\udc";
            out += hex[c >> 4];
            out += hex[c & 15];
            ++i;
        }
    }
    return out + '"';
}

// The way back from JsonString, for text whose JSON escapes are already decoded: DCE9 standing
// alone gives the byte E9 again, and all else is encoded as UTF-8.
QByteArray BytesOfJsonText(QStringView text) {
    QByteArray out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t u = text[i].unicode();
        if (u >= 0xDC80 && u <= 0xDCFF) {
            out += char(u - 0xDC00);
            continue;
        }
        char32_t cp = u;
        // Taking the low half along with the high one keeps it from the test above: U+10080 is
        // D800 DC80, and its second half would otherwise be read as the single byte 80.
        if (QChar::isHighSurrogate(u) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode()))
            cp = QChar::surrogateToUcs4(u, text[++i].unicode());
        char buffer[4];
        out.append(buffer, win::putUtf8(buffer, cp) - buffer);
    }
    return out;
}

// to_chars gives the shortest digits that read back as the same double, with "." in every locale,
// so a comma cannot split a CSV field. Infinity and NaN have no form in JSON and become 0.
QByteArray PlainNumber(double value) {
    if (!std::isfinite(value)) return "0";
    char buffer[32];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
    return QByteArray(buffer, end - buffer);
}

}  // namespace terminal
