// Merging census parts: the sums, folding and spelling, the shares, what makes a merge
// incomplete, and every part that is refused.
#include "terminal/Merge.h"

#include "runs/excel/WorkbookDump.h"
#include "system/services/WinPath.h"
#include "terminal/TerminalTestSupport.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

// One row of a made-up result. The name is raw bytes, so a type that is not UTF-8, such as
// "x\xb5", can be given.
struct Type {
    QByteArray type;
    int64_t count, bytes;
};

// The totals are summed from the rows, because ReadPart refuses a part whose rows do not add up to
// them. Each row takes 4096 bytes more on disk than it holds, whatever its count, so a merged row
// shows how many part rows went into it. With the default serial, parts of different hosts count
// as one volume.
runs::TargetResult result(const std::vector<Type>& types, const QString& serial = "1A2B", int64_t volume = 100000) {
    runs::TargetResult r;
    r.volume = runs::VolumeFacts{"v", serial, "ext4", volume, 0, 0};
    for (const Type& t : types) {
        r.types.push_back(runs::TypeResult{win::nameFromBytes(t.type.constData(), size_t(t.type.size())), t.count,
                                           t.bytes, t.bytes + 4096, 0, 0});
        r.files += t.count;
        r.bytes += t.bytes;
        r.bytesOnDisk += t.bytes + 4096;
    }
    return r;
}

// The tests fill this by position, so the order of the fields matters. A top of 0 stands for a
// table with no rows cut; ReadPart refuses a part written with a top of 1.
struct Part {
    QString host;
    QByteArray target;
    runs::TargetResult r;
    QString version = "1.0.0";
    int64_t top = 0;
};

// Goes through the program's own table writer, so that the reader is tried on the form really
// written. The end record carries the number of targets, which ReadPart checks against the list.
QByteArray partText(const std::vector<Part>& targets) {
    QByteArray out = terminal::TableStart(terminal::TableFormat::Json);
    bool first = true;
    for (const Part& p : targets) {
        terminal::TableTarget a;
        a.given = p.target;
        a.host = p.host;
        a.version = p.version;
        a.time = "2027-01-03T10:00:00Z";
        a.top = p.top;
        out += terminal::TableOfTarget(terminal::TableFormat::Json, p.r, a, first);
        first = false;
    }
    return out + terminal::TableEnd(terminal::TableFormat::Json, int64_t(targets.size()), true);
}

// For parts that have to be accepted: a refusal fails the test here, and the empty list lets the
// caller go on without touching an empty optional.
std::vector<terminal::PartTarget> read(const QByteArray& text, const QString& file) {
    QString why;
    auto part = terminal::ReadPart(text, file, &why);
    EXPECT_TRUE(part) << why.toStdString();
    return part ? *part : std::vector<terminal::PartTarget>{};
}

// Since read() already fails the test on a refused part, an empty result here comes from
// MergeTargets, and why holds its reason. The targets of all parts go into one list, so a repeat
// within a part and one across two parts meet the same check.
std::optional<terminal::Merged> merge(const std::vector<QByteArray>& parts, QString* why) {
    std::vector<terminal::PartTarget> all;
    // Raised before use, so the files are part1.json, part2.json and so on in the order given; the
    // expected messages name them.
    int n = 0;
    for (const QByteArray& p : parts)
        for (auto& t : read(p, "part" + QString::number(++n) + ".json")) all.push_back(std::move(t));
    return terminal::MergeTargets(all, "merger", "1.0.0", "2027-01-03T11:00:00Z", why);
}

// The rows keep the result's order, so comparing two lists checks the sorting too. An empty type
// leaves a leading space, as in " 2 0 4096". Bytes that are not UTF-8 become the replacement
// character, on the expected side as well, so "x\xb5" and "x\xb6" are told apart by their amounts.
QStringList rowsOf(const runs::TargetResult& r) {
    QStringList rows;
    for (const auto& t : r.types)
        rows << QString::fromUtf8(win::nameToBytes(t.type)) + " " + QString::number(t.count) + " " +
                    QString::number(t.bytes) + " " + QString::number(t.bytesOnDisk);
    return rows;
}

// Catches: types not folded as the walk folds, the later part's spelling kept, sums or
// bytes on disk lost, rows not largest first, shares not recomputed over the merge, a
// name that is not UTF-8 joined with another or changed.
TEST(Merge, TypesFoldAndAddUpInTheFirstPartsSpelling) {
    const QByteArray a = partText({{"h1", "/srv", result({{"TXT", 2, 300}, {"jpeg", 1, 100}, {"x\xb5", 1, 7}})}});
    const QByteArray b = partText({{"h2", "/srv", result({{"txt", 1, 50}, {"Jpeg", 3, 900}, {"x\xb6", 1, 8}, {"", 2, 0}})}});
    QString why;
    const auto m = merge({a, b}, &why);
    ASSERT_TRUE(m) << why.toStdString();
    // For jpeg, 1 + 3 files, 100 + 900 bytes and (100 + 4096) + (900 + 4096) = 9192 on disk. The
    // order is by bytes, not by count: the empty type has 2 files but comes last with 0 bytes.
    EXPECT_EQ(rowsOf(m->result), (QStringList{"jpeg 4 1000 9192", "TXT 3 350 8542", "x\xb6 1 8 4104",
                                              "x\xb5 1 7 4103", " 2 0 4096"}));
    EXPECT_EQ(m->result.files, 11);
    EXPECT_EQ(m->result.bytes, 1365);
    // The share of files is one of bytes: 1000 of 1365, not 4 files of 11.
    EXPECT_DOUBLE_EQ(m->result.types[0].shareOfFiles, 1000.0 / 1365);
    EXPECT_TRUE(m->about.shareOfVolumeKnown);  // one volume: the same serial and file system
    // Both parts give the same volume of 100000 bytes, and it is counted once, not added up.
    EXPECT_DOUBLE_EQ(m->result.types[0].shareOfVolume, 1000.0 / 100000);
    EXPECT_TRUE(m->incomplete.empty());
    EXPECT_EQ(m->about.sources.size(), 2u);
}

// Catches: the share of the volume given for parts of several volumes (or of a volume
// with no serial to tell it by).
TEST(Merge, TheShareOfTheVolumeIsLeftOutForSeveralVolumes) {
    struct Case {
        const char* what;
        QString serialA, serialB;
        bool known;
    };
    for (const Case& c : std::vector<Case>{{"one volume", "S1", "S1", true},
                                           {"two volumes", "S1", "S2", false},
                                           {"no serial", "", "", false}}) {
        SCOPED_TRACE(c.what);
        QString why;
        // The target is /a in both parts, but the hosts differ, so neither is refused as a repeat.
        const auto m = merge({partText({{"h1", "/a", result({{"txt", 1, 10}}, c.serialA)}}),
                              partText({{"h2", "/a", result({{"txt", 1, 10}}, c.serialB)}})},
                             &why);
        ASSERT_TRUE(m) << why.toStdString();
        EXPECT_EQ(m->about.shareOfVolumeKnown, c.known);
        const QByteArray tsv = terminal::TableOfTarget(terminal::TableFormat::Tsv, m->result, m->about, true);
        // On disk 2 * (10 + 4096) = 8212, and 20 of 100000 is 2e-04. An unknown share leaves its
        // cell empty but keeps its tab, so the columns stay in place.
        EXPECT_EQ(tsv, c.known ? "txt\t2\t20\t8212\t1\t2e-04\t\n" : "txt\t2\t20\t8212\t1\t\t\n");
    }
}

// Catches: a merge of merges that counts differently from the flat merge, or that lets a
// target in twice through a merged part.
TEST(Merge, AMergedTableIsItselfAPart) {
    const QByteArray a = partText({{"h1", "/srv", result({{"txt", 2, 300}})}});
    const QByteArray b = partText({{"h2", "/srv", result({{"log", 1, 50}, {"TXT", 1, 1}})}});
    const QByteArray c = partText({{"h3", "/srv", result({{"log", 5, 5}})}});
    QString why;
    const auto ab = merge({a, b}, &why);
    ASSERT_TRUE(ab);
    // The end record says 1, because a merge is written as a single target however many sources it
    // has.
    const QByteArray abText = terminal::TableStart(terminal::TableFormat::Json) +
                              terminal::TableOfTarget(terminal::TableFormat::Json, ab->result, ab->about, true) +
                              terminal::TableEnd(terminal::TableFormat::Json, 1, true);
    const auto nested = merge({abText, c}, &why);
    const auto flat = merge({a, b, c}, &why);
    ASSERT_TRUE(nested && flat);
    EXPECT_EQ(rowsOf(nested->result), rowsOf(flat->result));
    // The two sources of the inner merge are carried over and h3 added; counting the parts handed
    // in would give 2.
    EXPECT_EQ(nested->about.sources.size(), 3u);
    // h2:/srv appears in the merged part only as one of its sources, so the check for repeats has
    // to look there too.
    EXPECT_FALSE(merge({abText, b}, &why));
    EXPECT_TRUE(why.contains("h2:/srv is given twice")) << why.toStdString();
}

// Catches: a file that is not a part, a part cut off anywhere, a table cut by --top, a
// part edited so its rows do not add up, or a host and target given twice, taken in.
TEST(Merge, RefusesWhatIsNoWholePart) {
    const QByteArray good = partText({{"h1", "/srv", result({{"txt", 2, 300}, {"log", 1, 5}})}});
    // The row now says 3 files and the other row 1, while the total still says 3.
    QByteArray edited = good;
    edited.replace("\"count\":2", "\"count\":3");
    Part topped{"h1", "/srv", result({{"txt", 2, 300}, {"log", 1, 5}})};
    topped.top = 1;
    struct Case {
        const char* what;
        QByteArray text;
        const char* why;
    };
    // Most cases change one thing in the good part, so that this change alone can be the ground
    // for refusal. The replacements rely on the writer's exact spelling, without spaces; if that
    // changed, they would do nothing and the part would be accepted, failing the case. "bytes":300
    // matches only the txt row, as the total is 305. The part cut before its end is still
    // well-formed JSON, so only the lacking end record gives it away.
    const std::vector<Case> cases = {
        {"empty", "", "not a census part"},
        {"a text report", "Start Time: 1/3/2027\r\n", "not a census part"},
        {"other JSON", "{\"targets\":[]}", "not a census part"},
        {"a later form", "{\"ploverix_census\":2,\"targets\":[],\"end\":{\"targets\":0}}", "later form"},
        {"cut in a row", good.left(good.indexOf("\"log\"")), "cut off"},
        {"cut before its end", good.left(good.lastIndexOf("\"end\"")) + "\"x\":1}", "cut off"},
        {"its end miscounts", QByteArray(good).replace("\"end\":{\"targets\":1", "\"end\":{\"targets\":2"),
         "cut off"},
        {"cut by --top", partText({topped}), "cut by --top"},
        {"rows do not add up", edited, "do not add up"},
        {"a count not a number", QByteArray(good).replace("\"count\":2", "\"count\":\"2\""), "row 1 is not"},
        {"a fraction", QByteArray(good).replace("\"count\":2", "\"count\":2.5"), "row 1 is not"},
        {"a negative amount", QByteArray(good).replace("\"bytes\":300", "\"bytes\":-300"), "row 1 is not"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString why;
        // Called directly, not through read(), which would count the refusal as a failure.
        EXPECT_FALSE(terminal::ReadPart(c.text, "p.json", &why));
        EXPECT_TRUE(why.contains(c.why)) << why.toStdString();
    }
    // Twice: in two files, and within one.
    QString why;
    EXPECT_FALSE(merge({good, good}, &why));
    EXPECT_EQ(why, "part2.json: h1:/srv is given twice (also in part1.json)");
    // Read without complaint as a part; it is the merge that refuses it.
    const QByteArray twice = partText({{"h1", "/a", result({{"txt", 1, 1}})}, {"h1", "/a", result({{"c", 1, 1}})}});
    EXPECT_FALSE(merge({twice}, &why));
    // The same target from another host, or another target of the same host, is no repeat.
    EXPECT_TRUE(merge({good, partText({{"h2", "/srv", result({{"txt", 1, 1}})}}),
                       partText({{"h1", "/srv/x", result({{"txt", 1, 1}})}})},
                      &why));
    // Sums past 64 bits are refused, not wrapped.
    const QByteArray huge = "{\"ploverix_census\":1,\"targets\":[{\"target\":\"/%1\",\"host\":\"h\",\"version\":\"1\","
                            "\"top\":null,\"files\":1,\"bytes\":9223372036854775000,\"bytes_on_disk\":0,"
                            "\"complete\":true,\"rows\":[{\"type\":\"a\",\"count\":1,\"bytes\":9223372036854775000,"
                            "\"bytes_on_disk\":0}]}],\"end\":{\"targets\":1}}";
    // Each amount fits by itself, 807 below the largest 64-bit value, and each part adds up. The
    // names x and y keep the two from being refused as a repeat before the sum is tried.
    EXPECT_FALSE(merge({QByteArray(huge).replace("%1", "x"), QByteArray(huge).replace("%1", "y")}, &why));
    EXPECT_TRUE(why.contains("64 bits")) << why.toStdString();
}

// The whole --merge on files: the status, the incomplete parts named, the versions warned.
TEST(Merge, StatusNamesTheIncompletePartsAndWarnsOfVersions) {
    QTemporaryDir dir;
    runs::TargetResult cut = result({{"txt", 1, 1}});
    // The shortfall and its reason have to survive being written to the part and read back, since
    // the merge repeats the reason on standard error.
    cut.shortfalls = {runs::Shortfall::Stopped};
    cut.incompleteReason = "the program was ended before this target was finished";
    Part later{"h2", "/b", cut, "1.1.0"};
    term::writeFile(dir.path() + "/a.json", partText({{"h1", "/a", result({{"txt", 1, 1}})}}));
    term::writeFile(dir.path() + "/b.json", partText({later}));
    term::writeFile(dir.path() + "/bad.json", "{}");
    auto runMerge = [&](const QStringList& files) {
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int status = terminal::MergeParts(files, terminal::TableFormat::Tsv, QString(), false, "1.0.0", out, err);
        // Writing leaves the position at the end, so the file is rewound before it is read. It is
        // closed here as well, so each stream can be read only once.
        auto text = [](std::FILE* f) {
            std::rewind(f);
            QByteArray b;
            char buf[4096];
            for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) b.append(buf, qsizetype(n));
            std::fclose(f);
            return b;
        };
        return std::make_tuple(status, text(out), text(err));
    };
    auto [ok, okOut, okErr] = runMerge({dir.path() + "/a.json"});
    EXPECT_EQ(ok, 0) << okErr.constData();
    EXPECT_EQ(okOut, "type\tcount\tbytes\tbytes_on_disk\tshare_of_files\tshare_of_volume\ttarget\n"
                     "txt\t1\t1\t4097\t1\t1e-05\t\n");
    auto [cutStatus, cutOut, cutErr] = runMerge({dir.path() + "/a.json", dir.path() + "/b.json"});
    // Status 1 is for a merge that was made but is incomplete: its rows are still written, with 1
    // + 1 files. A refused or unreadable part gives 2.
    EXPECT_EQ(cutStatus, 1);
    EXPECT_TRUE(cutErr.contains("warning: the parts were written by different versions of the program (1.0.0, 1.1.0)"))
        << cutErr.constData();
    EXPECT_TRUE(cutErr.contains("the merge is incomplete: " + (dir.path() + "/b.json").toUtf8() +
                                " (h2:/b: the program was ended before this target was finished)"))
        << cutErr.constData();
    EXPECT_TRUE(cutOut.contains("txt\t2\t2\t"));
    auto [bad, badOut, badErr] = runMerge({dir.path() + "/a.json", dir.path() + "/bad.json"});
    EXPECT_EQ(bad, 2);
    // The good part comes first, so nothing may be written until every part has been read.
    EXPECT_TRUE(badOut.isEmpty());
    EXPECT_TRUE(badErr.startsWith("ploverix: " + (dir.path() + "/bad.json").toUtf8() + ": not a census part"))
        << badErr.constData();
    auto [missing, missingOut, missingErr] = runMerge({dir.path() + "/none.json"});
    EXPECT_EQ(missing, 2);
    EXPECT_TRUE(missingErr.contains("none.json: cannot be read")) << missingErr.constData();
}

// Catches: sums past 2^53 rounded in the sheet (a double holds no more exactly).
TEST(Merge, TheSheetHoldsLargeSumsExactly) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3 with openpyxl is needed to read the sheet";
    QTemporaryDir dir;
    // 2^52 + 1 and 2^52 bytes: their sum, 2^53 + 1, is the first whole number no double holds.
    const QByteArray part = "{\"ploverix_census\":1,\"targets\":[{\"target\":\"/%1\",\"host\":\"h\",\"version\":\"1\","
                            "\"top\":null,\"files\":1,\"bytes\":4503599627370497,\"bytes_on_disk\":0,"
                            "\"complete\":true,\"rows\":[{\"type\":\"iso\",\"count\":1,\"bytes\":4503599627370497,"
                            "\"bytes_on_disk\":0,\"share_of_volume\":null}]}],\"end\":{\"targets\":1}}";
    term::writeFile(dir.path() + "/a.json", QByteArray(part).replace("%1", "a"));
    // The amount stands in both the total and the row, and the replacement changes both, so the
    // part still adds up.
    term::writeFile(dir.path() + "/b.json", QByteArray(part).replace("%1", "b").replace("4503599627370497", "4503599627370496"));
    std::FILE* sink = std::tmpfile();
    const QString sheet = dir.path() + "/m.xlsx";
    EXPECT_EQ(terminal::MergeParts({dir.path() + "/a.json", dir.path() + "/b.json"}, terminal::TableFormat::Tsv, sheet,
                                   true, "1", sink, sink),
              0);
    std::fclose(sink);
    const QJsonObject cells = testing_files::dumpWorkbook(sheet)["sheets"][0]["cells"].toObject();
    EXPECT_EQ(cells["A4"]["value"].toString(), "iso");
    EXPECT_EQ(cells["B4"]["value"].toDouble(), 2.0);
    // Compared as text: as a double, 9007199254740993 would round to 9007199254740992 and a
    // rounded cell would pass.
    EXPECT_EQ(cells["C4"]["value"].toVariant().toString(), "9007199254740993");
}

}  // namespace
