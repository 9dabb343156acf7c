#include "terminal/TerminalRun.h"

#include "runs/RunDriver.h"
#include "runs/TextReport.h"
#include "runs/excel/Excel.h"
#include "system/DriveList.h"
#include "system/ExcelDetection.h"
#include "system/StartupChecks.h"
#include "system/services/LinuxServices.h"
#include "system/services/SystemServices.h"
#include "system/services/WinPath.h"
#include "terminal/ConsoleForms.h"
#include "terminal/Progress.h"
#include "terminal/Signals.h"

#include <QDir>
#include <QFile>
#include <QSet>

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <memory>

namespace terminal {
namespace {

// The services with the reports' folder where the command line put it.
class OutputServices final : public win::LinuxServices {
public:
    explicit OutputServices(QString folder) : folder_(std::move(folder)) {}
    QString AppPath() override { return folder_; }

private:
    QString folder_;
};

// The window's controls, without the window.
struct ConsoleWindow {
    Label lblDrives{"lblDrives"}, lblPaths{"lblPaths"}, lblProcessed{"lblProcessed"}, lblFileTypes{"lblFileTypes"};
    ListBox lstDrives{"lstDrives"}, lstPaths{"lstPaths"};
    Frame fraOutput{"fraOutput"};
    CheckBox chkExcel{"chkExcel"}, chkText{"chkText"}, chkIncludePerCent{"chkIncludePerCent"};
    CommandButton btnSelectAll{"btnSelectAll"}, btnUnselectall{"btnUnselectall"}, btnChoosePath{"btnChoosePath"},
        btnRemovePaths{"btnRemovePaths"}, btnAbout{"btnAbout"}, btnByeBye{"btnByeBye"}, btnMakeLists{"btnMakeLists"};
    TextBox txtProgress{"txtProgress"}, txtProcessed{"txtProcessed"}, txtFileTypes{"txtFileTypes"};
    Timer TimerFinished;
    Screen screen;
    Dialogs dialogs;

    runs::MainControls controls(forms::EventPump* pump) {
        runs::MainControls c;
        c.lblDrives = &lblDrives;
        c.lblPaths = &lblPaths;
        c.lblProcessed = &lblProcessed;
        c.lblFileTypes = &lblFileTypes;
        c.lstDrives = &lstDrives;
        c.lstPaths = &lstPaths;
        c.fraOutput = &fraOutput;
        c.chkExcel = &chkExcel;
        c.chkText = &chkText;
        c.chkIncludePerCent = &chkIncludePerCent;
        c.btnSelectAll = &btnSelectAll;
        c.btnUnselectall = &btnUnselectall;
        c.btnChoosePath = &btnChoosePath;
        c.btnRemovePaths = &btnRemovePaths;
        c.btnAbout = &btnAbout;
        c.btnByeBye = &btnByeBye;
        c.btnMakeLists = &btnMakeLists;
        c.txtProgress = &txtProgress;
        c.txtProcessed = &txtProcessed;
        c.txtFileTypes = &txtFileTypes;
        c.TimerFinished = &TimerFinished;
        c.screen = &screen;
        c.dialogs = &dialogs;
        c.pump = pump;
        c.WindowState = [] { return int(forms::vbNormal); };
        return c;
    }
};

// The files of the reports' folder, to tell afterwards which ones the run wrote. Read
// by their bytes (argumentFromBytes), so a folder or report whose name is not UTF-8 is
// found and named exactly.
QSet<QString> reportFiles(const QByteArray& folder) {
    QSet<QString> names;
    DIR* dir = ::opendir(folder.constData());
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir)) {
        const QString name = win::argumentFromBytes(entry->d_name);
        if (!name.endsWith(QLatin1String(".FileTypes.txt")) && !name.endsWith(QLatin1String(".FileTypes.xlsx"))) continue;
        struct stat st {};
        if (::fstatat(::dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISDIR(st.st_mode)) continue;
        names.insert(name);
    }
    ::closedir(dir);
    return names;
}

class Run final : public forms::EventPump {
public:
    Run(const RunChoices& choices, std::FILE* err) : choices_(choices), progress_(err, choices.quiet) {}

    int go(const std::vector<Target>& targets, std::FILE* out) {
        const auto started = std::chrono::steady_clock::now();
        controls_ = window_.controls(this);
        bool anyDrive = false;
        for (const Target& t : targets) anyDrive = anyDrive || t.isDrive;
        setUp(anyDrive);
        const QByteArray folder = win::services().LinuxPath(win::services().AppPath());
        const QSet<QString> before = reportFiles(folder);

        int number = 0;
        for (const Target& target : targets) {
            takeSignal();
            progress_.startTarget(target.shown, ++number, int(targets.size()));
            failed_ = textCutShort_ = false;
            current_ = &target;
            const QSet<QString> beforeTarget = reportFiles(folder);
            runOne(target);
            // The text report a failed write left behind is not a report written.
            if (textCutShort_) {
                QSet<QString> added = reportFiles(folder);
                added.subtract(beforeTarget);
                for (const QString& name : added)
                    if (name.endsWith(QLatin1String(".txt"))) cutShort_.insert(name);
            }
            current_ = nullptr;
            const TargetFigures f = figures();
            total_.files += f.files;
            total_.bytes += f.bytes;
            total_.types += f.types;
            total_.unreadable += f.unreadable;
            progress_.finishTarget(f, failed_);
            anyFailed_ = anyFailed_ || failed_;
        }
        takeSignal();
        if (!finishWorkbook()) anyFailed_ = true;

        QStringList written = QStringList(reportFiles(folder).subtract(before).values());
        written.sort();
        const QString where = win::argumentFromBytes(folder.constData()) + QLatin1Char('/');
        for (const QString& name : written) {
            if (cutShort_.contains(name))
                progress_.say(QStringLiteral("ploverix: ") + win::argumentShown(where + name) +
                              QStringLiteral(" was cut short by a failed write: it is not a whole report"));
            else if (workbookCutShort_ && name.endsWith(QLatin1String(".xlsx")))
                progress_.say(QStringLiteral("ploverix: ") + win::argumentShown(where + name) +
                              QStringLiteral(" is not whole: it holds the sheets of its last good save only"));
            else if (!choices_.quiet)
                std::fprintf(out, "%s\n", win::argumentToBytes(QString(where + name)).constData());
        }
        // A list that did not reach its file (a full disk, a file-size limit) is a failure too.
        errno = 0;
        if (std::fflush(out) != 0 || std::ferror(out)) {
            const int error = errno;
            progress_.say(QStringLiteral("ploverix: the list of the reports written could not be written to standard output") +
                          (error ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) : QString()));
            anyFailed_ = true;
        }
        progress_.summary(int(targets.size()), total_,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
        return anyFailed_ ? kIncomplete : kAllWritten;
    }

    // The pump of the walk and of the rows: the progress, and a signal taken at once.
    void DoEvents() override {
        takeSignal();
        if (++pumps_ % 64 != 0) return;
        // No event loop here: a workbook save that waits for its time is started from here.
        if (state_.ExcelWorkbook) state_.ExcelWorkbook->pollSaves();
        if (!progress_.interactive()) return;
        TargetFigures f;
        f.files = window_.txtProcessed.number();
        f.types = window_.txtFileTypes.number();
        f.bytes = state_.tally.TotalBytesInFiles;
        const QString phase = window_.txtProgress.Text();
        progress_.update(f, phase.startsWith(QLatin1String("Outputting")) || phase.startsWith(QLatin1String("Sorting"))
                                ? phaseText(phase)
                                : QString());
    }

private:
    static QString phaseText(const QString& progress) {
        // "Outputting file type 12 of 40 file types\r\n...": its first line.
        const qsizetype end = progress.indexOf(QLatin1Char('\r'));
        return (end < 0 ? progress : progress.left(end)).toLower();
    }

    void setUp(bool anyDrive) {
        runs::MainState& s = state_;
        // What the window's start-up checks record; the checks themselves are the
        // window's (a terminal run takes no instance lock: runs beside each other and
        // beside the window are safe, every report taking a free name).
        win::SystemServices& sys = win::services();
        const win::HMODULE kernel = sys.GetModuleHandleA("kernel32.dll");
        s.UseDiskFreeSpaceEx = kernel != 0 && sys.GetProcAddress(kernel, "GetDiskFreeSpaceExA") != 0;
        const startup::CounterFrequency counter = startup::ReadCounterFrequency();
        s.HaveHiResCounter = counter.HaveHiResCounter;
        s.CounterFrequencyRaw = counter.CounterFrequencyRaw;
        s.CounterFrequency = counter.CounterFrequency;
        s.SelectionPhase = true;
        s.CodeOfA = 65;
        s.DriveListSelectable = true;
        s.PathRunCount = 0;
        s.CountHardLinksOnce = choices_.hardLinksOnce;
        window_.btnMakeLists.setCaption(QStringLiteral("&Make Lists"));
        window_.btnByeBye.setCaption(QStringLiteral("&Bye Bye!"));
        // As the window fills it at its start; a run of folders only does without (listing
        // the drives waits on every network mount).
        if (anyDrive)
            gen::LoadDriveList(window_.lstDrives, window_.btnSelectAll, window_.btnUnselectall, s.CodeOfA,
                               s.DriveRunCounts);

        // The window's choice of output: the workbook where the engine is registered.
        const bool engine = gen::IsServerRegistered("Excel.Application", "LocalServer32") && gen::GetExcelVersion() >= 8;
        s.OutputToWorkbook = engine;
        const bool text = choices_.chosen ? choices_.text : !engine;
        const bool workbook = choices_.chosen ? choices_.workbook : engine;
        window_.chkExcel.setValue(workbook ? 1 : 0);
        window_.chkText.setValue(text ? 1 : 0);
        s.OutputToText = text;
        window_.chkIncludePerCent.setValue(choices_.percentages ? 1 : 0);
        s.IncludePerCent = choices_.percentages;

        window_.dialogs.Shown = [this](const QString& prompt) {
            failed_ = true;
            if (!prompt.startsWith(QLatin1String("Could not write file for ")) &&
                !prompt.startsWith(QLatin1String("Could not create file for ")))
                return;
            // The workbook's saves name its file; the text report names its target.
            if (prompt.endsWith(QLatin1String(".xlsx"), Qt::CaseInsensitive)) workbookSaveFailed_ = true;
            else textCutShort_ = true;
        };
        window_.dialogs.Say = [this](const QString& line) { progress_.say(userForm(line)); };
        const QString noMedia = QStringLiteral(": Could not access media.");
        auto outcome = [this, noMedia](int, const QString& text) {
            if (!text.endsWith(noMedia)) return;
            failed_ = true;
            progress_.say(userForm(QStringLiteral("ploverix: ") + text));
        };
        window_.lstPaths.ListChanged = outcome;
        window_.lstDrives.ListChanged = outcome;
    }

    // The window's messages name paths in its own form ("C:\\data\\"); here they are
    // named as the user gave them: the current target as typed, any other path as the
    // Linux path it stands for.
    QString userForm(const QString& line) const {
        const QString windowForm =
            !current_ ? QString() : current_->isDrive ? current_->letter + QStringLiteral(":\\") : current_->path;
        // Where a path of the target's ends: the message goes on with a blank or a stop.
        auto endsThere = [](const QString& text, qsizetype at) {
            if (at >= text.size()) return true;
            const QChar c = text[at];
            if (c == QLatin1Char(' ') || c == QLatin1Char(':') || c == QLatin1Char(',') || c == QLatin1Char(')'))
                return true;
            return c == QLatin1Char('.') && (at + 1 >= text.size() || text[at + 1] == QLatin1Char(' '));
        };
        QString said = line;
        for (qsizetype i = 0; i + 2 < said.size(); ++i) {
            const bool rooted = said[i].isUpper() && said[i].unicode() < 128 && said[i + 1] == QLatin1Char(':') &&
                                said[i + 2] == QLatin1Char('\\') && (i == 0 || !said[i - 1].isLetterOrNumber());
            if (!rooted) continue;
            QString replacement;
            qsizetype length = 0;
            if (!windowForm.isEmpty() && QStringView(said).sliced(i).startsWith(windowForm) &&
                endsThere(said, i + windowForm.size())) {
                replacement = current_->shown;
                length = windowForm.size();
            } else {
                // Any other path (a report's file) runs to the end of its line.
                length = said.size() - i;
                bool ok = false;
                const QByteArray onLinux = win::toLinuxPath(QStringView(said).sliced(i), &ok);
                if (!ok || onLinux.isEmpty()) continue;
                replacement = QFile::decodeName(onLinux);
            }
            said.replace(i, length, replacement);
            i += replacement.size() - 1;
        }
        return said;
    }

    void runOne(const Target& target) {
        runs::MainState& s = state_;
        window_.lstPaths.Clear();
        if (target.isDrive) {
            for (int i = 0; i < window_.lstDrives.ListCount(); ++i)
                window_.lstDrives.setSelected(i, window_.lstDrives.List(i).compare(target.letter, Qt::CaseInsensitive) == 0);
            s.DrivesSelected = true;
            s.PathsSelected = false;
        } else {
            window_.lstPaths.AddItem(target.path);
            s.PathsSelected = true;
            s.DrivesSelected = false;
        }
        s.UnreadableFolders = 0;
        state_.tally.LastTypeIndex = -1;
        state_.tally.TotalBytesInFiles = 0;
        ran_ = false;
        runs::MakeListsClick(s, controls_, runs::RunSeams{nullptr, [this](runs::MainState& st, runs::MainControls& c,
                                                                        bool IsPath, runs::VolumeAmounts& amounts,
                                                                        QString& result, const QString& path) {
                                 ran_ = true;
                                 runs::MakeList(st, c, IsPath, amounts, result, path);
                             },
                             // One target per click: the saves go on across the targets
                             // (finishWorkbook writes the last), not one whole file each.
                             false});
        // Back to selection, as Clear Lists does in the window: the next target starts
        // from the same state the window's next Make Lists would.
        runs::MakeListsClick(s, controls_);
    }

    TargetFigures figures() const {
        TargetFigures f;
        if (!ran_) return f;
        const census::Tally& t = state_.tally;
        for (int32_t i = 0; i <= t.LastTypeIndex; ++i) f.files += t.TypeCounts[size_t(i)];
        f.types = t.LastTypeIndex + 1;
        f.bytes = t.TotalBytesInFiles;
        f.unreadable = state_.UnreadableFolders;
        return f;
    }

    // Written once more at the end, as the window does when it leaves; a failure is
    // told, and the workbook of the last good save stays.
    bool finishWorkbook() {
        runs::MainState& s = state_;
        bool ok = true;
        if (s.ExcelWorkbook && s.WorksheetCreated && s.ExcelWorkbook->wantsFile()) {
            if (const excel::Error e = s.ExcelWorkbook->Save()) {
                progress_.say(userForm(QStringLiteral("ploverix: The workbook could not be written: ") +
                                       (e.description.isEmpty() ? QStringLiteral("unknown error") : e.description)));
                ok = false;
                workbookCutShort_ = true;
            } else {
                workbookCutShort_ = false;  // the last save holds every sheet
            }
        } else if (workbookSaveFailed_) {
            workbookCutShort_ = true;  // no save after the one that failed
        }
        if (s.ExcelApp) s.ExcelApp->Quit();
        s.ExcelApp.reset();
        s.ExcelWorkbook.reset();
        runs::CloseTextFile(s);
        return ok;
    }

    // A signal noted: the tidy end, then out with 128 + signal.
    void takeSignal() {
        const int signal = pendingSignal();
        if (signal == 0) return;
        beginTidyEnd();
        try {
            runs::AbandonRun(state_);
        } catch (...) {
        }
        finishWorkbook();
        progress_.say(QStringLiteral("ploverix: ended by ") + QLatin1String(signalName(signal)) +
                      QStringLiteral("; the reports of finished targets are complete, the one being written "
                                     "says in its End line that it is incomplete."));
        std::fflush(nullptr);
        std::_Exit(128 + signal);
    }

    RunChoices choices_;
    Progress progress_;
    runs::MainState state_;
    ConsoleWindow window_;
    runs::MainControls controls_;
    TargetFigures total_;
    bool failed_ = false, anyFailed_ = false, ran_ = false;
    // Reports a failed write left on the disk, told apart from the ones written whole.
    const Target* current_ = nullptr;
    bool textCutShort_ = false, workbookSaveFailed_ = false, workbookCutShort_ = false;
    QSet<QString> cutShort_;
    uint64_t pumps_ = 0;
};

}  // namespace

std::vector<QString> OfferedDrives() {
    ListBox list("lstDrives");
    CommandButton all("btnSelectAll"), none("btnUnselectall");
    std::array<int32_t, 26> counts{};
    gen::LoadDriveList(list, all, none, 65, counts);
    std::vector<QString> letters;
    for (int i = 0; i < list.ListCount(); ++i) letters.push_back(list.List(i));
    return letters;
}

int RunTargets(const std::vector<Target>& targets, const RunChoices& choices, std::FILE* out, std::FILE* err) {
    std::unique_ptr<OutputServices> services;
    std::unique_ptr<win::ServicesOverride> useServices;
    if (!choices.outputFolder.isEmpty()) {
        services = std::make_unique<OutputServices>(choices.outputFolder);
        useServices = std::make_unique<win::ServicesOverride>(*services);
    }
    catchTerminationSignals();
    Run run(choices, err);
    return run.go(targets, out);
}

}  // namespace terminal
