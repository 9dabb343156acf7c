// The live drive table: the letters of this process's mount table, with the facts only
// the running system knows (UUIDs, removable disks, which mount points are directories).
#include "system/services/Drives.h"

#include "system/services/BoundedCall.h"
#include "system/services/MountTable.h"
#include "system/services/VolumeInfo.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <cstdlib>
#include <cstring>

namespace win {
namespace {

const std::vector<DriveMount>* g_testTable = nullptr;

std::vector<DriveMount>& liveTable() {
    static std::vector<DriveMount> table;
    return table;
}
bool g_loaded = false;
int g_readError = 0;

// The text of the table, or empty with `*error` set: a table that cannot be read for want
// of a descriptor must not pass for a system without drives.
QByteArray readMountInfo(int* error) {
    *error = 0;
    const int fd = ::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return {};
    }
    QByteArray text;
    char buffer[16384];
    for (;;) {  // a proc file: size unknown until read
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *error = errno;
            text.clear();
            break;
        }
        if (n == 0) break;
        text.append(buffer, n);
    }
    ::close(fd);
    return text;
}

bool diskIsRemovable(const MountEntry& e) {
    DriveMount d;
    d.devMajor = e.devMajor;
    d.devMinor = e.devMinor;
    d.source = e.source;
    const dev_t dev = blockDeviceOf(d);
    if (dev == 0) return false;
    const QByteArray link = "/sys/dev/block/" + QByteArray::number(major(dev)) + ":" + QByteArray::number(minor(dev));
    char resolved[PATH_MAX];
    if (!::realpath(link.constData(), resolved)) return false;
    QByteArray disk(resolved);
    struct stat st {};
    // A partition's removable flag lives on its whole disk, the folder above.
    if (::stat((disk + "/partition").constData(), &st) == 0) disk = disk.left(disk.lastIndexOf('/'));
    QFile f(QString::fromLocal8Bit(disk + "/removable"));
    return f.open(QIODevice::ReadOnly) && f.read(1) == "1";
}

struct Probed {
    std::map<QByteArray, MountPointState> states;
    std::chrono::steady_clock::time_point at;
};
std::mutex g_probedMutex;
Probed g_probed;

// How long the states of a reading stand in for asking again.
constexpr std::chrono::seconds kProbeFresh{3};

// Every local mount point but "/" is asked at once, each on its own thread, all under
// one bound: a stuck FUSE server or a dead disk costs the bound once, however many.
void probeMountPoints(const std::vector<MountEntry>& entries) {
    std::vector<QByteArray> points;
    std::vector<std::pair<QByteArray, std::function<MountPointState()>>> calls;
    for (const MountEntry& e : entries) {
        if (e.mountPoint == "/" || classifyMount(e) != MountKind::Local) continue;
        if (std::find(points.begin(), points.end(), e.mountPoint) != points.end()) continue;
        points.push_back(e.mountPoint);
        const QByteArray path = e.mountPoint;
        calls.emplace_back("stat:" + path, [path] {
            MountPointState s;
            s.answered = true;
            struct stat st {};
            if (::stat(path.constData(), &st) != 0) s.gone = errno == ENOENT || errno == ENOTDIR;
            else s.gone = !S_ISDIR(st.st_mode);
            return s;
        });
    }
    const std::vector<std::optional<MountPointState>> answers = callAllWithin<MountPointState>(std::move(calls));
    Probed probed;
    probed.at = std::chrono::steady_clock::now();
    for (size_t i = 0; i < points.size(); ++i) probed.states[points[i]] = answers[i].value_or(MountPointState{});
    std::lock_guard lock(g_probedMutex);
    g_probed = std::move(probed);
}

MountProbe systemProbe() {
    MountProbe probe;
    probe.uuidOf = [](const MountEntry& e) {
        DriveMount d;
        d.devMajor = e.devMajor;
        d.devMinor = e.devMinor;
        d.source = e.source;
        return uuidOfDevice(blockDeviceOf(d));
    };
    probe.isRemovable = diskIsRemovable;
    probe.isDirectory = [](const MountEntry& e) {
        // A stuck FUSE server would hang stat: then keep the mount rather than wait.
        const QByteArray path = e.mountPoint;
        if (const std::optional<MountPointState> known = recentMountPointState(path))
            return !known->answered || !known->gone;
        const std::optional<bool> dir = callWithin<bool>("stat:" + path, [path] {
            struct stat st {};
            return ::stat(path.constData(), &st) != 0 || S_ISDIR(st.st_mode);
        });
        return dir.value_or(true);
    };
    return probe;
}

// The process's root as a mount entry, for a table that does not show it: its device,
// and the type of the file system it is on as far as the program knows its name.
MountEntry rootEntry() {
    MountEntry e;
    e.root = "/";
    e.mountPoint = "/";
    struct stat st {};
    if (::stat("/", &st) == 0) {
        e.devMajor = major(st.st_dev);
        e.devMinor = minor(st.st_dev);
    }
    struct statfs sf {};
    const long type = ::statfs("/", &sf) == 0 ? long(sf.f_type) : 0;
    static const std::map<long, const char*> kNames{
        {0xEF53, "ext4"},       {0x01021994, "tmpfs"}, {0x9123683E, "btrfs"}, {0x58465342, "xfs"},
        {0x794C7630, "overlay"}, {0x2FC12FC1, "zfs"},  {0xF2F52010, "f2fs"},  {0x6969, "nfs"},
        {0x65735546, "fuse"},   {0x4D44, "vfat"},      {0x858458F6, "ramfs"}, {0x73717368, "squashfs"}};
    const auto name = kNames.find(type);
    e.fsType = name == kNames.end() ? QByteArray("unknown") : QByteArray(name->second);
    e.source = e.fsType;
    return e;
}

}  // namespace

void refreshDrives() {
    int error = 0;
    const QByteArray text = readMountInfo(&error);
    // A chroot without /proc has no table: its root is still a drive.
    const bool noTable = error == ENOENT;
    if (noTable) error = 0;
    std::vector<MountEntry> entries = parseMountInfo(text);
    // A table that was there but said nothing was not read whole.
    if (error == 0 && entries.empty() && !noTable) error = EIO;
    if (error == 0) entries = withRootEntry(std::move(entries), rootEntry());
    g_readError = error;
    if (error != 0) {
        g_loaded = true;
        return;
    }
    probeMountPoints(entries);
    liveTable() = assignDriveLetters(entries, systemProbe());
    g_loaded = true;
}

std::optional<MountPointState> recentMountPointState(const QByteArray& mountPoint) {
    std::lock_guard lock(g_probedMutex);
    if (std::chrono::steady_clock::now() - g_probed.at > kProbeFresh) return std::nullopt;
    const auto it = g_probed.states.find(mountPoint);
    if (it == g_probed.states.end()) return std::nullopt;
    return it->second;
}

const std::vector<DriveMount>& currentDrives() {
    if (g_testTable) return *g_testTable;
    if (!g_loaded) refreshDrives();
    return liveTable();
}

const DriveMount* driveOf(QChar letter) {
    const QChar up = letter.toUpper();
    for (const DriveMount& d : currentDrives())
        if (QChar(d.letter) == up) return &d;
    return nullptr;
}

QByteArray mountPointOf(QChar letter) {
    const DriveMount* d = driveOf(letter);
    return d ? d->mountPoint : QByteArray();
}

int mountTableError() {
    if (!g_testTable && !g_loaded) refreshDrives();
    return g_testTable ? 0 : g_readError;
}

QString mountTableErrorText(int error) {
    switch (error) {
        case EMFILE:
        case ENFILE: return QStringLiteral("the system had no file descriptor left");
        case ENOMEM: return QStringLiteral("the program ran out of memory");
        case EIO: return QStringLiteral("it came back empty");
        default: return QString::fromLocal8Bit(std::strerror(error));
    }
}

void setDriveTableForTests(const std::vector<DriveMount>* table) { g_testTable = table; }

}  // namespace win
