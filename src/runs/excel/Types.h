#pragma once
// Values, errors, constants and settings shared by the spreadsheet engine's objects.

#include <QHashFunctions>  // std::hash<QString> before std::variant asks for it
#include <QString>
#include <variant>

namespace excel {

// A cell's value: empty, a number or a text.
using Value = std::variant<std::monostate, double, QString>;

// Constants of the object model the reports use.
constexpr int xlPortrait = 1;
constexpr int xlLandscape = 2;
constexpr int xlGeneral = 1;      // horizontal alignment by the value's type
constexpr int xlLeft = -4131;
constexpr int xlCenter = -4108;
constexpr int xlRight = -4152;

// Limits of an .xlsx sheet.
constexpr int kMaxRows = 1048576;
constexpr int kMaxColumns = 16384;
constexpr int kMaxCellText = 32767;      // UTF-16 units a cell holds
constexpr int kMaxSheetName = 31;
constexpr int kMaxHeaderFooter = 255;    // characters of all sections of one header or footer
constexpr double kMaxColumnWidth = 255;

enum class ErrorCode {
    None,
    ObjectGone,      // the sheet was deleted or the application has quit
    InvalidName,     // a sheet name breaking the naming rules
    DuplicateName,   // another sheet already has that name (without regard to case)
    LastSheet,       // a workbook keeps at least one sheet
    CannotCreate,    // the workbook's file could not be created (read-only folder, no rights)
    CannotWrite,     // writing or replacing the workbook's file failed (full disk, ...)
};

// The result of a call that can fail; true when it failed.
struct Error {
    ErrorCode code = ErrorCode::None;
    QString description;
    explicit operator bool() const { return code != ErrorCode::None; }
};

// How an engine is built. The defaults are those of a real .xlsx workbook; tests build
// engines with few rows per sheet or a cap on sheets to reach overflow and failures.
struct EngineSettings {
    int rowsPerSheet = kMaxRows;
    int sheetsInNewWorkbook = 1;
    int maxSheets = 0;          // 0: no limit
    QString folder;             // where workbooks are saved (Windows form); empty: the program's folder
    // Saves asked for during a run begin at least this far apart: a
    // minimum, growing to a quarter of the time since the run's first save, up to the
    // maximum (and never sooner than twice the last save took after it ended).
    int saveIntervalMs = 2000;
    int saveIntervalMaxMs = 10000;
};

}  // namespace excel
