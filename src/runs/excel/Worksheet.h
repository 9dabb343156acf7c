#pragma once
// One worksheet: its name, its cells (kept here, written to the file in row order when
// the workbook is saved), column widths, selection and page setup.

#include "runs/excel/Range.h"
#include "runs/excel/Types.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

namespace excel {

class Workbook;

// The look of a cell; workbooks keep each distinct style once.
struct Style {
    QString numberFormat = QStringLiteral("General");
    bool bold = false;
    int horizontalAlignment = xlGeneral;
    bool wrap = false;
    bool operator==(const Style&) const = default;
};

// A sheet holds a cell for every column of every row it uses: the value is the cell's
// base, so the style lies in the room the value leaves at its end (32 bytes, not 40).
struct Cell : excel::Value {
    uint32_t style = 0;  // index into the workbook's styles; 0 is the default look
    excel::Value& value() { return *this; }
    const excel::Value& value() const { return *this; }
};
static_assert(sizeof(Cell) == sizeof(excel::Value), "the style fills the value's padding");

// Header and footer sections take the codes of the file format ("&P" page number,
// "&N" page count, "&&" an ampersand); see headerFooterText for plain texts.
struct PageSetup {
    int Orientation = xlPortrait;
    QString LeftHeader, CenterHeader, RightHeader;
    QString LeftFooter, CenterFooter, RightFooter;
    // Rows repeated at the top of each printed page, 0 when none.
    int printTitleFirstRow = 0, printTitleLastRow = 0;
    // Printed to fit so many pages across and down; 0 and 0: at its own size (no
    // fitting), 0 in one of them: as many pages that way as the other needs.
    int FitToPagesWide = 0, FitToPagesTall = 0;
    // PrintTitleRows put: "$13:$13", "$A$13:$F$13" or "A13:F13"; false when it is no
    // row address (the setting is then unchanged). An empty text clears it.
    bool setPrintTitleRows(const QString& address);
    QString PrintTitleRows() const;  // "$13:$13", or empty
    bool fitsToPages() const { return FitToPagesWide > 0 || FitToPagesTall > 0; }
    bool operator==(const PageSetup&) const = default;
};

// A plain text as a header or footer section shows it: "&" doubled.
QString headerFooterText(const QString& text);

class Worksheet : public std::enable_shared_from_this<Worksheet> {
public:
    Worksheet(std::weak_ptr<excel::Workbook> workbook, QString name, int rows);

    QString Name() const { return name_; }
    // Name put: refused (the name stays) when the name breaks the rules of sheet names
    // or another sheet of the workbook has it.
    Error setName(const QString& name);

    // Rows.Count
    int RowsCount() const { return rows_; }
    Range Cells(int row, int column);
    // Range(cell, cell): the rectangle spanned by two cells of this sheet.
    excel::Range range(const excel::Range& corner1, const excel::Range& corner2);
    // Rows(i): the whole row.
    excel::Range Rows(int row);

    // One table row from column 1: `text` in a cell formatted as text ("@"), then the
    // numbers. The cells end up exactly as Cells(row, 1).setNumberFormat("@") followed by
    // the row's values put into range(Cells(row, 1), Cells(row, 1 + count)) leave them,
    // without the ranges, a list of values or a style look-up per cell: a long table
    // goes in one row at a time.
    void putTextAndNumbers(int row, const QString& text, const double* numbers, int count);

    // The page setup is read as a copy and put back whole, so no change of it can
    // bypass the sheet's version (see below).
    const excel::PageSetup& pageSetup() const { return page_; }
    void setPageSetup(const excel::PageSetup& page);

    // Delete: removes the sheet from its workbook; refused for a workbook's last sheet.
    Error Delete();
    bool isDeleted() const { return deleted_; }
    std::shared_ptr<excel::Workbook> Parent() const { return workbook_.lock(); }

    // The cell store, read by the file writer; the range operations change it.
    const Cell* cell(int row, int column) const;
    int usedRows() const { return usedRows_; }
    const std::vector<Cell>& row(int row) const {
        return (*blocks_[size_t(row - 1) / kBlockRows])[size_t(row - 1) % kBlockRows];
    }
    double columnWidth(int column) const;  // 0: the standard width
    void setColumnWidth(int column, double width);
    int columnCount() const { return int(widths_.size()); }
    // The selected rows, 0 and 0 when none.
    int selectedFirstRow() const { return selectedFirstRow_; }
    int selectedLastRow() const { return selectedLastRow_; }
    void selectRows(int firstRow, int lastRow);

    // Which sheet this is, unique in the program's life, and a number that changes with
    // every change of the sheet: together they tell a saved sheet that is still the same.
    // Every member that changes the sheet moves the version on by itself (and marks the
    // workbook changed); there is nothing a caller must remember to call.
    uint64_t serial() const { return serial_; }
    uint64_t version() const { return version_; }
    // False when the sheet can no longer be changed: deleted, or its workbook closed.
    bool canChange() const;

    // A copy for a save written on another thread, detached from the workbook: the same
    // serial and version, name, widths, selection and page setup, and the cells only
    // when `withCells` (a sheet the save will take from an earlier save needs none); the
    // cells are shared, not copied, until this sheet changes them again, and then only
    // the block of rows that changes.
    std::shared_ptr<Worksheet> copyForSave(bool withCells) const;

private:
    friend class excel::Range;
    friend class excel::Workbook;  // takes the copies of changed sheets for its snapshots
    // Every change passes here, allowed or not (at worst a sheet is compressed again that
    // had not changed); answers canChange().
    bool changed();
    // The same for a caller that holds the sheet's workbook already.
    bool changedIn(Workbook& book);
    // A cell to be changed: the sheet's version moves on (the range operations that
    // call it have passed changed() first, which marks the workbook).
    Cell& cellAt(int row, int column);

    std::weak_ptr<excel::Workbook> workbook_;
    QString name_;
    int rows_;
    bool deleted_ = false;
    bool awaitingCopy_ = false;  // changed since the workbook's last snapshot took it
    uint64_t serial_;
    uint64_t version_ = 0;
    // The rows in blocks, each shared with the copy a save on another thread writes
    // (copyForSave) until a change makes it a block of this sheet's own: a finished
    // sheet is never copied cell by cell for its save, and rows written while a save
    // runs copy the block they fall in, not the sheet. The save's copy is let go on this
    // sheet's thread, after the save's thread has ended, so the count of sharers read
    // here is exact. Every row up to usedRows_ is there (empty when never written).
    static constexpr size_t kBlockRows = 1024;
    using RowBlock = std::vector<std::vector<Cell>>;
    RowBlock& ownBlock(size_t block);
    std::vector<std::shared_ptr<RowBlock>> blocks_;
    int usedRows_ = 0;
    std::vector<double> widths_;
    excel::PageSetup page_;
    int selectedFirstRow_ = 0, selectedLastRow_ = 0;
};

// Why a sheet name is not allowed (a description), or an empty text when it is.
QString sheetNameFault(const QString& name);

}  // namespace excel
