#include "terminal/TerminalRun.h"

#include "census/Tally.h"
#include "forms/Forms.h"
#include "runs/Run.h"
#include "system/DriveList.h"
#include "system/ExcelDetection.h"
#include "system/services/LinuxServices.h"
#include "system/services/SystemServices.h"
#include "system/services/TerminationSignals.h"
#include "system/services/WinPath.h"
#include "terminal/Progress.h"
#include "terminal/Signals.h"

#include <QDateTime>
#include <QFile>
#include <QSet>
#include <QStringList>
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

// The one-line form of a box's prompt: its line breaks become blanks (a path in the
// prompt keeps every blank it has).
QString oneLine(const QString& prompt) {
    QString line = prompt;
    line.replace(QStringLiteral(" \r\n"), QStringLiteral(" "));
    line.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

// How the progress and summary lines name a target: a drive as "C:", a folder as given.
QString label(const Target& t) { return t.isDrive ? t.letter + QLatin1Char(':') : t.shown; }

// The terminal's view of a run: progress and messages on standard error as the events
// come (on the run's thread), the reports the run says it wrote on standard output at
// the end.
class View final : public runs::RunEvents {
public:
    View(const std::vector<Target>& targets, const RunChoices& choices, std::FILE* err)
        : targets_(targets), choices_(choices), progress_(err, choices.quiet) {}

    int go(std::FILE* out) {
        out_ = out;
        started_ = std::chrono::steady_clock::now();
        // What a killed run left half-written here goes before this run adds its own.
        win::removeStaleTemporaryFiles(win::services().LinuxPath(win::services().AppPath()));
        // The table goes out target by target; its end only after the last one, so a
        // run cut short leaves a table a merge knows to be cut off.
        if (choices_.format) send(TableStart(*choices_.format));
        runs::Run run(request(), *this);
        stopOnSignal(run.stopToken());
        // On this thread: the signals the process is sent reach the thread that walks.
        run.runHere();
        run.wait();
        stopOnSignal(nullptr);
        return end();
    }

    void targetStarted(size_t index, const runs::RunTarget&) override {
        const Target& t = targets_[index];
        progress_.startTarget(label(t), t.isDrive, int(index) + 1, int(targets_.size()));
        failed_ = false;
        startedAt_ = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
    }

    void counters(const runs::RunCounters& now) override {
        if (!progress_.interactive()) return;
        TargetFigures f;
        f.files = now.files;
        f.types = now.types;
        f.bytes = now.bytes;
        progress_.update(f, now.phase.toLower());
    }

    void waitingForFolder(const QString&) override {}

    int message(const QString& prompt, int style, const QString&) override {
        failed_ = true;
        progress_.say(QStringLiteral("ploverix: ") + win::controlsEscaped(oneLine(prompt)));
        // Nobody is there to retry.
        return style == forms::vbRetryCancel ? forms::vbCancel : forms::vbOK;
    }

    // Where a finished target's result reaches the output: its line on standard error,
    // its reports into the list for standard output. A further output of the results
    // (another format, a merge) takes `result` here.
    void targetFinished(size_t index, const runs::TargetResult& result) override {
        const Target& t = targets_[index];
        for (const runs::Shortfall why : result.shortfalls) {
            if (why == runs::Shortfall::NoMedia) {
                failed_ = true;
                progress_.say(QStringLiteral("ploverix: ") + (t.isDrive ? t.letter : t.shown) +
                              QStringLiteral(": Could not access media."));
            } else if (why == runs::Shortfall::Stopped) {
                failed_ = true;
                stopped_ = &t;
                for (const runs::ReportWritten& r : result.reports)
                    if (r.kind == runs::ReportWritten::Kind::Text) stoppedReports_ << win::argumentQuoted(win::argumentFromBytes(r.path.constData()));
            }
        }
        for (const runs::ReportWritten& r : result.reports) {
            if (r.kind != runs::ReportWritten::Kind::Text) continue;  // the workbook is told at the run's end
            const QString path = win::argumentFromBytes(r.path.constData());
            if (r.whole) written_ << path;
            else progress_.say(QStringLiteral("ploverix: ") + win::argumentQuoted(path) + QStringLiteral(" was cut short by a failed write: it is not a whole report"));
        }
        TargetFigures f;
        f.files = result.files;
        f.bytes = result.bytes;
        f.types = int64_t(result.types.size());
        f.unreadable = result.unreadableFolders;
        total_.files += f.files;
        total_.bytes += f.bytes;
        // A type found in several targets is still one type of the run, matched as the
        // walk matches them.
        for (const runs::TypeResult& row : result.types) typesOfRun_.insert(census::FoldType(row.type));
        total_.types = typesOfRun_.size();
        total_.unreadable += f.unreadable;
        progress_.finishTarget(f, failed_);
        anyFailed_ = anyFailed_ || failed_;
        if (choices_.format) {
            allComplete_ = allComplete_ && result.complete();
            TableTarget about;
            about.given = t.given;
            about.host = QSysInfo::machineHostName();
            about.version = choices_.version;
            about.time = startedAt_;
            about.top = choices_.top;
            about.largest = choices_.largest;
            if (choices_.exclusions) about.excluded = choices_.exclusions->given();
            send(TableOfTarget(*choices_.format, result, about, index == 0));
        }
        if (tellUnreadable(t, result)) anyFailed_ = true;
    }

    void runFinished(const runs::RunOutcome& outcome) override {
        // Further signals wait for the tidy end, which is done now.
        if (outcome.stopped) beginTidyEnd();
        // The run is held in a wait for a file system that does not answer: it has said
        // its end, and the process ends from here.
        if (outcome.held) heldEnd_ = true;
        if (!outcome.workbookMovedTo.isEmpty())
            progress_.say(QStringLiteral("ploverix: The workbook's earlier file was moved away or another file took its "
                                         "name; that file is left as it is, and the workbook is now written to ") +
                          win::argumentQuoted(win::argumentFromBytes(outcome.workbookMovedTo.constData())));
        if (!outcome.workbookFailure.isEmpty()) {
            progress_.say(QStringLiteral("ploverix: The workbook could not be written: ") + outcome.workbookFailure);
            anyFailed_ = true;
        }
        for (const runs::ReportWritten& r : outcome.workbook) {
            const QString path = win::argumentFromBytes(r.path.constData());
            if (r.whole) written_ << path;
            else progress_.say(QStringLiteral("ploverix: ") + win::argumentQuoted(path) +
                               QStringLiteral(" is not whole: it holds the sheets of its last good save only"));
        }
        if (heldEnd_) end();
    }

private:
    // The run is over: the reports it wrote on standard output, the summary; after a
    // signal, what is true of the reports, and out with 128 + the signal.
    int end() {
        const int signal = pendingSignal();
        if (signal != 0) progress_.say(signalText(signal));
        // Whatever ended the run, what it wrote whole is listed.
        written_.sort();
        for (const QString& path : written_) {
            if (choices_.quiet) continue;
            // Standard output holds the table then.
            if (choices_.format) progress_.say(win::argumentQuoted(path));
            // A script reads one path a line: a path holding a control character (a
            // line feed above all) is given quoted, every other one by its bytes.
            else std::fprintf(out_, "%s\n",
                              (win::holdsControls(path) ? win::argumentQuoted(path).toUtf8() : win::argumentToBytes(path))
                                  .constData());
        }
        if (choices_.format && signal == 0) send(TableEnd(*choices_.format, int64_t(targets_.size()), allComplete_));
        // A list or table that did not reach its file (a full disk, a file-size limit) is
        // a failure too.
        errno = 0;
        if (std::fflush(out_) != 0 || std::ferror(out_)) {
            const int error = outError_ ? outError_ : errno;
            progress_.say((choices_.format
                               ? QStringLiteral("ploverix: the table could not be written to standard output")
                               : QStringLiteral("ploverix: the list of the reports written could not be written to standard output")) +
                          (error ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) : QString()));
            anyFailed_ = true;
        }
        if (signal != 0) win::EndProcessNow(128 + signal);
        progress_.summary(int(targets_.size()), total_,
                          std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count());
        return anyFailed_ ? kIncomplete : kAllWritten;
    }

    void send(const QByteArray& bytes) {
        errno = 0;
        const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), out_);
        // The first failure's reason, for the end to say.
        if ((std::fflush(out_) != 0 || written != size_t(bytes.size())) && outError_ == 0) outError_ = errno;
    }

    // Folders the walk could not read, named as du names them; true when there were any.
    bool tellUnreadable(const Target& t, const runs::TargetResult& result) {
        const int64_t n = result.unreadableFolders;
        if (n == 0) return false;
        auto folders = [](int64_t k) { return k == 1 ? QStringLiteral("folder") : QStringLiteral("folders"); };
        // Put together piece by piece: a folder's name may hold "%2" itself, which a chain
        // of arg() would take for a place of its own.
        const QString about = QStringLiteral("ploverix: ") + label(t) +
                              (t.isDrive ? QStringLiteral(" ") : QStringLiteral(": "));
        if (choices_.quiet) {
            progress_.say(about + QString::number(n) + QLatin1Char(' ') + folders(n) +
                          QStringLiteral(" could not be read"));
            return true;
        }
        for (const QByteArray& folder : result.unreadableSample)
            progress_.say(QStringLiteral("ploverix: cannot read folder ") +
                          win::argumentQuoted(win::argumentFromBytes(folder.constData())));
        const int64_t more = n - int64_t(result.unreadableSample.size());
        if (more > 0)
            progress_.say(about + QStringLiteral("and ") + QString::number(more) + QStringLiteral(" more ") +
                          folders(more) + QStringLiteral(" could not be read"));
        return true;
    }

    runs::RunRequest request() const {
        runs::RunRequest r;
        for (const Target& t : targets_)
            r.targets.push_back(runs::RunTarget{t.isDrive ? t.letter + QStringLiteral(":\\") : t.path, t.isDrive,
                                                t.letter, t.shown});
        // The window's choice of output: the workbook where the engine is registered.
        const bool engine = gen::IsServerRegistered("Excel.Application", "LocalServer32") && gen::GetExcelVersion() >= 8;
        r.text = choices_.chosen ? choices_.text : !engine;
        r.workbook = engine && (choices_.chosen ? choices_.workbook : true);
        r.percentages = choices_.percentages;
        r.hardLinksOnce = choices_.hardLinksOnce;
        r.linuxPathsInMessages = true;
        r.walkWithoutReports = choices_.format.has_value();
        r.exclusions = choices_.exclusions;
        r.reportName = choices_.reportName;
        r.largest = choices_.largest;
        return r;
    }

    // What is true of the reports once a signal ended the run.
    QString signalText(int signal) const {
        QString text = QStringLiteral("ploverix: ended by ") + QLatin1String(signalName(signal)) +
                       QStringLiteral("; the reports of finished targets are complete");
        if (!stopped_) return text + QLatin1Char('.');
        if (stoppedReports_.isEmpty())
            return text + QStringLiteral("; ") + stopped_->shown +
                   QStringLiteral(" was not finished and has no text report.");
        return text + QStringLiteral("; ") + stoppedReports_.join(QStringLiteral(", ")) +
               QStringLiteral(", of ") + stopped_->shown +
               QStringLiteral(" not finished, says in its End line that it is incomplete.");
    }

    const std::vector<Target>& targets_;
    RunChoices choices_;
    Progress progress_;
    TargetFigures total_;
    QSet<QString> typesOfRun_;
    bool failed_ = false, anyFailed_ = false;
    QStringList written_;
    const Target* stopped_ = nullptr;
    QStringList stoppedReports_;
    std::FILE* out_ = stdout;
    std::chrono::steady_clock::time_point started_;
    bool heldEnd_ = false;
    QString startedAt_;       // the target's start, for its table
    bool allComplete_ = true;
    int outError_ = 0;        // why the table first failed to reach standard output
};

}  // namespace

std::vector<QString> OfferedDrives() {
    std::vector<QString> letters;
    for (const gen::OfferedDrive& drive : gen::UsableDrives(65)) letters.push_back(drive.letter);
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
    View view(targets, choices, err);
    return view.go(out);
}

}  // namespace terminal
