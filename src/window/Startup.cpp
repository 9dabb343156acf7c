// The main window's load: the system checks, then the state the window opens in.
#include "window/MainHandlers.h"

#include "runs/RunDriver.h"
#include "window/MakeListsClick.h"
#include "runs/TextReport.h"
#include "system/StartupChecks.h"
#include "system/DriveList.h"
#include "system/ExcelDetection.h"
#include "system/services/Drives.h"
#include "system/services/SystemServices.h"

namespace window {

// Refills the list from the usable drives and zeroes all 26 run counts, so that no count from an
// earlier list carries over. The two buttons are only made visible here, not hidden: with an empty
// list they keep the visibility they had.
void LoadDriveList(forms::ListBox& lstDrives, forms::CommandButton& btnSelectAll,
                   forms::CommandButton& btnUnselectall, int32_t CodeOfA,
                   std::array<int32_t, 26>& DriveRunCounts) {
    DriveRunCounts.fill(0);
    lstDrives.Clear();
    for (const gen::OfferedDrive& drive : gen::UsableDrives(CodeOfA)) {
        lstDrives.AddItem(drive.letter);
        // The mount point says which Linux folder a letter stands for.
        if (!drive.mountPoint.isEmpty()) lstDrives.setItemToolTip(lstDrives.ListCount() - 1, drive.mountPoint);
    }
    lstDrives.setListIndex(-1);
    if (lstDrives.ListCount() > 0) {
        btnSelectAll.setVisible(true);
        btnUnselectall.setVisible(true);
    }
}

// Puts the system queries and the run behind callable members, so InitialState does not call gen::
// itself and another callable can take their place. The lambda for onMakeLists captures this, so
// the object must stay at its address.
MainHandlers::MainHandlers(runs::MainState& state, MainParts& parts, WindowSide& window,
                           forms::Dialogs& dialogs)
    : s_(state), p_(parts), w_(window), dialogs_(dialogs), excel_(engineExcelAtExit()) {
    isServerRegistered = [](const QString& progId, const QString& serverKey) {
        return gen::IsServerRegistered(progId, serverKey);
    };
    getExcelVersion = [] { return gen::GetExcelVersion(); };
    loadDriveList = [](forms::ListBox& list, forms::CommandButton& all, forms::CommandButton& none,
                       int32_t codeOfA, std::array<int32_t, 26>& counts) {
        LoadDriveList(list, all, none, codeOfA, counts);
    };
    closeTextFile = [](runs::MainState& state) { runs::CloseTextFile(state); };
    onMakeLists = [this] {
        RunSeams seams;
        // The run gets the same shelf that the double-click handlers read, which is how its
        // results reach them.
        seams.shelf = &shelf_;
        window::MakeListsClick(s_, p_, seams);
    };
}

// A refusal returns before InitialState, so the controls and the state stay untouched. The form
// does not call this but uses the two halves apart: CheckSystem before it is shown, InitialState
// from its Load event.
bool MainHandlers::Load(const QString& appTitle) {
    if (!CheckSystem(appTitle)) return false;
    InitialState();
    return true;
}

bool MainHandlers::CheckSystem(const QString& appTitle) {
    if (auto refusal = startup::CheckSystem(s_.UseDiskFreeSpaceEx, appTitle)) {
        dialogs_.MsgBox(refusal->prompt, refusal->style, refusal->title);
        return false;
    }
    return true;
}

void MainHandlers::InitialState() {
    // The version is asked for only when the server is registered; version 8 is the lowest that
    // counts, so 7 or 0 leaves the engine off.
    const bool engine = isServerRegistered("Excel.Application", "LocalServer32") && getExcelVersion() >= 8;
    runs::RecordStartUpState(s_, engine);

    // The counter row belongs to a run.
    p_.lblProcessed->setVisible(false);
    p_.lblFileTypes->setVisible(false);
    p_.txtProcessed->setVisible(false);
    p_.txtFileTypes->setVisible(false);

    p_.btnRemovePaths->setEnabled(false);
    p_.btnUnselectall->setEnabled(false);

    // The spacers show nothing; only their heights matter.
    p_.lblSpacerDrives->setCaption(QString());
    p_.lblSpacerAbout->setCaption(QString());
    p_.lblSpacerPaths->setCaption(QString());

    s_.WindowHandle = w_.hWnd ? w_.hWnd() : 0;
    s_.LastWindowState = p_.WindowState ? p_.WindowState() : forms::vbNormal;
    // Recorded before ArrangeControls runs, so the saved sizes are those from before that call.
    if (w_.RecordControlSizes) w_.RecordControlSizes();
    ArrangeControls();

    p_.btnMakeLists->setCaption(QStringLiteral("&") + "Make Lists");
    p_.btnMakeLists->setToolTipText("Create lists of file types");
    // Nothing is selected yet. The selection handlers enable the button once a drive is ticked or
    // a path is listed.
    p_.btnMakeLists->setEnabled(false);

    loadDriveList(*p_.lstDrives, *p_.btnSelectAll, *p_.btnUnselectall, s_.CodeOfA, s_.DriveRunCounts);
    // An empty drive list must not pass for a system without drives.
    if (const int error = win::mountTableError())
        dialogs_.MsgBox("The mount table could not be read (" + win::mountTableErrorText(error) +
                            "): no drive can be listed, and a folder can be chosen only once the table can be read again.",
                        forms::vbCritical, w_.Caption ? w_.Caption() : QString());

    // The flags are set before the boxes, whose click handlers then agree with them.
    if (s_.OutputToWorkbook) {
        p_.chkExcel->setValue(1);
        p_.chkText->setValue(0);
    } else {
        // Without workbook output text is the only form left, so both boxes are fixed: Excel
        // unticked, text ticked, and neither open to a click.
        p_.chkExcel->setValue(0);
        p_.chkExcel->setEnabled(false);
        p_.chkText->setValue(1);
        p_.chkText->setEnabled(false);
    }

    // Taken from the box rather than set to a constant, so the value given at the box's creation
    // decides the default.
    s_.IncludePerCent = p_.chkIncludePerCent->Value() != 0;

    p_.TimerFinished->setEnabled(false);
    p_.TimerFinished->setInterval(250);
}

}  // namespace window
