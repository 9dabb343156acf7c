// Names and paths between the program's UTF-16 texts and Linux bytes.
//
// The name mapping must be exact both ways: a folder whose name is not valid UTF-8, or
// holds our separator or a control character, must still be entered again by the name
// the program was given. It runs once per directory entry, so ASCII names take a
// direct path.
#include "system/services/WinPath.h"

#include "system/services/Drives.h"

#include <QList>

#include <climits>
#include <cstdlib>
#include <cerrno>
#include <unistd.h>
#include <fcntl.h>
#include <cstring>

namespace win {
namespace {

constexpr char16_t kEscapedByteBase = 0xDC00;  // U+DC80..U+DCFF: bytes 0x80..0xFF
constexpr char16_t kEscapedCharBase = 0xF000;  // U+F001..U+F01F, U+F05C: controls and "\"
constexpr char32_t kReplacement = 0xFFFD;

// A byte that never needs more than widening: printable ASCII other than "\".
inline bool plainAscii(unsigned char b) { return b >= 0x20 && b < 0x80 && b != '\\'; }

// Length of the valid UTF-8 sequence at p (1..4), or 0 when the byte at p does not start
// one. Strict: no overlong forms, no encoded surrogates, nothing above U+10FFFF.
inline int validSequence(const unsigned char* p, const unsigned char* end, char32_t* cp) {
    const unsigned char b0 = p[0];
    const ptrdiff_t left = end - p;
    auto cont = [](unsigned char b) { return (b & 0xC0) == 0x80; };
    if (b0 < 0x80) {
        *cp = b0;
        return 1;
    }
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        if (left < 2 || !cont(p[1])) return 0;
        *cp = (char32_t(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 >= 0xE0 && b0 <= 0xEF) {
        if (left < 3 || !cont(p[1]) || !cont(p[2])) return 0;
        if (b0 == 0xE0 && p[1] < 0xA0) return 0;   // overlong
        if (b0 == 0xED && p[1] >= 0xA0) return 0;  // a surrogate
        *cp = (char32_t(b0 & 0x0F) << 12) | (char32_t(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4) {
        if (left < 4 || !cont(p[1]) || !cont(p[2]) || !cont(p[3])) return 0;
        if (b0 == 0xF0 && p[1] < 0x90) return 0;   // overlong
        if (b0 == 0xF4 && p[1] >= 0x90) return 0;  // above U+10FFFF
        *cp = (char32_t(b0 & 0x07) << 18) | (char32_t(p[1] & 0x3F) << 12) |
              (char32_t(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
        return 4;
    }
    return 0;
}

// Maps bytes to units into out, which holds at least `size` units (no byte yields more
// than one unit: a four-byte sequence yields two). Returns the units written.
size_t mapName(const unsigned char* p, size_t size, char16_t* out) {
    const unsigned char* end = p + size;
    char16_t* o = out;
    while (p < end) {
        const unsigned char b = *p;
        if (plainAscii(b)) {
            *o++ = b;
            ++p;
            continue;
        }
        char32_t cp = 0;
        const int n = validSequence(p, end, &cp);
        if (n == 0) {
            *o++ = char16_t(kEscapedByteBase + b);
            ++p;
        } else if (n == 1) {  // controls and "\"
            *o++ = char16_t(kEscapedCharBase + b);
            ++p;
        } else if (cp >= 0xF000 && cp <= 0xF0FF) {
            // A real character of the escape range: escape its bytes, so that it can
            // never be taken for an escaped control character.
            for (int i = 0; i < n; ++i) *o++ = char16_t(kEscapedByteBase + p[i]);
            p += n;
        } else if (cp >= 0x10000) {
            *o++ = char16_t(0xD800 + ((cp - 0x10000) >> 10));
            *o++ = char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF));
            p += n;
        } else {
            *o++ = char16_t(cp);
            p += n;
        }
    }
    return size_t(o - out);
}

inline bool isHigh(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool isLow(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

void appendUtf8(QByteArray& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, putUtf8(bytes, cp) - bytes);
}

}  // namespace

QString nameFromBytes(const char* bytes, size_t size) {
    QString s(qsizetype(size), Qt::Uninitialized);
    const size_t n = mapName(reinterpret_cast<const unsigned char*>(bytes), size,
                             reinterpret_cast<char16_t*>(s.data()));
    s.truncate(qsizetype(n));
    return s;
}

int nameFromBytes(const char* bytes, size_t size, char16_t* out, int capacity) {
    if (capacity <= 0) return -1;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    if (size < size_t(capacity)) {  // the mapped name is never longer than its bytes
        const size_t n = mapName(p, size, out);
        out[n] = 0;
        return int(n);
    }
    // Rare: a long name into a small buffer; map aside and see whether it fits.
    std::u16string tmp(size, u'\0');
    const size_t n = mapName(p, size, tmp.data());
    if (n >= size_t(capacity)) return -1;
    std::memcpy(out, tmp.data(), n * sizeof(char16_t));
    out[n] = 0;
    return int(n);
}

namespace {

// Program text -> bytes. A name also gives back the separator and control characters
// it holds as U+F000 + code; an argument holds them as themselves.
QByteArray textToBytes(QStringView text, bool isName) {
    QByteArray out;
    out.reserve(text.size());
    const char16_t* u = reinterpret_cast<const char16_t*>(text.utf16());
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c < 0x80) {
            out += char(c);
        } else if (isHigh(c) && i + 1 < n && isLow(u[i + 1])) {
            appendUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out += char(c - kEscapedByteBase);
        } else if (isName && c > kEscapedCharBase && (c < kEscapedCharBase + 0x20 || c == kEscapedCharBase + '\\')) {
            out += char(c - kEscapedCharBase);
        } else {
            // A lone surrogate is not something the mapping produces: no byte string
            // stands for it.
            appendUtf8(out, isHigh(c) || isLow(c) ? kReplacement : c);
        }
    }
    return out;
}

}  // namespace

QByteArray nameToBytes(QStringView name) { return textToBytes(name, true); }

QString argumentFromBytes(const char* bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes);
    const unsigned char* end = p + std::strlen(bytes);
    QString out;
    out.reserve(end - p);
    while (p < end) {
        char32_t cp = 0;
        const int n = validSequence(p, end, &cp);
        if (n == 0) {
            out += QChar(char16_t(kEscapedByteBase + *p));
            ++p;
            continue;
        }
        if (cp >= 0x10000) {
            out += QChar(char16_t(0xD800 + ((cp - 0x10000) >> 10)));
            out += QChar(char16_t(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
            out += QChar(char16_t(cp));
        }
        p += n;
    }
    return out;
}

QByteArray argumentToBytes(QStringView argument) { return textToBytes(argument, false); }

QString argumentShown(QStringView argument) {
    QString out = argument.toString();
    for (qsizetype i = 0; i < out.size(); ++i) {
        const char16_t c = out[i].unicode();
        if (isHigh(c) && i + 1 < out.size() && isLow(out[i + 1].unicode())) ++i;  // a whole pair
        else if (isHigh(c) || isLow(c)) out[i] = QChar(char16_t(kReplacement));
    }
    return out;
}

namespace {

inline bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

bool holdsControls(QStringView argument) {
    for (const QChar c : argument)
        if (isControl(c.unicode())) return true;
    return false;
}

QString argumentQuoted(QStringView argument) {
    if (!holdsControls(argument)) return argumentShown(argument);
    static const char kHex[] = "0123456789abcdef";
    QString out = QStringLiteral("$'");
    auto hexByte = [&](unsigned char b) {
        out += QLatin1String("\\x");
        out += QLatin1Char(kHex[b >> 4]);
        out += QLatin1Char(kHex[b & 0xF]);
    };
    const char16_t* u = reinterpret_cast<const char16_t*>(argument.utf16());
    const qsizetype n = argument.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        switch (c) {
        case '\\': out += QLatin1String("\\\\"); continue;
        case '\'': out += QLatin1String("\\'"); continue;
        case '\a': out += QLatin1String("\\a"); continue;
        case '\b': out += QLatin1String("\\b"); continue;
        case '\t': out += QLatin1String("\\t"); continue;
        case '\n': out += QLatin1String("\\n"); continue;
        case '\v': out += QLatin1String("\\v"); continue;
        case '\f': out += QLatin1String("\\f"); continue;
        case '\r': out += QLatin1String("\\r"); continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            // Three octal digits always: a digit after it cannot be read as part of it.
            out += QLatin1Char('\\');
            out += QLatin1Char(char('0' + (c >> 6)));
            out += QLatin1Char(char('0' + ((c >> 3) & 7)));
            out += QLatin1Char(char('0' + (c & 7)));
        } else if (c >= 0x80 && c <= 0x9F) {
            // Its UTF-8 bytes, so the quoted text gives back the very name.
            hexByte(0xC2);
            hexByte((unsigned char)c);
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            hexByte((unsigned char)(c - kEscapedByteBase));
        } else if (isHigh(c) && i + 1 < n && isLow(u[i + 1])) {
            out += QChar(c);
            out += QChar(u[++i]);
        } else {
            out += (isHigh(c) || isLow(c)) ? QChar(char16_t(kReplacement)) : QChar(c);
        }
    }
    out += QLatin1Char('\'');
    return out;
}

QString controlsEscaped(QStringView text) {
    if (!holdsControls(text)) return text.toString();
    QString out;
    for (const QChar c : text) {
        if (isControl(c.unicode()))
            out += QStringLiteral("\\x") + QString::number(c.unicode(), 16).rightJustified(2, QLatin1Char('0'));
        else out += c;
    }
    return out;
}

QByteArray toLinuxPath(QStringView winPath, bool* ok) {
    if (ok) *ok = false;
    if (winPath.size() < 2 || winPath[1] != QLatin1Char(':')) return {};
    const QStringView rest0 = winPath.mid(2);
    if (!rest0.isEmpty() && rest0[0] != QLatin1Char('\\')) return {};  // "C:dir" is relative
    QByteArray mount = mountPointOf(winPath[0]);
    if (mount.isEmpty()) return {};
    QStringView rest = rest0.isEmpty() ? rest0 : rest0.mid(1);
    QByteArray out = std::move(mount);
    if (out.endsWith('/')) out.chop(1);
    out.reserve(out.size() + rest.size() + 1);
    out += '/';
    qsizetype start = 0;
    for (;;) {
        const qsizetype sep = rest.indexOf(QLatin1Char('\\'), start);
        const QStringView part = rest.mid(start, sep < 0 ? rest.size() - start : sep - start);
        out += nameToBytes(part);
        if (sep < 0) break;
        out += '/';
        start = sep + 1;
    }
    if (ok) *ok = true;
    return out;
}

namespace {

// The canonical form of a folder's path, of any length. realpath stops at PATH_MAX; a
// longer path is resolved as far as the system does at once, and the rest name by name
// from there, each a real folder (no link, no "." or ".."), as the walk reaches it.
QByteArray resolvedPath(const QByteArray& path) {
    if (char* r = ::realpath(path.constData(), nullptr)) {
        const QByteArray real(r);
        std::free(r);
        return real;
    }
    if (errno != ENAMETOOLONG || !path.startsWith('/')) return {};
    const qsizetype cut = path.lastIndexOf('/', PATH_MAX - 2);
    if (cut <= 0) return {};
    QByteArray out = resolvedPath(path.left(cut));
    if (out.isEmpty()) return {};
    int fd = ::open(out.size() < PATH_MAX ? out.constData() : "/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (out.size() >= PATH_MAX) {
        // Reached through the pieces again: the head itself is past the limit.
        ::close(fd);
        fd = -1;
        int at = ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        for (const QByteArray& part : out.mid(1).split('/')) {
            const int next = at < 0 ? -1 : ::openat(at, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (at >= 0) ::close(at);
            at = next;
        }
        fd = at;
    }
    if (fd < 0) return {};
    if (out == "/") out.clear();
    for (const QByteArray& part : path.mid(cut + 1).split('/')) {
        if (part.isEmpty()) continue;
        const int next = part == "." || part == ".." ? -1
                                                     : ::openat(fd, part.constData(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ::close(fd);
        if (next < 0) return {};
        fd = next;
        out += '/' + part;
    }
    ::close(fd);
    return out.isEmpty() ? QByteArray("/") : out;
}

}  // namespace

QString fromLinuxPath(const QByteArray& linuxPath, bool* ok) {
    if (ok) *ok = false;
    const QByteArray real = resolvedPath(linuxPath);
    if (real.isEmpty()) return {};
    const DriveMount* best = nullptr;
    for (const DriveMount& d : currentDrives()) {
        const QByteArray& m = d.mountPoint;
        if (m.isEmpty()) continue;
        const bool under = m == "/" || real == m || (real.startsWith(m) && real[m.size()] == '/');
        if (under && (!best || m.size() > best->mountPoint.size())) best = &d;
    }
    if (!best) return {};
    const QByteArray rest = best->mountPoint == "/" ? real.mid(1) : real.mid(best->mountPoint.size() + 1);
    QString out = QString(QChar(best->letter)) + QStringLiteral(":\\");
    for (const QByteArray& part : rest.split('/')) {
        if (part.isEmpty()) continue;
        out += nameFromBytes(part.constData(), size_t(part.size())) + QLatin1Char('\\');
    }
    if (out.endsWith(QLatin1Char('\\')) && out.size() > 3) out.chop(1);
    if (ok) *ok = true;
    return out;
}

}  // namespace win
