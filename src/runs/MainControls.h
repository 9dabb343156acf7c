#pragma once
// The main window's controls as the run driver and the target run reach them: through
// the forms interfaces, so a run also works headless.

#include "forms/Forms.h"
#include "system/services/SystemServices.h"

#include <functional>

namespace runs {

struct MainControls {
    forms::Label* lblDrives = nullptr;
    forms::Label* lblPaths = nullptr;
    forms::Label* lblProcessed = nullptr;
    forms::Label* lblFileTypes = nullptr;
    forms::ListBox* lstDrives = nullptr;
    forms::ListBox* lstPaths = nullptr;
    forms::Frame* fraOutput = nullptr;
    forms::CheckBox* chkExcel = nullptr;
    forms::CheckBox* chkText = nullptr;
    forms::CheckBox* chkIncludePerCent = nullptr;
    forms::CommandButton* btnSelectAll = nullptr;
    forms::CommandButton* btnUnselectall = nullptr;
    forms::CommandButton* btnChoosePath = nullptr;
    forms::CommandButton* btnRemovePaths = nullptr;
    forms::CommandButton* btnAbout = nullptr;
    forms::CommandButton* btnByeBye = nullptr;
    forms::CommandButton* btnMakeLists = nullptr;
    forms::TextBox* txtProgress = nullptr;
    forms::TextBox* txtProcessed = nullptr;
    forms::TextBox* txtFileTypes = nullptr;
    forms::Timer* TimerFinished = nullptr;
    forms::Screen* screen = nullptr;
    forms::Dialogs* dialogs = nullptr;
    forms::EventPump* pump = nullptr;
    std::function<int()> WindowState;  // 0 normal, 1 minimized, 2 maximized
    // Where the reports' writers say a step of theirs when there is no progress box to
    // set (a run on a thread of its own tells it as an event).
    std::function<void(const QString&)> progressText;
};

}  // namespace runs
