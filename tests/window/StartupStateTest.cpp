// The state the main window opens in, per Excel-detection case, and a refused start.
#include "window/MainFixture.h"

#include "system/services/Drives.h"

namespace {

using windowtest::MainFixture;

struct ExcelCase {
    const char* name;
    bool registered;
    int version;
    bool workbook;
    int versionAsked;
};

class StartupState : public MainFixture, public ::testing::WithParamInterface<ExcelCase> {};

// Catches wrong output defaults, a version asked without a registration, and any slip in
// the initial state of the controls and flags.
TEST_P(StartupState, OpensInTheSelectionPhase) {
    const ExcelCase& c = GetParam();
    excelRegistered = c.registered;
    excelVersion = c.version;
    ASSERT_TRUE(h->Load("Ploverix"));
    EXPECT_TRUE(dialogs.boxes.empty());
    EXPECT_EQ(versionAsked, c.versionAsked);

    EXPECT_EQ(state.OutputToWorkbook, c.workbook);
    EXPECT_EQ(state.OutputToText, !c.workbook);
    EXPECT_EQ(chkExcel.value, c.workbook ? 1 : 0);
    EXPECT_EQ(chkText.value, c.workbook ? 0 : 1);
    EXPECT_EQ(chkExcel.Enabled(), c.workbook);
    EXPECT_EQ(chkText.Enabled(), c.workbook);
    EXPECT_TRUE(state.IncludePerCent);

    EXPECT_EQ(btnMakeLists.caption, "&Make Lists");
    EXPECT_EQ(btnMakeLists.toolTip, "Create lists of file types");
    EXPECT_FALSE(btnMakeLists.Enabled());
    EXPECT_FALSE(btnUnselectall.Enabled());
    EXPECT_FALSE(btnRemovePaths.Enabled());
    EXPECT_TRUE(btnSelectAll.Enabled() && btnChoosePath.Enabled() && btnAbout.Enabled() && btnByeBye.Enabled());
    for (forms::Control* c : std::initializer_list<forms::Control*>{&lblProcessed, &lblFileTypes, &txtProcessed,
                                                                     &txtFileTypes})
        EXPECT_FALSE(c->Visible()) << c->Name().toStdString();
    EXPECT_EQ(lblSpacerDrives.caption, "");
    EXPECT_EQ(lblSpacerPaths.caption, "");
    EXPECT_EQ(lblSpacerAbout.caption, "");
    EXPECT_FALSE(TimerFinished.enabled);
    EXPECT_EQ(TimerFinished.interval, 250);

    EXPECT_EQ(lstDrives.ListCount(), 3);
    for (int i = 0; i < 3; ++i) EXPECT_FALSE(lstDrives.Selected(i));
    EXPECT_TRUE(state.SelectionPhase);
    EXPECT_TRUE(state.DriveListSelectable);
    EXPECT_FALSE(state.PathsSelected);
    EXPECT_FALSE(state.DrivesSelected);
    EXPECT_EQ(state.CodeOfA, 65);
    EXPECT_EQ(state.WindowHandle, 4242);
    EXPECT_TRUE(state.HaveHiResCounter);
    // The geometry is recorded before the first arrangement, and before the drives come.
    EXPECT_EQ(events, (std::vector<std::string>{"Record", "LoadDriveList"}));
    EXPECT_FLOAT_EQ(btnSelectAll.Top(), 120 + 1215 + 135);
}

const ExcelCase kExcelCases[] = {
    {"notRegistered", false, 16, false, 0},
    {"version7", true, 7, false, 1},
    {"version8", true, 8, true, 1},
    {"builtInEngine16", true, 16, true, 1},
};
INSTANTIATE_TEST_SUITE_P(ExcelDetection, StartupState, ::testing::ValuesIn(kExcelCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a start that goes on after a refusal (fills the window, records geometry).
TEST_F(MainFixture, RefusedStartShowsOneBoxAndTouchesNothing) {
    sys.prevInstance = true;
    EXPECT_FALSE(h->Load("Ploverix"));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].prompt, "Bye bye!");
    EXPECT_EQ(dialogs.boxes[0].title, "Ploverix is already running.");
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(lstDrives.ListCount(), 0);
    EXPECT_FALSE(state.SelectionPhase);
}

// The drives the system offers, as the window lists them.
class TwoDrives : public fake::Services {
public:
    win::DWORD mask = (1u << 2) | (1u << 10);
    win::DWORD GetLogicalDrives() override { return mask; }
    win::UINT GetDriveTypeA(const QString&) override { return win::DRIVE_FIXED; }
};

struct DriveControls {
    fake::ListBox list{"lstDrives"};
    fake::CommandButton selectAll{"btnSelectAll"};
    fake::CommandButton unselectAll{"btnUnselectall"};
    std::array<int32_t, 26> counts{};
    DriveControls() {
        counts.fill(7);
        selectAll.setVisible(false);
        unselectAll.setVisible(false);
        list.AddItem("stale");
        list.setListIndex(0);
    }
};

// Catches stale entries kept, counters of absent drives left alone, a current entry left
// set, entries without the tooltip that names their Linux folder, and the drive buttons
// shown for an empty list or hidden for a full one.
TEST(LoadDriveList, ListsTheOfferedDrivesWithTheirFolders) {
    std::vector<win::DriveMount> table(2);
    table[0].letter = 'C';
    table[0].mountPoint = "/";
    table[1].letter = 'K';
    table[1].mountPoint = "/run/media/ann/My Book";
    win::setDriveTableForTests(&table);
    TwoDrives svc;
    win::ServicesOverride use(svc);
    DriveControls c;
    window::LoadDriveList(c.list, c.selectAll, c.unselectAll, 65, c.counts);
    ASSERT_EQ(c.list.items.size(), 2u);
    EXPECT_EQ(c.list.items[0].text, "C");
    EXPECT_EQ(c.list.items[0].toolTip, "/");
    EXPECT_EQ(c.list.items[1].text, "K");
    EXPECT_EQ(c.list.items[1].toolTip, "/run/media/ann/My Book");
    for (int32_t n : c.counts) EXPECT_EQ(n, 0);
    EXPECT_EQ(c.list.ListIndex(), -1);
    EXPECT_TRUE(c.selectAll.Visible());
    EXPECT_TRUE(c.unselectAll.Visible());

    svc.mask = 0;
    DriveControls empty;
    window::LoadDriveList(empty.list, empty.selectAll, empty.unselectAll, 65, empty.counts);
    win::setDriveTableForTests(nullptr);
    EXPECT_TRUE(empty.list.items.empty());
    for (int32_t n : empty.counts) EXPECT_EQ(n, 0);
    EXPECT_FALSE(empty.selectAll.Visible());
    EXPECT_FALSE(empty.unselectAll.Visible());
}

}  // namespace
