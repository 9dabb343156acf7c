#pragma once
// The click of "Make Lists": runs over every chosen path and every ticked drive, or,
// once results are shown ("Clear Lists"), clears them and returns to selection. The run
// goes on a thread of its own (runs::Run); the window is its view, turning the run's
// events into its controls' texts on the window's thread, and the click returns once the
// run has told its end (the window answers meanwhile: Bye Bye stops the run).

#include "runs/MainControls.h"
#include "runs/MainState.h"
#include "runs/MakeList.h"
#include "runs/Run.h"
#include "runs/RunDriver.h"
#include "runs/RunResults.h"
#include "window/ResultsShelf.h"

#include <QString>

namespace window {

// What a run uses besides the state and the controls; empty members mean the real ones.
struct RunSeams {
    runs::ExcelSteps* excel = nullptr;
    // Called on the run's thread in place of each target's run.
    runs::TargetRunner makeList;
    // The run's end waits until the workbook's file holds every finished sheet.
    bool finishSaves = true;
    // Where each target made by the real target run leaves its result, under its entry.
    ResultsShelf* shelf = nullptr;
};

// The Click of btnMakeLists.
void MakeListsClick(runs::MainState& state, runs::MainControls& controls, const RunSeams& seams = {});

}  // namespace window
