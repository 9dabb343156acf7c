/*
 * Turns a workbook into the bytes of an .xlsx package and hands them to a write callback.
 * writeXlsx first settles the sheet parts, taking over compressed ones from the previous save
 * where serial, version and active state still match and having SheetXml build the others in
 * pieces. The small parts (content types, relations, properties, workbook, styles) are then put
 * together as strings and added to the zip before the sheets. The parts refer to each other by
 * number: a cell's style index is a position in the style list, and a sheet's position gives its
 * relation id and its file name, so these orders must stay in step.
 */
#include "runs/excel/XlsxFile.h"

#include "runs/excel/CellText.h"
#include "runs/excel/Pieces.h"
#include "runs/excel/Workbook.h"
#include "runs/excel/Worksheet.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <map>
#include <unordered_map>
#include <vector>

namespace excel {

namespace {

// Counts a surrogate pair once by skipping the low half that follows a high one; a lone surrogate
// still counts. A letter followed by an emoji has a size() of 3 and gives 2 here.
qsizetype codePoints(const QString& s) {
    qsizetype n = 0;
    for (qsizetype i = 0; i < s.size(); ++i)
        if (!(s[i].isLowSurrogate() && i > 0 && s[i - 1].isHighSurrogate())) ++n;
    return n;
}

// Drops `count` code points from the end, then one more "&" if an odd run of them
// would be left at the end (half an escape or a code without its letter).
void shorten(QString& s, qsizetype count) {
    while (count-- > 0 && !s.isEmpty()) {
        // A pair goes as a whole, since half of one could not be encoded in the file.
        const bool pair = s.size() >= 2 && s.back().isLowSurrogate() && s[s.size() - 2].isHighSurrogate();
        s.chop(pair ? 2 : 1);
    }
    // Cutting one from "A&&B" leaves "A&&", an even run that stays; cutting two leaves "A&", whose
    // lone "&" goes as well, so "A" remains.
    qsizetype amps = 0;
    for (qsizetype i = s.size() - 1; i >= 0 && s[i] == QLatin1Char('&'); --i) ++amps;
    if (amps % 2 == 1) s.chop(1);
}

}  // namespace

// Joins the sections behind their position codes and cuts the longest one until the whole fits
// kMaxHeaderFooter. The sections must already be in the file's codes: an "&" is not doubled here.
QString headerFooterCode(const QString& left, const QString& center, const QString& right) {
    QString parts[3] = {left, center, right};
    static const char* codes[3] = {"&L", "&C", "&R"};
    auto total = [&] {
        // Each section in use costs its text plus two for its code: 100 and 200 code points with
        // the third empty make 102 + 202 = 304. An emptied section gives its two back.
        qsizetype n = 0;
        for (const QString& p : parts)
            if (!p.isEmpty()) n += 2 + codePoints(p);
        return n;
    };
    // The excess is measured anew on each pass, because shorten may take one more than asked, and
    // an emptied section also frees its code.
    for (qsizetype excess = total() - kMaxHeaderFooter; excess > 0; excess = total() - kMaxHeaderFooter) {
        QString* longest = &parts[0];
        // The comparison is strict, so among equally long sections the leftmost is cut first.
        for (QString& p : parts)
            if (codePoints(p) > codePoints(*longest)) longest = &p;
        const qsizetype before = codePoints(*longest);
        // An excess larger than this section empties it, and the next pass goes on with the
        // section that is then longest.
        shorten(*longest, std::min(excess, before));
        // A pass that removed nothing would repeat forever with the same excess.
        if (codePoints(*longest) == before) break;  // nothing left to cut
    }
    QString out;
    for (int i = 0; i < 3; ++i)
        if (!parts[i].isEmpty()) out += QLatin1String(codes[i]) + parts[i];
    return out;
}

namespace {

const char kXmlHead[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Rows per piece of a sheet compressed on its own thread: at most about half a megabyte
// of text, and fewer for a short sheet so that it too is spread over the cores.
constexpr int kMostRowsPerPiece = 2048;
constexpr int kFewestRowsPerPiece = 128;

// Writes the digits without regard to locale. to_chars puts no terminating zero, so the length
// comes from r.ptr; the longest value has 20 characters and fits the buffer.
void appendInt(std::string& out, long long v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(r.ptr - buf));
}

// The shortest text that reads back as the same number; whole numbers without exponent.
void appendNumber(std::string& out, double v) {
    // 100000 goes out as "100000", where to_chars for a double would choose the shorter "1e+05".
    // The bound also keeps the cast within long long. Infinity and NaN do not pass this test, and
    // row() sorts them out before it calls here.
    if (v == std::trunc(v) && std::fabs(v) < 1e15) {
        appendInt(out, (long long)v);
        return;
    }
    char buf[40];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, size_t(r.ptr - buf));
}

// The two differ in the flag alone: false for text between tags, true for text inside an
// attribute's quotes.
void appendText(std::string& out, const QString& text) { appendXmlText(out, text, false); }
void appendAttr(std::string& out, const QString& text) { appendXmlText(out, text, true); }

std::string letters(int column) { return columnLetters(column).toStdString(); }

// The width the file keeps: whole pixels of the standard font (7 pixels a digit, 5 of
// padding), in 256ths of a character, as spreadsheet applications store it.
double storedWidth(double w) {
    // Below one character the padding shrinks with the width, at 12 pixels a unit: 0.5 gives 6
    // pixels, 6 / 7 * 256 is cut to 219, and 219 / 256 is stored. At exactly 1 both formulas give
    // 12 pixels, so there is no jump.
    if (w < 1) return std::floor(double(int(w * 12 + 0.5)) / 7.0 * 256.0) / 256.0;
    // A width of 10 makes 70 + 5 = 75 pixels; 75 / 7 * 256 is cut to 2742, which is stored as
    // 10.7109375.
    return std::floor(double(int(w * 7 + 0.5) + 5) / 7.0 * 256.0) / 256.0;
}

// Number formats the file format knows by number; others get numbers from 164 on.
int builtinFormat(const QString& code) {
    static const std::map<QString, int> known = {
        {QStringLiteral("General"), 0}, {QStringLiteral("0"), 1},      {QStringLiteral("0.00"), 2},
        {QStringLiteral("#,##0"), 3},   {QStringLiteral("#,##0.00"), 4}, {QStringLiteral("0%"), 9},
        {QStringLiteral("0.00%"), 10},  {QStringLiteral("0.00E+00"), 11}, {QStringLiteral("@"), 49}};
    // An empty code counts as "General". The answer -1 tells stylesXml to give the code a number
    // of its own.
    const auto it = known.find(code.isEmpty() ? QStringLiteral("General") : code);
    return it == known.end() ? -1 : it->second;
}

// Builds the styles part in two passes: the first gives each style its number format id, the
// second writes the looks. The list of looks must keep the workbook's order and length, since
// cells name their style by its index.
std::string stylesXml(const Workbook& book) {
    std::vector<int> formatIds(book.styleCount());
    std::vector<QString> custom;
    for (size_t i = 0; i < book.styleCount(); ++i) {
        const QString& code = book.style(uint32_t(i)).numberFormat;
        int id = builtinFormat(code);
        if (id < 0) {
            // Styles with the same custom code share one number: the first new code gets 164, the
            // next 165, and a later style using the first code finds 164 again.
            const auto at = std::find(custom.begin(), custom.end(), code);
            // Worked out before the push_back below, which may invalidate the iterator. For a new
            // code, end() - begin() is just the index it is about to get.
            id = 164 + int(at - custom.begin());
            if (at == custom.end()) custom.push_back(code);
        }
        formatIds[i] = id;
    }
    std::string x = kXmlHead;
    x += "<styleSheet xmlns=\"";
    x += kMainNs;
    x += "\">";
    if (!custom.empty()) {
        x += "<numFmts count=\"" + std::to_string(custom.size()) + "\">";
        for (size_t k = 0; k < custom.size(); ++k) {
            x += "<numFmt numFmtId=\"" + std::to_string(164 + k) + "\" formatCode=\"";
            appendAttr(x, custom[k]);
            x += "\"/>";
        }
        x += "</numFmts>";
    }
    // The order counts here: font 0 is the plain one and font 1 the bold one, chosen by fontId
    // below. Every look uses fill 0 and border 0.
    x += "<fonts count=\"2\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
         "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
         "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
         "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
         "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
         "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>";
    // One cell look per style of the workbook, at the style's own index.
    x += "<cellXfs count=\"" + std::to_string(book.styleCount()) + "\">";
    for (size_t i = 0; i < book.styleCount(); ++i) {
        const Style& st = book.style(uint32_t(i));
        // Any other alignment, xlGeneral among them, gives no attribute, so the reader aligns by
        // the kind of value.
        const char* align = st.horizontalAlignment == xlLeft     ? "left"
                            : st.horizontalAlignment == xlCenter ? "center"
                            : st.horizontalAlignment == xlRight  ? "right"
                                                                 : nullptr;
        x += "<xf numFmtId=\"" + std::to_string(formatIds[i]) + "\" fontId=\"" + (st.bold ? "1" : "0") +
             "\" fillId=\"0\" borderId=\"0\" xfId=\"0\"";
        if (formatIds[i] != 0) x += " applyNumberFormat=\"1\"";
        if (st.bold) x += " applyFont=\"1\"";
        if (align || st.wrap) {
            x += " applyAlignment=\"1\"><alignment";
            if (align) x += std::string(" horizontal=\"") + align + "\"";
            if (st.wrap) x += " wrapText=\"1\"";
            x += "/></xf>";
        } else {
            x += "/>";
        }
    }
    x += "</cellXfs><cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
         "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
         "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
    return x;
}

// Writes one sheet's part, its rows in pieces compressed side by side.
class SheetXml {
public:
    // Finds the extent of what will be written before any text is made, as the head needs it and
    // the pieces are cut from it. Everything set here stays unchanged afterwards, so the pieces
    // can read it side by side.
    SheetXml(const Workbook& book, const Worksheet& sheet, bool active) : sheet_(sheet), active_(active) {
        wraps_.resize(book.styleCount());
        for (size_t i = 0; i < wraps_.size(); ++i) wraps_[i] = book.style(uint32_t(i)).wrap;
        int lastColumn = 0;
        for (int r = 1; r <= sheet.usedRows(); ++r) {
            const auto& row = sheet.row(r);
            // Searching from the right, the first written cell found is the row's last, so the
            // rest of the row need not be looked at.
            for (int c = int(row.size()); c >= 1; --c)
                if (written(row[size_t(c - 1)])) {
                    lastColumn = std::max(lastColumn, c);
                    if (!firstRow_) firstRow_ = r;
                    lastRow_ = r;
                    break;
                }
        }
        // The letters are made once for each column here rather than again for each cell in row().
        for (int c = 1; c <= lastColumn; ++c) columns_.push_back(letters(c));
    }

    // Splits the rows into about two pieces per worker, within the limits above. With 8 workers,
    // 10000 rows give 10000 / 16 + 1 = 626 rows a piece and 16 pieces; 200 rows would give 13, are
    // raised to 128 and make 2 pieces.
    zip::Deflated deflate() const {
        const int rows = lastRow_ >= firstRow_ && firstRow_ > 0 ? lastRow_ - firstRow_ + 1 : 0;
        const int workers = pieceWorkers(std::numeric_limits<int>::max());
        const int perPiece = std::clamp(rows / (2 * workers) + 1, kFewestRowsPerPiece, kMostRowsPerPiece);
        // A sheet without rows still needs one piece, to carry its head and tail.
        const int pieces = std::max(1, (rows + perPiece - 1) / perPiece);
        return zip::deflatePieces(pieces, [&](int k, zip::PieceText& out) {
            if (k == 0) head(out.text());
            if (rows > 0) {
                // With a first row of 3 and 626 rows a piece, piece 0 takes rows 3 to 628 and
                // piece 1 starts at 629; the last piece is cut off at lastRow_.
                const int from = firstRow_ + k * perPiece;
                const int to = std::min(lastRow_, from + perPiece - 1);
                for (int r = from; r <= to; ++r) {
                    row(out.text(), r);
                    out.pass();
                }
            }
            if (k == pieces - 1) tail(out.text());
        });
    }

private:
    // A cell reaches the file when it holds something or has a look of its own.
    static bool written(const Cell& cell) {
        // The constructor and row() share this test, so the stated extent and the rows agree. An
        // empty text counts as no value, but a blank cell with a style is kept, or its look would
        // be lost.
        if (const auto* t = std::get_if<QString>(&cell.value())) return !t->isEmpty() || cell.style != 0;
        return std::holds_alternative<double>(cell.value()) || cell.style != 0;
    }

    // Writes all that precedes the rows and leaves sheetData open for tail() to close. The file
    // format prescribes the order of these elements, so a new one must go in at its proper place.
    void head(std::string& x) const {
        x += kXmlHead;
        x += "<worksheet xmlns=\"";
        x += kMainNs;
        x += "\" xmlns:r=\"";
        x += kRelNs;
        x += "\">";
        // Without this flag readers ignore the page counts that tail() writes.
        if (sheet_.pageSetup().fitsToPages()) x += "<sheetPr><pageSetUpPr fitToPage=\"1\"/></sheetPr>";
        x += "<dimension ref=\"";
        // The extent starts at column A even when that column is blank: rows 3 to 10 reaching
        // column E give "A3:E10", and a lone A3 gives "A3".
        if (firstRow_ > 0) {
            x += "A";
            appendInt(x, firstRow_);
            if (lastRow_ != firstRow_ || columns_.size() > 1) {
                x += ':' + columns_.back();
                appendInt(x, lastRow_);
            }
        } else {
            x += "A1";
        }
        x += "\"/><sheetViews><sheetView";
        if (active_) x += " tabSelected=\"1\"";
        x += " workbookViewId=\"0\"";
        // Whole rows are selected, XFD being the format's last column: rows 5 to 7 become
        // "A5:XFD7" with A5 as the active cell.
        if (sheet_.selectedFirstRow() > 0) {
            x += "><selection activeCell=\"A";
            appendInt(x, sheet_.selectedFirstRow());
            x += "\" sqref=\"A";
            appendInt(x, sheet_.selectedFirstRow());
            x += ":XFD";
            appendInt(x, sheet_.selectedLastRow());
            x += "\"/></sheetView>";
        } else {
            x += "/>";
        }
        x += "</sheetViews><sheetFormatPr defaultRowHeight=\"15\"/>";
        bool anyWidth = false;
        for (int c = 1; c <= sheet_.columnCount(); ++c) {
            const double w = sheet_.columnWidth(c);
            if (w <= 0) continue;
            // Opened at the first column that has a width, because the format does not allow an
            // empty cols element.
            if (!anyWidth) x += "<cols>";
            anyWidth = true;
            x += "<col min=\"";
            appendInt(x, c);
            x += "\" max=\"";
            appendInt(x, c);
            x += "\" width=\"";
            appendNumber(x, storedWidth(w));
            x += "\" customWidth=\"1\"/>";
        }
        if (anyWidth) x += "</cols>";
        x += "<sheetData>";
    }

    void row(std::string& x, int r) const {
        const auto& cells = sheet_.row(r);
        // Cells past the last written column of the sheet have no letters in columns_, and by the
        // constructor's search none of them is written.
        const size_t n = std::min(cells.size(), columns_.size());
        int lines = 1;
        bool any = false;
        for (size_t c = 0; c < n; ++c) {
            const Cell& cell = cells[c];
            if (!written(cell)) continue;
            any = true;
            // Line breaks count only where the style wraps. A wrapped text with two of them needs
            // 3 lines, so the row becomes 45 points high.
            if (const auto* t = std::get_if<QString>(&cell.value()); t && cell.style < wraps_.size() && wraps_[cell.style])
                lines = std::max(lines, int(t->count(QLatin1Char('\n'))) + 1);
        }
        // Blank rows between the first and the last written row leave no element at all.
        if (!any) return;
        x += "<row r=\"";
        appendInt(x, r);
        x += '"';
        // Wrapped lines get the height they need (15 points a line of the standard font).
        if (lines > 1) {
            x += " ht=\"";
            appendInt(x, 15 * lines);
            x += "\" customHeight=\"1\"";
        }
        x += '>';
        for (size_t c = 0; c < n; ++c) {
            const Cell& cell = cells[c];
            if (!written(cell)) continue;
            x += "<c r=\"";
            x += columns_[c];
            appendInt(x, r);
            x += '"';
            if (cell.style != 0) {
                x += " s=\"";
                appendInt(x, cell.style);
                x += '"';
            }
            // Texts stand in the cell itself instead of in a table shared by the workbook, so
            // pieces need no common state and a sheet's part can be reused by a later save.
            if (const auto* t = std::get_if<QString>(&cell.value()); t && !t->isEmpty()) {
                // Without the space attribute a reader may drop blanks at the ends of the text.
                // The text is not empty here, so front() and back() are valid.
                const bool edge = t->front().isSpace() || t->back().isSpace();
                x += edge ? " t=\"inlineStr\"><is><t xml:space=\"preserve\">" : " t=\"inlineStr\"><is><t>";
                appendText(x, *t);
                x += "</t></is></c>";
            } else if (const auto* d = std::get_if<double>(&cell.value())) {
                // The format has no number for infinity or NaN; such a cell is written as an error
                // value.
                if (std::isfinite(*d)) {
                    x += "><v>";
                    appendNumber(x, *d);
                    x += "</v></c>";
                } else {
                    x += " t=\"e\"><v>#NUM!</v></c>";
                }
            } else {
                x += "/>";
            }
        }
        x += "</row>";
    }

    // Closes the rows and adds the page settings, again in the order the format prescribes.
    void tail(std::string& x) const {
        x += "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
             "footer=\"0.3\"/>";
        const PageSetup& page = sheet_.pageSetup();
        // Portrait at its own size is what a reader assumes anyway, so it needs no element.
        if (page.Orientation == xlLandscape || page.fitsToPages()) {
            x += "<pageSetup";
            if (page.Orientation == xlLandscape) x += " orientation=\"landscape\"";
            if (page.fitsToPages()) {
                // 0 is "as many pages as needed" that way.
                x += " fitToWidth=\"";
                appendInt(x, page.FitToPagesWide);
                x += "\" fitToHeight=\"";
                appendInt(x, page.FitToPagesTall);
                x += '"';
            }
            x += "/>";
        }
        // Header and footer are shortened separately; each has the full limit to itself.
        const QString header = headerFooterCode(page.LeftHeader, page.CenterHeader, page.RightHeader);
        const QString footer = headerFooterCode(page.LeftFooter, page.CenterFooter, page.RightFooter);
        if (!header.isEmpty() || !footer.isEmpty()) {
            x += "<headerFooter>";
            if (!header.isEmpty()) {
                x += "<oddHeader>";
                appendText(x, header);
                x += "</oddHeader>";
            }
            if (!footer.isEmpty()) {
                x += "<oddFooter>";
                appendText(x, footer);
                x += "</oddFooter>";
            }
            x += "</headerFooter>";
        }
        x += "</worksheet>";
    }

    // Held by reference: the sheet must outlive this object and must not change while deflate()
    // runs.
    const Worksheet& sheet_;
    const bool active_;
    // Whether each style wraps, by style index.
    std::vector<bool> wraps_;
    std::vector<std::string> columns_;
    // First and last row with a written cell, counted from 1; both stay 0 for a blank sheet.
    int firstRow_ = 0, lastRow_ = 0;
};

std::string workbookXml(const Workbook& book) {
    const auto& sheets = book.sheets();
    const auto active = book.ActiveSheet();
    // Stays 0 when the active sheet is the first or is not found, and the attribute is then left
    // out.
    size_t activeTab = 0;
    for (size_t i = 0; i < sheets.size(); ++i)
        if (sheets[i] == active) activeTab = i;
    std::string x = kXmlHead;
    x += "<workbook xmlns=\"";
    x += kMainNs;
    x += "\" xmlns:r=\"";
    x += kRelNs;
    x += "\"><workbookPr/><bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" "
         "windowHeight=\"9660\"";
    if (activeTab > 0) x += " activeTab=\"" + std::to_string(activeTab) + "\"";
    x += "/></bookViews><sheets>";
    // The ids count from 1 and must match those writeXlsx puts into the workbook's relations.
    for (size_t i = 0; i < sheets.size(); ++i) {
        x += "<sheet name=\"";
        appendAttr(x, sheets[i]->Name());
        x += "\" sheetId=\"" + std::to_string(i + 1) + "\" r:id=\"rId" + std::to_string(i + 1) + "\"/>";
    }
    x += "</sheets>";
    std::string names;
    // Repeated title rows are stored as a defined name bound to its sheet. localSheetId counts
    // from 0, unlike sheetId: a second sheet named Q'1 with row 13 gets localSheetId 1 and the
    // text 'Q''1'!$13:$13.
    for (size_t i = 0; i < sheets.size(); ++i) {
        const QString rows = sheets[i]->pageSetup().PrintTitleRows();
        if (rows.isEmpty()) continue;
        QString quoted = sheets[i]->Name();
        quoted.replace(QLatin1Char('\''), QLatin1String("''"));
        names += "<definedName name=\"_xlnm.Print_Titles\" localSheetId=\"" + std::to_string(i) + "\">";
        appendText(names, QLatin1Char('\'') + quoted + QStringLiteral("'!") + rows);
        names += "</definedName>";
    }
    if (!names.empty()) x += "<definedNames>" + names + "</definedNames>";
    x += "<calcPr calcId=\"124519\" fullCalcOnLoad=\"1\"/></workbook>";
    return x;
}

// Converted to UTC first, so the text ends in "Z" and reads the same in every time zone.
std::string w3cTime(const QDateTime& t) { return t.toUTC().toString(Qt::ISODate).toStdString(); }

}  // namespace

// Returns false when a part cannot be added or the zip cannot be finished, with the reason in
// `why` if the caller gave one; exceptions from building the sheets are passed on. `saved` is both
// read and renewed, so the same object should be handed in at each save of a workbook.
bool writeXlsx(const Workbook& book, SavedParts& saved, const std::function<bool(const char*, size_t)>& write,
               QString* why) {
    const QDateTime now = QDateTime::currentDateTime();
    // Set at the first save and kept, so later saves move only the modified time.
    if (!saved.created.isValid()) saved.created = now;
    const auto& sheets = book.sheets();
    const auto active = book.ActiveSheet();

    // Each sheet's part: the earlier save's when the sheet is as it was then.
    std::vector<SavedParts::Sheet> parts;
    try {
        parts.reserve(sheets.size());
        // The earlier save's parts by sheet, the first of each serial as a search in order
        // would find it: one look-up per sheet, however many sheets there are.
        std::unordered_map<uint64_t, SavedParts::Sheet*> earlier;
        // Parts that are not ok are left out of the look-up, so their sheets are compressed again.
        earlier.reserve(saved.sheets.size());
        for (SavedParts::Sheet& p : saved.sheets)
            if (p.part.ok) earlier.emplace(p.serial, &p);
        for (const auto& sheet : sheets) {
            const bool isActive = sheet == active;
            const auto it = earlier.find(sheet->serial());
            // The active state is compared too, because the tabSelected mark lies inside the
            // sheet's part: activating another sheet rebuilds the part of the old one and of the
            // new one.
            if (it != earlier.end() && it->second->version == sheet->version() && it->second->active == isActive) {
                parts.push_back(std::move(*it->second));
                earlier.erase(it);  // moved out: never taken twice
                continue;
            }
            parts.push_back({sheet->serial(), sheet->version(), isActive, SheetXml(book, *sheet, isActive).deflate()});
        }
    } catch (...) {
        // Parts were moved out of the earlier save's: none of them may be taken again.
        saved.sheets.clear();
        throw;
    }
    // Stored before anything is written, so the parts remain for the next save even if this write
    // fails. They now stand in the order of the workbook's sheets, which the last loop relies on,
    // and parts of removed sheets are dropped.
    saved.sheets = std::move(parts);

    const size_t n = sheets.size();
    std::string types = kXmlHead;
    types += "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
             "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
             "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
             "<Override PartName=\"/docProps/app.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.extended-properties+xml\"/>"
             "<Override PartName=\"/docProps/core.xml\" "
             "ContentType=\"application/vnd.openxmlformats-package.core-properties+xml\"/>"
             "<Override PartName=\"/xl/styles.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
             "<Override PartName=\"/xl/workbook.xml\" "
             "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>";
    // File names follow the present position, so a reused part may get another number than in the
    // earlier save.
    for (size_t i = 1; i <= n; ++i)
        types += "<Override PartName=\"/xl/worksheets/sheet" + std::to_string(i) +
                 ".xml\" ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>";
    types += "</Types>";

    std::string rels = kXmlHead;
    rels += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
            "<Relationship Id=\"rId3\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/extended-properties\" "
            "Target=\"docProps/app.xml\"/>"
            "<Relationship Id=\"rId2\" "
            "Type=\"http://schemas.openxmlformats.org/package/2006/relationships/metadata/core-properties\" "
            "Target=\"docProps/core.xml\"/>"
            "<Relationship Id=\"rId1\" "
            "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
            "Target=\"xl/workbook.xml\"/></Relationships>";

    std::string app = kXmlHead;
    app += "<Properties xmlns=\"http://schemas.openxmlformats.org/officeDocument/2006/extended-properties\" "
           "xmlns:vt=\"http://schemas.openxmlformats.org/officeDocument/2006/docPropsVTypes\">"
           "<Application>Ploverix</Application></Properties>";

    std::string core = kXmlHead;
    core += "<cp:coreProperties xmlns:cp=\"http://schemas.openxmlformats.org/package/2006/metadata/core-properties\" "
            "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:dcterms=\"http://purl.org/dc/terms/\" "
            "xmlns:dcmitype=\"http://purl.org/dc/dcmitype/\" xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
            "<dcterms:created xsi:type=\"dcterms:W3CDTF\">" +
            w3cTime(saved.created) +
            "</dcterms:created><dcterms:modified xsi:type=\"dcterms:W3CDTF\">" + w3cTime(now) +
            "</dcterms:modified></cp:coreProperties>";

    std::string bookRels = kXmlHead;
    bookRels += "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">";
    for (size_t i = 1; i <= n; ++i)
        bookRels += "<Relationship Id=\"rId" + std::to_string(i) +
                    "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
                    "Target=\"worksheets/sheet" + std::to_string(i) + ".xml\"/>";
    // The styles take the id after the last sheet's, so they cannot collide with a sheet's id.
    bookRels += "<Relationship Id=\"rId" + std::to_string(n + 1) +
                "\" Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
                "Target=\"styles.xml\"/></Relationships>";

    zip::Writer zipFile(write, now);
    // The chain stops at the first part that fails, and neither the sheets nor finish() are then
    // tried.
    bool ok = zipFile.add("[Content_Types].xml", zip::deflateText(types)) &&
              zipFile.add("_rels/.rels", zip::deflateText(rels)) &&
              zipFile.add("docProps/app.xml", zip::deflateText(app)) &&
              zipFile.add("docProps/core.xml", zip::deflateText(core)) &&
              zipFile.add("xl/workbook.xml", zip::deflateText(workbookXml(book))) &&
              zipFile.add("xl/_rels/workbook.xml.rels", zip::deflateText(bookRels)) &&
              zipFile.add("xl/styles.xml", zip::deflateText(stylesXml(book)));
    for (size_t i = 0; ok && i < n; ++i)
        ok = zipFile.add("xl/worksheets/sheet" + std::to_string(i + 1) + ".xml", saved.sheets[i].part);
    ok = ok && zipFile.finish();
    if (!ok && why) *why = zipFile.failure();
    return ok;
}

}  // namespace excel
