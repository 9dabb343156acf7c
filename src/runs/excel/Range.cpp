#include "runs/excel/Range.h"

#include "runs/excel/CellText.h"
#include "runs/excel/Pieces.h"
#include "runs/excel/Workbook.h"
#include "runs/excel/Worksheet.h"
#include "system/LocaleFormat.h"

#include <algorithm>
#include <map>
#include <memory>
#include <new>
#include <tuple>

namespace excel {

QString columnLetters(int column) {
    QString s;
    while (column > 0) {
        const int d = (column - 1) % 26;
        s.prepend(QChar(u'A' + d));
        column = (column - 1) / 26;
    }
    return s;
}

Range::Range(std::shared_ptr<excel::Worksheet> sheet, int firstRow, int firstColumn, int lastRow, int lastColumn)
    : sheet_(std::move(sheet)),
      r1_(std::min(firstRow, lastRow)),
      c1_(std::min(firstColumn, lastColumn)),
      r2_(std::max(firstRow, lastRow)),
      c2_(std::max(firstColumn, lastColumn)) {
    if (!sheet_ || r1_ < 1 || c1_ < 1 || r2_ > sheet_->RowsCount() || c2_ > kMaxColumns) sheet_.reset();
}

bool Range::isValid() const { return sheet_ && !sheet_->isDeleted(); }

namespace {

// Puts a value into a cell by the rules of assignment.
void assign(Workbook& book, Cell& cell, const excel::Value& value) {
    if (const auto* text = std::get_if<QString>(&value)) {
        const Style& style = book.style(cell.style);
        if (style.numberFormat != QLatin1String("@")) {
            if (auto number = readNumber(*text, fmt::locale())) {
                cell.value() = *number;
                return;
            }
        }
        cell.value() = cellText(*text);
        if (text->contains(QLatin1Char('\n')) && !style.wrap) {
            Style wrapped = style;
            wrapped.wrap = true;
            cell.style = book.styleIndex(wrapped);
        }
        return;
    }
    cell.value() = value;
}

// Restyles cells: remembers each (old style -> new style) so a long column costs one
// style lookup per distinct look, not per cell.
template <typename Change>
struct Restyler {
    Workbook& book;
    Change change;
    std::map<uint32_t, uint32_t> done;  // looks seen before the last one
    uint32_t lastFrom = UINT32_MAX, lastTo = 0;  // a column of one look: no lookup at all
    void operator()(Cell& cell) {
        if (cell.style == lastFrom) {
            cell.style = lastTo;
            return;
        }
        if (lastFrom != UINT32_MAX) done.emplace(lastFrom, lastTo);
        lastFrom = cell.style;
        auto it = done.find(cell.style);
        if (it == done.end()) {
            Style s = book.style(cell.style);
            change(s);
            lastTo = book.styleIndex(s);
        } else {
            lastTo = it->second;
        }
        cell.style = lastTo;
    }
};
// Made from a book and a change, the rest default (written out: not every compiler
// deduces an aggregate's arguments by itself).
template <typename Change>
Restyler(Workbook&, Change) -> Restyler<Change>;

}  // namespace

template <typename Fn>
void Range::forEachCell(Workbook&, Fn&& fn) {
    if (!isValid() || !sheet_->changed()) return;
    for (int r = r1_; r <= r2_; ++r) {
        // The row is made as wide as the range once; its cells then sit side by side.
        Cell* row = &sheet_->cellAt(r, c2_) - (c2_ - 1);
        for (int c = c1_; c <= c2_; ++c) fn(r, c, row[c - 1]);
    }
}

void Range::setValue(const excel::Value& value) {
    if (!isValid()) return;
    auto book = sheet_->Parent();
    if (!book) return;
    forEachCell(*book, [&](int, int, Cell& cell) { assign(*book, cell, value); });
}

void Range::setValue(const std::vector<excel::Value>& rowArray) {
    if (!isValid()) return;
    auto book = sheet_->Parent();
    if (!book) return;
    forEachCell(*book, [&](int, int c, Cell& cell) {
        const size_t i = size_t(c - c1_);
        assign(*book, cell, i < rowArray.size() ? rowArray[i] : excel::Value{});
    });
}

void Range::setValue(const QStringList& rowArray) {
    std::vector<excel::Value> values;
    values.reserve(size_t(rowArray.size()));
    for (const QString& t : rowArray) values.emplace_back(t);
    setValue(values);
}

void Range::setValues(const std::vector<std::vector<excel::Value>>& rows) {
    if (!isValid()) return;
    auto book = sheet_->Parent();
    if (!book) return;
    forEachCell(*book, [&](int r, int c, Cell& cell) {
        const size_t ri = size_t(r - r1_), ci = size_t(c - c1_);
        const bool have = ri < rows.size() && ci < rows[ri].size();
        assign(*book, cell, have ? rows[ri][ci] : excel::Value{});
    });
}

excel::Value Range::Value() const {
    if (!isValid()) return {};
    const Cell* cell = sheet_->cell(r1_, c1_);
    return cell ? cell->value() : excel::Value{};
}

std::vector<std::vector<excel::Value>> Range::Values() const {
    std::vector<std::vector<excel::Value>> out;
    if (!isValid()) return out;
    out.resize(size_t(r2_ - r1_ + 1));
    for (int r = r1_; r <= r2_; ++r) {
        auto& row = out[size_t(r - r1_)];
        row.resize(size_t(c2_ - c1_ + 1));
        for (int c = c1_; c <= c2_; ++c)
            if (const Cell* cell = sheet_->cell(r, c)) row[size_t(c - c1_)] = cell->value();
    }
    return out;
}

void Range::setNumberFormat(const QString& format) {
    if (!isValid()) return;
    auto book = sheet_->Parent();
    if (!book) return;
    const QString code = format.isEmpty() ? QStringLiteral("General") : format;
    uint32_t lastFrom = UINT32_MAX, lastTo = 0;  // a column of one look: no lookup at all
    forEachCell(*book, [&](int, int, Cell& cell) {
        if (cell.style != lastFrom) {
            lastFrom = cell.style;
            lastTo = book->withNumberFormat(cell.style, code);
        }
        cell.style = lastTo;
    });
}

void Range::setNumberFormats(const std::vector<ColumnFormat>& steps) {
    if (!isValid() || steps.empty()) return;
    auto book = sheet_->Parent();
    if (!book) return;
    int widest = 0;
    for (const ColumnFormat& step : steps) {
        if (step.firstColumn < 1 || step.lastColumn < step.firstColumn || step.lastColumn > kMaxColumns) return;
        widest = std::max(widest, step.lastColumn);
    }
    if (!sheet_->changed()) return;
    std::vector<QString> codes;
    for (const ColumnFormat& step : steps)
        codes.push_back(step.format.isEmpty() ? QStringLiteral("General") : step.format);

    // Steps one after the other make their new styles step by step, each in the order of
    // its cells; here a row takes all steps at once. So a style not in the workbook yet
    // gets its number as it is first met, and keeps the place (step, row, column) where
    // the steps one by one would have made it: the new styles join the workbook in that
    // order, and should it differ from the order met, the cells are renumbered.
    const size_t base = book->styleCount();
    struct Fresh {
        Style style;
        size_t step;
        int row, column;  // where it is first needed, steps taken one by one
    };
    std::vector<Fresh> fresh;
    auto styleOf = [&](uint32_t i) -> const Style& { return i < base ? book->style(i) : fresh[i - base].style; };
    struct Change {
        uint32_t from;
        size_t step;
        uint32_t to;
    };
    std::vector<Change> changes;
    auto changeFor = [&](uint32_t from, size_t k, int r, int c) -> uint32_t {
        for (const Change& ch : changes)
            if (ch.from == from && ch.step == k) return ch.to;
        Style wanted = styleOf(from);
        wanted.numberFormat = codes[k];
        uint32_t to = UINT32_MAX;
        for (size_t i = 0; i < base && to == UINT32_MAX; ++i)
            if (book->style(uint32_t(i)) == wanted) to = uint32_t(i);
        for (size_t i = 0; i < fresh.size() && to == UINT32_MAX; ++i)
            if (fresh[i].style == wanted) to = uint32_t(base + i);
        if (to == UINT32_MAX) {
            to = uint32_t(base + fresh.size());
            fresh.push_back({wanted, k, r, c});
        } else if (to >= base) {
            Fresh& f = fresh[to - base];
            if (std::tie(k, r, c) < std::tie(f.step, f.row, f.column)) {
                f.step = k;
                f.row = r;
                f.column = c;
            }
        }
        changes.push_back({from, k, to});
        return to;
    };
    std::vector<uint32_t> lastFrom(steps.size(), UINT32_MAX), lastTo(steps.size(), 0);
    for (int r = r1_; r <= r2_; ++r) {
        Cell* row = &sheet_->cellAt(r, widest) - (widest - 1);
        for (size_t k = 0; k < steps.size(); ++k)
            for (int c = steps[k].firstColumn; c <= steps[k].lastColumn; ++c) {
                Cell& cell = row[c - 1];
                if (cell.style != lastFrom[k]) {
                    lastFrom[k] = cell.style;
                    lastTo[k] = changeFor(cell.style, k, r, c);
                }
                cell.style = lastTo[k];
            }
    }
    std::vector<size_t> order(fresh.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
        return std::tie(fresh[a].step, fresh[a].row, fresh[a].column) <
               std::tie(fresh[b].step, fresh[b].row, fresh[b].column);
    });
    std::vector<uint32_t> renumber(fresh.size());
    bool moved = false;
    for (size_t j = 0; j < order.size(); ++j) {
        renumber[order[j]] = book->styleIndex(fresh[order[j]].style);
        if (renumber[order[j]] != uint32_t(base + order[j])) moved = true;
    }
    if (!moved) return;
    std::vector<bool> stepped(size_t(widest) + 1, false);  // each column renumbered once
    for (const ColumnFormat& step : steps)
        for (int c = step.firstColumn; c <= step.lastColumn; ++c) stepped[size_t(c)] = true;
    for (int r = r1_; r <= r2_; ++r) {
        Cell* row = &sheet_->cellAt(r, widest) - (widest - 1);
        for (int c = 1; c <= widest; ++c)
            if (stepped[size_t(c)] && row[c - 1].style >= base && row[c - 1].style < base + renumber.size())
                row[c - 1].style = renumber[row[c - 1].style - base];
    }
}

void Range::setHorizontalAlignment(int alignment) {
    if (!isValid()) return;
    auto book = sheet_->Parent();
    if (!book) return;
    Restyler r{*book, [&](Style& s) { s.horizontalAlignment = alignment; }};
    forEachCell(*book, [&](int, int, Cell& cell) { r(cell); });
}

void Range::setFontBold(bool bold) {
    if (!isValid()) return;
    auto book = sheet_->Parent();
    if (!book) return;
    Restyler r{*book, [&](Style& s) { s.bold = bold; }};
    forEachCell(*book, [&](int, int, Cell& cell) { r(cell); });
}

void Range::AutoFitColumns() {
    if (!isValid() || !sheet_->canChange()) return;
    auto book = sheet_->Parent();
    const int lastUsed = std::min(r2_, sheet_->usedRows());
    if (lastUsed < r1_) return;
    // Each style's number format is read once, however many cells have it.
    std::vector<NumberLook> looks;
    looks.reserve(book->styleCount());
    for (size_t i = 0; i < book->styleCount(); ++i) looks.emplace_back(book->style(uint32_t(i)).numberFormat);
    // A long column is measured in pieces side by side; its width is the widest piece's.
    constexpr int kRowsPerPiece = 8192;
    const int pieces = (lastUsed - r1_) / kRowsPerPiece + 1;
    const int columns = c2_ - c1_ + 1;
    std::vector<double> widths(size_t(pieces) * size_t(columns), 0.0);
    const Worksheet& sheet = *sheet_;
    // Out of memory while measuring: the columns keep the widths they have (the table
    // itself is whole; the save that follows tells whether memory is really gone).
    try {
        forEachPiece(pieces * columns, [&](int k, int) {
            const int c = c1_ + k % columns;
            const int from = r1_ + (k / columns) * kRowsPerPiece;
            const int to = std::min(lastUsed, from + kRowsPerPiece - 1);
            double width = 0;
            for (int r = from; r <= to; ++r) {
                const Cell* cell = sheet.cell(r, c);
                if (!cell || std::holds_alternative<std::monostate>(cell->value())) continue;
                width = std::max(width, fittedWidth(cell->value(), looks[cell->style]));
            }
            widths[size_t(k)] = width;
        });
    } catch (const std::bad_alloc&) {
        return;
    }
    for (int c = c1_; c <= c2_; ++c) {
        double width = 0;
        for (int p = 0; p < pieces; ++p) width = std::max(width, widths[size_t(p) * size_t(columns) + size_t(c - c1_)]);
        if (width > 0) sheet_->setColumnWidth(c, width);
    }
}

Range Range::Rows(int i) const {
    if (!isValid() || i < 1 || r1_ + i - 1 > r2_) return {};
    return Range(sheet_, r1_ + i - 1, c1_, r1_ + i - 1, c2_);
}

QString Range::Address() const {
    if (!sheet_) return {};
    auto one = [](int r, int c) { return QStringLiteral("$%1$%2").arg(columnLetters(c)).arg(r); };
    if (c1_ == 1 && c2_ == kMaxColumns) return QStringLiteral("$%1:$%2").arg(r1_).arg(r2_);
    if (r1_ == r2_ && c1_ == c2_) return one(r1_, c1_);
    return one(r1_, c1_) + QLatin1Char(':') + one(r2_, c2_);
}

void Range::Select() {
    if (isValid()) sheet_->selectRows(r1_, r2_);
}

}  // namespace excel
