// The test drive of the whole windowed program, for the fault suite and the benchmarks:
// the real window (the same sources as the program), driven through its own handlers.
// Never shipped. Inert unless PLOVERIX_TEST_TARGETS is set:
//  - PLOVERIX_TEST_TARGETS="/a:/b": after start-up, ticks "Text file", adds each folder
//    with Choose path (the folder browser answered by this drive) and clicks Make Lists.
//  - PLOVERIX_TEST_PAUSE="walk" or "rows": in the second target, as its walk begins or
//    as its text report is made (before its rows), the run's thread is held there and
//    the window prints "paused" and reads a line from stdin:
//    "byebye" clicks Bye Bye, "close" closes the window as the window manager does,
//    anything else (after the test has sent its signal, say) just goes on; the events
//    are handled, and only then the run goes on, in the middle of the target.
//    "stall": the same pause as the second target's walk begins, the run going on (into
//    a root that does not answer, say).
//  - PLOVERIX_TEST_PERCENT="0": unticks Include Percentages before the run.
//  - When the run is over it prints "run over" and reads a line: "byebye" clicks Bye Bye.
//  - PLOVERIX_TEST_RESULTS="/a:/b" (instead of the above): runs the folders as a run
//    object (their text reports written where the window writes them) and opens the
//    results window of what it found, a tab per folder when there are several; the
//    program ends when that window is closed.
// Message boxes are printed as "box: <title> | <prompt>" and answered OK; opening the
// finished workbook in a desktop application is printed as "open: <file>" instead
// (with PLOVERIX_TEST_PAUSE_AT_OPEN set it then reads a line, pausing the program's end).
#include "window/Program.h"
#include "window/frmPloverix.h"
#include "window/frmResults.h"

#include "runs/Run.h"
#include "system/services/WinPath.h"

#include "support/forms/Runtime.h"
#include "system/services/LinuxServices.h"
#include "system/services/ProcessLimits.h"
#include "system/services/WindowBinding.h"

#include <QCloseEvent>
#include <QFile>
#include <QPushButton>
#include <QTimer>
#include <condition_variable>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>

namespace {

class TestDrive : public forms::Dialogs, public win::LinuxServices {
public:
    explicit TestDrive(const QString& pause) : pause_(pause) {}

    int MsgBox(const QString& prompt, int, const QString& title) override {
        say("box: " + title + " | " + prompt);
        return forms::vbOK;
    }
    QByteArray BrowseForFolder(const QString&) override { return chosen; }

    // The run's thread (or a walk's worker), at the pause's point of the second target.
    // Asked once as each target's walk begins.
    bool ListsRealFolders() override {
        if (++walks_ == 2 && (pause_ == "walk" || pause_ == "stall")) {
            pauseWindow();
            // A root that does not answer holds the walk by itself ("stall"): the window
            // pauses while the walk waits for it.
            if (pause_ == "walk") holdUntilGoneOn();
        }
        return LinuxServices::ListsRealFolders();
    }
    // The second text report as it is made, before its head and rows: the file comes
    // once the pause is over (an end at once meanwhile leaves none).
    win::FileHandle CreateNewFileIn(win::FolderHandle folder, const QString& name, win::FileError* error) override {
        if (pause_ == "rows" && name.contains(QLatin1String(".FileTypes.txt.")) && ++reports_ == 2) {
            pauseWindow();
            holdUntilGoneOn();
        }
        return LinuxServices::CreateNewFileIn(folder, name, error);
    }

    void start(const QStringList& folders, bool percent) {
        form->chkText->setValue(1);
        if (!percent) form->chkIncludePerCent->setValue(0);
        for (const QString& folder : folders) {
            chosen = QFile::encodeName(folder);
            form->handlers().ChoosePathClick();
        }
        form->btnMakeLists->click();
        say("run over");
        command(readLine());
    }

    window::frmPloverix* form = nullptr;
    QByteArray chosen;

private:
    static void say(const QString& line) { std::cout << line.toStdString() << std::endl; }
    static std::string readLine() {
        std::string line;
        std::getline(std::cin, line);
        return line;
    }
    void command(const std::string& what) {
        // Queued, so the handler runs from the event loop as a user's action does.
        if (what == "byebye")
            QMetaObject::invokeMethod(form->btnByeBye->button(), [b = form->btnByeBye] { b->click(); },
                                      Qt::QueuedConnection);
        else if (what == "close")
            QCoreApplication::postEvent(form, new QCloseEvent);
    }

    // The window says "paused" and takes the test's line; what it asks for is handled
    // before the run is let go.
    void pauseWindow() {
        QMetaObject::invokeMethod(form, [this] {
            say("paused");
            command(readLine());
            QMetaObject::invokeMethod(form, [this] {
                QCoreApplication::processEvents();  // a signal sent meanwhile
                const std::lock_guard<std::mutex> lock(m_);
                goneOn_ = true;
                cv_.notify_all();
            }, Qt::QueuedConnection);
        }, Qt::QueuedConnection);
    }
    void holdUntilGoneOn() {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return goneOn_; });
    }

    QString pause_;
    std::atomic<int> walks_{0}, reports_{0};
    std::mutex m_;
    std::condition_variable cv_;
    bool goneOn_ = false;
};

// The results of a run of `folders` (Linux paths), as a view of the run collects them.
class ResultsOf final : public runs::RunEvents {
public:
    std::vector<runs::TargetResult> results;
    void targetStarted(size_t, const runs::RunTarget&) override {}
    void counters(const runs::RunCounters&) override {}
    void waitingForFolder(const QString&) override {}
    int message(const QString& prompt, int, const QString& title) override {
        std::cout << "box: " << title.toStdString() << " | " << prompt.toStdString() << std::endl;
        return 1;
    }
    void targetFinished(size_t, const runs::TargetResult& result) override { results.push_back(result); }
    void runFinished(const runs::RunOutcome&) override {}
};

int showResults(const QStringList& folders) {
    runs::RunRequest request;
    request.text = true;
    for (const QString& f : folders) {
        bool ok = false;
        QString path = win::fromLinuxPath(f.toUtf8(), &ok);
        if (!ok) {
            std::cerr << "no such folder: " << f.toStdString() << std::endl;
            return 2;
        }
        if (!path.endsWith(QLatin1Char('\\'))) path += QLatin1Char('\\');
        request.targets.push_back({path, false, QString(), QString()});
    }
    ResultsOf events;
    runs::Run run(request, events);
    run.runHere();
    run.wait();
    window::OpenResultsWindow(std::move(events.results));
    return QApplication::exec();
}

}  // namespace

int main(int argc, char** argv) {
    win::prepareProcess();  // as the program's own start
    const auto app = window::openDisplay(argc, argv);
    if (!app) return 2;
    const QString results = qEnvironmentVariable("PLOVERIX_TEST_RESULTS");
    if (!results.isEmpty()) return showResults(results.split(QLatin1Char(':')));
    const QString targets = qEnvironmentVariable("PLOVERIX_TEST_TARGETS");
    if (targets.isEmpty()) return window::runMainWindow();

    TestDrive drive(qEnvironmentVariable("PLOVERIX_TEST_PAUSE"));
    const forms::DialogsOverride driveDialogs(drive);
    const win::ServicesOverride driveServices(drive);
    const bool pauseAtOpen = !qEnvironmentVariableIsEmpty("PLOVERIX_TEST_PAUSE_AT_OPEN");
    win::setShellLauncherForTests([pauseAtOpen](const QByteArray& target) {
        std::cout << "open: " << target.toStdString() << std::endl;
        if (pauseAtOpen) {
            std::string line;
            std::getline(std::cin, line);
        }
        return true;
    });
    const bool percent = qEnvironmentVariable("PLOVERIX_TEST_PERCENT") != "0";
    return window::runMainWindow([&drive, targets, percent](window::frmPloverix& form) {
        drive.form = &form;
        QTimer::singleShot(0, &form, [&drive, targets, percent] { drive.start(targets.split(QLatin1Char(':')), percent); });
    });
}
