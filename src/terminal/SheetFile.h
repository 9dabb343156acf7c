#pragma once
// The workbook file that --compare --sheet and --merge --sheet write: named by the bytes
// the user gave, never put over an existing file, and whole or absent (written beside it
// under a temporary name, then given its name).

#include <QByteArray>
#include <QString>
#include <optional>

namespace excel {
class Workbook;
}

namespace terminal {

struct SheetFile {
    QString folder;  // in the window's form, without the final "\"
    QString name;    // the file's name in the program's text form
};

// Where `file` (Linux bytes, relative to the current folder or absolute) goes, or nothing
// with `why` said: it exists, it names a folder, its folder is on no drive.
std::optional<SheetFile> SheetFileOf(const QByteArray& file, QString* why);

// Writes the workbook there; false with `why` said when it could not be.
bool SaveSheetFile(excel::Workbook& book, const SheetFile& file, QString* why);

}  // namespace terminal
