#include "system/LocaleFormat.h"

#include "support/ScopedLocale.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <thread>
#include <vector>

namespace {

struct LocaleCase {
    QLocale locale;
    int64_t whole;
    QString n;
    double fraction;
    QString p;
};

class LocaleFormatTest : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(LocaleFormatTest, GroupsWholeNumbersAndPercentages) {
    const LocaleCase& c = GetParam();
    const fixture::ScopedLocale inForce(c.locale);
    EXPECT_EQ(fmt::N(c.whole), c.n);
    EXPECT_EQ(fmt::P(c.fraction), c.p);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleFormatTest,
    ::testing::Values(
        LocaleCase{QLocale(QLocale::English, QLocale::UnitedStates), 1200000, "1,200,000", 0.25, "25.00000000%"},
        LocaleCase{QLocale(QLocale::English, QLocale::UnitedStates), -1234, "-1,234", 0.0005625, "0.05625000%"},
        LocaleCase{QLocale(QLocale::English, QLocale::UnitedStates), 0, "0", 10.0, "1,000.00000000%"},
        LocaleCase{QLocale(QLocale::German, QLocale::Germany), 80000000000, "80.000.000.000", 0.25, "25,00000000%"},
        // Indian grouping is not in threes: the formatter must defer to the locale.
        LocaleCase{QLocale(QLocale::Hindi, QLocale::India), 1200000, QLocale(QLocale::Hindi, QLocale::India).toString(qlonglong(1200000)), 0.5, QLocale(QLocale::Hindi, QLocale::India).toString(50.0, 'f', 8) + "%"}));

// Percentages checked against the locale's own 'f' output with 8 decimals: exact halves
// at the 8th decimal, values that round up into a new digit or a new group, tiny and
// huge amounts, negatives that show as 0, and random values of every size.
std::vector<double> percentCases() {
    std::vector<double> v = {0.0, -0.0, 1e-12, -1e-12, 1.0, 0.25, 0.0005625, 10.0, 12.3456789, -0.5,
                             -12345.678, 0.999999999995, 9.99999999995, 99999.9999999995, 1e-300, 5e-324,
                             1e13, 9.2e16, -9.2e16, 1e19, 1e300, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN()};
    // fraction * 100 = 25a / 512: for odd a an exact half at the 8th decimal.
    for (int a = 1; a < 4000; a += 2) v.push_back(a / 2048.0);
    for (int a = 1; a < 400; a += 2) v.push_back(-a / 2048.0 * 1024.0);
    std::mt19937_64 random(20240307);
    std::uniform_real_distribution<double> unit(0.0, 1.0), power(-16.0, 12.0);
    for (int i = 0; i < 20000; ++i) {
        const double x = unit(random) * std::pow(10.0, power(random));
        v.push_back(i % 7 == 0 ? -x : x);
    }
    for (int i = 0; i < 2000; ++i) v.push_back(std::round(unit(random) * 1e6) / 1e8);  // short decimals
    for (int i = 0; i < 2000; ++i) {  // any bit pattern
        const uint64_t bits = random();
        double x = 0;
        std::memcpy(&x, &bits, sizeof x);
        v.push_back(x);
    }
    return v;
}

class PercentAgainstLocale : public ::testing::TestWithParam<QLocale> {};

// Catches a fast percentage that differs from the locale's own text in any digit, sign,
// separator or rounding, and a shown number that is not what that text reads as.
TEST_P(PercentAgainstLocale, SameTextAndNumberAsTheLocale) {
    QLocale reference = GetParam();
    const fixture::ScopedLocale inForce(reference);
    reference.setNumberOptions(reference.numberOptions() & ~QLocale::OmitGroupSeparator);
    int mismatches = 0, numbers = 0;
    for (const double fraction : percentCases()) {
        const QString expected = reference.toString(fraction * 100.0, 'f', 8) + u'%';
        const QString got = fmt::P(fraction);
        if (got != expected && ++mismatches <= 5)
            ADD_FAILURE() << std::hexfloat << fraction << ": " << got.toStdString() << " instead of "
                          << expected.toStdString();
        if (const auto shown = fmt::PercentShown(fraction)) {
            // The digits read back, and the locale's own reading where it reads its texts.
            bool ok = false;
            const double read = QLocale::c().toDouble(QString::number(fraction * 100.0, 'f', 8), &ok);
            ASSERT_TRUE(ok) << expected.toStdString();
            EXPECT_EQ(std::signbit(*shown), std::signbit(read)) << expected.toStdString();
            EXPECT_EQ(*shown, read) << std::hexfloat << fraction << " " << expected.toStdString();
            const double own = reference.toDouble(expected.chopped(1), &ok);
            if (ok) EXPECT_EQ(*shown, own) << expected.toStdString();
            ++numbers;
        }
    }
    EXPECT_EQ(mismatches, 0);
    EXPECT_GT(numbers, 20000);  // the shown number is known for every ordinary amount
}

INSTANTIATE_TEST_SUITE_P(Locales, PercentAgainstLocale,
                         ::testing::Values(QLocale(QLocale::English, QLocale::UnitedStates),
                                           QLocale(QLocale::German, QLocale::Germany),
                                           QLocale(QLocale::French, QLocale::France),
                                           QLocale(QLocale::German, QLocale::Switzerland),
                                           QLocale(QLocale::Spanish, QLocale::Spain),
                                           QLocale(QLocale::Hindi, QLocale::India),
                                           QLocale(QLocale::Arabic, QLocale::Egypt)));

// Catches the fast whole-number path grouping where the locale does not: Spanish and
// Polish group only from five digits on, Indian grouping is not in threes.
TEST(LocaleFormat, WholeNumbersAsTheLocaleGroupsThem) {
    for (const QLocale& l : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::Spanish, QLocale::Spain),
                             QLocale(QLocale::Polish, QLocale::Poland), QLocale(QLocale::Hindi, QLocale::India),
                             QLocale(QLocale::German, QLocale::Switzerland), QLocale(QLocale::French, QLocale::France)}) {
        const fixture::ScopedLocale inForce(l);
        QLocale reference = l;
        reference.setNumberOptions(reference.numberOptions() & ~QLocale::OmitGroupSeparator);
        for (const int64_t x : {int64_t(0), int64_t(7), int64_t(-12), int64_t(999), int64_t(1234), int64_t(-1234),
                                int64_t(12345), int64_t(123456), int64_t(1234567), int64_t(80000000000),
                                std::numeric_limits<int64_t>::max(), std::numeric_limits<int64_t>::min()})
            EXPECT_EQ(fmt::N(x), reference.toString(qlonglong(x))) << l.name().toStdString() << " " << x;
    }
}

// Catches a locale cache built by two threads at once (the run's reports and the
// window's counters format their first numbers side by side): one of the two is lost or
// read half-made (the sanitizer build reports the lost one).
TEST(LocaleFormat, FirstNumbersOnSeveralThreadsAtOnce) {
    for (int round = 0; round < 20; ++round) {
        const fixture::ScopedLocale inForce(fixture::usEnglish());  // an empty cache again
        std::atomic<int> ready{0}, wrong{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&] {
                ++ready;
                while (ready.load() < 8) {
                }
                if (fmt::N(int64_t(1234567)) != "1,234,567") ++wrong;
            });
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(wrong.load(), 0);
    }
}

// Catches a C locale that gives ungrouped numbers, and a 12-hour or zero-padded time.
TEST(LocaleFormat, CLocaleGivesEnglishForms) {
    // No guard in force: the system's locale. The C locale itself omits grouping; the
    // program asks for the English forms then.
    if (QLocale::system().language() == QLocale::C) {
        EXPECT_EQ(fmt::N(int64_t(12345)), "12,345");
        EXPECT_EQ(fmt::DateText(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3))), "7 March 2024");
    }
    const fixture::ScopedLocale english(QLocale(QLocale::English, QLocale::UnitedKingdom));
    EXPECT_EQ(fmt::TimeOnDate(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3))), "9:05:03 on 7 March 2024");
    EXPECT_EQ(fmt::TimeText(QDateTime(QDate(2024, 3, 7), QTime(14, 5, 3))), "14:05:03");
}

}  // namespace

namespace {

struct DateTimeCase {
    const char* label;
    QLocale locale;
    QString time;  // of 14:05:03
    QString date;  // of 7 March 2024
    QString n;     // of 80,000,000,000
    QString p;     // of a quarter
};

class LocaleDateTimeTest : public ::testing::TestWithParam<DateTimeCase> {};

// Catches a 12-hour or zero-padded hour, a fixed ":" where the locale has its own time
// separator, a quoted word taken for a separator, the nominative month where a date
// needs the genitive, and a "C" locale that gives ungrouped numbers.
TEST_P(LocaleDateTimeTest, TimeDateAndNumbersOfTheLocale) {
    const DateTimeCase& c = GetParam();
    const fixture::ScopedLocale inForce(c.locale);
    const QDateTime afternoon(QDate(2024, 3, 7), QTime(14, 5, 3));
    EXPECT_EQ(fmt::TimeText(afternoon), c.time);
    EXPECT_EQ(fmt::DateText(afternoon), c.date);
    EXPECT_EQ(fmt::TimeText(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3))), QString(c.time).replace("14", "9"));
    EXPECT_EQ(fmt::TimeText(QDateTime(QDate(2024, 3, 7), QTime(0, 0, 0))).left(1), "0");
    EXPECT_EQ(fmt::N(int64_t(80000000000)), c.n);
    EXPECT_EQ(fmt::P(0.25), c.p);
}

INSTANTIATE_TEST_SUITE_P(
    Locales, LocaleDateTimeTest,
    ::testing::Values(
        DateTimeCase{"en_US", QLocale(QLocale::English, QLocale::UnitedStates), "14:05:03", "7 March 2024",
                     "80,000,000,000", "25.00000000%"},
        DateTimeCase{"de_DE", QLocale(QLocale::German, QLocale::Germany), "14:05:03", QString::fromUtf8("7 März 2024"),
                     "80.000.000.000", "25,00000000%"},
        DateTimeCase{"C", QLocale::c(), "14:05:03", "7 March 2024", "80,000,000,000", "25.00000000%"},
        DateTimeCase{"fi_FI", QLocale(QLocale::Finnish, QLocale::Finland), "14.05.03",
                     QString::fromUtf8("7 maaliskuuta 2024"), QString::fromUtf8("80\u00a0000\u00a0000\u00a0000"),
                     "25,00000000%"},
        DateTimeCase{"fr_CA", QLocale(QLocale::French, QLocale::Canada), "14:05:03", "7 mars 2024",
                     QLocale(QLocale::French, QLocale::Canada).toString(qlonglong(80000000000)), "25,00000000%"},
        DateTimeCase{"ru_RU", QLocale(QLocale::Russian, QLocale::Russia), "14:05:03",
                     QString::fromUtf8("7 марта 2024"),
                     QString::fromUtf8("80\u00a0000\u00a0000\u00a0000"), "25,00000000%"}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
