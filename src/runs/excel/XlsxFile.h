#pragma once
// Writes a workbook as an .xlsx file: the cells of each sheet in row order (texts kept
// in the sheet itself), one cell look per distinct style, column widths, row heights of
// wrapped lines, page setup, print titles, the selection and the active sheet.
//
// A workbook is written again after every finished target; a sheet that has not changed
// since the last save is stored from that save's compressed copy, so a save costs what
// changed, not the whole workbook again.

#include "runs/excel/ZipArchive.h"

#include <QDateTime>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

namespace excel {

class Workbook;

// What the earlier saves of one workbook compressed.
struct SavedParts {
    struct Sheet {
        uint64_t serial = 0, version = 0;
        bool active = false;
        zip::Deflated part;
    };
    std::vector<Sheet> sheets;
    QDateTime created;  // of the first save, kept in the file's properties
};

// Writes `book` through `write` (bytes in order; false when they could not be written);
// false, and why, when the file could not be written. Memory that runs out while a sheet
// is compressed fails the write with its reason; elsewhere std::bad_alloc is thrown, and
// `saved` is then left so that the next write compresses every sheet anew.
bool writeXlsx(const Workbook& book, SavedParts& saved, const std::function<bool(const char*, size_t)>& write,
               QString* why);

// The header or footer code of three sections, kept within the format's 255
// characters: the longest section is shortened first, never leaving half an "&" code.
QString headerFooterCode(const QString& left, const QString& center, const QString& right);

}  // namespace excel
