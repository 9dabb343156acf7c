#include "runs/Run.h"

#include "runs/Checkpointer.h"

#include "runs/MainState.h"
#include "runs/MakeList.h"
#include "runs/RunDriver.h"
#include "runs/TextReport.h"
#include "runs/WorkbookReport.h"
#include "runs/excel/Excel.h"
#include "system/services/SystemServices.h"
#include "system/services/WalkWait.h"

#include <chrono>
#include <functional>
#include <system_error>

namespace runs {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kCountersEvery = std::chrono::milliseconds(15);
// The clock is read once in this many calls: a walk tells every file.
constexpr uint32_t kCallsPerClockRead = 64;
// How long a stop may wait in a wait for a folder or a volume before the run is held.
constexpr auto kHeldAfter = std::chrono::milliseconds(800);

// A target's run told as events: counters at most every 15 ms, messages handed over and
// answered, the stop token looked at at every checkpoint.
class EventView final : public TargetView, public forms::Dialogs, public win::WalkWaiter {
public:
    EventView(MainState& state, RunEvents& events, const std::atomic<bool>& stop)
        : state_(state), events_(events), stop_(stop) {
        reports_.dialogs = this;
        reports_.progressText = [this](const QString& text) { events_.progress(text); };
    }

    void beginTarget() {
        now_ = RunCounters{};
        row_ = rows_ = 0;
        sortingNow_ = false;
        last_ = Clock::now();
    }
    // The target's last counters: its figures as its result holds them.
    void tellLast(const TargetResult& result) {
        now_.files = result.files;
        now_.types = int64_t(result.types.size());
        now_.bytes = result.bytes;
        now_.phase.clear();
        now_.row = now_.rows = 0;
        last_ = Clock::now();
        events_.counters(now_);
    }

    // The figures as they are, whatever the time.
    void tellNow() {
        now_.bytes = state_.tally.TotalBytesInFiles;
        now_.phase = phaseText();
        now_.row = rows_ > 0 ? row_ : 0;
        now_.rows = rows_;
        last_ = Clock::now();
        events_.counters(now_);
    }

    // The walk.
    void filesCounted(int64_t files) override {
        now_.files = files;
        if (++calls_ % kCallsPerClockRead == 0) tellWhenDue();
    }
    void typesFound(int64_t types) override { now_.types = types; }
    // The target run looks at the stop token itself, right after its checkpoints.
    void checkpoint() override {
        if (++checks_ % kCallsPerClockRead != 0) return;
        tellWhenDue();
    }
    void stillWaiting(std::chrono::milliseconds) override {
        checkpoint();
        heldWhenStopped();
    }
    void waitingFor(const QString& folder) override { events_.waitingForFolder(folder); }
    void answered() override { events_.waitingForFolder(QString()); }

    // The target's steps.
    void walkBegins() override { events_.walkBegins(); }
    // Told at once: putting many types in order takes a while with no figure to tell.
    void sorting() override {
        sortingNow_ = true;
        tellNow();
    }
    void outputting(int32_t row, int32_t rows) override {
        sortingNow_ = false;
        row_ = row;
        rows_ = rows;
        if (++calls_ % kCallsPerClockRead == 0) tellWhenDue();
    }
    void targetEnds() override { events_.targetEnds(); }
    const MainControls& reportControls() override { return reports_; }

    // The reports' messages and waits.
    int MsgBox(const QString& prompt, int style, const QString& title) override {
        return events_.message(prompt, style, title);
    }
    QByteArray BrowseForFolder(const QString&) override { return {}; }

    // A volume query waiting for its answer.
    void waiting(std::chrono::milliseconds) override {
        checkpoint();
        heldWhenStopped();
    }

    // Called, on the run's thread, when a stop has waited kHeldAfter in a wait for a file
    // system that does not answer: the run cannot come back from that wait by itself.
    std::function<void()> onHeld;

private:
    void heldWhenStopped() {
        if (!stop_.load(std::memory_order_relaxed)) return;
        const Clock::time_point now = Clock::now();
        if (stopSeen_ == Clock::time_point()) stopSeen_ = now;
        if (now - stopSeen_ >= kHeldAfter && onHeld) std::exchange(onHeld, nullptr)();
    }
    void tellWhenDue() {
        if (Clock::now() - last_ >= kCountersEvery) tellNow();
    }
    QString phaseText() const {
        if (rows_ > 0)
            return QStringLiteral("Outputting file type ") + QString::number(row_) + QStringLiteral(" of ") +
                   QString::number(rows_) + QStringLiteral(" file types");
        return sortingNow_ ? QStringLiteral("Sorting list") : QString();
    }

    MainState& state_;
    RunEvents& events_;
    const std::atomic<bool>& stop_;
    Clock::time_point stopSeen_;
    MainControls reports_;
    RunCounters now_;
    int32_t row_ = 0, rows_ = 0;
    bool sortingNow_ = false;
    uint32_t calls_ = 0, checks_ = 0;
    Clock::time_point last_;
};

// What the window's start-up records, and the choices its boxes would hold.
void startUp(MainState& s, const RunRequest& request) {
    win::SystemServices& sys = win::services();
    const win::HMODULE kernel = sys.GetModuleHandleA("kernel32.dll");
    s.UseDiskFreeSpaceEx = kernel != 0 && sys.GetProcAddress(kernel, "GetDiskFreeSpaceExA") != 0;
    RecordStartUpState(s, request.workbook);
    s.CountHardLinksOnce = request.hardLinksOnce;
    s.IncludePerCent = request.percentages;
    s.OutputToText = request.text;
    s.OutputToWorkbook = request.workbook;
    s.LinuxPathsInMessages = request.linuxPathsInMessages;
    s.Exclusions = request.exclusions;
    s.ReportName = request.reportName;
    s.PlacesPerType = request.largest;
}

// Written once more at the end, as the window does when it leaves; the workbook of the
// last good save stays when that fails.
void finishWorkbook(MainState& s, RunOutcome& outcome) {
    auto book = s.ExcelWorkbook;
    if (book && s.WorksheetCreated && book->wantsFile()) {
        if (const excel::Error e = book->Save())
            outcome.workbookFailure = e.description.isEmpty() ? QStringLiteral("unknown error") : e.description;
        if (const QString movedFrom = book->takeMovedFrom(); !movedFrom.isEmpty())
            outcome.workbookMovedTo = win::services().LinuxPath(book->FullName());
    }
    if (book && book->hasFile()) {
        ReportWritten written;
        written.kind = ReportWritten::Kind::Workbook;
        written.path = win::services().LinuxPath(book->FullName());
        written.whole = outcome.workbookFailure.isEmpty();
        if (!written.whole) written.why = QStringLiteral("it holds the sheets of its last good save only");
        outcome.workbook.push_back(std::move(written));
    }
    s.Saves.reset();  // what it had not begun is in the save above
    if (s.ExcelApp) s.ExcelApp->Quit();
    s.ExcelApp.reset();
    s.ExcelWorkbook.reset();
    CloseTextFile(s);
}

}  // namespace

Run::Run(RunRequest request, RunEvents& events)
    : request_(std::move(request)), events_(events), stop_(request_.stop ? request_.stop : &ownStop_) {}

Run::~Run() {
    if (thread_.joinable()) thread_.join();
}

void Run::start() {
    if (started_) return;
    started_ = true;
    try {
        thread_ = std::thread([this] { guardedBody(); });
    } catch (const std::system_error&) {
        // No thread to be had: the run is made here and now.
        guardedBody();
    }
}

void Run::runHere() {
    if (started_) return;
    started_ = true;
    guardedBody();
}

// A failure the run could not meet is kept for wait() and told, so that a view waiting
// for the run's end stops waiting.
void Run::guardedBody() {
    try {
        body();
    } catch (...) {
        failure_ = std::current_exception();
        try {
            events_.runFailed();
        } catch (...) {
        }
    }
}

void Run::wait() {
    if (thread_.joinable()) thread_.join();
    if (failure_) std::rethrow_exception(std::exchange(failure_, nullptr));
}

void Run::body() {
    // A window's run goes on from the window's state; any other starts as the window does.
    const std::shared_ptr<MainState> carried = request_.state;
    MainState own;
    MainState& s = carried ? *carried : own;
    if (!carried) startUp(s, request_);
    s.StopRequested = stop_;
    s.Choices = request_.choices;
    EventView view(s, events_, *stop_);
    const win::WalkWaiterScope waiting(view);
    RunOutcome outcome;

    // Held: a stop in a wait for a file system that does not answer. What the stop
    // allows is done here, in the wait: the target being processed ends as stopped (it
    // has no report open while it waits for a listing or a volume), the workbook is
    // written, and the run says it is over; its view ends the process (the wait goes on
    // until the file system answers, and the run would only then come back).
    bool held = false;
    size_t current = 0;
    view.onHeld = [&] {
        held = true;
        FinishHeldTarget(s);
        TargetResult stopped;
        stopped.target = request_.targets[current].path;
        stopped.isDrive = request_.targets[current].isDrive;
        stopped.shortfalls.push_back(Shortfall::Stopped);
        events_.targetFinished(current, stopped);
        outcome.stopped = outcome.held = true;
        outcome.targetsFinished = current + 1;
        // A window keeps its workbook to the end of the program, which comes now.
        if (!carried) finishWorkbook(s, outcome);
        events_.runFinished(outcome);
    };

    // Memory running out between the targets' own ends (a view's event, the run's own
    // figures) still leaves the workbook of the finished targets written; then the
    // failure goes on to the caller of wait().
    try {
        targets(s, view, outcome, held, current);
    } catch (const std::bad_alloc&) {
        view.onHeld = nullptr;
        if (!held && !carried) {
            try {
                finishWorkbook(s, outcome);
            } catch (...) {
            }
        }
        throw;
    }
    view.onHeld = nullptr;
    if (held) return;
    outcome.stopped = stop_->load();
    if (carried) {
        // The run's last finished sheets reach the file before the run says it is done.
        if (request_.finishSaves && s.OutputToWorkbook && !outcome.stopped)
            WorkbookReport(s, view.reportControls()).FinishSaves();
    } else {
        finishWorkbook(s, outcome);
    }
    events_.runFinished(outcome);
}

void Run::targets(MainState& s, TargetView& view, RunOutcome& outcome, const bool& held, size_t& current) {
    EventView& events = static_cast<EventView&>(view);
    const bool window = request_.state != nullptr;
    // A window prepares what its choices ask for, also when the workbook is not wanted
    // (PrepareWorkbook asks nothing of the engine then).
    if (s.OutputToWorkbook || window)
        PrepareWorkbook(s, &events, request_.excel ? *request_.excel : engineExcelSteps());
    const bool output = s.OutputToWorkbook || s.OutputToText || request_.walkWithoutReports;
    // A window with no report left to write walks nothing, nor one whose reports'
    // folder cannot be had (it has said why).
    if (window && (!output || !ReportsFolderReady(&events))) return;
    bool drivesAsked = false;
    for (size_t i = 0; i < request_.targets.size() && !held; ++i) {
        if (stop_->load()) break;
        current = i;
        const RunTarget& t = request_.targets[i];
        // The drives come after the paths: a window's click in the drive list meanwhile
        // means none of them is wanted any more.
        if (t.isDrive && !drivesAsked) {
            drivesAsked = true;
            if (request_.choices && !request_.choices->drivesSelected.load()) break;
        }
        events_.targetStarted(i, t);
        events.beginTarget();
        s.UnreadableFolders = 0;
        s.tally.LastTypeIndex = -1;
        s.tally.TotalBytesInFiles = 0;
        TargetResult result;
        result.target = t.path;
        result.isDrive = t.isDrive;
        if (output) {
            VolumeAmounts amounts;
            if (t.isDrive) s.CurrentDrive = t.letter;
            const bool answered = QueryFreeSpace(s, t.path, amounts);
            if (stop_->load() || !answered) {
                // Stopped while the volume was asked: nothing of the target was begun.
                result.linuxPath = win::services().LinuxPath(t.path);
                result.shortfalls.push_back(stop_->load() ? Shortfall::Stopped : Shortfall::NoMedia);
            } else if (request_.targetRunner) {
                request_.targetRunner(s, !t.isDrive, amounts, result.elapsedText, t.path);
                if (stop_->load()) result.shortfalls.push_back(Shortfall::Stopped);
            } else {
                QString elapsed;
                result = TargetResult{};
                MakeList(s, view, !t.isDrive, amounts, elapsed, t.path, t.named.isEmpty() ? t.path : t.named, &result);
                result.elapsedText = elapsed;
            }
            s.CurrentDrive.clear();
        }
        if (held) break;  // told already
        events.tellLast(result);
        events_.targetFinished(i, result);
        ++outcome.targetsFinished;
    }
}

}  // namespace runs
