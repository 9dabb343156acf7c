#pragma once
// A run as an object: the targets of a request processed one after the other on a
// thread of the run's own, told to whoever watches it as typed events. The reports are
// those the window writes for the same targets and choices; a view (the terminal, a
// script's output) needs nothing but the events.
//
//   runs::Run run(request, events);
//   run.start();          // the run's thread (or, when none can be had, this one)
//   (or run.runHere();    // this thread, for a view with nothing else to do meanwhile)
//   ...                   // events arrive on the run's thread
//   run.requestStop();    // from any thread, also from a signal handler's flag
//   run.wait();           // returns once runFinished was told
//
// Stopping is a token the run looks at between entries and folders of a walk, between
// row batches and between targets: the target being processed ends there with its
// reports saying they are incomplete, and the run ends.

#include "census/Exclusions.h"
#include "runs/RunResults.h"

#include <QString>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace runs {

struct MainState;
class TargetView;
class ExcelSteps;
struct VolumeAmounts;

// What a window may change while its run goes, read by the run where the reports take
// it: Include Percentages for every report head and row written after the click, and
// whether the drives are still wanted once the paths are done.
struct RunChoices {
    std::atomic<bool> percentages{true};
    std::atomic<bool> drivesSelected{true};
};

// In place of a target's run (ResultText: the target's time as its list entry shows it).
using TargetRunner = std::function<void(MainState&, bool IsPath, VolumeAmounts&, QString& ResultText,
                                        const QString& TargetPath)>;

struct RunTarget {
    QString path;      // in the program's form, ending in "\" ("C:\" for a drive)
    bool isDrive = false;
    QString letter;    // a drive's letter ("C")
    QString named;     // how messages name it; empty: as `path`
};

struct RunRequest {
    std::vector<RunTarget> targets;  // in the order they are processed
    bool text = false;
    bool workbook = false;           // only where the spreadsheet engine is there to write it
    bool percentages = true;
    bool hardLinksOnce = false;
    // Messages name files by their Linux paths instead of the program's form.
    bool linuxPathsInMessages = false;
    // The targets are walked though no report is asked for: the view shows the figures.
    bool walkWithoutReports = false;
    std::shared_ptr<const census::Exclusions> exclusions;  // what every walk leaves out
    QString reportName;  // in place of "Path" or the drive letter; empty: those
    // Each type's this many largest files and top folders in the targets' results (0: none).
    int32_t largest = 0;

    // A window's run. The window's state goes in (its report numbering, the workbook and
    // its engine as earlier runs left them, the outputs its boxes chose), is the run's
    // until it has told its end, and is the window's again from then on; the workbook is prepared as the window's choices ask, its saves
    // are finished at the end, and it stays open for the window's next run or its end.
    // The fields above but `targets` are then the state's own.
    std::shared_ptr<MainState> state;
    std::shared_ptr<RunChoices> choices;  // null: the request's choices hold throughout
    std::atomic<bool>* stop = nullptr;    // the token the run stops by (null: its own)
    ExcelSteps* excel = nullptr;          // null: the program's spreadsheet engine
    TargetRunner targetRunner;            // empty: the program's own target run
    bool finishSaves = true;              // the run's end waits for the workbook's saves
};

// The figures of the target being processed: what the window's counters and progress
// box show.
struct RunCounters {
    int64_t files = 0;
    int64_t types = 0;
    int64_t bytes = 0;
    // Empty while walking; "Sorting list", "Outputting file type 3 of 40 file types".
    QString phase;
    int32_t row = 0, rows = 0;  // while outputting: the row being written, of how many
};

struct RunOutcome {
    bool stopped = false;       // ended by a stop request
    // The stop came while a file system did not answer: the run said its end from inside
    // that wait, which goes on; the view ends the process (the run returns only once the
    // file system answers).
    bool held = false;
    size_t targetsFinished = 0; // targets whose targetFinished was told
    // The workbook's file as the run leaves it (none when no sheet was written).
    std::vector<ReportWritten> workbook;
    // The workbook's last save failed: the words of its failure.
    QString workbookFailure;
    // The workbook's earlier file was moved away or another file took its name: the
    // file it is written to now (the other file is left as it is).
    QByteArray workbookMovedTo;  // a Linux path
};

// What a run tells, on the run's thread, in this order for each target: targetStarted,
// counters and waitingForFolder and messages while it goes, targetFinished; runFinished
// once at the end.
class RunEvents {
public:
    virtual ~RunEvents() = default;
    virtual void targetStarted(size_t index, const RunTarget& target) = 0;
    // At most every 15 ms while the target goes; the last one before targetFinished is exact.
    virtual void counters(const RunCounters& now) = 0;
    // The target's walk begins (its counters start at 0), and the target is finished
    // (before its messages): when a view shows counters only meanwhile.
    virtual void walkBegins() {}
    virtual void targetEnds() {}
    // A step of the reports for the progress box ("Creating worksheet 2 of 3").
    virtual void progress(const QString&) {}
    // The walk has waited some seconds for `folder` (program's form); empty: it answered.
    virtual void waitingForFolder(const QString& folder) = 0;
    // A message to acknowledge: the run waits for the answer (vbOK, vbCancel, ...).
    virtual int message(const QString& prompt, int style, const QString& title) = 0;
    // `result.reports`: the target's text report, and the workbook's file once a save
    // has made it; how the workbook ends is told with runFinished.
    virtual void targetFinished(size_t index, const TargetResult& result) = 0;
    virtual void runFinished(const RunOutcome& outcome) = 0;
    // In place of runFinished: a failure the run could not meet ended it (wait() raises it).
    virtual void runFailed() {}
};

class Run {
public:
    Run(RunRequest request, RunEvents& events);
    ~Run();  // waits for the run's end
    Run(const Run&) = delete;
    Run& operator=(const Run&) = delete;

    void start();
    // The run on the calling thread, returning at its end: the thread a process's signals
    // reach stays the one that walks.
    void runHere();
    void requestStop() { stop_->store(true); }
    // Returns once the run has ended; a failure the run could not meet (memory running
    // out outside every target) is raised here.
    void wait();

    // The token itself, for a signal handler to set (a lock-free store).
    std::atomic<bool>* stopToken() { return stop_; }

private:
    void guardedBody();
    void body();
    void targets(MainState& state, TargetView& view, RunOutcome& outcome, const bool& held, size_t& current);

    RunRequest request_;
    RunEvents& events_;
    std::atomic<bool> ownStop_{false};
    std::atomic<bool>* stop_;
    std::thread thread_;
    bool started_ = false;
    std::exception_ptr failure_;
};

}  // namespace runs
