// What a whole target run costs beyond its walk, on a generated tree.
//
//   run_bench [--files N] [--keep DIR] [--reps R]
//
// Generates a tree once (N files, default 200,000, over ~2,000 skewed types in deep and
// wide folders, sparse files for the large sizes) in a temporary folder, or reuses the
// one in DIR. Then, warm cache, it times (median of R repetitions):
//   walk      FindFilesUnicode over the system enumeration, no window;
//   MakeList  the target run headless: the walk with its counters and pumps, the sort,
//             and the reports written to a scratch folder, three ways: no report,
//             the text file only, the text file and the workbook;
// and prints each with its ratio to the walk. The counters go to in-memory text boxes, so the
// figure is the run's own work; the on-screen repaints are rate-limited by the forms
// layer and measured there.
// This is a measuring tool, not product code: it builds the tree with POSIX calls.

#include "BenchSupport.h"
#include "census/FindFilesUnicode.h"
#include "census/Tally.h"
#include "window/MakeListsClick.h"
#include "runs/MakeList.h"
#include "runs/RunDriver.h"
#include "runs/excel/Excel.h"
#include "system/LocaleFormat.h"
#include "system/services/LinuxServices.h"
#include "system/services/WinPath.h"

#include "../tests/support/ControlsView.h"
#include "../tests/support/FakeForms.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QString>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::seconds;
using bench::median;
using bench::makeDir;
using bench::Skewed;






void generate(const std::string& root, long long files) {
    std::mt19937_64 rng(4711);
    std::vector<std::string> types{"txt", "jpg", "png", "c", "h", "cpp", "py", "js", "json", "html",
                                   "pdf", "mp3", "mp4", "zip", "so", "o", "log", "xml", "md", ""};
    for (int i = 0; types.size() < 2000; ++i) types.push_back("t" + std::to_string(i));
    const Skewed typeChoice(types.size(), 1.1);

    const long long dirCount = std::max(50LL, files / 25);
    std::vector<std::string> dirs{root};
    makeDir(root);
    for (long long d = 1; d < dirCount; ++d) {
        if (d % 997 == 0) {  // now and then a chain a hundred levels deep
            std::string p = dirs[rng() % dirs.size()];
            for (int k = 0; k < 100 && d < dirCount; ++k, ++d) {
                p += "/deep" + std::to_string(k);
                makeDir(p);
                dirs.push_back(p);
            }
            continue;
        }
        const std::string& parent = (rng() % 10 < 3) ? dirs.back() : dirs[rng() % dirs.size()];
        const std::string p = parent + "/d" + std::to_string(d);
        if (!makeDir(p)) {
            std::perror(p.c_str());
            std::exit(1);
        }
        dirs.push_back(p);
    }
    const Skewed dirChoice(dirs.size(), 0.8);
    for (long long f = 0; f < files; ++f) {
        const std::string& type = types[typeChoice.pick(rng)];
        const std::string p = dirs[dirChoice.pick(rng)] + "/f" + std::to_string(f) + (type.empty() ? "" : "." + type);
        const int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0) {
            std::perror(p.c_str());
            std::exit(1);
        }
        // Mostly small, a few large: sparse, so they cost no disk.
        const off_t size = (f % 5000 == 0) ? off_t(1) << 32 : off_t(rng() % 200000);
        if (::ftruncate(fd, size) != 0) std::perror("ftruncate");
        ::close(fd);
    }
    const std::string marker = root + "/.generated";
    ::close(::open(marker.c_str(), O_WRONLY | O_CREAT, 0644));
}

// The system's services, with the program's folder moved to a scratch folder.
class BenchServices : public win::LinuxServices {
public:
    QString appPath;
    QString AppPath() override { return appPath; }
};

// A counter box that keeps only its text, as the window's does.
class Box : public fake::TextBox {
public:
    using fake::TextBox::TextBox;
    void setText(const QString& t) override { text = t; }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    long long files = 200000;
    int reps = 3;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) files = std::atoll(argv[++i]);
        else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else {
            std::fprintf(stderr, "usage: run_bench [--files N] [--keep DIR] [--reps R]\n");
            return 2;
        }
    }

    QTemporaryDir temp;
    const std::string root = keep.empty() ? temp.path().toStdString() + "/tree" : keep;
    if (::access((root + "/.generated").c_str(), F_OK) != 0) {
        std::printf("generating %lld files in %s ...\n", files, root.c_str());
        std::fflush(stdout);
        generate(root, files);
    }

    BenchServices sys;
    win::ServicesOverride override_(sys);
    QTemporaryDir scratch;
    bool ok = false;
    QString target = win::fromLinuxPath(QByteArray::fromStdString(root), &ok);
    if (!ok) {
        std::fprintf(stderr, "no drive letter holds %s\n", root.c_str());
        return 1;
    }
    if (!target.endsWith('\\')) target += '\\';

    struct Mode {
        const char* name;
        bool text, workbook;
        std::vector<double> times;
    };
    std::vector<Mode> modes{{"no report", false, false, {}},
                            {"text", true, false, {}},
                            {"text+workbook", true, true, {}}};
    std::vector<double> walkTimes;
    int32_t walkFiles = 0, types = 0;
    for (int r = 0; r < reps; ++r) {
        census::Tally tally;
        census::ResetTally(tally);
        int32_t count = 0;
        const auto t0 = Clock::now();
        census::FindFilesUnicode(tally, target, "*", count, census::WalkUi{});
        walkTimes.push_back(seconds(Clock::now() - t0));
        walkFiles = count;

        for (Mode& m : modes) {
            // A fresh report folder and workbook every time, as a fresh start would have.
            QDir(scratch.path()).removeRecursively();
            QDir().mkpath(scratch.path());
            sys.appPath = win::fromLinuxPath(QFile::encodeName(scratch.path()), &ok);
            fake::Label lblDrives, lblPaths, lblProcessed, lblFileTypes;
            fake::ListBox lstDrives, lstPaths;
            fake::Frame fraOutput;
            fake::CheckBox chkExcel, chkText, chkIncludePerCent;
            fake::CommandButton b1, b2, b3, b4, b5, b6, b7;
            Box txtProgress, txtProcessed, txtFileTypes;
            fake::Timer timer;
            fake::Screen screen;
            fake::Dialogs dialogs;
            fake::EventPump pump;
            runs::MainControls c{&lblDrives, &lblPaths, &lblProcessed, &lblFileTypes, &lstDrives, &lstPaths,
                                 &fraOutput, &chkExcel, &chkText, &chkIncludePerCent, &b1, &b2, &b3, &b4, &b5, &b6,
                                 &b7, &txtProgress, &txtProcessed, &txtFileTypes, &timer, &screen, &dialogs, &pump,
                                 [] { return 0; }};
            runs::MainState s;
            s.OutputToText = m.text;
            s.OutputToWorkbook = m.workbook;
            s.IncludePerCent = true;
            s.CodeOfA = 65;
            if (m.workbook) {
                s.ExcelApp = excel::Application::Create();
                s.ExcelWorkbook = s.ExcelApp->Workbooks().Add();
                s.PercentFormat = "0.00000000%";
                s.CountFormat = "#,##0";
            }
            runs::VolumeAmounts amounts;
            runs::QueryFreeSpace(s, target, amounts);
            QString result;
            const auto t1 = Clock::now();
            testing_walk::ControlsView view(c);
            runs::MakeList(s, view, true, amounts, result, target, target, nullptr);
            m.times.push_back(seconds(Clock::now() - t1));
            types = s.tally.LastTypeIndex + 1;
            if (!dialogs.boxes.empty())
                std::fprintf(stderr, "message: %s\n", dialogs.boxes.front().prompt.toUtf8().constData());
        }
    }
    const double walk = median(walkTimes);
    std::printf("files %d, types %d, reps %d (medians)\n", walkFiles, types, reps);
    std::printf("walk                     %8.3f s  %10.0f files/s\n", walk, walkFiles / walk);
    for (const Mode& m : modes) {
        const double t = median(m.times);
        std::printf("MakeList, %-14s %8.3f s  %10.0f files/s  ratio to walk %.3f\n", m.name, t, walkFiles / t,
                    t / walk);
    }
    return 0;
}
