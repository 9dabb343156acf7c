#pragma once
// Drives and volumes as the main window offers them.

#include <QString>
#include <cstdint>
#include <vector>

namespace gen {

bool IsUsableDrive(const QString& RootPath);
void GetVolumeInfo(const QString& RootPath, QString& VolumeName, QString& SerialText, QString& FileSystemName);
// "XXXX-XXXX" of a 32-bit volume serial number.
QString SerialTextOf(uint32_t serial);

// A drive the program offers: its letter, and the Linux folder it stands for (empty
// where the drive table does not know it).
struct OfferedDrive {
    QString letter;
    QString mountPoint;
};
// The usable drives in letter order; the views list them.
std::vector<OfferedDrive> UsableDrives(int32_t CodeOfA);

}  // namespace gen
