#include "runs/RunDriver.h"

#include "runs/excel/Excel.h"
#include "system/services/ReportFolder.h"
#include "system/services/SystemServices.h"

#include <QFile>

#include <cstring>

namespace runs {
namespace {

const QString kTitle = QStringLiteral("Ploverix");

// The in-process engine. Its calls report failure by an empty pointer or an error
// value, never by raising, so "failures skipped" needs no more than ignoring them.
class EngineExcel : public ExcelSteps {
public:
    void StartApplication(MainState& state) override { state.ExcelApp = excel::Application::Create(); }
    void AddWorkbook(MainState& state) override {
        state.ExcelWorkbook = state.ExcelApp ? state.ExcelApp->Workbooks().Add() : nullptr;
    }
    void KeepFirstSheetOnly(MainState& state) override {
        if (!state.ExcelApp || !state.ExcelWorkbook) return;
        state.ExcelApp->setDisplayAlerts(false);
        excel::Worksheets& sheets = state.ExcelWorkbook->Worksheets();
        // Sheets count from 1 and move down when one before them goes, so the loop runs backwards:
        // of three sheets it deletes 3, then 2, and leaves 1.
        for (int i = sheets.Count(); i >= 2; --i)
            if (auto sheet = sheets.Item(i)) sheet->Delete();
        state.ExcelApp->setDisplayAlerts(true);
    }
    void Quit(MainState& state) override {
        if (state.ExcelApp) state.ExcelApp->Quit();
    }
    QString International(MainState& state, int item) override {
        return state.ExcelApp ? state.ExcelApp->International(item) : QString();
    }
};

}  // namespace

void PrepareWorkbook(MainState& s, forms::Dialogs* dialogs, ExcelSteps& excel) {
    auto say = [dialogs](const QString& text) {
        if (dialogs) dialogs->MsgBox(text, forms::vbOKOnly, kTitle);
    };
    if (s.OutputToWorkbook && !s.ExcelApp) {
        excel.StartApplication(s);
        if (!s.ExcelApp) {
            say("Could not start Microsoft Excel.");
            s.OutputToWorkbook = false;
        }
    }
    if (s.OutputToWorkbook && !s.ExcelWorkbook) {
        excel.AddWorkbook(s);
        if (!s.ExcelWorkbook) {
            say("Could not create Microsoft Excel workbook.");
            s.OutputToWorkbook = false;
            excel.Quit(s);
            s.ExcelApp.reset();
            // With text output off there is nothing left to do, but the click still
            // ends through the completion steps, so the window does not stay frozen.
        } else {
            s.FirstSheetUsed = false;
            excel.KeepFirstSheetOnly(s);
            s.WorksheetCreated = false;
        }
    }
    if (s.OutputToWorkbook) {
        s.PercentFormat = "0" + excel.International(s, 3) + "00000000%";
        s.CountFormat = "#" + excel.International(s, 4) + "##0";
    }
}

bool ReportsFolderReady(forms::Dialogs* dialogs) {
    if (!win::services().AppPath().isEmpty()) return true;
    const win::ReportFolderFault fault = win::reportFolderFault();
    // There after all: whatever else keeps a report from it is said where it fails.
    if (fault.at.isEmpty()) return true;
    const QString at = QFile::decodeName(fault.at);
    const QString text =
        QStringLiteral("Could not make the folder for the reports, ") + QFile::decodeName(fault.folder) +
        QStringLiteral(": ") +
        (fault.notAFolder ? at + QStringLiteral(" is a file, not a folder.")
                          : at + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(fault.error)) + QLatin1Char('.')) +
        QStringLiteral("\r\nNo target was processed and nothing was written. Move away what is in the way or make the "
                       "folder yours to write, or name another documents folder (XDG_DOCUMENTS_DIR in "
                       "~/.config/user-dirs.dirs), then click Make Lists again.");
    if (dialogs) dialogs->MsgBox(text, forms::vbCritical, kTitle);
    return false;
}

ExcelSteps& engineExcelSteps() {
    // The engine object has no fields, everything lives in MainState, so one shared instance
    // serves all runs.
    static EngineExcel engine;
    return engine;
}

bool QueryFreeSpace(const MainState& state, const QString& directory, VolumeAmounts& amounts) {
    auto& sys = win::services();
    if (state.UseDiskFreeSpaceEx) {
        uint64_t available = 0, total = 0, free = 0;
        // On failure the amounts keep their earlier values, so a caller must not use them after
        // false.
        if (!sys.GetDiskFreeSpaceExA(directory, &available, &total, &free)) return false;
        // A value of 2^63 or more would turn negative as int64_t, so it is held at the largest
        // signed value.
        auto clamp = [](uint64_t v) { return v > uint64_t(INT64_MAX) ? INT64_MAX : int64_t(v); };
        amounts.FreeBytesAvailable = clamp(available);
        amounts.TotalBytes = clamp(total);
        amounts.TotalFreeBytes = clamp(free);
        return true;
    }
    win::DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (!sys.GetDiskFreeSpaceA(directory, &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters))
        return false;
    // Unsigned 64-bit products: a large volume has more than 2^31 clusters, which a
    // signed 32-bit reading would turn negative.
    const uint64_t cluster = uint64_t(sectorsPerCluster) * bytesPerSector;
    // For example, 8 sectors of 512 bytes make a cluster of 4096, and 3,000,000,000 of those make
    // 12,288,000,000,000 bytes.
    amounts.TotalBytes = int64_t(cluster * totalClusters);
    amounts.TotalFreeBytes = int64_t(cluster * freeClusters);
    // This older query knows a single free figure, so the amount available to the user is taken to
    // be the same.
    amounts.FreeBytesAvailable = amounts.TotalFreeBytes;
    return true;
}

}  // namespace runs
