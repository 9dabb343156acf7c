// The tables --format prints: every field survives its layout (TSV escapes, CSV quoting,
// JSON read by an independent reader), and --top sums what it leaves out.
#include "terminal/Tables.h"

#include "system/services/WinPath.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>

namespace {

QString typeOf(const QByteArray& bytes) { return win::nameFromBytes(bytes.constData(), size_t(bytes.size())); }

// A target whose types hold every character a layout could stumble on.
runs::TargetResult awkward() {
    runs::TargetResult r;
    r.volume = runs::VolumeFacts{"data", "1A2B-3C4D", "ext4", 1000000, 400000, 300000};
    const std::vector<std::pair<QByteArray, int64_t>> types = {
        {"txt", 500}, {"a\tb", 200}, {"new\nline", 100}, {"comma,and\"quote", 80}, {"back\\slash", 60},
        {"caf\xc3\xa9", 40}, {"bad\xb5" "byte", 15}, {"", 5}};
    for (const auto& [type, bytes] : types) {
        r.types.push_back(runs::TypeResult{typeOf(type), 2, bytes, bytes * 2, 0, double(bytes) / 1000000});
        r.files += 2;
        r.bytes += bytes;
        r.bytesOnDisk += bytes * 2;
    }
    for (auto& t : r.types) t.shareOfFiles = double(t.bytes) / double(r.bytes);
    return r;
}

terminal::TableTarget about(const QByteArray& given) {
    terminal::TableTarget a;
    a.given = given;
    a.host = "node1";
    a.version = "1.0.0";
    a.time = "2027-01-03T10:00:00Z";
    return a;
}

// python3 reads the text on its standard input with `script`; its standard output.
QByteArray python(const QString& script, const QByteArray& input) {
    QProcess p;
    p.start("/usr/bin/python3", {"-c", script});
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}

// The table read back field by field as python reads it, one line per row with the
// fields' bytes in hex, so the comparison is exact.
const char* const kRowsInHex = R"(
import sys, csv, json, io
def hexed(rows): print("\n".join("|".join(f.encode("utf-8", "surrogateescape").hex() for f in r) for r in rows))
)";

TEST(Tables, EveryFieldSurvivesEachLayout) {
    const runs::TargetResult r = awkward();
    const QByteArray given = "/srv/od\xd0\xb4 d,ir\t";
    // What each row must read back as: type, count, bytes, bytes on disk, target.
    QByteArray expected;
    for (const auto& t : r.types)
        expected += win::nameToBytes(t.type).toHex() + "|" + QByteArray::number(t.count).toHex() + "|" +
                    QByteArray::number(t.bytes).toHex() + "|" + QByteArray::number(t.bytesOnDisk).toHex() + "|" +
                    given.toHex() + "\n";

    const QByteArray tsv = terminal::TableStart(terminal::TableFormat::Tsv) +
                           terminal::TableOfTarget(terminal::TableFormat::Tsv, r, about(given), true);
    // One line per row, seven fields each, whatever the types hold.
    const QList<QByteArray> lines = tsv.split('\n');
    ASSERT_EQ(lines.size(), qsizetype(r.types.size()) + 2);
    EXPECT_EQ(lines[0], "type\tcount\tbytes\tbytes_on_disk\tshare_of_files\tshare_of_volume\ttarget");
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) EXPECT_EQ(lines[i].count('\t'), 6) << i;
    const QString unescapeTsv = QString(kRowsInHex) + R"(
def un(f):
    out, i = bytearray(), 0
    while i < len(f):
        if f[i:i+1] == b"\\": out += {b"t": b"\t", b"n": b"\n", b"r": b"\r", b"\\": b"\\"}[f[i+1:i+2]]; i += 2
        else: out += f[i:i+1]; i += 1
    return bytes(out).decode("utf-8", "surrogateescape")
lines = sys.stdin.buffer.read().split(b"\n")[1:-1]
hexed([[un(f) for i, f in enumerate(l.split(b"\t")) if i not in (4, 5)] for l in lines])
)";
    EXPECT_EQ(python(unescapeTsv, tsv), expected);

    const QByteArray csv = terminal::TableStart(terminal::TableFormat::Csv) +
                           terminal::TableOfTarget(terminal::TableFormat::Csv, r, about(given), true);
    const QString readCsv = QString(kRowsInHex) + R"(
text = sys.stdin.buffer.read().decode("utf-8", "surrogateescape")
rows = list(csv.reader(io.StringIO(text, newline="")))
assert rows[0] == ["type", "count", "bytes", "bytes_on_disk", "share_of_files", "share_of_volume", "target"], rows[0]
hexed([[f for i, f in enumerate(r) if i not in (4, 5)] for r in rows[1:]])
)";
    EXPECT_EQ(python(readCsv, csv), expected);

    const QByteArray json = terminal::TableStart(terminal::TableFormat::Json) +
                            terminal::TableOfTarget(terminal::TableFormat::Json, r, about(given), true) +
                            terminal::TableEnd(terminal::TableFormat::Json, 1, true);
    const QString readJson = QString(kRowsInHex) + R"(
d = json.loads(sys.stdin.buffer.read().decode("utf-8"))
t = d["targets"][0]
assert d["end"] == {"targets": 1, "complete": True}, d["end"]
assert (t["host"], t["version"], t["complete"], t["files"]) == ("node1", "1.0.0", True, 16), t
assert t["volume"] == {"label": "data", "serial": "1A2B-3C4D", "file_system": "ext4", "total_bytes": 1000000,
                       "free_bytes": 400000, "available_bytes": 300000}, t["volume"]
assert abs(sum(r["share_of_files"] for r in t["rows"]) - 1) < 1e-12
hexed([[r["type"], str(r["count"]), str(r["bytes"]), str(r["bytes_on_disk"]), t["target"]] for r in t["rows"]])
)";
    EXPECT_EQ(python(readJson, json), expected);
    // Plain UTF-8 stays readable; only the byte that is not UTF-8 is escaped.
    EXPECT_TRUE(json.contains("\"caf\xc3\xa9\"")) << json.constData();
    EXPECT_TRUE(json.contains("\"bad\\udcb5byte\"")) << json.constData();
}

TEST(Tables, TopSumsTheRowsItLeavesOut) {
    const runs::TargetResult r = awkward();
    terminal::TableTarget a = about("/srv");
    a.top = 3;
    const QList<QByteArray> lines = terminal::TableOfTarget(terminal::TableFormat::Tsv, r, a, true).split('\n');
    ASSERT_EQ(lines.size(), 5);  // three rows, the rest, the empty piece after the last LF
    EXPECT_TRUE(lines[0].startsWith("txt\t2\t500\t1000\t"));
    // 80 + 60 + 40 + 15 + 5 bytes in five types of two files each.
    EXPECT_TRUE(lines[3].startsWith("(5 other types)\t10\t200\t400\t0.2\t2e-04\t/srv")) << lines[3].constData();

    const QByteArray json = terminal::TableStart(terminal::TableFormat::Json) +
                            terminal::TableOfTarget(terminal::TableFormat::Json, r, a, true) +
                            terminal::TableEnd(terminal::TableFormat::Json, 1, true);
    EXPECT_EQ(python(R"(
import sys, json
t = json.load(sys.stdin)["targets"][0]
rest = t["rows"][-1]
print(t["top"], len(t["rows"]), rest["type"], rest["other_types"], rest["count"], rest["bytes"], rest["bytes_on_disk"])
)",
                     json),
              "3 4 None 5 10 200 400\n");

    // A top at or above the number of types changes nothing.
    a.top = 8;
    terminal::TableTarget all = about("/srv");
    EXPECT_EQ(terminal::TableOfTarget(terminal::TableFormat::Csv, r, a, true),
              terminal::TableOfTarget(terminal::TableFormat::Csv, r, all, true));
}

TEST(Tables, AnIncompleteTargetSaysWhy) {
    runs::TargetResult r;
    r.shortfalls = {runs::Shortfall::NoDescriptor, runs::Shortfall::Stopped};
    r.incompleteReason = "2 folders could not be opened";
    r.unreadableFolders = 3;
    r.unreadableSample = {"/srv/locked", "/srv/x\xff"};
    const QByteArray json = terminal::TableStart(terminal::TableFormat::Json) +
                            terminal::TableOfTarget(terminal::TableFormat::Json, r, about("/srv"), true) +
                            terminal::TableEnd(terminal::TableFormat::Json, 1, false);
    EXPECT_EQ(python(R"(
import sys, json
d = json.load(sys.stdin)
t = d["targets"][0]
print(d["end"]["complete"], t["complete"], t["shortfalls"], t["incomplete_reason"], t["unreadable_folders"],
      [s.encode("utf-8", "surrogateescape") for s in t["unreadable_sample"]], t["rows"])
)",
                     json),
              "False False ['no_descriptor', 'stopped'] 2 folders could not be opened 3 [b'/srv/locked', b'/srv/x\\xff'] []\n");
}

TEST(Tables, JsonTextKeepsEveryByte) {
    // Well-formed UTF-8 passes; anything else (a stray continuation byte, an overlong
    // form, an encoded surrogate, a cut sequence) is escaped byte by byte and read back.
    const QList<QByteArray> cases = {"plain", "\xf0\x9f\x98\x80", "\x80", "\xc0\xaf", "\xed\xa0\x80", "\xe2\x82",
                                     "q\"b\\c\x01\x7f"};
    for (const QByteArray& bytes : cases) {
        const QByteArray text = terminal::JsonString(bytes);
        QJsonParseError e;
        const QJsonDocument d = QJsonDocument::fromJson("[" + text + "]", &e);
        ASSERT_EQ(e.error, QJsonParseError::NoError) << text.constData();
        EXPECT_EQ(terminal::BytesOfJsonText(d.array()[0].toString()), bytes) << text.constData();
    }
}

// Catches: a long table handed on in parts that lose, repeat or reorder text where a
// part ends (a row, or a type's places, split or written twice), in each layout.
TEST(Tables, ALongTableHandedOnInPartsIsTheWholeTable) {
    runs::TargetResult r;
    auto tree = std::make_shared<census::PlaceTree>();
    const int32_t folder = tree->addPath("/srv/some/rather/long/folder/name");
    for (int t = 0; t < 3000; ++t) {
        const QString type = "type-" + QString::number(t);
        r.types.push_back(runs::TypeResult{type, 1, 3000 - t, 4096, 0.001, 0.0001});
        const runs::TypePlace file{.node = tree->add(folder, ("file." + type).toStdString()), .bytes = 3000 - t};
        const runs::TypePlace in{.node = folder, .files = 1, .bytes = 3000 - t};
        r.places.add({&file, 1}, {&in, 1});
    }
    r.placeTree = tree;
    terminal::TableTarget a = about("/srv");
    a.largest = 1;
    for (const auto format : {terminal::TableFormat::Tsv, terminal::TableFormat::Json}) {
        const QByteArray whole = terminal::TableOfTarget(format, r, a, false);
        QByteArray joined;
        int parts = 0;
        terminal::TableOfTarget(format, r, a, false, [&](const QByteArray& part) {
            joined += part;
            ++parts;
        });
        EXPECT_GT(parts, 3);
        EXPECT_TRUE(joined == whole) << joined.size() << " bytes in parts against " << whole.size();
        EXPECT_TRUE(whole.contains("/srv/some/rather/long/folder/name/file.type-2999"));
    }
}

}  // namespace
