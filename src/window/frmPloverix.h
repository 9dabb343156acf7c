#pragma once
// The main window: its controls as designed, wired to the handlers of MainHandlers.

#include "runs/MainState.h"
#include "support/forms/Controls.h"
#include "support/forms/Window.h"
#include "support/ProportionalResize.h"
#include "window/MainHandlers.h"

#include <QPointer>
#include <vector>

namespace window {

class frmResults;

class frmPloverix : public forms::qt::Window {
public:
    frmPloverix();
    ~frmPloverix() override;

    // Starts the program's window: the system checks first, and only when they pass the
    // load (initial state) and the showing. False when a check refused the start; the
    // window has then never been shown.
    bool Open();

    runs::MainState& state() { return state_; }
    MainHandlers& handlers() { return handlers_; }
    // The controls as the run driver sees them.
    const runs::MainControls& controls() const { return parts_; }

    forms::qt::Label* lblDrives = nullptr;
    forms::qt::ListBox* lstDrives = nullptr;
    forms::qt::Label* lblPaths = nullptr;
    forms::qt::ListBox* lstPaths = nullptr;
    forms::qt::Frame* fraOutput = nullptr;
    forms::qt::Label* lblWorkbook = nullptr;
    forms::qt::CheckBox* chkExcel = nullptr;
    forms::qt::CheckBox* chkText = nullptr;
    forms::qt::Label* lblSpacerDrives = nullptr;
    forms::qt::CommandButton* btnSelectAll = nullptr;
    forms::qt::CommandButton* btnUnselectall = nullptr;
    forms::qt::Label* lblSpacerPaths = nullptr;
    forms::qt::CommandButton* btnChoosePath = nullptr;
    forms::qt::CommandButton* btnRemovePaths = nullptr;
    forms::qt::Label* lblSpacerAbout = nullptr;
    forms::qt::CommandButton* btnAbout = nullptr;
    forms::qt::CommandButton* btnByeBye = nullptr;
    forms::qt::CommandButton* btnMakeLists = nullptr;
    forms::qt::CheckBox* chkIncludePerCent = nullptr;
    forms::qt::TextBox* txtProgress = nullptr;
    forms::qt::Label* lblProcessed = nullptr;
    forms::qt::TextBox* txtProcessed = nullptr;
    forms::qt::Label* lblFileTypes = nullptr;
    forms::qt::TextBox* txtFileTypes = nullptr;
    forms::qt::Timer* TimerFinished = nullptr;

    std::vector<support::ControlGeometry> SavedControls;
    float SavedFormWidth = 0;
    float SavedFormHeight = 0;

private:
    void createControls();
    void bindHandlers();
    void showResults(std::vector<ResultsShelf::Shared> results);

    // Message boxes and the folder browser go to whatever dialogs are in force at the
    // time of the call (tests put a recorder in place).
    class CurrentDialogs : public forms::Dialogs {
    public:
        int MsgBox(const QString& prompt, int style, const QString& title) override;
        QByteArray BrowseForFolder(const QString& title) override;
    };

    runs::MainState state_;
    MainParts parts_;
    WindowSide side_;
    CurrentDialogs dialogs_;
    MainHandlers handlers_;
    struct OpenedResults {
        std::vector<ResultsShelf::Shared> results;
        QPointer<frmResults> window;
    };
    std::vector<OpenedResults> results_;  // the results windows opened from this one
};

}  // namespace window
