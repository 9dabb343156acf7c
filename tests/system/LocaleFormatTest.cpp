#include "system/LocaleFormat.h"

#include <gtest/gtest.h>

namespace {

struct LocaleCase {
    QLocale locale;
    int64_t whole;
    QString n;
    double fraction;
    QString p;
};

class LocaleFormatTest : public ::testing::TestWithParam<LocaleCase> {
protected:
    void TearDown() override { fmt::setLocaleForTests(nullptr); }
};

TEST_P(LocaleFormatTest, GroupsWholeNumbersAndPercentages) {
    const LocaleCase& c = GetParam();
    fmt::setLocaleForTests(&c.locale);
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

TEST(LocaleFormat, CLocaleGivesEnglishForms) {
    const QLocale c = QLocale::c();
    fmt::setLocaleForTests(nullptr);
    // The C locale itself omits grouping; the program asks for the English forms then.
    if (QLocale::system().language() == QLocale::C) {
        EXPECT_EQ(fmt::N(int64_t(12345)), "12,345");
        EXPECT_EQ(fmt::DateText(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3))), "7 March 2024");
    }
    const QLocale english(QLocale::English, QLocale::UnitedKingdom);
    fmt::setLocaleForTests(&english);
    EXPECT_EQ(fmt::TimeOnDate(QDateTime(QDate(2024, 3, 7), QTime(9, 5, 3))), "9:05:03 on 7 March 2024");
    EXPECT_EQ(fmt::TimeText(QDateTime(QDate(2024, 3, 7), QTime(14, 5, 3))), "14:05:03");
    fmt::setLocaleForTests(nullptr);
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

class LocaleDateTimeTest : public ::testing::TestWithParam<DateTimeCase> {
protected:
    void TearDown() override { fmt::setLocaleForTests(nullptr); }
};

// Catches a 12-hour or zero-padded hour, a fixed ":" where the locale has its own time
// separator, a quoted word taken for a separator, the nominative month where a date
// needs the genitive, and a "C" locale that gives ungrouped numbers.
TEST_P(LocaleDateTimeTest, TimeDateAndNumbersOfTheLocale) {
    const DateTimeCase& c = GetParam();
    fmt::setLocaleForTests(&c.locale);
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
