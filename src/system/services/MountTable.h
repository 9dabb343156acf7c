#pragma once
// The mount table as text, and the drive letters it gives. No system calls here: the
// facts that only the running system knows (a file system's UUID, whether a disk is
// removable, whether a mount point is a directory) come in through MountProbe, so the
// rules can be checked against any mount table.

#include "system/services/Drives.h"

#include <QByteArray>
#include <QByteArrayView>
#include <functional>
#include <vector>

namespace win {

// One line of /proc/<pid>/mountinfo, with the escapes of its path fields decoded.
struct MountEntry {
    int mountId = 0;
    int parentId = 0;
    unsigned devMajor = 0, devMinor = 0;
    QByteArray root;          // the part of the file system seen at the mount point
    QByteArray mountPoint;
    QByteArray fsType;        // ext4, vfat, nfs4, fuse.sshfs, ...
    QByteArray source;        // /dev/sda1, server:/export, //host/share, tmpfs, ...
    QByteArray superOptions;  // may hold unescaped blanks (cifs "unc=")
};

// Decodes mountinfo's "\ooo" escapes (blank, tab, newline, backslash, ...). A backslash
// not followed by three octal digits is kept as it is.
QByteArray decodeMountField(QByteArrayView field);

// Parses mountinfo text; lines that do not have the mountinfo layout are skipped.
std::vector<MountEntry> parseMountInfo(QByteArrayView text);

enum class MountKind { NotADrive, Local, Network };
MountKind classifyMount(const MountEntry& entry);

// Drive type of a mount (DRIVE_* of SystemServices.h); `removable` is the sysfs
// verdict on the whole disk under it.
unsigned driveTypeOf(const MountEntry& entry, bool removable);

struct MountProbe {
    // The file system's UUID as text, or empty when unknown.
    std::function<QByteArray(const MountEntry&)> uuidOf;
    // True when the whole disk under the mount has its removable flag set.
    std::function<bool(const MountEntry&)> isRemovable;
    // False when the mount point is a file (a bind mount of one file is not a drive).
    std::function<bool(const MountEntry&)> isDirectory;
};

// The entries of a table with the process's root among them. A chroot's table leaves out
// the mount its root lies on (that mount point is outside the root), and a chroot
// without /proc has no table at all (no entries): its root is C: all the same, as
// `root` describes it (mount point "/").
std::vector<MountEntry> withRootEntry(std::vector<MountEntry> entries, const MountEntry& root);

// The drive letters of a mount table: "/" is C:, further local file systems D:, E:, ...
// by mount point (bytewise), network shares from Z: downward; one letter per file
// system, at its shortest mount point. Ordered by letter.
std::vector<DriveMount> assignDriveLetters(const std::vector<MountEntry>& entries,
                                           const MountProbe& probe = {});

}  // namespace win
