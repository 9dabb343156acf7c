// The workbook writer's own guarantees: texts that readers would decode as escapes, a
// sheet reused from the last save only while it is unchanged, faults inside the
// compression, and saves flushed to the disk.

#include "runs/excel/Excel.h"
#include "runs/excel/XlsxFile.h"
#include "runs/excel/PosixFileServices.h"
#include "runs/excel/WorkbookDump.h"
#include "runs/excel/ZipParts.h"
#include "system/LocaleFormat.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <functional>

namespace {

class WriterFiles : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        fmt::setLocaleForTests(&english);
        files = std::make_unique<testing_files::PosixFileServices>(dir.path());
        override_ = std::make_unique<win::ServicesOverride>(*files);
    }
    void TearDown() override { fmt::setLocaleForTests(nullptr); }
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }
    QByteArray bytes(const QString& name) const {
        QFile f(dir.filePath(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    const QLocale english{QLocale::English, QLocale::UnitedStates};
    QTemporaryDir dir;
    std::unique_ptr<testing_files::PosixFileServices> files;
    std::unique_ptr<win::ServicesOverride> override_;
};

// Texts that look like the format's escaped characters, and texts that only come close.
const QString kEscapeLike[] = {
    QStringLiteral("Shared_x0020_Documents"), QStringLiteral("_x0041_"),       QStringLiteral("line_x000D_break"),
    QStringLiteral("_X00fF_ upper"),          QStringLiteral("_x005F_"),       QStringLiteral("__x0041__x0042__"),
    QStringLiteral("_x12_ short"),            QStringLiteral("_x004G_ not hex"), QStringLiteral("_x0041 open"),
};

// What a reader that does not decode the escapes shows: the text as the file holds it.
QString asStored(QString text) {
    static const QRegularExpression escapeLike(QStringLiteral("_(?=[xX][0-9A-Fa-f]{4}_)"));
    return text.replace(escapeLike, QStringLiteral("_x005F_"));
}

// Catches: a text holding "_x" + four hex digits + "_" written as it is, which readers
// that follow the format (SheetJS here, Excel too) show as another character ("_x0041_"
// as "A", "_x000D_" as a line break) - in cells, sheet names, print titles, headers and
// footers - and an escape that breaks the file for a reader that does not decode.
TEST_F(WriterFiles, EscapeLikeTextsReadBackAsWritten) {
    const QString sheetJs = testing_files::sheetJsMissing();
    const bool openpyxl = testing_files::haveWorkbookReader();
    if (!sheetJs.isEmpty() && !openpyxl) GTEST_SKIP() << sheetJs.toStdString() << "; python3-openpyxl is not installed";
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    auto first = book->ActiveSheet();
    ASSERT_FALSE(first->setName(QStringLiteral("_x0041_")));
    auto second = book->Worksheets().Add(first);
    ASSERT_FALSE(second->setName(QStringLiteral("Shared_x0020_D")));
    int row = 0;
    for (const QString& text : kEscapeLike) {
        first->Cells(++row, 1).setNumberFormat(QStringLiteral("@"));
        first->Cells(row, 1).setValue(text);
    }
    second->Cells(1, 1).setValue(kEscapeLike[0]);
    excel::PageSetup page = first->pageSetup();
    page.LeftHeader = QStringLiteral("Path: C:\\Shared_x0020_Documents\\");
    page.LeftFooter = QStringLiteral("Worksheet: ") + first->Name();
    page.setPrintTitleRows(QStringLiteral("$2:$2"));
    first->setPageSetup(page);
    ASSERT_FALSE(book->Save());
    const QString file = dir.filePath(QStringLiteral("Book1.FileTypes.xlsx"));

    if (sheetJs.isEmpty()) {
        const auto dump = testing_files::dumpWithSheetJs(file);
        ASSERT_FALSE(dump.contains("error")) << dump["error"].toString().toStdString();
        EXPECT_EQ(testing_files::sheetNames(dump), QStringList({"_x0041_", "Shared_x0020_D"}));
        const auto cells = testing_files::sheetOf(dump, "_x0041_")["cells"].toObject();
        for (int r = 1; r <= row; ++r) {
            const auto cell = cells[QStringLiteral("A%1").arg(r)].toObject();
            EXPECT_EQ(cell["value"].toString(), kEscapeLike[r - 1]) << r;
            EXPECT_EQ(cell["type"].toString(), "s") << r;
        }
        EXPECT_EQ(testing_files::sheetOf(dump, "Shared_x0020_D")["cells"].toObject()["A1"].toObject()["value"].toString(),
                  kEscapeLike[0]);
        const auto names = dump["names"].toArray();
        ASSERT_EQ(names.size(), 1);
        EXPECT_EQ(names[0].toObject()["ref"].toString(), "'_x0041_'!$2:$2");
    } else {
        std::cout << "[ SKIPPED  ] the SheetJS half: " << sheetJs.toStdString() << "\n";
    }

    if (!openpyxl) GTEST_SKIP() << "python3-openpyxl is not installed (SheetJS passed)";
    const auto dump = testing_files::dumpWorkbook(file);
    ASSERT_FALSE(dump.contains("error")) << dump["error"].toString().toStdString();
    // openpyxl decodes the escapes of headers and footers, not those of cells and names.
    EXPECT_EQ(testing_files::sheetNames(dump), QStringList({asStored("_x0041_"), asStored("Shared_x0020_D")}));
    const auto s = dump["sheets"].toArray()[0].toObject();
    for (int r = 1; r <= row; ++r)
        EXPECT_EQ(s["cells"].toObject()[QStringLiteral("A%1").arg(r)].toObject()["value"].toString(),
                  asStored(kEscapeLike[r - 1]))
            << r;
    EXPECT_EQ(s["header"].toObject()["left"].toString(), "Path: C:\\Shared_x0020_Documents\\");
    EXPECT_EQ(s["footer"].toObject()["left"].toString(), "Worksheet: _x0041_");
}

// A workbook of two sheets with something of every kind a sheet keeps.
struct TwoSheets {
    std::shared_ptr<excel::Application> app = excel::Application::Create();
    std::shared_ptr<excel::Workbook> book = app->Workbooks().Add();
    std::shared_ptr<excel::Worksheet> first, second;
    TwoSheets() {
        first = book->ActiveSheet();
        (void)first->setName(QStringLiteral("Data"));
        auto header = first->range(first->Cells(3, 1), first->Cells(3, 3));
        header.setValue(QStringList{"Type", "Count", "Bytes"});
        header.setFontBold(true);
        for (int r = 4; r <= 8; ++r)
            first->range(first->Cells(r, 1), first->Cells(r, 3))
                .setValue(std::vector<excel::Value>{QStringLiteral("t%1").arg(r), double(r), double(r * 1000)});
        first->range(first->Cells(4, 2), first->Cells(8, 3)).setNumberFormat(QStringLiteral("#,##0"));
        first->range(first->Cells(3, 1), first->Cells(8, 3)).AutoFitColumns();
        // Written after the fitting: fitting again changes the widths.
        first->Cells(1, 1).setValue(QStringLiteral("a title longer than every column of the table"));
        excel::PageSetup page = first->pageSetup();
        page.Orientation = excel::xlLandscape;
        page.LeftHeader = QStringLiteral("left");
        page.RightFooter = QStringLiteral("Page &P of &N");
        page.setPrintTitleRows(QStringLiteral("$3:$3"));
        first->setPageSetup(page);
        first->Rows(3).Select();
        second = book->Worksheets().Add(first);
        second->Cells(1, 1).setValue(QStringLiteral("other"));
        book->activate(first);
    }
};

// The names of the parts two archives do not hold alike, leaving out the file's
// properties (they hold the time of the save).
QStringList differing(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    QStringList names;
    for (const auto& [name, text] : a)
        if (!b.count(name) || b.at(name) != text) names << QString::fromStdString(name);
    for (const auto& [name, text] : b)
        if (!a.count(name)) names << QString::fromStdString(name);
    names.removeAll(QStringLiteral("docProps/core.xml"));
    return names;
}

void changePage(excel::Worksheet& sheet, const std::function<void(excel::PageSetup&)>& change) {
    excel::PageSetup page = sheet.pageSetup();
    change(page);
    sheet.setPageSetup(page);
}

// Catches: a sheet stored from the last save although it changed since (a caller that
// did not say so, a change that does not move the sheet's version on): the file would
// show the old sheet. Each kind of change is made through the public members alone,
// and the save must equal a save made from nothing of the same workbook.
TEST_F(WriterFiles, EveryKindOfChangeReachesTheNextSave) {
    using Change = std::function<void(TwoSheets&)>;
    struct Case { const char* what; Change change; };
    const Case cases[] = {
        {"a cell's value", [](TwoSheets& w) { w.first->Cells(4, 1).setValue(QStringLiteral("changed")); }},
        {"a row of values", [](TwoSheets& w) {
             w.first->range(w.first->Cells(5, 1), w.first->Cells(5, 3)).setValue(QStringList{"u", "1", "2"}); }},
        {"a block of values", [](TwoSheets& w) {
             w.first->range(w.first->Cells(6, 2), w.first->Cells(7, 3)).setValues({{1.0, 2.0}, {3.0, 4.0}}); }},
        {"a cell emptied", [](TwoSheets& w) { w.first->Cells(8, 1).setValue(excel::Value{}); }},
        {"a number format", [](TwoSheets& w) { w.first->Cells(4, 3).setNumberFormat(QStringLiteral("0.00")); }},
        {"bold", [](TwoSheets& w) { w.first->Cells(4, 1).setFontBold(true); }},
        {"alignment", [](TwoSheets& w) { w.first->Cells(4, 1).setHorizontalAlignment(excel::xlRight); }},
        {"a wrapped text (row height)", [](TwoSheets& w) { w.first->Cells(5, 1).setValue(QStringLiteral("two\nlines")); }},
        {"fitted widths", [](TwoSheets& w) { w.first->range(w.first->Cells(1, 1), w.first->Cells(8, 3)).AutoFitColumns(); }},
        {"a column width", [](TwoSheets& w) { w.first->setColumnWidth(2, 30); }},
        {"selected rows", [](TwoSheets& w) { w.first->Rows(5).Select(); }},
        {"selected rows put", [](TwoSheets& w) { w.first->selectRows(6, 7); }},
        {"orientation", [](TwoSheets& w) { changePage(*w.first, [](excel::PageSetup& p) { p.Orientation = excel::xlPortrait; }); }},
        {"a header", [](TwoSheets& w) { changePage(*w.first, [](excel::PageSetup& p) { p.CenterHeader = "centre"; }); }},
        {"a footer", [](TwoSheets& w) { changePage(*w.first, [](excel::PageSetup& p) { p.LeftFooter = "foot"; }); }},
        {"print titles", [](TwoSheets& w) { changePage(*w.first, [](excel::PageSetup& p) { p.setPrintTitleRows("$4:$5"); }); }},
        {"fitting to pages", [](TwoSheets& w) { changePage(*w.first, [](excel::PageSetup& p) { p.FitToPagesWide = 1; }); }},
        {"the name", [](TwoSheets& w) { ASSERT_FALSE(w.first->setName(QStringLiteral("Renamed"))); }},
        {"the active sheet", [](TwoSheets& w) { w.book->activate(w.second); }},
        {"a sheet deleted", [](TwoSheets& w) { ASSERT_FALSE(w.second->Delete()); }},
        {"a sheet added", [](TwoSheets& w) { w.book->Worksheets().Add(w.second)->Cells(2, 2).setValue(5.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& f : entries()) QFile::remove(dir.filePath(f));
        TwoSheets w;
        ASSERT_FALSE(w.book->Save());
        const auto before = testing_files::zipPartsOfFile(dir.filePath("Book1.FileTypes.xlsx"));
        c.change(w);
        EXPECT_FALSE(w.book->Saved());
        ASSERT_FALSE(w.book->Save());
        const auto saved = testing_files::zipPartsOfFile(dir.filePath("Book1.FileTypes.xlsx"));

        excel::SavedParts nothing;
        std::string fresh;
        ASSERT_TRUE(excel::writeXlsx(
            *w.book, nothing,
            [&](const char* data, size_t size) {
                fresh.append(data, size);
                return true;
            },
            nullptr));
        const auto expected = testing_files::zipParts(QByteArray::fromStdString(fresh));
        ASSERT_FALSE(saved.empty());
        ASSERT_FALSE(expected.empty());
        EXPECT_FALSE(differing(saved, before).isEmpty()) << "the change did not reach the file";
        EXPECT_EQ(differing(saved, expected).join(' ').toStdString(), "");
    }
}

}  // namespace
