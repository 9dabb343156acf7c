// The workbook report as the target run drives it: sheets, names, layout, formats,
// continuation sheets, failures, and the file after each target, read back by openpyxl.

#include "runs/ReportLines.h"
#include "runs/WorkbookReport.h"
#include "runs/excel/Excel.h"
#include "runs/excel/Pieces.h"
#include "runs/excel/PosixFileServices.h"
#include "runs/excel/WorkbookDump.h"
#include "support/FakeForms.h"
#include "support/ScopedLocale.h"
#include "system/LocaleFormat.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <cstring>
#include <map>
#include <string>
#include <vector>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

struct Target {
    QString name;
    bool isPath = false;
    QStringList rows;   // RowText of each type, in report order
    int fileCount = 1;
};

class WorkbookReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        files = std::make_unique<testing_files::PosixFileServices>(dir.path());
        override_ = std::make_unique<win::ServicesOverride>(*files);
        controls.txtProgress = &progress;
        controls.dialogs = &dialogs;
    }
    // The run driver's preparation of a new workbook.
    void prepare(const excel::EngineSettings& settings = {}) {
        state.OutputToWorkbook = true;
        state.ExcelApp = excel::Application::Create(settings);
        state.ExcelWorkbook = state.ExcelApp->Workbooks().Add();
        state.FirstSheetUsed = false;
        state.WorksheetCreated = false;
        state.PercentFormat = "0" + state.ExcelApp->International(3) + "00000000%";
        state.CountFormat = "#" + state.ExcelApp->International(4) + "##0";
    }

    runs::ReportLines linesFor(const Target& t) {
        runs::ReportLines l;
        l.StartText = "Start Time: 9:05:03 on 7 March 2024";
        l.TargetLine = (t.isPath ? "Path: " : "Drive: ") + t.name + ":\\";
        l.VolumeName = "DATA";
        l.SerialText = "1234-ABCD";
        l.FileSystemName = "ext4";
        l.Drive.TotalLine = "   Total Bytes: 1,000";
        l.Drive.FreeLine = "   Free Bytes: 400";
        l.Drive.AvailableLine = "   Available Bytes: 300";
        l.Drive.UsedLine = "   Used Bytes: 600";
        l.Drive.UsedShareLine = "   Used Bytes: 60.00000000%";
        l.SummaryLine = "   " + t.name + ":\\ has 600 bytes in 3 files";
        l.IsPath = t.isPath;
        l.FileCount = t.fileCount;
        return l;
    }

    // The target run's calls, in its order.
    runs::WorkbookTarget run(const Target& t) {
        runs::WorkbookReport report(state, controls);
        runs::WorkbookTarget wt;
        wt.TargetToWorkbook = state.OutputToWorkbook;
        wt.ReportName = t.name;
        runs::ReportLines lines = linesFor(t);
        if (wt.TargetToWorkbook) report.ObtainFirstWorksheet(wt);
        if (wt.TargetToWorkbook) runs::WorkbookReport::SetSheetGeometry(wt, t.isPath);
        if (!t.rows.isEmpty()) {
            if (wt.TargetToWorkbook) runs::WorkbookReport::CountSheets(wt, int32_t(t.rows.size() - 1));
            for (qsizetype i = 0; i < t.rows.size(); ++i)
                if (wt.TargetToWorkbook) report.WriteRow(wt, lines, t.rows[i], i == t.rows.size() - 1);
        }
        lines.EndText = "End Time: 9:06:00 on 7 March 2024";
        if (wt.TargetToWorkbook) report.FinishTarget(wt, lines);
        // As the run driver does at the end of a run: the file holds everything.
        report.FinishSaves();
        return wt;
    }

    QJsonObject dump() {
        return testing_files::dumpWorkbook(dir.filePath("Book1.FileTypes.xlsx"));
    }
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    fixture::ScopedLocale english{fixture::usEnglish()};
    QTemporaryDir dir;
    std::unique_ptr<testing_files::PosixFileServices> files;
    std::unique_ptr<win::ServicesOverride> override_;
    runs::MainState state;
    runs::MainControls controls;
    fake::TextBox progress;
    fake::Dialogs dialogs;
};

QJsonObject cellOf(const QJsonObject& sheet, const char* ref) { return sheet["cells"].toObject()[ref].toObject(); }

// Catches: wrong sheet names or order, header block rows out of place, numbers
// written as texts, the type column turned into numbers, wrong formats, the header not
// bold/centred/wrapped, wrong page setup, print titles, end time missing.
TEST_F(WorkbookReportTest, DriveAndPathTargetsReadBack) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    state.IncludePerCent = true;
    prepare();
    run({"C", false, {"jpg\t1,200\t450,000,000\t75.00000000%\t45.00000000%\t45.00000000%",
                      "001\t2\t3\t0.50000000%\t0.30000000%\t45.30000000%",
                      "1e5\t1\t1\t0.00000000%\t0.00000000%\t45.30000000%",
                      "\t4\t100\t24.50000000%\t10.00000000%\t55.30000000%"}, 8});
    run({"Path", true, {"txt\t1\t10\t100.00000000%\t1.00000000%\t1.00000000%"}, 1});
    EXPECT_TRUE(state.WorksheetCreated);
    EXPECT_TRUE(dialogs.boxes.empty());

    const auto d = dump();
    ASSERT_FALSE(d.contains("error")) << d["error"].toString().toStdString();
    EXPECT_EQ(testing_files::sheetNames(d), QStringList({"C", "Path"}));
    const auto c = testing_files::sheetOf(d, "C");
    const char* block[][2] = {{"A1", "Start Time: 9:05:03 on 7 March 2024"}, {"A2", "End Time: 9:06:00 on 7 March 2024"},
                              {"A3", "Drive: C:\\"}, {"A4", "   Volume name: DATA"},
                              {"A5", "   Volume serial number: 1234-ABCD"}, {"A6", "   File system: ext4"},
                              {"A7", "   Total Bytes: 1,000"}, {"A11", "   Used Bytes: 60.00000000%"},
                              {"A12", "   C:\\ has 600 bytes in 3 files"}, {"A13", "Type"},
                              {"D13", "Per Cent of \nBytes in Files"},
                              {"F13", "Cumulative\nPerCent of Bytes on the Drive"}};
    for (const auto& b : block) EXPECT_EQ(cellOf(c, b[0])["value"].toString(), QString::fromUtf8(b[1])) << b[0];
    EXPECT_TRUE(cellOf(c, "A3")["bold"].toBool());
    for (const char* h : {"A13", "C13", "F13"}) {
        EXPECT_TRUE(cellOf(c, h)["bold"].toBool()) << h;
        EXPECT_EQ(cellOf(c, h)["align"].toString(), "center") << h;
    }
    EXPECT_TRUE(cellOf(c, "F13")["wrap"].toBool());
    // Body: the type column text, the numbers numbers with their formats.
    struct Expect { const char* ref; const char* type; QVariant value; const char* format; };
    const Expect body[] = {
        {"A14", "s", "jpg", "@"}, {"B14", "n", 1200, "#,##0"}, {"C14", "n", 450000000.0, "#,##0"},
        {"D14", "n", 0.75, "0.00000000%"}, {"F14", "n", 0.45, "0.00000000%"},
        {"A15", "s", "001", "@"}, {"A16", "s", "1e5", "@"}, {"E16", "n", 0.0, "0.00000000%"},
        {"B17", "n", 4, "#,##0"}, {"F17", "n", 0.553, "0.00000000%"},
    };
    for (const Expect& e : body) {
        const auto cell = cellOf(c, e.ref);
        EXPECT_EQ(cell["type"].toString(), e.type) << e.ref;
        EXPECT_EQ(cell["format"].toString(), e.format) << e.ref;
        if (QString(e.type) == "s") EXPECT_EQ(cell["value"].toString(), e.value.toString()) << e.ref;
        else EXPECT_NEAR(cell["value"].toDouble(), e.value.toDouble(), 1e-12) << e.ref;
    }
    EXPECT_TRUE(cellOf(c, "A17")["value"].isNull()) << "the empty type stays an empty cell";
    EXPECT_EQ(c["orientation"].toString(), "landscape");
    EXPECT_TRUE(c["fit_to_page"].toBool());
    EXPECT_EQ(c["fit_width"].toInt(), 1);
    EXPECT_EQ(c["fit_height"].toInt(), 0);  // as many pages tall as the table needs
    EXPECT_EQ(c["header"].toObject()["left"].toString(), "End Time: 9:06:00 on 7 March 2024\nDrive: C:\\");
    EXPECT_EQ(c["header"].toObject()["right"].toString(), "End Time: 9:06:00 on 7 March 2024");
    EXPECT_EQ(c["footer"].toObject()["left"].toString(), "Worksheet: C");
    EXPECT_EQ(c["footer"].toObject()["right"].toString(), "Page &P of &N");
    EXPECT_EQ(c["print_title_rows"].toString(), "$13:$13");
    EXPECT_EQ(c["selection"].toString(), "A3:XFD3");
    EXPECT_GT(c["widths"].toObject()["C"].toDouble(), 11 * 1.1);  // "450,000,000"

    const auto p = testing_files::sheetOf(d, "Path");
    EXPECT_EQ(cellOf(p, "A7")["value"].toString(), "   Path:\\ has 600 bytes in 3 files");
    EXPECT_EQ(cellOf(p, "A8")["value"].toString(), "Type");
    EXPECT_EQ(cellOf(p, "B9")["value"].toDouble(), 1);
    EXPECT_EQ(p["print_title_rows"].toString(), "$8:$8");
    EXPECT_EQ(d["active"].toString(), "Path");
}

// Catches: a printed report whose table is split across pages by its columns (the
// right-hand columns on pages of their own, without the Type column), pages without the
// repeated table header, or a table row cut apart - printed by LibreOffice to PDF and
// each page read back as text.
TEST_F(WorkbookReportTest, PrintedTableFitsTheWidthOfThePage) {
    const QString soffice = QStandardPaths::findExecutable("soffice");
    const QString pdftotext = QStandardPaths::findExecutable("pdftotext");
    if (soffice.isEmpty()) GTEST_SKIP() << "LibreOffice (soffice) is not installed";
    if (pdftotext.isEmpty()) GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    state.IncludePerCent = true;
    prepare();
    // A drive with a table several pages tall and a type as long as real ones get, a
    // small path, and a drive of one type.
    auto rows = [](int n, int longType) {
        QStringList r;
        for (int i = 1; i <= n; ++i) {
            const QString type = i == longType ? QStringLiteral("backup-of-the-old-configuration-before-upgrade%1").arg(i)
                                               : QStringLiteral("type%1").arg(i);
            r << type + QStringLiteral("\t%1\t%2\t%3%\t%4%\t%5%")
                             .arg(fmt::N(int64_t(1000 + i)), fmt::N(int64_t(450000000) + i), QStringLiteral("0.50000000"), QStringLiteral("0.30000000"),
                                  QString::number(0.3 * i, 'f', 8));
        }
        return r;
    };
    run({"C", false, rows(150, 7), 150});
    run({"Path", true, rows(5, 0), 5});
    run({"D", false, rows(1, 0), 1});
    ASSERT_TRUE(dialogs.boxes.empty());

    QTemporaryDir profile, out;
    QProcess p;
    p.start(soffice, {"-env:UserInstallation=file://" + profile.path(), "--headless", "--convert-to", "pdf",
                      "--outdir", out.path(), dir.filePath("Book1.FileTypes.xlsx")});
    ASSERT_TRUE(p.waitForFinished(240000)) << "LibreOffice did not finish";
    const QString pdf = out.filePath("Book1.FileTypes.pdf");
    ASSERT_TRUE(QFile::exists(pdf)) << p.readAllStandardError().toStdString();
    QProcess text;
    text.start(pdftotext, {"-layout", pdf, "-"});
    ASSERT_TRUE(text.waitForFinished(60000));
    QStringList pages = QString::fromUtf8(text.readAllStandardOutput()).split(QLatin1Char('\f'));
    if (!pages.isEmpty() && pages.back().trimmed().isEmpty()) pages.removeLast();
    // Three sheets, and the long one a few pages tall: not a page per group of columns.
    EXPECT_GE(pages.size(), 4);
    EXPECT_LE(pages.size(), 10);
    std::map<QString, int> seen;
    for (qsizetype k = 0; k < pages.size(); ++k) {
        const QString& page = pages[k];
        EXPECT_TRUE(page.contains(QRegularExpression("\\bType\\b")) && page.contains("Cumulative"))
            << "page " << k + 1 << " lacks the table header:\n" << page.toStdString();
        // Each table row whole on one line: its type, its bytes and its cumulative share.
        for (const QString& line : page.split(QLatin1Char('\n'))) {
            const auto m = QRegularExpression("^\\s*((?:type|backup-\\S*)\\d+)\\s").match(line);
            if (!m.hasMatch()) continue;
            ++seen[m.captured(1)];
            EXPECT_TRUE(line.contains("450,000,") && line.count(QLatin1Char('%')) == 3) << line.toStdString();
        }
    }
    EXPECT_EQ(seen.size(), 150u);  // every row of the drive, the same names again on the other sheets
    for (int i = 1; i <= 150; ++i) {
        const QString type = i == 7 ? QStringLiteral("backup-of-the-old-configuration-before-upgrade7")
                                    : QStringLiteral("type%1").arg(i);
        EXPECT_EQ(seen[type], i == 1 ? 3 : i <= 5 ? 2 : 1) << type.toStdString();
    }
}

// Catches: overflow not moving on to a new sheet, a sheet added when the table just
// fits, continuation names or progress texts wrong, the header block missing on the
// second sheet.
TEST_F(WorkbookReportTest, ContinuationSheets) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    // 16 rows: a drive sheet holds 16 - 13 = 3 body rows.
    struct Case { int types; QStringList sheets; QStringList progress; };
    const Case cases[] = {
        {3, {"C"}, {"Creating worksheet 1 of 1"}},
        {4, {"C(1 of 2)", "C(2 of 2)"}, {"Creating worksheet 1 of 2", "Creating worksheet 2 of 2"}},
        {7, {"C(1 of 3)", "C(2 of 3)", "C(3 of 3)"},
         {"Creating worksheet 1 of 3", "Creating worksheet 2 of 3", "Creating worksheet 3 of 3"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.types);
        for (const QString& f : entries()) QFile::remove(dir.filePath(f));
        progress.history.clear();
        state = runs::MainState{};
        excel::EngineSettings settings;
        settings.rowsPerSheet = 16;
        prepare(settings);
        Target t{"C", false, {}, 9};
        for (int i = 0; i < k.types; ++i) t.rows << QStringLiteral("t%1\t%2\t%3").arg(i).arg(i + 1).arg(10 * (i + 1));
        const auto wt = run(t);
        EXPECT_EQ(wt.SheetCount, k.sheets.size());
        EXPECT_EQ(progress.history, k.progress);
        const auto d = dump();
        EXPECT_EQ(testing_files::sheetNames(d), k.sheets);
        const auto last = testing_files::sheetOf(d, k.sheets.back());
        EXPECT_EQ(cellOf(last, "A1")["value"].toString(), "Start Time: 9:05:03 on 7 March 2024");
        EXPECT_EQ(cellOf(last, "A2")["value"].toString(), "End Time: 9:06:00 on 7 March 2024");
        EXPECT_EQ(cellOf(last, "A13")["value"].toString(), "Type");
        EXPECT_EQ(cellOf(last, "A14")["value"].toString(), QStringLiteral("t%1").arg(3 * (k.sheets.size() - 1)));
        EXPECT_EQ(last["footer"].toObject()["left"].toString(), "Worksheet: " + k.sheets.back());
        const auto first = testing_files::sheetOf(d, k.sheets.front());
        EXPECT_EQ(cellOf(first, "A2")["value"].toString(), "End Time: 9:06:00 on 7 March 2024");
        EXPECT_EQ(first["header"].toObject()["right"].toString(), "End Time: 9:06:00 on 7 March 2024");
        EXPECT_EQ(cellOf(first, "A16")["value"].toString(), "t2");
    }
}

// Catches: an empty target writing a table header, a refused name changing the sheet
// or its footer, percentage columns written without percentages.
TEST_F(WorkbookReportTest, EmptyTargetRefusedNameAndThreeColumns) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    state.IncludePerCent = false;
    prepare();
    run({"C", false, {}, 0});
    // The user named another sheet "c-1" meanwhile: the next target's sheet keeps its name.
    auto& sheets = state.ExcelWorkbook->Worksheets();
    ASSERT_FALSE(sheets.Add(sheets.Item(sheets.Count()))->setName("c-1"));
    state.FirstSheetUsed = true;
    run({"C-1", false, {"jpg\t3\t450000000"}, 3});

    const auto d = dump();
    EXPECT_EQ(testing_files::sheetNames(d), QStringList({"C", "c-1", "Sheet3"}));
    const auto empty = testing_files::sheetOf(d, "C");
    EXPECT_EQ(cellOf(empty, "A12")["value"].toString(), "   C:\\ has 600 bytes in 3 files");
    EXPECT_TRUE(cellOf(empty, "A13")["value"].toVariant().isNull());
    EXPECT_EQ(empty["print_title_rows"].toString(), "$13:$13");
    const auto kept = testing_files::sheetOf(d, "Sheet3");
    EXPECT_EQ(kept["footer"].toObject()["left"].toString(), "Worksheet: Sheet3");
    EXPECT_EQ(cellOf(kept, "C13")["value"].toString(), "Bytes");
    EXPECT_TRUE(cellOf(kept, "D13")["value"].toVariant().isNull());
    EXPECT_EQ(cellOf(kept, "C14")["value"].toDouble(), 450000000.0);
    EXPECT_EQ(cellOf(kept, "C14")["format"].toString(), "#,##0");
    EXPECT_EQ(cellOf(kept, "D14")["format"].toString("General"), "General");
}

// Catches: a missing worksheet not reported with its exact message, or the target
// going on writing into nothing.
TEST_F(WorkbookReportTest, NoWorksheetMessages) {
    excel::EngineSettings settings;
    settings.rowsPerSheet = 16;
    settings.maxSheets = 2;
    prepare(settings);
    const auto first = run({"C", false, {"a\t1\t1", "b\t1\t1", "c\t1\t1", "d\t1\t1", "e\t1\t1", "f\t1\t1", "g\t1\t1"}, 7});
    EXPECT_FALSE(first.TargetToWorkbook);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].prompt, "Could not create Microsoft Excel worksheet for C(3 of 3).");
    EXPECT_EQ(dialogs.boxes[0].style, 0);
    EXPECT_EQ(dialogs.boxes[0].title, "Ploverix");
    const auto second = run({"Path", true, {"a\t1\t1"}, 1});
    EXPECT_FALSE(second.TargetToWorkbook);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[1].prompt, "Could not create Microsoft Excel worksheet for Path.");
    // The two finished sheets kept the names they were given and reached the file.
    EXPECT_EQ(state.ExcelWorkbook->Worksheets().Item(1)->Name(), "Sheet1");
    EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
}

// Catches: the file not written after each target, a temporary file left, a failed
// save reported more than once per target or not at all, the earlier file damaged -
// whether the disk is full or memory runs out while a sheet is compressed.
TEST_F(WorkbookReportTest, FileAfterEachTargetAndFailedSave) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    struct Fault { const char* what; void (*set)(testing_files::PosixFileServices&, bool on); };
    const Fault faults[] = {
        {"the disk is full", [](testing_files::PosixFileServices& f, bool on) { f.writesFindDiskFull = on; }},
        {"no memory in a sheet's compression", [](testing_files::PosixFileServices&, bool on) {
             void (*noMemory)(excel::PieceStep, int) = [](excel::PieceStep step, int) {
                 if (step == excel::PieceStep::Piece) throw std::bad_alloc();
             };
             excel::pieceFaultForTests = on ? noMemory : nullptr;
         }},
    };
    for (const Fault& fault : faults) {
        SCOPED_TRACE(fault.what);
        for (const QString& f : entries()) QFile::remove(dir.filePath(f));
        dialogs.boxes.clear();
        excel::EngineSettings settings;
        settings.rowsPerSheet = 16;
        prepare(settings);
        run({"C", false, {"jpg\t1\t2"}, 1});
        EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
        EXPECT_EQ(testing_files::sheetNames(dump()), QStringList{"C"});

        fault.set(*files, true);
        run({"D", false, {"a\t1\t1", "b\t1\t1", "c\t1\t1", "d\t1\t1"}, 4});  // two sheets, two saves
        fault.set(*files, false);  // room again: the next target's save has it all
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(dialogs.boxes[0].prompt, "Could not write file for \r\n" + files->file("Book1.FileTypes.xlsx"));
        EXPECT_EQ(dialogs.boxes[0].style, 64);
        EXPECT_EQ(dialogs.boxes[0].title, "Ploverix");
        EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
        EXPECT_EQ(testing_files::sheetNames(dump()), QStringList{"C"});

        run({"E", false, {}, 0});
        EXPECT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_EQ(testing_files::sheetNames(dump()), QStringList({"C", "D(1 of 2)", "D(2 of 2)", "E"}));
    }
}

// Catches a workbook moved away during a run that the next save silently writes anew
// (the user is left with two files and no word of it), and one that is not written at
// all any more.
TEST_F(WorkbookReportTest, AWorkbookMovedAwayIsWrittenAgainAndTheUserIsTold) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    excel::EngineSettings settings;
    settings.saveIntervalMs = settings.saveIntervalMaxMs = 0;
    prepare(settings);
    run({"C", false, {"jpg\t1\t2"}, 1});
    ASSERT_TRUE(QFile::rename(dir.filePath("Book1.FileTypes.xlsx"), dir.filePath("kept.xlsx")));
    run({"D", false, {"png\t1\t2"}, 1});
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].prompt,
              "The workbook's earlier file was moved away or another file took its name; that file is left as it is, "
              "and the workbook is now written to\r\n" +
                  files->file("Book1.FileTypes.xlsx"));
    EXPECT_EQ(dialogs.boxes[0].style, 64);
    EXPECT_EQ(testing_files::sheetNames(dump()), (QStringList{"C", "D"}));
    EXPECT_EQ(testing_files::sheetNames(testing_files::dumpWorkbook(dir.filePath("kept.xlsx"))), QStringList{"C"});
    run({"E", false, {}, 0});
    EXPECT_EQ(dialogs.boxes.size(), 1u) << "told again without a new move";
}

// A row from its values must give exactly the cells the row's text gives: same
// numbers to the last bit, same texts, same looks, in locales whose numbers read back
// and in those that defer to QLocale, with and without percentages.
struct TypedRowCase {
    const char* label;
    QLocale locale;
    bool perCent;
};

class TypedRowTest : public ::testing::TestWithParam<TypedRowCase> {};

// Catches typed cells that differ from the text path: a share not rounded to the 8
// decimals the text shows, a count or byte amount off, the type read as a number, a
// type with a tab or line feed split or unwrapped, a continuation sheet started at
// another row, a locale whose texts do not read back given numbers anyway.
TEST_P(TypedRowTest, SameCellsAsTheRowText) {
    const TypedRowCase& c = GetParam();
    const fixture::ScopedLocale inForce(c.locale);
    QTemporaryDir dir;
    testing_files::PosixFileServices files(dir.path());
    win::ServicesOverride use(files);
    std::vector<runs::RowValues> rows = {
        {"jpg", 1200, 450000000, 0.75, 0.45, 0.45},
        {"001", 2, 3, 0.005, 0.003, 0.453},
        {"1e5", 1, 1, 0.0, 0.0, 0.453},
        {"", 4, 100, 0.245, 0.1, 0.553},
        {"a\tb", 7, 9007199254740993, 1.0 / 3.0, 2.0 / 3.0, 1.0},
        {"two\nlines", 2147483647, 0, 12.3456789, 0.0000000049, 12.5},
        {"half", 3, 5, 25.0 / 51200.0, 75.0 / 51200.0, 1e-12},
        {"25%", 1, 1, 0.999999999995, 1.0000000049, 0.123456789012345},
    };
    // Shares of every kind of size, most of them with more decimals than the text keeps.
    for (int i = 1; i <= 40; ++i)
        rows.push_back({QString("t%1").arg(i), i * 37, int64_t(i) * 1234567, i / 997.0, i / 41.0, i * 0.0123456789});
    struct Book {
        runs::MainState state;
        runs::MainControls controls;
        fake::TextBox progress;
        fake::Dialogs dialogs;
        runs::WorkbookTarget wt;
        runs::ReportLines lines;
    };
    Book books[2];
    for (int b = 0; b < 2; ++b) {
        Book& k = books[b];
        excel::EngineSettings settings;
        settings.rowsPerSheet = 14;  // six rows a sheet after a path's header block
        k.state.IncludePerCent = c.perCent;
        k.state.OutputToWorkbook = true;
        k.state.ExcelApp = excel::Application::Create(settings);
        k.state.ExcelWorkbook = k.state.ExcelApp->Workbooks().Add();
        k.state.PercentFormat = "0.00000000%";
        k.state.CountFormat = "#,##0";
        k.controls.txtProgress = &k.progress;
        k.controls.dialogs = &k.dialogs;
        runs::WorkbookReport report(k.state, k.controls);
        k.wt.TargetToWorkbook = true;
        k.wt.ReportName = "Path";
        k.lines.IsPath = true;
        k.lines.FileCount = int32_t(rows.size());
        report.ObtainFirstWorksheet(k.wt);
        runs::WorkbookReport::SetSheetGeometry(k.wt, true);
        runs::WorkbookReport::CountSheets(k.wt, int32_t(rows.size()) - 1);
        for (size_t i = 0; i < rows.size(); ++i) {
            const runs::RowValues& r = rows[i];
            const bool last = i + 1 == rows.size();
            if (b == 0)
                report.WriteRow(k.wt, k.lines,
                                runs::RowText(c.perCent, r.TypeName, r.Count, r.Bytes, r.ShareOfFiles, r.ShareOfDrive,
                                              r.CumulativeShare),
                                last);
            else
                report.WriteRow(k.wt, k.lines, r, last);
        }
        report.CreateWorksheet(k.wt, k.lines);
    }
    auto& textBook = *books[0].state.ExcelWorkbook;
    auto& typedBook = *books[1].state.ExcelWorkbook;
    ASSERT_EQ(typedBook.sheets().size(), textBook.sheets().size());
    EXPECT_TRUE(books[0].dialogs.boxes.empty());
    ASSERT_EQ(int(textBook.sheets().size()), books[0].wt.SheetCount);
    ASSERT_GT(textBook.sheets().size(), 2u);
    int numbers = 0;
    for (size_t s = 0; s < textBook.sheets().size(); ++s) {
        const auto& a = *textBook.sheets()[s];
        const auto& b = *typedBook.sheets()[s];
        ASSERT_EQ(a.usedRows(), b.usedRows()) << s;
        for (int r = 1; r <= a.usedRows(); ++r) {
            ASSERT_EQ(a.row(r).size(), b.row(r).size()) << s << " row " << r;
            for (size_t col = 0; col < a.row(r).size(); ++col) {
                const excel::Cell& x = a.row(r)[col];
                const excel::Cell& y = b.row(r)[col];
                const std::string where = std::to_string(s) + ":" + std::to_string(r) + ":" + std::to_string(col + 1);
                ASSERT_EQ(x.value().index(), y.value().index()) << where;
                if (const auto* n = std::get_if<double>(&x.value())) {
                    const double m = std::get<double>(y.value());
                    EXPECT_EQ(std::memcmp(n, &m, sizeof m), 0) << where << " " << *n << " vs " << m;
                    ++numbers;
                } else {
                    EXPECT_EQ(x.value(), y.value()) << where;
                }
                EXPECT_EQ(textBook.style(x.style), typedBook.style(y.style)) << where;
            }
        }
        for (int col = 1; col <= 6; ++col) EXPECT_EQ(a.columnWidth(col), b.columnWidth(col)) << s << " column " << col;
    }
    EXPECT_GE(numbers, int(rows.size()) * 2);  // the numbers went in as numbers
}

INSTANTIATE_TEST_SUITE_P(
    Locales, TypedRowTest,
    ::testing::Values(TypedRowCase{"EnglishPerCent", QLocale(QLocale::English, QLocale::UnitedStates), true},
                      TypedRowCase{"EnglishPlain", QLocale(QLocale::English, QLocale::UnitedStates), false},
                      TypedRowCase{"GermanPerCent", QLocale(QLocale::German, QLocale::Germany), true},
                      TypedRowCase{"SwissPerCent", QLocale(QLocale::German, QLocale::Switzerland), true},
                      TypedRowCase{"SpanishPerCent", QLocale(QLocale::Spanish, QLocale::Spain), true},
                      TypedRowCase{"HindiPerCent", QLocale(QLocale::Hindi, QLocale::India), true},
                      TypedRowCase{"ArabicPerCent", QLocale(QLocale::Arabic, QLocale::Egypt), true}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
