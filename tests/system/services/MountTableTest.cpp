// Mount tables -> drive letters, types and mount points.
#include "system/services/MountTable.h"

#include "system/services/SystemServices.h"

#include <QFile>

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

QByteArray fixture(const char* name) {
    QFile f(QStringLiteral(PLOVERIX_SOURCE_DIR "/tests/fixtures/mountinfo/") + QLatin1String(name));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << name;
    return f.readAll();
}

// The facts of the synthetic laptop that only a running system would know.
win::MountProbe laptopProbe() {
    win::MountProbe p;
    p.uuidOf = [](const win::MountEntry& e) -> QByteArray {
        if (e.source == "/dev/nvme0n1p4") return "5d1c8e3a-0b7f-4c2e-9a61-3f0e2b7d4c11";
        return {};
    };
    p.isRemovable = [](const win::MountEntry& e) {
        return e.mountPoint == "/media/ann/KINGSTON" || e.source == "/dev/fd0";
    };
    p.isDirectory = [](const win::MountEntry& e) { return e.mountPoint != "/etc/hosts" && e.mountPoint != "/etc/hostname"; };
    return p;
}

// "C=/:3 D=/home:3 ..." so that a failure shows the whole table at once.
std::string describe(const std::vector<win::DriveMount>& drives) {
    std::string out;
    for (const win::DriveMount& d : drives) {
        if (!out.empty()) out += ' ';
        out += d.letter;
        out += '=' + d.mountPoint.toStdString() + ':' + std::to_string(d.driveType);
    }
    return out;
}

struct TableCase {
    const char* file;
    const char* expected;
};

class MountTableFixtures : public ::testing::TestWithParam<TableCase> {};

// Catches wrong exclusions (pseudo fs, system trees, container storage, snaps), wrong
// letter order, bind mounts or repeated mounts getting letters of their own, a hidden
// mount winning over the one on top, undecoded escapes and wrong drive types.
TEST_P(MountTableFixtures, GiveTheExpectedLetters) {
    const TableCase& c = GetParam();
    const auto drives = win::assignDriveLetters(win::parseMountInfo(fixture(c.file)), laptopProbe());
    EXPECT_EQ(describe(drives), c.expected) << c.file;
}

INSTANTIATE_TEST_SUITE_P(
    RealAndSynthetic, MountTableFixtures,
    ::testing::Values(
        TableCase{"laptop-usb-network-synthetic.txt",
                  "C=/:3 D=/home:3 E=/media/ann/KINGSTON:2 F=/media/ann/Tab\tand\nLine:3 G=/media/cdrom:5 "
                  "H=/mnt/old:3 I=/mnt/pool:3 J=/mnt/ram:6 K=/run/media/ann/My Book:3 L=/srv/disk:3 "
                  "X=/mnt/share:4 Y=/mnt/nas:4 Z=/home/ann/remote:4"},
        TableCase{"util-linux-desktop-cifs-escape.txt",
                  "C=/:3 D=/home/kzak:3 E=/mnt/foo (deleted):3 F=/mnt/test/foobar:6 Z=/mnt/sounds:4"},
        TableCase{"fedora20-lvm-docker-devicemapper-cifs.txt",
                  "C=/:3 D=/home:3 E=/mnt/old:3 F=/tmp/mnt:3 G=/var/lib/libvirt/images:3 Z=/DATA/foo_bla_bla:4"},
        TableCase{"fedora-server-binds-mdraid.txt", "C=/:3 D=/Volumes/dune:3 E=/mnt/raid10:3"},
        TableCase{"gentoo-btrfs-subvolumes.txt", "C=/:3"},
        TableCase{"ubuntu-lvm-btrfs-snaps.txt", "C=/:3 D=/home:3 E=/srv/lxd:3"},
        TableCase{"nixos-efi-repeated-mounts.txt", ""},
        TableCase{"ubuntu-snap-firefox-hunspell-bind.txt", "C=/:3"},
        TableCase{"floppy-vfat-run-media.txt", "D=/run/media/<user>/disk:2"},
        TableCase{"docker-desktop-mac-container.txt", "C=/:3"},
        TableCase{"nixos-appliance-tmpfs-root.txt", "C=/:6 D=/.fw:3 E=/mnt/flash:3"},
        TableCase{"wsl2-arch-grep-wsl.txt", "D=/mnt/wsl:6 E=/mnt/wslg:6 F=/mnt/wslg/distro:3 Z=/usr/lib/wsl/drivers:4"},
        TableCase{"bind-single-file-hostname.txt", ""},
        TableCase{"uutils-backslash-escape-fragment.txt", ""}));

// Catches: a chroot where every folder is "on none of the drives" - its table leaves out
// the mount its root is on, or there is no table at all - and a table that has its own
// root given a second one.
TEST(MountTable, TheRootIsCWhereTheTableDoesNotShowIt) {
    win::MountEntry root;
    root.mountPoint = "/";
    root.root = "/";
    root.fsType = "ext4";
    root.source = "ext4";
    root.devMajor = 8;
    root.devMinor = 1;
    // What a chroot with /proc, /dev and /sys mounted into it sees: their parent, the
    // mount the chroot's folder lies on, is not in the table.
    const QByteArray chroot = "1201 1187 0:22 / /proc rw,nosuid,nodev,noexec,relatime - proc proc rw\n"
                              "1202 1187 0:5 / /dev rw,nosuid,relatime - devtmpfs udev rw,size=8140172k,mode=755\n"
                              "1203 1202 0:24 / /dev/pts rw,nosuid,noexec,relatime - devpts devpts rw,gid=5,mode=620\n"
                              "1204 1187 0:21 / /sys rw,nosuid,nodev,noexec,relatime - sysfs sysfs rw\n"
                              "1205 1187 0:48 / /mnt/scratch rw,relatime - tmpfs tmpfs rw,size=1048576k\n";
    const struct {
        const char* name;
        QByteArray table;
        const char* expected;
    } rows[] = {
        {"a chroot with kernel mounts and a scratch tmpfs", chroot, "C=/:3 D=/mnt/scratch:6"},
        {"no table at all (no /proc in the chroot)", "", "C=/:3"},
        {"a container's table, its overlay root shown", fixture("docker-desktop-mac-container.txt"), "C=/:3"},
        {"a full table keeps its own root", fixture("laptop-usb-network-synthetic.txt"),
         "C=/:3 D=/home:3 E=/media/ann/KINGSTON:2 F=/media/ann/Tab\tand\nLine:3 G=/media/cdrom:5 "
         "H=/mnt/old:3 I=/mnt/pool:3 J=/mnt/ram:6 K=/run/media/ann/My Book:3 L=/srv/disk:3 "
         "X=/mnt/share:4 Y=/mnt/nas:4 Z=/home/ann/remote:4"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto drives = win::assignDriveLetters(win::withRootEntry(win::parseMountInfo(row.table), root), laptopProbe());
        EXPECT_EQ(describe(drives), row.expected);
    }
}

// Catches shares from one server collapsing into one letter (each export is its own
// drive) and a wrong direction of the network letters.
TEST(MountTable, NetworkSharesTakeLettersFromZDown) {
    const auto drives = win::assignDriveLetters(win::parseMountInfo(fixture("hpc-login-node-nfs-fragment.txt")));
    ASSERT_EQ(drives.size(), 10u);
    EXPECT_EQ(drives.back().letter, 'Z');
    EXPECT_EQ(drives.back().mountPoint, "/mnt/netapp1/genomes_tmp");
    EXPECT_EQ(drives.front().letter, 'Q');
    EXPECT_EQ(drives.front().mountPoint, "/mnt/netapp2/Store_uscfafsl");
    for (const win::DriveMount& d : drives) {
        EXPECT_EQ(d.driveType, win::DRIVE_REMOTE) << d.mountPoint.constData();
        EXPECT_TRUE(d.network);
    }
}

// Catches letters beyond Z:, two drives on one letter, and shares pushing local disks
// off their letters when there are more mounts than letters.
TEST(MountTable, LettersRunOutAtZ) {
    QByteArray text = "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n";
    for (int i = 0; i < 20; ++i)
        text += QByteArray::number(10 + i) + " 1 8:" + QByteArray::number(16 + i) + " / /mnt/d" +
                QByteArray::number(10 + i) + " rw - ext4 /dev/sdx" + QByteArray::number(i) + " rw\n";
    for (int i = 0; i < 5; ++i)
        text += QByteArray::number(40 + i) + " 1 0:" + QByteArray::number(100 + i) + " / /net/s" +
                QByteArray::number(i) + " rw - nfs4 srv:/e" + QByteArray::number(i) + " rw\n";
    const auto drives = win::assignDriveLetters(win::parseMountInfo(text));
    ASSERT_EQ(drives.size(), 24u);  // C: and D: to Z:
    for (size_t i = 0; i < drives.size(); ++i) EXPECT_EQ(drives[i].letter, char('C' + i));
    EXPECT_EQ(drives[20].mountPoint, "/mnt/d29");  // W: the last local disk
    EXPECT_EQ(drives[21].mountPoint, "/net/s2");   // X:
    EXPECT_EQ(drives[23].mountPoint, "/net/s0");   // Z:
}

// Catches escapes left encoded, decoded ones that are not escapes, and a value above
// one byte wrapping round.
TEST(MountTable, DecodesOctalEscapes) {
    const struct {
        const char* field;
        QByteArray decoded;
    } cases[] = {
        {"/mnt/My\\040Book", "/mnt/My Book"},
        {"/a\\011b\\012c", "/a\tb\nc"},
        {"/mnt/f\\134oo", "/mnt/f\\oo"},
        {"/odd\\", "/odd\\"},
        {"/odd\\04", "/odd\\04"},
        {"/odd\\08x", "/odd\\08x"},
        {"/big\\400", "/big\\400"},
        {"/hi\\377", QByteArray("/hi\xff")},
    };
    for (const auto& c : cases) EXPECT_EQ(win::decodeMountField(c.field), c.decoded) << c.field;
}

// Catches super options cut at their first blank, sources left escaped, optional
// fields taken for the type, and broken lines parsed as mounts.
TEST(MountTable, ParsesFieldsAroundTheSeparator) {
    const auto entries = win::parseMountInfo(fixture("fedora20-lvm-docker-devicemapper-cifs.txt"));
    ASSERT_FALSE(entries.empty());
    const win::MountEntry& cifs = entries.back();
    EXPECT_EQ(cifs.mountId, 31);
    EXPECT_EQ(cifs.fsType, "cifs");
    EXPECT_EQ(cifs.source, "//foo/BLA BLA BLA/");
    EXPECT_TRUE(cifs.superOptions.contains("unc=\\\\foo\\BLA BLA BLA,username=my_login")) << cifs.superOptions.constData();

    const auto noOptional = win::parseMountInfo("20 1 8:4 / / rw,noatime - ext3 /dev/sda4 rw,errors=continue");
    ASSERT_EQ(noOptional.size(), 1u);
    EXPECT_EQ(noOptional[0].devMajor, 8u);
    EXPECT_EQ(noOptional[0].devMinor, 4u);
    EXPECT_EQ(noOptional[0].fsType, "ext3");

    EXPECT_TRUE(win::parseMountInfo("317 61 7:0 / /mnt/f\\134oo ...\n"
                                    "garbage\n"
                                    "1 2 x:y / / rw - ext4 /dev/a rw\n"
                                    "\n")
                    .empty());
}

}  // namespace
