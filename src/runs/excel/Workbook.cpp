#include "runs/excel/Workbook.h"

#include "runs/excel/Application.h"
#include "runs/excel/XlsxFile.h"
#include "system/UniqueFileName.h"
#include "system/services/SystemServices.h"

#include <algorithm>
#include <exception>
#include <new>

namespace excel {

int Worksheets::Count() const { return workbook_.isClosed() ? 0 : int(workbook_.sheets_.size()); }

std::shared_ptr<Worksheet> Worksheets::Item(int index) const {
    if (workbook_.isClosed() || index < 1 || index > int(workbook_.sheets_.size())) return nullptr;
    return workbook_.sheets_[size_t(index - 1)];
}

std::shared_ptr<Worksheet> Worksheets::Item(const QString& name) const {
    if (workbook_.isClosed()) return nullptr;
    for (const auto& s : workbook_.sheets_)
        if (s->Name().compare(name, Qt::CaseInsensitive) == 0) return s;
    return nullptr;
}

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

}  // namespace

Error Workbook::Save() {
    if (closed_) return failure(ErrorCode::ObjectGone, QStringLiteral("The workbook is closed."));
    wantsFile_ = true;
    win::SystemServices& sys = win::services();
    const QString folder = folderOf(settings_);
    if (!ownFile_) fullName_ = candidate(folder, name_, -1);

    // A temporary file of our own in the same folder, so the rename stays on one file
    // system and replaces the previous file in one step.
    QString temp;
    win::FileError fileError = win::FileError::None;
    win::FileHandle file = 0;
    for (int k = 0;; ++k) {
        temp = folder + QLatin1Char('\\') + QLatin1Char('.') + name_ + QStringLiteral(".FileTypes.xlsx.") +
               QString::number(k) + QStringLiteral(".tmp");
        fileError = win::FileError::None;
        file = sys.CreateNewFile(temp, &fileError);
        if (file != 0) break;
        if (fileError != win::FileError::Exists || k >= 1000)
            return failure(ErrorCode::CannotCreate, QStringLiteral("Could not create a file in the program's folder."));
    }

    QString why;
    // Until it is renamed or deleted, a signal that ends the program removes it too.
    const win::TemporaryFileMark mark(sys.LinuxPath(temp));
    bool written = false;
    try {
        written = writeXlsx(
            *this, savedParts_,
            [&](const char* data, size_t size) {
                win::FileError e = win::FileError::None;
                return sys.WriteToFile(file, data, size, &e);
            },
            &why);
    } catch (const std::bad_alloc&) {
        // What the writer held is freed by now: the texts below fit again.
        why = QStringLiteral("There was not enough memory to write the workbook.");
    } catch (const std::exception&) {
        why = QStringLiteral("The workbook could not be written.");
    }
    // On the disk before it takes the workbook's name: after a power cut the name must
    // not point at a file whose data never arrived.
    win::FileError flushError = win::FileError::None;
    if (written && !sys.FlushFile(file, &flushError)) {
        written = false;
        why = QStringLiteral("The workbook's file could not be written to the disk.");
    }
    // The close can be the first to tell that the data did not reach the disk.
    win::FileError closeError = win::FileError::None;
    if (!sys.CloseFile(file, &closeError) && written) {
        written = false;
        why = QStringLiteral("The workbook's file could not be written.");
    }
    if (!written) {
        win::FileError ignored = win::FileError::None;
        sys.DeleteFile(temp, &ignored);
        return failure(ErrorCode::CannotWrite, why.isEmpty() ? QStringLiteral("Could not write the workbook.") : why);
    }

    if (ownFile_) {
        fileError = win::FileError::None;
        if (!sys.MoveFile(temp, fullName_, true, &fileError)) {
            win::FileError ignored = win::FileError::None;
            sys.DeleteFile(temp, &ignored);
            return failure(ErrorCode::CannotWrite, QStringLiteral("Could not replace the workbook's file."));
        }
    } else {
        // First save: never replace a file that is not ours; take the next "-k" name.
        for (int k = -1;; ++k) {
            const QString name = candidate(folder, name_, k);
            fileError = win::FileError::None;
            if (sys.MoveFile(temp, name, false, &fileError)) {
                fullName_ = name;
                ownFile_ = true;
                break;
            }
            if (fileError != win::FileError::Exists || k == std::numeric_limits<int>::max()) {
                fullName_ = name;
                win::FileError ignored = win::FileError::None;
                sys.DeleteFile(temp, &ignored);
                const bool denied = fileError == win::FileError::ReadOnly || fileError == win::FileError::Denied;
                return failure(denied ? ErrorCode::CannotCreate : ErrorCode::CannotWrite,
                               QStringLiteral("Could not create the workbook's file."));
            }
        }
    }
    // The rename itself reaches the disk with the folder's names.
    fileError = win::FileError::None;
    if (!sys.FlushFolder(folder, &fileError))
        return failure(ErrorCode::CannotWrite, QStringLiteral("The workbook's folder could not be written to the disk."));
    saved_ = true;
    return {};
}

}  // namespace excel
