#include "runs/excel/XlsxFile.h"

#include "runs/excel/CellText.h"
#include "runs/excel/Workbook.h"
#include "runs/excel/Worksheet.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <vector>

namespace excel {

namespace {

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
        const bool pair = s.size() >= 2 && s.back().isLowSurrogate() && s[s.size() - 2].isHighSurrogate();
        s.chop(pair ? 2 : 1);
    }
    qsizetype amps = 0;
    for (qsizetype i = s.size() - 1; i >= 0 && s[i] == QLatin1Char('&'); --i) ++amps;
    if (amps % 2 == 1) s.chop(1);
}

const char* alignCode(int a) {
    switch (a) {
    case xlLeft: return "left";
    case xlCenter: return "center";
    case xlRight: return "right";
    default: return nullptr;
    }
}

}  // namespace

QString headerFooterCode(const QString& left, const QString& center, const QString& right) {
    QString parts[3] = {left, center, right};
    static const char* codes[3] = {"&L", "&C", "&R"};
    auto total = [&] {
        qsizetype n = 0;
        for (const QString& p : parts)
            if (!p.isEmpty()) n += 2 + codePoints(p);
        return n;
    };
    for (qsizetype excess = total() - kMaxHeaderFooter; excess > 0; excess = total() - kMaxHeaderFooter) {
        QString* longest = &parts[0];
        for (QString& p : parts)
            if (codePoints(p) > codePoints(*longest)) longest = &p;
        const qsizetype before = codePoints(*longest);
        shorten(*longest, std::min(excess, before));
        if (codePoints(*longest) == before) break;  // nothing left to cut
    }
    QString out;
    for (int i = 0; i < 3; ++i)
        if (!parts[i].isEmpty()) out += QLatin1String(codes[i]) + parts[i];
    return out;
}

bool writeXlsx(const Workbook& book, const QByteArray& linuxPath, QString* why) {
    lxw_workbook_options options = {};
    options.constant_memory = LXW_FALSE;
    options.tmpdir = nullptr;
    options.use_zip64 = LXW_FALSE;
    lxw_workbook* wb = workbook_new_opt(linuxPath.constData(), &options);
    if (!wb) {
        if (why) *why = QStringLiteral("Could not start the workbook file.");
        return false;
    }
    bool ok = true;
    auto check = [&](lxw_error e) {
        if (e != LXW_NO_ERROR) ok = false;
    };

    std::vector<lxw_format*> formats(book.styleCount(), nullptr);
    auto formatOf = [&](uint32_t index) -> lxw_format* {
        if (index == 0 || index >= formats.size()) return nullptr;
        if (!formats[index]) {
            const Style& s = book.style(index);
            lxw_format* f = workbook_add_format(wb);
            if (s.numberFormat != QLatin1String("General"))
                format_set_num_format(f, fileUtf8(s.numberFormat).constData());
            if (s.bold) format_set_bold(f);
            if (const char* a = alignCode(s.horizontalAlignment)) {
                const uint8_t code = a[0] == 'l' ? LXW_ALIGN_LEFT : a[0] == 'c' ? LXW_ALIGN_CENTER : LXW_ALIGN_RIGHT;
                format_set_align(f, code);
            }
            if (s.wrap) format_set_text_wrap(f);
            formats[index] = f;
        }
        return formats[index];
    };

    const auto active = book.ActiveSheet();
    for (const auto& sheet : book.sheets()) {
        lxw_worksheet* ws = workbook_add_worksheet(wb, fileUtf8(sheet->Name()).constData());
        if (!ws) {
            ok = false;
            break;
        }
        for (int r = 1; r <= sheet->usedRows(); ++r) {
            const auto& row = sheet->row(r);
            int lines = 1;
            for (size_t c = 0; c < row.size(); ++c) {
                const Cell& cell = row[c];
                lxw_format* f = formatOf(cell.style);
                const auto rr = lxw_row_t(r - 1);
                const auto cc = lxw_col_t(c);
                if (const auto* t = std::get_if<QString>(&cell.value)) {
                    if (t->isEmpty()) {
                        if (f) check(worksheet_write_blank(ws, rr, cc, f));
                    } else {
                        check(worksheet_write_string(ws, rr, cc, fileUtf8(*t).constData(), f));
                        if (book.style(cell.style).wrap) lines = std::max(lines, int(t->count(QLatin1Char('\n'))) + 1);
                    }
                } else if (const auto* n = std::get_if<double>(&cell.value)) {
                    check(worksheet_write_number(ws, rr, cc, *n, f));
                } else if (f) {
                    check(worksheet_write_blank(ws, rr, cc, f));
                }
            }
            // Wrapped lines get the height they need (15 points a line of the standard font).
            if (lines > 1) check(worksheet_set_row(ws, lxw_row_t(r - 1), 15.0 * lines, nullptr));
        }
        for (int c = 1; c <= sheet->columnCount(); ++c)
            if (const double w = sheet->columnWidth(c); w > 0)
                check(worksheet_set_column(ws, lxw_col_t(c - 1), lxw_col_t(c - 1), w, nullptr));

        const PageSetup& page = sheet->pageSetup();
        if (page.Orientation == xlLandscape) worksheet_set_landscape(ws);
        const QString header = headerFooterCode(page.LeftHeader, page.CenterHeader, page.RightHeader);
        if (!header.isEmpty()) check(worksheet_set_header(ws, fileUtf8(header).constData()));
        const QString footer = headerFooterCode(page.LeftFooter, page.CenterFooter, page.RightFooter);
        if (!footer.isEmpty()) check(worksheet_set_footer(ws, fileUtf8(footer).constData()));
        if (page.printTitleFirstRow > 0)
            check(worksheet_repeat_rows(ws, lxw_row_t(page.printTitleFirstRow - 1), lxw_row_t(page.printTitleLastRow - 1)));
        if (sheet->selectedFirstRow > 0)
            worksheet_set_selection(ws, lxw_row_t(sheet->selectedFirstRow - 1), 0, lxw_row_t(sheet->selectedLastRow - 1),
                                    LXW_COL_MAX - 1);
        if (sheet == active) worksheet_activate(ws);
    }

    const lxw_error closed = workbook_close(wb);
    if (closed != LXW_NO_ERROR) {
        ok = false;
        if (why) *why = QString::fromUtf8(lxw_strerror(closed));
    } else if (!ok && why) {
        *why = QStringLiteral("A part of the workbook could not be written.");
    }
    return ok;
}

}  // namespace excel
