/*
 * Fills the run's workbook with a table for each target, spread over as many worksheets as its
 * rows need, and asks for saves as sheets are done. ObtainFirstWorksheet, SetSheetGeometry and
 * CountSheets prepare a target in that order, WriteRow adds its rows, and FinishTarget dresses the
 * last sheet and names them all. WorkbookTarget carries the position and the sheets' names between
 * these calls; MainState holds the workbook, the formats and the saver that targets share. A sheet
 * still being filled is held back from saves and released just before the save meant to contain
 * it.
 */
#include "runs/WorkbookReport.h"

#include "runs/Checkpointer.h"
#include "runs/ReportLines.h"
#include "runs/excel/Excel.h"
#include "system/LocaleFormat.h"
#include "system/RoundUp.h"
#include "system/services/SystemServices.h"

#include <QFile>

#include <optional>

namespace runs {

namespace {

const QString kTitle = QStringLiteral("Ploverix");

// RowText's fields for `columns` cells. The numbers are the last fields; should the
// type itself hold a tab, the surplus leading fields are joined back into the type, so
// no number ever lands in the wrong column.
QStringList rowFields(const QString& rowText, int columns) {
    // With 3 columns, a type of "a", a tab and "b" with count 7 and 900 bytes splits into 4
    // fields; one pass joins the first two and leaves the type, 7 and 900. A row with too few
    // fields is returned as it is.
    QStringList fields = rowText.split(QLatin1Char('\t'));
    while (fields.size() > columns) {
        fields[0] += QLatin1Char('\t') + fields[1];
        fields.removeAt(1);
    }
    return fields;
}

// Has to agree with the captions in TableHeader and the fields of RowText: type, count and bytes,
// then three percentages when they are asked for.
int tableColumns(bool includePerCent) { return includePerCent ? 6 : 3; }

// Tags of the targets' asks for saves, and the last one whose failure was told: a run
// whose disk is full hears of it once per target, not once per save.
int g_lastSaveTag = 0;
// ObtainFirstWorksheet increments before it assigns, so tags start at 1 and the 0 here cannot
// silence the first target.
int g_failureToldFor = 0;

// Stops in mid-sentence on purpose: tellSaveFailures adds a line break and the path of the file.
const QString kMovedWorkbook = QStringLiteral(
    "The workbook's earlier file was moved away or another file took its name; that file is left as it is, "
    "and the workbook is now written to");

}  // namespace

// CreateWorksheet splits this at the tabs, one caption to a cell. The \n inside a caption is a
// line break within its cell, not a new row.
QString WorkbookReport::TableHeader(bool IncludePerCent) {
    if (!IncludePerCent) return QStringLiteral("Type\tCount\tBytes");
    return QStringLiteral(
        "Type\tCount\tBytes\tPer Cent of \nBytes in Files\tPer Cent of \nBytes on the Drive\tCumulative\nPerCent of "
        "Bytes on the Drive");
}

// Without dialogs the text is dropped, so callers also record a failure in the target where it
// matters.
void WorkbookReport::message(const QString& text, int style) {
    if (controls_.dialogs) controls_.dialogs->MsgBox(text, style, kTitle);
}

// The first target takes the workbook's active sheet, later ones add their own. A missing workbook
// and a missing sheet end alike: a message, TargetToWorkbook switched off and false, before a save
// tag is used or a sheet held back.
bool WorkbookReport::ObtainFirstWorksheet(WorkbookTarget& target) {
    std::shared_ptr<excel::Worksheet> sheet;
    if (auto book = state_.ExcelWorkbook) {
        if (state_.FirstSheetUsed) {
            auto& sheets = book->Worksheets();
            sheet = sheets.Add(sheets.Item(sheets.Count()));
        } else {
            state_.FirstSheetUsed = true;
            sheet = book->ActiveSheet();
        }
    }
    if (!sheet) {
        message(QStringLiteral("Could not create Microsoft Excel worksheet for ") + target.ReportName +
                    QStringLiteral("."),
                forms::vbOKOnly);
        target.TargetToWorkbook = false;
        return false;
    }
    target.TargetSheet = sheet;
    target.SaveTag = ++g_lastSaveTag;
    // Until it is finished, the sheet stays out of the saves the run asks for.
    if (auto book = state_.ExcelWorkbook) book->holdBack(sheet, true);
    target.RowsPerSheet = sheet->RowsCount();
    target.TargetSheets = QStringList{sheet->Name()};
    return true;
}

// The head is followed by the summary, the table header and the data. A drive's 11 head lines put
// the summary in row 12, the table header in 13 and the data from 14 on. CurrentRow is the last
// row filled, so it starts one above the data and the row writers add 1 before they write.
void WorkbookReport::SetSheetGeometry(WorkbookTarget& target, bool IsPath) {
    target.HeaderLines = IsPath ? 6 : 11;
    target.FirstDataRow = target.HeaderLines + 3;
    target.CurrentRow = target.FirstDataRow - 1;
}

// LastTypeIndex counts from 0; below 0 there are no types, and the head alone still takes one
// sheet. RowsPerSheet and HeaderLines must be set before this is called.
void WorkbookReport::CountSheets(WorkbookTarget& target, int32_t LastTypeIndex) {
    target.SheetNumber = 0;
    if (LastTypeIndex < 0) {
        target.SheetCount = 1;
        return;
    }
    // The data rows one sheet can hold, the same number after which afterRow turns to a new sheet.
    // With 1000 rows and 11 head lines it is 987, so 2000 types give 2.03 and need 3 sheets. The
    // test for at least 1 keeps the division away from zero and negative room.
    const double perSheet = double(target.RowsPerSheet) - double(target.HeaderLines + 2);
    target.SheetCount = perSheet >= 1 ? gen::RoundUp(double(LastTypeIndex + 1) / perSheet) : 1;
}

void WorkbookReport::WriteRow(WorkbookTarget& target, const ReportLines& lines, const QString& RowText,
                              bool lastRow) {
    if (!target.TargetSheet) return;
    const QStringList fields = rowFields(RowText, tableColumns(state_.IncludePerCent));
    // One row put in as text is enough to make CreateWorksheet read the sheet's number columns in
    // again.
    target.TextRowsOnSheet = true;
    putRow(target, std::vector<excel::Value>(fields.begin(), fields.end()));
    afterRow(target, lines, lastRow);
}

// Stores the numbers directly instead of having the engine read them from text. That is done only
// where both ways give equal cells; otherwise the row goes through the overload above, and both
// kinds may meet on one sheet.
void WorkbookReport::WriteRow(WorkbookTarget& target, const ReportLines& lines, const RowValues& row, bool lastRow) {
    if (!target.TargetSheet) return;
    const bool perCent = state_.IncludePerCent;
    std::optional<double> shares[3];
    bool typed = typedCellsMatchTexts();
    if (typed && perCent) {
        const double fractions[3] = {row.ShareOfFiles, row.ShareOfDrive, row.CumulativeShare};
        for (int i = 0; i < 3; ++i) {
            // The cell gets the percentage as shown, not the raw fraction, because that is what
            // reading the text would give. One share without such a value sends the whole row by
            // its text.
            shares[i] = fmt::PercentShown(fractions[i]);
            if (!shares[i]) typed = false;
        }
    }
    if (!typed) {
        WriteRow(target, lines,
                 RowText(perCent, row.TypeName, row.Count, row.Bytes, row.ShareOfFiles, row.ShareOfDrive,
                         row.CumulativeShare),
                 lastRow);
        return;
    }
    // The type stays text whatever it looks like ("001", "1e5"), the numbers follow.
    double numbers[5] = {double(row.Count), double(row.Bytes)};
    if (perCent)
        for (int i = 0; i < 3; ++i) numbers[2 + i] = *shares[i] * 0.01;  // as "25.5%" reads: 0.255
    target.CurrentRow += 1;
    target.TargetSheet->putTextAndNumbers(target.CurrentRow, row.TypeName, numbers, perCent ? 5 : 2);
    afterRow(target, lines, lastRow);
}

// Tries sample numbers to see whether the engine reads the program's formatted texts back as the
// values WriteRow would store. One mismatch sends rows by their texts until the locale changes.
bool WorkbookReport::typedCellsMatchTexts() {
    // Asked for every row: the check runs once per locale.
    static std::optional<QLocale> checkedFor;
    static bool matches = false;
    const QLocale& locale = fmt::locale();
    if (checkedFor && *checkedFor == locale) return matches;
    checkedFor = locale;
    matches = true;
    for (const int64_t x : {int64_t(0), int64_t(7), int64_t(1234), int64_t(1234567), int64_t(2147483647),
                            int64_t(123456789012345)}) {
        const auto grouped = excel::readNumber(fmt::N(x), locale);
        const auto plain = excel::readNumber(QString::number(x), locale);
        if (!grouped || *grouped != double(x) || !plain || *plain != double(x)) matches = false;
    }
    for (const double f : {0.0, 0.25, 0.123456789012, 1.0 / 3.0, 12.3456789, 0.0000000049, 1e-12}) {
        const auto read = excel::readNumber(fmt::P(f), locale);
        const auto shown = fmt::PercentShown(f);
        // Compared exactly, with the same multiplication by 0.01 as in WriteRow. Dividing by 100
        // in one of the two places could differ in the last bit, and the test would no longer
        // speak for the cells.
        if (!read || !shown || *read != *shown * 0.01) matches = false;
    }
    return matches;
}

void WorkbookReport::putRow(WorkbookTarget& target, const std::vector<excel::Value>& cells) {
    auto sheet = target.TargetSheet;
    target.CurrentRow += 1;
    const int columns = tableColumns(state_.IncludePerCent);
    // The type stays text whatever it looks like ("001", "1e5"): the cell is text
    // before the row goes in.
    static const QString text = QStringLiteral("@");
    excel::Range first = sheet->Cells(target.CurrentRow, 1);
    first.setNumberFormat(text);
    sheet->range(first, sheet->Cells(target.CurrentRow, columns)).setValue(cells);
}

// Turns to a new sheet only when this one is full and more rows follow, so a table ending on the
// last row leaves no empty sheet and the number stays in step with CountSheets. The full sheet is
// dressed, released and then saved; released after the save was asked for, it could be missing
// from it.
void WorkbookReport::afterRow(WorkbookTarget& target, const ReportLines& lines, bool lastRow) {
    if (target.CurrentRow == target.RowsPerSheet && !lastRow) {
        CreateWorksheet(target, lines);
        // The finished sheet goes to the file while the table goes on.
        if (auto book = state_.ExcelWorkbook) book->holdBack(target.TargetSheet, false);
        saveWorkbook(target);
        std::shared_ptr<excel::Worksheet> next;
        if (auto book = state_.ExcelWorkbook) {
            auto& sheets = book->Worksheets();
            next = sheets.Add(sheets.Item(sheets.Count()));
        }
        state_.FirstSheetUsed = true;
        if (!next) {
            // CreateWorksheet has already counted the full sheet, so SheetNumber + 1 names the one
            // that failed: after the first of three, "(2 of 3)".
            message(QStringLiteral("Could not create Microsoft Excel worksheet for ") + target.ReportName +
                        QStringLiteral("(") + QString::number(target.SheetNumber + 1) + QStringLiteral(" of ") +
                        QString::number(target.SheetCount) + QStringLiteral(")."),
                    forms::vbOKOnly);
            target.TargetToWorkbook = false;
        } else {
            // Relies on the sheet just added being the active one.
            target.TargetSheet = state_.ExcelWorkbook->ActiveSheet();
            state_.ExcelWorkbook->holdBack(target.TargetSheet, true);
            target.TargetSheets.append(target.TargetSheet->Name());
        }
        target.CurrentRow = target.FirstDataRow - 1;
    }
}

// Adds no sheet, despite its name: it gives the current one its head, formats and page setup once
// its rows are in. afterRow calls it for a full sheet, FinishTarget for the last.
void WorkbookReport::CreateWorksheet(WorkbookTarget& target, const ReportLines& lines) {
    auto sheet = target.TargetSheet;
    state_.WorksheetCreated = true;
    target.SheetNumber += 1;
    if (controls_.txtProgress || controls_.progressText) {
        const QString text = QStringLiteral("Creating worksheet ") + QString::number(target.SheetNumber) +
                             QStringLiteral(" of ") + QString::number(target.SheetCount);
        if (controls_.txtProgress) {
            controls_.txtProgress->setText(text);
            controls_.txtProgress->Refresh();
        } else {
            controls_.progressText(text);
        }
    }
    if (!sheet) return;
    // When no row was written, r is f - 1, so the ranges from f to r are then given their lower
    // corner first.
    const int h = target.HeaderLines, f = target.FirstDataRow, r = target.CurrentRow;
    const bool perCent = state_.IncludePerCent;
    const int columns = tableColumns(perCent);
    auto cells = [&](int row1, int col1, int row2, int col2) {
        return sheet->range(sheet->Cells(row1, col1), sheet->Cells(row2, col2));
    };
    // A long table takes each of these steps some milliseconds: the run tells its view
    // how it goes between them.

    sheet->Cells(h + 1, 1).setValue(lines.SummaryLine);
    excel::Range header = cells(h + 2, 1, h + 2, columns);
    if (lines.FileCount != 0) header.setValue(TableHeader(perCent).split(QLatin1Char('\t')));
    // Cells filled from the rows' values hold their numbers already, and nothing below
    // touches the looks until the formats are all in: the table's columns take them in one
    // pass. Rows put in as text are read in again between the first format and the others.
    const bool formatsAtOnce = !target.TextRowsOnSheet;
    if (formatsAtOnce) {
        // The same formats in the same order as the path for text rows applies one by one, with
        // the count format on columns 2 and 3 both before and after the percentages.
        std::vector<excel::Range::ColumnFormat> steps{{2, 3, state_.CountFormat}};
        if (perCent) steps.push_back({4, 6, state_.PercentFormat});
        steps.push_back({2, 3, state_.CountFormat});
        steps.push_back({1, 1, QStringLiteral("@")});
        cells(f, 1, r, columns).setNumberFormats(steps);
    } else {
        cells(f, 2, r, 3).setNumberFormat(state_.CountFormat);
    }
    checkpoint();

    // The settings are changed in a local object and reach the sheet only with setPageSetup below.
    excel::PageSetup page = sheet->pageSetup();
    page.Orientation = excel::xlLandscape;
    page.LeftHeader = excel::headerFooterText(lines.EndText) + QLatin1Char('\n') + excel::headerFooterText(lines.TargetLine);
    page.RightHeader = excel::headerFooterText(lines.EndText);
    // &P and &N are Excel's codes for the page number and the number of pages, so this text does
    // not pass through headerFooterText.
    page.RightFooter = QStringLiteral("Page &P of &N");
    page.LeftFooter = QStringLiteral("Worksheet: ") + excel::headerFooterText(sheet->Name());
    page.setPrintTitleRows(header.Rows(1).Address());
    // The whole width of the table on each page, so that every page shows the Type
    // column beside the numbers; as many pages down as the table needs.
    page.FitToPagesWide = 1;
    page.FitToPagesTall = 0;
    sheet->setPageSetup(page);

    // Cells filled from the rows' values hold their numbers already.
    excel::Range numbers = cells(f, 2, r, perCent ? 6 : 3);
    if (target.TextRowsOnSheet) numbers.setValues(numbers.Values());
    // Cleared so that the next sheet of the target is judged by its own rows.
    target.TextRowsOnSheet = false;
    checkpoint();
    if (!formatsAtOnce) {
        if (perCent) cells(f, 4, r, 6).setNumberFormat(state_.PercentFormat);
        checkpoint();
        cells(f, 2, r, 3).setNumberFormat(state_.CountFormat);
        checkpoint();
        cells(f, 1, r, 1).setNumberFormat(QStringLiteral("@"));
        checkpoint();
    }

    header.setHorizontalAlignment(excel::xlCenter);
    header.setFontBold(true);
    // Starts at the table header, so the long summary and head lines above do not widen the Type
    // column.
    cells(f - 1, 1, r, 6).AutoFitColumns();
    checkpoint();

    sheet->Cells(1, 1).setValue(lines.StartText);
    sheet->Cells(2, 1).setValue(lines.EndText);
    sheet->Cells(3, 1).setValue(lines.TargetLine);
    sheet->Cells(3, 1).setFontBold(true);
    sheet->Cells(4, 1).setValue(VolumeNameLine(lines));
    sheet->Cells(5, 1).setValue(SerialLine(lines));
    sheet->Cells(6, 1).setValue(FileSystemLine(lines));
    if (!lines.IsPath) {
        sheet->Cells(7, 1).setValue(lines.Drive.TotalLine);
        sheet->Cells(8, 1).setValue(lines.Drive.FreeLine);
        sheet->Cells(9, 1).setValue(lines.Drive.AvailableLine);
        sheet->Cells(10, 1).setValue(lines.Drive.UsedLine);
        sheet->Cells(11, 1).setValue(lines.Drive.UsedShareLine);
    }
    if (!lines.ExcludedLine.isEmpty()) sheet->Cells(h, 1).setValue(lines.ExcludedLine);
    sheet->Rows(3).Select();
}

// Dresses the last sheet, then goes over all the target's sheets again: those filled earlier carry
// the end line of that moment and a provisional name. The sheets are released before the save at
// the end, so it can take them in.
void WorkbookReport::FinishTarget(WorkbookTarget& target, const ReportLines& lines) {
    CreateWorksheet(target, lines);
    auto finish = [&](const std::shared_ptr<excel::Worksheet>& sheet, const QString& name) {
        if (!sheet) return;
        (void)sheet->setName(name);  // a refused name: the sheet keeps its own
        excel::PageSetup page = sheet->pageSetup();
        // Read back after the renaming, so the footer shows the name the sheet really has, even
        // when the new one was refused.
        page.LeftFooter = QStringLiteral("Worksheet: ") + excel::headerFooterText(sheet->Name());
        page.RightHeader = excel::headerFooterText(lines.EndText);
        sheet->setPageSetup(page);
        sheet->Cells(2, 1).setValue(lines.EndText);
        if (auto book = state_.ExcelWorkbook) book->holdBack(sheet, false);
    };
    if (target.SheetCount == 1) {
        finish(target.TargetSheet, target.ReportName);
    } else if (auto book = state_.ExcelWorkbook) {
        // TargetSheets keeps the names the sheets had when they were added, so each is found by
        // its old name and then renamed, for example to the report name followed by "(1 of 3)".
        for (qsizetype k = 0; k < target.TargetSheets.size(); ++k)
            finish(book->Worksheets().Item(target.TargetSheets[k]),
                   target.ReportName + QStringLiteral("(") + QString::number(k + 1) + QStringLiteral(" of ") +
                       QString::number(target.SheetCount) + QStringLiteral(")"));
    }
    saveWorkbook(target);
}

void WorkbookReport::saveWorkbook(WorkbookTarget& target) {
    auto book = state_.ExcelWorkbook;
    if (!book) return;
    // The copy the save begins with takes some milliseconds for a long table.
    checkpoint();
    // Made at the first save, when the workbook's settings are at hand, and kept in the state so
    // that later targets ask the same saver.
    if (!state_.Saves) state_.Saves = std::make_shared<Checkpointer>(Checkpointer::spacingOf(book->settings()));
    state_.Saves->ask(*book, target.SaveTag);
    tellSaveFailures();
}

void WorkbookReport::checkpoint() {
    if (checkpoint_) checkpoint_();
}

// Tells the outcomes gathered so far; one that arrives later waits for the next save or for
// FinishSaves.
void WorkbookReport::tellSaveFailures() {
    if (!state_.Saves) return;
    for (const Checkpointer::Outcome& f : state_.Saves->takeOutcomes()) {
        const QString file =
            state_.LinuxPathsInMessages ? QFile::decodeName(win::services().LinuxPath(f.file)) : f.file;
        // Not tied to the tag, so a changed file name is told even after this target's failure
        // was.
        if (!f.movedFrom.isEmpty()) message(kMovedWorkbook + QStringLiteral("\r\n") + file, forms::vbInformation);
        if (!f.error) continue;
        // Two failed saves with tag 3 give one box, and a failure with tag 4 is told again.
        if (f.tag == g_failureToldFor) continue;
        g_failureToldFor = f.tag;
        const QString what = f.error.code == excel::ErrorCode::CannotCreate
                                 ? QStringLiteral("Could not create file for ")
                                 : QStringLiteral("Could not write file for ");
        message(what + QStringLiteral("\r\n") + file, forms::vbInformation);
    }
}

// Outcomes are taken after the flush, so failures of the last saves are still told.
void WorkbookReport::FinishSaves() {
    if (!state_.ExcelWorkbook || !state_.Saves) return;
    state_.Saves->flush();
    tellSaveFailures();
}

}  // namespace runs
