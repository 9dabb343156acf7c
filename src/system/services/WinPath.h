#pragma once
// Between the program's texts and Linux bytes.
//
// Names are UTF-8 bytes on Linux and UTF-16 in the program. Every byte string must
// survive the round trip so that every folder met can be entered again:
// - a byte that is not part of valid UTF-8 becomes U+DC80 + (byte - 0x80), and back;
// - "\" (our separator) and the control characters 1-31 become U+F000 + their code;
// - a real character of U+F000-U+F0FF is escaped byte by byte (as invalid bytes are),
//   so nothing collides.
// Paths: the program keeps "E:\Data\sub\"; the drive letter maps to its mount point
// (Drives.h) and "\" to "/".

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstddef>

namespace win {

// Linux name bytes -> program text.
QString nameFromBytes(const char* bytes, size_t size);
// Writes the mapped name into out (capacity units, NUL-terminated); returns the units
// written without the NUL, or -1 when it does not fit.
int nameFromBytes(const char* bytes, size_t size, char16_t* out, int capacity);
// Program text -> Linux name bytes (the exact inverse of nameFromBytes).
QByteArray nameToBytes(QStringView name);

// A command-line argument's bytes as text, exactly: valid UTF-8 gives its characters,
// any other byte U+DC80 + (byte - 0x80) as in the name mapping; and back. Unlike names,
// "\" and control characters stay themselves (an argument is not one name).
QString argumentFromBytes(const char* bytes);
QByteArray argumentToBytes(QStringView argument);
// The argument for messages: a byte that was not UTF-8 shows as U+FFFD.
QString argumentShown(QStringView argument);
// True when the argument holds a control character (C0, DEL or C1): on a terminal it
// would move the cursor, clear the screen or end the line, so it cannot be shown raw.
bool holdsControls(QStringView argument);
// The argument for a terminal or a line of output: as argumentShown when it holds no
// control character; otherwise quoted as a shell's $'...' quotes ($'a\nb', $'\033[2J',
// a byte that is not UTF-8 as $'\xff'), so a line stays one line, the name cannot drive
// the terminal, and the exact bytes can still be read back from the text.
QString argumentQuoted(QStringView argument);
// A message for one line of a terminal whose names came quoted already: a control
// character left in it is one no name brought (a value given on the command line, a
// reason from elsewhere), shown as its code (\x1b), never sent raw.
QString controlsEscaped(QStringView text);

// Windows-form path -> Linux path. "C:\a\b\" -> "<mount of C>/a/b/". Fails (ok=false)
// for a letter without a mount, a text that is not of the form "X:\..." or "X:".
QByteArray toLinuxPath(QStringView winPath, bool* ok = nullptr);
// Linux path -> Windows-form path: resolved with realpath, then the lettered mount that
// is its longest whole-component prefix gives the letter (/mnt/usb never matches
// /mnt/usb2). Fails when no lettered mount holds it.
QString fromLinuxPath(const QByteArray& linuxPath, bool* ok = nullptr);

// Writes the UTF-8 bytes of the code point `cp` at `out` (room for 4) and answers their
// end. Names, text reports and workbooks all write their UTF-8 through it.
inline char* putUtf8(char* out, char32_t cp) {
    if (cp < 0x80) {
        *out++ = char(cp);
    } else if (cp < 0x800) {
        *out++ = char(0xC0 | (cp >> 6));
        *out++ = char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        *out++ = char(0xE0 | (cp >> 12));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    } else {
        *out++ = char(0xF0 | (cp >> 18));
        *out++ = char(0x80 | ((cp >> 12) & 0x3F));
        *out++ = char(0x80 | ((cp >> 6) & 0x3F));
        *out++ = char(0x80 | (cp & 0x3F));
    }
    return out;
}

}  // namespace win
