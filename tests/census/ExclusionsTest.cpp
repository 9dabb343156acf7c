// What --exclude leaves out: the patterns on names and on paths below the target, and a
// walk that neither counts nor enters what they match.

#include "census/Exclusions.h"
#include "census/FindFilesUnicode.h"

#include "census/FakeListing.h"
#include "system/services/WinPath.h"

#include <gtest/gtest.h>

using censustest::Entry;

namespace {

// Catches: "*" crossing "/", a path pattern matched against the name (or the other way
// round), a folders-only pattern taking files, sets and escapes read wrongly, a partial
// match taken for a whole one, a name's own backslash taken for a separator.
TEST(Exclusions, PatternsMatchNamesOrPathsAsTheyAreWritten) {
    struct Case {
        const char* pattern;
        const char* name;
        const char* path;
        bool folder;
        bool excluded;
    };
    const QString backslashName = QString(QChar(0xF05C)) + "x";  // a name holding "\" as the walk gives it
    const std::vector<Case> cases = {
        {"*.tmp", "a.tmp", "d/a.tmp", false, true},
        {"*.tmp", "a.tmpx", "d/a.tmpx", false, false},
        {"*.tmp", "A.TMP", "A.TMP", false, false},  // names differ by case on Linux
        {"cache", "cache", "x/y/cache", true, true},  // a name pattern matches at any depth
        {"cache", "cache2", "cache2", true, false},
        {"?.c", "a.c", "a.c", false, true},
        {"?.c", "ab.c", "ab.c", false, false},
        {"[ab]*.log", "b1.log", "b1.log", false, true},
        {"[!ab]*.log", "b1.log", "b1.log", false, false},
        {"[^ab]*.log", "c1.log", "c1.log", false, true},
        {"[a-c]x", "bx", "bx", false, true},
        {"[a-c]x", "dx", "dx", false, false},
        {"[]]x", "]x", "]x", false, true},
        {"[oops", "[oops", "[oops", false, true},  // an unclosed "[" is itself
        {"\\*", "*", "*", false, true},
        {"\\*", "a", "a", false, false},
        {"build/", "build", "build", true, true},
        {"build/", "build", "build", false, false},  // folders only
        {"src/*.o", "m.o", "src/m.o", false, true},
        {"src/*.o", "m.o", "src/sub/m.o", false, false},  // "*" stops at "/"
        {"src/**.o", "m.o", "src/sub/m.o", false, true},
        {"**/.git", ".git", "a/b/.git", true, true},
        {"/top", "top", "top", true, true},  // anchored at the target
        {"/top", "top", "sub/top", true, false},
        {"a/b", "b", "a/b", true, true},
        {"a/b", "b", "x/a/b", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.path);
        census::Exclusions ex;
        ASSERT_TRUE(ex.add(QString::fromUtf8(c.pattern)));
        EXPECT_EQ(ex.excludes(QString::fromUtf8(c.name), QString::fromUtf8(c.path), c.folder), c.excluded);
    }
    // "\\" in a pattern is a literal backslash, as the walk's names carry it.
    census::Exclusions ex;
    ASSERT_TRUE(ex.add("*\\\\x"));
    EXPECT_TRUE(ex.excludes(backslashName, backslashName, false));
    EXPECT_FALSE(ex.excludes(u"\\x", u"\\x", false));
}

// Catches: a walker that lists bytes getting other answers than one that lists text
// (a byte that is not UTF-8, a backslash in a name, a path's components mapped whole).
TEST(Exclusions, BytesAndTextGiveTheSameAnswers) {
    census::Exclusions ex;
    for (const char* p : {"*.t?p", "a\\\\b", "src/*.o"}) ASSERT_TRUE(ex.add(p));
    const std::vector<std::tuple<std::string, std::string, bool>> cases = {
        {"x.t\xffp", "x.t\xffp", true},  // "?" takes the one byte that is not UTF-8
        {"x.t\xff\xfep", "x.t\xff\xfep", false},
        {"a\\b", "q/a\\b", true},       // a name's own backslash is no separator
        {"m.o", "src/m.o", true},
        {"m.o", "src\\x/m.o", false},
    };
    for (const auto& [name, path, excluded] : cases) {
        SCOPED_TRACE(path);
        const QString nameText = win::nameFromBytes(name.data(), name.size());
        QString pathText;
        for (const QByteArray& part : QByteArray::fromStdString(path).split('/'))
            pathText += (pathText.isEmpty() ? "" : "/") + win::nameFromBytes(part.constData(), size_t(part.size()));
        EXPECT_EQ(ex.excludesBytes(name, path, false), excluded);
        EXPECT_EQ(ex.excludes(nameText, pathText, false), excluded);
    }
}

TEST(Exclusions, EmptyPatternsAreRefusedAndTheLineNamesTheOthers) {
    census::Exclusions ex;
    QString why;
    EXPECT_FALSE(ex.add("", &why));
    EXPECT_FALSE(why.isEmpty());
    EXPECT_FALSE(ex.add("/", &why));
    EXPECT_TRUE(ex.empty());
    EXPECT_EQ(census::ExcludedLine(&ex), QString());
    EXPECT_EQ(census::ExcludedLine(nullptr), QString());
    ASSERT_TRUE(ex.add("*.tmp"));
    EXPECT_FALSE(ex.wantsPath());
    ASSERT_TRUE(ex.add("cache/"));
    EXPECT_FALSE(ex.wantsPath());  // a trailing "/" says "folder", not "path"
    ASSERT_TRUE(ex.add("src/*.o"));
    EXPECT_TRUE(ex.wantsPath());
    EXPECT_EQ(census::ExcludedLine(&ex), "   Excluded: *.tmp, cache/, src/*.o");
}

// A pattern that would take exponential time with backtracking matches at once.
TEST(Exclusions, NoPatternIsSlowOnALongName) {
    census::Exclusions ex;
    ASSERT_TRUE(ex.add("*a*a*a*a*a*a*a*a*a*a*b"));
    EXPECT_FALSE(ex.excludes(QString(200, 'a'), QString(), false));
}

class Unreadable : public censustest::Listing {
public:
    win::DWORD GetLastError() override { return win::DWORD(win::ERROR_ACCESS_DENIED); }
};

// Catches: an excluded folder still entered (its files counted, its listing opened), a
// path pattern given the wrong relative path, the unreadable folders not named or
// named past the sample's size.
TEST(Exclusions, TheWalkNeitherCountsNorEntersWhatIsLeftOut) {
    Unreadable listing;
    listing.dirs["T:\\top\\*"] = {Entry::file("a.txt", 1), Entry::file("b.tmp", 2), Entry::dir("cache"),
                                  Entry::dir("src"), Entry::dir("locked")};
    listing.dirs["T:\\top\\cache\\*"] = {Entry::file("c.txt", 4)};
    listing.dirs["T:\\top\\src\\*"] = {Entry::file("m.o", 8), Entry::file("m.c", 16), Entry::dir("cache"),
                                       Entry::dir("deep")};
    listing.dirs["T:\\top\\src\\deep\\*"] = {Entry::file("n.o", 32)};
    std::vector<Entry> many;
    for (int i = 0; i < 25; ++i) many.push_back(Entry::dir("u" + QString::number(i)));
    listing.dirs["T:\\top\\locked\\*"] = many;  // none of its folders can be listed

    census::Exclusions ex;
    for (const char* p : {"*.tmp", "cache/", "src/*.o"}) ASSERT_TRUE(ex.add(p));
    win::ServicesOverride use(listing);
    census::Tally tally;
    census::ResetTally(tally);
    int32_t files = 0;
    census::WalkUi ui;
    ui.exclusions = &ex;
    const census::WalkResult r = census::FindFilesUnicode(tally, "T:\\top\\", "*", files, ui);

    EXPECT_EQ(r.bytes, 1 + 16 + 32);
    EXPECT_EQ(files, 3);
    for (const QString& p : listing.patterns) EXPECT_FALSE(p.contains("cache")) << p.toStdString();
    EXPECT_EQ(r.unreadableFolders, 25);
}

}  // namespace
