#pragma once
// The click of "Make Lists": runs over every chosen path and every ticked drive, or,
// once results are shown ("Clear Lists"), clears them and returns to selection. The run
// is made on the window's thread: the window is pumped at the run's checkpoints and
// while it waits for a volume, so it goes on answering (and Bye Bye ends the program).

#include "runs/MainControls.h"
#include "runs/MainState.h"
#include "runs/MakeList.h"
#include "runs/RunDriver.h"
#include "runs/RunResults.h"
#include "window/ResultsShelf.h"

#include <QString>
#include <functional>

namespace window {

using TargetRunner = std::function<void(runs::MainState&, runs::MainControls&, bool IsPath, runs::VolumeAmounts&,
                                        QString& ResultText, const QString& TargetPath)>;

// What a run uses besides the state and the controls; empty members mean the real ones.
struct RunSeams {
    runs::ExcelSteps* excel = nullptr;
    TargetRunner makeList;
    // The run's end waits until the workbook's file holds every finished sheet.
    bool finishSaves = true;
    // Where each target made by the real target run leaves its result, under its entry.
    ResultsShelf* shelf = nullptr;
};

// The Click of btnMakeLists.
void MakeListsClick(runs::MainState& state, runs::MainControls& controls, const RunSeams& seams = {});

// One target shown in the window's controls (see runs::MakeList); its figures go to
// `result` when one is given.
void MakeList(runs::MainState& state, runs::MainControls& controls, bool IsPath, runs::VolumeAmounts& amounts,
              QString& ResultText, const QString& TargetPath, runs::TargetResult* result = nullptr);

}  // namespace window
