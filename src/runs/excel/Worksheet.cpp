/*
 * Holds a sheet's cells, name, page setup, selection and column widths, and reports changes to its
 * workbook. Cells lie in blocks of rows behind shared pointers: copyForSave hands the same blocks
 * to a copy, and ownBlock duplicates a block that is still shared before it is written, so the
 * copy keeps the state it was taken in. The setters leave the sheet alone when the value stays the
 * same; otherwise they store it and call changed, which raises the version and marks the workbook.
 * cellAt raises only the version, so its caller marks the workbook first, as putTextAndNumbers
 * does through changedIn.
 */
#include "runs/excel/Worksheet.h"

#include "runs/excel/CellText.h"
#include "runs/excel/Workbook.h"

#include <QRegularExpression>
#include <algorithm>
#include <atomic>

namespace excel {

// In Excel's header and footer text an ampersand starts a code, so a literal one is doubled: "R&D"
// becomes "R&&D".
QString headerFooterText(const QString& text) {
    QString s = text;
    s.replace(QLatin1Char('&'), QLatin1String("&&"));
    return s;
}

// Returns false for an address it cannot use and then leaves the earlier rows as they were; a
// blank address clears them, with 0 standing for no title rows.
bool PageSetup::setPrintTitleRows(const QString& address) {
    if (address.trimmed().isEmpty()) {
        printTitleFirstRow = printTitleLastRow = 0;
        return true;
    }
    // Column letters are accepted and ignored, so "$1:$3", "A1:C3" and "2" all match; the second
    // row number is optional.
    static const QRegularExpression rows(
        QStringLiteral("^\\$?[A-Za-z]{0,3}\\$?(\\d+)(?::\\$?[A-Za-z]{0,3}\\$?(\\d+))?$"));
    const auto m = rows.match(address.trimmed());
    if (!m.hasMatch()) return false;
    const int first = m.captured(1).toInt();
    const int last = m.captured(2).isEmpty() ? first : m.captured(2).toInt();
    // A number too large for an int comes out of toInt as 0 and is refused here with the other
    // rows out of range.
    if (first < 1 || last < 1 || first > kMaxRows || last > kMaxRows) return false;
    // The rows may come in either order: "5:2" is stored as 2 to 5 and read back as "$2:$5".
    printTitleFirstRow = std::min(first, last);
    printTitleLastRow = std::max(first, last);
    return true;
}

QString PageSetup::PrintTitleRows() const {
    if (printTitleFirstRow == 0) return {};
    return QStringLiteral("$%1:$%2").arg(printTitleFirstRow).arg(printTitleLastRow);
}

// Returns the reason a name is refused, or an empty string when it can be used. Whether another
// sheet has the name already is checked in setName.
QString sheetNameFault(const QString& name) {
    if (name.isEmpty()) return QStringLiteral("A sheet name cannot be empty.");
    if (name.size() > kMaxSheetName) return QStringLiteral("A sheet name has at most 31 characters.");
    static const QString forbidden = QStringLiteral("\\/?*[]:");
    for (const QChar c : name)
        if (forbidden.contains(c)) return QStringLiteral("A sheet name cannot hold any of \\ / ? * [ ] :");
    if (name.startsWith(QLatin1Char('\'')) || name.endsWith(QLatin1Char('\'')))
        return QStringLiteral("A sheet name cannot begin or end with an apostrophe.");
    if (name.compare(QLatin1String("History"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("The sheet name History is reserved.");
    return {};
}

Worksheet::Worksheet(std::weak_ptr<excel::Workbook> workbook, QString name, int rows)
    : workbook_(std::move(workbook)), name_(std::move(name)), rows_(rows) {
    // One counter serves all sheets of the process, and it is atomic so that sheets made on
    // different threads still get different serials.
    static std::atomic<uint64_t> sheets{0};
    serial_ = ++sheets;
}

// The copy has no workbook, so canChange is false for it. It takes over the serial and version,
// which identify it as the same sheet in the same state. Copying blocks_ copies pointers only; the
// rows themselves stay shared until ownBlock separates them.
std::shared_ptr<Worksheet> Worksheet::copyForSave(bool withCells) const {
    auto copy = std::make_shared<Worksheet>(std::weak_ptr<excel::Workbook>(), name_, rows_);
    copy->serial_ = serial_;
    copy->version_ = version_;
    copy->widths_ = widths_;
    copy->page_ = page_;
    copy->selectedFirstRow_ = selectedFirstRow_;
    copy->selectedLastRow_ = selectedLastRow_;
    if (withCells) {
        copy->blocks_ = blocks_;
        copy->usedRows_ = usedRows_;
    }
    return copy;
}

bool Worksheet::canChange() const {
    if (deleted_) return false;
    const auto book = workbook_.lock();
    return book && !book->isClosed();
}

// A sheet without a workbook still gets a new version, but the result is false because there is
// nothing to mark as changed.
bool Worksheet::changed() {
    const auto book = workbook_.lock();
    if (!book) {
        ++version_;
        return false;
    }
    return changedIn(*book);
}

bool Worksheet::changedIn(Workbook& book) {
    ++version_;
    if (deleted_ || book.isClosed()) return false;
    book.markChanged();
    // Told once until a snapshot takes the sheet again: a snapshot of many sheets then
    // looks only at those that changed.
    if (!awaitingCopy_) {
        awaitingCopy_ = true;
        book.sheetChanged(this);
    }
    return true;
}

Error Worksheet::setName(const QString& name) {
    if (deleted_ || !workbook_.lock() || workbook_.lock()->isClosed())
        return {ErrorCode::ObjectGone, QStringLiteral("The sheet no longer exists.")};
    if (const QString fault = sheetNameFault(name); !fault.isEmpty()) return {ErrorCode::InvalidName, fault};
    auto book = workbook_.lock();
    // The lookup ignores case, so it finds this very sheet when only the case of its name changes;
    // that is allowed.
    if (const auto other = book->sheetNamed(name); other && other.get() != this)
        return {ErrorCode::DuplicateName, QStringLiteral("A sheet of that name already exists.")};
    if (name_ != name) {
        // The index is keyed by name, so the old name has to leave it before name_ is overwritten.
        book->forgetName(name_);
        name_ = name;
        book->rememberName(shared_from_this());
        changed();
    }
    return {};
}

Range Worksheet::Cells(int row, int column) {
    return Range(shared_from_this(), row, column, row, column);
}

Range Worksheet::range(const excel::Range& corner1, const excel::Range& corner2) {
    // Both corners must lie on this sheet, otherwise the result is an empty Range. The corners may
    // be given in any order and may be ranges themselves: the result is the rectangle around both.
    if (corner1.sheet().get() != this || corner2.sheet().get() != this) return {};
    return Range(shared_from_this(), std::min(corner1.Row(), corner2.Row()),
                 std::min(corner1.Column(), corner2.Column()), std::max(corner1.lastRow(), corner2.lastRow()),
                 std::max(corner1.lastColumn(), corner2.lastColumn()));
}

Range Worksheet::Rows(int row) { return Range(shared_from_this(), row, 1, row, kMaxColumns); }

void Worksheet::setPageSetup(const excel::PageSetup& page) {
    if (page == page_ || !canChange()) return;
    page_ = page;
    changed();
}

void Worksheet::selectRows(int firstRow, int lastRow) {
    if (firstRow > lastRow) std::swap(firstRow, lastRow);
    // A selection reaching outside the sheet is dropped, not clipped: with 100 rows, 90 to 101
    // becomes 0 and 0, no selection.
    if (firstRow < 1 || lastRow > rows_) firstRow = lastRow = 0;
    if ((firstRow == selectedFirstRow_ && lastRow == selectedLastRow_) || !canChange()) return;
    selectedFirstRow_ = firstRow;
    selectedLastRow_ = lastRow;
    changed();
}

Error Worksheet::Delete() {
    auto book = workbook_.lock();
    if (deleted_ || !book || book->isClosed())
        return {ErrorCode::ObjectGone, QStringLiteral("The sheet no longer exists.")};
    auto& sheets = book->sheets();
    if (sheets.size() <= 1) return {ErrorCode::LastSheet, QStringLiteral("A workbook must keep at least one sheet.")};
    const auto it = std::find_if(sheets.begin(), sheets.end(), [&](const auto& s) { return s.get() == this; });
    if (it == sheets.end()) return {ErrorCode::ObjectGone, QStringLiteral("The sheet no longer exists.")};
    const bool wasActive = book->ActiveSheet().get() == this;
    // The position is taken before the erase, which invalidates the iterator.
    const size_t at = size_t(it - sheets.begin());
    auto self = *it;  // keeps this alive to the end of the call
    sheets.erase(it);
    book->layoutChanged();
    book->forgetName(name_);
    deleted_ = true;
    // The sheet that moved into the gap becomes active, or the new last one: deleting index 2 of
    // three sheets gives min(2, 1), index 1.
    if (wasActive) book->activate(sheets[std::min(at, sheets.size() - 1)]);
    // Marked on the workbook directly, since changedIn refuses a sheet once deleted_ is set.
    book->markChanged();
    return {};
}

// Returns nullptr for a cell that was never made room for; rows are only as wide as their furthest
// cell needed, so this can happen inside the used rows too.
const Cell* Worksheet::cell(int row, int column) const {
    if (row < 1 || row > usedRows_) return nullptr;
    const auto& r = this->row(row);
    if (column < 1 || column > int(r.size())) return nullptr;
    return &r[size_t(column - 1)];
}

// Makes room for the cell if needed; row and column must be at least 1, which is not checked here.
// The reference is good only until the row is widened or its block replaced.
Cell& Worksheet::cellAt(int row, int column) {
    // The caller (a range operation) has marked the workbook changed; the version moves
    // on here too, so no cell can change without it.
    ++version_;
    // Every row up to this one is there: the blocks before it full, its own up to it.
    if (usedRows_ < row) {
        // If a block had 4 rows, going from 3 used rows to row 10 would fill blocks 0 and 1 to 4
        // rows each and give block 2 two rows.
        const size_t block = size_t(row - 1) / kBlockRows;
        for (size_t b = size_t(usedRows_) / kBlockRows; b < block; ++b) ownBlock(b).resize(kBlockRows);
        RowBlock& last = ownBlock(block);
        if (last.size() < size_t(row - 1) % kBlockRows + 1) last.resize(size_t(row - 1) % kBlockRows + 1);
        usedRows_ = row;
    }
    // A save still holds the cells as they were: their block is copied before the change.
    auto& r = ownBlock(size_t(row - 1) / kBlockRows)[size_t(row - 1) % kBlockRows];
    if (int(r.size()) < column) {
        // Rows of a table are as wide as the one above: room for that many at once.
        if (r.empty() && row > 1) r.reserve(std::max(size_t(column), this->row(row - 1).size()));
        r.resize(size_t(column));
    }
    return r[size_t(column - 1)];
}

Worksheet::RowBlock& Worksheet::ownBlock(size_t block) {
    while (blocks_.size() <= block) {
        blocks_.push_back(std::make_shared<RowBlock>());
        blocks_.back()->reserve(kBlockRows);
    }
    std::shared_ptr<RowBlock>& b = blocks_[block];
    // More than one owner means a copy made for a save still points to this block, so writing in
    // place would change what that save sees.
    if (b.use_count() > 1) {
        auto own = std::make_shared<RowBlock>();
        // Reserved before the assignment so that the new block, too, can grow to its full number
        // of rows without moving them.
        own->reserve(kBlockRows);
        *own = *b;
        b = std::move(own);
    }
    return *b;
}

void Worksheet::putTextAndNumbers(int row, const QString& text, const double* numbers, int count) {
    // The checks the two ranges make: a cell of the sheet, a sheet that can change.
    if (row < 1 || row > rows_ || count < 0 || 1 + count > kMaxColumns || deleted_) return;
    const auto book = workbook_.lock();
    if (!book) return;
    static const QString asText = QStringLiteral("@");
    // The format goes first, by itself, as its range would put it.
    if (!changedIn(*book)) return;
    // The furthest cell is asked for first, so the row is widened once and the pointer stays good
    // for all its cells. With three numbers this is column 4, and stepping back 3 gives column 1.
    Cell* cells = &cellAt(row, 1 + count);
    cells -= count;
    Cell& first = cells[0];
    first.style = book->withNumberFormat(first.style, asText);
    // The values: under "@" a text stays a text, and a line feed in it turns on wrapping.
    if (!changedIn(*book)) return;
    first.value() = cellText(text);
    if (const Style& look = book->style(first.style); !look.wrap && text.contains(QLatin1Char('\n'))) {
        // Other cells may use the same style index, so wrapping is set on a copy and the cell is
        // pointed to that style.
        Style wrapped = look;
        wrapped.wrap = true;
        first.style = book->styleIndex(wrapped);
    }
    for (int i = 0; i < count; ++i) cells[1 + i].value() = numbers[i];
}

double Worksheet::columnWidth(int column) const {
    return column >= 1 && column <= int(widths_.size()) ? widths_[size_t(column - 1)] : 0;
}

void Worksheet::setColumnWidth(int column, double width) {
    if (column < 1 || column > kMaxColumns || !canChange()) return;
    width = std::clamp(width, 0.0, kMaxColumnWidth);
    // Compared after clamping, so asking again for a width above the maximum does not count as a
    // change.
    if (width == columnWidth(column)) return;
    // Columns skipped on the way get 0, the same value columnWidth gives for a column with no
    // entry.
    if (int(widths_.size()) < column) widths_.resize(size_t(column), 0);
    widths_[size_t(column - 1)] = width;
    changed();
}

}  // namespace excel
