#pragma once
// Whether a spreadsheet application is registered, and which version, read from the
// layer's registry.

#include "system/services/SystemServices.h"

#include <QString>
#include <cstdint>

namespace gen {

bool IsServerRegistered(const QString& ProgId, const QString& ServerKey);
QString ReadDefaultValue(win::HKEY RootKey, const QString& SubKey);
int32_t GetExcelVersion();
// Copies a NUL-terminated wide text (each unit 0..255) over the start of `receiving`.
void CopyWideString(const char16_t* source, QString& receiving);

}  // namespace gen
