// Drives and volumes as the main window offers them.
#include "system/DriveList.h"

#include "system/services/Drives.h"
#include "system/services/SystemServices.h"

#include <cstring>

namespace gen {

bool IsUsableDrive(const QString& RootPath) {
    // The bounds take in removable, fixed, remote, CD-ROM and RAM disks (2 to 6); unknown (0) and
    // no root directory (1) fall below.
    const win::UINT type = win::services().GetDriveTypeA(RootPath);
    return type >= win::DRIVE_REMOVABLE && type <= win::DRIVE_RAMDISK;
}

QString SerialTextOf(uint32_t serial) {
    // Zero padding to eight digits keeps both halves four long: 0x1A2B3C becomes "001A2B3C", then
    // "001A-2B3C".
    const QString hex = QString::number(serial, 16).toUpper().rightJustified(8, QLatin1Char('0'));
    return hex.left(4) + QLatin1Char('-') + hex.right(4);
}

void GetVolumeInfo(const QString& RootPath, QString& VolumeName, QString& SerialText, QString& FileSystemName) {
    QString root = RootPath;
    if (!root.endsWith(QLatin1Char('\\'))) root += QLatin1Char('\\');
    // Buffers and serial start zeroed because the call's result is not examined: if it writes
    // nothing, both names come out empty and the serial text is "0000-0000".
    char volumeName[261] = {};
    char fileSystemName[261] = {};
    win::DWORD serial = 0, maximumComponentLength = 0, flags = 0;
    win::services().GetVolumeInformationA(root, volumeName, 261, &serial, &maximumComponentLength, &flags,
                                          fileSystemName, 261);
    // A service that filled a buffer to the brim without a NUL must not make us read past it.
    VolumeName = QString::fromUtf8(volumeName, qsizetype(strnlen(volumeName, sizeof volumeName)));
    FileSystemName = QString::fromUtf8(fileSystemName, qsizetype(strnlen(fileSystemName, sizeof fileSystemName)));
    SerialText = SerialTextOf(serial);
}

std::vector<OfferedDrive> UsableDrives(int32_t CodeOfA) {
    const win::DWORD mask = win::services().GetLogicalDrives();
    std::vector<OfferedDrive> drives;
    for (int i = 0; i <= 25; ++i) {
        // Bit i of the mask stands for the i-th letter: with CodeOfA 65, a mask of 12 (bits 2 and
        // 3) lets C and D through to the type test.
        if (!(mask & (win::DWORD(1) << i))) continue;
        const QString letter(QChar(char16_t(CodeOfA + i)));
        if (!IsUsableDrive(letter + QStringLiteral(":\\"))) continue;
        drives.push_back({letter, QString::fromUtf8(win::mountPointOf(letter[0]))});
    }
    return drives;
}

}  // namespace gen
