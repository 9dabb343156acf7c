/*
 * Turns the text of a mount table into a list of Windows-style drives. The text is split into
 * entries, a root entry is added where none exists, and each entry is judged as local storage,
 * network storage or no drive at all. The assignment step then drops hidden mounts, merges those
 * that show the same file system, picks one mount for each group and hands out letters. There is
 * no shared mutable state: results depend on the arguments and on the answers of the probe
 * callbacks.
 */
#include "system/services/MountTable.h"

#include "system/services/SystemServices.h"

#include <algorithm>
#include <numeric>
#include <set>
#include <string_view>

namespace win {
namespace {

using namespace std::string_view_literals;

// Borrows the bytes, so the array must outlive the view. The explicit size keeps a NUL byte, which
// an escape such as "\000" can decode to.
std::string_view view(const QByteArray& b) { return {b.constData(), size_t(b.size())}; }

bool isOctal(char c) { return c >= '0' && c <= '7'; }

// Not storage: kernel interfaces, namespaces, images the system mounts for itself.
const std::set<std::string_view> kPseudoTypes{
    "proc"sv, "sysfs"sv, "devtmpfs"sv, "devpts"sv, "cgroup"sv, "cgroup2"sv, "securityfs"sv,
    "debugfs"sv, "tracefs"sv, "bpf"sv, "pstore"sv, "efivarfs"sv, "configfs"sv, "fusectl"sv,
    "mqueue"sv, "hugetlbfs"sv, "binfmt_misc"sv, "autofs"sv, "rpc_pipefs"sv, "nsfs"sv,
    "squashfs"sv, "erofs"sv,
    // Further kernel interfaces met on real systems, and desktop or container helpers
    // that present other drives or system data a second time.
    "selinuxfs"sv, "nfsd"sv, "usbfs"sv, "rootfs"sv, "devfs"sv, "sockfs"sv, "pipefs"sv,
    "cpuset"sv, "resctrl"sv, "functionfs"sv, "fuse.gvfsd-fuse"sv, "fuse.gvfs-fuse-daemon"sv,
    "fuse.portal"sv, "fuse.lxcfs"sv, "fuse.snapfuse"sv};

// Matched on the full type name, so a FUSE type needs its "fuse." prefix. A type in neither set,
// such as ext4, counts as local storage.
const std::set<std::string_view> kNetworkTypes{
    "nfs"sv, "nfs4"sv, "cifs"sv, "smb3"sv, "smbfs"sv, "ceph"sv, "afs"sv, "glusterfs"sv,
    "9p"sv, "virtiofs"sv, "vboxsf"sv, "ncpfs"sv, "coda"sv, "lustre"sv, "gpfs"sv,
    "beegfs"sv, "orangefs"sv, "davfs"sv, "fuse.sshfs"sv, "fuse.rclone"sv, "fuse.s3fs"sv,
    "fuse.gcsfuse"sv, "fuse.curlftpfs"sv, "fuse.glusterfs"sv, "fuse.ceph-fuse"sv,
    "fuse.davfs"sv, "fuse.smbnetfs"sv, "fuse.goofys"sv};

// Trees the system keeps for itself; container storage holds images, not user drives.
constexpr std::string_view kSystemTrees[] = {"/proc"sv, "/sys"sv, "/dev"sv, "/run"sv,
                                             "/snap"sv, "/boot"sv, "/var/lib/docker"sv};

// The slash test keeps siblings out: "/dev/shm" is under "/dev", "/devices" is not. `tree` must
// have no trailing slash.
bool isUnder(std::string_view path, std::string_view tree) {
    return path == tree || (path.size() > tree.size() && path.substr(0, tree.size()) == tree &&
                            path[tree.size()] == '/');
}

bool isNetworkType(std::string_view type) { return kNetworkTypes.count(type) != 0; }

// Plain char is signed on x86, where the UTF-8 byte 0xC3 would be -61 and sort before every ASCII
// letter; as unsigned it is 195 and sorts after them.
bool bytewiseLess(const QByteArray& a, const QByteArray& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](char x, char y) { return static_cast<unsigned char>(x) < static_cast<unsigned char>(y); });
}

// Shortest mount point first; equal lengths bytewise.
bool preferredMountPoint(const QByteArray& a, const QByteArray& b) {
    if (a.size() != b.size()) return a.size() < b.size();
    return bytewiseLess(a, b);
}

// Disjoint sets over candidate indexes. An index that is its own parent stands for its group;
// `find` shortens the chain as it climbs, so it writes even when only looking up.
struct UnionFind {
    std::vector<size_t> parent;
    explicit UnionFind(size_t n) : parent(n) { std::iota(parent.begin(), parent.end(), size_t(0)); }
    size_t find(size_t i) {
        while (parent[i] != i) i = parent[i] = parent[parent[i]];
        return i;
    }
    // Links whole groups, so matches are transitive: if 0 joins 1 by UUID and 1 joins 2 by device,
    // all three share one letter.
    void join(size_t a, size_t b) { parent[find(a)] = find(b); }
};

}  // namespace

QByteArray decodeMountField(QByteArrayView field) {
    QByteArray out;
    out.reserve(field.size());
    for (qsizetype i = 0; i < field.size(); ++i) {
        const char c = field[i];
        // The bound leaves an escape cut off at the end of the field, such as "\04", as literal
        // text.
        if (c == '\\' && i + 3 < field.size() && isOctal(field[i + 1]) && isOctal(field[i + 2]) &&
            isOctal(field[i + 3])) {
            // "\040" gives 0*64 + 4*8 + 0 = 32, a blank. Three digits can reach 511, so "\400"
            // (256) fits no byte and stays as written.
            const int v = (field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0');
            if (v <= 0xFF) {
                out += char(v);
                i += 3;
                continue;
            }
        }
        out += c;
    }
    return out;
}

std::vector<MountEntry> parseMountInfo(QByteArrayView text) {
    std::vector<MountEntry> entries;
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = text.indexOf('\n', start);
        // The last line may lack its newline.
        if (end < 0) end = text.size();
        const QByteArrayView line = text.sliced(start, end - start);
        start = end + 1;

        // id parent maj:min root mount-point options [optional...] - type source super
        std::vector<QByteArrayView> f;
        qsizetype p = 0;
        while (p <= line.size()) {
            qsizetype q = line.indexOf(' ', p);
            if (q < 0) q = line.size();
            f.push_back(line.sliced(p, q - p));
            p = q + 1;
        }
        // Six fixed fields come first and the optional ones may be absent, so the separator is at
        // index 6 at the earliest. Starting there also keeps a "-" in an earlier field from being
        // taken for it.
        size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // Type and source must both follow the separator; the super options may be missing.
        if (f.size() < 7 || dash + 2 >= f.size()) continue;

        bool okId = false, okParent = false, okMajor = false, okMinor = false;
        MountEntry e;
        e.mountId = f[0].toInt(&okId);
        e.parentId = f[1].toInt(&okParent);
        const qsizetype colon = f[2].indexOf(':');
        if (colon < 0) continue;
        e.devMajor = f[2].first(colon).toUInt(&okMajor);
        e.devMinor = f[2].sliced(colon + 1).toUInt(&okMinor);
        if (!okId || !okParent || !okMajor || !okMinor) continue;
        // Decoding comes after the split at blanks, since a decoded path may contain blanks
        // itself. It also copies, so the entry doesn't depend on `text`.
        e.root = decodeMountField(f[3]);
        e.mountPoint = decodeMountField(f[4]);
        if (!e.mountPoint.startsWith('/')) continue;
        e.fsType = decodeMountField(f[dash + 1]);
        e.source = decodeMountField(f[dash + 2]);
        if (dash + 3 < f.size()) {
            const QByteArrayView first = f[dash + 3];
            // Takes the rest of the line by its offset rather than one field, which keeps blanks
            // inside the options. No escapes are decoded here.
            e.superOptions = line.sliced(first.data() - line.data()).toByteArray();
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<MountEntry> withRootEntry(std::vector<MountEntry> entries, const MountEntry& root) {
    for (const MountEntry& e : entries)
        if (e.mountPoint == "/") return entries;
    MountEntry r = root;
    r.mountPoint = "/";
    // No id of the table's: nothing can be its child or hide it.
    int lowest = 0;
    for (const MountEntry& e : entries) lowest = std::min({lowest, e.mountId, e.parentId});
    // With ids from 20 up, `lowest` stays 0 and the new entry gets -1. It is its own parent, which
    // the shadow test in assignDriveLetters allows for by never comparing an entry with itself.
    r.mountId = r.parentId = lowest - 1;
    entries.insert(entries.begin(), std::move(r));
    return entries;
}

MountKind classifyMount(const MountEntry& e) {
    const std::string_view type = view(e.fsType);
    const std::string_view mp = view(e.mountPoint);
    const MountKind storage = isNetworkType(type) ? MountKind::Network : MountKind::Local;
    // Must precede the type checks: a container's overlay root would otherwise be no drive.
    if (mp == "/"sv) return storage;  // the root is always C:, whatever holds it
    if (kPseudoTypes.count(type) || type == "overlay"sv) return MountKind::NotADrive;
    for (std::string_view tree : kSystemTrees) {
        if (!isUnder(mp, tree)) continue;
        // Removable media are commonly mounted below /run/media, so that subtree is exempt from
        // the /run rule.
        if (tree == "/run"sv && isUnder(mp, "/run/media"sv)) continue;
        return MountKind::NotADrive;
    }
    if (type == "tmpfs"sv || type == "ramfs"sv) {
        // Memory file systems count only where users mount things; elsewhere they are scratch
        // space.
        if (!isUnder(mp, "/mnt"sv) && !isUnder(mp, "/media"sv) && !isUnder(mp, "/run/media"sv))
            return MountKind::NotADrive;
    }
    return storage;
}

unsigned driveTypeOf(const MountEntry& e, bool removable) {
    const std::string_view type = view(e.fsType);
    // The first match wins: an ISO image on a loop device is a CD-ROM, whatever `removable` says.
    if (type == "iso9660"sv || type == "udf"sv || e.source.startsWith("/dev/sr") ||
        e.source.startsWith("/dev/scd"))
        return DRIVE_CDROM;
    if (isNetworkType(type)) return DRIVE_REMOTE;
    if (type == "tmpfs"sv || type == "ramfs"sv || e.source.startsWith("/dev/zram")) return DRIVE_RAMDISK;
    if (removable) return DRIVE_REMOVABLE;
    return DRIVE_FIXED;
}

std::vector<DriveMount> assignDriveLetters(const std::vector<MountEntry>& entries,
                                           const MountProbe& probe) {
    // A mount hidden by another on the same mount point is not reachable.
    std::set<int> shadowed;
    // If mount 41 has parent 30 and both are on /mnt/x, 30 is hidden. In a stack of several, each
    // hides the one beneath and only the top remains.
    for (const MountEntry& e : entries)
        for (const MountEntry& below : entries)
            if (below.mountId == e.parentId && below.mountPoint == e.mountPoint && &below != &e)
                shadowed.insert(below.mountId);

    // Parallel vectors: one index means the same mount in all three, in `groups` and in `chosen`.
    // The pointers refer into `entries`, which must stay unchanged meanwhile.
    std::vector<const MountEntry*> cand;
    std::vector<MountKind> kinds;
    std::vector<QByteArray> uuids;
    for (const MountEntry& e : entries) {
        if (shadowed.count(e.mountId)) continue;
        const MountKind kind = classifyMount(e);
        if (kind == MountKind::NotADrive) continue;
        // A missing callback means no objection. Network mounts are passed to none of the three
        // probes, so a server that doesn't answer can't stall them.
        if (e.mountPoint != "/" && kind == MountKind::Local && probe.isDirectory && !probe.isDirectory(e))
            continue;
        cand.push_back(&e);
        kinds.push_back(kind);
        uuids.push_back(kind == MountKind::Local && probe.uuidOf ? probe.uuidOf(e) : QByteArray());
    }

    // One file system, one letter: same UUID, else same device number, else same share.
    UnionFind groups(cand.size());
    for (size_t i = 0; i < cand.size(); ++i) {
        for (size_t j = i + 1; j < cand.size(); ++j) {
            const MountEntry& a = *cand[i];
            const MountEntry& b = *cand[j];
            // Unknown UUIDs are empty, and without this check two of them would match and merge
            // unrelated disks.
            const bool sameUuid = !uuids[i].isEmpty() && uuids[i] == uuids[j];
            const bool sameDevice = a.devMajor == b.devMajor && a.devMinor == b.devMinor;
            const bool sameShare = kinds[i] == MountKind::Network && kinds[j] == MountKind::Network &&
                                   a.source == b.source;
            if (sameUuid || sameDevice || sameShare) groups.join(i, j);
        }
    }
    // The letter goes to the shortest mount point; "/" is always C:, and otherwise a mount
    // of the whole file system wins over binds of its subfolders, which would leave the
    // rest of the disk out of every walk of the drive.
    auto better = [&](size_t a, size_t b) {
        const bool rootA = cand[a]->mountPoint == "/", rootB = cand[b]->mountPoint == "/";
        if (rootA != rootB) return rootA;
        const bool wholeA = cand[a]->root == "/", wholeB = cand[b]->root == "/";
        if (wholeA != wholeB) return wholeA;
        // The index breaks the last tie, so exactly one member of each group is beaten by no
        // other.
        if (cand[a]->mountPoint == cand[b]->mountPoint) return a < b;
        return preferredMountPoint(cand[a]->mountPoint, cand[b]->mountPoint);
    };
    std::vector<size_t> chosen;  // one candidate per group
    for (size_t i = 0; i < cand.size(); ++i) {
        bool best = true;
        for (size_t j = 0; j < cand.size() && best; ++j)
            if (j != i && groups.find(j) == groups.find(i) && better(j, i)) best = false;
        if (best) chosen.push_back(i);
    }

    auto makeDrive = [&](size_t i, char letter) {
        const MountEntry& e = *cand[i];
        DriveMount d;
        d.letter = letter;
        d.mountPoint = e.mountPoint;
        d.fsType = e.fsType;
        d.source = e.source;
        d.mountId = e.mountId;
        d.devMajor = e.devMajor;
        d.devMinor = e.devMinor;
        d.network = kinds[i] == MountKind::Network;
        d.driveType = driveTypeOf(e, probe.isRemovable && !d.network && probe.isRemovable(e));
        d.uuid = uuids[i];
        return d;
    };

    std::vector<size_t> local, network;
    std::vector<DriveMount> drives;
    for (size_t i : chosen) {
        if (cand[i]->mountPoint == "/") drives.push_back(makeDrive(i, 'C'));
        else (kinds[i] == MountKind::Network ? network : local).push_back(i);
    }
    // Letter order ignores length, unlike the choice within a group: "/media/disk" comes before
    // "/mnt/a".
    auto byMountPoint = [&](size_t a, size_t b) { return bytewiseLess(cand[a]->mountPoint, cand[b]->mountPoint); };
    std::sort(local.begin(), local.end(), byMountPoint);
    std::sort(network.begin(), network.end(), byMountPoint);

    // Local disks first from D: up, then the shares take what is free from Z: down.
    char next = 'D';
    for (size_t i : local) {
        // D to Z makes 23 letters; further local mounts get none.
        if (next > 'Z') break;
        drives.push_back(makeDrive(i, next++));
    }
    char down = 'Z';
    for (size_t i : network) {
        // `next` is the first letter the local disks left free. After two of them it is F, so
        // shares can take Z down to F, 21 in all. If local disks used up Z, no share gets a
        // letter.
        if (down < next) break;
        drives.push_back(makeDrive(i, down--));
    }
    // Shares were appended from Z downward, so the list isn't in letter order yet.
    std::sort(drives.begin(), drives.end(),
              [](const DriveMount& a, const DriveMount& b) { return a.letter < b.letter; });
    return drives;
}

}  // namespace win
