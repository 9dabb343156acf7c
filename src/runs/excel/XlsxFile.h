#pragma once
// Writes a workbook as an .xlsx file with libxlsxwriter: the cells in row order, one
// format per distinct style, column widths, row heights of wrapped lines, page setup,
// print titles, the selection and the active sheet.

#include <QByteArray>
#include <QString>

namespace excel {

class Workbook;

// Writes `book` to the Linux path; false (and why) when the file could not be written.
bool writeXlsx(const Workbook& book, const QByteArray& linuxPath, QString* why);

// The header or footer code of three sections, kept within the format's 255
// characters: the longest section is shortened first, never leaving half an "&" code.
QString headerFooterCode(const QString& left, const QString& center, const QString& right);

}  // namespace excel
