// What the workbook report costs per phase for a target with many types: the rows as
// the target run writes them, the finishing of the sheet (formats, fitted columns,
// header block), and the writing of the file: in full, and with no sheet changed, with
// the part of a save that its flushes to the disk take.
//
//   workbook_bench [--types T] [--reps R]      (default 100,000 types, 3 repetitions)
//
// A measuring tool: the tests never run it.

#include "BenchSupport.h"
#include "runs/ReportLines.h"
#include "runs/WorkbookReport.h"
#include "runs/excel/Excel.h"
#include "../tests/support/FakeForms.h"
#include "system/LocaleFormat.h"
#include "system/services/LinuxServices.h"
#include "system/services/WinPath.h"

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::seconds;
using bench::median;



// The time the saves spend flushing to the disk (fsync of the file and its folder) is
// added up.
class BenchServices : public win::LinuxServices {
public:
    QString appPath;
    QString AppPath() override { return appPath; }
    bool FlushFile(win::FileHandle file, win::FileError* error) override {
        const auto t0 = Clock::now();
        const bool ok = LinuxServices::FlushFile(file, error);
        flushSeconds += seconds(Clock::now() - t0);
        return ok;
    }
    bool FlushFolder(const QString& folder, win::FileError* error) override {
        const auto t0 = Clock::now();
        const bool ok = LinuxServices::FlushFolder(folder, error);
        flushSeconds += seconds(Clock::now() - t0);
        return ok;
    }
    double flushSeconds = 0;
};

struct Row {
    QString type;
    int32_t count;
    int64_t bytes;
    double ofFiles, ofDrive, cumulative;
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int types = 100000, reps = 3;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--types" && i + 1 < argc) types = std::max(1, std::atoi(argv[++i]));
        else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    }
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    fmt::setLocaleForTests(&english);

    std::mt19937_64 random(7);
    std::vector<Row> rows;
    int64_t total = 0;
    for (int i = 0; i < types; ++i) {
        const int64_t bytes = int64_t(random() % 50000000);
        rows.push_back({QStringLiteral("t%1x").arg(i), int32_t(1 + random() % 5000), bytes, 0, 0, 0});
        total += bytes;
    }
    double cumulative = 0;
    for (Row& r : rows) {
        r.ofFiles = double(r.bytes) / double(total);
        r.ofDrive = double(r.bytes) / double(total * 3);
        cumulative += r.ofDrive;
        r.cumulative = cumulative;
    }

    QTemporaryDir scratch;
    BenchServices sys;
    win::ServicesOverride useSys(sys);
    bool ok = false;
    sys.appPath = win::fromLinuxPath(QFile::encodeName(scratch.path()), &ok);

    std::vector<double> textT, rowT, typedT, finishT, saveT, resaveT, flushT;
    for (int rep = 0; rep < 2 * reps; ++rep) {
        const bool typed = rep % 2 == 1;  // every other workbook from the rows' values
        runs::MainState state;
        state.IncludePerCent = true;
        state.OutputToWorkbook = true;
        state.ExcelApp = excel::Application::Create();
        state.ExcelWorkbook = state.ExcelApp->Workbooks().Add();
        state.PercentFormat = "0.00000000%";
        state.CountFormat = "#,##0";
        fake::TextBox progress;
        fake::Dialogs dialogs;
        runs::MainControls controls;
        controls.txtProgress = &progress;
        controls.dialogs = &dialogs;
        runs::WorkbookReport report(state, controls);
        runs::WorkbookTarget wt;
        wt.TargetToWorkbook = true;
        wt.ReportName = QStringLiteral("Path");
        runs::ReportLines lines;
        lines.IsPath = true;
        lines.FileCount = types;
        lines.StartText = QStringLiteral("Start Time: 9:05:03 on 7 March 2024");
        report.ObtainFirstWorksheet(wt);
        runs::WorkbookReport::SetSheetGeometry(wt, true);
        runs::WorkbookReport::CountSheets(wt, types - 1);

        auto t0 = Clock::now();
        std::vector<QString> texts;
        texts.reserve(rows.size());
        for (const Row& r : rows)
            texts.push_back(runs::RowText(true, r.type, r.count, r.bytes, r.ofFiles, r.ofDrive, r.cumulative));
        textT.push_back(seconds(Clock::now() - t0));

        t0 = Clock::now();
        for (size_t i = 0; i < rows.size(); ++i) {
            const Row& r = rows[i];
            if (typed)
                report.WriteRow(wt, lines, runs::RowValues{r.type, r.count, r.bytes, r.ofFiles, r.ofDrive, r.cumulative},
                                i + 1 == rows.size());
            else
                report.WriteRow(wt, lines, texts[i], i + 1 == rows.size());
        }
        (typed ? typedT : rowT).push_back(seconds(Clock::now() - t0));

        lines.EndText = QStringLiteral("End Time: 9:06:00 on 7 March 2024");
        t0 = Clock::now();
        report.FinishTarget(wt, lines);
        finishT.push_back(seconds(Clock::now() - t0));

        // A sheet changed since: written and compressed again in full.
        auto sheet = state.ExcelWorkbook->ActiveSheet();
        sheet->Cells(1, 1).setValue(lines.StartText);
        t0 = Clock::now();
        (void)state.ExcelWorkbook->Save();
        saveT.push_back(seconds(Clock::now() - t0));
        // Nothing changed: the sheet comes from the earlier save.
        sys.flushSeconds = 0;
        t0 = Clock::now();
        (void)state.ExcelWorkbook->Save();
        resaveT.push_back(seconds(Clock::now() - t0));
        flushT.push_back(sys.flushSeconds);
        if (!dialogs.boxes.empty()) std::fprintf(stderr, "message: %s\n", qPrintable(dialogs.boxes.front().prompt));
    }
    std::printf("%d types, medians of %d (finishing and saving: of both kinds)\n", types, reps);
    std::printf("  RowText of every row          %.3f s\n", median(textT));
    std::printf("  WriteRow of every row, texts  %.3f s\n", median(rowT));
    std::printf("  WriteRow of every row, values %.3f s\n", median(typedT));
    std::printf("  FinishTarget (with one save)  %.3f s\n", median(finishT));
    std::printf("  Save after a change           %.3f s\n", median(saveT));
    std::printf("  Save with nothing changed     %.3f s\n", median(resaveT));
    std::printf("    of which flushes to the disk %.4f s (fsync of the file, then of its folder)\n", median(flushT));
    return 0;
}
