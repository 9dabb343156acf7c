#pragma once
// The click of "Make Lists": runs over every chosen path and every ticked drive, or,
// once results are shown ("Clear Lists"), clears them and returns to selection.

#include "runs/MakeList.h"
#include "runs/MainControls.h"
#include "runs/MainState.h"

#include <QString>
#include <functional>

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

using TargetRunner = std::function<void(MainState&, MainControls&, bool IsPath, VolumeAmounts&,
                                        QString& ResultText, const QString& TargetPath)>;

// What a run uses besides the state and the controls; empty members mean the real ones.
struct RunSeams {
    ExcelSteps* excel = nullptr;
    TargetRunner makeList;
    // The run's end waits until the workbook's file holds every finished sheet; false
    // for a caller that runs one target per click and writes the file itself at its end.
    bool finishSaves = true;
};

// The Click of btnMakeLists.
void MakeListsClick(MainState& state, MainControls& controls, const RunSeams& seams = {});

// The free space of a directory text by the query the start-up chose; false when it failed.
bool QueryFreeSpace(const MainState& state, const QString& directory, VolumeAmounts& amounts);

}  // namespace runs
