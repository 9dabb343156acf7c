// Stacking the controls, the resize handler and the output check boxes.
#include "window/MainFixture.h"

namespace {

using windowtest::MainFixture;

// Catches a wrong chain of tops in the right-hand column or under the lists.
TEST_F(MainFixture, ArrangeStacksTheDesignLayout) {
    h->ArrangeControls();
    EXPECT_FLOAT_EQ(fraOutput.Top(), 120);
    EXPECT_FLOAT_EQ(lblPaths.Top(), 120);
    EXPECT_FLOAT_EQ(chkExcel.Top(), 135 + 120);  // from the frame's own top
    EXPECT_FLOAT_EQ(chkText.Top(), 255 + 375);
    EXPECT_FLOAT_EQ(lstDrives.Top(), 370);
    EXPECT_FLOAT_EQ(lstPaths.Top(), 370);
    EXPECT_FLOAT_EQ(txtProgress.Top(), 370 + 5910);
    for (forms::Control* c : std::initializer_list<forms::Control*>{&lblProcessed, &txtProcessed, &lblFileTypes,
                                                                     &txtFileTypes})
        EXPECT_FLOAT_EQ(c->Top(), 6280 + 855) << c->Name().toStdString();
    const float column[] = {120 + 1215 + 135, 1470 + 495, 1965 + 495 + 135, 2595 + 495, 3090 + 495 + 135,
                            3720 + 495, 4215 + 495};
    forms::Control* buttons[] = {&btnSelectAll, &btnUnselectall, &btnChoosePath, &btnRemovePaths,
                                 &btnAbout, &btnByeBye, &btnMakeLists};
    for (int i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(buttons[i]->Top(), column[i]) << i;
    // What the proportional layer alone decides stays.
    EXPECT_FLOAT_EQ(chkIncludePerCent.Top(), 6240);
    EXPECT_FLOAT_EQ(lblWorkbook.Top(), 240);
    EXPECT_FLOAT_EQ(btnSelectAll.Left(), 6840);
}

// Catches comparing bottoms instead of heights, or ">=" for ">".
TEST_F(MainFixture, ProgressBoxGoesUnderTheTallerList) {
    struct { float drives, paths, pathsLabel, expected; } cases[] = {
        {5910, 5910, 900, 370 + 5910},   // equal heights, paths end lower: still under the drives
        {5910, 5911, 250, 370 + 5911},   // one twip taller: under the paths
        {5910, 5000, 2000, 370 + 5910},  // shorter but ending lower: under the drives
    };
    for (auto c : cases) {
        lstDrives.setHeight(c.drives);
        lstPaths.setHeight(c.paths);
        lblPaths.setHeight(c.pathsLabel);
        h->ArrangeControls();
        EXPECT_FLOAT_EQ(txtProgress.Top(), c.expected) << c.drives << " " << c.paths;
    }
}

// Catches rounding halves up (or truncating) when the counter row is placed.
TEST_F(MainFixture, CounterRowRoundsHalvesToEven) {
    struct { float bottom, row; } cases[] = {{7215.5f, 7216}, {7214.5f, 7214}, {7215.4f, 7215}, {7215.6f, 7216}};
    for (auto c : cases) {
        lstPaths.setHeight(100);
        lstDrives.setHeight(c.bottom - 370 - 855);  // txtProgress: top 370 + height, 855 high
        h->ArrangeControls();
        EXPECT_FLOAT_EQ(txtFileTypes.Top(), c.row) << c.bottom;
        EXPECT_FLOAT_EQ(lblProcessed.Top(), c.row) << c.bottom;
    }
}

struct ResizeCase {
    const char* name;
    int last, now;
    bool timerOn;
    bool flashOff;  // FlashWindow(handle, false) expected
    bool timerAfter;
};

class ResizeHandler : public MainFixture, public ::testing::WithParamInterface<ResizeCase> {};

// Catches a signal not stopped on restore, a stray flash call, and a rescale skipped in
// some window state.
TEST_P(ResizeHandler, StopsTheSignalOnlyWhenLeavingMinimized) {
    const ResizeCase& c = GetParam();
    state.WindowHandle = 77;
    state.LastWindowState = c.last;
    windowState = c.now;
    TimerFinished.enabled = c.timerOn;
    lstDrives.setTop(0);
    h->Resize();
    if (c.flashOff)
        EXPECT_EQ(sys.flashes, (std::vector<std::pair<win::HWND, win::BOOL>>{{77, 0}}));
    else
        EXPECT_TRUE(sys.flashes.empty());
    EXPECT_EQ(TimerFinished.enabled, c.timerAfter);
    EXPECT_EQ(state.LastWindowState, c.now);
    EXPECT_EQ(events, std::vector<std::string>{"Resize"});
    EXPECT_FLOAT_EQ(lstDrives.Top(), 370);  // arranged after the rescale
}

const ResizeCase kResizeCases[] = {
    {"restoreWhileFlashing", 1, 0, true, true, false},
    {"maximizeFromMinimizedWhileFlashing", 1, 2, true, true, false},
    {"restoreWithoutSignal", 1, 0, false, false, false},
    {"stillMinimized", 1, 1, true, false, true},
    {"maximizeFromNormal", 0, 2, true, false, true},
    {"minimizeFromNormal", 0, 1, false, false, false},
};
INSTANTIATE_TEST_SUITE_P(States, ResizeHandler, ::testing::ValuesIn(kResizeCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a way to turn both outputs off, and flags out of step with the boxes.
TEST_F(MainFixture, OutputBoxesNeverLeaveBothOff) {
    struct Case {
        const char* name;
        int excel, text;     // start values (flags in step)
        const char* click;   // which box the user toggles
        int excelAfter, textAfter;
        bool workbook, textOut;
    } cases[] = {
        {"untickWorkbookAlone", 1, 0, "excel", 1, 0, true, false},
        {"untickTextAlone", 0, 1, "text", 1, 0, true, false},
        {"tickTextBesideWorkbook", 1, 0, "text", 1, 1, true, true},
        {"untickWorkbookBesideText", 1, 1, "excel", 0, 1, false, true},
        {"untickTextBesideWorkbook", 1, 1, "text", 1, 0, true, false},
        {"tickWorkbookBesideText", 0, 1, "excel", 1, 1, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        chkExcel.value = c.excel;
        chkText.value = c.text;
        state.OutputToWorkbook = c.excel != 0;
        state.OutputToText = c.text != 0;
        fake::CheckBox& box = std::string(c.click) == "excel" ? chkExcel : chkText;
        box.setValue(box.value ? 0 : 1);
        EXPECT_EQ(chkExcel.value, c.excelAfter);
        EXPECT_EQ(chkText.value, c.textAfter);
        EXPECT_EQ(state.OutputToWorkbook, c.workbook);
        EXPECT_EQ(state.OutputToText, c.textOut);
    }
    chkIncludePerCent.setValue(0);
    EXPECT_FALSE(state.IncludePerCent);
    chkIncludePerCent.setValue(1);
    EXPECT_TRUE(state.IncludePerCent);
}

}  // namespace
