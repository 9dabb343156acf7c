#pragma once
// The drive letters the layer offers, read from the mount table.

#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

namespace win {

struct DriveMount {
    char letter = 0;            // 'C'..'Z'
    QByteArray mountPoint;      // Linux mount point, no trailing "/" except for "/"
    QByteArray fsType;          // as mountinfo names it (ext4, vfat, nfs4, ...)
    QByteArray source;          // mount source (device, server:/share, ...)
    int mountId = 0;            // mountinfo's mount id
    unsigned devMajor = 0, devMinor = 0;
    unsigned driveType = 3;     // DRIVE_* of GetDriveTypeA
    bool network = false;       // a network share (lettered from Z: down)
    QByteArray uuid;            // the file system's UUID as text, when known
};

// The current letters, in letter order. Read from /proc/self/mountinfo when first asked
// and again on every GetLogicalDrives call (drives come and go).
const std::vector<DriveMount>& currentDrives();
// The mount point of a letter, or an empty text when it has none.
QByteArray mountPointOf(QChar letter);

// The entry of a letter (either case), or nullptr.
const DriveMount* driveOf(QChar letter);
// Reads the mount table again (GetLogicalDrives does so on every call).
void refreshDrives();

// Why the last reading of the mount table failed (the errno of opening or reading it;
// EIO for a table that came back empty), or 0 when it was read. A failed reading keeps
// the letters of the last good one, so the table may still be empty only at the first.
int mountTableError();
// The reason in words, for messages: "the system had no file descriptor left", ...
QString mountTableErrorText(int error);

// What the last reading of the mount table learnt of a mount point, when it was a few
// seconds ago: asked of all mount points side by side, under one bound, so the drive
// list is not held up once per mount that does not answer.
struct MountPointState {
    bool answered = false;  // the stat came back in time
    bool gone = false;      // it names nothing, or no folder
};
// The recent state of `mountPoint`, or none when it was not asked lately.
std::optional<MountPointState> recentMountPointState(const QByteArray& mountPoint);

// Tests put a fixed table in force (nullptr restores the system's).
void setDriveTableForTests(const std::vector<DriveMount>* table);

}  // namespace win
