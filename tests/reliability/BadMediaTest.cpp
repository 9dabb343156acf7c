// Bad media: a drive whose mount vanished, a chosen folder that is gone, and a mount
// that hangs (a probe stuck in the system, as on a dead network share). The drive
// services and the run wait a bounded time, say ": Could not access media." and go on.
#include "reliability/Figures.h"
#include "reliability/ReliabilityFixture.h"
#include "runs/RunDriver.h"
#include "window/MakeListsClick.h"
#include "support/TreeBuilder.h"
#include "system/services/BoundedCall.h"
#include "system/services/Drives.h"

#include <gtest/gtest.h>

#include <future>

namespace {

// The run's free-space queries and drive facts from the system itself.
class MediaServices : public runs_test::TreeServices {
public:
    win::BOOL GetDiskFreeSpaceExA(const QString& d, uint64_t* a, uint64_t* t, uint64_t* f) override {
        return win::linuxServices().GetDiskFreeSpaceExA(d, a, t, f);
    }
    win::UINT GetDriveTypeA(const QString& root) override { return win::linuxServices().GetDriveTypeA(root); }
};

struct MediaCase {
    const char* what;
    char letter;      // a drive target, or 0 for a path target
    bool vanish;      // its folder is removed before the run
    bool hang;        // its probes are stuck
    win::UINT type;   // what GetDriveTypeA says of it
};

const std::vector<MediaCase> kCases{
    {"a drive whose mount vanished", 'V', true, false, win::DRIVE_NO_ROOT_DIR},
    {"a chosen folder that is gone", 0, true, false, 0},
    {"a hung mount (probes stuck in the system)", 'H', false, true, win::DRIVE_FIXED},
};

// Catches: a run that hangs on a dead mount, counts a vanished drive as empty instead of
// saying it cannot be reached, stops before the next target, or piles up stuck probes.
TEST(ReliabilityBadMedia, BoundedWaitAndCouldNotAccessMedia) {
    rel::GroupFigures figures("bad media");
    for (const MediaCase& c : kCases) {
        SCOPED_TRACE(c.what);
        figures.row(c.what);
        fixture::TempTree bad, good, reports;
        good.root().file("fine.txt", 7);
        const QByteArray badPath = QByteArray::fromStdString(bad.path()) + "/media";
        bad.root().mkdir("media").file("never.counted", 5);
        const std::vector<win::DriveMount> table{
            {'C', "/", "ext4", "/dev/root", 1, 0, 0},
            {c.letter ? c.letter : 'X', badPath, "nfs4", "server:/share", 2, 0, 0},
            {'W', QByteArray::fromStdString(good.path()), "ext4", "/dev/good", 3, 0, 0}};
        win::setDriveTableForTests(&table);
        win::setProbeTimeLimitForTests(std::chrono::milliseconds(20));
        std::promise<void> release;
        std::shared_future<void> released = release.get_future().share();
        const QString pathTarget = runs_test::winFolder(QString::fromUtf8(badPath));
        if (c.vanish) std::system(("rm -rf '" + badPath.toStdString() + "'").c_str());
        if (c.hang)
            for (const QByteArray& key : {"statvfs:" + badPath, "statvfs:" + badPath + "/", "stat:" + badPath})
                win::callWithin<int>(key, [released] {
                    released.wait();  // a system call on a dead share
                    return 0;
                });
        {
            rel::Runner run(QString::fromStdString(reports.path()));
            MediaServices sys;
            sys.appPath = run.sys.appPath;
            const win::ServicesOverride mine(sys);
            if (c.letter) {
                EXPECT_EQ(sys.GetDriveTypeA(QString(QChar(c.letter)) + ":\\"), c.type);
                run.w.addDrive(QString(QChar(c.letter)), true);
            } else {
                run.w.addPath(pathTarget);
            }
            run.w.addDrive("W", true);
            run.w.state.UseDiskFreeSpaceEx = true;
            window::MakeListsClick(run.w.state, run.w.controls);
            if (c.letter) EXPECT_EQ(run.w.lstDrives.List(0), QString(QChar(c.letter)) + ": Could not access media.");
            else EXPECT_EQ(run.w.lstPaths.List(0), pathTarget + ": Could not access media.");
            // The next target still runs.
            EXPECT_EQ(run.w.lstDrives.List(c.letter ? 1 : 0), "W: (0 milliseconds)");
            EXPECT_TRUE(runs_test::reportLines(QString::fromStdString(reports.path()) + "/W.FileTypes.txt").contains("txt\t1\t7"));
            EXPECT_EQ(run.w.btnMakeLists.caption, "&Clear Lists");
        }
        release.set_value();
        win::setProbeTimeLimitForTests(std::chrono::milliseconds(2000));
        win::setDriveTableForTests(nullptr);
    }
}

}  // namespace
