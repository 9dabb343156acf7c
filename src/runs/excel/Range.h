#pragma once
// A rectangle of cells of one worksheet: values, number formats, alignment, bold, the
// fitting of column widths, its address. A Range of a deleted sheet, or an empty Range,
// does nothing and reads as empty (the calls are skipped, as the reports expect).

#include "runs/excel/Types.h"

#include <QStringList>
#include <memory>
#include <vector>

namespace excel {

class Workbook;
class Worksheet;

class Range {
public:
    Range() = default;
    Range(std::shared_ptr<Worksheet> sheet, int firstRow, int firstColumn, int lastRow, int lastColumn);

    bool isValid() const;
    std::shared_ptr<excel::Worksheet> sheet() const { return sheet_; }
    int Row() const { return r1_; }
    int Column() const { return c1_; }
    int lastRow() const { return r2_; }
    int lastColumn() const { return c2_; }

    // Value put. A text goes in as a number when it reads as one in the engine's locale
    // and the cell's format is not text ("@"); a text holding a line feed turns on
    // wrapping. One value goes into every cell; a row array goes into the cells of each
    // row from the left, cells beyond the array becoming empty.
    void setValue(const excel::Value& value);
    void setValue(const std::vector<excel::Value>& rowArray);
    void setValue(const QStringList& rowArray);
    // Value put of a whole block, row by row.
    void setValues(const std::vector<std::vector<excel::Value>>& rows);
    // Value get: the top-left cell, or the whole block row by row.
    excel::Value Value() const;
    std::vector<std::vector<excel::Value>> Values() const;

    void setNumberFormat(const QString& format);
    // Number formats put one after the other, each into its columns of this range's rows:
    // the looks (and the workbook's styles, in their order) that setNumberFormat on each
    // columns' range in turn would give, in one pass over the rows instead of one per step.
    struct ColumnFormat {
        int firstColumn, lastColumn;
        QString format;
    };
    void setNumberFormats(const std::vector<ColumnFormat>& steps);
    void setHorizontalAlignment(int alignment);
    // Font.Bold
    void setFontBold(bool bold);
    // Columns.AutoFit: each column of the range gets the width that fits the texts its
    // cells in this range show; a column with no text keeps its width.
    void AutoFitColumns();

    // Rows(i): the i-th row of the range (from 1).
    Range Rows(int i) const;
    // Absolute address, "$A$13:$F$13", or "$A$1" for one cell.
    QString Address() const;
    // Select: the sheet's selection (whole rows select as rows).
    void Select();

private:
    template <typename Fn> void forEachCell(Workbook& book, Fn&& fn);
    std::shared_ptr<excel::Worksheet> sheet_;
    int r1_ = 0, c1_ = 0, r2_ = 0, c2_ = 0;
};

// "A", "B", ..., "Z", "AA", ...
QString columnLetters(int column);

}  // namespace excel
