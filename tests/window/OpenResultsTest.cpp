// Opening the results window from the main window as a user does, after a real run of
// two folders and a drive of a small tree: a double-click or Enter on a processed path,
// a double-click on the progress box; through the real Qt controls.
#include "window/frmPloverix.h"
#include "window/frmResults.h"

#include "runs/MakeListFixture.h"
#include "support/FakeForms.h"
#include "support/ScopedLocale.h"
#include "support/forms/Runtime.h"
#include "system/services/Drives.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QTreeWidget>

#include <map>

namespace {

using window::frmResults;

// The figures of a report's table (type, count, bytes), or of a results page's.
using Figures = std::map<QString, std::pair<qlonglong, qlonglong>>;

Figures reportFigures(const QByteArray& linuxFile) {
    Figures out;
    bool inTable = false;
    for (const QString& line : runs_test::reportLines(QFile::decodeName(linuxFile))) {
        if (line.startsWith("Type\t")) {
            inTable = true;
        } else if (inTable && !line.startsWith("End Time") && !line.isEmpty()) {
            const QStringList f = line.split('\t');
            if (f.size() >= 3) out[f[0]] = {QLocale(QLocale::English).toLongLong(f[1]), QLocale(QLocale::English).toLongLong(f[2])};
        }
    }
    return out;
}

Figures pageFigures(window::ResultsPage* page) {
    Figures out;
    const QAbstractItemModel* m = page->table->model();
    for (int r = 0; r < m->rowCount(); ++r)
        out[m->index(r, window::ResultsPage::ColType).data().toString()] = {
            m->index(r, window::ResultsPage::ColCount).data(Qt::UserRole).toLongLong(),
            m->index(r, window::ResultsPage::ColBytes).data(Qt::UserRole).toLongLong()};
    return out;
}

std::vector<frmResults*> openResultsWindows() {
    std::vector<frmResults*> out;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* r = dynamic_cast<frmResults*>(w); r && r->isVisible()) out.push_back(r);
    return out;
}

class OpenResults : public ::testing::Test {
protected:
    fixture::ScopedLocale english{fixture::usEnglish()};
    QTemporaryDir tmp;
    runs_test::TreeServices sys;
    win::ServicesOverride useSys{sys};
    fake::Dialogs boxes;
    forms::DialogsOverride useBoxes{boxes};
    fake::Screen pointer;
    forms::ScreenOverride usePointer{pointer};
    std::vector<win::DriveMount> drives;
    std::unique_ptr<window::frmPloverix> w;
    QString tree;

    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        const QString root = QDir(tmp.path()).canonicalPath();
        tree = root + "/tree";
        QDir().mkpath(root + "/reports");
        runs_test::makeTree(tree, {{"a/x.txt", 100}, {"a/y.txt", 50}, {"a/z.jpg", 3000},
                                   {"b/m.mkv", 70000}, {"b/n.jpg", 200}, {"b/sub/o.jpg", 800},
                                   {"c/q.txt", 1}});
        // C holds the reports, D the tree: the drive's walk meets no report. The volume of
        // folder c does not answer: its entry is never processed.
        drives = {{'C', QFile::encodeName(root + "/reports"), "ext4", "/dev/sda1", 1, 8, 1},
                  {'D', QFile::encodeName(tree), "ext4", "/dev/sdb1", 2, 8, 17}};
        win::setDriveTableForTests(&drives);
        sys.appPath = runs_test::winFolder(root + "/reports").chopped(1);
        for (const char* target : {"D:\\a\\", "D:\\b\\", "D:\\"}) sys.space[target] = {1'000'000, 4'000'000, 2'000'000};

        w = std::make_unique<window::frmPloverix>();
        w->handlers().isServerRegistered = [](const QString&, const QString&) { return false; };
        w->handlers().loadDriveList = [](forms::ListBox& l, forms::CommandButton&, forms::CommandButton&, int32_t,
                                         std::array<int32_t, 26>&) {
            for (const char* d : {"C", "D"}) l.AddItem(d);
        };
        w->Show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        for (const char* sub : {"/a", "/b", "/c"}) {
            boxes.folders.push_back(QFile::encodeName(tree + sub));
            w->handlers().ChoosePathClick();
        }
        ASSERT_EQ(w->lstPaths->ListCount(), 3);
        w->lstDrives->setSelected(1, true);
        w->handlers().DrivesClick();
    }
    void TearDown() override {
        for (frmResults* r : openResultsWindows()) delete r;
        if (w) w->hide();
        w.reset();
        win::setDriveTableForTests(nullptr);
    }

    QListWidget* paths() const { return w->lstPaths->list(); }
    QWidget* progressArea() const { return static_cast<QTextEdit*>(w->txtProgress->widget())->viewport(); }
    void dblClickPath(int row) {
        const QRect r = paths()->visualItemRect(paths()->item(row));
        QTest::mouseDClick(paths()->viewport(), Qt::LeftButton, {}, r.center());
    }
    void dblClickProgress() { QTest::mouseDClick(progressArea(), Qt::LeftButton, {}, QPoint(20, 10)); }
    void run(int placesPerType) {
        w->state().PlacesPerType = placesPerType;
        QTest::mouseClick(w->btnMakeLists->button(), Qt::LeftButton);
        ASSERT_EQ(w->btnMakeLists->Caption(), "&Clear Lists");
    }
    // The one results window opened since `before` were open, or null.
    static frmResults* opened(const std::vector<frmResults*>& before) {
        frmResults* added = nullptr;
        for (frmResults* r : openResultsWindows()) {
            if (std::find(before.begin(), before.end(), r) != before.end()) continue;
            if (added) return nullptr;
            added = r;
        }
        return added;
    }
};

// Catches a window opened before the run or in the middle of it (the shelf half filled,
// the entries still changing), a path opening another target's results or figures other
// than its report's, an entry never processed opening anything, Enter doing nothing, the
// progress box missing a target or tabbing them out of order, and results that outlive
// Clear Lists.
TEST_F(OpenResults, PathsAndProgressBoxOpenTheirTargetsAfterTheRunOnly) {
    dblClickPath(0);
    dblClickProgress();
    EXPECT_TRUE(openResultsWindows().empty());

    bool looked = false;
    size_t openedDuringRun = 0;
    // As the second path is walked, the first done: on the window's thread, while the run
    // waits, a double-click on it, Enter, and one on the box.
    sys.onList = [&](const QString& pattern) {
        if (looked || !pattern.contains("\\b\\")) return;
        looked = true;
        QMetaObject::invokeMethod(
            w.get(),
            [&] {
                EXPECT_TRUE(w->lstPaths->List(0).startsWith("(")) << w->lstPaths->List(0).toStdString();
                dblClickPath(0);
                paths()->setCurrentRow(0, QItemSelectionModel::NoUpdate);
                QTest::keyClick(paths(), Qt::Key_Return);
                dblClickProgress();
                openedDuringRun = openResultsWindows().size();
            },
            Qt::BlockingQueuedConnection);
    };
    run(0);
    sys.onList = nullptr;
    ASSERT_TRUE(looked);
    EXPECT_EQ(openedDuringRun, 0u);
    ASSERT_TRUE(w->lstPaths->List(2).endsWith("Could not access media."));
    dblClickPath(2);
    EXPECT_TRUE(openResultsWindows().empty());

    dblClickPath(1);
    frmResults* b = opened({});
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->pageCount(), 1);
    const runs::TargetResult& bResult = b->page(0)->result();
    EXPECT_EQ(bResult.target, "D:\\b\\");
    EXPECT_EQ(b->windowTitle(), "Results: D:\\b\\");
    ASSERT_EQ(bResult.reports.size(), 1u);
    const Figures bReport = reportFigures(bResult.reports[0].path);
    EXPECT_EQ(bReport, (Figures{{"mkv", {1, 70000}}, {"jpg", {2, 1000}}}));
    EXPECT_EQ(pageFigures(b->page(0)), bReport);
    // This run kept no places: the window says so instead of empty lists.
    EXPECT_TRUE(b->page(0)->placesNote->text().contains("not recorded"));
    // A second double-click on the same entry brings its window back, no copy of it.
    b->showMinimized();
    dblClickPath(1);
    EXPECT_EQ(openResultsWindows(), std::vector<frmResults*>{b});
    EXPECT_FALSE(b->isMinimized());

    // Enter on the first path opens the first target's, beside the second's.
    QTest::mouseClick(paths()->viewport(), Qt::LeftButton, {}, paths()->visualItemRect(paths()->item(0)).center());
    QTest::keyClick(paths(), Qt::Key_Return);
    frmResults* a = opened({b});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->page(0)->result().target, "D:\\a\\");
    ASSERT_EQ(a->page(0)->result().reports.size(), 1u);
    EXPECT_EQ(pageFigures(a->page(0)), reportFigures(a->page(0)->result().reports[0].path));
    EXPECT_EQ(pageFigures(a->page(0)), (Figures{{"txt", {2, 150}}, {"jpg", {1, 3000}}}));

    dblClickProgress();
    frmResults* all = opened({a, b});
    ASSERT_NE(all, nullptr);
    ASSERT_NE(all->tabs, nullptr);
    ASSERT_EQ(all->tabs->count(), 3);
    EXPECT_EQ(all->tabs->tabText(0), "D:\\a\\");
    EXPECT_EQ(all->tabs->tabText(1), "D:\\b\\");
    EXPECT_EQ(all->tabs->tabText(2), "D:\\");
    EXPECT_EQ(pageFigures(all->page(2)), (Figures{{"txt", {3, 151}}, {"jpg", {3, 4000}}, {"mkv", {1, 70000}}}));
    // Each window keeps its own copy: the first ones are untouched by the third.
    EXPECT_EQ(pageFigures(b->page(0)), bReport);

    // Clear Lists: the entries are back in selection, no result is left for them.
    for (frmResults* r : openResultsWindows()) delete r;
    QTest::mouseClick(w->btnMakeLists->button(), Qt::LeftButton);
    ASSERT_EQ(w->btnMakeLists->Caption(), "&Make Lists");
    EXPECT_TRUE(w->handlers().results().empty());
    dblClickProgress();
    EXPECT_TRUE(openResultsWindows().empty());
}

// Catches a hook-up that drops the places of a run that kept them: the picked type's
// largest files and folders are the tree's, largest first.
TEST_F(OpenResults, PlacesOfARunThatKeptThemAreShown) {
    run(10);
    dblClickPath(1);
    frmResults* b = opened({});
    ASSERT_NE(b, nullptr);
    window::ResultsPage* page = b->page(0);
    const QAbstractItemModel* m = page->table->model();
    int jpg = -1;
    for (int r = 0; r < m->rowCount(); ++r)
        if (m->index(r, 0).data().toString() == "jpg") jpg = r;
    ASSERT_GE(jpg, 0);
    page->table->selectRow(jpg);
    ASSERT_EQ(page->largestFiles->topLevelItemCount(), 2);
    EXPECT_EQ(page->largestFiles->topLevelItem(0)->text(0), tree + "/b/sub/o.jpg");
    EXPECT_EQ(page->largestFiles->topLevelItem(1)->text(0), tree + "/b/n.jpg");
    ASSERT_EQ(page->topFolders->topLevelItemCount(), 2);
    EXPECT_EQ(page->topFolders->topLevelItem(0)->text(0), tree + "/b/sub");
    EXPECT_FALSE(page->placesNote->text().contains("not recorded"));
}

}  // namespace
