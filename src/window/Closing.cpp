// Leaving the program, and the signal that a run ended while the window was minimized.
#include "window/MainHandlers.h"

#include "system/services/SystemServices.h"

#include <exception>
#include <utility>

namespace window {

bool MainHandlers::QueryUnload(int reason) {
    // Closing by program code, shutdown or the task manager goes through.
    if (reason != 0) return false;
    dialogs_.MsgBox("Please use the " + p_.btnByeBye->Caption().mid(1) + " button to close the Form",
                    forms::vbInformation, "Close button cannot be used to close the Form");
    return true;
}

void MainHandlers::ByeByeClick() {
    end_ = [this] {
        if (w_.Unload) w_.Unload();
        if (w_.End) w_.End();
    };
    endProgram();
}

void MainHandlers::EndBySignal(const std::function<void()>& end) {
    end_ = end;
    endProgram();
}

void MainHandlers::endProgram() {
    if (runUnderWay_) {
        // The run stops at its next checkpoint and says its end, and MakeListsClick ends
        // the program then; a run held in a wait for a file system says it from there.
        stop_.store(true);
        return;
    }
    // Whatever goes wrong while tidying up, the program still ends.
    try {
        CleanUp();
    } catch (...) {
    }
    const std::function<void()> end = std::exchange(end_, nullptr);
    if (end) end();
}

void MainHandlers::excelCall(void (ExcelAtExit::*call)(runs::MainState&), QString& failure) {
    if (!excel_) return;
    try {
        (excel_.get()->*call)(s_);
    } catch (const std::exception& e) {
        if (failure.isEmpty()) failure = QString::fromUtf8(e.what());
    } catch (...) {
        if (failure.isEmpty()) failure = "unknown error";
    }
}

void MainHandlers::CleanUp() {
    const bool haveWorkbook = s_.ExcelWorkbook != nullptr;
    // A failing Excel call (the workbook can no longer be written, say) must not keep the
    // text report open or the program from ending: it is told once at the end.
    QString failure;
    if (s_.ExcelApp) {
        if (s_.OutputToWorkbook || haveWorkbook) {
            if (haveWorkbook && s_.WorksheetCreated) {
                excelCall(&ExcelAtExit::SetVisible, failure);
            } else if (haveWorkbook) {
                excelCall(&ExcelAtExit::MarkSaved, failure);
                excelCall(&ExcelAtExit::Quit, failure);
            }
        } else {
            excelCall(&ExcelAtExit::Quit, failure);
            s_.ExcelWorkbook.reset();
        }
    }

    try {
        if (closeTextFile) closeTextFile(s_);
    } catch (...) {
    }

    try {
        if (w_.UnloadAboutWindows) w_.UnloadAboutWindows();
    } catch (...) {
    }

    s_.Saves.reset();
    s_.ExcelApp.reset();
    s_.ExcelWorkbook.reset();

    if (!failure.isEmpty())
        dialogs_.MsgBox("The workbook could not be handed over as intended: " + failure, forms::vbCritical,
                        "Ploverix");
}

void MainHandlers::TimerTick() { win::services().FlashWindow(s_.WindowHandle, 1); }

void MainHandlers::MakeListsClick() {
    // A run of the command line killed in the reports' folder since the window started
    // left its half-written files there: they go before this run writes its own.
    win::services().RemoveStaleTemporaryFiles();
    // Clear Lists and a new run alike leave no result of the lists as they were.
    shelf_.clear();
    runUnderWay_ = true;
    stop_.store(false);
    s_.StopRequested = &stop_;
    if (onMakeLists) onMakeLists();
    runUnderWay_ = false;
    s_.StopRequested = nullptr;
    if (end_) return endProgram();
    // Back in selection after Clear Lists, with every tick taken away: the buttons follow
    // the selection rules again, so Make Lists is not left enabled over nothing to
    // process (a click would report a run over nothing as completed).
    if (!s_.SelectionPhase || !s_.DriveListSelectable) return;
    s_.DrivesSelected = false;
    for (int i = 0; i < p_.lstDrives->ListCount(); ++i)
        if (p_.lstDrives->Selected(i)) s_.DrivesSelected = true;
    p_.btnMakeLists->setEnabled(s_.DrivesSelected || s_.PathsSelected);
    p_.btnUnselectall->setEnabled(s_.DrivesSelected);
}

}  // namespace window
