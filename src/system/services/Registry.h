#pragma once
// HKEY_CLASSES_ROOT as an in-memory tree. At start it holds the registration of the
// built-in spreadsheet engine, which stands in for Excel's automation server; tests
// empty it and fill it with the cases they need.

#include "system/services/SystemServices.h"

#include <QByteArray>
#include <QString>
#include <map>
#include <memory>
#include <mutex>

namespace win {

// The class identifier under which the built-in engine is registered.
extern const char16_t kEngineClsidText[];
// The versioned program identifier it registers.
extern const char kEngineVersionedProgId[];

class Registry {
public:
    Registry();
    ~Registry();

    // Removes every key (open handles then fail).
    void clear();
    // The registration of the built-in engine, its server being `serverCommand`.
    void seedEngine(const QByteArray& serverCommand);
    // Creates the key (and the keys above it) without touching its values.
    void createKey(const QString& path);
    // Sets a value ("" is the default value), creating the key as needed.
    void setValue(const QString& path, const QString& name, const QByteArray& data);
    void removeKey(const QString& path);

    LONG open(HKEY key, const QString& subKey, HKEY* result);
    LONG queryValue(HKEY key, const char* valueName, DWORD* type, uint8_t* data, DWORD* dataSize);
    LONG close(HKEY key);
    // The default value of a key under HKEY_CLASSES_ROOT, or nothing.
    bool defaultValue(const QString& path, QByteArray* value);
    // Handles not closed yet.
    int openHandles();

private:
    struct Key;
    Key* find(const QString& path);
    Key* make(const QString& path);
    QString pathOf(HKEY key);

    std::recursive_mutex mutex_;
    std::unique_ptr<Key> root_;
    std::map<HKEY, QString> handles_;
    HKEY nextHandle_ = 0x1000;
};

// The registry the Linux services use. Tests change it through this.
Registry& registryForTests();
// Puts the registry back as the program starts with it: the engine's registration only.
void resetRegistryForTests();
// Texts handed out by StringFromCLSID / ProgIDFromCLSID and not released yet.
int outstandingTaskMemory();

// Registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and back.
QString clsidToText(const CLSID& clsid);
bool clsidFromText(QStringView text, CLSID* clsid);

}  // namespace win
