#include "system/LocaleFormat.h"

#include <cmath>
#include <optional>

namespace fmt {
namespace {

// The C/POSIX locale means "no preference": give the English forms, grouped.
QLocale effectiveLocale(const QLocale& l) {
    if (l.language() == QLocale::C) return QLocale(QLocale::English, QLocale::UnitedStates);
    return l;
}

// The separator between hours and minutes of a short time format ("h:mm AP" gives ":",
// "H.mm" gives "."). Quoted literals are words ("HH 'h' mm"), not separators: then, as
// when the format shows none, the ":" of the English form is used.
QString timeSeparatorOf(const QString& format) {
    const qsizetype h = format.indexOf(QLatin1Char('h'), 0, Qt::CaseInsensitive);
    if (h < 0) return QStringLiteral(":");
    qsizetype i = h;
    while (i < format.size() && (format[i] == QLatin1Char('h') || format[i] == QLatin1Char('H'))) ++i;
    const qsizetype m = format.indexOf(QLatin1Char('m'), i);
    if (m < 0) return QStringLiteral(":");
    const QString between = format.mid(i, m - i);
    if (between.contains(QLatin1Char('\'')) || between.trimmed().isEmpty()) return QStringLiteral(":");
    return between;
}

constexpr int kPercentDecimals = 8;
constexpr uint64_t kPercentScale = 100000000;  // 10^kPercentDecimals

// |v| rounded to kPercentDecimals decimals, as a count of 10^-8: exact on the binary
// value, halves rounded away from zero (the rounding of the locale's own 'f' output).
// False when |v| is 2^63 or more.
bool scaledDecimal(double v, unsigned __int128& scaled) {
    int exp = 0;
    const double fr = std::frexp(std::fabs(v), &exp);  // |v| = fr * 2^exp, fr in [0.5, 1)
    if (fr == 0) {
        scaled = 0;
        return true;
    }
    if (exp > 63) return false;
    const auto mantissa = uint64_t(std::ldexp(fr, 53));  // |v| = mantissa * 2^(exp - 53)
    const int e = exp - 53;
    if (e >= 0) {
        scaled = (unsigned __int128)(mantissa << e) * kPercentScale;
        return true;
    }
    const int shift = -e;
    const unsigned __int128 product = (unsigned __int128)mantissa * kPercentScale;  // < 2^80
    if (shift > 100) {  // far below half a unit of the last decimal
        scaled = 0;
        return true;
    }
    scaled = product >> shift;
    const unsigned __int128 rest = product - (scaled << shift);
    if (rest >= ((unsigned __int128)1 << (shift - 1))) ++scaled;
    return true;
}

struct Cached {
    QLocale locale;
    // Fast formatting for the common layout: ASCII digits, groups of three from the
    // first thousand on. Other layouts (Indian grouping, a minimum of five digits before
    // grouping, other digits) go through QLocale.
    bool simpleGroups = false;
    bool simplePercent = false;
    QString group;
    QString minus;
    QString decimal;
    QString timeSeparator;

    explicit Cached(const QLocale& l) : locale(l) {
        locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
        group = locale.groupSeparator();
        minus = locale.negativeSign();
        decimal = locale.decimalPoint();
        simpleGroups = locale.toString(qlonglong(1234567)) == "1" + group + "234" + group + "567" &&
                       locale.toString(qlonglong(1234)) == "1" + group + "234" &&
                       locale.toString(qlonglong(-12)) == minus + "12" && locale.zeroDigit() == "0";
        timeSeparator = timeSeparatorOf(locale.timeFormat(QLocale::ShortFormat));
        // The fast percentage is trusted only where it gives the locale's own texts.
        simplePercent = simpleGroups;
        for (const double probe : {0.0, -1234567.125, 1234.5, 0.001953125, 12.000000005, -0.5, 999.999999995})
            if (simplePercent && fastPercent(probe) != locale.toString(probe, 'f', kPercentDecimals) + u'%')
                simplePercent = false;
    }

    // The percentage text of an amount already multiplied by 100; empty when it cannot
    // be made here.
    QString fastPercent(double v) const {
        unsigned __int128 scaled = 0;
        if (!std::isfinite(v) || !scaledDecimal(v, scaled)) return {};
        auto whole = uint64_t(scaled / kPercentScale);  // below 2^63
        auto fraction = uint64_t(scaled % kPercentScale);
        char digits[48];
        int n = 0;
        do {
            digits[n++] = char('0' + int(whole % 10));
            whole /= 10;
        } while (whole);
        QString out;
        out.reserve(n + n / 3 * group.size() + kPercentDecimals + 4);
        if (v < 0) out += minus;  // a negative amount keeps its sign even when it shows as 0
        for (int i = n - 1; i >= 0; --i) {
            out += QLatin1Char(digits[i]);
            if (i > 0 && i % 3 == 0) out += group;
        }
        out += decimal;
        char decimals[kPercentDecimals];
        for (int i = kPercentDecimals - 1; i >= 0; --i) {
            decimals[i] = char('0' + fraction % 10);
            fraction /= 10;
        }
        out += QLatin1String(decimals, kPercentDecimals);
        out += u'%';
        return out;
    }
};

const QLocale* g_testLocale = nullptr;
std::optional<Cached>& cache() {
    static std::optional<Cached> c;
    return c;
}

const Cached& current() {
    auto& c = cache();
    if (!c) c.emplace(effectiveLocale(g_testLocale ? *g_testLocale : QLocale::system()));
    return *c;
}

}  // namespace

const QLocale& locale() { return current().locale; }

void setLocaleForTests(const QLocale* l) {
    g_testLocale = l;
    cache().reset();
}

QString N(int64_t x) {
    const Cached& c = current();
    if (!c.simpleGroups) return c.locale.toString(qlonglong(x));
    char digits[24];
    int n = 0;
    uint64_t v = x < 0 ? uint64_t(0) - uint64_t(x) : uint64_t(x);
    do {
        digits[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    QString out;
    out.reserve(n + n / 3 * c.group.size() + 1);
    if (x < 0) out += c.minus;
    for (int i = n - 1; i >= 0; --i) {
        out += QLatin1Char(digits[i]);
        if (i > 0 && i % 3 == 0) out += c.group;
    }
    return out;
}

QString N(double x) {
    const double r = std::nearbyint(x);
    if (std::fabs(r) < 9.2e18) return N(int64_t(r));
    return current().locale.toString(r, 'f', 0);
}

QString P(double fraction) {
    const Cached& c = current();
    const double v = fraction * 100.0;
    if (c.simplePercent)
        if (QString fast = c.fastPercent(v); !fast.isEmpty()) return fast;
    return c.locale.toString(v, 'f', kPercentDecimals) + QLatin1Char('%');
}

std::optional<double> PercentShown(double fraction) {
    const double v = fraction * 100.0;
    unsigned __int128 scaled = 0;
    if (!std::isfinite(v) || !scaledDecimal(v, scaled) || scaled >= ((unsigned __int128)1 << 53)) return std::nullopt;
    // Both exact below 2^53: one correctly rounded division gives the nearest double.
    const double shown = double(uint64_t(scaled)) / double(kPercentScale);
    return v < 0 ? -shown : shown;
}

QString TimeText(const QDateTime& m) {
    const Cached& c = current();
    const QTime t = m.time();
    return QString::number(t.hour()) + c.timeSeparator + QString::asprintf("%02d", t.minute()) +
           c.timeSeparator + QString::asprintf("%02d", t.second());
}

QString DateText(const QDateTime& m) {
    const Cached& c = current();
    const QDate d = m.date();
    return QString::number(d.day()) + QLatin1Char(' ') + c.locale.monthName(d.month(), QLocale::LongFormat) +
           QLatin1Char(' ') + QString::asprintf("%04d", d.year());
}

QString TimeOnDate(const QDateTime& m) { return TimeText(m) + QStringLiteral(" on ") + DateText(m); }

}  // namespace fmt
