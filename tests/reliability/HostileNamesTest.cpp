// Hostile names: every name a Linux folder can hold is counted under the right type,
// its folder is entered, and the report stays valid UTF-8 with its line layout intact.
#include "reliability/ReliabilityFixture.h"
#include "reliability/Figures.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

namespace {

using rel::TypeFigures;
using Rows = std::vector<std::pair<QString, TypeFigures>>;

struct NameCase {
    const char* what;
    std::string dir;                                    // a hostile folder name, entered
    std::vector<std::pair<std::string, uint64_t>> files;  // "/"-separated below it, sizes
    Rows types;                                         // the report's rows, sorted
};

Rows sorted(const std::vector<std::pair<QString, TypeFigures>>& rows) {
    Rows r = rows;
    std::sort(r.begin(), r.end(), [](const auto& a, const auto& b) { return std::tie(a.first, a.second.bytes) < std::tie(b.first, b.second.bytes); });
    return r;
}

// The report's type rows in file order, kept apart where two types show alike.
Rows reportRows(const QByteArray& raw) {
    Rows rows;
    bool inTable = false;
    for (const QString& l : QString::fromUtf8(raw).split("\r\n")) {
        if (l.startsWith("Type\t")) inTable = true;
        else if (inTable && !l.isEmpty() && !l.startsWith("End Time")) {
            const QStringList f = l.split('\t');
            rows.push_back({f.value(0), {f.value(1).toLongLong(), f.value(2).toLongLong()}});
        }
    }
    return rows;
}

const QString kFFFD = QString(QChar(0xFFFD));
QString pua(char16_t c) { return QString(QChar(0xF000 + c)); }

const std::vector<NameCase> kCases{
    {"invalid UTF-8 bytes", "bad\xff\xfe dir", {{"a.\xff", 1}, {"b.\xfe", 2}, {"c.\xc0\xaf", 4}},
     // Three types the system tells apart; the report shows each undecodable byte as U+FFFD.
     {{kFFFD, {1, 1}}, {kFFFD, {1, 2}}, {kFFFD + kFFFD, {1, 4}}}},
    {"surrogate code point encoded in UTF-8", "\xed\xa0\x80", {{"s.\xed\xa0\x80", 5}},
     {{kFFFD + kFFFD + kFFFD, {1, 5}}}},
    {"backslash", "back\\slash", {{"a.x\\y", 3}, {"\\\\.\\", 4}}, {{"x" + pua('\\') + "y", {1, 3}}, {pua('\\'), {1, 4}}}},
    {"newline, tab and carriage return", "new\nline\ttab\rcr",
     {{"n.t\nx", 1}, {"t.a\tb", 2}, {"r.a\rb", 4}, {"\n.\n", 8}},
     {{"a" + pua('\t') + "b", {1, 2}}, {"a" + pua('\r') + "b", {1, 4}}, {"t" + pua('\n') + "x", {1, 1}}, {pua('\n'), {1, 8}}}},
    {"other control characters", "\x01\x1b\x1f", {{"e.a\x1b\x01", 6}, {"f.\x7f", 7}},
     {{"a" + pua(0x1b) + pua(0x01), {1, 6}}, {QString(QChar(0x7f)), {1, 7}}}},
    {"a name that looks like report lines", "Type\tCount\tBytes\r\nEnd Time: 00:00:00 on 1 January 2000",
     {{"x.\r\nEnd Time: 00:00:00 on 1 January 2000", 9}, {"y.txt\tnope\t1\t2", 10}},
     {{pua('\r') + pua('\n') + "End Time: 00:00:00 on 1 January 2000", {1, 9}}, {"txt" + pua('\t') + "nope" + pua('\t') + "1" + pua('\t') + "2", {1, 10}}}},
    {"255-byte names", std::string(255, 'D'),
     {{std::string(251, 'n') + ".LNG", 11}, {[] { std::string s; for (int i = 0; i < 126; ++i) s += "\xc3\xa9"; return s + ".\xc3\xa9"; }(), 12}},
     {{"LNG", {1, 11}}, {QString::fromUtf8("\xc3\xa9"), {1, 12}}}},
    {"real characters of U+F000-U+F0FF never meet mapped ones", "\xef\x80\x80",
     {{"p.\xef\x80\x8a", 13}, {"q.\n", 14}, {"r.\xef\x81\x9c", 15}, {"s.\\", 16}},
     {{kFFFD + kFFFD + kFFFD, {1, 13}}, {kFFFD + kFFFD + kFFFD, {1, 15}}, {pua('\n'), {1, 14}}, {pua('\\'), {1, 16}}}},
    // The folder's own files come before its sub-folders', so the first spelling is known.
    {"names differing only in case", "Case", {{"A.TXT", 1}, {"z/b.txt", 2}, {"z/c.Txt", 4}, {"z/d.\xc3\xa4", 8}, {"z/y/e.\xc3\x84", 16}},
     {{"TXT", {3, 7}}, {QString::fromUtf8("\xc3\xa4"), {2, 24}}}},
    {"dots and spaces", ". .", {{"ends.", 1}, {"..double", 2}, {"sp. ace ", 4}, {"z/.hidden", 8}},
     {{"", {1, 1}}, {"double", {1, 2}}, {" ace ", {1, 4}}, {"hidden", {1, 8}}}},
};

// Catches: names that break a report line or its UTF-8, folders with odd names not
// entered again, types merged or split wrongly (case, undecodable bytes, mapped
// characters colliding with real ones), and counts or bytes lost on the way.
TEST(ReliabilityHostileNames, CountedEnteredAndReportedIntact) {
    rel::GroupFigures figures("hostile names");
    for (const NameCase& c : kCases) {
        SCOPED_TRACE(c.what);
        figures.row(c.what);
        fixture::TempTree tree, reports;
        uint64_t total = 0;
        {
            const fixture::Dir top = tree.root().mkdir(c.dir);
            for (const auto& [path, size] : c.files) {
                const size_t slash = path.rfind('/');
                if (slash == std::string::npos) {
                    top.file(path, size);
                    continue;
                }
                fixture::Dir d = top.mkdir(path.substr(0, path.find('/')));
                for (size_t from = path.find('/') + 1, next; (next = path.find('/', from)) != std::string::npos; from = next + 1)
                    d = d.mkdir(path.substr(from, next - from));
                d.file(path.substr(slash + 1), size);
            }
            for (const auto& f : c.files) total += f.second;
        }
        rel::Runner run(QString::fromStdString(reports.path()));
        const rel::Outcome o = run.linuxTarget(QString::fromStdString(tree.path()));
        EXPECT_EQ(o.reportName, "Path.FileTypes.txt");
        EXPECT_EQ(o.layoutFault, "");
        EXPECT_TRUE(o.boxes.empty());
        EXPECT_EQ(o.processed, QString::number(c.files.size()));
        EXPECT_EQ(sorted(reportRows(o.raw)), sorted(c.types));
        EXPECT_TRUE(QString::fromUtf8(o.raw).contains(" has " + fmt::N(int64_t(total)) + " bytes in ")) << o.raw.toStdString();
    }
}

}  // namespace
