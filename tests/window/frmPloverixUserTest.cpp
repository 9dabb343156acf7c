// The main window as a user drives it: clicks and keys through the real Qt widgets on the
// offscreen platform, the folder browser and message boxes answered by the recorder.
#include "window/frmPloverix.h"

#include "runs/RunDriver.h"
#include "window/MakeListsClick.h"
#include "support/FakeForms.h"
#include "support/forms/Runtime.h"
#include "system/services/Drives.h"
#include "window/MainFixture.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <set>

namespace {

using window::frmPloverix;

// The start-up system, with free space for every target so that runs reach MakeList.
class RunServices : public windowtest::StartServices {
public:
    int staleRemovals = 0;  // asks to remove what killed runs left in the reports' folder
    void RemoveStaleTemporaryFiles() override { ++staleRemovals; }
    win::BOOL GetDiskFreeSpaceExA(const QString&, uint64_t* available, uint64_t* total, uint64_t* free) override {
        *available = *free = 1000;
        *total = 2000;
        return 1;
    }
};

class UserWindow : public ::testing::Test {
protected:
    RunServices sys;
    win::ServicesOverride useSys{sys};
    fake::Dialogs boxes;
    forms::DialogsOverride useBoxes{boxes};
    fake::Screen pointer;
    forms::ScreenOverride usePointer{pointer};
    QTemporaryDir tmp;
    std::vector<win::DriveMount> drives;
    std::unique_ptr<frmPloverix> w;
    // What MakeList saw of the drive list: per target, the highlighted rows.
    std::vector<std::pair<QString, std::set<int>>> highlighted;
    std::vector<int> removalsBeforeTarget;  // staleRemovals as each target began

    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        drives = {{'C', "/", "ext4", "/dev/sda1", 1, 8, 1},
                  {'D', QDir(tmp.path()).canonicalPath().toUtf8(), "ext4", "/dev/sdb1", 2, 8, 17}};
        win::setDriveTableForTests(&drives);
        w = std::make_unique<frmPloverix>();
        w->handlers().isServerRegistered = [](const QString&, const QString&) { return false; };
        w->handlers().loadDriveList = [](forms::ListBox& l, forms::CommandButton&, forms::CommandButton&, int32_t,
                                         std::array<int32_t, 26>&) {
            for (const char* d : {"C", "D", "E"}) l.AddItem(d);
        };
        // The run driver itself, with a target run that only notes what the user sees.
        w->handlers().onMakeLists = [this] {
            window::RunSeams seams;
            // On the run's thread: what the user sees is read on the window's.
            seams.makeList = [this](runs::MainState&, bool, runs::VolumeAmounts&, QString& result,
                                    const QString& target) {
                QMetaObject::invokeMethod(
                    w.get(),
                    [&] {
                        std::set<int> rows;
                        for (const QModelIndex& i : drivesList()->selectionModel()->selectedIndexes())
                            rows.insert(i.row());
                        highlighted.push_back({target, rows});
                        removalsBeforeTarget.push_back(sys.staleRemovals);
                    },
                    Qt::BlockingQueuedConnection);
                result = "5 milliseconds";
            };
            window::MakeListsClick(w->state(), const_cast<runs::MainControls&>(w->controls()), seams);
        };
        ASSERT_TRUE(w->Open());
        w->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
    void TearDown() override {
        if (w) w->hide();
        w.reset();
        win::setDriveTableForTests(nullptr);
    }

    QListWidget* drivesList() const { return w->lstDrives->list(); }
    // A click on the text of drive row `row`, well right of its tick box.
    void clickRowText(int row) {
        const QRect r = drivesList()->visualItemRect(drivesList()->item(row));
        QTest::mouseClick(drivesList()->viewport(), Qt::LeftButton, {}, QPoint(r.left() + 60, r.center().y()));
    }
    bool ticked(int row) const { return drivesList()->item(row)->checkState() == Qt::Checked; }
    void click(forms::qt::CommandButton* b) { QTest::mouseClick(b->button(), Qt::LeftButton); }
    QByteArray folder(const char* sub) const {
        QDir(tmp.path()).mkpath(sub);
        return QDir(tmp.path()).filePath(sub).toUtf8();
    }
};

// Catches a click on a row's text that only highlights it: it must tick the row, raise
// the list's click (Make Lists and Unselect All follow) and leave no highlight; a click on
// the box itself ticks once, not twice.
TEST_F(UserWindow, ClickOnARowsTextTicksItLikeItsBox) {
    clickRowText(1);
    EXPECT_TRUE(ticked(1));
    EXPECT_TRUE(w->state().DrivesSelected);
    EXPECT_TRUE(w->btnMakeLists->Enabled());
    EXPECT_TRUE(w->btnUnselectall->Enabled());
    EXPECT_TRUE(drivesList()->selectedItems().isEmpty());
    clickRowText(1);
    EXPECT_FALSE(ticked(1));
    EXPECT_FALSE(w->btnMakeLists->Enabled());

    const QRect r = drivesList()->visualItemRect(drivesList()->item(2));
    QStyleOptionViewItem o;
    o.initFrom(drivesList());
    o.rect = r;
    o.features |= QStyleOptionViewItem::HasCheckIndicator;
    const QRect box = drivesList()->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &o, drivesList());
    QTest::mouseClick(drivesList()->viewport(), Qt::LeftButton, {}, box.center());
    EXPECT_TRUE(ticked(2));
}

// Catches Space sending the keyboard back to no row: Space ticks the row the keyboard is
// on and it stays there, so Down, Space ticks the next drive (not the first again).
TEST_F(UserWindow, SpaceTicksTheCurrentRowAndDownMovesOn) {
    drivesList()->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(drivesList()->hasFocus());
    QTest::keyClick(drivesList(), Qt::Key_Space);
    EXPECT_TRUE(ticked(0));
    EXPECT_EQ(drivesList()->currentRow(), 0);
    QTest::keyClick(drivesList(), Qt::Key_Down);
    QTest::keyClick(drivesList(), Qt::Key_Space);
    EXPECT_TRUE(ticked(0));
    EXPECT_TRUE(ticked(1));
    QTest::keyClick(drivesList(), Qt::Key_Down);
    QTest::keyClick(drivesList(), Qt::Key_Up);
    QTest::keyClick(drivesList(), Qt::Key_Space);
    EXPECT_TRUE(ticked(0));
    EXPECT_FALSE(ticked(1));
    EXPECT_FALSE(ticked(2));
    EXPECT_TRUE(w->state().DrivesSelected);
    EXPECT_TRUE(w->btnMakeLists->Enabled());

    // A click puts the keyboard on the row clicked: Down, Space then ticks the next one.
    clickRowText(1);
    EXPECT_TRUE(ticked(1));
    QTest::keyClick(drivesList(), Qt::Key_Down);
    QTest::keyClick(drivesList(), Qt::Key_Space);
    EXPECT_TRUE(ticked(2));
    EXPECT_TRUE(drivesList()->selectedItems().isEmpty());
}

// Catches the drive being processed not highlighted, and a row the user clicked before
// the run staying highlighted through it: the highlight is the program's ListIndex.
TEST_F(UserWindow, DuringARunOnlyTheDriveBeingProcessedIsHighlighted) {
    clickRowText(0);  // C ticked
    clickRowText(1);  // D ticked
    clickRowText(1);  // and unticked again: the last row clicked
    clickRowText(2);  // E ticked
    EXPECT_TRUE(drivesList()->selectedItems().isEmpty());
    click(w->btnMakeLists);
    ASSERT_EQ(highlighted.size(), 2u);
    EXPECT_EQ(highlighted[0].first, "C:\\");
    EXPECT_EQ(highlighted[0].second, std::set<int>{0});
    EXPECT_EQ(highlighted[1].first, "E:\\");
    EXPECT_EQ(highlighted[1].second, std::set<int>{2});
    // ListIndex -1 after the last drive: nothing is highlighted.
    EXPECT_TRUE(drivesList()->selectedItems().isEmpty());
    EXPECT_EQ(w->lstDrives->ListIndex(), -1);
    EXPECT_EQ(w->lstDrives->List(0), "C: (5 milliseconds)");
}

// Catches a window whose runs leave the half-written files of a killed command-line
// run in the reports' folder until the program is started again: each run removes them
// first (the start-up's removal covers only what was there then).
TEST_F(UserWindow, EachRunFirstRemovesWhatAKilledRunLeftBehind) {
    const int atStart = sys.staleRemovals;
    clickRowText(0);
    click(w->btnMakeLists);
    ASSERT_EQ(removalsBeforeTarget, std::vector<int>{atStart + 1});
    click(w->btnMakeLists);  // Clear Lists
    clickRowText(2);
    click(w->btnMakeLists);
    EXPECT_EQ(removalsBeforeTarget, (std::vector<int>{atStart + 1, atStart + 3}));
}

// Catches Make Lists left enabled after Clear Lists with nothing ticked and no path, whose
// click then reported "Tests completed" for a run over nothing.
TEST_F(UserWindow, AfterClearListsMakeListsWaitsForSomethingToProcess) {
    clickRowText(0);
    click(w->btnMakeLists);
    ASSERT_EQ(w->btnMakeLists->Caption(), "&Clear Lists");
    click(w->btnMakeLists);
    EXPECT_EQ(w->btnMakeLists->Caption(), "&Make Lists");
    EXPECT_FALSE(ticked(0));
    EXPECT_FALSE(w->btnMakeLists->Enabled());
    EXPECT_FALSE(w->btnUnselectall->Enabled());
    EXPECT_FALSE(w->state().DrivesSelected);
    click(w->btnMakeLists);  // disabled: nothing happens
    EXPECT_EQ(w->txtProgress->Text(), "");
    EXPECT_EQ(highlighted.size(), 1u);

    // A tick or a path makes it ready again.
    clickRowText(2);
    EXPECT_TRUE(w->btnMakeLists->Enabled());
    clickRowText(2);
    EXPECT_FALSE(w->btnMakeLists->Enabled());
    boxes.folders.push_back(folder("Data"));
    click(w->btnChoosePath);
    EXPECT_TRUE(w->btnMakeLists->Enabled());
    click(w->btnMakeLists);
    ASSERT_EQ(highlighted.size(), 2u);
    EXPECT_EQ(highlighted[1].first, "D:\\Data\\");
}

// Catches two folders that differ only in letter case refused as one (on Linux they are
// two), while the same folder chosen twice is still refused.
TEST_F(UserWindow, FoldersDifferingInCaseAreTwoFolders) {
    boxes.folders = {folder("Photos"), folder("photos"), folder("Photos")};
    click(w->btnChoosePath);
    click(w->btnChoosePath);
    ASSERT_EQ(w->lstPaths->ListCount(), 2);
    EXPECT_EQ(w->lstPaths->List(0), "D:\\Photos\\");
    EXPECT_EQ(w->lstPaths->List(1), "D:\\photos\\");
    EXPECT_TRUE(boxes.boxes.empty());
    click(w->btnChoosePath);
    EXPECT_EQ(w->lstPaths->ListCount(), 2);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].prompt, "D:\\Photos\\");
}

// Catches a focus the user cannot see: at start Bye Bye has the focus and shows it, and
// the empty paths list shows it when it has it (both look otherwise than unfocused).
TEST_F(UserWindow, TheFocusedControlShowsItsFocus) {
    QWidget* bye = w->btnByeBye->widget();
    ASSERT_EQ(QApplication::focusWidget(), bye);
    const QImage focusedBye = bye->grab().toImage();

    QListWidget* paths = w->lstPaths->list();
    ASSERT_EQ(paths->count(), 0);
    const QImage unfocusedPaths = paths->grab().toImage();
    QTest::keyClick(bye, Qt::Key_Tab);  // Make Lists is disabled: Tab goes on to About
    paths->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(paths->hasFocus());
    EXPECT_NE(bye->grab().toImage(), focusedBye);
    EXPECT_NE(paths->grab().toImage(), unfocusedPaths);
}

// Catches check boxes cut at the bottom (Include Percentages is designed 13 px high) and
// any control moved off its designed place: at the design size every control stands
// where the design puts it, to the pixel; check boxes are at least their style's height.
TEST_F(UserWindow, DesignPlacesAndCheckBoxesAtTheirStylesHeight) {
    if (w->TwipsPerPixelX() != 15.0f || w->TwipsPerPixelY() != 15.0f) GTEST_SKIP() << "needs 96 DPI";
    ASSERT_EQ(w->size(), QSize(613, 506));
    for (int i = 0; i < w->ControlCount(); ++i) {
        auto* c = dynamic_cast<forms::qt::ControlBase*>(&w->ControlAt(i));
        if (!c || c->Name() == "lblDrives" || c->Name() == "lblPaths") continue;  // AutoSize labels
        SCOPED_TRACE(c->Name().toStdString());
        const QRect g = c->widget()->geometry();
        EXPECT_EQ(g.x(), w->toPixelsX(c->Left()));
        EXPECT_EQ(g.y(), w->toPixelsY(c->Top()));
        EXPECT_GE(g.width(), w->toPixelsX(c->Width()));
        if (auto* box = qobject_cast<QCheckBox*>(c->widget())) {
            EXPECT_GE(g.height(), box->sizeHint().height());
            EXPECT_GE(g.height(), w->toPixelsY(c->Height()));
        } else {
            EXPECT_EQ(g.height(), w->toPixelsY(c->Height()));
        }
    }
    EXPECT_EQ(w->chkIncludePerCent->Height(), 195.0f);  // the layout still reads the design
}

// Catches a window that can be made so small that its controls run into each other: the
// main window stops at 60% of its design size (where its text can still be read), and
// opens inside the screen's area.
TEST_F(UserWindow, WindowHasAMinimumSizeAndOpensOnTheScreen) {
    w->resize(40, 30);
    EXPECT_GE(w->width(), w->toPixelsX(9195 * 0.6f));
    EXPECT_GE(w->height(), w->toPixelsY(7590 * 0.6f));
    const QRect area = w->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(w->frameGeometry().topLeft()));
}

}  // namespace
