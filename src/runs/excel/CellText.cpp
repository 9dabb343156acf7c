#include "runs/excel/CellText.h"

#include "system/services/WinPath.h"

#include <QStringList>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace excel {

std::optional<double> readNumber(const QString& text, const QLocale& locale) {
    QString t = text.trimmed();
    if (t.isEmpty()) return std::nullopt;
    double scale = 1;
    if (t.endsWith(QLatin1Char('%'))) {
        t.chop(1);
        t = t.trimmed();
        scale = 0.01;
        if (t.isEmpty()) return std::nullopt;
    }
    bool ok = false;
    const double v = locale.toDouble(t, &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v * scale;
}

namespace {

QString grouped(const QString& digits) {
    QString out;
    const qsizetype n = digits.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (i > 0 && (n - i) % 3 == 0) out += QLatin1Char(',');
        out += digits[i];
    }
    return out;
}

QString generalText(double v) {
    // General shows up to 11 significant characters.
    QString s = QString::number(v, 'g', 10);
    if (s.contains(QLatin1Char('e'))) s = QString::number(v, 'E', 5);
    return s;
}

}  // namespace

NumberLook::NumberLook(const QString& numberFormat) : format(numberFormat) {
    const QString& f = numberFormat;
    general = f.isEmpty() || f.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0 || f == QLatin1String("@");
    percent = f.contains(QLatin1Char('%'));
    group = f.contains(QLatin1Char(','));
    const qsizetype dot = f.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        for (qsizetype i = dot + 1; i < f.size() && (f[i] == QLatin1Char('0') || f[i] == QLatin1Char('#')); ++i)
            ++decimals;
}

namespace {

// The parts of a number's text under a format of digits: sign, whole digits (as the
// fixed notation gives them), the decimals with their ".", and the "%".
struct Fixed {
    bool negative = false;
    QString digits;  // of the magnitude, 'f' notation
    qsizetype wholeDigits = 0;
};

Fixed fixedOf(double v, const NumberLook& look) {
    Fixed out;
    const double shown = look.percent ? v * 100 : v;
    out.negative = shown < 0;
    out.digits = QString::number(std::fabs(shown), 'f', look.decimals);
    const qsizetype dot = out.digits.indexOf(QLatin1Char('.'));
    out.wholeDigits = dot >= 0 ? dot : out.digits.size();
    return out;
}

}  // namespace

QString displayText(const Value& value, const QString& numberFormat) {
    if (std::holds_alternative<std::monostate>(value)) return {};
    if (const auto* t = std::get_if<QString>(&value)) return *t;
    const double v = std::get<double>(value);
    const NumberLook look(numberFormat);
    if (look.general) return generalText(v);
    const Fixed fixed = fixedOf(v, look);
    const QString whole = fixed.digits.left(fixed.wholeDigits);
    QString out = (fixed.negative ? QStringLiteral("-") : QString()) + (look.group ? grouped(whole) : whole) +
                  fixed.digits.mid(fixed.wholeDigits);
    if (look.percent) out += QLatin1Char('%');
    return out;
}

double fittedWidth(const Value& value, const NumberLook& look) {
    if (std::holds_alternative<std::monostate>(value)) return 0;
    if (const auto* t = std::get_if<QString>(&value)) return fittedWidth(*t);
    const double v = std::get<double>(value);
    if (look.general) return fittedWidth(generalText(v));
    // Every character of a formatted number is narrow: the width is its length. The
    // digits are those of fixedOf, made without a text for each of many cells.
    const double shown = look.percent ? v * 100 : v;
    char buf[400];
    const auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(shown), std::chars_format::fixed, look.decimals);
    if (r.ec != std::errc()) return fittedWidth(displayText(value, look.format));
    const qsizetype digits = r.ptr - buf;
    const char* dot = std::find(buf, r.ptr, '.');
    const qsizetype wholeDigits = dot - buf;
    qsizetype chars = digits + (shown < 0 ? 1 : 0) + (look.percent ? 1 : 0);
    if (look.group && wholeDigits > 0) chars += (wholeDigits - 1) / 3;
    return std::min(kMaxColumnWidth, double(chars) * 1.1 + 1.5);
}

double fittedWidth(const QString& text) {
    // One line of characters below the first wide block: its length is its width.
    bool narrow = true;
    for (const QChar c : text)
        if (c.unicode() >= 0x1100 || c == QLatin1Char('\n')) {
            narrow = false;
            break;
        }
    if (narrow) return text.isEmpty() ? 0 : std::min(kMaxColumnWidth, double(text.size()) * 1.1 + 1.5);
    double best = 0;
    const QStringList lines = text.split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        double chars = 0;
        for (const char32_t c : line.toUcs4()) {
            const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) ||
                              (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) ||
                              (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
                              (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1FAFF) ||
                              (c >= 0x20000 && c <= 0x3FFFD);
            chars += wide ? 2 : 1;
        }
        best = std::max(best, chars);
    }
    if (best == 0) return 0;
    return std::min(kMaxColumnWidth, best * 1.1 + 1.5);
}

QString cellText(const QString& text) {
    if (text.size() <= kMaxCellText) return text;
    qsizetype n = kMaxCellText;
    if (text[n - 1].isHighSurrogate()) --n;
    return text.left(n);
}

namespace {

// Characters the file's XML cannot hold at all: the controls other than tab, line feed
// and carriage return, and U+FFFE / U+FFFF (valid UTF-8 in a file name).
bool outsideXml(QChar c) {
    const char16_t u = c.unicode();
    return (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D) || u == 0xFFFE || u == 0xFFFF;
}

bool isHex(char16_t c) { return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'); }

// True when the text at `u` (`left` units) begins as an escaped character does:
// "_x" + four hex digits + "_", the "x" and the digits in either case. Some readers take
// fewer digits too ("_x1F_", "_xD_" as a control character), so one to four count.
bool escapeLike(const char16_t* u, qsizetype left) {
    if (left < 4 || (u[1] != u'x' && u[1] != u'X')) return false;
    qsizetype digits = 0;
    while (digits < 4 && 2 + digits < left && isHex(u[2 + digits])) ++digits;
    return digits > 0 && 2 + digits < left && u[2 + digits] == u'_';
}

}  // namespace

void appendXmlText(std::string& out, const QString& text, bool attribute) {
    const char16_t* u = reinterpret_cast<const char16_t*>(text.constData());
    const qsizetype n = text.size();
    out.reserve(out.size() + size_t(n) + 8);
    auto put = [&](char32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else {
            char bytes[4];
            out.append(bytes, size_t(win::putUtf8(bytes, c) - bytes));
        }
    };
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        switch (c) {
        case u'&': out += "&amp;"; continue;
        case u'<': out += "&lt;"; continue;
        case u'>': out += "&gt;"; continue;
        case u'\r': out += "&#13;"; continue;
        case u'"': out += attribute ? "&quot;" : "\""; continue;
        case u'\t': out += attribute ? "&#9;" : "\t"; continue;
        case u'\n': out += attribute ? "&#10;" : "\n"; continue;
        case u'_':
            // "_x" + hex digits + "_" is an escaped character to readers that follow the
            // format; its own "_" escaped keeps the text as it is.
            if (escapeLike(u + i, n - i)) out += "_x005F_";
            else out += '_';
            continue;
        default: break;
        }
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(u[i + 1])) {
            put(QChar::surrogateToUcs4(c, u[i + 1]));
            ++i;
        } else if (QChar::isSurrogate(c) || outsideXml(QChar(c))) {
            put(0xFFFD);
        } else {
            put(c);
        }
    }
}

}  // namespace excel
