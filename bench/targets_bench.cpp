// What a run of many targets costs per target, and what its workbook saves write.
//
//   targets_bench [--targets N[,N...]] [--keep DIR] [--terminal]      (default 100,10000)
//
// For each N it makes N small folders once (three files of two types each), then runs
// "Make Lists" over all of them through the real window (Qt offscreen) with the text
// reports and the workbook, as a user who chose N paths would, and prints: the time per
// target, how the time per target of the run's last tenth compares with its first tenth
// (a cost that grows with the targets before it shows here), the workbook's saves, the
// bytes they wrote against the final file's size, and the longest time the event queue
// went unhandled during the run.
// With --terminal the same targets go through the command line's run instead (in this
// process, its lists to /dev/null), with no figures of the event queue.
// It is a measuring tool: it never fails on a verdict, and the tests never run it.

#include "BenchSupport.h"
#include "runs/Checkpointer.h"
#include "runs/RunDriver.h"
#include "window/MakeListsClick.h"
#include "runs/excel/Excel.h"
#include "../tests/support/FakeForms.h"
#include "support/forms/Runtime.h"
#include "system/services/LinuxServices.h"
#include "system/services/WinPath.h"
#include "terminal/TerminalRun.h"
#include "window/frmPloverix.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::seconds;

// The program's folder in a scratch folder; counts the workbook saves' files and bytes
// (those written to its temporary files).
class BenchServices : public win::LinuxServices {
public:
    QString appPath;
    std::atomic<uint64_t> saves{0}, bytes{0};
    QString AppPath() override { return appPath; }
    win::FileHandle CreateNewFile(const QString& path, win::FileError* error) override {
        const win::FileHandle f = LinuxServices::CreateNewFile(path, error);
        if (f > 0 && path.endsWith(QLatin1String(".tmp")) && f < kMost) {
            temporary_[f] = true;
            ++saves;
        }
        return f;
    }
    // Called on the run's thread as each target's text report is made (once its walk is done).
    std::function<void()> onTextReport;
    win::FileHandle CreateNewFileIn(win::FolderHandle folder, const QString& name, win::FileError* error) override {
        if (onTextReport && name.contains(QLatin1String(".FileTypes.txt."))) onTextReport();
        const win::FileHandle f = LinuxServices::CreateNewFileIn(folder, name, error);
        if (f > 0 && name.endsWith(QLatin1String(".tmp")) && name.contains(QLatin1String(".xlsx.")) && f < kMost) {
            temporary_[f] = true;
            ++saves;
        }
        return f;
    }
    bool WriteToFile(win::FileHandle file, const char* data, size_t size, win::FileError* error) override {
        if (file > 0 && file < kMost && temporary_[file]) bytes += size;
        return LinuxServices::WriteToFile(file, data, size, error);
    }
    bool CloseFile(win::FileHandle file, win::FileError* error) override {
        if (file > 0 && file < kMost) temporary_[file] = false;
        return LinuxServices::CloseFile(file, error);
    }

private:
    static constexpr win::FileHandle kMost = 4096;
    std::atomic<bool> temporary_[kMost] = {};
};

void touch(const std::string& path, off_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (size) (void)::ftruncate(fd, size);
    ::close(fd);
}

std::vector<std::string> ensureFolders(const std::string& base, int n) {
    const std::string root = base + "/targets" + std::to_string(n);
    const std::string marker = root + ".done";
    std::vector<std::string> folders;
    for (int i = 0; i < n; ++i) folders.push_back(root + "/t" + std::to_string(i));
    if (::access(marker.c_str(), F_OK) == 0) return folders;
    bench::makeDir(root);
    for (int i = 0; i < n; ++i) {
        bench::makeDir(folders[size_t(i)]);
        touch(folders[size_t(i)] + "/a.txt", 100 + i % 7);
        touch(folders[size_t(i)] + "/b.txt", 200);
        touch(folders[size_t(i)] + "/c.jpg", 3000 + i);
    }
    touch(marker, 0);
    return folders;
}

// Posted from another thread every 2 ms; the longest wait for handling is the stall.
class Stamp : public QEvent {
public:
    static Type kind() {
        static const int t = registerEventType();
        return Type(t);
    }
    explicit Stamp(Clock::time_point at) : QEvent(kind()), at(at) {}
    Clock::time_point at;
};
class StampReceiver : public QObject {
public:
    double worst = 0;
    bool event(QEvent* e) override {
        if (e->type() != Stamp::kind()) return QObject::event(e);
        worst = std::max(worst, std::chrono::duration<double, std::milli>(Clock::now() - static_cast<Stamp*>(e)->at).count());
        return true;
    }
};

void runOnce(const std::string& base, int n) {
    const std::vector<std::string> folders = ensureFolders(base, n);
    BenchServices sys;
    win::ServicesOverride useSys(sys);
    fake::Dialogs boxes;
    forms::DialogsOverride useBoxes(boxes);
    QTemporaryDir scratch;
    bool ok = false;
    sys.appPath = win::fromLinuxPath(QFile::encodeName(scratch.path()), &ok);
    window::frmPloverix w;
    w.show();
    QApplication::processEvents();
    runs::MainState& s = w.state();
    runs::MainControls c = w.controls();
    for (const std::string& f : folders) {
        QString t = win::fromLinuxPath(QByteArray::fromStdString(f), &ok);
        c.lstPaths->AddItem(t + "\\");
    }
    s.PathsSelected = true;
    s.DrivesSelected = false;
    c.chkExcel->setValue(1);
    c.chkText->setValue(1);
    s.OutputToWorkbook = true;
    s.OutputToText = true;

    // The time each target's report is begun.
    std::vector<double> ends;
    ends.reserve(size_t(n));
    StampReceiver receiver;
    std::atomic<bool> stop{false};
    std::thread poster([&] {
        while (!stop) {
            QCoreApplication::postEvent(&receiver, new Stamp(Clock::now()));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const auto t0 = Clock::now();
    // The window's own run; the time each target's report is begun, noted on the run's thread.
    sys.onTextReport = [&] { ends.push_back(seconds(Clock::now() - t0)); };
    const window::RunSeams seams;
    window::MakeListsClick(s, c, seams);
    const double total = seconds(Clock::now() - t0);
    stop = true;
    poster.join();
    QApplication::processEvents();

    const auto book = s.ExcelWorkbook;
    const QString file = book ? QString::fromUtf8(sys.LinuxPath(book->FullName())) : QString();
    const double finalBytes = double(QFileInfo(file).size());
    const size_t tenth = std::max<size_t>(1, ends.size() / 10);
    const double first = ends.size() >= tenth ? ends[tenth - 1] / double(tenth) : 0;
    const double last = ends.size() >= 2 * tenth
                            ? (ends.back() - ends[ends.size() - tenth - 1]) / double(tenth)
                            : 0;
    std::printf("%6d targets: %.3f s, %.3f ms a target (first tenth %.3f ms, last tenth %.3f ms: x%.2f); "
                "%llu saves wrote %.1f MB = %.2f x the final %.2f MB; longest unhandled %.1f ms; %zu boxes\n",
                n, total, total * 1000 / n, first * 1000, last * 1000, first > 0 ? last / first : 0,
                (unsigned long long)sys.saves.load(), double(sys.bytes.load()) / 1e6,
                finalBytes > 0 ? double(sys.bytes.load()) / finalBytes : 0, finalBytes / 1e6, receiver.worst,
                boxes.boxes.size());
    for (size_t i = 0; i < std::min<size_t>(boxes.boxes.size(), 3); ++i)
        std::fprintf(stderr, "message: %s\n", qPrintable(boxes.boxes[i].prompt));
    // Quit without the exit's hand-over; the window goes with this scope.
    s.Saves.reset();
    if (s.ExcelApp) s.ExcelApp->Quit();
    s.ExcelWorkbook.reset();
    s.ExcelApp.reset();
}

void runTerminal(const std::string& base, int n) {
    const std::vector<std::string> folders = ensureFolders(base, n);
    BenchServices sys;
    win::ServicesOverride useSys(sys);
    QTemporaryDir scratch;
    bool ok = false;
    sys.appPath = win::fromLinuxPath(QFile::encodeName(scratch.path()), &ok);
    std::vector<terminal::Target> targets;
    for (const std::string& f : folders) {
        terminal::Target t;
        t.shown = QString::fromStdString(f);
        t.path = win::fromLinuxPath(QByteArray::fromStdString(f), &ok) + "\\";
        targets.push_back(t);
    }
    terminal::RunChoices choices;
    choices.text = choices.workbook = choices.chosen = true;
    choices.quiet = true;
    std::FILE* devNull = std::fopen("/dev/null", "w");
    const auto t0 = Clock::now();
    const int code = terminal::RunTargets(targets, choices, devNull, stderr);
    const double total = seconds(Clock::now() - t0);
    std::fclose(devNull);
    const QString file = scratch.path() + "/Book1.FileTypes.xlsx";
    const double finalBytes = double(QFileInfo(file).size());
    std::printf("%6d targets (terminal): %.3f s, %.3f ms a target; %llu saves wrote %.1f MB = %.2f x the final "
                "%.2f MB; status %d\n",
                n, total, total * 1000 / n, (unsigned long long)sys.saves.load(), double(sys.bytes.load()) / 1e6,
                finalBytes > 0 ? double(sys.bytes.load()) / finalBytes : 0, finalBytes / 1e6, code);
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    std::vector<int> counts{100, 10000};
    std::string keep;
    bool terminalRun = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--targets" && i + 1 < argc) {
            counts.clear();
            for (const QByteArray& v : QByteArray(argv[++i]).split(',')) counts.push_back(std::max(1, v.toInt()));
        } else if (a == "--keep" && i + 1 < argc) {
            keep = argv[++i];
        } else if (a == "--terminal") {
            terminalRun = true;
        } else {
            std::fprintf(stderr, "usage: targets_bench [--targets N[,N...]] [--keep DIR] [--terminal]\n");
            return 2;
        }
    }
    QTemporaryDir temp;
    std::string base = keep.empty() ? temp.path().toStdString() : keep;
    bench::makeDir(base);
    char resolved[PATH_MAX];
    if (!::realpath(base.c_str(), resolved)) return 1;
    base = resolved;
    std::printf("%u cores\n", std::max(1u, std::thread::hardware_concurrency()));
    for (int n : counts) terminalRun ? runTerminal(base, n) : runOnce(base, n);
    return 0;
}
