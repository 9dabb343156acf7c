// Refusing the close button, leaving with Bye Bye, CleanUp and the completion signal.
#include "window/MainFixture.h"

namespace {

using windowtest::MainFixture;
using windowtest::presentApplication;
using windowtest::presentWorkbook;
using windowtest::RecordingExcel;

// Catches a close by the user that goes through, a wrong box, or a closing by program
// code that is refused.
TEST_F(MainFixture, UserCloseIsRefusedProgramCloseIsNot) {
    EXPECT_TRUE(h->QueryUnload(0));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes[0].prompt, "Please use the Bye Bye! button to close the Form");
    EXPECT_EQ(dialogs.boxes[0].style, 64);
    EXPECT_EQ(dialogs.boxes[0].title, "Close button cannot be used to close the Form");
    for (int reason : {1, 2, 3, 5}) EXPECT_FALSE(h->QueryUnload(reason)) << reason;
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

struct CleanUpCase {
    const char* name;
    bool app, workbook, outputToWorkbook, worksheetCreated;
    std::vector<std::string> calls;
};

class CleanUp : public MainFixture, public ::testing::WithParamInterface<CleanUpCase> {};

// Catches Excel quit although worksheets wait for the user, left running with nothing
// to show, or the objects not released.
TEST_P(CleanUp, DecidesWhatBecomesOfExcel) {
    const CleanUpCase& c = GetParam();
    std::vector<std::string> calls;
    h->setExcelAtExit(std::make_unique<RecordingExcel>(calls));
    if (c.app) state.ExcelApp = presentApplication();
    if (c.workbook) state.ExcelWorkbook = presentWorkbook();
    state.OutputToWorkbook = c.outputToWorkbook;
    state.WorksheetCreated = c.worksheetCreated;
    h->ByeByeClick();
    EXPECT_EQ(calls, c.calls);
    EXPECT_EQ(state.ExcelApp, nullptr);
    EXPECT_EQ(state.ExcelWorkbook, nullptr);
    EXPECT_EQ(events, (std::vector<std::string>{"CloseText", "UnloadAbout", "Unload", "End"}));
    EXPECT_TRUE(dialogs.boxes.empty());
}

const CleanUpCase kCleanUpCases[] = {
    {"noRunYet", false, false, true, false, {}},
    {"worksheetsWritten", true, true, true, true, {"Visible"}},
    {"worksheetsWrittenOutputSinceOff", true, true, false, true, {"Visible"}},
    {"workbookWithoutWorksheet", true, true, true, false, {"Saved", "Quit"}},
    {"outputOnNoWorkbook", true, false, true, false, {}},
    {"outputOffNoWorkbook", true, false, false, false, {"Quit"}},
};
INSTANTIATE_TEST_SUITE_P(Cases, CleanUp, ::testing::ValuesIn(kCleanUpCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches a failing Excel call that keeps the text report open or the program running,
// or that goes unreported.
TEST_F(MainFixture, FailingExcelCallStillClosesTheReportAndEnds) {
    for (const char* failing : {"Visible", "Saved"}) {
        SCOPED_TRACE(failing);
        std::vector<std::string> calls;
        events.clear();
        dialogs = fake::Dialogs();
        h->setExcelAtExit(std::make_unique<RecordingExcel>(calls, failing));
        state.ExcelApp = presentApplication();
        state.ExcelWorkbook = presentWorkbook();
        state.WorksheetCreated = std::string(failing) == "Visible";
        state.TextFileNumber = 5;
        h->ByeByeClick();
        EXPECT_EQ(events, (std::vector<std::string>{"CloseText", "UnloadAbout", "Unload", "End"}));
        EXPECT_EQ(state.TextFileNumber, 0);
        EXPECT_EQ(state.ExcelApp, nullptr);
        // Quit is still asked after a failed Saved.
        if (std::string(failing) == "Saved") {
            EXPECT_EQ(calls, (std::vector<std::string>{"Saved", "Quit"}));
        }
        ASSERT_EQ(dialogs.boxes.size(), 1u);
        EXPECT_TRUE(dialogs.boxes[0].prompt.contains("the workbook file cannot be written"));
        EXPECT_EQ(dialogs.boxes[0].style, 16);
    }
}

// Catches a program that does not end when tidying up throws.
TEST_F(MainFixture, ByeByeEndsEvenWhenClosingTheReportThrows) {
    h->closeTextFile = [](runs::MainState&) { throw std::runtime_error("disk gone"); };
    h->ByeByeClick();
    EXPECT_EQ(events, (std::vector<std::string>{"UnloadAbout", "Unload", "End"}));
}

// Catches Bye Bye (or a signal) during a run ending the program under the run's feet
// instead of asking it to stop and ending once it has (a run held in a wait for a file
// system that does not answer says its end as well: see the stalled-walk tests).
TEST_F(MainFixture, DuringARunTheEndWaitsForTheRunToStop) {
    const std::vector<std::string> ended{"CloseText", "UnloadAbout", "Unload", "End"};
    // A signal's end unloads through the form itself, not through the handlers' window.
    const std::vector<std::string> endedBySignal{"CloseText", "UnloadAbout", "End"};
    struct Row {
        const char* name;
        bool signal;
    } rows[] = {{"Bye Bye", false}, {"a signal", true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        events.clear();
        std::vector<std::string> atStop;
        h->onMakeLists = [&] {
            // While the run goes, as the window's loop handles the click or the signal.
            if (row.signal) h->EndBySignal([this] { events.push_back("End"); });
            else h->ByeByeClick();
            atStop = events;
            ASSERT_NE(state.StopRequested, nullptr);
            EXPECT_TRUE(state.StopRequested->load());
        };
        h->MakeListsClick();
        EXPECT_TRUE(atStop.empty()) << "the program was ended before the run stopped";
        EXPECT_EQ(events, row.signal ? endedBySignal : ended);
        EXPECT_EQ(state.StopRequested, nullptr);
    }
}

// Catches a tick that does not toggle the look, or toggles another window.
TEST_F(MainFixture, TimerTicksFlashTheWindow) {
    ASSERT_TRUE(h->Load("Ploverix"));
    h->TimerTick();
    h->TimerTick();
    EXPECT_EQ(sys.flashes, (std::vector<std::pair<win::HWND, win::BOOL>>{{4242, 1}, {4242, 1}}));
}

// Catches the Make Lists button not reaching the run driver's hook.
// Catches Make Lists not reaching the run driver: with nothing chosen the driver only
// says so in the progress box.
TEST_F(MainFixture, MakeListsReachesTheRunDriver) {
    h->MakeListsClick();
    EXPECT_EQ(txtProgress.text, "No drive or path has been selected.");
    EXPECT_EQ(btnMakeLists.caption, "&Make Lists");
}

}  // namespace

#include "runs/excel/Application.h"

namespace {

// Catches the exit calls not reaching the engine: a workbook without worksheets must be
// marked saved and the engine told to quit, leaving no file.
TEST_F(MainFixture, CleanUpDrivesTheEngine) {
    h->setExcelAtExit(window::engineExcelAtExit());
    auto app = excel::Application::Create();
    ASSERT_TRUE(app);
    auto book = app->Workbooks().Add();
    ASSERT_TRUE(book);
    book->setSaved(false);
    state.ExcelApp = app;
    state.ExcelWorkbook = book;
    state.OutputToWorkbook = true;
    h->CleanUp();
    EXPECT_TRUE(book->Saved());
    EXPECT_EQ(app->Workbooks().Add(), nullptr);  // the engine has quit
    EXPECT_FALSE(app->Visible());
    EXPECT_EQ(state.ExcelApp, nullptr);
    EXPECT_TRUE(dialogs.boxes.empty());
}

}  // namespace
