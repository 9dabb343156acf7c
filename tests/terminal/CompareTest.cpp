// --compare on reports of real runs: the change per type, the refusal of files that are
// not our reports, and the worksheet form.
#include "terminal/TerminalTestSupport.h"

#include "runs/excel/WorkbookDump.h"
#include "runs/ReportLines.h"
#include "terminal/Compare.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace {

// Two runs of one folder around a change of its tree; the first report with
// percentages, the second without, so both forms are read.
struct TwoRuns {
    QTemporaryDir base;
    QString before, after;

    TwoRuns() {
        const QString t = base.path() + "/tree";
        term::writeFile(t + "/notes/a.txt", QByteArray(100, 'a'));
        term::writeFile(t + "/notes/b.txt", QByteArray(50, 'b'));
        term::writeFile(t + "/pics/p1.jpeg", QByteArray(5000, 'p'));
        term::writeFile(t + "/pics/p2.jpeg", QByteArray(3000, 'p'));
        term::writeFile(t + "/logs/x.log", QByteArray(10, 'l'));
        term::writeFile(t + "/same.cfg", QByteArray(7, 'c'));
        QDir().mkpath(base.path() + "/r1");
        QDir().mkpath(base.path() + "/r2");
        term::run({"-tq", "-p", "-o", base.path() + "/r1", t});
        // The change: the pictures go, the notes grow, a new type comes, and a log whose
        // type differs from the old one in case only.
        QFile::remove(t + "/pics/p1.jpeg");
        QFile::remove(t + "/pics/p2.jpeg");
        term::writeFile(t + "/notes/c.TXT", QByteArray(400, 'c'));
        term::writeFile(t + "/logs/y.LOG", QByteArray(20, 'l'));
        term::writeFile(t + "/new/n1.dat", QByteArray(900, 'n'));
        term::run({"-tq", "--no-percentages", "-o", base.path() + "/r2", t});
        before = base.path() + "/r1/Path.FileTypes.txt";
        after = base.path() + "/r2/Path.FileTypes.txt";
    }
};

// Catches: types matched by their spelling instead of the walk's folding, a type of one
// report only left out or shown with a wrong side, changes in the wrong order or with
// the wrong sign, and a report form (with or without percentages) that is misread.
TEST(TerminalCompare, ChangeBetweenTwoRealRuns) {
    TwoRuns runs;
    ASSERT_TRUE(QFile::exists(runs.before) && QFile::exists(runs.after));
    const term::Ran r = term::run({"--compare", runs.before, runs.after});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    // The spelling of a type is that of the name met first in the newer walk: either case.
    EXPECT_EQ(r.out.toLower(),
              "type\tcount then\tbytes then\tcount now\tbytes now\tcount change\tbytes change\n"
              "jpeg\t2\t8000\t0\t0\t-2\t-8000\n"
              "dat\t0\t0\t1\t900\t1\t900\n"
              "txt\t2\t150\t3\t550\t1\t400\n"
              "log\t1\t10\t2\t30\t1\t20\n"
              "cfg\t1\t7\t1\t7\t0\t0\n");
    EXPECT_TRUE(r.err.contains("ploverix: then 6 files, 8,167 bytes (8.0 KiB); now 7 files, 1,487 bytes (1.5 KiB); "
                               "change +1 files, -6,680 bytes; 1 types new, 1 gone, 2 changed"))
        << r.err.constData();
}

// Catches: a worksheet whose numbers are texts or lack the reports' number format, a
// lost type column, and a sheet that replaces a file already there.
TEST(TerminalCompare, SheetOfTheChange) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "the workbook reader (python3 openpyxl) is not installed";
    TwoRuns runs;
    const QString sheet = runs.base.path() + "/change.xlsx";
    const term::Ran r = term::run({"--compare", runs.before, runs.after, "--sheet", sheet, "-q"});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    EXPECT_TRUE(r.out.startsWith("Type\tCount then\t")) << r.out.constData();
    const QJsonObject dump = testing_files::dumpWorkbook(sheet);
    ASSERT_FALSE(dump.contains("error")) << dump.value("error").toString().toStdString();
    const QJsonObject cells = testing_files::sheetOf(dump, "Change").value("cells").toObject();
    EXPECT_EQ(cells.value("A4").toObject().value("value").toString(), "Type");
    EXPECT_TRUE(cells.value("G4").toObject().value("bold").toBool());
    EXPECT_EQ(cells.value("A5").toObject().value("value").toString(), "jpeg");
    EXPECT_EQ(cells.value("G5").toObject().value("value").toDouble(), -8000);
    EXPECT_EQ(cells.value("G5").toObject().value("format").toString(), "#,##0");
    EXPECT_EQ(cells.value("B7").toObject().value("value").toDouble(), 2);
    EXPECT_EQ(cells.value("A9").toObject().value("value").toString(), "cfg");

    const QByteArray kept = term::readAll(sheet);
    const term::Ran again = term::run({"--compare", runs.before, runs.after, "--sheet", sheet});
    EXPECT_EQ(again.code, 1);
    EXPECT_TRUE(again.err.contains("it exists; it is not replaced")) << again.err.constData();
    EXPECT_EQ(term::readAll(sheet), kept);
}

// Catches: a file that is no report of ours compared as if it were (garbage rows, a
// binary file read as text, a cut-off report taken for whole), and an incomplete
// report refused instead of compared with a warning.
TEST(TerminalCompare, FilesThatAreNotReports) {
    TwoRuns runs;
    const QByteArray good = term::readAll(runs.after);
    const QString dir = runs.base.path() + "/bad";
    QByteArray incomplete = good;
    incomplete.insert(incomplete.lastIndexOf("\r\n"), " (report incomplete: the program was ended before this target was finished)");
    QByteArray edited = good;
    edited.replace("\t3\t550\r\n", "\t3\t551\r\n");
    struct Row {
        const char* name;
        QByteArray bytes;
        int code;
        const char* err;
    } rows[] = {
        {"some other text", "hello\nworld\n", 2, "not a report of this program: its first line is not the Start Time line"},
        {"binary", QByteArray("Start Time: \0\x01\x02", 15), 2, "binary data"},
        {"not UTF-8", "Start Time: \xff\xfe\r\n", 2, "not UTF-8 text"},
        {"empty", "", 2, "the file is empty"},
        {"cut in the middle of a row", good.left(good.indexOf("Bytes\r\n") + 11), 2, "the report was cut short"},
        {"cut before its End line", good.left(good.lastIndexOf("End Time: ")), 2, "the report was cut short"},
        {"a row changed by hand", edited, 2, "its rows do not add up to its summary line"},
        {"lines after the End line", good + "more\r\n", 2, "more lines follow its End line"},
        {"incomplete, compared with a warning", incomplete, 0, "warning: "},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const QString file = dir + "/" + row.name + ".txt";
        term::writeFile(file, row.bytes);
        const term::Ran r = term::run({"--compare", runs.before, file});
        EXPECT_EQ(r.code, row.code) << r.err.constData();
        EXPECT_TRUE(r.err.contains(row.err)) << r.err.constData();
        EXPECT_EQ(r.out.isEmpty(), row.code != 0) << r.out.constData();  // nothing of a refused compare
    }
    const term::Ran missing = term::run({"--compare", runs.before, dir + "/none.txt"});
    EXPECT_EQ(missing.code, 2);
    EXPECT_TRUE(missing.err.contains("no such file")) << missing.err.constData();
}

// Catches: a drive's report (five lines more in its head) or a folder whose name holds
// " has " misread, and the empty type (files without a dot) lost.
TEST(TerminalCompare, ReadsEveryFormOfReport) {
    const QByteArray drive =
        "Start Time: 6:59:27 on 25 December 2026\r\nDrive: C:\\\r\n   Volume name: \r\n"
        "   Volume serial number: EFE2-FE64\r\n   File system: EXT4\r\n   Total Bytes: 270,553,174,016\r\n"
        "   Free Bytes: 248,277,708,800\r\n   Available Bytes: 80,469,815,296\r\n   Used Bytes: 22,275,465,216\r\n"
        "   Used Bytes: 8.23330397%\r\n   C:\\ has 1,005 bytes in 3 files\r\n" +
        runs::TextTableHeader(true).toUtf8() +
        "\r\n\t2\t1,000\t99.50248756%\t0.00000000%\t0.00000000%\r\nlog\t1\t5\t0.49751244%\t0.00000000%\t0.00000000%\r\n"
        "End Time: 6:59:29 on 25 December 2026\r\n";
    const QByteArray folder = "Start Time: 1:00:00 on 1 May 2026\r\nPath: C:\\it has it\\\r\n   Volume name: x\r\n"
                              "   Volume serial number: 0000-0000\r\n   File system: EXT4\r\n"
                              "   C:\\it has it\\ has 0 bytes in 0 files\r\nEnd Time: 1:00:00 on 1 May 2026\r\n";
    QString why;
    const auto d = terminal::ParseReport(drive, &why);
    ASSERT_TRUE(d) << why.toStdString();
    EXPECT_EQ(d->files, 3);
    EXPECT_EQ(d->bytes, 1005);
    ASSERT_EQ(d->rows.size(), 2u);
    EXPECT_EQ(d->rows[0].type, QString());
    EXPECT_EQ(d->rows[0].bytes, 1000);
    const auto f = terminal::ParseReport(folder, &why);
    ASSERT_TRUE(f) << why.toStdString();
    EXPECT_EQ(f->head.TargetLine, "Path: C:\\it has it\\");
    EXPECT_TRUE(f->rows.empty());
}

// Catches: the program's own reports refused for what their types or their locale put
// in them - a type that begins with the End line's words taken for the End line, digits
// other than ASCII (Arabic-Indic, Persian) not read as numbers.
TEST(TerminalCompare, ReadsReportsOfEveryLocaleAndType) {
    QTemporaryDir base;
    const QString t = base.path() + "/tree";
    term::writeFile(t + "/a.End Time: x", QByteArray(3, 'e'));
    term::writeFile(t + "/b.txt", QByteArray(1234, 'b'));
    term::writeFile(t + "/c.txt", QByteArray(10, 'c'));
    const struct {
        const char* lang;
        QByteArray digitOfOne;  // how the summary line writes the 1 of 1,247
    } rows[] = {{"en_US.UTF-8", "1"}, {"ar_EG.UTF-8", "\xd9\xa1"}, {"fa_IR.UTF-8", "\xdb\xb1"}, {"de_DE.UTF-8", "1"}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.lang);
        const QString out = base.path() + "/" + row.lang;
        QDir().mkpath(out);
        const term::Ran ran = term::run({"-tq", "-o", out, t}, {}, {QString("LANG=") + row.lang});
        ASSERT_EQ(ran.code, 0) << ran.err.constData();
        const QString report = out + "/Path.FileTypes.txt";
        EXPECT_TRUE(term::readAll(report).contains(" has " + row.digitOfOne)) << term::readAll(report).constData();
        const term::Ran r = term::run({"--compare", report, report});
        ASSERT_EQ(r.code, 0) << r.err.constData();
        EXPECT_EQ(r.out.toStdString(),
                  "Type\tCount then\tBytes then\tCount now\tBytes now\tCount change\tBytes change\n"
                  "End Time: x\t1\t3\t1\t3\t0\t0\n"
                  "txt\t2\t1244\t2\t1244\t0\t0\n");
    }
}

// Catches: a sum of rows that wraps past int64_t taken for the summary's total, and
// the largest amount a report can hold refused.
TEST(TerminalCompare, RowsAddUpWithoutWrapping) {
    auto report = [](const char* summary, const std::vector<const char*>& rows) {
        QByteArray r = "Start Time: 1:00:00 on 1 May 2026\r\nPath: C:\\x\\\r\n   Volume name: \r\n"
                       "   Volume serial number: 0000-0000\r\n   File system: EXT4\r\n   C:\\x\\ has ";
        r += summary;
        r += "\r\nType\tCount\tBytes\r\n";
        for (const char* row : rows) r += QByteArray(row) + "\r\n";
        return r + "End Time: 1:00:00 on 1 May 2026\r\n";
    };
    const struct {
        const char* name;
        QByteArray bytes;
        bool read;
    } rows[] = {
        {"two rows near the top and one of 36 wrap to 0", report("0 bytes in 0 files", {"a\t1\t9223372036854775790", "b\t1\t9223372036854775790", "c\t-2\t36"}), false},
        {"counts that wrap", report("0 bytes in 0 files", {"a\t9223372036854775807\t0", "b\t1\t0"}), false},
        {"bytes that wrap to the summary", report("4 bytes in 2 files", {"a\t1\t9223372036854775807", "b\t1\t9223372036854775813"}), false},
        {"the largest amount, exact", report("9,223,372,036,854,775,807 bytes in 2 files", {"a\t1\t9223372036854775800", "b\t1\t7"}), true},
        {"one past the largest amount", report("9,223,372,036,854,775,808 bytes in 1 file", {"a\t1\t9223372036854775808"}), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QString why;
        const auto r = terminal::ParseReport(row.bytes, &why);
        EXPECT_EQ(bool(r), row.read) << why.toStdString();
    }
}

// Catches: a table longer than a sheet written as the header alone (the rows past the
// sheet's last row dropped with it), amounts past 2^53 rounded by the cell's double,
// and a sheet that prints portrait at its own size (a page break through the table).
TEST(TerminalCompare, SheetOfALongTableWithHugeAmounts) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "the workbook reader (python3 openpyxl) is not installed";
    terminal::ParsedReport then, now;
    then.head.TargetLine = now.head.TargetLine = "Path: C:\\x\\";
    then.head.StartText = "Start Time: 1:00:00 on 1 May 2026";
    now.head.StartText = "Start Time: 2:00:00 on 1 May 2026";
    for (int i = 0; i < 25; ++i) now.rows.push_back({QString("t%1").arg(i, 2, 10, QChar('0')), 1, 1000 - i});
    const int64_t huge = 9223372036854775790, exact = int64_t(1) << 53;
    then.rows.push_back({"big", 1, huge});
    now.rows.push_back({"edge", 1, exact});
    const std::vector<terminal::ChangeRow> rows = terminal::CompareRows(then, now);
    ASSERT_EQ(rows.size(), 27u);

    QTemporaryDir dir;
    excel::EngineSettings settings;
    settings.rowsPerSheet = 14;  // ten rows a sheet below the four rows of its head
    QString why;
    ASSERT_TRUE(terminal::WriteChangeSheet(QFile::encodeName(dir.path() + "/c.xlsx"), "old.txt", "new.txt", then, now,
                                           rows, &why, settings))
        << why.toStdString();
    const QJsonObject dump = testing_files::dumpWorkbook(dir.path() + "/c.xlsx");
    ASSERT_FALSE(dump.contains("error")) << dump.value("error").toString().toStdString();
    const QJsonArray sheets = dump.value("sheets").toArray();
    ASSERT_EQ(sheets.size(), 3);
    QStringList types;
    for (int k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const QJsonObject sheet = sheets[k].toObject();
        EXPECT_EQ(sheet["name"].toString(), QString("Change(%1 of 3)").arg(k + 1));
        const QJsonObject cells = sheet["cells"].toObject();
        EXPECT_TRUE(cells["A1"].toObject()["value"].toString().startsWith("Then: old.txt (Path: C:\\x\\, Start Time: 1:00"));
        EXPECT_EQ(cells["A4"].toObject()["value"].toString(), "Type");
        EXPECT_TRUE(cells["G4"].toObject()["bold"].toBool());
        for (int r = 5; r <= 14; ++r)
            if (cells.contains(QString("A%1").arg(r))) types << cells[QString("A%1").arg(r)].toObject()["value"].toString();
        EXPECT_EQ(sheet["orientation"].toString(), "landscape");
        EXPECT_TRUE(sheet["fit_to_page"].toBool());
        EXPECT_EQ(sheet["fit_width"].toInt(), 1);
        EXPECT_EQ(sheet["fit_height"].toInt(), 0);
        EXPECT_EQ(sheet["print_title_rows"].toString(), "$4:$4");
    }
    ASSERT_EQ(types.size(), 27);
    EXPECT_EQ(types[0], "big");
    EXPECT_EQ(types[1], "edge");
    EXPECT_EQ(types[26], "t24");
    // The first sheet's rows: "big" went from a huge amount to nothing, "edge" came at 2^53.
    const QJsonObject cells = sheets[0].toObject()["cells"].toObject();
    const QJsonObject bigThen = cells["C5"].toObject(), bigChange = cells["G5"].toObject(), edgeNow = cells["E6"].toObject();
    EXPECT_EQ(bigThen["type"].toString(), "s");
    EXPECT_EQ(bigThen["value"].toString(), "9223372036854775790");
    EXPECT_EQ(bigThen["align"].toString(), "right");
    EXPECT_EQ(bigChange["value"].toString(), "-9223372036854775790");
    EXPECT_EQ(edgeNow["type"].toString(), "n");  // still a number: exact, and summable
    EXPECT_EQ(edgeNow["value"].toDouble(), 9007199254740992.0);
    EXPECT_EQ(cells["B5"].toObject()["value"].toDouble(), 1);
}

// Catches: --sheet with an empty value taken for no sheet at all, so that the user asked
// for a file and got neither it nor a word.
TEST(TerminalCompare, SheetWithoutAName) {
    TwoRuns runs;
    for (const QStringList& args : {QStringList{"--compare", runs.before, runs.after, "--sheet="},
                                    QStringList{"--compare", runs.before, runs.after, "--sheet", ""},
                                    QStringList{"--merge", runs.before, "--sheet="}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const term::Ran r = term::run(args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains("ploverix: --sheet needs a file name\nUsage: ploverix")) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

}  // namespace
