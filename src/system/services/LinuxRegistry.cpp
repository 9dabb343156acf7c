// The registry (HKEY_CLASSES_ROOT) and the class-identifier services over it.
#include "system/services/Registry.h"

#include "system/services/LinuxServices.h"
#include "system/services/WinPath.h"

#include <QStringList>

#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace win {

// Keeps an in-memory registry tree and answers the registry and class-identifier calls from it.
// The tree is created and seeded with the engine's entries at first use, and the service methods
// at the end reach it through one shared instance. An open handle stands for a path, not a key, so
// each query walks the tree again from the root. Public registry operations take the same
// recursive mutex, since seeding calls setValue while holding it. Texts handed to callers are
// allocated here, counted, and must come back through CoTaskMemFree.
const char16_t kEngineClsidText[] = u"{3C8F5A21-9D47-4E6B-B1F0-72A4C5E9D813}";
const char kEngineVersionedProgId[] = "Excel.Application.16";

namespace {

constexpr LONG kErrorInvalidHandle = 6;
constexpr LONG kErrorInvalidParameter = 87;
constexpr HRESULT kClassNotRegistered = static_cast<HRESULT>(0x80040154u);
constexpr HRESULT kInvalidArgument = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000Eu);

// Texts given out and not yet freed; atomic because the class-identifier calls change it without
// the registry mutex.
std::atomic<int> g_taskMemory{0};

// Skipping empty parts makes "A\\" and "A" the same key and an empty path the root.
QStringList components(const QString& path) {
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// Applied to key and value names on storing and on lookup alike; leaving it out on one side would
// make names unfindable.
QString fold(const QString& name) { return name.toCaseFolded(); }

// The size counts UTF-16 units plus one for the terminator. Null means the allocation failed, and
// then nothing is counted.
char16_t* taskText(const QString& text) {
    auto* p = static_cast<char16_t*>(std::malloc(size_t(text.size() + 1) * sizeof(char16_t)));
    if (!p) return nullptr;
    std::memcpy(p, text.utf16(), size_t(text.size()) * sizeof(char16_t));
    p[text.size()] = 0;
    ++g_taskMemory;
    return p;
}

// Needs a non-null, zero-terminated text; the callers test for null first.
QString fromWide(const char16_t* text) {
    qsizetype n = 0;
    while (text[n]) ++n;
    return QString(reinterpret_cast<const QChar*>(text), n);
}

int hexValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= '0' && u <= '9') return u - '0';
    if (u >= 'a' && u <= 'f') return u - 'a' + 10;
    if (u >= 'A' && u <= 'F') return u - 'A' + 10;
    return -1;
}

// The program's own command line: its executable, in the program's path form.
QByteArray programServerCommand() {
    char exe[PATH_MAX];
    // readlink writes no terminator, so the length it returns is what bounds the text.
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    const QByteArray exePath(exe, n);
    bool ok = false;
    const QString mapped = fromLinuxPath(exePath, &ok);
    // A path with no program form is registered as the plain Linux path; an unreadable link gives
    // an empty command.
    return ok ? mapped.toUtf8() : exePath;
}

}  // namespace

struct Registry::Key {
    // The spelling used when the key was first made; lookups go by the folded name in the parent's
    // map.
    QString name;
    std::map<QString, std::unique_ptr<Key>> children;  // by folded name
    std::map<QString, QByteArray> values;              // "" is the default value
};

Registry::Registry() : root_(std::make_unique<Key>()) {}
Registry::~Registry() = default;

void Registry::clear() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // Only the keys go. Open handles keep their paths and work again once a key exists there.
    root_ = std::make_unique<Key>();
}

// Links names and identifier both ways: "Excel.Application" leads to the identifier through its
// CLSID key, and the identifier leads back to the versioned name through ProgID.
void Registry::seedEngine(const QByteArray& serverCommand) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const QString clsid = QString::fromUtf16(kEngineClsidText);
    const QByteArray description = "Ploverix spreadsheet engine";
    const QString versioned = QString::fromLatin1(kEngineVersionedProgId);
    setValue("Excel.Application", "", description);
    setValue("Excel.Application\\CLSID", "", clsid.toUtf8());
    setValue("Excel.Application\\CurVer", "", versioned.toUtf8());
    setValue(versioned, "", description);
    setValue(versioned + "\\CLSID", "", clsid.toUtf8());
    setValue("CLSID\\" + clsid, "", description);
    setValue("CLSID\\" + clsid + "\\LocalServer32", "", serverCommand);
    setValue("CLSID\\" + clsid + "\\ProgID", "", versioned.toUtf8());
    setValue("CLSID\\" + clsid + "\\VersionIndependentProgID", "", "Excel.Application");
}

// Call with the mutex held, and use the pointer only while holding it: removeKey or clear may
// destroy the key afterwards.
Registry::Key* Registry::find(const QString& path) {
    Key* k = root_.get();
    for (const QString& part : components(path)) {
        auto it = k->children.find(fold(part));
        if (it == k->children.end()) return nullptr;
        k = it->second.get();
    }
    return k;
}

// Like find, but creates each missing level, so a value can be set before its parents exist.
Registry::Key* Registry::make(const QString& path) {
    Key* k = root_.get();
    for (const QString& part : components(path)) {
        std::unique_ptr<Key>& child = k->children[fold(part)];
        if (!child) {
            child = std::make_unique<Key>();
            child->name = part;
        }
        k = child.get();
    }
    return k;
}

void Registry::createKey(const QString& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    make(path);
}

void Registry::setValue(const QString& path, const QString& name, const QByteArray& data) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    make(path)->values[fold(name)] = data;
}

void Registry::removeKey(const QString& path) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    QStringList parts = components(path);
    // An empty path names the root, which is not removable.
    if (parts.isEmpty()) return;
    const QString last = parts.takeLast();
    // Erasing the entry destroys the whole subtree, since each key owns its children. A missing
    // parent or key is silently accepted.
    if (Key* parent = find(parts.join(QLatin1Char('\\')))) parent->children.erase(fold(last));
}

// The root's path is the empty string, so an unknown handle needs a different answer.
QString Registry::pathOf(HKEY key) {
    if (key == HKEY_CLASSES_ROOT) return QString();
    auto it = handles_.find(key);
    return it == handles_.end() ? QString(QChar(0)) : it->second;  // NUL: no such handle
}

LONG Registry::open(HKEY key, const QString& subKey, HKEY* result) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    if (!result) return kErrorInvalidParameter;
    *result = 0;
    const QString base = pathOf(key);
    if (base == QString(QChar(0))) return kErrorInvalidHandle;
    // The root adds no prefix. An empty subKey under another key leaves a trailing separator,
    // which components drops, and so opens that key again.
    const QString path = base.isEmpty() ? subKey : base + "\\" + subKey;
    if (!find(path)) return ERROR_FILE_NOT_FOUND;
    const HKEY handle = nextHandle_++;
    handles_[handle] = path;
    *result = handle;
    return ERROR_SUCCESS;
}

// For "abc", needed is 4: a null data reports 4 and succeeds, a buffer of 3 reports 4 with
// ERROR_MORE_DATA and is left unwritten, and a buffer of 4 receives the text and its terminator.
LONG Registry::queryValue(HKEY key, const char* valueName, DWORD* type, uint8_t* data, DWORD* dataSize) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    const QString path = pathOf(key);
    if (path == QString(QChar(0))) return kErrorInvalidHandle;
    Key* k = find(path);
    if (!k) return kErrorInvalidHandle;  // removed while open
    auto it = k->values.find(fold(QString::fromUtf8(valueName ? valueName : "")));
    if (it == k->values.end()) return ERROR_FILE_NOT_FOUND;
    const QByteArray& bytes = it->second;
    const DWORD needed = DWORD(bytes.size() + 1);  // the terminator counts
    if (data && !dataSize) return kErrorInvalidParameter;
    if (type) *type = REG_SZ;
    if (!data) {
        if (dataSize) *dataSize = needed;
        return ERROR_SUCCESS;
    }
    if (*dataSize < needed) {
        *dataSize = needed;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, bytes.constData(), size_t(bytes.size()));
    data[bytes.size()] = 0;
    *dataSize = needed;
    return ERROR_SUCCESS;
}

LONG Registry::close(HKEY key) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    // The predefined root has no table entry, so closing it succeeds and changes nothing.
    if (key == HKEY_CLASSES_ROOT) return ERROR_SUCCESS;
    return handles_.erase(key) ? ERROR_SUCCESS : kErrorInvalidHandle;
}

bool Registry::defaultValue(const QString& path, QByteArray* value) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    Key* k = find(path);
    if (!k) return false;
    // The default value is stored under the folded empty name, which a null QString equals.
    auto it = k->values.find(QString());
    if (it == k->values.end()) return false;
    *value = it->second;
    return true;
}

int Registry::openHandles() {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    return int(handles_.size());
}

Registry& registryForTests() {
    // Never deleted, so services called during shutdown still find it; the static initializer
    // seeds it once even when threads race.
    static Registry* registry = [] {
        auto* r = new Registry;
        r->seedEngine(programServerCommand());
        return r;
    }();
    return *registry;
}

void resetRegistryForTests() {
    Registry& r = registryForTests();
    r.clear();
    r.seedEngine(programServerCommand());
}

int outstandingTaskMemory() { return g_taskMemory.load(); }

// Upper-case digits in the 38-character form that clsidFromText reads: two bytes of Data4 before
// the last dash, six after it.
QString clsidToText(const CLSID& c) {
    QString s = QString::asprintf("{%08X-%04X-%04X-%02X%02X-", c.Data1, unsigned(c.Data2), unsigned(c.Data3),
                                  unsigned(c.Data4[0]), unsigned(c.Data4[1]));
    for (int i = 2; i < 8; ++i) s += QString::asprintf("%02X", unsigned(c.Data4[i]));
    return s + "}";
}

// Writes the result only when the whole text is valid; hex digits of either case are accepted.
bool clsidFromText(QStringView t, CLSID* clsid) {
    if (t.size() != 38 || t[0] != QLatin1Char('{') || t[37] != QLatin1Char('}')) return false;
    for (int dash : {9, 14, 19, 24})
        if (t[dash] != QLatin1Char('-')) return false;
    auto hex = [&](int from, int digits, uint64_t* out) {
        uint64_t v = 0;
        for (int i = from; i < from + digits; ++i) {
            const int h = hexValue(t[i]);
            if (h < 0) return false;
            v = (v << 4) | uint64_t(h);
        }
        *out = v;
        return true;
    };
    uint64_t d1, d2, d3, b;
    CLSID c;
    if (!hex(1, 8, &d1) || !hex(10, 4, &d2) || !hex(15, 4, &d3)) return false;
    c.Data1 = uint32_t(d1);
    c.Data2 = uint16_t(d2);
    c.Data3 = uint16_t(d3);
    // Start of each byte's two digits; the step from 22 to 25 passes the dash at 24. In the
    // engine's identifier, 20 gives B1, 22 gives F0 and 25 gives 72.
    const int bytePos[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        if (!hex(bytePos[i], 2, &b)) return false;
        c.Data4[i] = uint8_t(b);
    }
    *clsid = c;
    return true;
}

LONG LinuxServices::RegOpenKeyA(HKEY key, const QString& subKey, HKEY* result) {
    return registryForTests().open(key, subKey, result);
}

LONG LinuxServices::RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type,
                                     uint8_t* data, DWORD* dataSize) {
    return registryForTests().queryValue(key, valueName, type, data, dataSize);
}

LONG LinuxServices::RegCloseKey(HKEY key) { return registryForTests().close(key); }

HRESULT LinuxServices::CLSIDFromProgID(const char16_t* progId, CLSID* clsid) {
    if (!progId || !clsid) return kInvalidArgument;
    *clsid = CLSID{};
    QByteArray text;
    if (!registryForTests().defaultValue(fromWide(progId) + "\\CLSID", &text)) return CO_E_CLASSSTRING;
    return clsidFromText(QString::fromUtf8(text), clsid) ? S_OK : CO_E_CLASSSTRING;
}

HRESULT LinuxServices::StringFromCLSID(const CLSID& clsid, char16_t** text) {
    if (!text) return kInvalidArgument;
    *text = taskText(clsidToText(clsid));
    return *text ? S_OK : kOutOfMemory;
}

HRESULT LinuxServices::CLSIDFromString(const char16_t* text, CLSID* clsid) {
    if (!text || !clsid) return kInvalidArgument;
    *clsid = CLSID{};
    return clsidFromText(fromWide(text), clsid) ? S_OK : CO_E_CLASSSTRING;
}

// Returns the versioned name for the seeded engine, so a round trip from "Excel.Application" ends
// in "Excel.Application.16".
HRESULT LinuxServices::ProgIDFromCLSID(const CLSID& clsid, char16_t** progId) {
    if (!progId) return kInvalidArgument;
    *progId = nullptr;
    QByteArray text;
    if (!registryForTests().defaultValue("CLSID\\" + clsidToText(clsid) + "\\ProgID", &text) || text.isEmpty())
        return kClassNotRegistered;
    *progId = taskText(QString::fromUtf8(text));
    return *progId ? S_OK : kOutOfMemory;
}

// Takes only texts made by taskText: each call lowers the count that taskText raised.
void LinuxServices::CoTaskMemFree(void* memory) {
    if (!memory) return;
    --g_taskMemory;
    std::free(memory);
}

}  // namespace win
