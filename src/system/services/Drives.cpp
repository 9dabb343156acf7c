// The live drive table: the letters of this process's mount table, with the facts only
// the running system knows (UUIDs, removable disks, which mount points are directories).
#include "system/services/Drives.h"

#include "system/services/BoundedCall.h"
#include "system/services/MountTable.h"
#include "system/services/VolumeInfo.h"

#include <QFile>

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <map>
#include <mutex>
#include <cstdlib>

namespace win {
namespace {

const std::vector<DriveMount>* g_testTable = nullptr;

std::vector<DriveMount>& liveTable() {
    static std::vector<DriveMount> table;
    return table;
}
bool g_loaded = false;

QByteArray readMountInfo() {
    QFile f(QStringLiteral("/proc/self/mountinfo"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();  // a proc file: size unknown until read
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

}  // namespace

void refreshDrives() {
    const std::vector<MountEntry> entries = parseMountInfo(readMountInfo());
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

void setDriveTableForTests(const std::vector<DriveMount>* table) { g_testTable = table; }

}  // namespace win
