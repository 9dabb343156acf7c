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

#include "runs/excel/Types.h"
#include "runs/excel/Worksheet.h"
#include "runs/excel/XlsxFile.h"

#include <QString>
#include <memory>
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

    QString Name() const { return name_; }  // "Book1", "Book2", ...
    excel::Worksheets& Worksheets() { return worksheets_; }
    std::shared_ptr<Worksheet> ActiveSheet() const;
    void activate(const std::shared_ptr<Worksheet>& sheet);

    // Saved: true while nothing changed since the last save (or since Saved was put).
    bool Saved() const { return saved_; }
    void setSaved(bool saved) { saved_ = saved; }
    void markChanged() { saved_ = false; }

    // Writes the workbook to its file (see above). On failure the error says whether
    // the file could not be created or not be written; FullName names the file tried.
    Error Save();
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
    void close() { closed_ = true; }
    bool isClosed() const { return closed_; }

private:
    friend class excel::Worksheets;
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
};

}  // namespace excel
