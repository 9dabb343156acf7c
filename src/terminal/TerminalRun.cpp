#include "terminal/TerminalRun.h"

#include "census/FindFilesUnicode.h"
#include "census/IndexSort.h"
#include "runs/MakeList.h"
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

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSysInfo>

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

// The files of the reports' folder, to tell afterwards which ones the run wrote.
QSet<QString> reportFiles(const QByteArray& folder) {
    const QStringList names = QDir(QFile::decodeName(folder))
                                  .entryList({QStringLiteral("*.FileTypes.txt"), QStringLiteral("*.FileTypes.xlsx")},
                                             QDir::Files | QDir::Hidden | QDir::System);
    return QSet<QString>(names.begin(), names.end());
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
        // The table goes out target by target; its end only after the last one, so a
        // run cut short leaves a table a merge knows to be cut off.
        if (choices_.format) send(out, TableStart(*choices_.format));
        bool allComplete = true;

        int number = 0;
        for (const Target& target : targets) {
            takeSignal();
            progress_.startTarget(target.shown, ++number, int(targets.size()));
            failed_ = textCutShort_ = false;
            shortfalls_.clear();
            current_ = &target;
            const QString startedAt = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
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
            if (choices_.format) {
                const runs::TargetResult r = result();
                allComplete = allComplete && r.complete();
                TableTarget about;
                about.given = QFile::encodeName(target.shown);
                about.host = QSysInfo::machineHostName();
                about.version = choices_.version;
                about.time = startedAt;
                about.top = choices_.top;
                send(out, TableOfTarget(*choices_.format, r, about, number == 1));
            }
            if (tellUnreadable(target)) anyFailed_ = true;
        }
        takeSignal();
        if (!finishWorkbook()) anyFailed_ = true;

        QStringList written = QStringList(reportFiles(folder).subtract(before).values());
        written.sort();
        const QString where = QFile::decodeName(folder) + QLatin1Char('/');
        for (const QString& name : written) {
            if (cutShort_.contains(name))
                progress_.say(QStringLiteral("ploverix: ") + where + name +
                              QStringLiteral(" was cut short by a failed write: it is not a whole report"));
            else if (workbookCutShort_ && name.endsWith(QLatin1String(".xlsx")))
                progress_.say(QStringLiteral("ploverix: ") + where + name +
                              QStringLiteral(" is not whole: it holds the sheets of its last good save only"));
            else if (!choices_.quiet)
                {
                if (choices_.format) progress_.say(where + name);
                else std::fprintf(out, "%s\n", (where + name).toUtf8().constData());
            }
        }
        if (choices_.format) send(out, TableEnd(*choices_.format, int64_t(targets.size()), allComplete));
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
    void send(std::FILE* out, const QByteArray& bytes) {
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out);
        std::fflush(out);
    }

    // The finished target's figures as the reports show them.
    runs::TargetResult result() const {
        runs::TargetResult r;
        r.target = targetPath_;
        r.linuxPath = win::services().LinuxPath(targetPath_);
        r.isDrive = !isPath_;
        r.shortfalls = shortfalls_;
        r.incompleteReason = incompleteReason_;
        if (!ran_) {
            if (r.shortfalls.empty()) r.shortfalls.push_back(runs::Shortfall::NoMedia);
            return r;
        }
        const qsizetype slash = targetPath_.indexOf(QLatin1Char('\\'));
        gen::GetVolumeInfo(isPath_ && slash >= 0 ? targetPath_.left(slash + 1) : targetPath_, r.volume.label,
                           r.volume.serial, r.volume.fileSystem);
        r.volume.totalBytes = amounts_.TotalBytes;
        r.volume.freeBytes = amounts_.TotalFreeBytes;
        r.volume.availableBytes = amounts_.FreeBytesAvailable;
        const census::Tally& t = state_.tally;
        r.bytes = t.TotalBytesInFiles;
        const int32_t last = t.LastTypeIndex;
        auto share = [](int64_t part, int64_t whole) { return whole <= 0 ? 0.0 : double(part) / double(whole); };
        std::vector<double> ofDrive(size_t(last + 1));
        std::vector<int32_t> order(size_t(last + 1));
        for (int32_t i = 0; i <= last; ++i) {
            ofDrive[size_t(i)] = share(t.TypeBytes[size_t(i)], amounts_.TotalBytes);
            order[size_t(i)] = i;
        }
        // The reports' own sort, so the rows come in the reports' order, ties included.
        if (last >= 0) census::QuickSortIndex(ofDrive, order, 0, last);
        r.types.reserve(size_t(last + 1));
        for (int32_t p = last; p >= 0; --p) {
            const size_t i = size_t(order[size_t(p)]);
            r.types.push_back(runs::TypeResult{t.TypeNames[i], t.TypeCounts[i], t.TypeBytes[i], 0,
                                               share(t.TypeBytes[i], t.TotalBytesInFiles), ofDrive[i]});
            r.files += t.TypeCounts[i];
        }
        r.unreadableFolders = state_.UnreadableFolders;
        for (const QString& folder : state_.UnreadableSample) r.unreadableSample.push_back(win::toLinuxPath(folder));
        return r;
    }

    // Folders the walk could not read, named as du names them; true when there were any.
    bool tellUnreadable(const Target& target) {
        if (!ran_ || state_.UnreadableFolders == 0) return false;
        const int64_t n = state_.UnreadableFolders;
        if (choices_.quiet) {
            progress_.say(QStringLiteral("ploverix: %1: %2 %3 could not be read")
                              .arg(target.shown)
                              .arg(n)
                              .arg(n == 1 ? QStringLiteral("folder") : QStringLiteral("folders")));
            return true;
        }
        for (const QString& folder : state_.UnreadableSample)
            progress_.say(QStringLiteral("ploverix: cannot read folder ") + QFile::decodeName(win::toLinuxPath(folder)));
        const int64_t more = n - int64_t(state_.UnreadableSample.size());
        if (more > 0)
            progress_.say(QStringLiteral("ploverix: %1: and %2 more %3 could not be read")
                              .arg(target.shown)
                              .arg(more)
                              .arg(more == 1 ? QStringLiteral("folder") : QStringLiteral("folders")));
        return true;
    }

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
        s.Exclusions = choices_.exclusions;
        s.ReportName = choices_.reportName;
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
            noteShortfall(prompt);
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
            shortfalls_.push_back(runs::Shortfall::NoMedia);
            incompleteReason_ = QStringLiteral("the volume could not be accessed");
            progress_.say(userForm(QStringLiteral("ploverix: ") + text));
        };
        window_.lstPaths.ListChanged = outcome;
        window_.lstDrives.ListChanged = outcome;
    }

    // What a target's boxes say of its figures (a failed write of a report is no
    // shortfall of the figures).
    void noteShortfall(const QString& prompt) {
        static const std::vector<std::pair<const char*, runs::Shortfall>> said = {
            {"ran out of memory", runs::Shortfall::OutOfMemory},
            {"A thread could not be started", runs::Shortfall::NoThread},
            {"The file count limit", runs::Shortfall::FileLimit},
            {"The byte count limit", runs::Shortfall::ByteLimit},
            {"no file descriptor left", runs::Shortfall::NoDescriptor},
        };
        for (const auto& [words, what] : said)
            if (prompt.contains(QLatin1String(words))) {
                shortfalls_.push_back(what);
                QString reason = userForm(prompt);
                reason.remove(QStringLiteral(" The report of this target is incomplete."));
                incompleteReason_ = incompleteReason_.isEmpty() ? reason : incompleteReason_ + QStringLiteral("; ") + reason;
            }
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
        s.UnreadableSample.clear();
        incompleteReason_.clear();
        isPath_ = !target.isDrive;
        targetPath_ = target.isDrive ? target.letter + QStringLiteral(":\\") : target.path;
        amounts_ = {};
        state_.tally.LastTypeIndex = -1;
        state_.tally.TotalBytesInFiles = 0;
        ran_ = false;
        runs::MakeListsClick(s, controls_, runs::RunSeams{nullptr, [this](runs::MainState& st, runs::MainControls& c,
                                                                        bool IsPath, runs::VolumeAmounts& amounts,
                                                                        QString& result, const QString& path) {
                                 ran_ = true;
                                 runs::MakeList(st, c, IsPath, amounts, result, path);
                                 amounts_ = amounts;
                             },
                             // One target per click: the saves go on across the targets
                             // (finishWorkbook writes the last), not one whole file each.
                             false, choices_.format.has_value()});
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
    // The figures of the target being run, for its table.
    runs::VolumeAmounts amounts_;
    QString targetPath_;
    bool isPath_ = true;
    std::vector<runs::Shortfall> shortfalls_;
    QString incompleteReason_;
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
