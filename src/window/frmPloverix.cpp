// The main window's controls with their design captions, tooltips, geometry (twips) and
// tab order. The order of creation is the order of the control collection.
#include "window/frmPloverix.h"

#include "support/forms/Runtime.h"
#include "support/frmAbout.h"
#include "window/WindowAttention.h"
#include "window/frmResults.h"

namespace window {

using namespace forms::qt;

// Asks forms::dialogs() anew at each call instead of keeping a reference, so the handlers, which
// hold this one object for life, use whatever dialogs are in force at that moment.
int frmPloverix::CurrentDialogs::MsgBox(const QString& prompt, int style, const QString& title) {
    return forms::dialogs().MsgBox(prompt, style, title);
}
QByteArray frmPloverix::CurrentDialogs::BrowseForFolder(const QString& title) {
    return forms::dialogs().BrowseForFolder(title);
}

// The design size is in twips: at 15 to the pixel, 9195 by 7590 is 613 by 506 pixels. The handlers
// are constructed while parts_ is still empty, which works because their constructor only binds
// references and stores callables. createControls must come before bindHandlers, which copies the
// control pointers.
frmPloverix::frmPloverix() : Window(9195, 7590), handlers_(state_, parts_, side_, dialogs_) {
    setCaption(QStringLiteral("Ploverix"));
    bindWindowAttention();
    // Below about half the design size the controls run into each other and the text
    // can no longer be read; a little above it they still stand apart and read.
    setMinimumScaleSize(9195 * kMinimumShare, 7590 * kMinimumShare);
    createControls();
    bindHandlers();
}

frmPloverix::~frmPloverix() = default;

// Each place() gives left, top, width and height in twips. The controls stand in three columns, 75
// to 3090, 3270 to 6765 and 6840 to 9135, inside the form's width of 9195.
void frmPloverix::createControls() {
    // The indexes run from 0 to 23 without gap or duplicate and are independent of the creation
    // order: lstDrives is created second but has index 14. A new control needs a number that fits
    // into this sequence.
    auto tab = [](ControlBase& c, int index) { c.setTabIndex(index); };

    lblDrives = &add<Label>("lblDrives");
    lblDrives->place(75, 120, 3015, 250);
    lblDrives->setCaption("Select one, or more, drives");
    lblDrives->setToolTipText("Select drives from the list below");
    lblDrives->setAutoSize(true);
    tab(*lblDrives, 0);

    // In this style a drive's tick is its selection: DrivesClick reads it with Selected(i), and
    // the two buttons set it for the whole list.
    lstDrives = &add<ListBox>("lstDrives", ListBox::Style::CheckBoxes);
    lstDrives->place(75, 360, 3015, 5910);
    lstDrives->setToolTipText("List of available logical drives");
    tab(*lstDrives, 14);

    lblPaths = &add<Label>("lblPaths");
    lblPaths->place(3270, 120, 3495, 250);
    lblPaths->setCaption("Paths selected");
    lblPaths->setToolTipText("Paths selected");
    lblPaths->setAutoSize(true);
    tab(*lblPaths, 7);

    // Extended selection lets several paths be marked at once, which RemovePathsClick relies on
    // when it walks the list and removes each marked one.
    lstPaths = &add<ListBox>("lstPaths", ListBox::Style::Standard, ListBox::MultiSelect::Extended);
    lstPaths->place(3270, 360, 3495, 5910);
    lstPaths->setToolTipText("List of paths selected");
    tab(*lstPaths, 11);

    fraOutput = &add<Frame>("fraOutput");
    fraOutput->place(6840, 120, 2295, 1215);
    fraOutput->setCaption("Output?");
    fraOutput->setToolTipText("Select form of output");
    tab(*fraOutput, 4);

    // Controls created with fraOutput as parent are placed relative to the frame: chkExcel at left
    // 120 stands at 6840 + 120 = 6960 on the form.
    lblWorkbook = &add<Label>("lblWorkbook", fraOutput);
    lblWorkbook->place(240, 240, 1335, 135);
    tab(*lblWorkbook, 18);

    chkExcel = &add<CheckBox>("chkExcel", fraOutput);
    chkExcel->place(120, 360, 2055, 375);
    chkExcel->setCaption("&Workbook");
    chkExcel->setToolTipText("Output to Excel workbook");
    tab(*chkExcel, 5);

    chkText = &add<CheckBox>("chkText", fraOutput);
    chkText->place(120, 840, 2055, 255);
    chkText->setCaption("&Text file");
    chkText->setToolTipText("Output to text files");
    tab(*chkText, 6);

    lblSpacerDrives = &add<Label>("lblSpacerDrives");
    lblSpacerDrives->place(6840, 1440, 2295, 135);
    // The three spacers carry their names only until InitialState blanks them.
    lblSpacerDrives->setCaption("lblSpacerDrives");
    tab(*lblSpacerDrives, 17);

    // The buttons share left edge, width and height, so only the top varies. With a height of 495,
    // a button at 1680 ends at 2175 and overlaps the next one at 2160 by 15 twips. A null tip
    // leaves the tooltip unset.
    auto button = [&](const char* name, float top, const char* caption, const char* tip, int index) {
        CommandButton& b = add<CommandButton>(name);
        b.place(6840, top, 2295, 495);
        b.setCaption(caption);
        if (tip) b.setToolTipText(tip);
        tab(b, index);
        return &b;
    };
    btnSelectAll = button("btnSelectAll", 1680, "&Select All Drives", "Select all logical drives listed", 1);
    btnUnselectall =
        button("btnUnselectall", 2160, "&Unselect All Drives", "Unselect selected logical drives", 2);

    lblSpacerPaths = &add<Label>("lblSpacerPaths");
    lblSpacerPaths->place(6840, 2640, 2295, 135);
    lblSpacerPaths->setCaption("lblSpacerPaths");
    tab(*lblSpacerPaths, 16);

    btnChoosePath = button("btnChoosePath", 2880, "&Choose path",
                           "Choose a path to add to the Paths selected list", 3);
    btnRemovePaths = button("btnRemovePaths", 3480, "&Remove selected paths",
                            "Remove the selected path from the list of Paths selected", 12);

    lblSpacerAbout = &add<Label>("lblSpacerAbout");
    lblSpacerAbout->place(6840, 4080, 2295, 135);
    lblSpacerAbout->setCaption("lblSpacerAbout");
    tab(*lblSpacerAbout, 15);

    btnAbout = button("btnAbout", 4440, "&About ...", "Get program version", 10);
    btnByeBye = button("btnByeBye", 4920, "&Bye Bye!", "Close this program", 8);
    // No tip is given here because InitialState sets the caption and the tooltip of this button.
    btnMakeLists = button("btnMakeLists", 5445, "&Make Lists", nullptr, 9);

    chkIncludePerCent = &add<CheckBox>("chkIncludePerCent");
    chkIncludePerCent->place(6840, 6240, 2295, 195);
    chkIncludePerCent->setCaption("Include Percentages");
    chkIncludePerCent->setToolTipText("Omitting percentages faciliates comparing results");
    // Ticked before bindHandlers attaches the click handler, so IncludePerCentClick does not run
    // for it; InitialState copies the value into the state.
    chkIncludePerCent->setValue(1);
    tab(*chkIncludePerCent, 19);

    TextBox::Options multiLine;
    multiLine.multiLine = true;
    txtProgress = &add<TextBox>("txtProgress", multiLine);
    txtProgress->place(75, 6360, 6690, 855);
    txtProgress->setToolTipText("At run-time, progress information.");
    tab(*txtProgress, 13);

    // The counter row lies below the progress box, which ends at 6360 + 855 = 7215. InitialState
    // hides its four controls until a run needs them.
    lblProcessed = &add<Label>("lblProcessed");
    lblProcessed->place(630, 7380, 1215, 195);
    lblProcessed->setCaption("Files processed");
    tab(*lblProcessed, 21);

    txtProcessed = &add<TextBox>("txtProcessed");
    txtProcessed->place(2070, 7290, 2415, 285);
    txtProcessed->setLocked(true);
    tab(*txtProcessed, 20);

    lblFileTypes = &add<Label>("lblFileTypes");
    lblFileTypes->place(4710, 7380, 1335, 195);
    lblFileTypes->setCaption("File Types Found");
    tab(*lblFileTypes, 23);

    txtFileTypes = &add<TextBox>("txtFileTypes");
    txtFileTypes->place(6150, 7290, 2415, 285);
    txtFileTypes->setLocked(true);
    tab(*txtFileTypes, 22);

    TimerFinished = &add<Timer>("TimerFinished");
}

// Connects both directions: parts_ and side_ are how the handlers reach the controls and the
// window, and the events below call back into the handlers. The lambdas capture this, so the form
// must not move while they can be called.
void frmPloverix::bindHandlers() {
    parts_.lblDrives = lblDrives;
    parts_.lblPaths = lblPaths;
    parts_.lblProcessed = lblProcessed;
    parts_.lblFileTypes = lblFileTypes;
    parts_.lstDrives = lstDrives;
    parts_.lstPaths = lstPaths;
    parts_.fraOutput = fraOutput;
    parts_.chkExcel = chkExcel;
    parts_.chkText = chkText;
    parts_.chkIncludePerCent = chkIncludePerCent;
    parts_.btnSelectAll = btnSelectAll;
    parts_.btnUnselectall = btnUnselectall;
    parts_.btnChoosePath = btnChoosePath;
    parts_.btnRemovePaths = btnRemovePaths;
    parts_.btnAbout = btnAbout;
    parts_.btnByeBye = btnByeBye;
    parts_.btnMakeLists = btnMakeLists;
    parts_.txtProgress = txtProgress;
    parts_.txtProcessed = txtProcessed;
    parts_.txtFileTypes = txtFileTypes;
    parts_.TimerFinished = TimerFinished;
    parts_.screen = &forms::screen();
    parts_.dialogs = &dialogs_;
    parts_.pump = &forms::pump();
    // A callable rather than a stored value, so the handlers read the window's state as it is when
    // they ask.
    parts_.WindowState = [this] { return WindowState(); };
    parts_.lblWorkbook = lblWorkbook;
    parts_.lblSpacerDrives = lblSpacerDrives;
    parts_.lblSpacerPaths = lblSpacerPaths;
    parts_.lblSpacerAbout = lblSpacerAbout;

    side_.Caption = [this] { return Caption(); };
    side_.hWnd = [this] { return hWnd(); };
    side_.TwipsPerPixelX = [this] { return TwipsPerPixelX(); };
    // Qt's list scrolls sideways over its widest entry once sideways scrolling is on.
    side_.SetPathsHorizontalExtent = [this](int pixels) { lstPaths->setHorizontalExtent(pixels); };
    side_.Refresh = [this] { Refresh(); };
    side_.RecordControlSizes = [this] {
        // Sized from the control count at the time of the call, with fresh entries, so nothing of
        // an earlier recording remains. ResizeControls works from this same array and saved form
        // size, so a recording has to come first.
        SavedControls.assign(static_cast<size_t>(ControlCount()), support::ControlGeometry{});
        support::RecordControlSizes(*this, SavedControls, SavedFormWidth, SavedFormHeight);
    };
    side_.ResizeControls = [this] {
        support::ResizeControls(*this, SavedControls, SavedFormWidth, SavedFormHeight);
    };
    side_.UnloadAboutWindows = [] {
        // Unloaded while the pointer is still valid, and only then cleared; with no About window
        // open nothing is unloaded.
        if (support::AboutForm) support::AboutForm->Unload();
        support::AboutForm = nullptr;
        // The About window has no shared default instance here: each one is its own.
    };
    side_.Unload = [this] { Unload(); };
    side_.End = [] { forms::End(0); };
    side_.OpenResults = [this](std::vector<ResultsShelf::Shared> results) { showResults(std::move(results)); };

    // Only the state is set up on Load; the system checks have already passed in Open, before the
    // window is shown.
    Load = [this] { handlers_.InitialState(); };
    Activate = [this] { handlers_.Activate(); };
    Resize = [this] { handlers_.Resize(); };
    QueryUnload = [this](int16_t& cancel, int mode) {
        // Cancel is written only when the handler objects to closing; otherwise the caller's value
        // stands.
        if (handlers_.QueryUnload(mode)) cancel = 1;
    };

    btnSelectAll->Click = [this] { handlers_.SelectAllClick(); };
    btnUnselectall->Click = [this] { handlers_.UnselectAllClick(); };
    lstDrives->Click = [this] { handlers_.DrivesClick(); };
    btnChoosePath->Click = [this] { handlers_.ChoosePathClick(); };
    btnRemovePaths->Click = [this] { handlers_.RemovePathsClick(); };
    chkIncludePerCent->Click = [this] { handlers_.IncludePerCentClick(); };
    chkExcel->Click = [this] { handlers_.ExcelClick(); };
    chkText->Click = [this] { handlers_.TextClick(); };
    btnAbout->Click = [] { support::OpenAboutWindow(); };
    btnByeBye->Click = [this] { handlers_.ByeByeClick(); };
    btnMakeLists->Click = [this] { handlers_.MakeListsClick(); };
    lstPaths->DblClick = [this] { handlers_.PathsDblClick(); };
    // Enter does the same as a double-click, so a path's results can be opened from the keyboard.
    lstPaths->EnterPressed = [this] { handlers_.PathsDblClick(); };
    txtProgress->DblClick = [this] { handlers_.ProgressDblClick(); };
    TimerFinished->Tick = [this] { handlers_.TimerTick(); };
}

// The checks run only while the form is not loaded, so opening it again just shows it. On false,
// CheckSystem has already shown its message box and the form stays unloaded.
bool frmPloverix::Open() {
    if (!Loaded() && !handlers_.CheckSystem(forms::App::Title())) return false;
    Show();
    return true;
}

// Each opened window lives on its own, beside the main window and the other ones; a
// second double-click on the same entry (or on the progress box for the same run) brings
// its window back rather than stacking copies of it. The windows held here keep their
// results alive, so a key never stands for a newer result made at the same address.
void frmPloverix::showResults(std::vector<ResultsShelf::Shared> results) {
    // Windows closed since the last call have left null pointers. Dropping them first lets the
    // loop use o.window without a check, and releases the shelf results held for them.
    std::erase_if(results_, [](const OpenedResults& o) { return o.window.isNull(); });
    for (const OpenedResults& o : results_) {
        // Compares the shared pointers in order, not the contents. After a run with one target,
        // its entry and the progress box both give {A} and share a window; {A} and {A, B} get one
        // each.
        if (o.results != results) continue;
        // Raising alone would leave a minimized window minimized, so it is restored first.
        if (o.window->isMinimized()) o.window->showNormal();
        o.window->raise();
        o.window->activateWindow();
        return;
    }
    std::vector<runs::TargetResult> copies;
    copies.reserve(results.size());
    // Copied before results is moved into the new record below; the window owns the copies, while
    // the record keeps the shared pointers as the key for the next comparison.
    for (const ResultsShelf::Shared& r : results) copies.push_back(*r);
    results_.push_back({std::move(results), OpenResultsWindow(std::move(copies))});
}

}  // namespace window
