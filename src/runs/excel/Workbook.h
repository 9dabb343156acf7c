#pragma once
// A workbook: its worksheets, the active sheet, its styles, and its file in the
// program's folder.
//
// The file: the first save picks "<Name>.FileTypes.xlsx" in the folder, or the first
// free name of the "-k" rule ("Book1-0.FileTypes.xlsx", "Book1-1.FileTypes.xlsx", ...);
// a file that is not ours is never replaced. Every save writes a temporary file in the
// same folder, flushes it to the disk and then renames it over our own file (and flushes
// the folder), so the file is always a complete workbook, also after a power cut; a
// failed save removes the temporary file and leaves the previous file as it was. Only a
// folder that cannot be flushed after the rename fails a save whose new file is in place.
// The folder is held open from the first save on, and a later save replaces only the
// very file the earlier one wrote: when that was moved away or another file took its
// name meanwhile, the workbook goes to the first free "-k" name again (and says so).
//
// The model holds no thread of its own: a save writes a snapshot (what a save needs,
// copied on the workbook's thread: the sheets' copies share their cells until the
// sheet changes), on whichever thread writes it, so the workbook can go on changing
// while the file is written. One write is under way at a time per file.

#include "runs/excel/Types.h"
#include "runs/excel/Worksheet.h"
#include "runs/excel/XlsxFile.h"

#include "system/services/SystemServices.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <unordered_map>
#include <vector>

namespace excel {

class Application;
class Workbook;
class BookFile;

// What a save writes: the workbook as it was when the snapshot was taken. The sheets
// are copies, detached from the workbook, in pieces of kChunk that later snapshots share
// where nothing in them changed; the writer puts them together on its own thread.
struct Snapshot {
    static constexpr size_t kChunk = 256;
    using Chunk = std::vector<std::shared_ptr<Worksheet>>;
    std::vector<std::shared_ptr<const Chunk>> chunks;
    size_t count = 0;   // sheets
    size_t active = 0;  // index of the active sheet among them
    std::vector<Style> styles;
    QString name;
    EngineSettings settings;
    Application* application = nullptr;
    std::shared_ptr<BookFile> file;
    uint64_t changes = 0;  // the workbook's count of changes when it was taken
    bool partial = false;  // sheets were held back
};

// What writing a snapshot came to.
struct Written {
    Error error;
    QString file;       // the file written or tried, in Windows form
    QString movedFrom;  // the earlier file, when it was no longer ours and a new name was taken
    bool attempted = false;  // false: nothing was written (older than the file, or closed)
};

// The file of a workbook: its name, the folder held open, and what the last save left
// for the next (the compressed parts of unchanged sheets). Shared by the workbook and
// its snapshots; one write at a time, whichever thread writes.
class BookFile {
public:
    // `folder` in Windows form; empty: the program's folder, asked for at the first write.
    BookFile(QString folder, QString name) : folder_(std::move(folder)), name_(std::move(name)) {}
    ~BookFile();
    BookFile(const BookFile&) = delete;
    BookFile& operator=(const BookFile&) = delete;

    // Writes the snapshot, waiting for a write under way first. A snapshot older than
    // what the file holds already is not written (a later save got there first).
    Written write(const Snapshot& snapshot);
    // No more writes; a write under way is finished first.
    void close();

    // What the writes finished so far left: read at once, never waiting for a write
    // under way (the run asks after every target).
    QString fullName() const;
    bool hasFile() const;
    // True when the last write left the file holding every sheet as of `changes`.
    bool holds(uint64_t changes) const;
    uint64_t savesWritten() const;
    uint64_t bytesWritten() const;

private:
    Written writeLocked(const Snapshot& snapshot);
    void publish();
    std::mutex writing_;  // held for a whole write: the members below are the writer's
    // What readers see, copied from the writer's members at the end of each write.
    struct Published {
        QString fullName;
        bool ownFile = false, anyWritten = false, whole = false;
        uint64_t newest = 0, saves = 0, bytes = 0;
    };
    mutable std::mutex publishedMutex_;
    Published published_;
    QString folder_, name_, fullName_;
    bool resolved_ = false;  // folder_ is the folder's path itself
    bool ownFile_ = false;
    bool closed_ = false;
    bool anyWritten_ = false;
    bool whole_ = false;        // the last write held every sheet
    uint64_t newest_ = 0;       // the changes of the last snapshot written
    win::FolderHandle held_ = 0;
    win::FileId id_;            // our file, as the last write left it
    SavedParts parts_;
    uint64_t saves_ = 0, bytes_ = 0;
};

// The Worksheets collection of a workbook, numbered from 1.
class Worksheets {
public:
    explicit Worksheets(Workbook& workbook) : workbook_(workbook) {}
    int Count() const;
    std::shared_ptr<Worksheet> Item(int index) const;  // nullptr when out of range
    std::shared_ptr<Worksheet> Item(const QString& name) const;  // without regard to case
    // Add(After:=sheet): a new sheet right after `after` (before the active sheet when
    // after is null); it becomes the active sheet. nullptr when the workbook holds as
    // many sheets as the engine allows or `after` is not one of its sheets.
    std::shared_ptr<Worksheet> Add(const std::shared_ptr<Worksheet>& after = nullptr);

private:
    Workbook& workbook_;
};

class Workbook : public std::enable_shared_from_this<Workbook> {
public:
    Workbook(Application& application, QString name, const EngineSettings& settings);
    Workbook(const Workbook&) = delete;
    Workbook& operator=(const Workbook&) = delete;

    QString Name() const { return name_; }  // "Book1", "Book2", ...
    excel::Worksheets& Worksheets() { return worksheets_; }
    std::shared_ptr<Worksheet> ActiveSheet() const;
    void activate(const std::shared_ptr<Worksheet>& sheet);

    // Saved: true while nothing changed since the last save (or since Saved was put).
    bool Saved() const { return saved_; }
    void setSaved(bool saved) { saved_ = saved; }
    void markChanged() {
        saved_ = false;
        ++changes_;
    }

    // Writes the workbook to its file (see above), every sheet, and returns once it is
    // written; a write under way is finished first (a plain wait). On failure the error
    // says whether the file could not be created or not be written; FullName names the
    // file tried.
    Error Save();
    // The file the last Save found no longer ours (moved away, or another file under its
    // name), once: the workbook went to FullName instead. Empty when it did not happen.
    QString takeMovedFrom() { return std::exchange(movedFrom_, QString()); }
    // The workbook as it is now, less the sheets held back (unless `all`), for a save on
    // any thread; nullptr in *snapshot when no sheet is to be written. Fails only when
    // memory runs out for the copy.
    Error snapshot(bool all, std::shared_ptr<Snapshot>* snapshot);
    // Asks for the file to be written (Save was not called): the workbook holds something
    // worth keeping.
    void wantFile() { wantsFile_ = true; }
    // A sheet still being filled stays out of snapshots that are not `all`.
    void holdBack(const std::shared_ptr<Worksheet>& sheet, bool held);
    // What snapshots need to hear: a sheet changed (its first change since the last
    // snapshot; Worksheet tells it), the sheets' order or set changed other than by a
    // sheet added at the end.
    void sheetChanged(Worksheet* sheet);
    void layoutChanged() { layoutChanged_ = true; }
    // True when the file holds the workbook as it is now (nothing to write again).
    bool fileIsCurrent() const;
    // Files written by this workbook's saves, and their bytes: the run's figures.
    uint64_t savesWritten() const { return file_->savesWritten(); }
    uint64_t bytesWritten() const { return file_->bytesWritten(); }
    const EngineSettings& settings() const { return settings_; }
    // The file, in Windows form: the one written, or the one a failed first save tried;
    // empty before the first save.
    QString FullName() const { return file_->fullName(); }
    // True once the workbook has a file of its own.
    bool hasFile() const { return file_->hasFile(); }
    // True once a file was asked for (the workbook holds something worth keeping).
    bool wantsFile() const { return wantsFile_; }

    // Styles: index 0 is the default look.
    uint32_t styleIndex(const Style& style);
    // The style that is `from` with another number format. Asked once per row of a long
    // table: the answers are remembered (styles never change once made).
    uint32_t withNumberFormat(uint32_t from, const QString& format);
    const Style& style(uint32_t index) const { return styles_[index]; }
    size_t styleCount() const { return styles_.size(); }

    // The sheets in order. Changed only by Worksheets::Add and Worksheet::Delete, which
    // tell the snapshots (layoutChanged).
    std::vector<std::shared_ptr<Worksheet>>& sheets() { return sheets_; }
    const std::vector<std::shared_ptr<Worksheet>>& sheets() const { return sheets_; }
    QString newSheetName();
    // The sheet of that name (without regard to case), found without going through all
    // sheets: a run of many targets names a sheet per target.
    std::shared_ptr<Worksheet> sheetNamed(const QString& name) const;
    // Keeps the names' index up to date: a sheet added or renamed, a name gone.
    void rememberName(const std::shared_ptr<Worksheet>& sheet);
    void forgetName(const QString& name);
    // Closed: no more changes or saves; a write under way is finished first.
    void close();
    bool isClosed() const { return closed_; }

private:
    friend class excel::Worksheets;
    friend class excel::BookFile;  // puts a snapshot's copies together for the writer
    // The copy of the workbook a snapshot stands for.
    static std::shared_ptr<Workbook> assemble(const Snapshot& snapshot);
    // Brings snapState_ up to date with the workbook: from the changed sheets and those
    // added at the end when nothing else moved, else from every sheet.
    void updateSnapState(bool all);
    void rebuildSnapState(bool all);
    Application& application_;
    QString name_;
    EngineSettings settings_;
    excel::Worksheets worksheets_;
    std::vector<std::shared_ptr<Worksheet>> sheets_;
    std::weak_ptr<Worksheet> active_;
    std::vector<Style> styles_;
    struct FormatChange {
        uint32_t from;
        QString format;
        uint32_t to;
    };
    std::vector<FormatChange> formatChanges_;
    int sheetCounter_ = 0;
    bool saved_ = true;
    bool closed_ = false;
    bool wantsFile_ = false;
    uint64_t changes_ = 0;  // counts markChanged: tells whether a save saw the latest
    std::shared_ptr<BookFile> file_;
    QString movedFrom_;
    std::vector<uint64_t> heldBack_;  // serials of the sheets held back
    std::unordered_map<QString, std::shared_ptr<Worksheet>> names_;  // by nameKey
    // The last snapshot's copies and where each sheet is among them: a snapshot of many
    // finished sheets copies only what changed and what was added since, and shares
    // the rest with the one before.
    struct SnapState {
        bool valid = false, all = false;
        size_t covered = 0;  // sheets_ entries taken into account
        size_t count = 0;    // copies
        bool partial = false;
        std::vector<std::shared_ptr<const Snapshot::Chunk>> chunks;
        std::unordered_map<uint64_t, size_t> position;  // serial -> index among the copies
    };
    SnapState snap_;
    std::vector<Worksheet*> changedSheets_;  // changed since the last snapshot (each once)
    bool layoutChanged_ = false;
};

}  // namespace excel
