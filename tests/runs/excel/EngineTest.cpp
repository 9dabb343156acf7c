// The spreadsheet engine on its own: reading texts as numbers, assignment rules, sheet
// names, the collections, addresses, headers, and the workbook read back by openpyxl.

#include "runs/excel/Excel.h"
#include "support/ScopedLocale.h"
#include "runs/excel/XlsxFile.h"
#include "runs/excel/PosixFileServices.h"
#include "runs/excel/WorkbookDump.h"
#include "system/LocaleFormat.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <cmath>
#include <optional>

namespace {

using excel::Value;

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
const QLocale kGerman(QLocale::German, QLocale::Germany);

// Catches: report numbers (grouped counts, percentages) not becoming numbers, or
// non-numbers (words, infinities) becoming numbers, under either locale.
TEST(ExcelReadNumber, TextsOfBothLocales) {
    struct Case { const char* text; const QLocale* locale; std::optional<double> expected; };
    const Case cases[] = {
        {"1,200,000", &kEnglish, 1200000},
        {"25.00000000%", &kEnglish, 0.25},
        {"0.05625000%", &kEnglish, 0.0005625},
        {" 42 ", &kEnglish, 42},
        {"1e5", &kEnglish, 100000},
        {"1.200.000", &kGerman, 1200000},
        {"25,00000000%", &kGerman, 0.25},
        {"jpg", &kEnglish, std::nullopt},
        {"", &kEnglish, std::nullopt},
        {"%", &kEnglish, std::nullopt},
        {"inf", &kEnglish, std::nullopt},
        {"nan", &kEnglish, std::nullopt},
        {"12 files", &kEnglish, std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = excel::readNumber(QString::fromUtf8(c.text), *c.locale);
        ASSERT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got) EXPECT_NEAR(*got, *c.expected, 1e-12) << c.text;
    }
}

// Catches: separators taken from the user's locale, which would write a broken
// "0,00000000%" format code under a German locale.
// Catches a column fitted to another text than the cell shows: a number's width off by
// its group separators, sign, "%" or a rounding that adds a digit; a text's width that
// counts a line feed, a surrogate pair as two, or a wide character as one.
TEST(ExcelAutoFit, WidthIsThatOfTheShownText) {
    struct NumberCase { double value; const char* format; const char* shown; };
    const NumberCase numbers[] = {
        {1234567, "#,##0", "1,234,567"}, {999.9999, "#,##0", "1,000"}, {0, "#,##0", "0"},
        {-1234.5, "#,##0", "-1,235"}, {1e20, "#,##0", "100,000,000,000,000,000,000"},
        {0.4500000001, "0.00000000%", "45.00000001%"}, {12.3456789, "0.00000000%", "1234.56789000%"}, {12.3456789, "#,##0.00%", "1,234.57%"},
        {-1e-12, "0.00000000%", "-0.00000000%"}, {0.999999999995, "0.00000000%", "100.00000000%"},
        {-0.5, "0.00", "-0.50"}, {12345.678, "General", "12345.678"}, {1e21, "General", "1.00000E+21"},
        {7, "@", "7"}, {std::nan(""), "#,##0", "nan"}, {HUGE_VAL, "0.00%", "inf%"}};
    for (const auto& c : numbers) {
        const Value v = c.value;
        EXPECT_EQ(excel::displayText(v, c.format), c.shown) << c.format << " " << c.value;
        EXPECT_DOUBLE_EQ(excel::fittedWidth(v, excel::NumberLook(c.format)), excel::fittedWidth(QString(c.shown)))
            << c.format << " " << c.value;
    }
    struct TextCase { QString text; double chars; };
    const TextCase texts[] = {{"", 0}, {"abc", 3}, {"a\nbcde\nfg", 4}, {"caf\u00e9", 4},
                              {QString::fromUtf8("\xe6\xbc\xa2\xe5\xad\x97x"), 5},
                              {QString::fromUtf8("\xf0\x9f\x98\x80"), 2}, {QString::fromUtf8("\xf0\x90\x8c\xb0"), 1},
                              {QString(300, u'w'), 300}};
    for (const auto& c : texts) {
        const double expected = c.chars == 0 ? 0 : std::min(255.0, c.chars * 1.1 + 1.5);
        EXPECT_DOUBLE_EQ(excel::fittedWidth(c.text), expected) << c.text.toStdString();
        EXPECT_DOUBLE_EQ(excel::fittedWidth(Value(c.text), excel::NumberLook("#,##0")), expected);
    }
    EXPECT_EQ(excel::fittedWidth(Value{}, excel::NumberLook("General")), 0);
}

TEST(ExcelApplication, InternationalIsThatOfFormatCodes) {
    const fixture::ScopedLocale german(kGerman);
    auto app = excel::Application::Create();
    ASSERT_TRUE(app);
    EXPECT_EQ(app->International(3), ".");
    EXPECT_EQ(app->International(4), ",");
    EXPECT_EQ("0" + app->International(3) + "00000000%", "0.00000000%");
}

// Catches: the text format not protecting a type such as "001", a General cell not
// converting, line feeds not wrapping, over-long texts refused instead of cut.
TEST(ExcelRange, AssignmentRules) {
    const fixture::ScopedLocale english(kEnglish);
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    auto sheet = book->ActiveSheet();
    ASSERT_TRUE(sheet);
    sheet->Cells(1, 1).setValue(QStringLiteral("001"));
    EXPECT_EQ(std::get<double>(sheet->Cells(1, 1).Value()), 1);
    sheet->Cells(2, 1).setNumberFormat("@");
    sheet->Cells(2, 1).setValue(QStringLiteral("001"));
    EXPECT_EQ(std::get<QString>(sheet->Cells(2, 1).Value()), "001");
    sheet->Cells(3, 1).setValue(QStringLiteral("Per Cent of \nBytes"));
    EXPECT_TRUE(book->style(sheet->cell(3, 1)->style).wrap);

    // A row array: fields from the left, the rest of the range emptied.
    sheet->Cells(4, 6).setValue(QStringLiteral("old"));
    sheet->range(sheet->Cells(4, 1), sheet->Cells(4, 6)).setValue(QStringList{"a", "2", "3"});
    const auto row = sheet->range(sheet->Cells(4, 1), sheet->Cells(4, 6)).Values();
    ASSERT_EQ(row.size(), 1u);
    EXPECT_EQ(std::get<QString>(row[0][0]), "a");
    EXPECT_EQ(std::get<double>(row[0][2]), 3);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(row[0][5]));

    // 32,767 units at most, and a surrogate pair is never split.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
    QString longText = QString(excel::kMaxCellText - 1, QLatin1Char('x')) + emoji + "tail";
    sheet->Cells(5, 1).setValue(longText);
    const QString kept = std::get<QString>(sheet->Cells(5, 1).Value());
    EXPECT_EQ(kept.size(), excel::kMaxCellText - 1);
    sheet->Cells(6, 1).setValue(QString(40000, QLatin1Char('y')));
    EXPECT_EQ(std::get<QString>(sheet->Cells(6, 1).Value()).size(), excel::kMaxCellText);
}

// Catches: the one-pass ways of the long table (a row put at once, the formats of all its
// columns in one pass) leaving other cells, values or looks than the ranges one by one, or
// numbering the workbook's new looks in another order (the styles part and every "s="
// of the file would change). The sheet holds looks met late and in odd columns: a wrapped
// text among the numbers, a bold cell, a type with a line feed.
TEST(ExcelRange, OnePassTableWaysMatchTheRangesOneByOne) {
    const fixture::ScopedLocale english(kEnglish);
    auto app = excel::Application::Create();
    auto stepwise = app->Workbooks().Add();
    auto onePass = app->Workbooks().Add();
    const QString types[] = {"jpg", "001", "a\nb", "1e5", "", "txt"};
    auto fill = [&](const std::shared_ptr<excel::Workbook>& book, bool fast) {
        auto sheet = book->ActiveSheet();
        sheet->Cells(2, 1).setValue(QStringLiteral("Per Cent of \nBytes"));  // a wrapped look made first
        for (int i = 0; i < 40; ++i) {
            const int r = 4 + i;
            const double numbers[5] = {double(i), 1e6 * i, 0.25, 1.0 / 3, i * 0.01};
            const QString& type = types[i % 6];
            if (fast) {
                sheet->putTextAndNumbers(r, type, numbers, i % 2 ? 5 : 2);
            } else {
                sheet->Cells(r, 1).setNumberFormat("@");
                std::vector<Value> cells{type};
                for (int k = 0; k < (i % 2 ? 5 : 2); ++k) cells.emplace_back(numbers[k]);
                sheet->range(sheet->Cells(r, 1), sheet->Cells(r, 1 + (i % 2 ? 5 : 2))).setValue(cells);
            }
        }
        // Looks met late: a wrapped text in a count column, a bold share.
        sheet->Cells(30, 3).setValue(QStringLiteral("x\ny"));
        sheet->Cells(35, 5).setFontBold(true);
        sheet->Cells(12, 2).setNumberFormat("0.00");
    };
    fill(stepwise, false);
    fill(onePass, true);
    auto a = stepwise->ActiveSheet(), b = onePass->ActiveSheet();
    a->range(a->Cells(4, 2), a->Cells(43, 3)).setNumberFormat("#,##0");
    a->range(a->Cells(4, 4), a->Cells(43, 6)).setNumberFormat("0.00000000%");
    a->range(a->Cells(4, 2), a->Cells(43, 3)).setNumberFormat("#,##0");
    a->range(a->Cells(4, 1), a->Cells(43, 1)).setNumberFormat("@");
    b->range(b->Cells(4, 1), b->Cells(43, 6))
        .setNumberFormats({{2, 3, "#,##0"}, {4, 6, "0.00000000%"}, {2, 3, "#,##0"}, {1, 1, "@"}});

    ASSERT_EQ(stepwise->styleCount(), onePass->styleCount());
    for (size_t i = 0; i < stepwise->styleCount(); ++i)
        EXPECT_TRUE(stepwise->style(uint32_t(i)) == onePass->style(uint32_t(i))) << "style " << i;
    ASSERT_EQ(a->usedRows(), b->usedRows());
    for (int r = 1; r <= a->usedRows(); ++r) {
        ASSERT_EQ(a->row(r).size(), b->row(r).size()) << "row " << r;
        for (int c = 1; c <= int(a->row(r).size()); ++c) {
            EXPECT_EQ(a->cell(r, c)->style, b->cell(r, c)->style) << "row " << r << " column " << c;
            EXPECT_TRUE(a->cell(r, c)->value() == b->cell(r, c)->value()) << "row " << r << " column " << c;
        }
    }
}

// Catches: a change made while a save holds the sheet's cells reaching the save's copy
// (rows changed, or added to a block of rows, in place under the save's reader), and a
// copy or a sheet that loses rows of the blocks the other did not change.
TEST(ExcelWorksheet, ASavesCopyKeepsTheCellsAsTheyWere) {
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    auto sheet = book->ActiveSheet();
    auto text = [](const excel::Worksheet& s, int row) {
        const excel::Cell* c = s.cell(row, 1);
        const auto* t = c ? std::get_if<QString>(&c->value()) : nullptr;
        return t ? *t : QString();
    };
    for (int r = 1; r <= 2500; ++r) sheet->Cells(r, 1).setValue("row " + QString::number(r));
    const auto copy = sheet->copyForSave(true);
    // A row of the first block changed, rows added to the last one and past it.
    sheet->Cells(5, 1).setValue(QStringLiteral("changed"));
    for (int r = 2501; r <= 4200; ++r) sheet->Cells(r, 1).setValue("row " + QString::number(r));
    sheet->Cells(3000, 1).setValue(QStringLiteral("changed too"));
    ASSERT_EQ(copy->usedRows(), 2500);
    ASSERT_EQ(sheet->usedRows(), 4200);
    for (const int r : {1, 5, 1024, 1025, 2048, 2049, 2500}) {
        SCOPED_TRACE(r);
        EXPECT_EQ(text(*copy, r), "row " + QString::number(r));
        EXPECT_EQ(text(*sheet, r), r == 5 ? QStringLiteral("changed") : "row " + QString::number(r));
    }
    EXPECT_EQ(text(*sheet, 3000), "changed too");
    EXPECT_EQ(text(*sheet, 4200), "row 4200");
    EXPECT_EQ(copy->cell(2501, 1), nullptr);
    // A row far below the last one: the rows between are there, empty.
    sheet->Cells(9000, 2).setValue(1.0);
    EXPECT_EQ(sheet->usedRows(), 9000);
    EXPECT_TRUE(sheet->row(6000).empty());
    EXPECT_EQ(text(*sheet, 4200), "row 4200");
}

// Catches: names the file format refuses getting through (the file would not open) or
// good names refused; a refused name changing the sheet's name.
TEST(ExcelWorksheet, NameRules) {
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    auto first = book->ActiveSheet();
    auto second = book->Worksheets().Add(first);
    ASSERT_TRUE(second);
    ASSERT_FALSE(first->setName("C"));
    struct Case { QString name; excel::ErrorCode code; };
    const Case cases[] = {
        {"C(1 of 2)", excel::ErrorCode::None},
        {"Path-12", excel::ErrorCode::None},
        {QString(31, 'n'), excel::ErrorCode::None},
        {QString(32, 'n'), excel::ErrorCode::InvalidName},
        {"", excel::ErrorCode::InvalidName},
        {"a/b", excel::ErrorCode::InvalidName}, {"a\\b", excel::ErrorCode::InvalidName},
        {"a?b", excel::ErrorCode::InvalidName}, {"a*b", excel::ErrorCode::InvalidName},
        {"a[b", excel::ErrorCode::InvalidName}, {"a]b", excel::ErrorCode::InvalidName},
        {"a:b", excel::ErrorCode::InvalidName}, {"'quoted'", excel::ErrorCode::InvalidName},
        {"history", excel::ErrorCode::InvalidName},
        {"c", excel::ErrorCode::DuplicateName},
    };
    for (const Case& c : cases) {
        const QString before = second->Name();
        const excel::Error e = second->setName(c.name);
        EXPECT_EQ(e.code, c.code) << c.name.toStdString();
        if (e) EXPECT_EQ(second->Name(), before) << c.name.toStdString();
    }
}

// Catches names beyond the first 65,536 code points mixed up in the name index: two
// such names that share their second half taken for one (a duplicate let in, a sheet
// lost to lookups), and their letter case minded.
TEST(ExcelWorksheets, NamesBeyondTheBasicPlane) {
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    auto deseret = book->ActiveSheet();
    auto rat = book->Worksheets().Add(deseret);
    auto third = book->Worksheets().Add(rat);
    ASSERT_TRUE(deseret && rat && third);
    const QString capital = QString::fromUcs4(U"\U00010400"), small = QString::fromUcs4(U"\U00010428");
    const QString ratName = QString::fromUcs4(U"\U0001F400");  // the same low surrogate as capital
    ASSERT_FALSE(deseret->setName(capital));
    ASSERT_FALSE(rat->setName(ratName));
    EXPECT_EQ(book->Worksheets().Item(capital), deseret);
    EXPECT_EQ(book->Worksheets().Item(ratName), rat);
    EXPECT_EQ(book->Worksheets().Item(small), deseret);
    EXPECT_EQ(third->setName(capital).code, excel::ErrorCode::DuplicateName);
    EXPECT_EQ(third->setName(small).code, excel::ErrorCode::DuplicateName);
}

// Catches: sheets added in the wrong place or not made active, lookups by name that
// mind case, deleting the last sheet, and a test engine ignoring its row count.
TEST(ExcelWorksheets, AddItemDeleteAndRows) {
    excel::EngineSettings settings;
    settings.sheetsInNewWorkbook = 3;
    auto app = excel::Application::Create(settings);
    auto book = app->Workbooks().Add();
    auto& sheets = book->Worksheets();
    ASSERT_EQ(sheets.Count(), 3);
    EXPECT_EQ(book->ActiveSheet(), sheets.Item(1));
    EXPECT_EQ(sheets.Item(1)->RowsCount(), 1048576);
    auto added = sheets.Add(sheets.Item(sheets.Count()));
    EXPECT_EQ(sheets.Item(4), added);
    EXPECT_EQ(added->Name(), "Sheet4");
    EXPECT_EQ(book->ActiveSheet(), added);
    EXPECT_EQ(sheets.Item("sheet2"), sheets.Item(2));
    EXPECT_EQ(sheets.Item(0), nullptr);
    EXPECT_EQ(sheets.Item(5), nullptr);
    app->setDisplayAlerts(false);
    for (int i = sheets.Count(); i >= 2; --i) EXPECT_FALSE(sheets.Item(i)->Delete());
    app->setDisplayAlerts(true);
    ASSERT_EQ(sheets.Count(), 1);
    EXPECT_EQ(sheets.Item(1)->Delete().code, excel::ErrorCode::LastSheet);
    EXPECT_EQ(book->ActiveSheet(), sheets.Item(1));
    // A deleted sheet takes no more values.
    EXPECT_TRUE(added->isDeleted());
    added->Cells(1, 1).setValue(QStringLiteral("x"));
    EXPECT_TRUE(std::holds_alternative<std::monostate>(added->Cells(1, 1).Value()));

    excel::EngineSettings small;
    small.rowsPerSheet = 20;
    small.maxSheets = 2;
    auto smallApp = excel::Application::Create(small);
    auto smallBook = smallApp->Workbooks().Add();
    EXPECT_EQ(smallBook->ActiveSheet()->RowsCount(), 20);
    EXPECT_TRUE(smallBook->Worksheets().Add(smallBook->ActiveSheet()));
    EXPECT_EQ(smallBook->Worksheets().Add(smallBook->ActiveSheet()), nullptr);
    EXPECT_FALSE(smallBook->ActiveSheet()->Cells(21, 1).isValid());
}

// Catches: wrong absolute addresses for the print titles, and headers past the
// format's 255 characters (the library would drop the whole header) or cut inside
// an "&" code.
TEST(ExcelAddressAndHeaders, AddressesAndHeaderLimit) {
    auto app = excel::Application::Create();
    auto sheet = app->Workbooks().Add()->ActiveSheet();
    const auto header = sheet->range(sheet->Cells(13, 1), sheet->Cells(13, 6));
    EXPECT_EQ(header.Address(), "$A$13:$F$13");
    EXPECT_EQ(header.Rows(1).Address(), "$A$13:$F$13");
    EXPECT_EQ(sheet->Cells(2, 28).Address(), "$AB$2");
    EXPECT_EQ(sheet->Rows(3).Address(), "$3:$3");
    excel::PageSetup page;
    EXPECT_TRUE(page.setPrintTitleRows("$A$13:$F$13"));
    EXPECT_EQ(page.PrintTitleRows(), "$13:$13");
    EXPECT_FALSE(page.setPrintTitleRows("nonsense"));
    EXPECT_EQ(page.PrintTitleRows(), "$13:$13");

    EXPECT_EQ(excel::headerFooterCode("a&&b", "", "Page &P of &N"), "&La&&b&RPage &P of &N");
    const QString longPath = excel::headerFooterText(QStringLiteral("Path: D:\\") + QString(300, 'x') + "&");
    const QString code = excel::headerFooterCode("End\n" + longPath, "", "End Time: 1:00:00");
    EXPECT_LE(code.size(), excel::kMaxHeaderFooter);
    EXPECT_TRUE(code.endsWith("&REnd Time: 1:00:00"));
    const QString cut = excel::headerFooterCode(QString(254, 'x') + "&&", "", "");
    int amps = 0;
    for (qsizetype i = cut.size() - 1; i >= 0 && cut[i] == '&'; --i) ++amps;
    EXPECT_EQ(amps % 2, 0) << cut.toStdString();
}

class ExcelFiles : public testing_files::FolderTest {};

// Catches: a foreign file replaced, the "-k" rule not followed, saves that leave a
// temporary file behind or do not replace our own file.
TEST_F(ExcelFiles, SaveTakesAFreeNameAndReplacesOnlyItsOwnFile) {
    for (const char* foreign : {"Book1.FileTypes.xlsx", "Book1-0.FileTypes.xlsx"}) {
        QFile f(dir.filePath(foreign));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not ours");
    }
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("first"));
    ASSERT_FALSE(book->Save());
    EXPECT_EQ(book->FullName(), files->file("Book1-1.FileTypes.xlsx"));
    EXPECT_TRUE(book->Saved());
    book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("second"));
    EXPECT_FALSE(book->Saved());
    ASSERT_FALSE(book->Save());
    EXPECT_EQ(entries(), QStringList({"Book1-0.FileTypes.xlsx", "Book1-1.FileTypes.xlsx", "Book1.FileTypes.xlsx"}));
    EXPECT_EQ(bytes("Book1.FileTypes.xlsx"), "not ours");
    EXPECT_EQ(bytes("Book1-0.FileTypes.xlsx"), "not ours");
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    const auto dump = testing_files::dumpWorkbook(dir.filePath("Book1-1.FileTypes.xlsx"));
    EXPECT_EQ(testing_files::sheetOf(dump, "Sheet1")["cells"].toObject()["A1"].toObject()["value"].toString(), "second");
}

// Catches: a failed write reported as success, the previous complete file damaged,
// a temporary file left behind; and a failed rename treated the same way.
TEST_F(ExcelFiles, FailedSaveKeepsThePreviousFile) {
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("kept"));
    ASSERT_FALSE(book->Save());
    const QByteArray before = bytes("Book1.FileTypes.xlsx");
    ASSERT_FALSE(before.isEmpty());
    for (int fault = 0; fault < 2; ++fault) {
        files->writesFindDiskFull = fault == 0;
        files->renamesFail = fault == 1;
        book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("lost"));
        const excel::Error e = book->Save();
        EXPECT_EQ(e.code, excel::ErrorCode::CannotWrite) << fault;
        EXPECT_FALSE(book->Saved());
        EXPECT_EQ(bytes("Book1.FileTypes.xlsx"), before) << fault;
        EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"}) << fault;
    }
}

// Catches: Quit leaving a file when no worksheet was ever finished; Visible not
// writing the workbook again or not opening it.
TEST_F(ExcelFiles, QuitAndVisible) {
    {
        auto app = excel::Application::Create();
        auto book = app->Workbooks().Add();
        book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("unfinished"));
        book->setSaved(true);
        app->Quit();
        EXPECT_EQ(app->Workbooks().Add(), nullptr);
    }
    EXPECT_TRUE(entries().isEmpty());

    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    ASSERT_FALSE(book->Save());
    book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("last change"));
    auto untouched = app->Workbooks().Add();  // never saved: gets no file
    ASSERT_FALSE(app->setVisible(true));
    EXPECT_TRUE(book->Saved());
    ASSERT_EQ(files->opened.size(), 1u);
    EXPECT_EQ(files->opened[0].file, files->file("Book1.FileTypes.xlsx"));
    EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
}

// Catches: values, types, formats, bold, alignment, wrapping, widths, page setup and
// print titles not reaching the file as an independent reader sees them.
TEST_F(ExcelFiles, WorkbookReadBackByAnIndependentReader) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    const fixture::ScopedLocale english(kEnglish);
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    auto sheet = book->ActiveSheet();
    ASSERT_FALSE(sheet->setName("Tom & Jerry"));
    auto row = sheet->range(sheet->Cells(2, 1), sheet->Cells(2, 3));
    row.setValue(QStringList{"Type", "Count\nof files", "Bytes"});
    row.setFontBold(true);
    row.setHorizontalAlignment(excel::xlCenter);
    sheet->Cells(3, 1).setNumberFormat("@");
    sheet->range(sheet->Cells(3, 1), sheet->Cells(3, 3)).setValue(QStringList{"1e5", "1,234", "25.00000000%"});
    sheet->Cells(3, 2).setNumberFormat("#,##0");
    sheet->Cells(3, 3).setNumberFormat("0.00000000%");
    sheet->Cells(4, 1).setValue(QStringLiteral("bad ") + QChar(0xDC80));  // a name's invalid byte
    sheet->range(sheet->Cells(2, 1), sheet->Cells(3, 3)).AutoFitColumns();
    excel::PageSetup page = sheet->pageSetup();
    page.Orientation = excel::xlLandscape;
    page.LeftHeader = excel::headerFooterText("End & more") + "\n" + "Drive: C:\\";
    page.RightFooter = "Page &P of &N";
    page.setPrintTitleRows(row.Rows(1).Address());
    sheet->setPageSetup(page);
    sheet->Rows(3).Select();
    ASSERT_FALSE(book->Save());

    const auto dump = testing_files::dumpWorkbook(dir.filePath("Book1.FileTypes.xlsx"));
    ASSERT_FALSE(dump.contains("error")) << dump["error"].toString().toStdString();
    const auto s = testing_files::sheetOf(dump, "Tom & Jerry");
    const auto cells = s["cells"].toObject();
    auto cell = [&](const char* ref) { return cells[ref].toObject(); };
    EXPECT_EQ(cell("A3")["value"].toString(), "1e5");
    EXPECT_EQ(cell("A3")["type"].toString(), "s");
    EXPECT_EQ(cell("B3")["value"].toDouble(), 1234);
    EXPECT_EQ(cell("B3")["format"].toString(), "#,##0");
    EXPECT_DOUBLE_EQ(cell("C3")["value"].toDouble(), 0.25);
    EXPECT_EQ(cell("C3")["type"].toString(), "n");
    EXPECT_EQ(cell("C3")["format"].toString(), "0.00000000%");
    EXPECT_TRUE(cell("B2")["bold"].toBool());
    EXPECT_EQ(cell("B2")["align"].toString(), "center");
    EXPECT_TRUE(cell("B2")["wrap"].toBool());
    EXPECT_EQ(cell("B2")["value"].toString(), "Count\nof files");
    EXPECT_EQ(cell("A4")["value"].toString(), QString::fromUtf8("bad \xEF\xBF\xBD"));
    // Column A fits "Type" (4 characters) and "1e5": 4 * 1.1 + 1.5; B its longest line
    // "of files". The file keeps widths in whole pixels of the standard font.
    auto stored = [](double w) { return std::floor((int(w * 7 + 0.5) + 5) / 7.0 * 256) / 256; };
    EXPECT_DOUBLE_EQ(s["widths"].toObject()["A"].toDouble(), stored(4 * 1.1 + 1.5));
    EXPECT_DOUBLE_EQ(s["widths"].toObject()["B"].toDouble(), stored(8 * 1.1 + 1.5));
    EXPECT_EQ(s["heights"].toObject()["2"].toDouble(), 30);
    EXPECT_EQ(s["orientation"].toString(), "landscape");
    EXPECT_EQ(s["header"].toObject()["left"].toString(), "End && more\nDrive: C:\\");
    EXPECT_EQ(s["footer"].toObject()["right"].toString(), "Page &P of &N");
    EXPECT_EQ(s["print_title_rows"].toString(), "$2:$2");
    EXPECT_EQ(s["selection"].toString(), "A3:XFD3");
}

// Catches: a character XML cannot hold (U+FFFE and U+FFFF are valid UTF-8 in a file
// name, a control character can come in through a plain text) written raw, which
// leaves a workbook no reader opens; such a character shows as U+FFFD.
TEST_F(ExcelFiles, CharactersXmlCannotHoldKeepTheFileReadable) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    const QChar cases[] = {QChar(0xFFFF), QChar(0xFFFE), QChar(0x01), QChar(0x1F)};
    for (const QChar bad : cases) {
        SCOPED_TRACE(int(bad.unicode()));
        for (const QString& f : entries()) QFile::remove(dir.filePath(f));
        auto app = excel::Application::Create();
        auto book = app->Workbooks().Add();
        auto sheet = book->ActiveSheet();
        const QString text = QStringLiteral("a") + bad + QStringLiteral("b");
        sheet->Cells(1, 1).setValue(text);
        excel::PageSetup page = sheet->pageSetup();
        page.LeftHeader = text;
        page.LeftFooter = text;
        sheet->setPageSetup(page);
        ASSERT_FALSE(book->Save());
        const auto dump = testing_files::dumpWorkbook(dir.filePath("Book1.FileTypes.xlsx"));
        ASSERT_FALSE(dump.contains("error")) << dump["error"].toString().toStdString();
        const auto s = testing_files::sheetOf(dump, "Sheet1");
        const QString shown = QStringLiteral("a") + QChar(0xFFFD) + QStringLiteral("b");
        EXPECT_EQ(s["cells"].toObject()["A1"].toObject()["value"].toString(), shown);
        EXPECT_EQ(s["header"].toObject()["left"].toString(), shown);
        EXPECT_EQ(s["footer"].toObject()["left"].toString(), shown);
    }
}

// Catches: a long sheet's pieces joined wrongly (a lost, doubled or misplaced row, a
// bad checksum at a piece's edge), numbers not read back as the same double, and a save
// that stores a sheet from an earlier save although it changed since.
TEST_F(ExcelFiles, LongSheetAndChangesBetweenSavesReadBackExactly) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    const double numbers[] = {0.1, 1e-12, 123456789012345.0, 1e20, -0.5, 2147483647.0, 1.0 / 3.0, 0.0};
    const int rows = 10000;  // several pieces compressed apart
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    auto sheet = book->ActiveSheet();
    for (int r = 1; r <= rows; ++r)
        sheet->range(sheet->Cells(r, 1), sheet->Cells(r, 2))
            .setValue(std::vector<excel::Value>{QStringLiteral("t%1 <&>").arg(r), numbers[r % 8] * r});
    ASSERT_FALSE(book->Save());
    sheet->Cells(rows, 1).setValue(QStringLiteral("changed"));
    ASSERT_FALSE(book->Save());

    const auto dump = testing_files::dumpWorkbook(dir.filePath("Book1.FileTypes.xlsx"));
    ASSERT_FALSE(dump.contains("error")) << dump["error"].toString().toStdString();
    const auto s = testing_files::sheetOf(dump, "Sheet1");
    const auto cells = s["cells"].toObject();
    EXPECT_EQ(s["max_row"].toInt(), rows);
    int wrong = 0;
    for (int r = 1; r <= rows && wrong < 5; ++r) {
        const QString type = r == rows ? QStringLiteral("changed") : QStringLiteral("t%1 <&>").arg(r);
        const auto a = cells[QStringLiteral("A%1").arg(r)].toObject(), b = cells[QStringLiteral("B%1").arg(r)].toObject();
        if (a["value"].toString() != type || b["value"].toDouble() != numbers[r % 8] * r) {
            ++wrong;
            ADD_FAILURE() << "row " << r << ": " << a["value"].toString().toStdString() << " "
                          << b["value"].toDouble();
        }
    }
}

// Catches: a sheet stored from an earlier save with its tab still selected after another
// sheet became the active one; two selected tabs group the sheets, and an edit in the
// reader would change both.
TEST_F(ExcelFiles, OnlyTheActiveSheetsTabIsSelectedAfterEverySave) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("first"));
    ASSERT_FALSE(book->Save());
    auto& sheets = book->Worksheets();
    auto second = sheets.Add(sheets.Item(sheets.Count()));
    second->Cells(1, 1).setValue(QStringLiteral("second"));
    ASSERT_FALSE(book->Save());

    const auto dump = testing_files::dumpWorkbook(dir.filePath("Book1.FileTypes.xlsx"));
    ASSERT_FALSE(dump.contains("error")) << dump["error"].toString().toStdString();
    EXPECT_EQ(dump["active"].toString(), second->Name());
    EXPECT_FALSE(testing_files::sheetOf(dump, "Sheet1")["tab_selected"].toBool());
    EXPECT_TRUE(testing_files::sheetOf(dump, second->Name())["tab_selected"].toBool());
}

}  // namespace
