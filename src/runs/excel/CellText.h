#pragma once
// Texts of cells: reading a text as a number, the text a number shows under a number
// format, and the column width that fits a set of texts.

#include "runs/excel/Types.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <optional>
#include <string>

namespace excel {

// The number a text reads as in `locale` (its digit grouping and decimal separator; a
// trailing "%" gives the fraction: "25.5%" is 0.255), or nothing. Blanks around the
// text are allowed; infinities and NaN are not numbers.
std::optional<double> readNumber(const QString& text, const QLocale& locale);

// The text a cell shows: texts as they are, numbers under the number format (the codes
// the reports use: "General", "@", "#,##0", "0.00...0%" and the like), in the
// notation of format codes ("," groups, "." separates decimals).
QString displayText(const Value& value, const QString& numberFormat);

// The width (in characters of the standard font) that fits the longest line of the
// text: characters * 1.1 + 1.5, wide East Asian characters counting twice.
double fittedWidth(const QString& text);

// A number format read once, for measuring many cells of that format.
struct NumberLook {
    explicit NumberLook(const QString& numberFormat);
    bool general = false;  // "General", "@" or empty
    bool percent = false;
    bool group = false;
    int decimals = 0;
    QString format;
};
// fittedWidth(displayText(value, look.format)), without making the text where the
// width follows from the digits alone.
double fittedWidth(const Value& value, const NumberLook& look);

// At most kMaxCellText units, never splitting a surrogate pair.
QString cellText(const QString& text);

// Appends the text as UTF-8 for an XML part of the file: "&", "<" and ">" escaped, CR
// as a character reference (readers would fold a raw one), and in an attribute also the
// quote, tab and LF. Every lone surrogate and every character XML cannot hold (a control
// other than tab, LF, CR; U+FFFE, U+FFFF) is written as U+FFFD, so the file stays valid.
// A "_" that begins "_x" + four (or fewer) hex digits + "_" is written "_x005F_": readers
// take such a sequence for an escaped character ("_x0041_" would read as "A").
void appendXmlText(std::string& out, const QString& text, bool attribute = false);

}  // namespace excel
