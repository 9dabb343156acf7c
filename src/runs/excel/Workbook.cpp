#include "runs/excel/Workbook.h"

#include "runs/excel/Application.h"
#include "runs/excel/XlsxFile.h"
#include "system/UniqueFileName.h"
#include "system/services/SystemServices.h"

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
    // Anywhere but at the end, the sheets after it move.
    if (at < book.sheets_.size()) book.layoutChanged_ = true;
    book.sheets_.insert(book.sheets_.begin() + std::ptrdiff_t(at), sheet);
    book.rememberName(sheet);
    book.activate(sheet);
    book.markChanged();
    return sheet;
}

Workbook::Workbook(Application& application, QString name, const EngineSettings& settings)
    : application_(application), name_(std::move(name)), settings_(settings), worksheets_(*this) {
    styles_.push_back(Style{});
    file_ = std::make_shared<BookFile>(settings_.folder, name_);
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

QString folderOf(const QString& chosen) {
    QString folder = chosen.isEmpty() ? win::services().AppPath() : chosen;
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

BookFile::~BookFile() {
    if (held_) win::services().CloseFolder(held_);
}

QString BookFile::fullName() const {
    const std::lock_guard<std::mutex> lock(publishedMutex_);
    return published_.fullName;
}

bool BookFile::hasFile() const {
    const std::lock_guard<std::mutex> lock(publishedMutex_);
    return published_.ownFile;
}

bool BookFile::holds(uint64_t changes) const {
    const std::lock_guard<std::mutex> lock(publishedMutex_);
    return published_.ownFile && published_.anyWritten && published_.whole && published_.newest == changes;
}

uint64_t BookFile::savesWritten() const {
    const std::lock_guard<std::mutex> lock(publishedMutex_);
    return published_.saves;
}

uint64_t BookFile::bytesWritten() const {
    const std::lock_guard<std::mutex> lock(publishedMutex_);
    return published_.bytes;
}

void BookFile::publish() {
    const std::lock_guard<std::mutex> lock(publishedMutex_);
    published_.fullName = fullName_;
    published_.ownFile = ownFile_;
    published_.anyWritten = anyWritten_;
    published_.whole = whole_;
    published_.newest = newest_;
    published_.saves = saves_;
    published_.bytes = bytes_;
}

void BookFile::close() {
    const std::lock_guard<std::mutex> lock(writing_);
    closed_ = true;
}

Written BookFile::write(const Snapshot& snapshot) {
    const std::lock_guard<std::mutex> lock(writing_);
    if (closed_) return {};
    // An older snapshot than the file holds: a later save (the end's, say) came first.
    if (anyWritten_ && (snapshot.changes < newest_ || (snapshot.changes == newest_ && (whole_ || snapshot.partial))))
        return {};
    Written w;
    try {
        w = writeLocked(snapshot);
    } catch (...) {
        // What stops the save is the save's failure, wherever it runs, never its caller's.
        w.error = failure(ErrorCode::CannotWrite, failureReason(std::current_exception()));
        w.file = fullName_;
    }
    w.attempted = true;
    ++saves_;
    if (!w.error) {
        anyWritten_ = true;
        newest_ = snapshot.changes;
        whole_ = !snapshot.partial;
    }
    publish();
    return w;
}

Written BookFile::writeLocked(const Snapshot& snapshot) {
    win::SystemServices& sys = win::services();
    Written w;
    const auto fileName = [&](int k) { return gen::CandidateFileName(QString(), name_, QStringLiteral(".FileTypes.xlsx"), k); };
    // The program's folder as it is at the first save (asked for then: it is made then).
    if (!resolved_) {
        folder_ = folderOf(folder_);
        resolved_ = true;
    }
    const auto fail = [&](ErrorCode code, const QString& why) {
        w.error = failure(code, why);
        if (fullName_.isEmpty()) fullName_ = candidate(folder_, name_, -1);
        w.file = fullName_;
        return w;
    };
    win::FileError fileError = win::FileError::None;
    // Held from the first save on: whatever the folder's path comes to name during the
    // run, our file is looked for, and written, in this folder.
    if (!held_) {
        held_ = sys.OpenFolder(folder_, &fileError);
        if (!held_) return fail(ErrorCode::CannotCreate, QStringLiteral("Could not create a file in the program's folder."));
    }

    // A temporary file of our own in the same folder, so the rename stays on one file
    // system and replaces the previous file in one step.
    QString temp;
    win::FileHandle file = 0;
    for (int k = 0;; ++k) {
        temp = QLatin1Char('.') + name_ + QStringLiteral(".FileTypes.xlsx.") + QString::number(k) + QStringLiteral(".tmp");
        fileError = win::FileError::None;
        file = sys.CreateNewFileIn(held_, temp, &fileError);
        if (file != 0) break;
        if (fileError != win::FileError::Exists || k >= 1000)
            return fail(ErrorCode::CannotCreate, QStringLiteral("Could not create a file in the program's folder."));
    }

    QString why;
    // Until it is renamed or deleted, a signal that ends the program removes it too.
    const win::TemporaryFileMark mark(sys.LinuxPath(folder_ + QLatin1Char('\\') + temp));
    bool written = false;
    uint64_t bytes = 0;
    try {
        written = writeXlsx(
            *Workbook::assemble(snapshot), parts_,
            [&](const char* data, size_t size) {
                win::FileError e = win::FileError::None;
                bytes += size;
                return sys.WriteToFile(file, data, size, &e);
            },
            &why);
    } catch (const std::bad_alloc&) {
        // What the writer held is freed by now: the texts below fit again. What it had
        // taken from the last save's parts is not to be trusted: the next save compresses
        // every sheet again.
        parts_ = {};
        why = QStringLiteral("There was not enough memory to write the workbook.");
    } catch (...) {
        parts_ = {};
        why = failureReason(std::current_exception());
    }
    bytes_ += bytes;
    // On the disk before it takes the workbook's name: after a power cut the name must
    // not point at a file whose data never arrived.
    win::FileError flushError = win::FileError::None;
    if (written && !sys.FlushFile(file, &flushError)) {
        written = false;
        why = QStringLiteral("The workbook's file could not be written to the disk.");
    }
    const win::FileId id = sys.IdOf(file);
    // The close can be the first to tell that the data did not reach the disk.
    win::FileError closeError = win::FileError::None;
    if (!sys.CloseFile(file, &closeError) && written) {
        written = false;
        why = QStringLiteral("The workbook's file could not be written.");
    }
    const auto dropTemp = [&] {
        win::FileError ignored = win::FileError::None;
        sys.DeleteFileIn(held_, temp, &ignored);
    };
    if (!written) {
        dropTemp();
        return fail(ErrorCode::CannotWrite, why.isEmpty() ? QStringLiteral("Could not write the workbook.") : why);
    }
    // The rename itself reaches the disk with the folder's names. Only this fails a save
    // whose new file is in place.
    const auto flushFolder = [&] {
        win::FileError e = win::FileError::None;
        if (!sys.FlushFolderIn(held_, &e))
            w.error = failure(ErrorCode::CannotWrite, QStringLiteral("The workbook's folder could not be written to the disk."));
        w.file = fullName_;
        return w;
    };

    if (ownFile_) {
        const QString ours = fullName_.mid(fullName_.lastIndexOf(QLatin1Char('\\')) + 1);
        fileError = win::FileError::None;
        if (sys.ReplaceIn(held_, temp, ours, id_, &fileError)) {
            id_ = id;
            return flushFolder();
        }
        if (fileError != win::FileError::Exists && fileError != win::FileError::NotFound) {
            dropTemp();
            return fail(ErrorCode::CannotWrite, QStringLiteral("Could not replace the workbook's file."));
        }
        // Moved away, or another file has its name now: that file is not ours to
        // replace. The workbook goes on under the first free name, as at its first save.
        w.movedFrom = fullName_;
        ownFile_ = false;
    }
    // Never replace a file that is not ours; take the next "-k" name.
    for (int k = -1;; ++k) {
        fileError = win::FileError::None;
        if (sys.LinkIn(held_, temp, fileName(k), &fileError)) {
            fullName_ = candidate(folder_, name_, k);
            ownFile_ = true;
            id_ = id;
            return flushFolder();
        }
        if (fileError != win::FileError::Exists || k == std::numeric_limits<int>::max()) {
            fullName_ = candidate(folder_, name_, k);
            dropTemp();
            const bool denied = fileError == win::FileError::ReadOnly || fileError == win::FileError::Denied;
            return fail(denied ? ErrorCode::CannotCreate : ErrorCode::CannotWrite,
                        QStringLiteral("Could not create the workbook's file."));
        }
    }
}

void Workbook::close() {
    file_->close();
    closed_ = true;
}

void Workbook::holdBack(const std::shared_ptr<Worksheet>& sheet, bool held) {
    if (!sheet) return;
    const auto it = std::find(heldBack_.begin(), heldBack_.end(), sheet->serial());
    const bool was = it != heldBack_.end();
    if (held == was) return;
    if (held) heldBack_.push_back(sheet->serial());
    else heldBack_.erase(it);
    // A sheet the last snapshot looked at comes or goes: its place among the copies
    // changes. The sheet being filled is nearly always the last one.
    const auto at = std::find(sheets_.rbegin(), sheets_.rend(), sheet);
    if (at != sheets_.rend() && size_t(sheets_.rend() - at) <= snap_.covered) layoutChanged_ = true;
}

namespace {

using Chunks = std::vector<std::shared_ptr<const Snapshot::Chunk>>;

// Changes to a list of chunks that earlier snapshots may share: a chunk is copied once
// when first changed, and the copies take the place of the shared ones at the end.
class ChunkEditor {
public:
    ChunkEditor(Chunks& chunks, size_t& count) : chunks_(chunks), count_(count), edited_(chunks.size()) {}
    void replace(size_t index, std::shared_ptr<Worksheet> copy) { edit(index / Snapshot::kChunk)[index % Snapshot::kChunk] = std::move(copy); }
    size_t append(std::shared_ptr<Worksheet> copy) {
        if (count_ % Snapshot::kChunk == 0) {
            chunks_.push_back(nullptr);
            edited_.push_back(std::make_shared<Snapshot::Chunk>());
            edited_.back()->reserve(Snapshot::kChunk);
        }
        edit(chunks_.size() - 1).push_back(std::move(copy));
        return count_++;
    }
    void commit() {
        for (size_t j = 0; j < edited_.size(); ++j)
            if (edited_[j]) chunks_[j] = std::move(edited_[j]);
    }

private:
    Snapshot::Chunk& edit(size_t j) {
        if (!edited_[j]) edited_[j] = std::make_shared<Snapshot::Chunk>(*chunks_[j]);
        return *edited_[j];
    }
    Chunks& chunks_;
    size_t& count_;
    std::vector<std::shared_ptr<Snapshot::Chunk>> edited_;
};

}  // namespace

void Workbook::sheetChanged(Worksheet* sheet) {
    changedSheets_.push_back(sheet);
    // Our copy of it goes before the change is made: unless a save still holds that copy,
    // the sheet then changes its cells in place instead of copying them first. The next
    // snapshot takes a new copy (the sheet is among the changed ones).
    const auto at = snap_.position.find(sheet->serial());
    if (at == snap_.position.end()) return;
    try {
        ChunkEditor editor(snap_.chunks, snap_.count);
        editor.replace(at->second, nullptr);
        editor.commit();
    } catch (...) {
        // No memory for the piece: the next snapshot is taken from every sheet.
        snap_.valid = false;
    }
}

void Workbook::rebuildSnapState(bool all) {
    SnapState old = std::move(snap_);
    snap_ = SnapState{};
    snap_.all = all;
    ChunkEditor editor(snap_.chunks, snap_.count);
    for (const auto& sheet : sheets_) {
        sheet->awaitingCopy_ = false;
        if (!all && !heldBack_.empty() &&
            std::find(heldBack_.begin(), heldBack_.end(), sheet->serial()) != heldBack_.end()) {
            snap_.partial = true;
            continue;
        }
        std::shared_ptr<Worksheet> copy;
        const auto was = old.position.find(sheet->serial());
        if (was != old.position.end()) {
            const auto& c = (*old.chunks[was->second / Snapshot::kChunk])[was->second % Snapshot::kChunk];
            if (c && c->version() == sheet->version()) copy = c;
        }
        // The cells are shared with the sheet, not copied, until it changes again.
        if (!copy) copy = sheet->copyForSave(true);
        snap_.position[sheet->serial()] = editor.append(std::move(copy));
    }
    editor.commit();
    snap_.covered = sheets_.size();
    snap_.valid = true;
}

void Workbook::updateSnapState(bool all) {
    if (!snap_.valid || layoutChanged_ || snap_.all != all || snap_.covered > sheets_.size()) {
        rebuildSnapState(all);
        return;
    }
    ChunkEditor editor(snap_.chunks, snap_.count);
    for (Worksheet* sheet : changedSheets_) {
        sheet->awaitingCopy_ = false;
        // Not among the copies: held back, or added since (taken below).
        const auto at = snap_.position.find(sheet->serial());
        if (at != snap_.position.end()) editor.replace(at->second, sheet->copyForSave(true));
    }
    for (size_t i = snap_.covered; i < sheets_.size(); ++i) {
        const auto& sheet = sheets_[i];
        sheet->awaitingCopy_ = false;
        if (!all && !heldBack_.empty() &&
            std::find(heldBack_.begin(), heldBack_.end(), sheet->serial()) != heldBack_.end()) {
            snap_.partial = true;
            continue;
        }
        snap_.position[sheet->serial()] = editor.append(sheet->copyForSave(true));
    }
    editor.commit();
    snap_.covered = sheets_.size();
}

Error Workbook::snapshot(bool all, std::shared_ptr<Snapshot>* out) {
    *out = nullptr;
    try {
        updateSnapState(all);
        changedSheets_.clear();
        layoutChanged_ = false;
        if (snap_.count == 0) return {};  // nothing finished yet: nothing to write
        auto snap = std::make_shared<Snapshot>();
        snap->chunks = snap_.chunks;
        snap->count = snap_.count;
        // The active sheet held back: the last one written stands in for it.
        snap->active = snap_.count - 1;
        if (const auto active = ActiveSheet()) {
            const auto at = snap_.position.find(active->serial());
            if (at != snap_.position.end()) snap->active = at->second;
        }
        snap->styles = styles_;
        snap->name = name_;
        snap->settings = settings_;
        snap->application = &application_;
        snap->file = file_;
        snap->changes = changes_;
        snap->partial = snap_.partial;
        *out = std::move(snap);
        return {};
    } catch (...) {
        // No memory for the copy: this save fails; the next ask tries again, from every
        // sheet (what the failed one had changed is not to be trusted).
        snap_ = SnapState{};
        changedSheets_.clear();
        for (const auto& sheet : sheets_) sheet->awaitingCopy_ = false;
        return failure(ErrorCode::CannotWrite, QStringLiteral("There was not enough memory to copy the workbook for its save."));
    }
}

std::shared_ptr<Workbook> Workbook::assemble(const Snapshot& snapshot) {
    auto copy = std::make_shared<Workbook>(*snapshot.application, snapshot.name, snapshot.settings);
    copy->styles_ = snapshot.styles;
    copy->sheets_.reserve(snapshot.count);
    for (const auto& chunk : snapshot.chunks) copy->sheets_.insert(copy->sheets_.end(), chunk->begin(), chunk->end());
    copy->active_ = copy->sheets_[snapshot.active];
    return copy;
}

bool Workbook::fileIsCurrent() const {
    return file_->holds(changes_) && win::services().PathFileExistsA(file_->fullName());
}

Error Workbook::Save() {
    if (closed_) return failure(ErrorCode::ObjectGone, QStringLiteral("The workbook is closed."));
    wantsFile_ = true;
    // Everything, held-back sheets too.
    std::shared_ptr<Snapshot> snap;
    if (const Error e = snapshot(true, &snap)) return e;
    if (!snap) return {};
    const Written w = file_->write(*snap);
    if (!w.movedFrom.isEmpty()) movedFrom_ = w.movedFrom;
    if (!w.error && changes_ == snap->changes) saved_ = true;
    return w.error;
}

}  // namespace excel
