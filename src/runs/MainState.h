#pragma once
// The state of the main window shared by the selection handlers, the run driver, the
// target run and the closing: it lives as long as the window.

#include "census/Exclusions.h"
#include "census/Tally.h"
#include "system/services/SystemServices.h"

#include <QString>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace excel {
class Application;
class Workbook;
}  // namespace excel

namespace runs {

class Checkpointer;
struct RunChoices;

struct MainState {
    bool OutputToWorkbook = false;
    bool OutputToText = false;
    bool IncludePerCent = false;
    bool DrivesSelected = false;
    bool PathsSelected = false;
    bool SelectionPhase = false;
    bool DriveListSelectable = false;
    bool UseDiskFreeSpaceEx = false;
    bool HaveHiResCounter = false;
    int64_t CounterFrequencyRaw = 0;  // ticks per second as the counter reports them
    double CounterFrequency = 0;      // the same, as a double (0 without a counter)

    std::shared_ptr<excel::Application> ExcelApp;
    std::shared_ptr<excel::Workbook> ExcelWorkbook;
    // The workbook's saves during runs (made at the first ask).
    std::shared_ptr<Checkpointer> Saves;
    bool FirstSheetUsed = false;
    bool WorksheetCreated = false;
    QString PercentFormat;
    QString CountFormat;

    QString CurrentDrive;
    int32_t CodeOfA = 0;
    std::array<int32_t, 26> DriveRunCounts{};
    int32_t PathRunCount = 0;
    win::FileHandle TextFileNumber = 0;
    win::HWND WindowHandle = 0;
    int32_t LastWindowState = 0;

    census::Tally tally;

    // Set by the command line (the window keeps the default): a file with several names
    // counts once, at the first name met, by device and inode.
    bool CountHardLinksOnce = false;
    // The folders the last target's walk could not read; the reports do not show them.
    int64_t UnreadableFolders = 0;
    std::vector<QByteArray> UnreadableSample;  // the first of them, as Linux paths
    // Set by the command line: what every walk leaves out (null: nothing), and the name
    // the reports take in place of "Path" or the drive letter (empty: those).
    std::shared_ptr<const census::Exclusions> Exclusions;
    QString ReportName;
    // How many of each type's largest files and top folders a walk keeps (0: none); a
    // run's request says it.
    int32_t PlacesPerType = 0;
    int32_t NamedRunCount = 0;  // as PathRunCount, for that name

    // The target being processed (the target run's own record; null between targets).
    void* ActiveTarget = nullptr;
    // A run's stop token: the walk ends at its next entry or folder once it is set.
    std::atomic<bool>* StopRequested = nullptr;
    // Messages name files by their Linux paths (the terminal) instead of the program's form.
    bool LinuxPathsInMessages = false;
    // While a window's run goes: the choices the window's clicks change and the run reads
    // (the window sets them, the run's own copy of the state reads them).
    std::shared_ptr<RunChoices> Choices;
};

// The state a window opens in and a run of the command line starts from: the counter's
// frequency, selection begun with drive letters from "A", no path run yet, and the
// output first offered (the workbook where its engine is there, else the text report).
void RecordStartUpState(MainState& state, bool workbookEngine);

// Program-wide state shared by both windows.
struct ProgramState {
    bool RunFinished = false;
    int32_t SavedMousePointer = 0;
};
ProgramState& program();

}  // namespace runs
