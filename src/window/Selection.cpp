// Choosing the targets: drives by their ticks, folders through the folder browser.
#include "window/MainHandlers.h"

#include "runs/Run.h"
#include "system/services/Drives.h"
#include "system/services/WinPath.h"

#include <cmath>

namespace window {

double RoundHalfEven(double x) {
    return std::nearbyint(x);  // the default rounding mode sends halves to even
}

void MainHandlers::Activate() {
    // Long paths can then be read by scrolling the list sideways.
    const float twipsPerPixel = w_.TwipsPerPixelX ? w_.TwipsPerPixelX() : 15.0f;
    const double pixels = twipsPerPixel > 0 ? p_.lstPaths->Width() / twipsPerPixel : 0.0;
    const int extent = static_cast<int>(RoundHalfEven(pixels + 5000));
    if (w_.SetPathsHorizontalExtent) w_.SetPathsHorizontalExtent(extent);
    if (p_.btnByeBye->Enabled()) p_.btnByeBye->SetFocus();
}

void MainHandlers::SelectAllClick() {
    for (int i = 0; i < p_.lstDrives->ListCount(); ++i) p_.lstDrives->setSelected(i, true);
    s_.DrivesSelected = true;
    p_.btnMakeLists->setEnabled(true);
    p_.btnUnselectall->setEnabled(true);
}

void MainHandlers::UnselectAllClick() {
    for (int i = 0; i < p_.lstDrives->ListCount(); ++i) p_.lstDrives->setSelected(i, false);
    s_.DrivesSelected = false;
    p_.btnMakeLists->setEnabled(s_.PathsSelected);
    p_.btnUnselectall->setEnabled(false);
}

void MainHandlers::DrivesClick() {
    s_.DrivesSelected = false;
    if (s_.DriveListSelectable) {
        p_.lstDrives->setListIndex(-1);
        for (int i = 0; i < p_.lstDrives->ListCount(); ++i) {
            if (p_.lstDrives->Selected(i)) {
                s_.DrivesSelected = true;
                break;
            }
        }
    }
    // A run whose drive step has not begun yet skips it.
    if (s_.Choices) s_.Choices->drivesSelected.store(s_.DrivesSelected);
    if (s_.SelectionPhase) p_.btnMakeLists->setEnabled(s_.DrivesSelected || s_.PathsSelected);
    p_.btnUnselectall->setEnabled(s_.DrivesSelected);
}

void MainHandlers::ChoosePathClick() {
    QByteArray chosen;
    for (;;) {
        chosen = dialogs_.BrowseForFolder(kBrowseTitle);
        if (!chosen.isEmpty()) break;
        const int answer = dialogs_.MsgBox("Please choose the directory file to be modified.",
                                           forms::vbRetryCancel, w_.Caption ? w_.Caption() : QString());
        if (answer != forms::vbRetry) return;
    }

    bool ok = false;
    QString path = win::fromLinuxPath(chosen, &ok);
    // A table that could not be read at the start may be readable now.
    if ((!ok || path.isEmpty()) && win::mountTableError() != 0) {
        win::refreshDrives();
        path = win::fromLinuxPath(chosen, &ok);
    }
    // A folder outside every lettered drive has no path the program can walk.
    if (!ok || path.isEmpty()) {
        if (const int error = win::mountTableError())
            dialogs_.MsgBox("The chosen folder is not added: the mount table could not be read (" +
                                win::mountTableErrorText(error) + "), so no folder is on a drive the program knows.",
                            forms::vbInformation, w_.Caption ? w_.Caption() : QString());
        return;
    }
    if (!path.endsWith('\\')) path += '\\';
    // Deeper than PATH_MAX is walked; past the path limit nothing could be listed.
    if (path.size() + 1 > win::kMaxLongPath) {
        dialogs_.MsgBox("The chosen folder's path has " + QString::number(path.size()) +
                            " characters, more than the " + QString::number(win::kMaxLongPath - 1) +
                            " a folder's path may have here. The folder is not added.",
                        forms::vbInformation, w_.Caption ? w_.Caption() : QString());
        return;
    }

    // Exactly as Linux compares names: /data/Photos and /data/photos are two folders.
    bool listed = false;
    for (int i = 0; i < p_.lstPaths->ListCount(); ++i) {
        if (p_.lstPaths->List(i) == path) {
            dialogs_.MsgBox(path, forms::vbInformation,
                            "The following path is already included in the " + p_.lblPaths->Caption() + " list");
            listed = true;
            break;
        }
    }
    if (!listed) {
        shelf_.clear();  // the kept results are the entries' as they were
        p_.lstPaths->AddItem(path);
        p_.lstPaths->setListIndex(-1);
    }

    s_.PathsSelected = p_.lstPaths->ListCount() > 0;
    p_.btnRemovePaths->setEnabled(s_.PathsSelected);
    if (w_.Refresh) w_.Refresh();
    p_.btnMakeLists->setEnabled(s_.DrivesSelected || s_.PathsSelected);
}

void MainHandlers::RemovePathsClick() {
    // Backwards, so the positions still to be visited stay where they are.
    for (int i = p_.lstPaths->ListCount() - 1; i >= 0; --i) {
        if (!p_.lstPaths->Selected(i)) continue;
        p_.lstPaths->RemoveItem(i);
        shelf_.clear();  // the entries after it moved up: no result may follow them
    }
    if (p_.lstPaths->ListCount() == 0) {
        p_.btnRemovePaths->setEnabled(false);
        s_.PathsSelected = false;
        if (!s_.DrivesSelected) p_.btnMakeLists->setEnabled(false);
    }
}

void MainHandlers::PathsDblClick() {
    if (runUnderWay_) return;
    const ResultsShelf::Shared kept = shelf_.find(true, p_.lstPaths->ListIndex());
    if (!kept || !w_.OpenResults) return;
    w_.OpenResults({kept});
}

void MainHandlers::ProgressDblClick() {
    if (runUnderWay_ || shelf_.empty() || !w_.OpenResults) return;
    w_.OpenResults(shelf_.all());
}

}  // namespace window
