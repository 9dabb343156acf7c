// Excel detection from the registry.
#include "system/ExcelDetection.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace gen {
namespace {

constexpr int kMaxIdentifierLength = 255;

// The text of a QString up to its first NUL, as the fixed-length texts are read.
QString upToNul(const QString& s) {
    const qsizetype nul = s.indexOf(QChar(0));
    return nul < 0 ? s : s.left(nul);
}

// The whole number at the start of `text` (blanks before it skipped); 0 when there is
// none, the int32 limits when it does not fit.
int32_t leadingNumber(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && (text[i] == QLatin1Char(' ') || text[i] == QLatin1Char('\t'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == QLatin1Char('-') || text[i] == QLatin1Char('+')))
        negative = text[i++] == QLatin1Char('-');
    int64_t value = 0;
    for (; i < text.size() && text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9'); ++i) {
        value = value * 10 + (text[i].unicode() - '0');
        if (value > int64_t(std::numeric_limits<int32_t>::max()) + 1) break;
    }
    if (negative) value = -value;
    if (value > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
    if (value < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
    return int32_t(value);
}

}  // namespace

QString ReadDefaultValue(win::HKEY RootKey, const QString& SubKey) {
    win::SystemServices& svc = win::services();
    win::HKEY key = 0;
    svc.RegOpenKeyA(RootKey, SubKey, &key);
    win::DWORD type = 0, size = 0;
    svc.RegQueryValueExA(key, "", nullptr, &type, nullptr, &size);
    // One byte more than asked for, never handed to the service, so that the buffer
    // always exists and a value that fills it completely still ends in a NUL.
    std::vector<uint8_t> buffer(size_t(size) + 1, 0);
    win::DWORD inOut = size;
    const win::LONG result = svc.RegQueryValueExA(key, "", nullptr, &type, buffer.data(), &inOut);
    QString value;
    if (result == win::ERROR_SUCCESS) {
        const char* bytes = reinterpret_cast<const char*>(buffer.data());
        value = QString::fromUtf8(bytes, qsizetype(strnlen(bytes, size)));
    }
    svc.RegCloseKey(key);
    return value;
}

bool IsServerRegistered(const QString& ProgId, const QString& ServerKey) {
    if (ReadDefaultValue(win::HKEY_CLASSES_ROOT, ProgId).isEmpty()) return false;
    const QString clsid = ReadDefaultValue(win::HKEY_CLASSES_ROOT, ProgId + QStringLiteral("\\CLSID"));
    if (clsid.isEmpty()) return false;
    return !ReadDefaultValue(win::HKEY_CLASSES_ROOT, QStringLiteral("CLSID\\") + clsid + QLatin1Char('\\') + ServerKey)
                .isEmpty();
}

void CopyWideString(const char16_t* source, QString& receiving) {
    // At most 255 characters and a terminator; longer identifiers are cut there rather
    // than written past the store. A unit that is no single byte becomes "?", as a
    // conversion to a one-byte code page shows it.
    QString stored;
    if (source) {
        for (int i = 0; i < kMaxIdentifierLength && source[i] != 0; ++i)
            stored += source[i] <= 0xFF ? QChar(source[i]) : QLatin1Char('?');
    }
    stored += QChar(0);
    if (receiving.size() < stored.size()) receiving.resize(stored.size(), QChar(0));
    receiving.replace(0, stored.size(), stored);
}

int32_t GetExcelVersion() {
    win::SystemServices& svc = win::services();
    win::CLSID clsid{};
    svc.CLSIDFromProgID(u"Excel.Application", &clsid);

    QString ClsidText(kMaxIdentifierLength, QChar(0));
    QString ProgIdText(kMaxIdentifierLength, QChar(0));
    char16_t* clsidWide = nullptr;
    svc.StringFromCLSID(clsid, &clsidWide);
    CopyWideString(clsidWide, ClsidText);

    clsid = win::CLSID{};
    const QString clsidText = upToNul(ClsidText);
    svc.CLSIDFromString(reinterpret_cast<const char16_t*>(clsidText.utf16()), &clsid);

    char16_t* progIdWide = nullptr;
    svc.ProgIDFromCLSID(clsid, &progIdWide);
    CopyWideString(progIdWide, ProgIdText);

    if (clsidWide) svc.CoTaskMemFree(clsidWide);
    if (progIdWide) svc.CoTaskMemFree(progIdWide);

    const QString progId = upToNul(ProgIdText);
    const qsizetype dot = progId.lastIndexOf(QLatin1Char('.'));
    return leadingNumber(dot < 0 ? QStringView(progId) : QStringView(progId).mid(dot + 1));
}

}  // namespace gen
