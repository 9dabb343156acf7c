// The main window on Qt's offscreen platform: the design, a refused and a good start,
// the refused close, and leaving with an About window open.
#include "window/frmPloverix.h"

#include "support/FakeForms.h"
#include "support/forms/Runtime.h"
#include "support/frmAbout.h"
#include "window/MainFixture.h"

#include <QApplication>
#include <QListWidget>
#include <QScrollBar>

#include <cmath>

namespace {

using window::frmPloverix;

struct Design {
    const char* name;
    float left, top, width, height;
    int tab;
    const char* caption;
    const char* tip;
};

// The collection's order and every design value.
const Design kDesign[] = {
    {"lblDrives", 75, 120, 3015, 250, 0, "Select one, or more, drives", "Select drives from the list below"},
    {"lstDrives", 75, 360, 3015, 5910, 14, nullptr, "List of available logical drives"},
    {"lblPaths", 3270, 120, 3495, 250, 7, "Paths selected", "Paths selected"},
    {"lstPaths", 3270, 360, 3495, 5910, 11, nullptr, "List of paths selected"},
    {"fraOutput", 6840, 120, 2295, 1215, 4, "Output?", "Select form of output"},
    {"lblWorkbook", 240, 240, 1335, 135, 18, "", ""},
    {"chkExcel", 120, 360, 2055, 375, 5, "&Workbook", "Output to Excel workbook"},
    {"chkText", 120, 840, 2055, 255, 6, "&Text file", "Output to text files"},
    {"lblSpacerDrives", 6840, 1440, 2295, 135, 17, "lblSpacerDrives", ""},
    {"btnSelectAll", 6840, 1680, 2295, 495, 1, "&Select All Drives", "Select all logical drives listed"},
    {"btnUnselectall", 6840, 2160, 2295, 495, 2, "&Unselect All Drives", "Unselect selected logical drives"},
    {"lblSpacerPaths", 6840, 2640, 2295, 135, 16, "lblSpacerPaths", ""},
    {"btnChoosePath", 6840, 2880, 2295, 495, 3, "&Choose path", "Choose a path to add to the Paths selected list"},
    {"btnRemovePaths", 6840, 3480, 2295, 495, 12, "&Remove selected paths",
     "Remove the selected path from the list of Paths selected"},
    {"lblSpacerAbout", 6840, 4080, 2295, 135, 15, "lblSpacerAbout", ""},
    {"btnAbout", 6840, 4440, 2295, 495, 10, "&About ...", "Get program version"},
    {"btnByeBye", 6840, 4920, 2295, 495, 8, "&Bye Bye!", "Close this program"},
    {"btnMakeLists", 6840, 5445, 2295, 495, 9, "&Make Lists", ""},
    {"chkIncludePerCent", 6840, 6240, 2295, 195, 19, "Include Percentages",
     "Omitting percentages faciliates comparing results"},
    {"txtProgress", 75, 6360, 6690, 855, 13, nullptr, "At run-time, progress information."},
    {"lblProcessed", 630, 7380, 1215, 195, 21, "Files processed", ""},
    {"txtProcessed", 2070, 7290, 2415, 285, 20, nullptr, ""},
    {"lblFileTypes", 4710, 7380, 1335, 195, 23, "File Types Found", ""},
    {"txtFileTypes", 6150, 7290, 2415, 285, 22, nullptr, ""},
};

QString captionOf(forms::Member& m) {
    if (auto* l = dynamic_cast<forms::Label*>(&m)) return l->Caption();
    if (auto* c = dynamic_cast<forms::CheckBox*>(&m)) return c->Caption();
    if (auto* b = dynamic_cast<forms::CommandButton*>(&m)) return b->Caption();
    if (auto* f = dynamic_cast<forms::Frame*>(&m)) return f->Caption();
    return {};
}

// Catches a missing or misplaced control, a wrong caption, tooltip, geometry or tab
// index, and list styles other than designed.
TEST(frmPloverixDesign, ControlsAsDesigned) {
    frmPloverix w;
    EXPECT_EQ(w.Caption(), "Ploverix");
    ASSERT_EQ(w.ControlCount(), 25);
    for (int i = 0; i < 24; ++i) {
        const Design& d = kDesign[i];
        SCOPED_TRACE(d.name);
        forms::Member& m = w.ControlAt(i);
        ASSERT_EQ(m.Name(), d.name);
        auto& c = dynamic_cast<forms::qt::ControlBase&>(m);
        EXPECT_FLOAT_EQ(c.Left(), d.left);
        // The two AutoSize labels fit their caption.
        const bool autoSize = c.Name() == "lblDrives" || c.Name() == "lblPaths";
        if (!autoSize) {
            EXPECT_FLOAT_EQ(c.Height(), d.height);
            EXPECT_FLOAT_EQ(c.Width(), d.width);
        }
        EXPECT_FLOAT_EQ(c.Top(), d.top);
        EXPECT_EQ(c.TabIndex(), d.tab);
        if (d.caption) {
            EXPECT_EQ(captionOf(m), d.caption);
        }
        EXPECT_EQ(c.ToolTipText(), d.tip);
    }
    EXPECT_EQ(w.ControlAt(24).Name(), "TimerFinished");
    EXPECT_EQ(w.ControlAt(24).Kind(), forms::ControlKind::Timer);
    EXPECT_EQ(w.chkIncludePerCent->Value(), 1);
    EXPECT_EQ(w.lstPaths->list()->selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_TRUE(w.txtProgress->MultiLine());
    EXPECT_TRUE(w.txtProcessed->Locked() && w.txtFileTypes->Locked());
    EXPECT_FLOAT_EQ(w.ScaleWidth(), 9195);
}

class frmPloverixRun : public ::testing::Test {
protected:
    windowtest::StartServices sys;
    win::ServicesOverride useSys{sys};
    fake::Dialogs boxes;
    forms::DialogsOverride useBoxes{boxes};
    fake::Screen pointer;
    forms::ScreenOverride usePointer{pointer};

    void SetUp() override {
        forms::setEndForTests([](int code) { throw std::runtime_error("ended " + std::to_string(code)); });
    }
    void TearDown() override { forms::setEndForTests(nullptr); }

    static void fixFacts(frmPloverix& w) {
        w.handlers().isServerRegistered = [](const QString&, const QString&) { return true; };
        w.handlers().getExcelVersion = [] { return 16; };
        w.handlers().loadDriveList = [](forms::ListBox& l, forms::CommandButton&, forms::CommandButton&, int32_t,
                                        std::array<int32_t, 26>&) { l.AddItem("C"); };
    }
};

// Catches a refused start that still shows the window or runs the load.
TEST_F(frmPloverixRun, RefusedStartNeverShowsTheWindow) {
    sys.major = 4;
    frmPloverix w;
    fixFacts(w);
    EXPECT_FALSE(w.Open());
    EXPECT_FALSE(w.isVisible());
    EXPECT_FALSE(w.Loaded());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].title, "Operating system does not support this program");
    EXPECT_EQ(w.lstDrives->ListCount(), 0);
}

// Catches a window that opens unarranged, with the wrong defaults, or that lets the user
// close it.
TEST_F(frmPloverixRun, OpensArrangedAndRefusesTheUsersClose) {
    frmPloverix w;
    fixFacts(w);
    ASSERT_TRUE(w.Open());
    EXPECT_TRUE(w.isVisible());
    EXPECT_EQ(w.chkExcel->Value(), 1);
    EXPECT_EQ(w.chkText->Value(), 0);
    EXPECT_FALSE(w.btnMakeLists->Enabled());
    EXPECT_FALSE(w.TimerFinished->Enabled());
    EXPECT_EQ(w.TimerFinished->Interval(), 250);
    EXPECT_EQ(w.SavedControls.size(), 25u);
    EXPECT_FLOAT_EQ(w.btnMakeLists->Top(), w.btnByeBye->Top() + w.btnByeBye->Height());
    EXPECT_FLOAT_EQ(w.lstDrives->Top(), w.lblDrives->Top() + w.lblDrives->Height());

    // A user's tick reaches the list handler through the widget.
    w.lstDrives->list()->item(0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(w.state().DrivesSelected);
    EXPECT_TRUE(w.btnMakeLists->Enabled());

    EXPECT_FALSE(w.close());
    EXPECT_TRUE(w.isVisible());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].prompt, "Please use the Bye Bye! button to close the Form");
}

// Catches long paths that cannot be read: after activation the paths list scrolls
// sideways over its own width plus 5000 pixels, even while its entries are short.
TEST_F(frmPloverixRun, ActivationLetsThePathsListScrollSideways) {
    frmPloverix w;
    fixFacts(w);
    ASSERT_TRUE(w.Open());
    w.handlers().Activate();
    const int expected = int(std::nearbyint(w.lstPaths->Width() / w.TwipsPerPixelX())) + 5000;
    EXPECT_EQ(w.lstPaths->HorizontalExtent(), expected);
    QListWidget* list = w.lstPaths->list();
    EXPECT_GE(list->horizontalScrollBar()->maximum(), expected - list->viewport()->width());

    // And the list settles: a scroll bar that came and went with its range would ask for
    // a new layout on every pass of the event loop, freezing the window at full load.
    struct LayoutCounter : QObject {
        int requests = 0;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::LayoutRequest) ++requests;
            return false;
        }
    } counter;
    list->installEventFilter(&counter);
    for (int i = 0; i < 50; ++i) QCoreApplication::processEvents();
    EXPECT_LT(counter.requests, 5);
    list->removeEventFilter(&counter);
}

// Catches leaving with the About window still open, the pointer not restored, or the
// program not ending.
TEST_F(frmPloverixRun, ByeByeClosesTheAboutWindowFirstAndEnds) {
    frmPloverix w;
    fixFacts(w);
    ASSERT_TRUE(w.Open());
    pointer.setMousePointer(forms::vbHourglass);
    w.btnAbout->click();
    QPointer<support::frmAbout> about = support::AboutForm.data();
    ASSERT_TRUE(about);
    EXPECT_TRUE(about->isVisible());
    EXPECT_EQ(pointer.pointer, forms::vbDefault);
    EXPECT_THROW(w.btnByeBye->Click(), std::runtime_error);
    EXPECT_TRUE(!about || !about->isVisible());
    EXPECT_EQ(support::AboutForm, nullptr);
    EXPECT_EQ(pointer.pointer, forms::vbHourglass);  // no run finished since it opened
    EXPECT_FALSE(w.isVisible());
    EXPECT_TRUE(boxes.boxes.empty());
    delete about.data();
}

}  // namespace

namespace {

// The system's own registry answers, the rest as the start-up fake says.
class RegistryOfTheSystem : public windowtest::StartServices {
public:
    win::SystemServices& real = win::linuxServices();
    win::LONG RegOpenKeyA(win::HKEY k, const QString& s, win::HKEY* r) override { return real.RegOpenKeyA(k, s, r); }
    win::LONG RegQueryValueExA(win::HKEY k, const char* n, win::DWORD* res, win::DWORD* t, uint8_t* d,
                               win::DWORD* sz) override {
        return real.RegQueryValueExA(k, n, res, t, d, sz);
    }
    win::LONG RegCloseKey(win::HKEY k) override { return real.RegCloseKey(k); }
    win::HRESULT CLSIDFromProgID(const char16_t* p, win::CLSID* c) override { return real.CLSIDFromProgID(p, c); }
    win::HRESULT StringFromCLSID(const win::CLSID& c, char16_t** t) override { return real.StringFromCLSID(c, t); }
    win::HRESULT CLSIDFromString(const char16_t* t, win::CLSID* c) override { return real.CLSIDFromString(t, c); }
    win::HRESULT ProgIDFromCLSID(const win::CLSID& c, char16_t** p) override { return real.ProgIDFromCLSID(c, p); }
    void CoTaskMemFree(void* m) override { real.CoTaskMemFree(m); }
};

// Catches the built-in engine's registration not leading to workbook output.
TEST(frmPloverixStart, BuiltInEngineGivesWorkbookOutput) {
    RegistryOfTheSystem sys;
    win::ServicesOverride use(sys);
    fake::Dialogs boxes;
    forms::DialogsOverride useBoxes(boxes);
    frmPloverix w;
    w.handlers().loadDriveList = [](forms::ListBox&, forms::CommandButton&, forms::CommandButton&, int32_t,
                                    std::array<int32_t, 26>&) {};
    ASSERT_TRUE(w.Open());
    EXPECT_TRUE(w.state().OutputToWorkbook);
    EXPECT_FALSE(w.state().OutputToText);
    EXPECT_EQ(w.chkExcel->Value(), 1);
    EXPECT_EQ(w.chkText->Value(), 0);
    EXPECT_TRUE(w.chkExcel->Enabled() && w.chkText->Enabled());
    w.hide();
}

// Catches a tick that does not reach the window's attention request, and a restore that
// leaves it on or the timer running.
TEST_F(frmPloverixRun, CompletionSignalFlashesUntilRestored) {
    frmPloverix w;
    fixFacts(w);
    ASSERT_TRUE(w.Open());
    win::ServicesOverride real(win::linuxServices());
    w.TimerFinished->setEnabled(true);
    w.handlers().TimerTick();
    EXPECT_TRUE(w.urgent());
    w.handlers().TimerTick();
    EXPECT_FALSE(w.urgent());
    w.handlers().TimerTick();
    EXPECT_TRUE(w.urgent());
    w.state().LastWindowState = forms::vbMinimized;  // the run ended while minimized
    w.handlers().Resize();                           // and now the window is back
    EXPECT_FALSE(w.urgent());
    EXPECT_FALSE(w.TimerFinished->Enabled());
    w.hide();
}

}  // namespace
