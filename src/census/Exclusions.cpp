#include "census/Exclusions.h"

#include "system/services/WinPath.h"

#include <vector>

namespace census {
namespace {

// A pattern's tokens live in one text: the marks below stand for the special tokens,
// every other unit is a literal. The marks are noncharacters, which no name holds (the
// name mapping escapes them as it escapes invalid bytes).
constexpr char16_t kOne = u'\uFDD0';       // ?
constexpr char16_t kStar = u'\uFDD1';      // *
constexpr char16_t kStarStar = u'\uFDD2';  // **
constexpr char16_t kSetStart = u'\uFDD3';  // [ then kNot?, pairs of (from, to), kSetEnd
constexpr char16_t kSetEnd = u'\uFDD4';
constexpr char16_t kNot = u'\uFDD5';

// A character of the user's text as the names carry it: "\" and the controls are mapped.
char16_t asName(char16_t c) { return c == u'\\' || (c >= 1 && c < 0x20) ? char16_t(0xF000 + c) : c; }

std::u16string compile(QStringView p) {
    std::u16string out;
    for (qsizetype i = 0; i < p.size(); ++i) {
        const char16_t c = p[i].unicode();
        if (c == u'\\' && i + 1 < p.size()) {
            out += asName(p[++i].unicode());
        } else if (c == u'?') {
            out += kOne;
        } else if (c == u'*') {
            bool two = i + 1 < p.size() && p[i + 1] == u'*';
            while (i + 1 < p.size() && p[i + 1] == u'*') ++i;
            out += two ? kStarStar : kStar;
        } else if (c == u'[') {
            // A set runs to the first "]" after its first member; without one the "[" is literal.
            qsizetype j = i + 1;
            if (j < p.size() && (p[j] == u'!' || p[j] == u'^')) ++j;
            if (j < p.size() && p[j] == u']') ++j;
            while (j < p.size() && p[j] != u']') ++j;
            if (j >= p.size()) {
                out += c;
                continue;
            }
            out += kSetStart;
            qsizetype k = i + 1;
            if (p[k] == u'!' || p[k] == u'^') {
                out += kNot;
                ++k;
            }
            while (k < j) {
                char16_t from = p[k].unicode();
                if (from == u'\\' && k + 1 < j) from = p[++k].unicode();
                char16_t to = from;
                if (k + 2 < j && p[k + 1] == u'-') {
                    to = p[k + 2].unicode();
                    k += 2;
                }
                out += asName(from);
                out += asName(to);
                ++k;
            }
            out += kSetEnd;
            i = j;
        } else {
            out += asName(c);
        }
    }
    return out;
}

// Whether text[...] is in the set starting at glob[at] (just past kSetStart); `end` is
// set to just past its kSetEnd.
bool inSet(const std::u16string& glob, size_t at, char16_t c, size_t* end) {
    bool negate = glob[at] == kNot;
    if (negate) ++at;
    bool found = false;
    for (; glob[at] != kSetEnd; at += 2)
        if (c >= glob[at] && c <= glob[at + 1]) found = true;
    *end = at + 1;
    return found != negate;
}

// Whole-text match: dynamic programming over the text, so no pattern can make it slow.
bool matches(const std::u16string& glob, QStringView text) {
    const size_t n = size_t(text.size());
    thread_local std::vector<char> now, next;
    now.assign(n + 1, 0);
    now[0] = 1;
    for (size_t g = 0; g < glob.size();) {
        const char16_t t = glob[g];
        next.assign(n + 1, 0);
        size_t after = g + 1;
        if (t == kStar || t == kStarStar) {
            bool reach = false;
            for (size_t j = 0; j <= n; ++j) {
                reach = reach || now[j];
                next[j] = reach;
                if (t == kStar && j < n && text[qsizetype(j)] == u'/') reach = false;
            }
        } else {
            if (t == kSetStart) inSet(glob, g + 1, 0, &after);
            for (size_t j = 0; j < n; ++j) {
                if (!now[j]) continue;
                const char16_t c = text[qsizetype(j)].unicode();
                bool ok;
                if (t == kOne) ok = c != u'/';
                else if (t == kSetStart) {
                    size_t ignored = 0;
                    ok = c != u'/' && inSet(glob, g + 1, c, &ignored);
                } else ok = c == t;
                if (ok) next[j + 1] = 1;
            }
        }
        now.swap(next);
        g = after;
    }
    return now[n];
}

}  // namespace

bool Exclusions::add(const QString& pattern, QString* why) {
    QStringView p(pattern);
    Pattern made;
    while (p.size() > 1 && p.endsWith(u'/')) {
        made.foldersOnly = true;
        p.chop(1);
    }
    while (p.startsWith(u'/') && p.size() > 1) {
        made.onPath = true;
        p = p.sliced(1);
    }
    if (p.isEmpty() || p == u"/") {
        if (why) *why = QStringLiteral("an empty pattern leaves nothing out");
        return false;
    }
    if (p.contains(u'/')) made.onPath = true;
    made.glob = compile(p);
    wantsPath_ = wantsPath_ || made.onPath;
    patterns_.push_back(std::move(made));
    given_ << pattern;
    return true;
}

bool Exclusions::excludes(QStringView name, QStringView relativePath, bool isFolder) const {
    for (const Pattern& p : patterns_) {
        if (p.foldersOnly && !isFolder) continue;
        if (matches(p.glob, p.onPath ? relativePath : name)) return true;
    }
    return false;
}

bool Exclusions::excludesBytes(std::string_view name, std::string_view relativePath, bool isFolder) const {
    thread_local QString nameText, pathText;
    nameText = win::nameFromBytes(name.data(), name.size());
    pathText.clear();
    if (wantsPath_) {
        // Each component is mapped as the walk maps names; the separators stay "/".
        size_t from = 0;
        for (;;) {
            const size_t slash = relativePath.find('/', from);
            const std::string_view part = relativePath.substr(from, slash == std::string_view::npos ? slash : slash - from);
            pathText += win::nameFromBytes(part.data(), part.size());
            if (slash == std::string_view::npos) break;
            pathText += u'/';
            from = slash + 1;
        }
    }
    return excludes(nameText, pathText, isFolder);
}

QString ExcludedLine(const Exclusions* exclusions) {
    if (!exclusions || exclusions->empty()) return {};
    return QStringLiteral("   Excluded: ") + exclusions->given().join(QStringLiteral(", "));
}

}  // namespace census
