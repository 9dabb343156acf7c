// Drive and volume services of the Linux layer, on this machine's file systems.
#include "system/services/BoundedCall.h"
#include "system/services/Drives.h"
#include "system/services/MountTable.h"
#include "system/services/VolumeInfo.h"
#include "system/services/WinPath.h"
#include "system/services/SystemServices.h"
#include "support/ChildRun.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <fcntl.h>
#include <climits>

namespace {

constexpr long kTmpfsMagic = 0x01021994;

// Puts a fixed drive table in force for one test.
struct DriveTable {
    explicit DriveTable(std::vector<win::DriveMount> d) : drives(std::move(d)) { win::setDriveTableForTests(&drives); }
    ~DriveTable() { win::setDriveTableForTests(nullptr); }
    std::vector<win::DriveMount> drives;
};

win::DriveMount drive(char letter, const char* mountPoint, const char* fsType, unsigned type = win::DRIVE_FIXED) {
    win::DriveMount d;
    d.letter = letter;
    d.mountPoint = mountPoint;
    d.fsType = fsType;
    d.source = fsType;
    d.driveType = type;
    return d;
}

// Catches a mask that disagrees with the table the other services use, and a root
// that is not C:.
TEST(Drives, MaskMatchesTheLiveTableAndRootIsC) {
    win::SystemServices& svc = win::linuxServices();
    const win::DWORD mask = svc.GetLogicalDrives();
    win::DWORD expected = 0;
    for (const win::DriveMount& d : win::currentDrives()) expected |= win::DWORD(1) << (d.letter - 'A');
    EXPECT_EQ(mask, expected);
    ASSERT_NE(mask & (1u << 2), 0u) << "no C:";
    EXPECT_EQ(win::mountPointOf(QChar('c')), "/");
    EXPECT_EQ(mask & 3u, 0u) << "A: and B: stay free";
}

// Catches roots in a form Windows refuses being accepted, a missing letter or a
// vanished mount point reported as a drive, and the table's type being ignored.
TEST(Drives, DriveTypeOfRoots) {
    DriveTable table({drive('C', "/", "ext4"), drive('J', "/dev/shm", "tmpfs", win::DRIVE_RAMDISK),
                      drive('K', "/no/such/mount/point", "ext4")});
    win::SystemServices& svc = win::linuxServices();
    const struct {
        const char* root;
        win::UINT type;
    } cases[] = {{"C:\\", win::DRIVE_FIXED}, {"c:\\", win::DRIVE_FIXED}, {"C:", win::DRIVE_FIXED},
                 {"J:\\", win::DRIVE_RAMDISK}, {"K:\\", win::DRIVE_NO_ROOT_DIR}, {"Q:\\", win::DRIVE_NO_ROOT_DIR},
                 {"C:\\tmp\\", win::DRIVE_NO_ROOT_DIR}, {"", win::DRIVE_NO_ROOT_DIR}, {"\\", win::DRIVE_NO_ROOT_DIR},
                 {"1:\\", win::DRIVE_NO_ROOT_DIR}};
    for (const auto& c : cases) EXPECT_EQ(svc.GetDriveTypeA(QString::fromLatin1(c.root)), c.type) << c.root;
}

// Catches a failing or wrong volume query on a real RAM disk: name, empty label,
// serial from the file-system id, and buffers left without their NUL.
TEST(Drives, VolumeInformationOfARealTmpfs) {
    struct statfs sf {};
    if (::statfs("/dev/shm", &sf) != 0 || sf.f_type != kTmpfsMagic) GTEST_SKIP() << "/dev/shm is no tmpfs here";
    DriveTable table({drive('R', "/dev/shm", "tmpfs", win::DRIVE_RAMDISK)});
    char label[261], fsName[261];
    std::memset(label, 'x', sizeof label);
    std::memset(fsName, 'x', sizeof fsName);
    win::DWORD serial = 7, maxLen = 0, flags = 0;
    ASSERT_TRUE(win::linuxServices().GetVolumeInformationA("R:\\", label, 261, &serial, &maxLen, &flags, fsName, 261));
    EXPECT_STREQ(label, "");
    EXPECT_STREQ(fsName, "TMPFS");
    EXPECT_EQ(maxLen, 255u);
    struct statvfs sv {};
    ASSERT_EQ(::statvfs("/dev/shm", &sv), 0);
    const uint64_t fsid = sv.f_fsid;
    EXPECT_EQ(serial, uint32_t(fsid) ^ uint32_t(fsid >> 32));
}

// Catches the root volume failing or naming its file system other than mountinfo does,
// and free space that is not statvfs's.
TEST(Drives, RootVolumeAndFreeSpace) {
    win::SystemServices& svc = win::linuxServices();
    svc.GetLogicalDrives();
    const win::DriveMount* c = win::driveOf(QChar('C'));
    ASSERT_NE(c, nullptr);
    char label[261] = {}, fsName[261] = {};
    win::DWORD serial = 0;
    ASSERT_TRUE(svc.GetVolumeInformationA("C:\\", label, 261, &serial, nullptr, nullptr, fsName, 261));
    const QByteArray name(fsName);
    EXPECT_TRUE(name == c->fsType.toUpper() || name == "FAT32" || name == "FAT" || name == "NTFS" || name == "exFAT")
        << fsName;
    // Windows wants the backslash of the root.
    EXPECT_FALSE(svc.GetVolumeInformationA("C:", label, 261, &serial, nullptr, nullptr, fsName, 261));

    struct statvfs sv {};
    ASSERT_EQ(::statvfs("/", &sv), 0);
    uint64_t avail = 0, total = 0, free = 0;
    ASSERT_TRUE(svc.GetDiskFreeSpaceExA("C:\\", &avail, &total, &free));
    EXPECT_EQ(total, uint64_t(sv.f_blocks) * sv.f_frsize);
    EXPECT_LE(avail, free);
    EXPECT_LE(free, total);
    win::DWORD spc = 0, bps = 0, freeClusters = 0, clusters = 0;
    ASSERT_TRUE(svc.GetDiskFreeSpaceA("C:\\", &spc, &bps, &freeClusters, &clusters));
    EXPECT_EQ(uint64_t(spc) * bps, uint64_t(sv.f_frsize));
    EXPECT_EQ(clusters, win::DWORD(std::min<uint64_t>(sv.f_blocks, 0xFFFFFFFFu)));
    EXPECT_FALSE(svc.GetDiskFreeSpaceExA("Q:\\", &avail, &total, &free));
}

// Catches: the free-space queries of a chosen folder longer than PATH_MAX failing on the
// whole path (ENAMETOOLONG), so that the window gives the folder "Could not access
// media." instead of its report. Near the layer's path limit too.
TEST(Drives, FreeSpaceOfAFolderLongerThanPathMax) {
    win::SystemServices& svc = win::linuxServices();
    svc.GetLogicalDrives();
    for (const int levels : {30, 154}) {
        SCOPED_TRACE(levels);
        QTemporaryDir dir;
        struct statvfs sv {};
        ASSERT_EQ(::statvfs(QFile::encodeName(dir.path()).constData(), &sv), 0);
        int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QByteArray path = QFile::encodeName(dir.path());
        for (int i = 0; i < levels; ++i) {
            const QByteArray name = QByteArray(200, 'v') + QByteArray::number(i);
            ASSERT_EQ(::mkdirat(fd, name.constData(), 0755), 0);
            const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ::close(fd);
            fd = next;
            path += '/' + name;
        }
        ::close(fd);
        ASSERT_GT(path.size(), PATH_MAX);
        bool ok = false;
        const QString folder = win::fromLinuxPath(path, &ok) + '\\';
        ASSERT_TRUE(ok);
        uint64_t avail = 0, total = 0, free = 0;
        ASSERT_TRUE(svc.GetDiskFreeSpaceExA(folder, &avail, &total, &free));
        EXPECT_EQ(total, uint64_t(sv.f_blocks) * sv.f_frsize);
        win::DWORD spc = 0, bps = 0, freeClusters = 0, clusters = 0;
        ASSERT_TRUE(svc.GetDiskFreeSpaceA(folder, &spc, &bps, &freeClusters, &clusters));
        EXPECT_EQ(uint64_t(spc) * bps, uint64_t(sv.f_frsize));
    }
}

// Catches a failed volume query that still writes into the caller's buffers (the
// shared procedure relies on them keeping their NULs).
TEST(Drives, FailedVolumeQueryLeavesBuffers) {
    DriveTable table({drive('K', "/no/such/mount/point", "ext4")});
    char label[8] = "keep", fsName[8] = "keep";
    win::DWORD serial = 0;
    EXPECT_FALSE(win::linuxServices().GetVolumeInformationA("K:\\", label, 8, &serial, nullptr, nullptr, fsName, 8));
    EXPECT_FALSE(win::linuxServices().GetVolumeInformationA("Q:\\", label, 8, &serial, nullptr, nullptr, fsName, 8));
    EXPECT_STREQ(label, "keep");
    EXPECT_STREQ(fsName, "keep");
    EXPECT_EQ(serial, 0u);
}

// Catches a hung probe freezing its caller, and a second probe of the same stuck mount
// starting another thread that would hang as well.
TEST(Drives, StuckProbeFailsInsteadOfHanging) {
    win::setProbeTimeLimitForTests(std::chrono::milliseconds(20));
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    bool secondRan = false;
    const std::optional<int> first = win::callWithin<int>("test:stuck", [released] {
        released.wait();  // a statvfs on a dead share
        return 1;
    });
    const std::optional<int> second = win::callWithin<int>("test:stuck", [&secondRan] {
        secondRan = true;
        return 2;
    });
    EXPECT_FALSE(first.has_value());
    EXPECT_FALSE(second.has_value());
    EXPECT_FALSE(secondRan);
    release.set_value();
    win::setProbeTimeLimitForTests(std::chrono::milliseconds(2000));
    // Once the stuck call has returned, the mount is probed again.
    std::optional<int> later;
    while (!(later = win::callWithin<int>("test:stuck", [] { return 3; }))) std::this_thread::yield();
    EXPECT_EQ(*later, 3);
}

// Catches mounts that do not answer being probed one after the other (five took five
// bounds before the window showed): five probes that each answer only once all five are
// under way answer within one bound only when they run side by side; a stuck one among
// them answers nothing and holds up no other.
TEST(Drives, MountProbesRunSideBySideUnderOneBound) {
    win::setProbeTimeLimitForTests(std::chrono::milliseconds(1000));
    constexpr int kProbes = 5;
    auto started = std::make_shared<std::atomic<int>>(0);
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::pair<QByteArray, std::function<int()>>> calls;
    for (int i = 0; i < kProbes; ++i)
        calls.emplace_back("test:side-" + QByteArray::number(i), [started, i] {
            ++*started;
            // Each waits for the others (a slow mount), at most a little past the bound.
            for (int spin = 0; *started < kProbes && spin < 2000; ++spin)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return i;
        });
    calls.emplace_back("test:side-stuck", [released] {
        released.wait();
        return -1;
    });
    const std::vector<std::optional<int>> answers = win::callAllWithin<int>(std::move(calls));
    ASSERT_EQ(answers.size(), size_t(kProbes + 1));
    for (int i = 0; i < kProbes; ++i) EXPECT_EQ(answers[size_t(i)], std::optional<int>(i)) << "probe " << i;
    EXPECT_FALSE(answers[kProbes].has_value());
    release.set_value();
    win::setProbeTimeLimitForTests(std::chrono::milliseconds(2000));
}

// Catches wrong serial numbers from UUID texts: FAT's as it is, NTFS's low half, a
// UUID's first four bytes, and zero or broken UUIDs taken as serials.
TEST(VolumeFacts, SerialFromUuid) {
    const struct {
        const char* uuid;
        std::optional<uint32_t> serial;
    } cases[] = {
        {"1A2B-3C4D", 0x1A2B3C4Du},
        {"0123456789ABCDEF", 0x89ABCDEFu},
        {"d2f3c4b5-6a7b-4c8d-9e0f-112233445566", 0xD2F3C4B5u},
        {"00000000-0000-0000-0000-000000000000", std::nullopt},
        {"", std::nullopt},
        {"not-a-uuid", std::nullopt},
        {"1A2B3C", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(win::serialFromUuid(c.uuid), c.serial) << c.uuid;
    EXPECT_EQ(win::serialOfSource("nas:/export"), win::serialOfSource("nas:/export"));
    EXPECT_NE(win::serialOfSource("nas:/export"), win::serialOfSource("nas:/export2"));
}

// Catches the file system's own UUID answer read wrongly: its first four bytes make the
// serial, and an all-zero or empty answer counts as unknown (the fallback follows).
TEST(VolumeFacts, SerialFromTheFileSystemsUuidBytes) {
    const uint8_t uuid[16] = {0x12, 0x34, 0x56, 0x78, 0x9a, 0xbc, 0xde, 0xf0, 1, 2, 3, 4, 5, 6, 7, 8};
    const uint8_t zeros[16] = {};
    EXPECT_EQ(win::serialFromUuid(win::uuidBytesAsText(uuid, 16)), 0x12345678u);
    EXPECT_EQ(win::serialFromUuid(win::uuidBytesAsText(zeros, 16)), std::nullopt);
    EXPECT_EQ(win::serialFromUuid(win::uuidBytesAsText(uuid, 0)), std::nullopt);
    EXPECT_EQ(win::uuidBytesAsText(uuid, 17), QByteArray());
}

// An ext4 volume that udev never saw, as in a container or a loop mount: an image made
// with a known UUID, loop-mounted in a private mount namespace (so no other process sees
// the mount), its serial read there. Args: the image, the mount point.
int unlistedExt4Serial(const QStringList& args) {
    if (QProcess::execute("mount", {"-o", "loop", args[0], args[1]}) != 0) return child::kCannot;
    win::DriveMount d = drive('E', QFile::encodeName(args[1]).constData(), "ext4");
    d.source = "/dev/loop-image";  // no udev record and no by-uuid link lead to it
    win::VolumeFacts facts;
    const bool read = win::readVolumeFacts(d, &facts);
    QProcess::execute("umount", {args[1]});
    if (!read || facts.serial != 0xD2F3C4B5u || facts.fileSystemName != "EXT4") {
        std::fprintf(stderr, "read %d, serial %08X, file system %s\n", int(read), facts.serial,
                     facts.fileSystemName.constData());
        return 1;
    }
    return 0;
}
const child::Register kUnlistedExt4Serial("unlistedExt4Serial", unlistedExt4Serial);

// Catches the serial number of such a volume falling back to the folded f_fsid instead of
// the UUID's first four bytes.
TEST(VolumeFacts, UnlistedExt4TakesItsSerialFromTheFileSystem) {
    if (::geteuid() != 0) GTEST_SKIP() << "a loop mount needs root";
    std::string why;
    const std::vector<std::string> wrapper = child::privateMounts(&why);
    if (wrapper.empty()) GTEST_SKIP() << why;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString image = dir.filePath("volume.ext4"), mountPoint = dir.filePath("mnt");
    ASSERT_TRUE(QDir().mkpath(mountPoint));
    if (QProcess::execute("mkfs.ext4", {"-q", "-F", "-U", "d2f3c4b5-6a7b-4c8d-9e0f-112233445566", image, "8M"}) != 0)
        GTEST_SKIP() << "mkfs.ext4 could not make the image (e2fsprogs missing?)";
    const child::Result r = child::run(wrapper, "unlistedExt4Serial", {image, mountPoint});
    if (r.code == child::kCannot) GTEST_SKIP() << "no loop mount here (no loop devices, or not allowed)";
    EXPECT_EQ(r.code, 0) << r.output;
}

// Catches file-system names that differ from what Windows shows for the ones it knows.
TEST(VolumeFacts, WindowsFileSystemNames) {
    const struct {
        const char* type;
        const char* udevType;
        const char* fatVersion;
        uint64_t clusters;
        const char* name;
    } cases[] = {
        {"vfat", "vfat", "FAT32", 10, "FAT32"}, {"vfat", "vfat", "FAT16", 100000, "FAT"},
        {"vfat", "", "", 65524, "FAT"},         {"vfat", "", "", 65525, "FAT32"},
        {"msdos", "", "", 10, "FAT"},           {"exfat", "", "", 0, "exFAT"},
        {"ntfs3", "", "", 0, "NTFS"},           {"fuseblk", "ntfs", "", 0, "NTFS"},
        {"iso9660", "", "", 0, "CDFS"},         {"udf", "", "", 0, "UDF"},
        {"ext4", "", "", 0, "EXT4"},            {"nfs4", "", "", 0, "NFS4"},
        {"fuse.sshfs", "", "", 0, "FUSE.SSHFS"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(win::windowsFileSystemName(c.type, c.udevType, c.fatVersion, c.clusters), c.name) << c.type;
}

// Catches udev properties read from the wrong line or with their escapes left in.
TEST(VolumeFacts, UdevRecord) {
    const QByteArray record = "S:disk/by-uuid/1A2B-3C4D\nE:ID_FS_LABEL=My_Stick\nE:ID_FS_LABEL_ENC=My\\x20Stick\\x2f1\n"
                              "E:ID_FS_UUID=1A2B-3C4D\nE:ID_FS_UUID_ENC=1A2B-3C4D\n";
    EXPECT_EQ(win::udevProperty(record, "ID_FS_UUID"), QByteArray("1A2B-3C4D"));
    EXPECT_EQ(win::udevProperty(record, "ID_FS_LABEL"), QByteArray("My_Stick"));
    EXPECT_EQ(win::udevProperty(record, "ID_FS_TYPE"), std::nullopt);
    EXPECT_EQ(win::decodeUdevEscapes(*win::udevProperty(record, "ID_FS_LABEL_ENC")), "My Stick/1");
}

}  // namespace
