// The click of Make Lists with a recorded target run: branches, freezing and restoring,
// list entries, Excel preparation, completion texts, timing and the completion signal.
#include "runs/RunDriverFixture.h"
#include "support/ScopedLocale.h"

#include "runs/RunDriver.h"
#include "window/MakeListsClick.h"
#include "runs/excel/Excel.h"
#include "system/LocaleFormat.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

namespace {

using runs_test::RunServices;
using runs_test::Window;

struct Call {
    bool IsPath;
    QString TargetPath;
    QString CurrentDrive;
    bool toText, toWorkbook;
    int64_t total;
};

// Engine steps that can be told to fail, recording what was asked of them; what they
// make are the engine's own objects.
class FakeExcel : public runs::ExcelSteps {
public:
    bool startFails = false, addFails = false;
    QStringList log;
    void StartApplication(runs::MainState& s) override {
        log << "start";
        if (!startFails) s.ExcelApp = excel::Application::Create();
    }
    void AddWorkbook(runs::MainState& s) override {
        log << "add";
        if (!addFails) s.ExcelWorkbook = s.ExcelApp->Workbooks().Add();
    }
    void KeepFirstSheetOnly(runs::MainState&) override { log << "trim"; }
    void Quit(runs::MainState&) override { log << "quit"; }
    QString International(runs::MainState&, int item) override { return item == 3 ? "," : "."; }
};

class RunDriverTest : public ::testing::Test {
protected:
    RunServices sys;
    win::ServicesOverride override_{sys};
    Window w;
    FakeExcel excel;
    std::vector<Call> calls;
    std::function<void()> duringTarget;

    fixture::ScopedLocale english{fixture::usEnglish()};

    void SetUp() override { runs::program().RunFinished = false; }

    window::RunSeams seams() {
        window::RunSeams s;
        s.excel = &excel;
        // On the run's thread, once the window has shown what the run told it so far (the
        // target's entry highlighted); the window waits meanwhile.
        s.makeList = [this](runs::MainState& st, bool IsPath, runs::VolumeAmounts& a, QString& ResultText,
                            const QString& TargetPath) {
            QMetaObject::invokeMethod(qApp, [] {}, Qt::BlockingQueuedConnection);
            calls.push_back({IsPath, TargetPath, st.CurrentDrive, st.OutputToText, st.OutputToWorkbook, a.TotalBytes});
            if (duringTarget) duringTarget();
            ResultText = QString::number(calls.size()) + " milliseconds";
        };
        return s;
    }
    void click() { window::MakeListsClick(w.state, w.controls, seams()); }
    QStringList entries(const fake::ListBox& l) {
        QStringList out;
        for (const auto& i : l.items) out << i.text;
        return out;
    }
};

// Catches: a run that starts with nothing chosen, or a missing notice/reset at the end.
TEST_F(RunDriverTest, NothingSelectedOnlySaysSo) {
    w.setOutputs(false, true);
    w.screen.pointer = forms::vbHourglass;
    click();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(w.txtProgress.text, "No drive or path has been selected.");
    EXPECT_EQ(w.btnMakeLists.caption, "&Make Lists");
    EXPECT_TRUE(w.dialogs.boxes.empty());
    EXPECT_TRUE(runs::program().RunFinished);
    EXPECT_EQ(w.screen.pointer, forms::vbDefault);
}

// Catches: wrong target order, wrong target texts, CurrentDrive not set or not cleared,
// unticked drives processed, failed free space not reported in the entry.
TEST_F(RunDriverTest, PathsFirstThenTickedDrivesWithTheirEntryTexts) {
    w.setOutputs(false, true);
    w.state.UseDiskFreeSpaceEx = true;
    w.addPath("C:\\data\\");
    w.addPath("E:\\gone\\");
    w.addPath("D:\\photos\\");
    w.addDrive("A", true);
    w.addDrive("C", true);
    w.addDrive("D", false);
    w.addDrive("E", true);
    sys.space["C:\\data\\"] = {10, 100, 20};
    sys.space["D:\\photos\\"] = {30, 300, 40};
    sys.space["C:\\"] = {10, 100, 20};
    sys.space["E:\\"] = {50, 500, 60};
    QStringList highlighted;
    duringTarget = [&] {
        // The entry being processed is the highlighted one.
        for (int i = 0; i < w.lstPaths.ListCount(); ++i)
            if (w.lstPaths.Selected(i)) highlighted << "path " + w.lstPaths.List(i);
        if (w.lstDrives.ListIndex() >= 0) highlighted << "drive " + w.lstDrives.List(w.lstDrives.ListIndex());
    };
    click();

    ASSERT_EQ(calls.size(), 4u);
    const std::vector<std::pair<bool, QString>> expected{
        {true, "C:\\data\\"}, {true, "D:\\photos\\"}, {false, "C:\\"}, {false, "E:\\"}};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].IsPath, expected[i].first) << i;
        EXPECT_EQ(calls[i].TargetPath, expected[i].second) << i;
        EXPECT_EQ(calls[i].total, i == 0 || i == 2 ? 100 : i == 1 ? 300 : 500) << i;
    }
    EXPECT_EQ(calls[2].CurrentDrive, "C");
    EXPECT_EQ(calls[3].CurrentDrive, "E");
    EXPECT_EQ(calls[0].CurrentDrive, "");
    EXPECT_EQ(w.state.CurrentDrive, "");
    EXPECT_EQ(highlighted, (QStringList{"path C:\\data\\", "path D:\\photos\\", "drive C", "drive E"}));

    EXPECT_EQ(entries(w.lstPaths), (QStringList{"(1 milliseconds)C:\\data\\", "E:\\gone\\: Could not access media.",
                                                "(2 milliseconds)D:\\photos\\"}));
    EXPECT_EQ(entries(w.lstDrives),
              (QStringList{"A: Could not access media.", "C: (3 milliseconds)", "D", "E: (4 milliseconds)"}));
    for (int i = 0; i < w.lstPaths.ListCount(); ++i) EXPECT_FALSE(w.lstPaths.Selected(i));
    EXPECT_EQ(w.lstDrives.ListIndex(), -1);
}

// Catches: controls left usable during a run or not restored after it, wrong texts.
TEST_F(RunDriverTest, FreezesDuringTheRunAndShowsResultsAfter) {
    w.setOutputs(false, true);
    w.addDrive("C", true);
    sys.space["C:\\"] = {1, 2, 3};
    std::vector<bool> frozen;
    duringTarget = [&] {
        frozen = {w.btnSelectAll.Enabled(), w.btnUnselectall.Enabled(), w.btnMakeLists.Enabled(),
                  w.btnChoosePath.Enabled(), w.btnRemovePaths.Enabled(), w.fraOutput.Enabled(),
                  w.chkExcel.Enabled(), w.chkText.Enabled(), w.lstDrives.Enabled(),
                  w.state.SelectionPhase, w.state.DriveListSelectable};
        EXPECT_TRUE(w.btnByeBye.Enabled());
        EXPECT_TRUE(w.btnAbout.Enabled());
        EXPECT_TRUE(w.chkIncludePerCent.Enabled());
        EXPECT_EQ(w.screen.pointer, forms::vbHourglass);
        EXPECT_EQ(w.lblDrives.caption, "Selected drives");
    };
    click();
    EXPECT_EQ(frozen, std::vector<bool>(11, false));
    EXPECT_TRUE(w.btnAbout.focused);
    EXPECT_EQ(w.lblDrives.caption, "Processing completed");
    EXPECT_EQ(w.btnMakeLists.caption, "&Clear Lists");
    EXPECT_EQ(w.btnMakeLists.toolTip, "Make more lists");
    EXPECT_TRUE(w.btnMakeLists.Enabled());
    EXPECT_TRUE(w.btnByeBye.focused);
    EXPECT_FALSE(w.lstDrives.Enabled());
    EXPECT_FALSE(w.state.SelectionPhase);
    const QStringList lines = w.txtProgress.text.split("\r\n");
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines[0], "Tests completed. You may close the form with the Bye Bye! button.");
    EXPECT_TRUE(lines[1].endsWith(" milliseconds"));
    EXPECT_TRUE(runs::program().RunFinished);
    EXPECT_EQ(w.screen.pointer, forms::vbDefault);
}

// Catches: a progress box that does not say where the reports went (an installed program
// writes into the user's documents folder, not beside itself), a folder named in the
// window's drive-letter form instead of the file manager's, and a folder named after a
// run that wrote nothing (the workbook could not be started, text off).
TEST_F(RunDriverTest, EndTextNamesTheReportsFolder) {
    struct Mapped : RunServices {
        QByteArray LinuxPath(const QString& p) override {
            return p == "C:\\home\\ann\\Documents\\Ploverix" ? "/home/ann/Documents/Ploverix" : QByteArray();
        }
    } mapped;
    mapped.appPath = "C:\\home\\ann\\Documents\\Ploverix";
    mapped.space["C:\\data\\"] = {1, 2, 3};
    win::ServicesOverride use(mapped);
    w.addPath("C:\\data\\");

    w.setOutputs(false, true);
    click();
    const QStringList lines = w.txtProgress.text.split("\r\n");
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[1].endsWith(" milliseconds"));
    EXPECT_EQ(lines[2], "Reports are in /home/ann/Documents/Ploverix");

    click();  // Clear Lists
    w.addPath("C:\\data\\");
    w.setOutputs(true, false);
    excel.startFails = true;
    click();
    EXPECT_EQ(w.txtProgress.text.split("\r\n").size(), 2) << w.txtProgress.text.toStdString();
}

// Catches: clearing that leaves results, fails on an entry without ":" or unticks wrongly.
TEST_F(RunDriverTest, ClearingReturnsToSelection) {
    w.setOutputs(false, true);
    w.addPath("C:\\data\\");
    w.addDrive("A", true);
    w.addDrive("C", true);
    w.addDrive("D", false);
    sys.space["C:\\"] = {1, 2, 3};
    sys.space["C:\\data\\"] = {1, 2, 3};
    click();
    // A drive ticked after the run, still holding only its letter.
    w.lstDrives.items[2].selected = true;
    w.lstDrives.AddItem("F: kept");  // not ticked: left as it is
    click();
    EXPECT_EQ(calls.size(), 2u);
    EXPECT_EQ(entries(w.lstDrives), (QStringList{"A", "C", "D", "F: kept"}));
    for (int i = 0; i < w.lstDrives.ListCount(); ++i) EXPECT_FALSE(w.lstDrives.Selected(i));
    EXPECT_EQ(w.lstPaths.ListCount(), 0);
    EXPECT_FALSE(w.state.PathsSelected);
    EXPECT_TRUE(w.state.SelectionPhase);
    EXPECT_TRUE(w.state.DriveListSelectable);
    EXPECT_TRUE(w.state.DrivesSelected);  // clearing does not recompute it
    EXPECT_EQ(w.txtProgress.text, "");
    EXPECT_EQ(w.btnMakeLists.caption, "&Make Lists");
    EXPECT_EQ(w.btnMakeLists.toolTip, "Create lists of file types");
    EXPECT_EQ(w.lblDrives.caption, "Select one, or more, drives");
    for (const forms::Control* c : std::initializer_list<const forms::Control*>{
             &w.btnSelectAll, &w.btnUnselectall, &w.btnChoosePath, &w.fraOutput, &w.chkExcel, &w.chkText,
             &w.lstDrives, &w.btnByeBye, &w.btnMakeLists})
        EXPECT_TRUE(c->Enabled()) << c->Name().toStdString();
    EXPECT_FALSE(w.btnRemovePaths.Enabled());
    for (const forms::Control* c : std::initializer_list<const forms::Control*>{
             &w.lblProcessed, &w.lblFileTypes, &w.txtProcessed, &w.txtFileTypes})
        EXPECT_FALSE(c->Visible()) << c->Name().toStdString();
    EXPECT_TRUE(runs::program().RunFinished);
}

// The Excel preparation: messages, what stays switched on, and whether targets run. The
// case "workbook fails, no text" is the mended fault: the click ends normally.
struct ExcelCase {
    const char* name;
    bool workbook, text, startFails, addFails;
    QStringList messages;
    QStringList steps;
    bool workbookAfter;
    size_t targets;
};

class RunDriverExcelTest : public RunDriverTest, public ::testing::WithParamInterface<ExcelCase> {};

// Catches: a missing or wrong message, Excel not quit after a failed workbook, targets
// run with no output, or a click that leaves the window frozen with the hourglass.
TEST_P(RunDriverExcelTest, PreparesExcelAndEndsNormally) {
    const ExcelCase& c = GetParam();
    excel.startFails = c.startFails;
    excel.addFails = c.addFails;
    w.setOutputs(c.workbook, c.text);
    w.addDrive("C", true);
    sys.space["C:\\"] = {1, 2, 3};
    click();
    QStringList shown;
    for (const auto& b : w.dialogs.boxes) {
        EXPECT_EQ(b.style, 0);
        EXPECT_EQ(b.title, "Ploverix");
        shown << b.prompt;
    }
    EXPECT_EQ(shown, c.messages);
    EXPECT_EQ(excel.log, c.steps);
    EXPECT_EQ(w.state.OutputToWorkbook, c.workbookAfter);
    EXPECT_EQ(calls.size(), c.targets);
    if (c.workbookAfter) {
        EXPECT_EQ(w.state.PercentFormat, "0,00000000%");
        EXPECT_EQ(w.state.CountFormat, "#.##0");
        EXPECT_FALSE(w.state.FirstSheetUsed);
        EXPECT_FALSE(w.state.WorksheetCreated);
    } else {
        EXPECT_EQ(w.state.PercentFormat, "");
    }
    if (c.addFails) {
        EXPECT_FALSE(w.state.ExcelApp);
    }
    EXPECT_TRUE(runs::program().RunFinished);
    EXPECT_EQ(w.screen.pointer, forms::vbDefault);
    EXPECT_EQ(w.btnMakeLists.caption, "&Clear Lists");
    EXPECT_TRUE(w.btnMakeLists.Enabled());
    EXPECT_TRUE(w.txtProgress.text.startsWith("Tests completed."));
}

const QString kNoStart = "Could not start Microsoft Excel.";
const QString kNoBook = "Could not create Microsoft Excel workbook.";

INSTANTIATE_TEST_SUITE_P(
    Cases, RunDriverExcelTest,
    ::testing::Values(
        ExcelCase{"WorkbookAndText", true, true, false, false, {}, {"start", "add", "trim"}, true, 1},
        ExcelCase{"TextOnly", false, true, false, false, {}, {}, false, 1},
        ExcelCase{"StartFailsWithText", true, true, true, false, {kNoStart}, {"start"}, false, 1},
        ExcelCase{"StartFailsNoText", true, false, true, false, {kNoStart}, {"start"}, false, 0},
        ExcelCase{"WorkbookFailsWithText", true, true, false, true, {kNoBook}, {"start", "add", "quit"}, false, 1},
        ExcelCase{"WorkbookFailsNoText", true, false, false, true, {kNoBook}, {"start", "add", "quit"}, false, 0},
        ExcelCase{"NoOutputAtAll", false, false, false, false, {}, {}, false, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches: a window waiting for ever for a run that a failure it could not meet ended
// without telling its end, and the window's workbook lost with that run.
TEST_F(RunDriverTest, ARunEndedByAFailureGivesTheWindowItsStateBack) {
    w.setOutputs(true, true);
    w.addPath("C:\\a\\");
    sys.space["C:\\a\\"] = {1, 2, 3};
    duringTarget = [] { throw std::bad_alloc(); };
    EXPECT_THROW(click(), std::bad_alloc);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(w.state.ExcelWorkbook);
    EXPECT_EQ(w.state.Choices, nullptr);
}

// Catches: a new workbook per run, or an existing one cut down to its first sheet.
TEST_F(RunDriverTest, LaterRunsReuseTheWorkbook) {
    w.setOutputs(true, false);
    w.addDrive("C", true);
    sys.space["C:\\"] = {1, 2, 3};
    click();
    w.state.FirstSheetUsed = true;
    w.state.WorksheetCreated = true;
    click();  // clear
    w.lstDrives.items[0].selected = true;
    click();  // run again
    EXPECT_EQ(excel.log, (QStringList{"start", "add", "trim"}));
    EXPECT_TRUE(w.state.FirstSheetUsed);
    EXPECT_TRUE(w.state.WorksheetCreated);
    EXPECT_EQ(calls.size(), 2u);
}

// Catches: the workbook box ignored when output is on, or read when output was off.
TEST_F(RunDriverTest, OutputChoicesAreReadAgain) {
    w.setOutputs(true, true);
    w.chkExcel.value = 0;
    w.chkText.value = 1;
    w.addDrive("C", true);
    sys.space["C:\\"] = {1, 2, 3};
    click();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_FALSE(calls[0].toWorkbook);
    EXPECT_TRUE(calls[0].toText);
    EXPECT_TRUE(excel.log.isEmpty());

    click();  // clear
    w.chkExcel.value = 1;  // ticked, but workbook output was switched off
    w.chkText.value = 0;
    click();
    EXPECT_EQ(calls.size(), 1u);  // no output left: no target
    EXPECT_FALSE(w.state.OutputToWorkbook);
}

// Elapsed time of the whole click, by the counter or by the tick count; the tick cases
// across the change of sign and across the wrap are the mended fault.
struct TimingCase {
    const char* name;
    bool hiRes;
    win::DWORD startTicks, tickStep;
    int64_t counterStep;
    double frequency;
    QString shown;
};

class RunDriverTimingTest : public RunDriverTest, public ::testing::WithParamInterface<TimingCase> {};

// Catches: negative or huge times when the tick count wraps, a wrong counter scale.
TEST_P(RunDriverTimingTest, ShowsElapsedMilliseconds) {
    const TimingCase& c = GetParam();
    w.setOutputs(false, true);
    w.addPath("C:\\x\\");
    w.state.HaveHiResCounter = c.hiRes;
    w.state.CounterFrequency = c.frequency;
    w.state.CounterFrequencyRaw = int64_t(c.frequency);
    sys.ticks = c.startTicks;
    sys.tickStep = c.tickStep;
    sys.counterStep = c.counterStep;
    click();  // the free-space query fails: no target, one reading at each end
    EXPECT_EQ(w.txtProgress.text.split("\r\n").value(1), c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RunDriverTimingTest,
    ::testing::Values(
        TimingCase{"Ticks", false, 1000, 1234, 0, 0, "1,234 milliseconds"},
        TimingCase{"TicksPastSignChange", false, 0x7FFFFF00u, 0x200, 0, 0, "512 milliseconds"},
        TimingCase{"TicksAcrossWrap", false, 0xFFFFFF00u, 0x300, 0, 0, "768 milliseconds"},
        TimingCase{"TicksLongRun", false, 0xF0000000u, 0xE0000000u, 0, 0, "3,758,096,384 milliseconds"},
        TimingCase{"Counter", true, 0, 0, 25'000'000, 10'000'000, "2,500 milliseconds"},
        TimingCase{"CounterRoundsDown", true, 0, 0, 19'999, 10'000'000, "1 milliseconds"}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches: the completion signal started while shown, or an old one not stopped.
TEST_F(RunDriverTest, CompletionSignal) {
    struct Case { int state; bool timerBefore; bool timerAfter; size_t flashes; };
    for (const Case c : {Case{1, false, true, 0}, Case{1, true, true, 0}, Case{0, true, false, 1},
                         Case{2, true, false, 1}, Case{0, false, false, 0}}) {
        Window win;
        sys.flashes.clear();
        win.setOutputs(false, true);
        win.addPath("C:\\x\\");
        win.windowState = c.state;
        win.TimerFinished.enabled = c.timerBefore;
        window::MakeListsClick(win.state, win.controls, seams());
        EXPECT_EQ(win.TimerFinished.enabled, c.timerAfter) << c.state << c.timerBefore;
        ASSERT_EQ(sys.flashes.size(), c.flashes);
        if (c.flashes) {
            EXPECT_EQ(sys.flashes[0], (std::pair<win::HWND, win::BOOL>{4242, 0}));
        }
    }
}

// Catches: volumes above 2^31 clusters or 4 GiB turned negative or cut by the older query.
TEST_F(RunDriverTest, FreeSpaceByEitherQuery) {
    const uint64_t total = 4096ull * 3'000'000'000ull;  // 3e9 clusters of 4 KiB
    const uint64_t free = 4096ull * 2'500'000'000ull;
    sys.space["E:\\"] = {free - 4096, total, free};
    runs::VolumeAmounts a;
    w.state.UseDiskFreeSpaceEx = true;
    ASSERT_TRUE(runs::QueryFreeSpace(w.state, "E:\\", a));
    EXPECT_EQ(a.TotalBytes, int64_t(total));
    EXPECT_EQ(a.TotalFreeBytes, int64_t(free));
    EXPECT_EQ(a.FreeBytesAvailable, int64_t(free - 4096));
    w.state.UseDiskFreeSpaceEx = false;
    ASSERT_TRUE(runs::QueryFreeSpace(w.state, "E:\\", a));
    EXPECT_EQ(a.TotalBytes, int64_t(total));
    EXPECT_EQ(a.TotalFreeBytes, int64_t(free));
    EXPECT_EQ(a.FreeBytesAvailable, int64_t(free));  // the older query knows no quota
    EXPECT_FALSE(runs::QueryFreeSpace(w.state, "Q:\\", a));
}

// Catches: a run that goes on, or touches the window, after the program was ended in
// the middle of a target (Bye Bye sets the window's stop token).
TEST_F(RunDriverTest, StopsWhenTheProgramIsEndedDuringATarget) {
    w.setOutputs(false, true);
    w.addPath("C:\\a\\");
    w.addPath("C:\\b\\");
    w.addDrive("C", true);
    sys.space["C:\\a\\"] = sys.space["C:\\b\\"] = sys.space["C:\\"] = {1, 2, 3};
    std::atomic<bool> stop{false};
    w.state.StopRequested = &stop;
    duringTarget = [&] { stop.store(true); };
    click();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(w.lstPaths.List(0), "C:\\a\\");
    EXPECT_EQ(w.lstDrives.List(0), "C");
    EXPECT_EQ(w.btnMakeLists.caption, "&Make Lists");
    EXPECT_EQ(w.txtProgress.text, "");
    EXPECT_FALSE(runs::program().RunFinished);
    w.state.StopRequested = nullptr;
}

// Catches: a click in the drive list during the paths (DrivesSelected turned false by
// its handler) still processing drives.
TEST_F(RunDriverTest, DriveStepSkippedWhenDeselectedDuringPaths) {
    w.setOutputs(false, true);
    w.addPath("C:\\a\\");
    w.addDrive("C", true);
    sys.space["C:\\a\\"] = sys.space["C:\\"] = {1, 2, 3};
    // What the drive list's click handler tells a run under way.
    duringTarget = [&] { w.state.Choices->drivesSelected.store(false); };
    click();
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_TRUE(w.lstDrives.Enabled());
    EXPECT_EQ(w.lstDrives.List(0), "C");
}

}  // namespace

namespace {

// The engine's own steps. Catches: a new workbook keeping its extra sheets or its
// alerts off, and a failing workbook creation through the engine that freezes the click.
TEST_F(RunDriverTest, EngineStepsTrimTheWorkbookAndFailSoftly) {
    runs::MainState s;
    excel::EngineSettings settings;
    settings.sheetsInNewWorkbook = 3;
    s.ExcelApp = excel::Application::Create(settings);
    runs::ExcelSteps& engine = runs::engineExcelSteps();
    engine.AddWorkbook(s);
    ASSERT_TRUE(s.ExcelWorkbook);
    ASSERT_EQ(s.ExcelWorkbook->Worksheets().Count(), 3);
    engine.KeepFirstSheetOnly(s);
    EXPECT_EQ(s.ExcelWorkbook->Worksheets().Count(), 1);
    EXPECT_TRUE(s.ExcelApp->DisplayAlerts());
    EXPECT_EQ(engine.International(s, 3), ".");
    EXPECT_EQ(engine.International(s, 4), ",");

    // An application that has quit adds no workbook: with text output off the click
    // still ends normally.
    w.state.ExcelApp = excel::Application::Create();
    w.state.ExcelApp->Quit();
    w.setOutputs(true, false);
    w.addDrive("C", true);
    sys.space["C:\\"] = {1, 2, 3};
    window::RunSeams seams = this->seams();
    seams.excel = &engine;
    window::MakeListsClick(w.state, w.controls, seams);
    ASSERT_EQ(w.dialogs.boxes.size(), 1u);
    EXPECT_EQ(w.dialogs.boxes[0].prompt, "Could not create Microsoft Excel workbook.");
    EXPECT_FALSE(w.state.ExcelApp);
    EXPECT_TRUE(calls.empty());
    EXPECT_TRUE(runs::program().RunFinished);
    EXPECT_EQ(w.screen.pointer, forms::vbDefault);
    EXPECT_TRUE(w.btnMakeLists.Enabled());
    EXPECT_EQ(w.btnMakeLists.caption, "&Clear Lists");
}

}  // namespace
