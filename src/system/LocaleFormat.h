#pragma once
// The number and date formats of the counters and reports, from the user's locale.
//   N(x): a whole number with the locale's digit grouping ("1,200,000").
//   P(x): a fraction as a percentage with 8 decimals and "%" ("25.00000000%").
//   TimeText: "h:mm:ss" (24-hour, hour without leading zero, locale's time separator).
//   DateText: "d mmmm yyyy" (day without leading zero, full month name, 4-digit year).
// Under the "C"/POSIX locale these give the English forms (",", ".", English months).

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace fmt {

QString N(int64_t x);
QString N(double x);  // rounded half to even, as a whole number
QString P(double fraction);
// The texts of N and P appended to `out`: for report rows, which put several numbers in
// one line and should not build a text for each.
void AppendN(QString& out, int64_t x);
void AppendP(QString& out, double fraction);
// The same texts as UTF-8 bytes at `out`, which has room for kMostNumberBytes: the end
// of what was written, or nullptr (nothing written) where the locale's form is made only
// as text - then N or P give it.
constexpr size_t kMostNumberBytes = 96;
char* PutNUtf8(char* out, int64_t x);
char* PutPUtf8(char* out, double fraction);
// The percentage P shows, as a number: fraction * 100 rounded to P's 8 decimals (25.0
// for a quarter), the nearest double to P's digits; nothing when that cannot be made
// exactly (not finite, or too many digits).
std::optional<double> PercentShown(double fraction);
QString TimeText(const QDateTime& moment);
QString DateText(const QDateTime& moment);
// "h:mm:ss on d mmmm yyyy", the form of the Start and End lines.
QString TimeOnDate(const QDateTime& moment);

// The locale the formats use: the system's, unless a test put another in force.
const QLocale& locale();
void setLocaleForTests(const QLocale* locale);  // nullptr: back to the system's

}  // namespace fmt
