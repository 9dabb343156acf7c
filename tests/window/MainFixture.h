/*
 * Puts a real MainHandlers to work on fake controls and hands tests the means to steer it and see
 * what it did. Tests set the plain fields of StartServices, the flags in MainFixture or
 * runs::MainState, call a handler through h, then read back controls, state, dialogs and recorded
 * calls. SetUp does not call Load, so a test that needs the drive list or the opening flags calls
 * it first. The window hooks and the text file hook append to one events vector, which lets a test
 * check their order across both.
 */
#pragma once
// The main window's handlers on in-memory controls laid out as designed, with the
// system facts fixed by a fake services object.

#include "support/FakeWindow.h"
#include "support/FakeServices.h"
#include "window/MainHandlers.h"
#include "runs/excel/Excel.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace windowtest {

// A system on which every start-up check passes unless a test says otherwise.
class StartServices : public fake::Services {
public:
    // Zero makes the version query itself fail, rather than report version 0.
    win::DWORD major = 10;
    bool prevInstance = false;
    // Distinct and non-zero, so entries in freed can be told apart; 0 is what a failed module
    // lookup returns.
    win::HMODULE kernel = 11, shell = 22;
    // A procedure counts as missing when its name is absent here or mapped to false.
    std::map<std::string, bool> procs{{"GetDiskFreeSpaceExA", true}, {"GetDiskFreeSpaceA", true},
                                      {"PathFileExistsA", true}};
    int64_t frequency = 1'000'000'000;
    std::vector<std::string> lookups;  // procedures looked up, in order
    std::vector<win::HMODULE> freed;
    std::vector<std::pair<win::HWND, win::BOOL>> flashes;
    win::DWORD sizeSeen = 0;
    bool spacesSeen = false;

    // Notes what the caller put in the structure before answering, even when the query is going to
    // fail. The text field is compared over all 128 bytes, so it needs no terminator.
    win::BOOL GetVersionExA(win::OSVERSIONINFOA* info) override {
        sizeSeen = info->dwOSVersionInfoSize;
        spacesSeen = std::string(info->szCSDVersion, 128) == std::string(128, ' ');
        if (major == 0) return 0;  // the query itself fails
        info->dwMajorVersion = major;
        info->dwMinorVersion = 0;
        return 1;
    }
    bool PrevInstance() override { return prevInstance; }
    win::HMODULE GetModuleHandleA(const char* name) override { return std::string(name) == "kernel32.dll" ? kernel : 0; }
    win::HMODULE LoadLibraryA(const char* name) override { return std::string(name) == "shlwapi.dll" ? shell : 0; }
    // The name is logged before any check, so failed lookups appear too. The address is 100 plus
    // the number of lookups so far: a first successful lookup gives 101, a third 103, hence no two
    // are alike.
    win::FARPROC GetProcAddress(win::HMODULE module, const char* name) override {
        lookups.push_back(name);
        if (module == 0) return 0;
        auto it = procs.find(name);
        return it != procs.end() && it->second ? 100 + win::FARPROC(lookups.size()) : 0;
    }
    win::BOOL FreeLibrary(win::HMODULE module) override {
        freed.push_back(module);
        return 1;
    }
    // A frequency of 0 stands for a machine without the counter: it is written out and the call
    // reports failure.
    win::BOOL QueryPerformanceFrequency(int64_t* f) override {
        *f = frequency;
        return frequency != 0;
    }
    win::BOOL FlashWindow(win::HWND window, win::BOOL invert) override {
        flashes.push_back({window, invert});
        return 1;
    }
};

// Excel calls at exit, recorded; one of them may be told to fail.
class RecordingExcel : public window::ExcelAtExit {
public:
    // The log is held by reference and must outlive this object. An empty failing name matches no
    // call, so nothing throws.
    explicit RecordingExcel(std::vector<std::string>& log, std::string failing = {})
        : log_(log), failing_(std::move(failing)) {}
    void SetVisible(runs::MainState&) override { call("Visible"); }
    void MarkSaved(runs::MainState&) override { call("Saved"); }
    void Quit(runs::MainState&) override { call("Quit"); }

private:
    // Logs before throwing, so a failed call is still seen: with "Saved" failing, the log can read
    // Saved, Quit.
    void call(const std::string& what) {
        log_.push_back(what);
        if (what == failing_) throw std::runtime_error("the workbook file cannot be written");
    }
    std::vector<std::string>& log_;
    std::string failing_;
};

// Real engine objects that stand for "Excel is there": CleanUp only tests whether they
// are, the calls go through RecordingExcel. Nothing is ever saved from them.
inline std::shared_ptr<excel::Application> presentApplication() { return excel::Application::Create(); }
// Each call adds a new workbook to one application that lives until the program ends. Nothing may
// quit that application, as a quit engine returns null from Add and later tests would get no
// workbook.
inline std::shared_ptr<excel::Workbook> presentWorkbook() {
    static const std::shared_ptr<excel::Application> app = excel::Application::Create();
    return app->Workbooks().Add();
}

// Members are destroyed in reverse order, so h goes before the state, parts and side it was built
// from, and useSys before sys.
class MainFixture : public ::testing::Test, protected fake::MainWindow {
protected:
    StartServices sys;
    win::ServicesOverride useSys{sys};

    runs::MainState state;
    window::MainParts parts;
    window::WindowSide side;
    std::vector<std::string> events;  // what the window was asked to do, in order
    // Stays -1 until the extent hook is called, so a missing call shows.
    int extentSet = -1;
    bool excelRegistered = true;
    int excelVersion = 16;
    int versionAsked = 0;
    std::unique_ptr<window::MainHandlers> h;

    static void place(forms::Control& c, float l, float t, float w, float ht) {
        c.setLeft(l); c.setTop(t); c.setWidth(w); c.setHeight(ht);
    }

    // Can run again within a test: it places the controls anew and replaces h, but leaves events,
    // versionAsked and the list entries as they were.
    void SetUp() override {
        // The design geometry, in twips.
        place(lblDrives, 75, 120, 3015, 250);
        // The lists start at 360, not where arranging puts them: label top 120 plus label height
        // 250 gives 370, so a test can tell that the move took place.
        place(lstDrives, 75, 360, 3015, 5910);
        place(lblPaths, 3270, 120, 3495, 250);
        place(lstPaths, 3270, 360, 3495, 5910);
        place(fraOutput, 6840, 120, 2295, 1215);
        // This label and the two check boxes are placed relative to fraOutput, which is why their
        // left edges are far below its 6840.
        place(lblWorkbook, 240, 240, 1335, 135);
        place(chkExcel, 120, 360, 2055, 375);
        place(chkText, 120, 840, 2055, 255);
        // The spacer's height counts in the column: 120 + 1215 for the frame, plus 135 here, puts
        // btnSelectAll at 1470.
        place(lblSpacerDrives, 6840, 1440, 2295, 135);
        place(btnSelectAll, 6840, 1680, 2295, 495);
        place(btnUnselectall, 6840, 2160, 2295, 495);
        place(lblSpacerPaths, 6840, 2640, 2295, 135);
        place(btnChoosePath, 6840, 2880, 2295, 495);
        place(btnRemovePaths, 6840, 3480, 2295, 495);
        place(lblSpacerAbout, 6840, 4080, 2295, 135);
        place(btnAbout, 6840, 4440, 2295, 495);
        place(btnByeBye, 6840, 4920, 2295, 495);
        place(btnMakeLists, 6840, 5445, 2295, 495);
        place(chkIncludePerCent, 6840, 6240, 2295, 195);
        place(txtProgress, 75, 6360, 6690, 855);
        place(lblProcessed, 630, 7380, 1215, 195);
        place(txtProcessed, 2070, 7290, 2415, 285);
        place(lblFileTypes, 4710, 7380, 1335, 195);
        place(txtFileTypes, 6150, 7290, 2415, 285);
        lblPaths.caption = "Paths selected";
        btnByeBye.caption = "&Bye Bye!";
        btnMakeLists.caption = "&Make Lists";
        // Non-empty on purpose, so that a test can see Load blank the spacer captions.
        lblSpacerDrives.caption = "lblSpacerDrives";
        lblSpacerPaths.caption = "lblSpacerPaths";
        lblSpacerAbout.caption = "lblSpacerAbout";
        chkIncludePerCent.value = 1;

        // Assigns only the base part of parts; the four pointers set next are not covered by it.
        static_cast<runs::MainControls&>(parts) = mainControls();
        parts.lblWorkbook = &lblWorkbook; parts.lblSpacerDrives = &lblSpacerDrives;
        parts.lblSpacerPaths = &lblSpacerPaths; parts.lblSpacerAbout = &lblSpacerAbout;

        side.Caption = [] { return QString("Ploverix"); };
        side.hWnd = [] { return win::HWND(4242); };
        // At 15 twips per pixel, the 3495 wide path list is 233 pixels.
        side.TwipsPerPixelX = [] { return 15.0f; };
        side.SetPathsHorizontalExtent = [this](int px) { extentSet = px; };
        side.Refresh = [this] { events.push_back("Refresh"); };
        side.RecordControlSizes = [this] { events.push_back("Record"); };
        side.ResizeControls = [this] { events.push_back("Resize"); };
        side.UnloadAboutWindows = [this] { events.push_back("UnloadAbout"); };
        side.Unload = [this] { events.push_back("Unload"); };
        side.End = [this] { events.push_back("End"); };

        h = std::make_unique<window::MainHandlers>(state, parts, side, dialogs);
        // Uses EXPECT because the fatal ASSERT macros cannot be used in a function that returns a
        // value.
        h->isServerRegistered = [this](const QString& id, const QString& key) {
            EXPECT_EQ(id, "Excel.Application");
            EXPECT_EQ(key, "LocalServer32");
            return excelRegistered;
        };
        // Counts the calls, so a test can prove the version is not asked for when Excel is
        // unregistered.
        h->getExcelVersion = [this] { ++versionAsked; return excelVersion; };
        // Adds its three entries without clearing the list, so a test that loads repeatedly
        // empties lstDrives in between.
        h->loadDriveList = [this](forms::ListBox& list, forms::CommandButton&, forms::CommandButton&, int32_t,
                                  std::array<int32_t, 26>& counts) {
            events.push_back("LoadDriveList");
            counts.fill(0);
            for (const char* d : {"C", "D", "E"}) list.AddItem(d);
        };
        // Zeroes the file number, which tests read as the report being closed.
        h->closeTextFile = [this](runs::MainState& s) {
            events.push_back("CloseText");
            s.TextFileNumber = 0;
        };
        // Wired as the window wires its controls.
        chkExcel.Click = [this] { h->ExcelClick(); };
        chkText.Click = [this] { h->TextClick(); };
        chkIncludePerCent.Click = [this] { h->IncludePerCentClick(); };
        lstDrives.Click = [this] { h->DrivesClick(); };
    }

    // A user's tick in the drive list: the box changes, then the list's click arrives.
    void tick(int i, bool on) {
        lstDrives.setSelected(i, on);
        h->DrivesClick();
    }
};

}  // namespace windowtest
