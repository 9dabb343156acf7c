#pragma once
// Stateless procedures shared by the main window: drives and volumes, Excel detection,
// file names, rounding.

#include "support/forms/Forms.h"
#include "system/services/modSharedPloverix.h"

#include <QString>
#include <array>
#include <cstdint>

namespace gen {

// Drives and volumes.
bool IsUsableDrive(const QString& RootPath);
void GetVolumeInfo(const QString& RootPath, QString& VolumeName, QString& SerialText, QString& FileSystemName);
// "XXXX-XXXX" of a 32-bit volume serial number.
QString SerialTextOf(uint32_t serial);
// Fills lstDrives with the usable drive letters (tooltip: the letter's mount point),
// resets all 26 run counters, and shows the two drive buttons when a drive is listed.
void LoadDriveList(forms::ListBox& lstDrives, forms::CommandButton& btnSelectAll,
                   forms::CommandButton& btnUnselectall, int32_t CodeOfA,
                   std::array<int32_t, 26>& DriveRunCounts);

// Excel detection.
bool IsServerRegistered(const QString& ProgId, const QString& ServerKey);
QString ReadDefaultValue(win::HKEY RootKey, const QString& SubKey);
int32_t GetExcelVersion();
// Copies a NUL-terminated wide text (each unit 0..255) over the start of `receiving`.
void CopyWideString(const char16_t* source, QString& receiving);

// File names and rounding.
QString UniqueFileName(const QString& Folder, const QString& BaseName, const QString& Extension);
int32_t RoundUp(double x);

}  // namespace gen
