/*
 * Gathers the label, serial number, file-system name and flags of one mount by asking several
 * sources in turn and keeping the first usable answer. The mount leads to a block device number,
 * that number to a udev record, and the record's properties fill in what ioctls on the mounted
 * folder did not tell. The helpers signal "not known" with an empty or absent value, which sends
 * readVolumeFacts on to its next source. No state is kept between calls.
 */
#include "system/services/VolumeInfo.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstring>

namespace win {
namespace {

constexpr uint32_t kCaseSensitiveSearch = 0x1;
constexpr uint32_t kCasePreservedNames = 0x2;
constexpr uint32_t kUnicodeOnDisk = 0x4;
constexpr uint32_t kReadOnlyVolume = 0x80000;

// Gives -1 for anything but a hex digit, so callers test for a negative value before they use the
// result.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A missing or unreadable file gives the same empty result as an empty one; at most 64 KB is read.
QByteArray readSmallFile(const QByteArray& path) {
    QFile f(QString::fromLocal8Bit(path));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.read(64 * 1024);
}

bool isFatType(QByteArrayView t) { return t == "vfat" || t == "msdos" || t == "fat"; }

// The file system's own UUID ioctl (Linux 6.10 and later; older headers lack it). It needs
// no root and answers also where udev never saw the device (containers, loop mounts).
struct FsUuid2 {
    uint8_t len;
    uint8_t uuid[16];
};
#ifndef FS_IOC_GETFSUUID
#define FS_IOC_GETFSUUID _IOR(0x15, 0, FsUuid2)
#endif
// The structure's size is part of the ioctl number that _IOR builds, so padding here would make
// the kernel see an unknown request.
static_assert(sizeof(FsUuid2) == 17);

QByteArray uuidFromFileSystem(int fd) {
    FsUuid2 answer {};
    if (::ioctl(fd, FS_IOC_GETFSUUID, &answer) != 0) return {};
    return uuidBytesAsText(answer.uuid, answer.len);
}
bool isNtfsType(QByteArrayView t) { return t == "ntfs" || t == "ntfs3"; }

}  // namespace

QByteArray uuidBytesAsText(const uint8_t* bytes, size_t length) {
    if (length == 0 || length > 16) return {};
    return QByteArray(reinterpret_cast<const char*>(bytes), qsizetype(length)).toHex();
}

// Hyphens are skipped wherever they stand, and the count of remaining digits alone picks the form.
// For example, 16 digits "01D2C3B4A5968778" give 0xA5968778.
std::optional<uint32_t> serialFromUuid(QByteArrayView uuid) {
    QByteArray digits;
    for (char c : uuid) {
        if (c == '-') continue;
        if (hexValue(c) < 0) return std::nullopt;
        digits += c;
    }
    QByteArrayView take;
    if (digits.size() == 8) take = QByteArrayView(digits);                 // FAT, exFAT
    else if (digits.size() == 16) take = QByteArrayView(digits).sliced(8);    // NTFS: low half
    else if (digits.size() == 32) take = QByteArrayView(digits).first(8);   // first four bytes
    else return std::nullopt;
    // Tests all the digits, not just the eight taken: a 16-digit UUID whose low half alone is zero
    // still yields the serial 0.
    if (digits.count('0') == digits.size()) return std::nullopt;
    uint32_t v = 0;
    for (char c : take) v = (v << 4) | uint32_t(hexValue(c));
    return v;
}

uint32_t serialOfSource(QByteArrayView source) {
    uint32_t h = 2166136261u;  // FNV-1a: stable across runs and builds
    for (char c : source) {
        // Through unsigned char, so that bytes above 0x7F hash alike whether or not plain char is
        // signed.
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return h;
}

QByteArray windowsFileSystemName(QByteArrayView fsType, QByteArrayView udevFsType,
                                 QByteArrayView fatVersion, uint64_t clusters) {
    if (isFatType(fsType)) {
        // A version known to udev decides before the cluster count, and any version but "FAT32"
        // reads as "FAT".
        if (!fatVersion.isEmpty()) return fatVersion == "FAT32" ? "FAT32" : "FAT";
        // FAT's own rule: 65,525 clusters or more make FAT32.
        return clusters >= 65525 ? "FAT32" : "FAT";
    }
    if (fsType == "exfat") return "exFAT";
    // The type "fuseblk" only says that a FUSE driver serves a block device, so udev's type must
    // confirm NTFS; otherwise the name falls through to "FUSEBLK".
    if (isNtfsType(fsType) || (fsType == "fuseblk" && udevFsType == "ntfs")) return "NTFS";
    if (fsType == "iso9660") return "CDFS";
    if (fsType == "udf") return "UDF";
    return fsType.toByteArray().toUpper();
}

std::optional<QByteArray> udevProperty(QByteArrayView record, QByteArrayView name) {
    // The "=" in the prefix keeps a search for ID_FS_LABEL from matching the ID_FS_LABEL_ENC line.
    const QByteArray prefix = "E:" + name.toByteArray() + "=";
    qsizetype start = 0;
    while (start < record.size()) {
        qsizetype end = record.indexOf('\n', start);
        // The last line may lack a newline; it then runs to the end of the record.
        if (end < 0) end = record.size();
        const QByteArrayView line = record.sliced(start, end - start);
        if (line.startsWith(prefix)) return line.sliced(prefix.size()).toByteArray();
        start = end + 1;
    }
    return std::nullopt;
}

QByteArray decodeUdevEscapes(QByteArrayView text) {
    QByteArray out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Needs the backslash, the "x" and two hex digits, all within the text; anything else is
        // copied as it stands. "A\x20B" becomes "A B": 2 * 16 + 0 = 32, a space.
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' && hexValue(text[i + 2]) >= 0 &&
            hexValue(text[i + 3]) >= 0) {
            out += char(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

dev_t blockDeviceOf(const DriveMount& drive) {
    // btrfs and others report an anonymous device (major 0); the source names the disk.
    if (drive.devMajor != 0) return makedev(drive.devMajor, drive.devMinor);
    struct stat st {};
    if (drive.source.startsWith("/dev/") && ::stat(drive.source.constData(), &st) == 0 && S_ISBLK(st.st_mode))
        return st.st_rdev;
    return 0;
}

QByteArray udevRecordOf(dev_t device) {
    if (device == 0) return {};
    // The record is named by device number: major 8, minor 1 gives "b8:1".
    return readSmallFile("/run/udev/data/b" + QByteArray::number(major(device)) + ":" +
                         QByteArray::number(minor(device)));
}

QByteArray uuidOfDevice(dev_t device) {
    if (device == 0) return {};
    if (auto uuid = udevProperty(udevRecordOf(device), "ID_FS_UUID"); uuid && !uuid->isEmpty()) return *uuid;
    const QDir dir(QStringLiteral("/dev/disk/by-uuid"));
    // QDir::System is needed because the entries are links to block devices, which QDir does not
    // count as regular files.
    for (const QString& name : dir.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot)) {
        struct stat st {};
        const QByteArray link = QFile::encodeName(dir.filePath(name));
        // stat follows the link, so st_rdev is the number of the device it points to, comparable
        // with the one asked for.
        if (::stat(link.constData(), &st) == 0 && S_ISBLK(st.st_mode) && st.st_rdev == device)
            return decodeUdevEscapes(QFile::encodeName(name));
    }
    return {};
}

// Only a failing statvfs makes this return false, and then *facts is left untouched. Each later
// source may fail without ending the call.
bool readVolumeFacts(const DriveMount& drive, VolumeFacts* facts) {
    struct statvfs sv {};
    if (::statvfs(drive.mountPoint.constData(), &sv) != 0) return false;
    VolumeFacts f;
    f.maximumComponentLength = uint32_t(sv.f_namemax);

    // For a network mount the device stays 0, which leaves the udev record empty and every
    // property lookup below without a result.
    const dev_t device = drive.network ? 0 : blockDeviceOf(drive);
    const QByteArray record = udevRecordOf(device);
    const QByteArray udevType = udevProperty(record, "ID_FS_TYPE").value_or(QByteArray());

    const int fd = ::open(drive.mountPoint.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    char label[FSLABEL_MAX + 1] = {};
    bool haveLabel = false;
    std::optional<uint32_t> serial;
    QByteArray fsUuid;
    if (fd >= 0) {
        if (::ioctl(fd, FS_IOC_GETFSLABEL, label) == 0) {
            label[FSLABEL_MAX] = 0;
            // Set even when the label is empty: an answer from the file system itself outranks
            // udev's record, which is asked only if the ioctl fails.
            haveLabel = true;
        }
        if (isFatType(drive.fsType.constData())) {
            __u32 id = 0;
            if (::ioctl(fd, FAT_IOCTL_GET_VOLUME_ID, &id) == 0) serial = uint32_t(id);
        }
        // A RAM disk's UUID is made up afresh at every mount: it keeps its f_fsid serial.
        const bool ramDisk = drive.fsType == "tmpfs" || drive.fsType == "ramfs";
        // Read now, while the folder is open, but used only after the mount's own UUID and udev's
        // have given no serial.
        if (!serial && !drive.network && !ramDisk) fsUuid = uuidFromFileSystem(fd);
        ::close(fd);
    }
    if (haveLabel) {
        f.label = QByteArray(label);
    } else if (auto enc = udevProperty(record, "ID_FS_LABEL_ENC")) {
        f.label = decodeUdevEscapes(*enc);
    } else if (auto plain = udevProperty(record, "ID_FS_LABEL")) {
        f.label = *plain;
    }

    if (!serial && drive.network) serial = serialOfSource(drive.source);
    if (!serial) {
        QByteArray uuid = drive.uuid;
        if (uuid.isEmpty()) uuid = uuidOfDevice(device);
        serial = serialFromUuid(uuid);
        // Not known to udev (or all zeros there): the file system itself may know it.
        if (!serial) serial = serialFromUuid(fsUuid);
    }
    if (!serial) {
        // Last resort: both halves of the 64-bit id are folded together, so a difference in either
        // one shows. 0x0000000100000002 gives 1 ^ 2 = 3.
        const uint64_t fsid = sv.f_fsid;
        serial = uint32_t(fsid) ^ uint32_t(fsid >> 32);
    }
    f.serial = *serial;

    f.fileSystemName = windowsFileSystemName(drive.fsType, udevType,
                                             udevProperty(record, "ID_FS_VERSION").value_or(QByteArray()),
                                             uint64_t(sv.f_blocks));
    // NTFS is recognised by the resulting name rather than the mount type, so that a "fuseblk"
    // mount identified through udev also loses the case-sensitive flag.
    const bool windowsFs = isFatType(drive.fsType) || drive.fsType == "exfat" || f.fileSystemName == "NTFS";
    f.fileSystemFlags = kCasePreservedNames | kUnicodeOnDisk | (windowsFs ? 0 : kCaseSensitiveSearch);
    if (sv.f_flag & ST_RDONLY) f.fileSystemFlags |= kReadOnlyVolume;
    *facts = f;
    return true;
}

}  // namespace win
