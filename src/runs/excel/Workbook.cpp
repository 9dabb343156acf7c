#include "runs/excel/Workbook.h"

#include "runs/excel/Application.h"
#include "runs/excel/XlsxFile.h"
#include "system/UniqueFileName.h"
#include "system/services/SystemServices.h"

#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <new>
#include <system_error>

namespace excel {

int Worksheets::Count() const { return workbook_.isClosed() ? 0 : int(workbook_.sheets_.size()); }

std::shared_ptr<Worksheet> Worksheets::Item(int index) const {
    if (workbook_.isClosed() || index < 1 || index > int(workbook_.sheets_.size())) return nullptr;
    return workbook_.sheets_[size_t(index - 1)];
}

std::shared_ptr<Worksheet> Worksheets::Item(const QString& name) const {
    if (workbook_.isClosed()) return nullptr;
    return workbook_.sheetNamed(name);
}

namespace {

// A name as QString::compare without regard to case sees it: each code point folded
// on its own (no folding of one character into several).
QString nameKey(const QString& name) {
    QString key;
    key.reserve(name.size());
    for (qsizetype i = 0; i < name.size(); ++i) {
        char32_t c = name[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(name[i], name[i + 1]);
            ++i;
        }
        const char32_t folded = QChar::toCaseFolded(c);
        if (QChar::requiresSurrogates(folded)) {
            key += QChar(QChar::highSurrogate(folded));
            key += QChar(QChar::lowSurrogate(folded));
        } else {
            key += QChar(char16_t(folded));
        }
    }
    return key;
}

}  // namespace

std::shared_ptr<Worksheet> Workbook::sheetNamed(const QString& name) const {
    const auto it = names_.find(nameKey(name));
    if (it == names_.end() || it->second->isDeleted()) return nullptr;
    // The index agrees with the case-blind comparison by construction; asked once more
    // all the same, so a disagreement could only hide a name, never mistake one.
    return it->second->Name().compare(name, Qt::CaseInsensitive) == 0 ? it->second : nullptr;
}

void Workbook::rememberName(const std::shared_ptr<Worksheet>& sheet) { names_[nameKey(sheet->Name())] = sheet; }

void Workbook::forgetName(const QString& name) { names_.erase(nameKey(name)); }

std::shared_ptr<Worksheet> Worksheets::Add(const std::shared_ptr<Worksheet>& after) {
    Workbook& book = workbook_;
    if (book.isClosed()) return nullptr;
    const int cap = book.settings_.maxSheets;
    if (cap > 0 && int(book.sheets_.size()) >= cap) return nullptr;
    size_t at = 0;
    if (after) {
        const auto it = std::find(book.sheets_.begin(), book.sheets_.end(), after);
        if (it == book.sheets_.end()) return nullptr;
        at = size_t(it - book.sheets_.begin()) + 1;
    } else if (auto active = book.ActiveSheet()) {
        at = size_t(std::find(book.sheets_.begin(), book.sheets_.end(), active) - book.sheets_.begin());
    }
    auto sheet = std::make_shared<Worksheet>(book.weak_from_this(), book.newSheetName(), book.settings_.rowsPerSheet);
    book.sheets_.insert(book.sheets_.begin() + std::ptrdiff_t(at), sheet);
    book.rememberName(sheet);
    book.activate(sheet);
    book.markChanged();
    return sheet;
}

Workbook::Workbook(Application& application, QString name, const EngineSettings& settings)
    : application_(application), name_(std::move(name)), settings_(settings), worksheets_(*this) {
    styles_.push_back(Style{});
}

std::shared_ptr<Worksheet> Workbook::ActiveSheet() const {
    if (closed_) return nullptr;
    auto active = active_.lock();
    if (active && !active->isDeleted()) return active;
    return nullptr;
}

void Workbook::activate(const std::shared_ptr<Worksheet>& sheet) {
    // The active sheet's tab is the selected one in the file: another is a change.
    if (active_.lock() != sheet) markChanged();
    active_ = sheet;
}

uint32_t Workbook::styleIndex(const Style& style) {
    for (size_t i = 0; i < styles_.size(); ++i)
        if (styles_[i] == style) return uint32_t(i);
    styles_.push_back(style);
    return uint32_t(styles_.size() - 1);
}

uint32_t Workbook::withNumberFormat(uint32_t from, const QString& format) {
    for (const FormatChange& c : formatChanges_)
        if (c.from == from && c.format == format) return c.to;
    Style s = styles_[from];
    s.numberFormat = format;
    const uint32_t to = styleIndex(s);
    // A handful of formats meet a handful of looks; a bound keeps a caller that makes up
    // formats without end from growing the list.
    if (formatChanges_.size() >= 64) formatChanges_.erase(formatChanges_.begin());
    formatChanges_.push_back({from, format, to});
    return to;
}

QString Workbook::newSheetName() {
    for (;;) {
        const QString name = QStringLiteral("Sheet%1").arg(++sheetCounter_);
        if (!worksheets_.Item(name)) return name;
    }
}

namespace {

QString folderOf(const EngineSettings& settings) {
    QString folder = settings.folder.isEmpty() ? win::services().AppPath() : settings.folder;
    while (folder.endsWith(QLatin1Char('\\'))) folder.chop(1);
    return folder;
}

// The report files' "-k" rule: Name.FileTypes.xlsx, Name-0.FileTypes.xlsx, ... (-1: the
// plain name).
QString candidate(const QString& folder, const QString& base, int k) {
    return gen::CandidateFileName(folder + QLatin1Char('\\'), base, QStringLiteral(".FileTypes.xlsx"), k);
}

Error failure(ErrorCode code, const QString& what) { return {code, what}; }

// Why a save stopped, from what it threw: the cause in words, never only that it failed
// (callers put "could not be written" before it themselves).
QString failureReason(const std::exception_ptr& thrown) noexcept {
    try {
        try {
            std::rethrow_exception(thrown);
        } catch (const std::bad_alloc&) {
            return QStringLiteral("There was not enough memory to write the workbook.");
        } catch (const std::system_error& e) {
            return QStringLiteral("The system refused what the save needed (%1).").arg(QString::fromLocal8Bit(e.what()));
        } catch (const std::exception& e) {
            return QStringLiteral("The save stopped on an error (%1).").arg(QString::fromLocal8Bit(e.what()));
        } catch (...) {
            return QStringLiteral("The save stopped on an unknown error.");
        }
    } catch (...) {
        // No memory even for the words: a fixed text needs none.
        return QStringLiteral("There was not enough memory to write the workbook.");
    }
}

}  // namespace

// Everything a save needs, copied on the workbook's thread, and what it comes back with.
struct Workbook::SaveJob {
    // The copy written: its sheets are copies, detached from the workbook.
    std::shared_ptr<Workbook> copy;
    SavedParts parts;  // the workbook's, lent to the save and given back afterwards
    win::SystemServices* sys = nullptr;
    QString folder, name, fullName;
    bool ownFile = false;
    uint64_t changes = 0;
    int tag = 0;
    bool asked = false;  // begun by SaveSoon, not by Save
    bool partial = false;  // sheets were held back
    // Outcome.
    Error error;
    uint64_t bytes = 0;
    std::chrono::steady_clock::time_point ended{};
    std::atomic<bool> done{false};

    void write();
    void flushFolder();
};

void Workbook::SaveJob::flushFolder() {
    // The rename itself reaches the disk with the folder's names. Only this fails a save
    // whose new file is in place.
    win::FileError e = win::FileError::None;
    if (!sys->FlushFolder(folder, &e))
        error = failure(ErrorCode::CannotWrite, QStringLiteral("The workbook's folder could not be written to the disk."));
}

void Workbook::SaveJob::write() {
    const QString base = name;
    if (!ownFile) fullName = candidate(folder, base, -1);

    // A temporary file of our own in the same folder, so the rename stays on one file
    // system and replaces the previous file in one step.
    QString temp;
    win::FileError fileError = win::FileError::None;
    win::FileHandle file = 0;
    for (int k = 0;; ++k) {
        temp = folder + QLatin1Char('\\') + QLatin1Char('.') + base + QStringLiteral(".FileTypes.xlsx.") +
               QString::number(k) + QStringLiteral(".tmp");
        fileError = win::FileError::None;
        file = sys->CreateNewFile(temp, &fileError);
        if (file != 0) break;
        if (fileError != win::FileError::Exists || k >= 1000) {
            error = failure(ErrorCode::CannotCreate, QStringLiteral("Could not create a file in the program's folder."));
            return;
        }
    }

    QString why;
    // Until it is renamed or deleted, a signal that ends the program removes it too.
    const win::TemporaryFileMark mark(sys->LinuxPath(temp));
    bool written = false;
    try {
        written = writeXlsx(
            *copy, parts,
            [&](const char* data, size_t size) {
                win::FileError e = win::FileError::None;
                bytes += size;
                return sys->WriteToFile(file, data, size, &e);
            },
            &why);
    } catch (const std::bad_alloc&) {
        // What the writer held is freed by now: the texts below fit again. What it had
        // taken from the last save's parts is not to be trusted: the next save compresses
        // every sheet again.
        parts = {};
        why = QStringLiteral("There was not enough memory to write the workbook.");
    } catch (...) {
        parts = {};
        why = failureReason(std::current_exception());
    }
    // On the disk before it takes the workbook's name: after a power cut the name must
    // not point at a file whose data never arrived.
    win::FileError flushError = win::FileError::None;
    if (written && !sys->FlushFile(file, &flushError)) {
        written = false;
        why = QStringLiteral("The workbook's file could not be written to the disk.");
    }
    // The close can be the first to tell that the data did not reach the disk.
    win::FileError closeError = win::FileError::None;
    if (!sys->CloseFile(file, &closeError) && written) {
        written = false;
        why = QStringLiteral("The workbook's file could not be written.");
    }
    if (!written) {
        win::FileError ignored = win::FileError::None;
        sys->DeleteFile(temp, &ignored);
        error = failure(ErrorCode::CannotWrite, why.isEmpty() ? QStringLiteral("Could not write the workbook.") : why);
        return;
    }

    if (ownFile) {
        fileError = win::FileError::None;
        if (!sys->MoveFile(temp, fullName, true, &fileError)) {
            win::FileError ignored = win::FileError::None;
            sys->DeleteFile(temp, &ignored);
            error = failure(ErrorCode::CannotWrite, QStringLiteral("Could not replace the workbook's file."));
            return;
        }
        flushFolder();
        return;
    }
    // First save: never replace a file that is not ours; take the next "-k" name.
    for (int k = -1;; ++k) {
        const QString name = candidate(folder, base, k);
        fileError = win::FileError::None;
        if (sys->MoveFile(temp, name, false, &fileError)) {
            fullName = name;
            ownFile = true;
            flushFolder();
            return;
        }
        if (fileError != win::FileError::Exists || k == std::numeric_limits<int>::max()) {
            fullName = name;
            win::FileError ignored = win::FileError::None;
            sys->DeleteFile(temp, &ignored);
            const bool denied = fileError == win::FileError::ReadOnly || fileError == win::FileError::Denied;
            error = failure(denied ? ErrorCode::CannotCreate : ErrorCode::CannotWrite,
                            QStringLiteral("Could not create the workbook's file."));
            return;
        }
    }
}

Workbook::~Workbook() { (void)finishSave({}); }

void Workbook::close() {
    (void)finishSave({});
    closed_ = true;
    asked_ = false;
}

void Workbook::holdBack(const std::shared_ptr<Worksheet>& sheet, bool held) {
    if (!sheet) return;
    const auto it = std::find(heldBack_.begin(), heldBack_.end(), sheet->serial());
    if (held && it == heldBack_.end()) heldBack_.push_back(sheet->serial());
    if (!held && it != heldBack_.end()) heldBack_.erase(it);
}

Error Workbook::startSave(bool all, int tag) {
    auto job = std::make_shared<SaveJob>();
    job->sys = &win::services();
    job->folder = folderOf(settings_);
    job->name = name_;
    job->fullName = fullName_;
    job->ownFile = ownFile_;
    job->changes = changes_;
    job->tag = tag;
    job->asked = !all;

    // The copy: styles as they are, each sheet with its cells unless the last save's
    // part of it can be used again (the writer decides alike: same sheet, same version,
    // same active state).
    std::shared_ptr<Workbook> copy;
    try {
        copy = copyForSave(all, *job);
    } catch (...) {
        // No memory for the copy: this save fails; the next ask tries again.
        const Error e = failure(ErrorCode::CannotWrite, QStringLiteral("There was not enough memory to copy the workbook for its save."));
        if (job->asked) failures_.push_back({e, tag, fullName_});
        return e;
    }
    if (!copy) return {};  // nothing finished yet: nothing to write
    job->copy = std::move(copy);
    job->parts = std::move(savedParts_);
    savedParts_ = {};
    launch(job);
    return {};
}

std::shared_ptr<Workbook> Workbook::copyForSave(bool all, SaveJob& job) {
    auto copy = std::make_shared<Workbook>(application_, name_, settings_);
    copy->styles_ = styles_;
    const auto active = ActiveSheet();
    std::shared_ptr<Worksheet> activeCopy;
    // The last save's parts by sheet: one look-up per sheet, however many there are.
    std::unordered_map<uint64_t, const SavedParts::Sheet*> parts;
    parts.reserve(savedParts_.sheets.size());
    for (const auto& p : savedParts_.sheets) parts.emplace(p.serial, &p);
    std::unordered_map<uint64_t, std::shared_ptr<Worksheet>> shells;
    shells.reserve(sheets_.size());
    for (const auto& sheet : sheets_) {
        if (!all && std::find(heldBack_.begin(), heldBack_.end(), sheet->serial()) != heldBack_.end()) {
            job.partial = true;
            continue;
        }
        const bool isActive = sheet == active;
        const auto it = parts.find(sheet->serial());
        const SavedParts::Sheet* p = it == parts.end() ? nullptr : it->second;
        const bool reused = p && p->part.ok && p->version == sheet->version() && p->active == isActive;
        std::shared_ptr<Worksheet> c;
        if (reused) {
            // The copy an earlier save made of an unchanged sheet serves again: a run of
            // many targets copies only its new sheets.
            const auto kept = shells_.find(sheet->serial());
            if (kept != shells_.end() && kept->second->version() == sheet->version()) c = kept->second;
            else c = sheet->copyForSave(false);
            shells.emplace(sheet->serial(), c);
        } else {
            c = sheet->copyForSave(true);
        }
        if (isActive) activeCopy = c;
        copy->sheets_.push_back(std::move(c));
    }
    shells_ = std::move(shells);
    if (copy->sheets_.empty()) return nullptr;
    // The active sheet held back: the last one written stands in for it.
    copy->active_ = activeCopy ? activeCopy : copy->sheets_.back();
    return copy;
}

void Workbook::launch(const std::shared_ptr<SaveJob>& job) {
    const SaveClock::time_point now = SaveClock::now();
    if (!anyStarted_) firstStart_ = now;
    anyStarted_ = true;
    lastStart_ = now;
    job_ = job;
    // The saving thread (and the threads it starts) never take the signals that end the
    // program: their handler may wait for this very save.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    // What stops the save is the save's failure, wherever it runs, never its caller's.
    const auto run = [job] {
        try {
            job->write();
        } catch (...) {
            job->error = failure(ErrorCode::CannotWrite, failureReason(std::current_exception()));
        }
        job->ended = SaveClock::now();
        job->done.store(true, std::memory_order_release);
    };
    try {
        saver_ = std::thread(run);
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    } catch (...) {
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        // No thread to be had: the save is made here and now, as it always could be.
        run();
    }
}

Error Workbook::finishSave(const std::function<void()>& whileWaiting) {
    if (!job_) return {};
    const bool wasWaiting = waiting_;
    waiting_ = true;
    while (job_ && !job_->done.load(std::memory_order_acquire)) {
        if (whileWaiting) whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    waiting_ = wasWaiting;
    // The waiting work may have taken it in already (a nested wait).
    if (!job_) return {};
    std::shared_ptr<SaveJob> job = std::move(job_);
    job_.reset();
    if (saver_.joinable()) saver_.join();
    // When the save itself ended, not when it was taken in.
    lastEnd_ = job->ended == SaveClock::time_point{} ? SaveClock::now() : job->ended;
    lastDuration_ = lastEnd_ - lastStart_;
    savedParts_ = std::move(job->parts);
    fullName_ = job->fullName;
    ownFile_ = job->ownFile;
    ++savesWritten_;
    bytesWritten_ += job->bytes;
    if (!job->error && changes_ == job->changes && !job->partial) saved_ = true;
    if (job->error && job->asked) failures_.push_back({job->error, job->tag, fullName_});
    return job->error;
}

Error Workbook::Save() {
    if (closed_) return failure(ErrorCode::ObjectGone, QStringLiteral("The workbook is closed."));
    wantsFile_ = true;
    const std::function<void()> wait = application_.whileSaving();
    (void)finishSave(wait);
    // Everything, held-back sheets too: whatever was asked for is in this save.
    asked_ = false;
    if (const Error e = startSave(true, 0)) return e;
    return finishSave(wait);
}

void Workbook::SaveSoon(int tag) {
    if (closed_) return;
    wantsFile_ = true;
    asked_ = true;
    askedTag_ = tag;
    pollSaves();
}

void Workbook::pollSaves() {
    if (waiting_ || closed_) return;
    if (job_ && job_->done.load(std::memory_order_acquire)) (void)finishSave({});
    if (!asked_) return;
    if (job_) {
        armSaveTimer(20);
        return;
    }
    const SaveClock::time_point now = SaveClock::now();
    if (anyStarted_) {
        using std::chrono::milliseconds;
        // Longer apart as the run goes on (bytes written stay a few times the file), never
        // more than the maximum, and never more than a third of the time spent saving.
        SaveClock::duration gap = (now - firstStart_) / 4;
        gap = std::clamp<SaveClock::duration>(gap, milliseconds(settings_.saveIntervalMs),
                                              milliseconds(std::max(settings_.saveIntervalMs, settings_.saveIntervalMaxMs)));
        const SaveClock::time_point due = std::max(lastStart_ + gap, lastEnd_ + 2 * lastDuration_);
        if (now < due) {
            armSaveTimer(int(std::chrono::duration_cast<milliseconds>(due - now).count()) + 1);
            return;
        }
    }
    asked_ = false;
    (void)startSave(false, askedTag_);
    if (job_) armSaveTimer(20);
}

void Workbook::flushSaves(const std::function<void()>& whileWaiting) {
    (void)finishSave(whileWaiting);
    if (asked_ && !closed_) {
        asked_ = false;
        (void)startSave(false, askedTag_);
        (void)finishSave(whileWaiting);
    }
}

std::vector<Workbook::SaveFailure> Workbook::takeSaveFailures() {
    std::vector<SaveFailure> out = std::move(failures_);
    failures_.clear();
    return out;
}

void Workbook::armSaveTimer(int ms) {
    QCoreApplication* app = QCoreApplication::instance();
    if (timerArmed_ || !app || QThread::currentThread() != app->thread()) return;
    timerArmed_ = true;
    QTimer::singleShot(std::max(ms, 1), app, [weak = weak_from_this()] {
        if (auto book = weak.lock()) {
            book->timerArmed_ = false;
            book->pollSaves();
        }
    });
}

}  // namespace excel
