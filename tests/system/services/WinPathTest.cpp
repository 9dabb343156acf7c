// The name and path mapping between Linux bytes and the program's UTF-16 texts.
#include "system/services/Drives.h"
#include "system/services/WinPath.h"

#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <random>
#include <string>
#include <vector>

namespace {

std::u16string units(const QString& s) { return std::u16string(reinterpret_cast<const char16_t*>(s.utf16()), size_t(s.size())); }
QByteArray bytes(std::string_view s) { return QByteArray(s.data(), qsizetype(s.size())); }

struct NameCase {
    const char* what;
    std::string linux;
    std::u16string program;
};

// Each row would catch a byte string that maps to the wrong text or cannot come back.
const std::vector<NameCase> kNames = {
    {"ascii", "report.TXT", u"report.TXT"},
    {"separator escaped", "a\\b", u"a\uF05Cb"},
    {"controls escaped", "x\n\t\ry", u"x\uF00A\uF009\uF00Dy"},
    {"first and last control", "\x01\x1f", u"\uF001\uF01F"},
    {"DEL is not escaped", "\x7f", u"\x7f"},
    {"valid two-byte", "caf\xc3\xa9", u"caf\u00E9"},
    {"valid three-byte", "\xe2\x82\xac", u"\u20AC"},
    {"four-byte: a surrogate pair", "\xf0\x9f\x98\x80", u"\U0001F600"},
    {"invalid byte", "a\xff", u"a\xDCFF"},
    {"lone continuation", "\x80z", u"\xDC80z"},
    {"truncated sequence", "\xe2\x82", u"\xDCE2\xDC82"},
    {"truncated then ascii", "\xe2\x41", u"\xDCE2" u"A"},
    {"overlong slash", "\xc0\xaf", u"\xDCC0\xDCAF"},
    {"overlong three-byte", "\xe0\x80\xaf", u"\xDCE0\xDC80\xDCAF"},
    {"encoded surrogate", "\xed\xa0\x80", u"\xDCED\xDCA0\xDC80"},
    {"above U+10FFFF", "\xf4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
    {"real U+F000 escaped bytewise", "\xef\x80\x80", u"\xDCEF\xDC80\xDC80"},
    {"real U+F05C is not a backslash", "\xef\x81\x9c", u"\xDCEF\xDC81\xDC9C"},
    {"real U+F0FF escaped", "\xef\x83\xbf", u"\xDCEF\xDC83\xDCBF"},
    {"U+F100 is ordinary", "\xef\x84\x80", u"\uF100"},
    {"name ending in a dot", "name.", u"name."},
};

// Catches a wrong mapping in either direction for the hostile names of the table.
TEST(WinPathNames, TableMapsBothWaysExactly) {
    for (const NameCase& c : kNames) {
        SCOPED_TRACE(c.what);
        const QString mapped = win::nameFromBytes(c.linux.data(), c.linux.size());
        EXPECT_EQ(units(mapped), c.program);
        EXPECT_EQ(win::nameToBytes(mapped), bytes(c.linux));
        char16_t buf[260];
        const int n = win::nameFromBytes(c.linux.data(), c.linux.size(), buf, 260);
        ASSERT_GE(n, 0);
        EXPECT_EQ(std::u16string(buf, size_t(n)), c.program);
        EXPECT_EQ(buf[n], u'\0');
    }
}

// Catches collisions or losses on byte strings nobody thought of: every random string
// comes back exactly, and its text never holds a separator or a control character.
TEST(WinPathNames, RandomByteStringsRoundTrip) {
    std::mt19937 rng(20240611);
    const std::vector<unsigned char> interesting = {'\\', '\n', '\t', '.', 0x01, 0x7f, 0x80, 0xbf, 0xc0, 0xc3,
                                                    0xe0, 0xed, 0xef, 0xf0, 0xf4, 0xff, 0x83, 0xa0};
    for (int round = 0; round < 20000; ++round) {
        std::string s(rng() % 24, ' ');
        for (char& ch : s) {
            unsigned char b;
            do {
                b = (rng() % 3 == 0) ? interesting[rng() % interesting.size()] : (unsigned char)(rng() % 256);
            } while (b == 0);
            ch = char(b);
        }
        const QString mapped = win::nameFromBytes(s.data(), s.size());
        ASSERT_EQ(win::nameToBytes(mapped), bytes(s)) << "round " << round;
        for (QChar c : mapped) {
            ASSERT_GE(c.unicode(), 0x20) << "round " << round;
            ASSERT_NE(c, QLatin1Char('\\')) << "round " << round;
        }
        ASSERT_LE(mapped.size(), qsizetype(s.size()));
    }
}

// Catches: a command-line argument that does not come back as its own bytes (a byte
// that is not UTF-8 decoded to U+FFFD, a valid character escaped, "\" or a control
// character mapped as in names, which would break "C:\"), and a message text that shows
// an escaped byte as a lone surrogate.
TEST(WinPathArguments, BytesComeBackExactly) {
    const struct {
        QByteArray bytes;
        QString text;   // what the program works with
        QString shown;  // what messages show
    } rows[] = {
        {"plain/path", "plain/path", "plain/path"},
        {"C:\\", "C:\\", "C:\\"},
        {"tab\there", "tab\there", "tab\there"},
        {"caf\xc3\xa9 \xf0\x9f\x98\x80", QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80"), QString::fromUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80")},
        {"bad\xff", QString("bad") + QChar(0xDCFF), QString("bad") + QChar(0xFFFD)},
        {"cut\xe2\x82", QString("cut") + QChar(0xDCE2) + QChar(0xDC82), QString("cut") + QChar(0xFFFD) + QChar(0xFFFD)},
        {"overlong\xc0\x80", QString("overlong") + QChar(0xDCC0) + QChar(0xDC80), QString("overlong") + QChar(0xFFFD) + QChar(0xFFFD)},
        {"surrogate\xed\xa0\x80", QString("surrogate") + QChar(0xDCED) + QChar(0xDCA0) + QChar(0xDC80),
         QString("surrogate") + QChar(0xFFFD) + QChar(0xFFFD) + QChar(0xFFFD)},
        // A character whose low surrogate lies in the escape range is no escape.
        {"\xf0\x90\x82\x80", QString::fromUtf8("\xf0\x90\x82\x80"), QString::fromUtf8("\xf0\x90\x82\x80")},
        {"private\xef\x80\x80", QString("private") + QChar(0xF000), QString("private") + QChar(0xF000)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes.toHex().toStdString());
        const QString text = win::argumentFromBytes(row.bytes.constData());
        EXPECT_EQ(text, row.text);
        EXPECT_EQ(win::argumentToBytes(text), row.bytes);
        EXPECT_EQ(win::argumentShown(text), row.shown);
    }
}

// Catches: a name with a control character shown raw on a terminal (a line feed that
// forges a line, ESC [ 2 J that clears the screen, a C1 CSI), a quoted form that a shell
// does not read back to the very bytes (a lost backslash or quote, an escape swallowing
// the digit after it), and a plain name quoted that needed nothing.
TEST(WinPathArguments, ControlCharactersAreQuotedForTerminals) {
    const struct {
        QByteArray bytes;
        QString quoted;
    } rows[] = {
        {"plain/path with blanks", "plain/path with blanks"},
        {"back\\slash 'quote'", "back\\slash 'quote'"},
        {"bad\xff", QString("bad") + QChar(0xFFFD)},
        {"a\nb", "$'a\\nb'"},
        {"cr\rtab\tbell\a", "$'cr\\rtab\\tbell\\a'"},
        {"e\x1b[2J1", "$'e\\033[2J1'"},
        {"\x01" "7\x7f", "$'\\0017\\177'"},
        {"c1\xc2\x9b" "1m", "$'c1\\xc2\\x9b1m'"},
        {"q'\\\n\xfe" "f", "$'q\\'\\\\\\n\\xfef'"},
        {"caf\xc3\xa9\n\xf0\x9f\x98\x80", QString::fromUtf8("$'caf\xc3\xa9\\n\xf0\x9f\x98\x80'")},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.bytes.toHex().toStdString());
        const QString text = win::argumentFromBytes(row.bytes.constData());
        const QString quoted = win::argumentQuoted(text);
        EXPECT_EQ(quoted, row.quoted);
        if (!quoted.startsWith("$'")) continue;
        // What a script does with it: the shell gives back the name's bytes.
        QProcess shell;
        shell.start("bash", {"-c", "printf %s " + quoted});
        ASSERT_TRUE(shell.waitForFinished(30000));
        EXPECT_EQ(shell.readAllStandardOutput(), row.bytes);
    }
}

// Catches a buffer overrun when a name does not fit the caller's buffer.
TEST(WinPathNames, SmallBufferIsRefusedNotOverrun) {
    const std::string name(10, 'a');
    char16_t buf[12];
    buf[10] = u'#';
    EXPECT_EQ(win::nameFromBytes(name.data(), name.size(), buf, 10), -1);
    EXPECT_EQ(buf[10], u'#');
    EXPECT_EQ(win::nameFromBytes(name.data(), name.size(), buf, 11), 10);
    const std::string emoji = "\xf0\x9f\x98\x80";  // 4 bytes, 2 units: fits a buffer of 3
    EXPECT_EQ(win::nameFromBytes(emoji.data(), emoji.size(), buf, 3), 2);
}

class WinPathPaths : public ::testing::Test {
protected:
    void SetUp() override {
        table_ = {win::DriveMount{'C', "/", "", "", 0, 0, 0},
                  win::DriveMount{'E', QByteArray::fromStdString(tree_.path()), "", "", 0, 0, 0},
                  win::DriveMount{'F', QByteArray::fromStdString(tree_.path() + "/usb"), "", "", 0, 0, 0}};
        win::setDriveTableForTests(&table_);
    }
    void TearDown() override { win::setDriveTableForTests(nullptr); }

    fixture::TempTree tree_;
    std::vector<win::DriveMount> table_;
};

// Catches wrong letters, lost trailing separators and unescaped names on the way in.
TEST_F(WinPathPaths, WindowsFormToLinux) {
    const QByteArray root = QByteArray::fromStdString(tree_.path());
    const struct {
        QString win;
        bool ok;
        QByteArray linux;
    } cases[] = {
        {"C:\\", true, "/"},
        {"C:", true, "/"},
        {"c:\\etc\\", true, "/etc/"},
        {"E:\\a\\b\\", true, root + "/a/b/"},
        {"F:\\x", true, root + "/usb/x"},
        {QString::fromUtf16(u"E:\\a\uF05Cb\\\xDCFF\\"), true, root + "/a\\b/\xff/"},
        {"Q:\\", false, ""},
        {"C", false, ""},
        {"C:relative", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.win.toStdString());
        bool ok = !c.ok;
        const QByteArray got = win::toLinuxPath(c.win, &ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(got, c.linux);
        }
    }
}

// Catches a prefix match that is not a whole component (/x/usb2 taken for /x/usb) and
// odd names that do not come back out.
TEST_F(WinPathPaths, LinuxToWindowsFormByLongestWholeComponent) {
    const fixture::Dir root = tree_.root();
    root.mkdir("usb").mkdir("in");
    root.mkdir("usb2").mkdir("x\xff\\y");
    const std::string r = tree_.path();
    // Deeper than PATH_MAX: resolved beyond what realpath takes.
    std::string deep = r;
    std::u16string deepWin;
    {
        fixture::Dir d = root.mkdir(std::string(200, 'p'));
        deep += "/" + std::string(200, 'p');
        deepWin += std::u16string(200, u'p');
        for (int i = 0; i < 24; ++i) {
            d = d.mkdir(std::string(200, 'p'));
            deep += "/" + std::string(200, 'p');
            deepWin += u"\\" + std::u16string(200, u'p');
        }
        d.symlink("linked", "/");
    }
    const struct {
        std::string linux;
        bool ok;
        std::u16string win;
    } cases[] = {
        {r + "/usb/in", true, u"F:\\in"},
        {r + "/usb", true, u"F:\\"},
        {r + "/usb/../usb2", true, u"E:\\usb2"},
        {r + "/usb2/x\xff\\y", true, u"E:\\usb2\\x\xDCFF\uF05Cy"},
        {r, true, u"E:\\"},
        {"/", true, u"C:\\"},
        {r + "/missing", false, u""},
        {deep, true, u"E:\\" + deepWin},
        {deep + "/linked", false, u""},  // a link past PATH_MAX is not taken for a folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.linux);
        bool ok = !c.ok;
        const QString got = win::fromLinuxPath(QByteArray::fromStdString(c.linux), &ok);
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(units(got), c.win);
            // And back again: the folder picked is the folder entered.
            // (A path past PATH_MAX is given in its canonical form already.)
            char* real = ::realpath(c.linux.c_str(), nullptr);
            const QByteArray expected = real ? QByteArray(real) : QByteArray::fromStdString(c.linux);
            std::free(real);
            QByteArray back = win::toLinuxPath(got);
            if (back.size() > 1 && back.endsWith('/')) back.chop(1);
            EXPECT_EQ(back, expected);
        }
    }
}

}  // namespace
