#include "system/LocaleFormat.h"

#include <atomic>
#include <bit>
#include <cmath>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace fmt {
namespace {

// The C/POSIX locale means "no preference": give the English forms, grouped.
QLocale effectiveLocale(const QLocale& l) {
    if (l.language() == QLocale::C) return QLocale(QLocale::English, QLocale::UnitedStates);
    return l;
}

// The locale the environment names for one category, by the POSIX order: LC_ALL, then
// the category's own variable, then LANG. (The system locale Qt gives takes its language
// from LANG alone, so "LANG=C LC_NUMERIC=de_DE.UTF-8" would lose the German numbers.)
QLocale environmentLocale(const char* category) {
    for (const char* variable : {"LC_ALL", category, "LANG"}) {
        const QByteArray value = qgetenv(variable);
        if (value.isEmpty()) continue;
        // "de_DE.UTF-8@euro": the codeset and modifier say nothing of the formats.
        qsizetype end = value.size();
        for (const char stop : {'.', '@'})
            if (const qsizetype at = value.indexOf(stop); at >= 0 && at < end) end = at;
        const QByteArray name = value.left(end);
        if (name == "C" || name == "POSIX" || name.isEmpty()) return QLocale::c();
        return QLocale(QString::fromLatin1(name));
    }
    return QLocale::c();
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
    // |v| = mantissa * 2^e, read from the bits (a report formats three per row).
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const int biased = int((bits >> 52) & 0x7FF);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    if (biased == 0 && mantissa == 0) {
        scaled = 0;
        return true;
    }
    if (biased != 0) mantissa |= uint64_t(1) << 52;
    const int e = (biased == 0 ? 1 : biased) - 1075;
    if (biased - 1022 > 63) return false;  // |v| is 2^63 or more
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

// The locale's separators in one encoding: UTF-16 for the texts, UTF-8 for the reports.
template <typename Unit>
struct Separators {
    std::basic_string<Unit> group, minus, decimal;
};

template <typename Unit>
Unit* put(Unit* out, const std::basic_string<Unit>& s) {
    for (const Unit c : s) *out++ = c;
    return out;
}

// "00" to "99": two digits per division.
constexpr char kPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The `count` low digits of v, zeros in front, ending at `end`.
inline void putDigits(char* end, uint64_t v, int count) {
    for (; count >= 2; count -= 2) {
        const char* pair = kPairs + 2 * (v % 100);
        v /= 100;
        *--end = pair[1];
        *--end = pair[0];
    }
    if (count) *--end = char('0' + v % 10);
}

// v's digits in groups of three: at most 20 digits and 6 separators.
template <typename Unit>
Unit* putGrouped(Unit* out, uint64_t v, const std::basic_string<Unit>& group) {
    int n = 1;
    for (uint64_t rest = v; rest >= 10; rest /= 10) ++n;
    char digits[20];
    putDigits(digits + n, v, n);
    int lead = n % 3 == 0 ? 3 : n % 3;
    for (int i = 0; i < n;) {
        for (const int end = i + lead; i < end; ++i) *out++ = Unit(digits[i]);
        if (i < n) out = put(out, group);
        lead = 3;
    }
    return out;
}

template <typename Unit>
Unit* putNumber(Unit* out, int64_t x, const Separators<Unit>& s) {
    if (x < 0) out = put(out, s.minus);
    return putGrouped(out, x < 0 ? uint64_t(0) - uint64_t(x) : uint64_t(x), s.group);
}

// The percentage text of an amount already multiplied by 100; nullptr (nothing written)
// when it cannot be made here.
template <typename Unit>
Unit* putPercent(Unit* out, double v, const Separators<Unit>& s) {
    unsigned __int128 scaled = 0;
    if (!std::isfinite(v) || !scaledDecimal(v, scaled)) return nullptr;
    uint64_t whole, fraction;
    if (uint64_t(scaled >> 64) == 0) {  // every share up to 10^11 %: no wide division
        whole = uint64_t(scaled) / kPercentScale;
        fraction = uint64_t(scaled) % kPercentScale;
    } else {
        whole = uint64_t(scaled / kPercentScale);  // below 2^63
        fraction = uint64_t(scaled % kPercentScale);
    }
    if (v < 0) out = put(out, s.minus);  // a negative amount keeps its sign even when it shows as 0
    out = putGrouped(out, whole, s.group);
    out = put(out, s.decimal);
    char decimals[kPercentDecimals];
    putDigits(decimals + kPercentDecimals, fraction, kPercentDecimals);
    for (const char d : decimals) *out++ = Unit(d);
    *out++ = Unit('%');
    return out;
}

// Room for any number or percentage of the fast paths: separators of at most two
// UTF-16 units (6 bytes in UTF-8), 20 digits and 6 groups, 8 decimals and the sign.
constexpr size_t kMostUnits = 64;
static_assert(kMostNumberBytes >= 6 + 20 + 6 * 6 + 6 + kPercentDecimals + 1);

struct Cached {
    QLocale locale;      // numbers
    QLocale timeLocale;  // month names and the time separator
    // Fast formatting for the common layout: ASCII digits, groups of three from the
    // first thousand on. Other layouts (Indian grouping, a minimum of five digits before
    // grouping, other digits) go through QLocale.
    bool simpleGroups = false;
    bool simplePercent = false;
    bool utf8 = false;  // the separators have a plain UTF-8 form (no control character)
    Separators<char16_t> text;
    Separators<char> bytes;
    QString timeSeparator;

    Cached(const QLocale& l, const QLocale& time) : locale(l), timeLocale(time) {
        locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
        const QString group = locale.groupSeparator();
        const QString minus = locale.negativeSign();
        const QString decimal = locale.decimalPoint();
        simpleGroups = locale.toString(qlonglong(1234567)) == "1" + group + "234" + group + "567" &&
                       locale.toString(qlonglong(1234)) == "1" + group + "234" &&
                       locale.toString(qlonglong(-12)) == minus + "12" && locale.zeroDigit() == "0" &&
                       group.size() <= 2 && minus.size() <= 2 && decimal.size() <= 2;
        text = {group.toStdU16String(), minus.toStdU16String(), decimal.toStdU16String()};
        bytes = {group.toStdString(), minus.toStdString(), decimal.toStdString()};
        utf8 = true;
        for (const QString& s : {group, minus, decimal})
            for (const QChar c : s)
                if (c.unicode() < 0x20 || c.isSurrogate()) utf8 = false;
        timeSeparator = timeSeparatorOf(timeLocale.timeFormat(QLocale::ShortFormat));
        // The fast percentage is trusted only where it gives the locale's own texts.
        simplePercent = simpleGroups;
        for (const double probe : {0.0, -1234567.125, 1234.5, 0.001953125, 12.000000005, -0.5, 999.999999995})
            if (simplePercent && fastPercent(probe) != locale.toString(probe, 'f', kPercentDecimals) + u'%')
                simplePercent = false;
    }

    QString fastPercent(double v) const {
        char16_t units[kMostUnits];
        const char16_t* end = putPercent(units, v, text);
        return end ? QString(reinterpret_cast<const QChar*>(units), end - units) : QString();
    }
};

const QLocale* g_testLocale = nullptr;

// Numbers are formatted on the run's thread (its reports) and on the window's (its
// counters) at the same time: the first use builds the cache once, under a lock, and
// every later one reads it without. A cache replaced by a test's locale is kept, not
// freed, since a thread may still be reading it.
std::mutex& cacheMutex() {
    static std::mutex m;
    return m;
}
std::atomic<const Cached*> g_cache{nullptr};
std::vector<std::unique_ptr<const Cached>>& madeCaches() {
    static std::vector<std::unique_ptr<const Cached>> made;
    return made;
}

const Cached& current() {
    if (const Cached* c = g_cache.load(std::memory_order_acquire)) return *c;
    const std::lock_guard<std::mutex> lock(cacheMutex());
    if (const Cached* c = g_cache.load(std::memory_order_relaxed)) return *c;
    auto made = g_testLocale ? std::make_unique<const Cached>(effectiveLocale(*g_testLocale),
                                                               effectiveLocale(*g_testLocale))
                             : std::make_unique<const Cached>(effectiveLocale(environmentLocale("LC_NUMERIC")),
                                                               effectiveLocale(environmentLocale("LC_TIME")));
    const Cached* c = made.get();
    madeCaches().push_back(std::move(made));
    g_cache.store(c, std::memory_order_release);
    return *c;
}

}  // namespace

const QLocale& locale() { return current().locale; }

void setLocaleForTests(const QLocale* l) {
    const std::lock_guard<std::mutex> lock(cacheMutex());
    g_testLocale = l;
    g_cache.store(nullptr, std::memory_order_release);
}

void AppendN(QString& out, int64_t x) {
    const Cached& c = current();
    if (!c.simpleGroups) {
        out += c.locale.toString(qlonglong(x));
        return;
    }
    char16_t units[kMostUnits];
    const char16_t* end = putNumber(units, x, c.text);
    out.append(reinterpret_cast<const QChar*>(units), end - units);
}

QString N(int64_t x) {
    QString out;
    AppendN(out, x);
    return out;
}

QString N(double x) {
    const double r = std::nearbyint(x);
    if (std::fabs(r) < 9.2e18) return N(int64_t(r));
    return current().locale.toString(r, 'f', 0);
}

void AppendP(QString& out, double fraction) {
    const Cached& c = current();
    const double v = fraction * 100.0;
    if (c.simplePercent) {
        char16_t units[kMostUnits];
        if (const char16_t* end = putPercent(units, v, c.text)) {
            out.append(reinterpret_cast<const QChar*>(units), end - units);
            return;
        }
    }
    out += c.locale.toString(v, 'f', kPercentDecimals);
    out += QLatin1Char('%');
}

QString P(double fraction) {
    QString out;
    AppendP(out, fraction);
    return out;
}

char* PutNUtf8(char* out, int64_t x) {
    const Cached& c = current();
    if (!c.simpleGroups || !c.utf8) return nullptr;
    return putNumber(out, x, c.bytes);
}

char* PutPUtf8(char* out, double fraction) {
    const Cached& c = current();
    if (!c.simplePercent || !c.utf8) return nullptr;
    return putPercent(out, fraction * 100.0, c.bytes);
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
    return QString::number(d.day()) + QLatin1Char(' ') + c.timeLocale.monthName(d.month(), QLocale::LongFormat) +
           QLatin1Char(' ') + QString::asprintf("%04d", d.year());
}

QString TimeOnDate(const QDateTime& m) { return TimeText(m) + QStringLiteral(" on ") + DateText(m); }

}  // namespace fmt
