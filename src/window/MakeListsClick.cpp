#include "window/MakeListsClick.h"

#include "runs/WorkbookReport.h"
#include "runs/excel/Application.h"
#include "system/LocaleFormat.h"
#include "system/services/SystemServices.h"
#include "system/services/WalkWait.h"
#include "window/ControlsView.h"

#include <QCoreApplication>
#include <QFile>

namespace window {
namespace {

using runs::MainControls;
using runs::MainState;
using runs::VolumeAmounts;
using runs::engineExcelSteps;
using runs::PrepareWorkbook;
using runs::program;
using runs::QueryFreeSpace;
using runs::Stopwatch;
using runs::WorkbookReport;

const QString kNoMedia = QStringLiteral(": Could not access media.");

// A caption without its access-key "&".
QString withoutAccessKey(const QString& caption) { return caption.mid(1); }

void refreshText(forms::TextBox* box, const QString& text) {
    box->setText(text);
    box->Refresh();
}

void clearingSteps(MainState& s, MainControls& c) {
    s.SelectionPhase = true;
    s.PathsSelected = false;
    c.lstPaths->Clear();
    c.lstPaths->setListIndex(-1);
    c.txtProgress->setText(QString());
    c.lblProcessed->setVisible(false);
    c.lblFileTypes->setVisible(false);
    c.txtProcessed->setVisible(false);
    c.txtFileTypes->setVisible(false);
    c.btnMakeLists->setCaption("&Make Lists");
    c.btnMakeLists->setToolTipText("Create lists of file types");
    c.btnSelectAll->setEnabled(true);
    c.btnUnselectall->setEnabled(true);
    s.DriveListSelectable = true;
    c.btnChoosePath->setEnabled(true);
    c.btnRemovePaths->setEnabled(false);
    c.lblDrives->setCaption("Select one, or more, drives");
    c.fraOutput->setEnabled(true);
    c.chkExcel->setEnabled(true);
    c.chkText->setEnabled(true);
    c.lstDrives->setEnabled(true);
    const int count = c.lstDrives->ListCount();
    for (int i = 0; i < count; ++i) {
        if (!c.lstDrives->Selected(i)) continue;
        // An entry ticked after a paths-only run holds only its letter: leave it so.
        const QString text = c.lstDrives->List(i);
        const qsizetype colon = text.indexOf(QLatin1Char(':'), 0, Qt::CaseInsensitive);
        if (colon >= 0) c.lstDrives->setList(i, text.left(colon));
        c.lstDrives->setSelected(i, false);
        c.lstDrives->Refresh();
    }
    c.lstDrives->setListIndex(-1);
    c.btnByeBye->setEnabled(true);
    c.btnByeBye->SetFocus();
}

// A volume that stops answering holds its queries (free space, label) for up to their
// bound: the window goes on answering meanwhile, and Bye Bye still ends the program.
class VolumeWaiter final : public win::WalkWaiter {
public:
    VolumeWaiter(const MainState& state, forms::EventPump* pump) : state_(state), pump_(pump) {}
    void waiting(std::chrono::milliseconds) override { PumpWhileWaiting(state_, pump_); }

private:
    const MainState& state_;
    forms::EventPump* pump_;
};

// Processes every target, telling `made` of each one made (a path's or a drive's entry);
// false when the run was stopped or the program ended during it, in which case nothing
// of the window may be touched any more.
bool processTargets(MainState& s, MainControls& c, const TargetRunner& makeList,
                    const std::function<void(bool path, int index)>& made) {
    VolumeWaiter waiter(s, c.pump);
    const win::WalkWaiterScope waiting(waiter);
    VolumeAmounts amounts;
    QString ResultText;
    if (s.PathsSelected && c.lstPaths->ListCount() > 0) {
        const int count = c.lstPaths->ListCount();
        for (int i = 0; i < count; ++i) {
            c.lstPaths->setSelected(i, true);
            const QString TargetPath = c.lstPaths->List(i);
            const bool answered = QueryFreeSpace(s, TargetPath, amounts);
            if (RunEnding(s)) return false;
            if (!answered) {
                c.lstPaths->setList(i, TargetPath + kNoMedia);
            } else {
                ResultText.clear();
                makeList(s, c, true, amounts, ResultText, TargetPath);
                if (RunEnding(s)) return false;
                c.lstPaths->setList(i, "(" + ResultText + ")" + TargetPath);
                made(true, i);
            }
            c.lstPaths->setSelected(i, false);
        }
    }
    if (s.DrivesSelected) {
        c.lstDrives->setEnabled(false);
        c.lstDrives->Refresh();
        c.lstDrives->setListIndex(-1);
        const int count = c.lstDrives->ListCount();
        for (int i = 0; i < count; ++i) {
            c.pump->DoEvents();
            if (RunEnding(s)) return false;
            if (!c.lstDrives->Selected(i)) continue;
            c.lstDrives->setListIndex(i);
            s.CurrentDrive = c.lstDrives->List(i);
            const QString TargetPath = s.CurrentDrive + ":\\";
            const bool answered = QueryFreeSpace(s, TargetPath, amounts);
            if (RunEnding(s)) return false;
            if (!answered) {
                c.lstDrives->setList(i, s.CurrentDrive + kNoMedia);
            } else {
                ResultText.clear();
                makeList(s, c, false, amounts, ResultText, TargetPath);
                if (RunEnding(s)) return false;
                c.lstDrives->setList(i, s.CurrentDrive + ": (" + ResultText + ")");
                made(false, i);
            }
            c.lstDrives->Refresh();
            s.CurrentDrive.clear();
        }
        c.lstDrives->setListIndex(-1);
    }
    return true;
}

// False when the program was ended during the run.
bool runSteps(MainState& s, MainControls& c, const RunSeams& seams) {
    const Stopwatch clock(s);

    s.SelectionPhase = false;
    c.btnSelectAll->setEnabled(false);
    c.btnUnselectall->setEnabled(false);
    s.DriveListSelectable = false;
    c.btnMakeLists->setEnabled(false);
    c.btnChoosePath->setEnabled(false);
    c.btnRemovePaths->setEnabled(false);
    c.lblDrives->setCaption("Selected drives");
    c.fraOutput->setEnabled(false);
    c.chkExcel->setEnabled(false);
    c.chkText->setEnabled(false);
    c.btnAbout->SetFocus();

    if (s.OutputToWorkbook) s.OutputToWorkbook = (c.chkExcel->Value() & 1) != 0;
    s.OutputToText = (c.chkText->Value() & 1) != 0;

    c.screen->setMousePointer(forms::vbHourglass);

    PrepareWorkbook(s, c.dialogs, seams.excel ? *seams.excel : engineExcelSteps());

    if ((s.OutputToWorkbook || s.OutputToText) && runs::ReportsFolderReady(c.dialogs)) {
        // The real target run hands its result over; each goes onto the shelf under its entry.
        runs::TargetResult result;
        const TargetRunner makeList =
            seams.makeList ? seams.makeList
                           : TargetRunner([&result](MainState& st, MainControls& co, bool IsPath, VolumeAmounts& a,
                                                    QString& text, const QString& path) {
                                 result = runs::TargetResult{};
                                 MakeList(st, co, IsPath, a, text, path, &result);
                             });
        const auto made = [&](bool path, int index) {
            if (seams.shelf && !seams.makeList) seams.shelf->keep(path, index, std::move(result));
        };
        if (!processTargets(s, c, makeList, made)) return false;
        // The run's last finished sheets reach the file before the run says it is done.
        if (s.OutputToWorkbook && seams.finishSaves &&
            !WorkbookReport(s, c).FinishSaves([&c] {
                if (c.pump) c.pump->DoEvents();
            }))
            return false;
    }

    c.screen->setMousePointer(forms::vbDefault);
    c.lblDrives->setCaption("Processing completed");
    refreshText(c.txtProgress, "Tests completed. You may close the form with the " +
                                   withoutAccessKey(c.btnByeBye->Caption()) + " button.");
    c.btnMakeLists->setCaption("&Clear Lists");
    c.btnMakeLists->setToolTipText("Make more lists");
    c.btnMakeLists->setEnabled(true);
    c.btnByeBye->setEnabled(true);
    c.btnByeBye->SetFocus();

    const int64_t ElapsedMs = clock.ElapsedMs();
    refreshText(c.txtProgress, c.txtProgress->Text() + "\r\n" + fmt::N(ElapsedMs) + " milliseconds");
    if (s.OutputToWorkbook || s.OutputToText) {
        // An installed program writes into the user's documents, not beside itself:
        // say where, as the file manager shows it.
        const QString folder = win::services().AppPath();
        const QByteArray shown = folder.isEmpty() ? QByteArray() : win::services().LinuxPath(folder);
        if (!shown.isEmpty())
            refreshText(c.txtProgress, c.txtProgress->Text() + "\r\nReports are in " + QFile::decodeName(shown));
    }

    const bool minimized = c.WindowState && c.WindowState() == forms::vbMinimized;
    if (minimized) {
        if (!c.TimerFinished->Enabled()) c.TimerFinished->setEnabled(true);
    } else if (c.TimerFinished->Enabled()) {
        win::services().FlashWindow(s.WindowHandle, 0);
        c.TimerFinished->setEnabled(false);
    }
    return true;
}

}  // namespace

void MakeList(MainState& state, MainControls& controls, bool IsPath, VolumeAmounts& amounts, QString& ResultText,
              const QString& TargetPath, runs::TargetResult* result) {
    ControlsView view(state, controls);
    runs::MakeList(state, view, IsPath, amounts, ResultText, TargetPath, TargetPath, result);
}

void MakeListsClick(MainState& state, MainControls& controls, const RunSeams& seams) {
    if (withoutAccessKey(controls.btnMakeLists->Caption()).compare("Clear Lists", Qt::CaseInsensitive) == 0) {
        clearingSteps(state, controls);
    } else if (state.DrivesSelected || state.PathsSelected) {
        if (!runSteps(state, controls, seams)) return;
    } else {
        refreshText(controls.txtProgress, "No drive or path has been selected.");
    }
    program().RunFinished = true;
    controls.screen->setMousePointer(forms::vbDefault);
}


}  // namespace window
