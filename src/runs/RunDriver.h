#pragma once
// The steps of a run around its targets, for every view: the spreadsheet engine and its
// workbook made ready, and the free space of a target's volume.

#include "runs/MakeList.h"
#include "forms/Forms.h"
#include "runs/MainState.h"

#include <QString>

namespace runs {

// The spreadsheet-engine steps the driver takes before the targets. Each step leaves the
// state as a failed call would (an empty pointer) instead of raising.
class ExcelSteps {
public:
    virtual ~ExcelSteps() = default;
    // A new application into state.ExcelApp; left empty when none can be started.
    virtual void StartApplication(MainState& state) = 0;
    // Workbooks.Add of state.ExcelApp into state.ExcelWorkbook; left empty on failure.
    virtual void AddWorkbook(MainState& state) = 0;
    // Deletes every worksheet but the first, with the engine's alerts off; failures skipped.
    virtual void KeepFirstSheetOnly(MainState& state) = 0;
    virtual void Quit(MainState& state) = 0;
    // International(3) is the decimal separator, International(4) the thousands separator.
    virtual QString International(MainState& state, int item) = 0;
};

// The in-process spreadsheet engine.
ExcelSteps& engineExcelSteps();

// The engine and its workbook, as far as workbook output asks for them; what fails is
// told through `dialogs` and switches workbook output off.
void PrepareWorkbook(MainState& state, forms::Dialogs* dialogs, ExcelSteps& excel);

// Whether the reports have a folder to go to; false for an installed program whose
// documents folder cannot be made (a file in its way, a home not the user's to write),
// said once through `dialogs`: which folder, why, and what the user can do. No target
// is then processed, and nothing is written anywhere else.
bool ReportsFolderReady(forms::Dialogs* dialogs);

// The free space of a directory text by the query the start-up chose; false when it failed.
bool QueryFreeSpace(const MainState& state, const QString& directory, VolumeAmounts& amounts);

}  // namespace runs
