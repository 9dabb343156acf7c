#include "window/MakeListsClick.h"

#include "runs/Run.h"
#include "system/LocaleFormat.h"
#include "system/services/SystemServices.h"

#include <QApplication>
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace window {
namespace {

using runs::MainControls;
using runs::MainState;
using runs::program;
using runs::Stopwatch;

const QString kNoMedia = QStringLiteral(": Could not access media.");

// A caption without its access-key "&".
QString withoutAccessKey(const QString& caption) { return caption.mid(1); }

void refreshText(forms::TextBox* box, const QString& text) {
    box->setText(text);
    box->Refresh();
}

void clearingSteps(MainState& s, MainControls& c) {
    s.SelectionPhase = true;
    s.PathsSelected = false;
    c.lstPaths->Clear();
    c.lstPaths->setListIndex(-1);
    c.txtProgress->setText(QString());
    c.lblProcessed->setVisible(false);
    c.lblFileTypes->setVisible(false);
    c.txtProcessed->setVisible(false);
    c.txtFileTypes->setVisible(false);
    c.btnMakeLists->setCaption("&Make Lists");
    c.btnMakeLists->setToolTipText("Create lists of file types");
    c.btnSelectAll->setEnabled(true);
    c.btnUnselectall->setEnabled(true);
    s.DriveListSelectable = true;
    c.btnChoosePath->setEnabled(true);
    c.btnRemovePaths->setEnabled(false);
    c.lblDrives->setCaption("Select one, or more, drives");
    c.fraOutput->setEnabled(true);
    c.chkExcel->setEnabled(true);
    c.chkText->setEnabled(true);
    c.lstDrives->setEnabled(true);
    const int count = c.lstDrives->ListCount();
    for (int i = 0; i < count; ++i) {
        if (!c.lstDrives->Selected(i)) continue;
        // An entry ticked after a paths-only run holds only its letter: leave it so.
        const QString text = c.lstDrives->List(i);
        const qsizetype colon = text.indexOf(QLatin1Char(':'), 0, Qt::CaseInsensitive);
        if (colon >= 0) c.lstDrives->setList(i, text.left(colon));
        c.lstDrives->setSelected(i, false);
        c.lstDrives->Refresh();
    }
    c.lstDrives->setListIndex(-1);
    c.btnByeBye->setEnabled(true);
    c.btnByeBye->SetFocus();
}

// Where each target of the run is shown: its row in lstPaths or in lstDrives.
struct Entry {
    bool isDrive = false;
    int row = 0;
    QString text;  // the path, or the drive's letter
};

// The window as a view of its run. The run tells its events on its own thread; each is
// handed to the window's thread (queued to `context`) and turned there into the controls'
// texts and states, in the order told. The run waits for the window only for the answer
// to a message (waiting for each entry's highlight would cost a target a repaint).
// Once the window's stop is set, nothing of the window is touched any more and nothing
// waits: the program is ending.
class WindowView final : public runs::RunEvents {
public:
    WindowView(MainControls& c, std::vector<Entry> entries, const std::atomic<bool>& stop, QEventLoop& loop,
               ResultsShelf* shelf)
        : c_(c), entries_(std::move(entries)), stop_(stop), loop_(loop), shelf_(shelf) {}

    // The run's thread.
    void targetStarted(size_t index, const runs::RunTarget&) override {
        handOver([this, index] { started(index); });
    }
    void walkBegins() override { handOver([this] { showCounters(true, true); }); }
    void counters(const runs::RunCounters& now) override { handOver([this, now] { showFigures(now); }); }
    void progress(const QString& text) override { handOver([this, text] { showProgress(text); }); }
    void waitingForFolder(const QString& folder) override {
        handOver([this, folder] { showProgress(folder.isEmpty() ? QString() : census::WaitingText(folder)); });
    }
    int message(const QString& prompt, int style, const QString& title) override {
        auto answer = std::make_shared<std::atomic<int>>(forms::vbOK);
        handOver(
            [this, answer, prompt, style, title] {
                if (!c_.dialogs || stopped()) return;
                boxOpen_ = true;
                answer->store(c_.dialogs->MsgBox(prompt, style, title));
                boxOpen_ = false;
            },
            true);
        return answer->load();
    }
    void targetEnds() override { handOver([this] { showCounters(false, false); }); }
    void targetFinished(size_t index, const runs::TargetResult& result) override {
        handOver([this, index, kept = result]() mutable { finished(index, kept); });
    }
    // Ended by a failure the click raises once it has its state back.
    void runFailed() override {
        handOver([this] {
            over_ = true;
            loop_.quit();
        });
    }
    void runFinished(const runs::RunOutcome& outcome) override {
        handOver([this, outcome] {
            outcome_ = outcome;
            if (driveStep_ && !stopped()) c_.lstDrives->setListIndex(-1);
            over_ = true;
            loop_.quit();
            // Stopped while its box waited for the user: the run no longer waits for the
            // answer, and the box goes with it, so the program's end is not held up.
            if (boxOpen_ && stopped())
                if (QWidget* box = QApplication::activeModalWidget()) box->close();
        });
    }

    QObject context;  // lives on the window's thread
    bool over() const { return over_; }
    const runs::RunOutcome& outcome() const { return outcome_; }

private:
    bool stopped() const { return stop_.load(std::memory_order_relaxed); }

    // The window's thread runs `show`; with `wait`, the run waits until it has (or until a
    // stop, which no answer has to come back to).
    void handOver(std::function<void()> show, bool wait = false) {
        // No thread could be had for the run: it is made on the window's, which shows
        // each event as it comes.
        if (QThread::currentThread() == context.thread()) return show();
        if (!wait) {
            QMetaObject::invokeMethod(&context, std::move(show), Qt::QueuedConnection);
            return;
        }
        struct Done {
            std::mutex m;
            std::condition_variable cv;
            bool done = false;
        };
        auto done = std::make_shared<Done>();
        QMetaObject::invokeMethod(
            &context,
            [done, show = std::move(show)] {
                show();
                const std::lock_guard<std::mutex> lock(done->m);
                done->done = true;
                done->cv.notify_all();
            },
            Qt::QueuedConnection);
        std::unique_lock<std::mutex> lock(done->m);
        while (!done->done && !stopped()) done->cv.wait_for(lock, std::chrono::milliseconds(10));
    }

    // The window's thread from here on.
    void started(size_t index) {
        if (stopped() || index >= entries_.size()) return;
        const Entry& e = entries_[index];
        if (!e.isDrive) {
            c_.lstPaths->setSelected(e.row, true);
            return;
        }
        if (!driveStep_) {
            driveStep_ = true;
            c_.lstDrives->setEnabled(false);
            c_.lstDrives->Refresh();
            c_.lstDrives->setListIndex(-1);
        }
        c_.lstDrives->setListIndex(e.row);
    }
    void showCounters(bool visible, bool fromZero) {
        if (stopped()) return;
        if (fromZero) {
            c_.txtProgress->setText(QString());
            c_.txtProcessed->setText("0");
            c_.txtFileTypes->setText("0");
            phase_.clear();
        }
        c_.lblProcessed->setVisible(visible);
        c_.lblFileTypes->setVisible(visible);
        c_.txtProcessed->setVisible(visible);
        c_.txtFileTypes->setVisible(visible);
    }
    void showFigures(const runs::RunCounters& now) {
        if (stopped()) return;
        c_.txtProcessed->setNumber(now.files);
        c_.txtProcessed->Refresh();
        c_.txtFileTypes->setNumber(now.types);
        c_.txtFileTypes->Refresh();
        if (now.phase.isEmpty() || (now.phase == phase_ && now.rows == 0)) return;
        phase_ = now.phase;
        if (now.rows > 0) {
            // Only the row number changes from row to row; the box makes the whole text
            // when it paints.
            static const QString before = QStringLiteral("Outputting file type ");
            if (now.rows != rows_) {
                rows_ = now.rows;
                after_ = " of " + QString::number(now.rows) + " file types\r\nOutputting may take several/many minutes.";
            }
            c_.txtProgress->setTextWithNumber(before, now.row, after_);
            c_.txtProgress->Refresh();
        } else {
            showProgress(now.phase);
        }
    }
    void showProgress(const QString& text) {
        if (stopped()) return;
        c_.txtProgress->setText(text);
        c_.txtProgress->Refresh();
        phase_.clear();
    }
    void finished(size_t index, runs::TargetResult& result) {
        if (stopped() || index >= entries_.size()) return;
        const Entry& e = entries_[index];
        const bool noMedia = std::find(result.shortfalls.begin(), result.shortfalls.end(),
                                       runs::Shortfall::NoMedia) != result.shortfalls.end();
        if (!e.isDrive) {
            c_.lstPaths->setList(e.row, noMedia ? e.text + kNoMedia : "(" + result.elapsedText + ")" + e.text);
            c_.lstPaths->setSelected(e.row, false);
        } else {
            c_.lstDrives->setList(e.row, noMedia ? e.text + kNoMedia : e.text + ": (" + result.elapsedText + ")");
            c_.lstDrives->Refresh();
        }
        // A made target's result goes onto the shelf under its entry.
        if (shelf_ && !noMedia) shelf_->keep(!e.isDrive, e.row, std::move(result));
    }

    MainControls& c_;
    const std::vector<Entry> entries_;
    const std::atomic<bool>& stop_;
    QEventLoop& loop_;
    ResultsShelf* const shelf_;
    bool driveStep_ = false;
    bool over_ = false;
    bool boxOpen_ = false;  // a message of the run waits for the user
    QString phase_, after_;
    int32_t rows_ = -1;
    runs::RunOutcome outcome_;
};

// What of the window's state its run takes over, and what it hands back: the run works
// on a copy of its own, so the handlers change the window's state meanwhile as before.
std::shared_ptr<MainState> runsState(MainState& s) {
    census::Tally tally = std::move(s.tally);  // the run's own: the last target's
    auto state = std::make_shared<MainState>(s);
    state->tally = std::move(tally);
    s.tally = census::Tally{};
    return state;
}
// (`tally`: the last target's counts too; not from a run still held in a wait, which may
// yet count.)
void takeBack(MainState& s, MainState& run, bool tally) {
    s.OutputToWorkbook = run.OutputToWorkbook;
    s.OutputToText = run.OutputToText;
    s.ExcelApp = run.ExcelApp;
    s.ExcelWorkbook = run.ExcelWorkbook;
    s.Saves = run.Saves;
    s.FirstSheetUsed = run.FirstSheetUsed;
    s.WorksheetCreated = run.WorksheetCreated;
    s.PercentFormat = run.PercentFormat;
    s.CountFormat = run.CountFormat;
    s.DriveRunCounts = run.DriveRunCounts;
    s.PathRunCount = run.PathRunCount;
    s.NamedRunCount = run.NamedRunCount;
    s.TextFileNumber = run.TextFileNumber;
    s.UnreadableFolders = run.UnreadableFolders;
    s.UnreadableSample = run.UnreadableSample;
    if (tally) s.tally = std::move(run.tally);
}

// The targets in the order they are processed: the paths as listed, then the ticked drives.
std::vector<Entry> chosenEntries(const MainState& s, const MainControls& c, std::vector<runs::RunTarget>& targets) {
    std::vector<Entry> entries;
    if (s.PathsSelected) {
        for (int i = 0; i < c.lstPaths->ListCount(); ++i) {
            const QString path = c.lstPaths->List(i);
            entries.push_back({false, i, path});
            targets.push_back({path, false, QString(), QString()});
        }
    }
    if (s.DrivesSelected) {
        for (int i = 0; i < c.lstDrives->ListCount(); ++i) {
            if (!c.lstDrives->Selected(i)) continue;
            const QString letter = c.lstDrives->List(i);
            entries.push_back({true, i, letter});
            targets.push_back({letter + ":\\", true, letter, QString()});
        }
    }
    return entries;
}

// The run on its own thread, the window answering meanwhile from this loop; false when
// the run was stopped (the program is ending), in which case nothing of the window may
// be touched any more.
bool processTargets(MainState& s, MainControls& c, const RunSeams& seams) {
    runs::RunRequest request;
    std::vector<Entry> entries = chosenEntries(s, c, request.targets);
    const std::shared_ptr<MainState> carried = runsState(s);
    request.state = carried;
    request.choices = std::make_shared<runs::RunChoices>();
    request.choices->percentages.store(s.IncludePerCent);
    request.choices->drivesSelected.store(s.DrivesSelected);
    s.Choices = request.choices;
    // The window's own stop token (Bye Bye, a signal); a window without one stops never.
    auto never = std::make_shared<std::atomic<bool>>(false);
    std::atomic<bool>* stop = s.StopRequested ? s.StopRequested : never.get();
    request.stop = stop;
    request.excel = seams.excel;
    request.targetRunner = seams.makeList;
    request.finishSaves = seams.finishSaves;

    auto loop = std::make_unique<QEventLoop>();
    // The shelf keeps only what the program's own target run found.
    auto view = std::make_unique<WindowView>(c, std::move(entries), *stop, *loop, seams.makeList ? nullptr : seams.shelf);
    auto run = std::make_unique<runs::Run>(std::move(request), *view);
    run->start();
    if (!view->over()) loop->exec();
    s.Choices.reset();
    const runs::RunOutcome outcome = view->outcome();
    takeBack(s, *carried, !outcome.held);
    if (outcome.held) {
        // The run's thread is held in a wait that may never end, and the program ends
        // now: what it still holds is left to it.
        (void)run.release();
        (void)view.release();
        (void)loop.release();
        return false;
    }
    run->wait();
    return !outcome.stopped;
}
// False when the program was ended during the run.
bool runSteps(MainState& s, MainControls& c, const RunSeams& seams) {
    const Stopwatch clock(s);

    s.SelectionPhase = false;
    c.btnSelectAll->setEnabled(false);
    c.btnUnselectall->setEnabled(false);
    s.DriveListSelectable = false;
    c.btnMakeLists->setEnabled(false);
    c.btnChoosePath->setEnabled(false);
    c.btnRemovePaths->setEnabled(false);
    c.lblDrives->setCaption("Selected drives");
    c.fraOutput->setEnabled(false);
    c.chkExcel->setEnabled(false);
    c.chkText->setEnabled(false);
    c.btnAbout->SetFocus();

    if (s.OutputToWorkbook) s.OutputToWorkbook = (c.chkExcel->Value() & 1) != 0;
    s.OutputToText = (c.chkText->Value() & 1) != 0;

    c.screen->setMousePointer(forms::vbHourglass);

    // The workbook is prepared and its saves finished by the run, on its thread.
    if (!processTargets(s, c, seams)) return false;

    c.screen->setMousePointer(forms::vbDefault);
    c.lblDrives->setCaption("Processing completed");
    refreshText(c.txtProgress, "Tests completed. You may close the form with the " +
                                   withoutAccessKey(c.btnByeBye->Caption()) + " button.");
    c.btnMakeLists->setCaption("&Clear Lists");
    c.btnMakeLists->setToolTipText("Make more lists");
    c.btnMakeLists->setEnabled(true);
    c.btnByeBye->setEnabled(true);
    c.btnByeBye->SetFocus();

    const int64_t ElapsedMs = clock.ElapsedMs();
    refreshText(c.txtProgress, c.txtProgress->Text() + "\r\n" + fmt::N(ElapsedMs) + " milliseconds");
    if (s.OutputToWorkbook || s.OutputToText) {
        // An installed program writes into the user's documents, not beside itself:
        // say where, as the file manager shows it.
        const QString folder = win::services().AppPath();
        const QByteArray shown = folder.isEmpty() ? QByteArray() : win::services().LinuxPath(folder);
        if (!shown.isEmpty())
            refreshText(c.txtProgress, c.txtProgress->Text() + "\r\nReports are in " + QFile::decodeName(shown));
    }

    const bool minimized = c.WindowState && c.WindowState() == forms::vbMinimized;
    if (minimized) {
        if (!c.TimerFinished->Enabled()) c.TimerFinished->setEnabled(true);
    } else if (c.TimerFinished->Enabled()) {
        win::services().FlashWindow(s.WindowHandle, 0);
        c.TimerFinished->setEnabled(false);
    }
    return true;
}

}  // namespace

void MakeListsClick(MainState& state, MainControls& controls, const RunSeams& seams) {
    if (withoutAccessKey(controls.btnMakeLists->Caption()).compare("Clear Lists", Qt::CaseInsensitive) == 0) {
        clearingSteps(state, controls);
    } else if (state.DrivesSelected || state.PathsSelected) {
        if (!runSteps(state, controls, seams)) return;
    } else {
        refreshText(controls.txtProgress, "No drive or path has been selected.");
    }
    program().RunFinished = true;
    controls.screen->setMousePointer(forms::vbDefault);
}


}  // namespace window
