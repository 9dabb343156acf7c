// The state the main window opens in, per Excel-detection case, and a refused start.
#include "window/MainFixture.h"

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

}  // namespace
