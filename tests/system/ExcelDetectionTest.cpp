// Excel detection over the layer's registry.
#include "system/ExcelDetection.h"
#include "system/services/Registry.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

// Runs the Excel lookups in gen against a test registry that is filled with good, partial and odd
// registrations. Detection follows a chain: the program identifier leads to a class identifier,
// whose own key holds the server path and the versioned identifier. Other tests call the registry
// and class identifier services underneath directly, and the last checks the text copy, which
// needs no registry. Tests also watch shared counters of open keys and task memory, so a lookup
// must release what it takes even when it fails midway.
const QString kClsid = QStringLiteral("{11111111-2222-3333-4455-66778899AABB}");

// Each test starts from an empty registry and leaves the program's own behind.
class ExcelDetection : public ::testing::Test {
protected:
    // Without this the program's own registration, which counts as Excel, could satisfy the cases
    // that expect nothing to be found.
    void SetUp() override { win::registryForTests().clear(); }
    void TearDown() override { win::resetRegistryForTests(); }
    win::Registry& reg() { return win::registryForTests(); }
};

struct DetectionCase {
    const char* what;
    std::function<void(win::Registry&)> fill;
    // Independent of version: an emptied description gives false here while the version still
    // reads 16.
    bool registered;
    int32_t version;
};

// Catches each way a broken or partial registration could still count as Excel, and
// wrong versions read from the versioned identifier.
TEST_F(ExcelDetection, Table) {
    // Builds a complete registration that a case then damages in one place. The returned lambda
    // holds its own copy of progId because it runs after this call has ended.
    auto full = [](const QByteArray& progId) {
        return [progId](win::Registry& r) {
            r.setValue("Excel.Application", "", "Excel");
            r.setValue("Excel.Application\\CLSID", "", kClsid.toUtf8());
            r.setValue("CLSID\\" + kClsid + "\\LocalServer32", "", "C:\\excel.exe");
            r.setValue("CLSID\\" + kClsid + "\\ProgID", "", progId);
        };
    };
    // 6 + 300 + 3 = 309 characters, so the ".16" starts at index 306, past the first 255, and the
    // expected version is 0.
    const QByteArray longId = "Excel." + QByteArray(300, 'x') + ".16";
    const DetectionCase cases[] = {
        {"empty registry", [](win::Registry&) {}, false, 0},
        {"description only", [](win::Registry& r) { r.setValue("Excel.Application", "", "Excel"); }, false, 0},
        {"empty description",
         [&](win::Registry& r) {
             full("Excel.Application.16")(r);
             // Only the description is emptied. The path through CLSID to ProgID stays whole, so
             // 16 is still found.
             r.setValue("Excel.Application", "", "");
         },
         false, 16},
        {"no LocalServer32 key",
         [&](win::Registry& r) {
             full("Excel.Application.16")(r);
             r.removeKey("CLSID\\" + kClsid + "\\LocalServer32");
         },
         false, 16},
        {"LocalServer32 empty",
         [&](win::Registry& r) {
             full("Excel.Application.16")(r);
             r.setValue("CLSID\\" + kClsid + "\\LocalServer32", "", "");
         },
         false, 16},
        {"LocalServer32 without default value",
         [&](win::Registry& r) {
             full("Excel.Application.16")(r);
             r.removeKey("CLSID\\" + kClsid + "\\LocalServer32");
             // The key is removed first because a default value left in place would still count;
             // writing a named value then brings the key back without a default.
             r.setValue("CLSID\\" + kClsid + "\\LocalServer32", "ThreadingModel", "Apartment");
         },
         false, 16},
        {"CLSID key empty",
         [&](win::Registry& r) {
             full("Excel.Application.16")(r);
             // Both the server path and the ProgID are reached through this value, so emptying it
             // loses the version as well.
             r.setValue("Excel.Application\\CLSID", "", "");
         },
         false, 0},
        {"version 7", full("Excel.Application.7"), true, 7},
        {"version 8", full("Excel.Application.8"), true, 8},
        {"version 16", full("Excel.Application.16"), true, 16},
        {"no number", full("Excel.Application"), true, 0},
        {"no dot: whole text is the number", full("11"), true, 11},
        {"longer than 255", full(longId), true, 0},
        {"unit above 255", full("Excel.Application.\xe2\x82\xac" "16"), true, 0},
        {"no ProgID key", [&](win::Registry& r) {
             // The "x" is never read, since its key goes on the next line. A missing ProgID costs
             // only the version, not the registration.
             full("x")(r);
             r.removeKey("CLSID\\" + kClsid + "\\ProgID");
         }, true, 0},
        {"keys in another case",
         [](win::Registry& r) {
             r.setValue("excel.application", "", "Excel");
             // The stored identifier is lower case while the keys below carry it in upper case, so
             // the lookup must ignore case in the joined path too.
             r.setValue("EXCEL.APPLICATION\\clsid", "", kClsid.toLower().toUtf8());
             r.setValue("clsid\\" + kClsid + "\\localserver32", "", "C:\\excel.exe");
             r.setValue("Clsid\\" + kClsid + "\\progid", "", "Excel.Application.12");
         },
         true, 12},
    };
    for (const DetectionCase& c : cases) {
        // SetUp runs once for the whole table, so keys left by one case could complete the partial
        // registration of the next.
        reg().clear();
        c.fill(reg());
        // Compared with a starting count rather than 0, so that blocks already outstanding do not
        // fail the case.
        const int before = win::outstandingTaskMemory();
        EXPECT_EQ(gen::IsServerRegistered("Excel.Application", "LocalServer32"), c.registered) << c.what;
        EXPECT_EQ(gen::GetExcelVersion(), c.version) << c.what;
        EXPECT_EQ(win::outstandingTaskMemory(), before) << c.what << ": texts not released";
        EXPECT_EQ(reg().openHandles(), 0) << c.what << ": keys left open";
    }
}

// Catches the program's own registration missing or pointing nowhere: without it the
// workbook output would never be offered.
TEST_F(ExcelDetection, BuiltInEngineIsRegisteredAsVersion16) {
    // SetUp has emptied the registry; this puts the program's own entries back.
    win::resetRegistryForTests();
    EXPECT_TRUE(gen::IsServerRegistered("Excel.Application", "LocalServer32"));
    EXPECT_EQ(gen::GetExcelVersion(), 16);
    const QString server =
        gen::ReadDefaultValue(win::HKEY_CLASSES_ROOT, "CLSID\\" + QString::fromUtf16(win::kEngineClsidText) + "\\LocalServer32");
    EXPECT_TRUE(server.endsWith(QStringLiteral("ploverix_tests"))) << server.toStdString();
}

// Catches default values read with their terminator, past an embedded NUL, or from a
// key that has none.
TEST_F(ExcelDetection, ReadDefaultValue) {
    reg().setValue("A", "", "abc");
    reg().setValue("A\\Empty", "", "");
    reg().createKey("A\\NoDefault");
    // The explicit length keeps all five bytes; built from the bare literal, the array would end
    // at the NUL and test nothing.
    reg().setValue("A\\Nul", "", QByteArray("ab\0cd", 5));
    // The literal is split because the "e" would otherwise be read as another hex digit of the
    // escape before it.
    reg().setValue("A\\Utf8", "", "Gr\xc3\xbc\xc3\x9f" "e");
    const struct {
        const char* key;
        QString value;
    } cases[] = {{"A", "abc"},   {"A\\Empty", ""}, {"A\\NoDefault", ""}, {"A\\Missing", ""},
                 {"Nul", ""},    {"A\\Nul", "ab"}, {"a\\utf8", QString::fromUtf8("Grüße")}};
    // An empty and a null QString compare equal, so these cases don't tell a missing key from an
    // empty value.
    for (const auto& c : cases)
        EXPECT_EQ(gen::ReadDefaultValue(win::HKEY_CLASSES_ROOT, c.key), c.value) << c.key;
    // "A" exists under the classes root, so an empty result shows that the root handle is
    // respected.
    EXPECT_EQ(gen::ReadDefaultValue(0x1234, "A"), QString());
    EXPECT_EQ(reg().openHandles(), 0);
}

// Catches a size query that leaves out the terminator, a short buffer being overrun,
// and failed opens that leave a usable handle.
TEST_F(ExcelDetection, RegistryQueryContract) {
    reg().setValue("K", "", "abc");
    win::SystemServices& svc = win::linuxServices();
    // Starts non-zero so that the 0 below can only come from the failed open.
    win::HKEY key = 77;
    EXPECT_NE(svc.RegOpenKeyA(win::HKEY_CLASSES_ROOT, "Missing", &key), win::ERROR_SUCCESS);
    EXPECT_EQ(key, 0);
    ASSERT_EQ(svc.RegOpenKeyA(win::HKEY_CLASSES_ROOT, "K", &key), win::ERROR_SUCCESS);
    win::DWORD size = 0, type = 0;
    EXPECT_EQ(svc.RegQueryValueExA(key, "", nullptr, &type, nullptr, &size), win::ERROR_SUCCESS);
    // Three characters and the terminator.
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(type, win::REG_SZ);
    uint8_t small[3] = {9, 9, 9};
    win::DWORD smallSize = 3;
    EXPECT_EQ(svc.RegQueryValueExA(key, "", nullptr, nullptr, small, &smallSize), win::ERROR_MORE_DATA);
    // The needed size comes back even on failure, so a caller can allocate and ask again; the 9
    // below shows the short buffer was left alone.
    EXPECT_EQ(smallSize, 4u);
    EXPECT_EQ(small[0], 9);
    uint8_t buf[4] = {};
    win::DWORD bufSize = 4;
    // A null name means the default value, just as "" does.
    EXPECT_EQ(svc.RegQueryValueExA(key, nullptr, nullptr, nullptr, buf, &bufSize), win::ERROR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(buf), "abc");
    EXPECT_EQ(svc.RegCloseKey(key), win::ERROR_SUCCESS);
    EXPECT_NE(svc.RegCloseKey(key), win::ERROR_SUCCESS);
    // The handle is stale after the close, so it must be refused rather than still reach "K".
    EXPECT_NE(svc.RegQueryValueExA(key, "", nullptr, nullptr, nullptr, &size), win::ERROR_SUCCESS);
}

// Catches identifiers that do not survive text and back, and malformed texts accepted.
TEST_F(ExcelDetection, ClassIdentifierTexts) {
    win::SystemServices& svc = win::linuxServices();
    win::CLSID id{};
    ASSERT_EQ(svc.CLSIDFromString(reinterpret_cast<const char16_t*>(kClsid.utf16()), &id), win::S_OK);
    EXPECT_EQ(id.Data1, 0x11111111u);
    EXPECT_EQ(id.Data4[7], 0xBB);
    char16_t* text = nullptr;
    ASSERT_EQ(svc.StringFromCLSID(id, &text), win::S_OK);
    EXPECT_EQ(QString::fromUtf16(text), kClsid);
    // The text belongs to the caller and must go back through the task allocator.
    svc.CoTaskMemFree(text);
    // In order: empty, no braces, a non-hex digit, a wrong separator, one digit short.
    for (const char16_t* bad : {u"", u"11111111-2222-3333-4455-66778899AABB", u"{11111111-2222-3333-4455-66778899AABG}",
                                u"{11111111+2222-3333-4455-66778899AABB}", u"{11111111-2222-3333-4455-66778899AAB}"}) {
        win::CLSID out{};
        // A non-zero start proves that a refused text clears the result.
        out.Data1 = 5;
        EXPECT_EQ(svc.CLSIDFromString(bad, &out), win::CO_E_CLASSSTRING) << QString::fromUtf16(bad).toStdString();
        EXPECT_EQ(out.Data1, 0u);
    }
    win::CLSID none{};
    EXPECT_NE(svc.CLSIDFromProgID(u"No.Such.Thing", &none), win::S_OK);
    // A marker that is never dereferenced; the failed call must replace it with null.
    char16_t* progId = reinterpret_cast<char16_t*>(1);
    EXPECT_NE(svc.ProgIDFromCLSID(none, &progId), win::S_OK);
    EXPECT_EQ(progId, nullptr);
}

// Catches a copy that clears the rest of the receiving text, runs past 255 characters,
// or drops units above 255 on the floor.
TEST(CopyWideString, OverwritesOnlyTheStart) {
    QString r = QStringLiteral("XXXXXXXX");
    gen::CopyWideString(u"ab", r);
    // Two letters and a terminator take indexes 0 to 2, and the five X after them stay. The length
    // is given because the text contains a NUL.
    EXPECT_EQ(r, QString::fromUtf16(u"ab\0XXXXX", 8));

    QString empty = QStringLiteral("XX");
    // A null source acts as an empty text: only the terminator is written.
    gen::CopyWideString(nullptr, empty);
    EXPECT_EQ(empty, QString::fromUtf16(u"\0X", 2));

    std::u16string longText(300, u'z');
    QString fixed(255, QChar(0));
    gen::CopyWideString(longText.c_str(), fixed);
    // 255 characters are copied and the terminator lands at index 255, so a receiver of 255 grows
    // by one.
    EXPECT_EQ(fixed.size(), 256);
    EXPECT_EQ(fixed.indexOf(QChar(0)), 255);

    QString wide = QStringLiteral("....");
    gen::CopyWideString(u"\u00e9\u0416", wide);
    // U+00E9 fits in 255 and is kept, U+0416 becomes "?", the terminator takes index 2 and the
    // last dot survives.
    EXPECT_EQ(wide, QString::fromUtf16(u"\u00e9?\0.", 4));
}

}  // namespace
