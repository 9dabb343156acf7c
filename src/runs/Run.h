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
#include <memory>
#include <thread>
#include <vector>

namespace runs {

struct MainState;
class TargetView;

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
};

// The figures of the target being processed: what the window's counters and progress
// box show.
struct RunCounters {
    int64_t files = 0;
    int64_t types = 0;
    int64_t bytes = 0;
    // Empty while walking; "Sorting list", "Outputting file type 3 of 40 file types".
    QString phase;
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
    // The walk has waited some seconds for `folder` (program's form); empty: it answered.
    virtual void waitingForFolder(const QString& folder) = 0;
    // A message to acknowledge: the run waits for the answer (vbOK, vbCancel, ...).
    virtual int message(const QString& prompt, int style, const QString& title) = 0;
    // `result.reports`: the target's text report, and the workbook's file once a save
    // has made it; how the workbook ends is told with runFinished.
    virtual void targetFinished(size_t index, const TargetResult& result) = 0;
    virtual void runFinished(const RunOutcome& outcome) = 0;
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
    void requestStop() { stop_.store(true); }
    // Returns once the run has ended; a failure the run could not meet (memory running
    // out outside every target) is raised here.
    void wait();

    // The token itself, for a signal handler to set (a lock-free store).
    std::atomic<bool>* stopToken() { return &stop_; }

private:
    void body();
    void targets(MainState& state, TargetView& view, RunOutcome& outcome, const bool& held, size_t& current);

    RunRequest request_;
    RunEvents& events_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    bool started_ = false;
    std::exception_ptr failure_;
};

}  // namespace runs
