#pragma once
// The behaviour of the main window: start-up state, selection of drives and paths,
// layout and output options, closing and the completion signal. It works on the
// window's controls through the forms interfaces only, so the same handlers run on the
// Qt window and, in tests, on in-memory controls.

#include "runs/MainControls.h"
#include "runs/MainState.h"
#include "forms/Forms.h"
#include "window/ResultsShelf.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace window {

// Every control of the main window, including those only the layout uses.
struct MainParts : runs::MainControls {
    forms::Label* lblWorkbook = nullptr;
    forms::Label* lblSpacerDrives = nullptr;
    forms::Label* lblSpacerPaths = nullptr;
    forms::Label* lblSpacerAbout = nullptr;
};

// What the handlers need of the window itself.
struct WindowSide {
    std::function<QString()> Caption;
    std::function<win::HWND()> hWnd;
    // Twips per pixel of the window, horizontally.
    std::function<float()> TwipsPerPixelX;
    // Lets lstPaths scroll sideways over `pixels` (the list box's horizontal extent).
    std::function<void(int pixels)> SetPathsHorizontalExtent;
    std::function<void()> Refresh;
    // The proportional layer: record once at load, rescale on every resize.
    std::function<void()> RecordControlSizes;
    std::function<void()> ResizeControls;
    // Closes the About window the program still refers to, if any (it restores the
    // mouse pointer itself); then also the About form's default instance.
    std::function<void()> UnloadAboutWindows;
    // Unloads the main window by program code (never refused), then ends the program.
    std::function<void()> Unload;
    std::function<void()> End;
    // Shows a results window of its own for these targets (a tab each when several); the
    // one already open for the same targets is brought to the front instead.
    std::function<void(std::vector<ResultsShelf::Shared>)> OpenResults;
};

// The Excel calls made at exit. The engine's objects live in MainState; a call may fail
// (throw), for instance when the workbook can no longer be written.
class ExcelAtExit {
public:
    virtual ~ExcelAtExit() = default;
    virtual void SetVisible(runs::MainState& state) = 0;  // ExcelApp.Visible = true
    virtual void MarkSaved(runs::MainState& state) = 0;   // ExcelWorkbook.Saved = true
    virtual void Quit(runs::MainState& state) = 0;        // ExcelApp.Quit
};
// The calls on the program's spreadsheet engine.
std::unique_ptr<ExcelAtExit> engineExcelAtExit();

// The folder browser's title and the texts the handlers show.
inline const QString kBrowseTitle =
    "Please select the root of the path you wish to analyze, or select Cancel to clear the path.";

class MainHandlers {
public:
    MainHandlers(runs::MainState& state, MainParts& parts, WindowSide& window, forms::Dialogs& dialogs);

    // Start-up: the system checks, then the initial state. False when a check failed (its
    // box has been shown); the window must then never be shown.
    bool Load(const QString& appTitle);
    // The two halves of Load: the window runs the checks before it shows itself and
    // puts the controls into their initial state in its load notification.
    bool CheckSystem(const QString& appTitle);
    void InitialState();

    // Selection.
    void Activate();
    void SelectAllClick();
    void UnselectAllClick();
    void DrivesClick();
    void ChoosePathClick();
    void RemovePathsClick();

    // Layout and output options.
    void ArrangeControls();
    void Resize();
    void IncludePerCentClick();
    void ExcelClick();
    void TextClick();

    // Closing and the completion signal. QueryUnload returns true to refuse the close.
    // During a run, Bye Bye (and a signal's end) asks the run to stop and ends the
    // program once it has: the target being processed ends as stopped by itself.
    bool QueryUnload(int reason);
    void ByeByeClick();
    // The end a termination signal asks for: the same tidy end, then `end` (which exits).
    void EndBySignal(const std::function<void()>& end);
    void CleanUp();
    void TimerTick();

    // Reached by a click on btnMakeLists; the run driver is wired here.
    std::function<void()> onMakeLists;
    void MakeListsClick();

    // Looking at what a run found, once it is over: a double-click or Enter on a
    // processed entry of the paths list opens that target's results, a double-click on
    // the progress box the whole run's, a tab per target. An entry not processed opens
    // nothing, nor does anything during a run.
    void PathsDblClick();
    void ProgressDblClick();
    // The processed targets' results, filled by the run, emptied when the lists change.
    ResultsShelf& results() { return shelf_; }

    // The system facts the start-up reads; tests put fixed answers in place.
    std::function<bool(const QString& progId, const QString& serverKey)> isServerRegistered;
    std::function<int32_t()> getExcelVersion;
    std::function<void(forms::ListBox&, forms::CommandButton&, forms::CommandButton&, int32_t,
                       std::array<int32_t, 26>&)> loadDriveList;

    // Closes the open text report; by default through the system's file service.
    std::function<void(runs::MainState&)> closeTextFile;
    void setExcelAtExit(std::unique_ptr<ExcelAtExit> excel) { excel_ = std::move(excel); }

private:
    void excelCall(void (ExcelAtExit::*call)(runs::MainState&), QString& failure);
    // The tidy end and then `end_`; from inside a run, once the run has stopped.
    void endProgram();

    runs::MainState& s_;
    MainParts& p_;
    WindowSide& w_;
    forms::Dialogs& dialogs_;
    std::unique_ptr<ExcelAtExit> excel_;
    // The run's stop token while a run is under way; the end asked for meanwhile.
    std::atomic<bool> stop_{false};
    bool runUnderWay_ = false;
    std::function<void()> end_;
    ResultsShelf shelf_;
};

// Rounds to the nearest whole number, halves to the even neighbour.
double RoundHalfEven(double x);

// Fills lstDrives with the usable drive letters (tooltip: the letter's mount point),
// resets all 26 run counters, and shows the two drive buttons when a drive is listed.
void LoadDriveList(forms::ListBox& lstDrives, forms::CommandButton& btnSelectAll,
                   forms::CommandButton& btnUnselectall, int32_t CodeOfA,
                   std::array<int32_t, 26>& DriveRunCounts);

}  // namespace window
