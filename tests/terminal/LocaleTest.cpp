// The locale of each kind of text as the environment names it: numbers from LC_NUMERIC,
// month names from LC_TIME, both overridden by LC_ALL and falling back on LANG.
#include "terminal/TerminalTestSupport.h"

#include <gtest/gtest.h>

#include <QDate>
#include <QLocale>

namespace {

// Catches: LC_NUMERIC and LC_TIME ignored where LANG names another locale (or C), LC_ALL
// not overriding them, and a line of the summary whose decimals use another mark than
// its grouped counts ("328.794 bytes (321.1 KiB)").
TEST(TerminalLocale, EachCategoryFromItsOwnVariable) {
    QTemporaryDir dir;
    term::writeFile(dir.path() + "/t/a.txt", QByteArray(328794, 'a'));
    const struct {
        const char* name;
        QStringList env;
        QByteArray bytes, kib;  // how the summary writes 328,794 bytes and 321.1 KiB
        const char* months;     // the locale of the month names
    } rows[] = {
        {"LANG alone", {"LANG=de_DE.UTF-8"}, "328.794", "321,1", "de_DE"},
        {"LC_NUMERIC over LANG=C.UTF-8", {"LANG=C.UTF-8", "LC_NUMERIC=de_DE.UTF-8"}, "328.794", "321,1", "en_US"},
        {"LC_TIME over LANG=C", {"LANG=C", "LC_TIME=fr_FR.UTF-8"}, "328,794", "321.1", "fr_FR"},
        {"LC_NUMERIC over another LANG",
         {"LANG=en_US.UTF-8", "LC_NUMERIC=fr_FR.UTF-8"},
         "328\u202f794",
         "321,1",
         "en_US"},
        {"LC_ALL over both",
         {"LC_ALL=de_DE.UTF-8", "LC_NUMERIC=en_US.UTF-8", "LC_TIME=fr_FR.UTF-8", "LANG=fr_FR.UTF-8"},
         "328.794",
         "321,1",
         "de_DE"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString out = dir.path() + "/" + row.name;
        QDir().mkpath(out);
        QStringList env = {"LC_ALL=", "LC_NUMERIC=", "LC_TIME=", "LANG="};
        env << row.env;
        const QDate before = QDate::currentDate();
        const term::Ran r = term::run({"-t", "-o", out, dir.path() + "/t"}, {}, env);
        const QDate after = QDate::currentDate();
        ASSERT_EQ(r.code, 0) << r.err.constData();
        const QByteArray line = "1 file, 1 type, " + row.bytes + " bytes (" + row.kib + " KiB) in ";
        EXPECT_TRUE(r.err.contains(line)) << r.err.constData();
        const QString report = QString::fromUtf8(term::readAll(out + "/Path.FileTypes.txt"));
        EXPECT_TRUE(report.contains(" has " + QString::fromUtf8(row.bytes) + " bytes in 1 file\r\n"))
            << report.toStdString();
        const QLocale months(QString::fromLatin1(row.months));
        const QString startLine = report.section("\r\n", 0, 0);
        EXPECT_TRUE(startLine.contains(" " + months.monthName(before.month()) + " ") ||
                    startLine.contains(" " + months.monthName(after.month()) + " "))
            << startLine.toStdString();
    }
}

}  // namespace
