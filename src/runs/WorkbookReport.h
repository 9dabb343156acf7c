#pragma once
// The workbook report: each target's file-type table on worksheets of the main
// window's workbook (MainState::ExcelWorkbook), with the same header data as the text
// report, number formats, a bold centred table header, fitted columns and a page setup
// for printing: landscape, one page wide and as many tall as the table needs, with the
// table header repeated on every page.
//
// How the target run uses it, for one target:
//
//   runs::WorkbookReport report(state, controls);
//   runs::WorkbookTarget wt;
//   wt.TargetToWorkbook = state.OutputToWorkbook;
//   wt.ReportName = ReportName;             // "C", "C-1", "Path", ...
//   wt.TargetPath = TargetPath;
//   if (wt.TargetToWorkbook) report.ObtainFirstWorksheet(wt);          // before the walk
//   ... walk, build the lines into a runs::ReportLines ...
//   if (wt.TargetToWorkbook) runs::WorkbookReport::SetSheetGeometry(wt, IsPath);
//   if (LastTypeIndex != -1) {
//       if (wt.TargetToWorkbook) runs::WorkbookReport::CountSheets(wt, LastTypeIndex);
//       for each type in report order:
//           if (wt.TargetToWorkbook) report.WriteRow(wt, lines, RowText, isLastRow);
//   }
//   ... build EndText into lines ...
//   if (wt.TargetToWorkbook) report.FinishTarget(wt, lines);
//
// Every step that fails switches wt.TargetToWorkbook off itself after telling the user;
// the target's other output goes on. FinishTarget (and a full sheet that the table
// leaves for the next) asks for the workbook's file to be written again: the save runs
// on the saver thread of the run's checkpointer (MainState::Saves), at most every few
// seconds (runs::saveMayBegin), and FinishSaves, at the end of the run, waits until the
// file holds every finished sheet.
// A failure to write it is shown once per target, when it is known: at the next ask or
// at the end of the run. Its messages go to controls.dialogs.
//
// Layout of every worksheet of a target: rows 1 to HeaderLines hold StartText, EndText
// (empty until the target is finished), TargetLine in bold, the volume lines and, for a
// drive, the five drive-figure lines; then SummaryLine, the table header (only when the
// target has files) and the table body from FirstDataRow on.

#include "runs/MainControls.h"
#include "runs/MainState.h"
#include "runs/ReportLines.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "runs/excel/Types.h"

namespace excel {
class Worksheet;
}

namespace runs {

// The lines of the target's report that its worksheets show, built by the target run.
struct ReportLines : ReportHead {
    QString EndText;  // empty until the target is finished
    bool IsPath = false;
    int32_t FileCount = 0;
};

// One table row as values: what RowText shows, before it is made text.
struct RowValues {
    QString TypeName;
    int32_t Count = 0;
    int64_t Bytes = 0;
    double ShareOfFiles = 0, ShareOfDrive = 0, CumulativeShare = 0;
};

// The workbook values the target run keeps for one target.
struct WorkbookTarget {
    bool TargetToWorkbook = false;
    QString ReportName;   // the sheet's name to be, and the name in messages
    QString TargetPath;   // unused here today; kept with the target for messages
    std::shared_ptr<excel::Worksheet> TargetSheet;
    QStringList TargetSheets;   // names the target's sheets had when obtained, in order
    int32_t RowsPerSheet = 0;
    int32_t HeaderLines = 0;
    int32_t FirstDataRow = 0;
    int32_t CurrentRow = 0;     // last row written; FirstDataRow - 1 before the first
    int32_t SheetNumber = 0;    // sheets of the target finished so far
    int32_t SheetCount = 1;     // sheets the target needs (1 without types)
    int SaveTag = 0;            // names the target's asks for saves, unique in the program's life
    // A row of the current sheet went in as text: the finishing reads its numbers in again.
    bool TextRowsOnSheet = false;
};

class WorkbookReport {
public:
    // `checkpoint`: called where the work pauses between pieces (the run's checkpoint).
    WorkbookReport(MainState& state, const MainControls& controls, std::function<void()> checkpoint = {})
        : state_(state), controls_(controls), checkpoint_(std::move(checkpoint)) {}

    // The target's first worksheet: the workbook's first sheet for the first target of a
    // new workbook, otherwise a sheet added after the last one. On failure the message
    // "Could not create Microsoft Excel worksheet for <ReportName>." and false.
    bool ObtainFirstWorksheet(WorkbookTarget& target);
    // HeaderLines 6 (path) or 11 (drive), FirstDataRow, CurrentRow.
    static void SetSheetGeometry(WorkbookTarget& target, bool IsPath);
    // SheetNumber 0 and the number of sheets LastTypeIndex + 1 rows need (1 for none).
    static void CountSheets(WorkbookTarget& target, int32_t LastTypeIndex);
    // One table row (RowText's fields at its tabs). When the row fills the sheet and more
    // rows follow, the sheet is finished and the table goes on on a new sheet.
    void WriteRow(WorkbookTarget& target, const ReportLines& lines, const QString& RowText, bool lastRow);
    // The same row from its values: the cells get exactly what RowText's fields read as
    // (the percentages as their 8 decimals show them), without making and reading texts.
    void WriteRow(WorkbookTarget& target, const ReportLines& lines, const RowValues& row, bool lastRow);
    // Finishes TargetSheet: header block, formats, column widths, page setup.
    void CreateWorksheet(WorkbookTarget& target, const ReportLines& lines);
    // Finishes the last sheet, names all the target's sheets, writes EndText into each,
    // and writes the workbook's file.
    void FinishTarget(WorkbookTarget& target, const ReportLines& lines);

    // The end of the run's saves: waits until the file holds every finished sheet, and
    // tells a failure not told yet.
    void FinishSaves();

    // The table header, its cells split at tabs, "\n" breaking lines inside a cell.
    static QString TableHeader(bool IncludePerCent);

private:
    void saveWorkbook(WorkbookTarget& target);
    void tellSaveFailures();
    void checkpoint();
    void putRow(WorkbookTarget& target, const std::vector<excel::Value>& cells);
    void afterRow(WorkbookTarget& target, const ReportLines& lines, bool lastRow);
    // True when, in the locale in force, the numbers of RowValues are what their texts
    // read as; checked once per locale.
    bool typedCellsMatchTexts();
    void message(const QString& text, int style);
    MainState& state_;
    const MainControls& controls_;
    std::function<void()> checkpoint_;
};

}  // namespace runs
