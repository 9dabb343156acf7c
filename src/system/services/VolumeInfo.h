#pragma once
// Volume facts of a lettered mount (label, serial number, file-system name), read
// without root: file-system ioctls, udev's database, /dev/disk/by-uuid, statvfs.

#include "system/services/Drives.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <sys/types.h>

namespace win {

struct VolumeFacts {
    QByteArray label;
    uint32_t serial = 0;
    QByteArray fileSystemName;
    uint32_t maximumComponentLength = 255;
    uint32_t fileSystemFlags = 0;
};

// The 32-bit serial number a UUID text gives: FAT's "1A2B-3C4D" as it is, NTFS's 64-bit
// serial (16 hex digits) by its low 32 bits, a 128-bit UUID by its first four bytes.
// Empty, malformed or all-zero UUIDs give nothing.
std::optional<uint32_t> serialFromUuid(QByteArrayView uuid);
// The raw UUID bytes a file system reports (FS_IOC_GETFSUUID) as hex digits, the form
// serialFromUuid reads; empty for a length of 0 or more than 16.
QByteArray uuidBytesAsText(const uint8_t* bytes, size_t length);
// The serial number of a network share: a hash of its source.
uint32_t serialOfSource(QByteArrayView source);
// The file-system name as Windows shows it (FAT, FAT32, exFAT, NTFS, CDFS, UDF), others
// in upper case. `fatVersion` is udev's ID_FS_VERSION, `clusters` the block count.
QByteArray windowsFileSystemName(QByteArrayView fsType, QByteArrayView udevFsType,
                                 QByteArrayView fatVersion, uint64_t clusters);
// One property ("E:ID_FS_LABEL=...") of a udev database record; nullopt when absent.
std::optional<QByteArray> udevProperty(QByteArrayView record, QByteArrayView name);
// udev's "\x20"-style escapes of ID_FS_LABEL_ENC.
QByteArray decodeUdevEscapes(QByteArrayView text);

// The block device under a mount (0 when it has none), and udev's record of it.
dev_t blockDeviceOf(const DriveMount& drive);
QByteArray udevRecordOf(dev_t device);
// The UUID of a block device from udev or the /dev/disk/by-uuid links; empty if unknown.
QByteArray uuidOfDevice(dev_t device);

// Reads the facts of a mount; false when its root cannot be reached. Blocks as long
// as the file system does: callers bound it (BoundedCall.h).
bool readVolumeFacts(const DriveMount& drive, VolumeFacts* facts);

}  // namespace win
