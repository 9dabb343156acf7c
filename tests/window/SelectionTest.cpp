// Choosing drives and paths: the flags and the enabled buttons after each sequence of
// clicks, and the folder browser's boxes.
#include "window/MainFixture.h"

#include "system/services/Drives.h"

#include <QDir>
#include <QTemporaryDir>

#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using windowtest::MainFixture;

class Selection : public MainFixture {
protected:
    QTemporaryDir tmp;
    std::vector<win::DriveMount> drives;

    void SetUp() override {
        MainFixture::SetUp();
        ASSERT_TRUE(tmp.isValid());
        for (const char* d : {"Data", "Music", "Other"}) QDir(tmp.path()).mkpath(d);
        // C: is the root; D: is the temporary folder itself, so its root is reachable.
        drives = {{'C', "/", "ext4", "/dev/sda1", 1, 8, 1},
                  {'D', QDir(tmp.path()).canonicalPath().toUtf8(), "ext4", "/dev/sdb1", 2, 8, 17}};
        win::setDriveTableForTests(&drives);
        ASSERT_TRUE(h->Load("Ploverix"));
    }
    void TearDown() override { win::setDriveTableForTests(nullptr); }

    QByteArray folder(const char* sub) const { return QDir(tmp.path()).filePath(sub).toUtf8(); }

    // One step of a sequence: "tick N", "untick N", "all", "none", "choose SUB",
    // "cancel" (browser cancelled, then Cancel), "remove I,J" (select and remove), "run"
    // (a run has frozen the selection).
    void step(const std::string& s) {
        const auto space = s.find(' ');
        const std::string arg = space == std::string::npos ? std::string() : s.substr(space + 1);
        if (s.rfind("tick", 0) == 0) tick(std::stoi(arg), true);
        else if (s.rfind("untick", 0) == 0) tick(std::stoi(arg), false);
        else if (s == "all") h->SelectAllClick();
        else if (s == "none") h->UnselectAllClick();
        else if (s.rfind("choose", 0) == 0) {
            dialogs.folders.push_back(folder(arg.c_str()));
            h->ChoosePathClick();
        } else if (s == "cancel") {
            dialogs.answers.push_back(forms::vbCancel);
            h->ChoosePathClick();
        } else if (s.rfind("remove", 0) == 0) {
            for (int i = 0; i < lstPaths.ListCount(); ++i) lstPaths.setSelected(i, false);
            for (char c : arg) if (c != ',') lstPaths.setSelected(c - '0', true);
            h->RemovePathsClick();
        } else if (s == "run") {
            state.SelectionPhase = false;
            state.DriveListSelectable = false;
        } else FAIL() << "unknown step " << s;
    }
};

struct SelectionCase {
    std::vector<std::string> steps;
    bool makeLists, unselectAll, removePaths, drivesSelected, pathsSelected;
    int paths;
};

// Catches every slip of the enabling rules: a button left on or off, a flag not
// recomputed, a cancelled choice that changes something.
TEST_F(Selection, ClickSequencesGiveTheirEnabledStatesAndFlags) {
    const SelectionCase cases[] = {
        {{"tick 1"}, true, true, false, true, false, 0},
        {{"tick 1", "untick 1"}, false, false, false, false, false, 0},
        {{"tick 0", "tick 2", "untick 0"}, true, true, false, true, false, 0},
        {{"all"}, true, true, false, true, false, 0},
        {{"all", "none"}, false, false, false, false, false, 0},
        {{"choose Data", "all", "none"}, true, false, true, false, true, 1},
        {{"choose Data"}, true, false, true, false, true, 1},
        {{"cancel"}, false, false, false, false, false, 0},
        {{"tick 0", "cancel"}, true, true, false, true, false, 0},
        {{"choose Data", "cancel"}, true, false, true, false, true, 1},
        {{"choose Data", "choose Music", "remove 0,1"}, false, false, false, false, false, 0},
        {{"tick 0", "choose Data", "remove 0"}, true, true, false, true, false, 0},
        {{"choose Data", "choose Music", "remove 0"}, true, false, true, false, true, 1},
        {{"choose Data", "remove"}, true, false, true, false, true, 1},
        {{"choose Data", "choose Data"}, true, false, true, false, true, 1},
        // During a run a click in the drive list leaves the run button alone.
        {{"tick 0", "run", "tick 1"}, true, false, false, false, false, 0},
        {{"run", "tick 1"}, false, false, false, false, false, 0},
    };
    for (const SelectionCase& c : cases) {
        std::string name;
        for (const auto& s : c.steps) name += s + "; ";
        SCOPED_TRACE(name);
        TearDown();
        lstDrives.items.clear();
        lstPaths.items.clear();
        dialogs = fake::Dialogs();
        state = runs::MainState();
        SetUp();
        for (const auto& s : c.steps) step(s);
        EXPECT_EQ(btnMakeLists.Enabled(), c.makeLists);
        EXPECT_EQ(btnUnselectall.Enabled(), c.unselectAll);
        EXPECT_EQ(btnRemovePaths.Enabled(), c.removePaths);
        EXPECT_EQ(state.DrivesSelected, c.drivesSelected);
        EXPECT_EQ(state.PathsSelected, c.pathsSelected);
        EXPECT_EQ(lstPaths.ListCount(), c.paths);
    }
}

// Catches a missing "\" (or a doubled one at a root), a wrong browser title, and a
// current entry left on the new path.
TEST_F(Selection, ChosenFoldersBecomeWindowsPathsEndingInBackslash) {
    step("choose Data");
    dialogs.folders.push_back(QDir(tmp.path()).canonicalPath().toUtf8());
    h->ChoosePathClick();
    ASSERT_EQ(lstPaths.ListCount(), 2);
    EXPECT_EQ(lstPaths.List(0), "D:\\Data\\");
    EXPECT_EQ(lstPaths.List(1), "D:\\");
    EXPECT_EQ(lstPaths.ListIndex(), -1);
    EXPECT_EQ(dialogs.browseTitles.value(0),
              "Please select the root of the path you wish to analyze, or select Cancel to clear the path.");
    EXPECT_TRUE(dialogs.boxes.empty());
}

// Catches a duplicate test that ignores letter case (refusing a second folder that only
// differs in case), a wrong box, and a duplicate added anyway.
TEST_F(Selection, DuplicatePathIsReportedNotAdded) {
    lstPaths.AddItem("D:\\Data\\");
    state.PathsSelected = true;
    step("choose Data");
    EXPECT_EQ(lstPaths.ListCount(), 1);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].prompt, "D:\\Data\\");
    EXPECT_EQ(dialogs.boxes[0].style, 64);
    EXPECT_EQ(dialogs.boxes[0].title, "The following path is already included in the Paths selected list");
    EXPECT_TRUE(state.PathsSelected);

    // On Linux D:\DATA\ is another folder than D:\Data\.
    dialogs = fake::Dialogs();
    QDir(tmp.path()).mkpath("DATA");
    step("choose DATA");
    EXPECT_TRUE(dialogs.boxes.empty());
    ASSERT_EQ(lstPaths.ListCount(), 2);
    EXPECT_EQ(lstPaths.List(1), "D:\\DATA\\");
}

// Catches a Retry that does not reopen the browser, a box with the wrong style or title,
// and a Cancel that still adds something.
TEST_F(Selection, CancelledBrowserAsksRetryOrCancel) {
    dialogs.answers = {forms::vbRetry, forms::vbCancel};
    h->ChoosePathClick();
    EXPECT_EQ(dialogs.browseTitles.size(), 2);
    ASSERT_EQ(dialogs.boxes.size(), 2u);
    EXPECT_EQ(dialogs.boxes[0].prompt, "Please choose the directory file to be modified.");
    EXPECT_EQ(dialogs.boxes[0].style, 5);
    EXPECT_EQ(dialogs.boxes[0].title, "Ploverix");
    EXPECT_EQ(lstPaths.ListCount(), 0);

    dialogs = fake::Dialogs();
    dialogs.answers = {forms::vbRetry};
    dialogs.folders = {QByteArray(), folder("Music")};
    h->ChoosePathClick();
    EXPECT_EQ(lstPaths.List(0), "D:\\Music\\");
}

// Catches a folder outside every drive being added as a broken path.
TEST_F(Selection, FolderWithoutADriveAddsNothing) {
    std::vector<win::DriveMount> onlyD{drives[1]};
    win::setDriveTableForTests(&onlyD);
    dialogs.folders.push_back("/");
    h->ChoosePathClick();
    EXPECT_EQ(lstPaths.ListCount(), 0);
    EXPECT_FALSE(state.PathsSelected);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// A chain of `levels` folders of 255-byte names below `base`; its Linux path.
QByteArray longChain(const QByteArray& base, int levels) {
    const std::string name(255, 'n');
    int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QByteArray path = base;
    for (int i = 0; i < levels && fd >= 0; ++i) {
        ::mkdirat(fd, name.c_str(), 0755);
        const int next = ::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += "/" + QByteArray::fromStdString(name);
    }
    if (fd >= 0) ::close(fd);
    return path;
}

// Catches a chosen folder deeper than PATH_MAX dropped without a word (the walk handles
// such paths), and one past the path limit added although nothing in it could be listed.
TEST_F(Selection, FoldersDeeperThanPathMaxAreAddedPastThePathLimitSaid) {
    const QByteArray base = QDir(tmp.path()).canonicalPath().toUtf8() + "/Data";
    const QByteArray deep = longChain(base, 20);  // about 5,150 bytes
    ASSERT_GT(deep.size(), PATH_MAX);
    dialogs.folders.push_back(deep);
    h->ChoosePathClick();
    ASSERT_EQ(lstPaths.ListCount(), 1);
    const QString tail = QString::fromUtf8(deep.mid(base.size() + 1)).replace(QLatin1Char('/'), QLatin1Char('\\'));
    EXPECT_EQ(lstPaths.List(0), QStringLiteral("D:\\Data\\") + tail + QLatin1Char('\\'));
    EXPECT_TRUE(dialogs.boxes.empty());

    const QByteArray tooDeep = longChain(base, 130);  // past 32,767 characters
    dialogs.folders.push_back(tooDeep);
    h->ChoosePathClick();
    EXPECT_EQ(lstPaths.ListCount(), 1);
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_TRUE(dialogs.boxes[0].prompt.contains("more than the 32,766") || dialogs.boxes[0].prompt.contains("more than the 32766"))
        << dialogs.boxes[0].prompt.toStdString();
    std::system(("rm -rf '" + base.toStdString() + "/" + std::string(255, 'n') + "'").c_str());
}

// Catches removal going forwards (skipping neighbours) or reordering what remains.
TEST_F(Selection, RemovingSomePathsKeepsTheOthersInOrder) {
    for (const char* p : {"C:\\a\\", "C:\\b\\", "C:\\c\\", "C:\\d\\", "C:\\e\\"}) lstPaths.AddItem(p);
    state.PathsSelected = true;
    step("remove 1,2,4");
    ASSERT_EQ(lstPaths.ListCount(), 2);
    EXPECT_EQ(lstPaths.List(0), "C:\\a\\");
    EXPECT_EQ(lstPaths.List(1), "C:\\d\\");
}

// Catches a wrong extent (twips not converted, halves not to even) and the focus not
// going to Bye Bye.
TEST_F(Selection, ActivateSetsTheSidewaysExtentAndFocus) {
    h->Activate();
    EXPECT_EQ(extentSet, 5233);
    EXPECT_TRUE(btnByeBye.focused);
    lstPaths.setWidth(3502.5f);  // 233.5 px: the half goes to the even 234
    btnByeBye.focused = false;
    btnByeBye.setEnabled(false);
    h->Activate();
    EXPECT_EQ(extentSet, 5234);
    EXPECT_FALSE(btnByeBye.focused);
}

}  // namespace
