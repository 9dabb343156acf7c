#pragma once
// A workbook: its worksheets, the active sheet, its styles, and its file in the
// program's folder.
//
// The file: the first Save picks "<Name>.FileTypes.xlsx" in the folder, or the first
// free name of the "-k" rule ("Book1-0.FileTypes.xlsx", "Book1-1.FileTypes.xlsx", ...);
// a file that is not ours is never replaced. Every save writes a temporary file in the
// same folder, flushes it to the disk and then renames it over our own file (and flushes
// the folder), so the file is always a complete workbook, also after a power cut; a
// failed save removes the temporary file and leaves the previous file as it was. Only a
// folder that cannot be flushed after the rename fails a save whose new file is in place.
//
// Saves run on a thread of their own: what a save needs is copied first (the changed
// sheets' cells; of the others only what names them, since their compressed parts are
// taken from the last save), so the workbook can go on changing on the calling thread
// while the file is written. One save is under way at a time.

#include "runs/excel/Types.h"
#include "runs/excel/Worksheet.h"
#include "runs/excel/XlsxFile.h"

#include <QString>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

namespace excel {

class Application;
class Workbook;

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
    // Waits for a save under way, so that no temporary file outlives its workbook.
    ~Workbook();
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

    // Writes the workbook to its file (see above) and returns once it is written; a save
    // under way is finished first. While it waits, the application's waiting work runs
    // every few milliseconds (Application::setWhileSaving). On failure the error says
    // whether the file could not be created or not be written; FullName names the file
    // tried.
    Error Save();

    // The saves of a run, which keep the file up to date without holding the run up.
    // SaveSoon asks for the workbook as it is now, less the sheets held back (those of a
    // target still being filled), to reach the file. The save begins at once when none
    // is under way and the last began long enough ago (EngineSettings::saveIntervalMs);
    // otherwise it waits, and everything asked for meanwhile goes into that one save.
    // `tag` names the asker; a failure carries the tag of the last asker it served.
    void SaveSoon(int tag);
    // Takes in a finished save and begins the one asked for once its time has come.
    // SaveSoon calls it; while a save waits, a timer of the calling thread's event loop
    // (when it has one) calls it too.
    void pollSaves();
    // Waits for the save under way, then writes at once what was asked for and is not in
    // the file yet, and waits for that too (calling whileWaiting every few milliseconds).
    void flushSaves(const std::function<void()>& whileWaiting);
    bool saveUnderWay() const { return job_ != nullptr; }
    struct SaveFailure {
        Error error;
        int tag = 0;
        QString file;  // the file tried, in Windows form
    };
    // The failures of asked-for saves, oldest first, each handed out once.
    std::vector<SaveFailure> takeSaveFailures();
    // A sheet still being filled stays out of asked-for saves (Save writes every sheet).
    void holdBack(const std::shared_ptr<Worksheet>& sheet, bool held);
    // Files written by this workbook's saves, and their bytes: the run's figures.
    uint64_t savesWritten() const { return savesWritten_; }
    uint64_t bytesWritten() const { return bytesWritten_; }
    // The file, in Windows form: the one written, or the one a failed first save tried;
    // empty before the first save.
    QString FullName() const { return fullName_; }
    // True once the workbook has a file of its own.
    bool hasFile() const { return ownFile_; }
    // True once Save was asked for (the workbook holds something worth keeping).
    bool wantsFile() const { return wantsFile_; }

    // Styles: index 0 is the default look.
    uint32_t styleIndex(const Style& style);
    // The style that is `from` with another number format. Asked once per row of a long
    // table: the answers are remembered (styles never change once made).
    uint32_t withNumberFormat(uint32_t from, const QString& format);
    const Style& style(uint32_t index) const { return styles_[index]; }
    size_t styleCount() const { return styles_.size(); }

    std::vector<std::shared_ptr<Worksheet>>& sheets() { return sheets_; }
    const std::vector<std::shared_ptr<Worksheet>>& sheets() const { return sheets_; }
    QString newSheetName();
    // The sheet of that name (without regard to case), found without going through all
    // sheets: a run of many targets names a sheet per target.
    std::shared_ptr<Worksheet> sheetNamed(const QString& name) const;
    // Keeps the names' index up to date: a sheet added or renamed, a name gone.
    void rememberName(const std::shared_ptr<Worksheet>& sheet);
    void forgetName(const QString& name);
    // Closed: no more changes or saves; a save under way is finished first.
    void close();
    bool isClosed() const { return closed_; }

private:
    friend class excel::Worksheets;
    struct SaveJob;
    using SaveClock = std::chrono::steady_clock;
    // Copies what a save needs and starts it on its own thread (or here, when no thread
    // can be had); `all`: held-back sheets too.
    Error startSave(bool all, int tag);
    // The copy a save writes; nullptr when no sheet is to be written.
    std::shared_ptr<Workbook> copyForSave(bool all, SaveJob& job);
    void launch(const std::shared_ptr<SaveJob>& job);
    // Waits for the save under way and takes in its outcome.
    Error finishSave(const std::function<void()>& whileWaiting);
    void armSaveTimer(int ms);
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
    bool ownFile_ = false;
    bool wantsFile_ = false;
    QString fullName_;
    SavedParts savedParts_;
    uint64_t changes_ = 0;  // counts markChanged: tells whether a save saw the latest
    // The save under way, its thread, and what is asked for and not begun.
    std::shared_ptr<SaveJob> job_;
    std::thread saver_;
    bool asked_ = false;
    int askedTag_ = 0;
    bool timerArmed_ = false;
    bool waiting_ = false;  // a caller waits for a save: the timer leaves it alone
    SaveClock::time_point firstStart_{}, lastStart_{}, lastEnd_{};
    SaveClock::duration lastDuration_{};
    bool anyStarted_ = false;
    std::vector<SaveFailure> failures_;
    std::vector<uint64_t> heldBack_;  // serials of the sheets held back
    std::unordered_map<QString, std::shared_ptr<Worksheet>> names_;  // by nameKey
    // The cell-less copies of unchanged sheets the last save was given (read only there).
    std::unordered_map<uint64_t, std::shared_ptr<Worksheet>> shells_;
    uint64_t savesWritten_ = 0, bytesWritten_ = 0;
};

}  // namespace excel
