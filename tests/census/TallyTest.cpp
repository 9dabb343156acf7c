// Type comparison and the hashed type lookup of the tally.

#include "census/FindFilesUnicode.h"
#include "census/Tally.h"

#include "census/FakeListing.h"

#include <gtest/gtest.h>

#include <QHash>
#include <random>

using censustest::Entry;

namespace {

QString u(const char16_t* s) { return QString::fromUtf16(s); }

bool lone(const QString& s, qsizetype i) {
    const QChar c = s[i];
    if (c.isHighSurrogate()) return i + 1 >= s.size() || !s[i + 1].isLowSurrogate();
    if (c.isLowSurrogate()) return i == 0 || !s[i - 1].isHighSurrogate();
    return false;
}

// Qt's fold of each stretch between lone surrogates, which stay as they are (an
// undecodable byte of a name; QString::toCaseFolded would turn some into U+FFFD and
// so join types that differ in those bytes).
QString qtFoldKeepingLoneSurrogates(const QString& s) {
    QString out, run;
    for (qsizetype i = 0; i < s.size(); ++i) {
        if (lone(s, i)) {
            out += run.toCaseFolded();
            run.clear();
            out += s[i];
        } else {
            run += s[i];
        }
    }
    return out + run.toCaseFolded();
}

// Catches: a hand-made fold that differs from Qt's simple case folding for any code
// point (the ASCII fast path included), or one that changes lone surrogates.
TEST(TypeFolding, MatchesQtSimpleCaseFoldingForEveryCodePoint) {
    int mismatches = 0;
    for (char32_t c = 0; c < 0x110000; ++c) {
        if (c >= 0xD800 && c < 0xE000) continue;
        const QString s = QString::fromUcs4(&c, 1);
        if (census::FoldType(s) != s.toCaseFolded() && ++mismatches < 5)
            ADD_FAILURE() << "U+" << std::hex << uint32_t(c);
    }
    EXPECT_EQ(mismatches, 0);
    for (char16_t unit : {char16_t(0xD800), char16_t(0xDC80), char16_t(0xDFFF)}) {
        const QString l(QChar{unit});
        EXPECT_EQ(census::FoldType(l + "Ab"), l + "ab");
        EXPECT_EQ(census::FoldType("B" + l), "b" + l);
    }
}

// Catches: types compared by ASCII case only, by full folding ("ß" = "ss"), or by a
// locale's rules, and a first spelling replaced by a later one.
TEST(TypeFolding, WalkComparesTypesBySimpleCaseFolding) {
    struct Case {
        QString a, b;
        bool same;
    };
    const Case cases[] = {
        {"TXT", "txt", true},
        {u(u"\u01C5"), u(u"\u01C6"), true},            // titlecase dz digraph and small dz
        {u(u"\u01C4"), u(u"\u01C5"), true},
        {u(u"\u03A3\u0391\u03A3"), u(u"\u03C3\u03B1\u03C2"), true},  // final sigma folds too
        {u(u"\u00C9T\u00C9"), u(u"\u00E9t\u00E9"), true},
        {u(u"\u212A"), "k", true},                     // Kelvin sign
        {u(u"\U00010400"), u(u"\U00010428"), true},    // Deseret, beyond the BMP
        {u(u"stra\u00DFe"), "STRASSE", false},         // only full folding joins these
        {u(u"\u00DF"), "ss", false},
        {u(u"\u0130"), "i", false},                     // dotted capital I has no simple fold
        {QString(QChar(0xDC80)), QString(QChar(0xDC81)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE((c.a + " / " + c.b).toStdString());
        EXPECT_EQ(census::SameType(c.a, c.b), c.same);
        censustest::Listing listing;
        listing.dirs["T:\\*"] = {Entry::file("first." + c.a, 1), Entry::file("second." + c.b, 2)};
        win::ServicesOverride use(listing);
        census::Tally tally;
        int32_t files = 0;
        census::FindFilesUnicode(tally, "T:\\", "*", files, census::WalkUi{});
        ASSERT_EQ(tally.LastTypeIndex, c.same ? 0 : 1);
        EXPECT_EQ(tally.TypeNames[0], c.a);
        if (!c.same) {
            EXPECT_EQ(tally.TypeNames[1], c.b);
        }
    }
}

// Catches: a hashed lookup that disagrees with a plain case-insensitive scan
// (collisions, growth of the table, keys of several code units, surrogates).
TEST(TypeLookup, GivesTheSameTallyAsALinearCaseInsensitiveScan) {
    const std::vector<QString> pieces = {"a", "A", "b", "B", "x", u(u"\u00E9"), u(u"\u00C9"), u(u"\u03C3"),
                                         u(u"\u03A3"), u(u"\u03C2"), u(u"\u00DF"), "ss", u(u"\u212A"), "k",
                                         u(u"\U00010400"), u(u"\U00010428"), QString(QChar(0xDC80)), "1"};
    std::mt19937 rng(20240611);
    struct Ref {
        QStringList names;
        std::vector<int32_t> counts;
        std::vector<int64_t> bytes;
        QHash<QString, int> firstOf;
    } ref;
    census::Tally tally;
    for (int n = 0; n < 60000; ++n) {
        QString type;
        const int len = int(rng() % 5);  // 0..4 pieces: empty types too
        for (int i = 0; i < len; ++i) type += pieces[rng() % pieces.size()];
        const int64_t size = int64_t(rng() % 1000);

        // The scan's first equal entry; no two entries are equal, so Qt's own fold
        // as a key finds the same one.
        const QString folded = qtFoldKeepingLoneSurrogates(type);
        const int found = ref.firstOf.value(folded, -1);
        if (found < 0) {
            ref.firstOf.insert(folded, int(ref.names.size()));
            ref.names << type;
            ref.counts.push_back(1);
            ref.bytes.push_back(size);
        } else {
            ref.counts[size_t(found)] += 1;
            ref.bytes[size_t(found)] += size;
        }

        const census::TypeKey key(type);
        const int32_t f = census::LookUpType(tally, key);
        ASSERT_EQ(f, tally.LastTypeIndex < 0 ? -1 : found) << n;
        census::EnterType(tally, key, f, type, size);
    }
    ASSERT_GT(ref.names.size(), 2000);  // the table grew many times
    ASSERT_EQ(tally.LastTypeIndex + 1, ref.names.size());
    for (int j = 0; j < ref.names.size(); ++j) {
        ASSERT_EQ(tally.TypeNames[size_t(j)], ref.names[j]) << j;
        ASSERT_EQ(tally.TypeCounts[size_t(j)], ref.counts[size_t(j)]) << j;
        ASSERT_EQ(tally.TypeBytes[size_t(j)], ref.bytes[size_t(j)]) << j;
    }
}

// Catches: a lookup trusting a stale index after the arrays were replaced, or one
// that does not start over when a new scan begins without a reset.
TEST(TypeLookup, FollowsTheArraysWhenTheyChangeBehindIt) {
    census::Tally tally;
    tally.TypeNames = {"Doc", "PDF"};
    tally.TypeCounts = {1, 1};
    tally.TypeBytes = {1, 1};
    tally.LastTypeIndex = 1;
    EXPECT_EQ(census::LookUpType(tally, census::TypeKey(QStringLiteral("pdf"))), 1);
    EXPECT_EQ(census::LookUpType(tally, census::TypeKey(QStringLiteral("txt"))), -1);

    tally.TypeNames = {"txt"};
    tally.TypeCounts = {1};
    tally.TypeBytes = {1};
    tally.LastTypeIndex = 0;
    EXPECT_EQ(census::LookUpType(tally, census::TypeKey(QStringLiteral("TXT"))), 0);
    EXPECT_EQ(census::LookUpType(tally, census::TypeKey(QStringLiteral("pdf"))), -1);

    // A new scan: the first file recreates the arrays, the old types are gone.
    tally.LastTypeIndex = -1;
    const census::TypeKey doc(QStringLiteral("doc"));
    census::EnterType(tally, doc, census::LookUpType(tally, doc), QStringLiteral("doc"), 5);
    EXPECT_EQ(census::LookUpType(tally, census::TypeKey(QStringLiteral("TXT"))), -1);
    EXPECT_EQ(census::LookUpType(tally, census::TypeKey(QStringLiteral("DOC"))), 0);
    EXPECT_EQ(tally.TypeNames, std::vector<QString>{"doc"});
}

}  // namespace
