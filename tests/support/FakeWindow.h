#pragma once
// The main window's controls in memory, named as on the real form: the run tests and the
// window tests put them into the state they start from and reach them through the same
// control sets the program uses.

#include "runs/MainControls.h"
#include "support/FakeForms.h"

namespace fake {

struct MainWindow {
    fake::Label lblDrives{"lblDrives"}, lblPaths{"lblPaths"}, lblWorkbook{"lblWorkbook"},
        lblSpacerDrives{"lblSpacerDrives"}, lblSpacerPaths{"lblSpacerPaths"}, lblSpacerAbout{"lblSpacerAbout"},
        lblProcessed{"lblProcessed"}, lblFileTypes{"lblFileTypes"};
    fake::ListBox lstDrives{"lstDrives"}, lstPaths{"lstPaths"};
    fake::Frame fraOutput{"fraOutput"};
    fake::CheckBox chkExcel{"chkExcel"}, chkText{"chkText"}, chkIncludePerCent{"chkIncludePerCent"};
    fake::CommandButton btnSelectAll{"btnSelectAll"}, btnUnselectall{"btnUnselectall"},
        btnChoosePath{"btnChoosePath"}, btnRemovePaths{"btnRemovePaths"}, btnAbout{"btnAbout"},
        btnByeBye{"btnByeBye"}, btnMakeLists{"btnMakeLists"};
    fake::TextBox txtProgress{"txtProgress"}, txtProcessed{"txtProcessed"}, txtFileTypes{"txtFileTypes"};
    fake::Timer TimerFinished;
    fake::Screen screen;
    fake::Dialogs dialogs;
    fake::EventPump pump;
    int windowState = forms::vbNormal;

    MainWindow() = default;
    // The control sets point into this object.
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The controls as the run driver and the target run reach them.
    runs::MainControls mainControls() {
        return runs::MainControls{&lblDrives, &lblPaths, &lblProcessed, &lblFileTypes, &lstDrives,
                                  &lstPaths, &fraOutput, &chkExcel, &chkText, &chkIncludePerCent,
                                  &btnSelectAll, &btnUnselectall, &btnChoosePath, &btnRemovePaths,
                                  &btnAbout, &btnByeBye, &btnMakeLists, &txtProgress, &txtProcessed,
                                  &txtFileTypes, &TimerFinished, &screen, &dialogs, &pump,
                                  [this] { return windowState; }};
    }
};

}  // namespace fake
