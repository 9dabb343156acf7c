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

struct Cached {
    QLocale locale;
    // Fast whole-number formatting for the common layout: ASCII digits, groups of three.
    bool simpleGroups = false;
    QString group;
    QString minus;
    QString timeSeparator;

    explicit Cached(const QLocale& l) : locale(l) {
        locale.setNumberOptions(locale.numberOptions() & ~QLocale::OmitGroupSeparator);
        group = locale.groupSeparator();
        minus = locale.negativeSign();
        simpleGroups = locale.toString(qlonglong(1234567)) == "1" + group + "234" + group + "567" &&
                       locale.zeroDigit() == "0";
        timeSeparator = timeSeparatorOf(locale.timeFormat(QLocale::ShortFormat));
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
    return current().locale.toString(fraction * 100.0, 'f', 8) + QLatin1Char('%');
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
