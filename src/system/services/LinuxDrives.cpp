// Drives, volumes and free space from the mount table and the file systems' own facts.
#include "system/services/BoundedCall.h"
#include "system/services/Drives.h"
#include "system/services/EnumDir.h"
#include "system/services/LinuxServices.h"
#include "system/services/VolumeInfo.h"
#include "system/services/WinPath.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace win {
namespace {

// The drive of a root path "X:\" or "X:"; nullptr for anything else.
const DriveMount* driveOfRoot(const QString& rootPath) {
    if (rootPath.size() < 2 || rootPath.size() > 3 || rootPath[1] != QLatin1Char(':')) return nullptr;
    if (rootPath.size() == 3 && rootPath[2] != QLatin1Char('\\')) return nullptr;
    if (!rootPath[0].isLetter() || rootPath[0].unicode() > 'z') return nullptr;
    return driveOf(rootPath[0]);
}

// Copies at most size - 1 bytes and a NUL, never cutting a UTF-8 sequence in two.
void copyText(const QByteArray& text, char* buffer, DWORD size) {
    if (!buffer || size == 0) return;
    qsizetype n = std::min<qsizetype>(text.size(), qsizetype(size) - 1);
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    std::memcpy(buffer, text.constData(), size_t(n));
    buffer[n] = 0;
}

struct Space {
    bool ok = false;
    struct statvfs sv {};
};

std::optional<Space> statvfsWithin(const QByteArray& path) {
    return callWithin<Space>("statvfs:" + path, [path] {
        Space s;
        s.ok = enumdir::statvfsAnyLength(path, &s.sv) == 0;
        return s;
    });
}

}  // namespace

DWORD LinuxServices::GetLogicalDrives() {
    refreshDrives();
    DWORD mask = 0;
    for (const DriveMount& d : currentDrives())
        if (d.letter >= 'A' && d.letter <= 'Z') mask |= DWORD(1) << (d.letter - 'A');
    return mask;
}

UINT LinuxServices::GetDriveTypeA(const QString& rootPath) {
    const DriveMount* d = driveOfRoot(rootPath);
    if (!d) return DRIVE_NO_ROOT_DIR;
    // A share's mount point exists while it is mounted; asking a dead server would only
    // hold up the drive list.
    if (d->network) return d->driveType;
    const QByteArray path = d->mountPoint;
    // A vanished mount point has no root; one the user may not enter, or one that does
    // not answer, is still the drive it was (its volume query fails later). Right after
    // the mount table was read, its side-by-side probe has the answer.
    if (const std::optional<MountPointState> known = recentMountPointState(path); known && path != "/")
        return known->answered && known->gone ? DRIVE_NO_ROOT_DIR : d->driveType;
    const std::optional<bool> gone = callWithin<bool>("stat:" + path, [path] {
        struct stat st {};
        if (::stat(path.constData(), &st) != 0) return errno == ENOENT || errno == ENOTDIR;
        return !S_ISDIR(st.st_mode);
    });
    if (gone.value_or(false)) return DRIVE_NO_ROOT_DIR;
    return d->driveType;
}

BOOL LinuxServices::GetVolumeInformationA(const QString& rootPath, char* volumeNameBuffer,
                                          DWORD volumeNameSize, DWORD* volumeSerialNumber,
                                          DWORD* maximumComponentLength, DWORD* fileSystemFlags,
                                          char* fileSystemNameBuffer, DWORD fileSystemNameSize) {
    // Windows wants the root with its backslash here.
    if (rootPath.size() != 3) return 0;
    const DriveMount* d = driveOfRoot(rootPath);
    if (!d) return 0;
    const DriveMount drive = *d;
    const std::optional<std::optional<VolumeFacts>> facts =
        callWithin<std::optional<VolumeFacts>>("volume:" + drive.mountPoint, [drive] {
            VolumeFacts f;
            return readVolumeFacts(drive, &f) ? std::optional<VolumeFacts>(f) : std::nullopt;
        });
    if (!facts || !*facts) return 0;
    const VolumeFacts& f = **facts;
    copyText(f.label, volumeNameBuffer, volumeNameSize);
    copyText(f.fileSystemName, fileSystemNameBuffer, fileSystemNameSize);
    if (volumeSerialNumber) *volumeSerialNumber = f.serial;
    if (maximumComponentLength) *maximumComponentLength = f.maximumComponentLength;
    if (fileSystemFlags) *fileSystemFlags = f.fileSystemFlags;
    return 1;
}

BOOL LinuxServices::GetDiskFreeSpaceExA(const QString& directory, uint64_t* freeBytesAvailable,
                                        uint64_t* totalBytes, uint64_t* totalFreeBytes) {
    bool ok = false;
    const QByteArray path = toLinuxPath(directory, &ok);
    if (!ok) return 0;
    const std::optional<Space> s = statvfsWithin(path);
    if (!s || !s->ok) return 0;
    const uint64_t unit = s->sv.f_frsize ? s->sv.f_frsize : s->sv.f_bsize;
    if (freeBytesAvailable) *freeBytesAvailable = uint64_t(s->sv.f_bavail) * unit;
    if (totalBytes) *totalBytes = uint64_t(s->sv.f_blocks) * unit;
    if (totalFreeBytes) *totalFreeBytes = uint64_t(s->sv.f_bfree) * unit;
    return 1;
}

BOOL LinuxServices::GetDiskFreeSpaceA(const QString& rootPath, DWORD* sectorsPerCluster,
                                      DWORD* bytesPerSector, DWORD* numberOfFreeClusters,
                                      DWORD* totalNumberOfClusters) {
    bool ok = false;
    const QByteArray path = toLinuxPath(rootPath, &ok);
    if (!ok) return 0;
    const std::optional<Space> s = statvfsWithin(path);
    if (!s || !s->ok) return 0;
    const uint64_t unit = s->sv.f_frsize ? s->sv.f_frsize : s->sv.f_bsize;
    // Clusters are the file system's blocks, made of 512-byte sectors where they divide.
    const DWORD sector = unit % 512 == 0 ? 512 : DWORD(unit);
    const auto clamp = [](uint64_t v) { return DWORD(std::min<uint64_t>(v, 0xFFFFFFFFu)); };
    if (sectorsPerCluster) *sectorsPerCluster = DWORD(unit / sector);
    if (bytesPerSector) *bytesPerSector = sector;
    if (numberOfFreeClusters) *numberOfFreeClusters = clamp(s->sv.f_bavail);
    if (totalNumberOfClusters) *totalNumberOfClusters = clamp(s->sv.f_blocks);
    return 1;
}

}  // namespace win
