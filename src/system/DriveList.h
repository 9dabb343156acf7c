#pragma once
// Drives and volumes as the main window offers them.

#include "forms/Forms.h"

#include <QString>
#include <array>
#include <cstdint>

namespace gen {

bool IsUsableDrive(const QString& RootPath);
void GetVolumeInfo(const QString& RootPath, QString& VolumeName, QString& SerialText, QString& FileSystemName);
// "XXXX-XXXX" of a 32-bit volume serial number.
QString SerialTextOf(uint32_t serial);
// Fills lstDrives with the usable drive letters (tooltip: the letter's mount point),
// resets all 26 run counters, and shows the two drive buttons when a drive is listed.
void LoadDriveList(forms::ListBox& lstDrives, forms::CommandButton& btnSelectAll,
                   forms::CommandButton& btnUnselectall, int32_t CodeOfA,
                   std::array<int32_t, 26>& DriveRunCounts);

}  // namespace gen
