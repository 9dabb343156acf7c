// Stacking the controls under one another, the resize handler and the output options.
#include "window/MainHandlers.h"

#include "runs/Run.h"
#include "system/services/SystemServices.h"

namespace window {

namespace {

double bottom(const forms::Control& c) { return double(c.Top()) + double(c.Height()); }

}  // namespace

void MainHandlers::ArrangeControls() {
    // The proportional layer has set lefts, widths and heights; only tops change here.
    p_.fraOutput->setTop(p_.lblDrives->Top());
    p_.lblPaths->setTop(p_.lblDrives->Top());
    // The frame's own top is what the first box is placed from.
    p_.chkExcel->setTop(float(double(p_.lblWorkbook->Height()) + double(p_.fraOutput->Top())));
    p_.chkText->setTop(float(bottom(*p_.chkExcel)));
    p_.lstDrives->setTop(float(bottom(*p_.lblDrives)));
    p_.lstPaths->setTop(float(bottom(*p_.lblPaths)));
    if (p_.lstPaths->Height() > p_.lstDrives->Height())
        p_.txtProgress->setTop(float(bottom(*p_.lstPaths)));
    else
        p_.txtProgress->setTop(float(bottom(*p_.lstDrives)));

    // The counter row shares one whole-twip top line.
    const float row = float(RoundHalfEven(bottom(*p_.txtProgress)));
    p_.lblProcessed->setTop(row);
    p_.txtProcessed->setTop(row);
    p_.lblFileTypes->setTop(row);
    p_.txtFileTypes->setTop(row);

    p_.btnSelectAll->setTop(float(bottom(*p_.fraOutput) + double(p_.lblSpacerDrives->Height())));
    p_.btnUnselectall->setTop(float(bottom(*p_.btnSelectAll)));
    p_.btnChoosePath->setTop(float(bottom(*p_.btnUnselectall) + double(p_.lblSpacerPaths->Height())));
    p_.btnRemovePaths->setTop(float(bottom(*p_.btnChoosePath)));
    p_.btnAbout->setTop(float(bottom(*p_.btnRemovePaths) + double(p_.lblSpacerAbout->Height())));
    p_.btnByeBye->setTop(float(bottom(*p_.btnAbout)));
    p_.btnMakeLists->setTop(float(bottom(*p_.btnByeBye)));
}

void MainHandlers::Resize() {
    const int now = p_.WindowState ? p_.WindowState() : forms::vbNormal;
    switch (s_.LastWindowState) {
    case forms::vbNormal:
    case forms::vbMaximized:
        s_.LastWindowState = now;
        break;
    case forms::vbMinimized:
        // Coming back from the task bar ends the completion signal.
        if (now != forms::vbMinimized && p_.TimerFinished->Enabled()) {
            win::services().FlashWindow(s_.WindowHandle, 0);
            p_.TimerFinished->setEnabled(false);
        }
        s_.LastWindowState = now;
        break;
    default:
        break;
    }
    if (w_.ResizeControls) w_.ResizeControls();
    ArrangeControls();
}

void MainHandlers::IncludePerCentClick() {
    s_.IncludePerCent = p_.chkIncludePerCent->Value() != 0;
    // A run under way writes the reports after this click with the box as it is now.
    if (s_.Choices) s_.Choices->percentages.store(s_.IncludePerCent);
}

void MainHandlers::ExcelClick() {
    if (p_.chkExcel->Value() != 0) {
        s_.OutputToWorkbook = true;
        return;
    }
    s_.OutputToWorkbook = false;
    // One output always stays on.
    if (p_.chkText->Value() == 0) {
        p_.chkExcel->setValue(1);
        s_.OutputToWorkbook = true;
    }
}

void MainHandlers::TextClick() {
    if (p_.chkText->Value() != 0) {
        s_.OutputToText = true;
        return;
    }
    s_.OutputToText = false;
    if (p_.chkExcel->Value() == 0) {
        p_.chkExcel->setValue(1);
        s_.OutputToWorkbook = true;
    }
}

}  // namespace window
