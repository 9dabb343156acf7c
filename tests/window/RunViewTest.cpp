// The window as the view of its run, driven through the real Qt window on the offscreen
// platform with the program's own run: the user's clicks at moments the run's thread
// names (a folder listed, a report made), each made on the window's thread while the run
// waits for it there.
#include "window/frmPloverix.h"

#include "runs/MakeListFixture.h"
#include "runs/ReportLines.h"
#include "support/FakeForms.h"
#include "support/forms/Runtime.h"
#include "support/frmAbout.h"
#include "system/services/Drives.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <atomic>
#include <functional>

namespace {

using window::frmPloverix;

// The program's start-up facts made up, the trees and the reports the system's own.
class ViewServices : public runs_test::TreeServices {
public:
    win::BOOL GetVersionExA(win::OSVERSIONINFOA* info) override {
        info->dwMajorVersion = 10;
        info->dwMinorVersion = 0;
        return 1;
    }
    win::HMODULE GetModuleHandleA(const char* name) override { return std::string(name) == "kernel32.dll" ? 11 : 0; }
    win::HMODULE LoadLibraryA(const char* name) override { return std::string(name) == "shlwapi.dll" ? 22 : 0; }
    win::FARPROC GetProcAddress(win::HMODULE module, const char*) override { return module ? 100 : 0; }
    win::BOOL FreeLibrary(win::HMODULE) override { return 1; }
    win::BOOL QueryPerformanceFrequency(int64_t* f) override {
        *f = 1'000'000'000;
        return 1;
    }
    win::BOOL GetDiskFreeSpaceExA(const QString&, uint64_t* available, uint64_t* total, uint64_t* free) override {
        *available = *free = 1'000'000;
        *total = 2'000'000;
        return 1;
    }
};

class RunView : public ::testing::Test {
protected:
    ViewServices sys;
    win::ServicesOverride useSys{sys};
    fake::Dialogs boxes;
    forms::DialogsOverride useBoxes{boxes};
    fake::Screen pointer;
    forms::ScreenOverride usePointer{pointer};
    QTemporaryDir tree, reports;
    std::vector<win::DriveMount> drives;
    std::unique_ptr<frmPloverix> w;
    fake::Dialogs* chooser = &boxes;  // who answers the folder browser

    void SetUp() override {
        ASSERT_TRUE(tree.isValid() && reports.isValid());
        forms::setEndForTests([](int code) { throw std::runtime_error("ended " + std::to_string(code)); });
        sys.appPath = runs_test::winFolder(reports.path()).chopped(1);
        drives = {{'C', "/", "ext4", "/dev/sda1", 1, 8, 1},
                  {'D', QDir(tree.path()).canonicalPath().toUtf8(), "ext4", "/dev/sdb1", 2, 8, 17}};
        win::setDriveTableForTests(&drives);
        w = std::make_unique<frmPloverix>();
        w->handlers().isServerRegistered = [](const QString&, const QString&) { return false; };
        w->handlers().loadDriveList = [](forms::ListBox& l, forms::CommandButton&, forms::CommandButton&, int32_t,
                                         std::array<int32_t, 26>&) { l.AddItem("D"); };
        ASSERT_TRUE(w->Open());
        w->chkText->setValue(1);
    }
    void TearDown() override {
        sys.onList = sys.onCreate = nullptr;
        if (w) w->hide();
        w.reset();
        win::setDriveTableForTests(nullptr);
        forms::setEndForTests(nullptr);
    }

    // A folder of the tree with `files` files of `types` types, added as a path target.
    void addPath(const QString& sub, int files, int types = 3) {
        std::vector<runs_test::TreeFile> made;
        for (int i = 0; i < files; ++i) made.push_back({QString("d%1/f%2.t%3").arg(i / 20).arg(i).arg(i % types), 10});
        runs_test::makeTree(tree.path() + "/" + sub, made);
        chooser->folders.push_back(QFile::encodeName(tree.path() + "/" + sub));
        w->handlers().ChoosePathClick();
    }
    // What the user does, on the window's thread, while the run's thread waits.
    void onWindow(const std::function<void()>& act) {
        QMetaObject::invokeMethod(w.get(), act, Qt::BlockingQueuedConnection);
    }
    QStringList report(const QString& name) { return runs_test::reportLines(reports.path() + "/" + name); }
    QListWidget* drivesList() const { return w->lstDrives->list(); }
    void clickRowText(int row) {
        const QRect r = drivesList()->visualItemRect(drivesList()->item(row));
        QTest::mouseClick(drivesList()->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 60, r.center().y()));
    }
};

// Catches a window that does not answer during its run, or whose answers do not reach
// the run: Include Percentages unticked during the second target's walk counts for its
// report (the first keeps its percentages); About opens and closes; the window resizes
// and minimizes; the counters and the entries end as the run's figures say; and a run
// ended while minimized starts the completion signal.
TEST_F(RunView, TheWindowAnswersDuringItsRunAndItsClicksCountFromThenOn) {
    addPath("one", 30);
    addPath("two", 45, 5);
    QPointer<support::frmAbout> about;
    bool aboutShown = false;
    QSize resizedTo;
    bool clicked = false;
    sys.onList = [&](const QString& pattern) {
        if (!pattern.contains("\\two\\") || std::exchange(clicked, true)) return;
        onWindow([&] {
            QTest::mouseClick(w->chkIncludePerCent->widget(), Qt::LeftButton);
            w->btnAbout->click();
            about = support::AboutForm.data();
            aboutShown = about && about->isVisible();
            if (about) about->close();
            w->resize(w->width() + 120, w->height() + 80);
            resizedTo = w->size();
            w->showMinimized();
        });
    };
    QTest::mouseClick(w->btnMakeLists->button(), Qt::LeftButton);

    EXPECT_TRUE(aboutShown);
    EXPECT_TRUE(!about || !about->isVisible());
    EXPECT_EQ(w->size(), resizedTo);
    EXPECT_EQ(report("Path.FileTypes.txt").filter(QRegularExpression("^Type\t")),
              QStringList{runs::TextTableHeader(true)});
    EXPECT_EQ(report("Path-1.FileTypes.txt").filter(QRegularExpression("^Type\t")),
              QStringList{runs::TextTableHeader(false)});
    // Its rows too: three fields each.
    for (const QString& row : report("Path-1.FileTypes.txt").filter(QRegularExpression("^t\\d\t")))
        EXPECT_EQ(row.count('\t'), 2) << row.toStdString();
    EXPECT_EQ(w->txtProcessed->Text(), "45");
    EXPECT_EQ(w->txtFileTypes->Text(), "5");
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(w->lstPaths->List(i).endsWith(" milliseconds)" +
                                                                         runs_test::winFolder(tree.path() + (i ? "/two" : "/one"))))
                                    << w->lstPaths->List(i).toStdString();
    EXPECT_TRUE(w->txtProgress->Text().startsWith("Tests completed.")) << w->txtProgress->Text().toStdString();
    EXPECT_EQ(w->btnMakeLists->Caption(), "&Clear Lists");
    EXPECT_TRUE(w->TimerFinished->Enabled());
    EXPECT_TRUE(boxes.boxes.empty());
    delete about.data();
}

// Catches a click in the drive list during the paths that does not reach the run: the
// drive step is skipped (no report, the entry untouched, the list not frozen).
TEST_F(RunView, ADriveListClickBeforeTheDriveStepSkipsIt) {
    runs_test::makeTree(tree.path() + "/d", {{"x.txt", 3}});
    addPath("one", 10);
    clickRowText(0);
    ASSERT_EQ(w->lstDrives->Selected(0), true);
    sys.onCreate = [&](const QString& path) {
        if (path.contains(".Path.")) onWindow([&] { clickRowText(0); });
    };
    QTest::mouseClick(w->btnMakeLists->button(), Qt::LeftButton);
    EXPECT_FALSE(w->state().DrivesSelected);
    EXPECT_EQ(w->lstDrives->List(0), "D");
    EXPECT_TRUE(QFile::exists(reports.path() + "/Path.FileTypes.txt"));
    EXPECT_FALSE(QFile::exists(reports.path() + "/D.FileTypes.txt"));
    EXPECT_EQ(w->btnMakeLists->Caption(), "&Clear Lists");
}

// A message box that waits for the user as the program's does, in a loop of its own;
// the test's guard closes it should nothing else.
class WaitingBoxes : public fake::Dialogs {
public:
    std::function<void()> whileShown;
    bool closedByGuard = false;
    int MsgBox(const QString& prompt, int style, const QString& title) override {
        fake::Dialogs::MsgBox(prompt, style, title);
        QDialog box;
        box.setModal(true);
        QTimer::singleShot(0, &box, [this] {
            if (whileShown) whileShown();
        });
        QTimer::singleShot(20000, &box, [&] {
            closedByGuard = true;
            box.reject();
        });
        box.exec();
        return forms::vbOK;
    }
};

// Catches Bye Bye during a run that does not end the program at once: in the middle of
// the walk of a tree of 60 folders, the walk lists next to nothing more, the target
// leaves no report, and the program ends through the window's end.
TEST_F(RunView, ByeByeEndsTheProgramAtOnceMidWalk) {
    addPath("big", 1200);
    std::atomic<int> listed{0}, listedAfter{0};
    std::atomic<bool> byeBye{false};
    sys.onList = [&](const QString&) {
        if (byeBye) ++listedAfter;
        if (++listed == 5) {
            onWindow([&] { w->btnByeBye->click(); });
            byeBye = true;
        }
    };
    EXPECT_THROW(w->btnMakeLists->Click(), std::runtime_error);  // the window's End
    EXPECT_LE(listedAfter.load(), 1);
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(QFile::exists(reports.path() + "/Path.FileTypes.txt"));
}

// Catches a Bye Bye while a message of the run waits for its answer that hangs either
// side: the run no longer waits for the answer, the box goes, and the program ends.
TEST_F(RunView, ByeByeEndsTheProgramWhileAMessageWaits) {
    WaitingBoxes waiting;
    const forms::DialogsOverride useWaiting(waiting);
    chooser = &waiting;
    addPath("small", 5);
    // The reports' folder refuses the report: the run says so and waits.
    sys.refuseReports = true;
    waiting.whileShown = [&] { w->btnByeBye->click(); };
    EXPECT_THROW(w->btnMakeLists->Click(), std::runtime_error);
    ASSERT_EQ(waiting.boxes.size(), 1u);
    EXPECT_TRUE(waiting.boxes[0].prompt.startsWith("Could not create file for ")) << waiting.boxes[0].prompt.toStdString();
    EXPECT_FALSE(waiting.closedByGuard) << "the box of a stopped run stayed open";
    EXPECT_FALSE(w->isVisible());
}

}  // namespace
