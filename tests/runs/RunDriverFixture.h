#pragma once
// The main window as a run sees it, built from in-memory controls, with services whose
// free space, clocks and window flashing the test arranges.

#include "runs/MainControls.h"
#include "runs/MainState.h"
#include "support/FakeWindow.h"
#include "support/FakeServices.h"

#include <map>
#include <ostream>

// Readable QStrings in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace runs_test {

// Free space per directory text (missing: the query fails); a tick count and a
// counter the test advances; flashing recorded.
class RunServices : public fake::Services {
public:
    struct Space { uint64_t available, total, free; };
    std::map<QString, Space> space;
    win::DWORD ticks = 1000;
    int64_t counter = 0;
    win::DWORD tickStep = 0;   // added after every tick reading
    int64_t counterStep = 0;   // added after every counter reading
    std::vector<std::pair<win::HWND, win::BOOL>> flashes;
    QString appPath;

    win::BOOL GetDiskFreeSpaceExA(const QString& dir, uint64_t* a, uint64_t* t, uint64_t* f) override {
        auto it = space.find(dir);
        if (it == space.end()) return 0;
        *a = it->second.available;
        *t = it->second.total;
        *f = it->second.free;
        return 1;
    }
    win::BOOL GetDiskFreeSpaceA(const QString& dir, win::DWORD* spc, win::DWORD* bps, win::DWORD* fc,
                                win::DWORD* tc) override {
        auto it = space.find(dir);
        if (it == space.end()) return 0;
        // Clusters of 4096 bytes: 8 sectors of 512.
        *spc = 8;
        *bps = 512;
        *fc = win::DWORD(it->second.free / 4096);
        *tc = win::DWORD(it->second.total / 4096);
        return 1;
    }
    win::DWORD GetTickCount() override {
        const win::DWORD t = ticks;
        ticks += tickStep;
        return t;
    }
    win::BOOL QueryPerformanceCounter(int64_t* c) override {
        *c = counter;
        counter += counterStep;
        return 1;
    }
    win::BOOL FlashWindow(win::HWND w, win::BOOL invert) override {
        flashes.push_back({w, invert});
        return 1;
    }
    QString AppPath() override { return appPath; }
};

// The window's controls in their state after start-up, with design captions.
struct Window : fake::MainWindow {
    runs::MainState state;
    runs::MainControls controls = mainControls();

    Window() {
        btnMakeLists.caption = "&Make Lists";
        btnMakeLists.toolTip = "Create lists of file types";
        btnByeBye.caption = "&Bye Bye!";
        lblDrives.caption = "Select one, or more, drives";
        for (auto* c : {&lblProcessed, &lblFileTypes}) c->setVisible(false);
        for (auto* t : {&txtProcessed, &txtFileTypes}) t->setVisible(false);
        TimerFinished.interval = 250;
        state.SelectionPhase = true;
        state.DriveListSelectable = true;
        state.CodeOfA = 65;
        state.WindowHandle = 4242;
    }

    void addDrive(const QString& letter, bool ticked) {
        lstDrives.AddItem(letter);
        lstDrives.items.back().selected = ticked;
        if (ticked) state.DrivesSelected = true;
    }
    void addPath(const QString& path) {
        lstPaths.AddItem(path);
        state.PathsSelected = true;
    }
    void setOutputs(bool workbook, bool text) {
        state.OutputToWorkbook = workbook;
        state.OutputToText = text;
        chkExcel.value = workbook ? 1 : 0;
        chkText.value = text ? 1 : 0;
    }
};

}  // namespace runs_test
