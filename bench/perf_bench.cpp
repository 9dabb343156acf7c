// The whole performance table in one run, each figure with its ratio and a verdict.
//
//   perf_bench [--files N[,N...]] [--keep DIR] [--reps R] [--types T] [--no-ui] [--cold]
//              [--real N] [--wide N] [--program PATH]
//   (--files 0: only the many-types target; --types 0: without it; --real 0 and --wide 0
//   leave out the trees shaped like real disks and the one-wide-folder memory shape)
//
// First, on trees shaped like real disks (bench/BenchTrees.h; N files, default 1,000,000:
// ~12 files per folder heavy-tailed, and 4 per folder), the walk alone and the whole
// program (timed from outside, started as a user would and driven over one folder by its
// test drive) against du -sx --apparent-size and gdu -n -p -x, each held to 2, 8 and all
// cores with taskset; with --cold, as root, the same on all cores with the caches dropped
// before each command; the peak memory of a run above the idle window, and that of one
// folder of --wide sub-folders (default 200,000), at one thread and at all.
//
// For every tree size (default 1,000,000 and 200,000 files, ~2,000 types, folders wide and
// deep, odd names, sparse giants) it generates the tree once (into DIR when given, so a
// later run reuses it), then with a warm cache and side by side in the same run:
//   du -sx --apparent-size and find -printf, against the walk at 1 thread, at 2 threads
//     held to 2 cores, and at one thread per core;
//   the bare walk against a whole headless MakeList through the real window and its forms
//     layer (Qt offscreen): walk + counters + pumps + sort + text report + workbook;
//   on the largest tree: the peak memory of that MakeList above the idle footprint (in a
//     child process, from /proc/self/status), and the responsiveness of the window during
//     it: the longest gap between repaints of the counters, and how late posted events
//     and a click on About are handled;
// and on a tree of T files of T distinct types (default 100,000): what the sort and both
// reports add to the walk.
// It is a measuring tool: it never fails on a verdict, and the tests never run it.

#include "BenchSupport.h"
#include "BenchTrees.h"
#include "census/FindFilesUnicode.h"
#include "census/Tally.h"
#include "window/MakeListsClick.h"
#include "runs/MakeList.h"
#include "runs/RunDriver.h"
#include "runs/WorkbookReport.h"
#include "runs/excel/Excel.h"
#include "../tests/support/ControlsView.h"
#include "../tests/support/FakeForms.h"
#include "support/forms/Runtime.h"
#include "support/frmAbout.h"
#include "system/LocaleFormat.h"
#include "system/services/LinuxServices.h"
#include "system/services/ReadAhead.h"
#include "system/services/WinPath.h"
#include "window/frmPloverix.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPointer>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;
using bench::seconds;
using bench::median;
using bench::makeDir;


double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }



std::string shellQuote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void touch(const std::string& path, uint64_t size) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(path.c_str());
        std::exit(1);
    }
    if (size && ::ftruncate(fd, off_t(size)) != 0) std::perror("ftruncate");
    ::close(fd);
}

// ~2,000 types with case variants, one folder per 40 files, mostly deep (under a recent
// folder), now and then wide (under any); a name in 50 is not valid UTF-8; one file in a
// thousand is a sparse 5 GiB giant.
void generateTree(const std::string& root, long files) {
    std::mt19937_64 rng(42);
    makeDir(root);
    std::vector<std::string> dirs{root};
    const long folders = std::max(1L, files / 40);
    for (long i = 1; i < folders; ++i) {
        const size_t parent =
            rng() % 4 == 0 ? rng() % dirs.size() : dirs.size() - 1 - rng() % std::min<size_t>(dirs.size(), 8);
        std::string d = dirs[parent] + "/d" + std::to_string(i) + (rng() % 50 == 0 ? "\xff\\" : "");
        if (d.size() > 3000) d = root + "/w" + std::to_string(i);
        makeDir(d);
        dirs.push_back(d);
    }
    for (long i = 0; i < files; ++i) {
        const std::string& d = dirs[rng() % dirs.size()];
        const unsigned t = unsigned(rng() % 2000);
        const uint64_t size = rng() % 1000 == 0 ? (uint64_t(5) << 30) : rng() % 100000;
        touch(d + "/f" + std::to_string(i) + "." + (t % 3 ? "ty" : "TY") + std::to_string(t), size);
    }
}

// `files` files, every one of its own type, 400 to a folder.
void generateTypes(const std::string& root, long files) {
    makeDir(root);
    std::string dir;
    for (long i = 0; i < files; ++i) {
        if (i % 400 == 0) {
            dir = root + "/g" + std::to_string(i / 400);
            makeDir(dir);
        }
        touch(dir + "/f." + "e" + std::to_string(i), uint64_t(i % 977) * 13);
    }
}

// Generates once; a marker file tells a finished tree from a half-made one.
enum class Shape { Current, Types, Real, Small, Wide };

std::string ensureTree(const std::string& base, const std::string& name, long files, Shape shape) {
    const std::string root = base + "/" + name;
    const std::string marker = base + "/" + name + ".done";
    if (::access(marker.c_str(), F_OK) == 0) return root;
    std::system(("rm -rf " + shellQuote(root)).c_str());
    std::printf("generating %s (%ld files) ...\n", root.c_str(), files);
    std::fflush(stdout);
    const auto t0 = Clock::now();
    switch (shape) {
    case Shape::Current: generateTree(root, files); break;
    case Shape::Types: generateTypes(root, files); break;
    case Shape::Real: bench::realTree(root, files); break;
    case Shape::Small: bench::smallFolders(root, files); break;
    case Shape::Wide: bench::wideFolder(root, files); break;
    }
    touch(marker, 0);
    std::printf("  done in %.1f s\n", seconds(Clock::now() - t0));
    return root;
}

double timeCommand(const std::string& cmd) {
    const auto t0 = Clock::now();
    if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "note: \"%s\" failed\n", cmd.c_str());
    return seconds(Clock::now() - t0);
}

QString targetOf(const std::string& root) {
    bool ok = false;
    QString t = win::fromLinuxPath(QByteArray::fromStdString(root), &ok);
    if (!ok) {
        std::fprintf(stderr, "no drive letter holds %s\n", root.c_str());
        std::exit(1);
    }
    if (!t.endsWith('\\')) t += '\\';
    return t;
}

struct Walked {
    double seconds = 0;
    int32_t files = 0;
    int64_t bytes = 0;
    int32_t types = 0;
};

Walked walkOnce(const QString& target) {
    census::Tally tally;
    census::ResetTally(tally);
    Walked w;
    const auto t0 = Clock::now();
    const census::WalkResult r = census::FindFilesUnicode(tally, target, "*", w.files, census::WalkUi{});
    w.seconds = seconds(Clock::now() - t0);
    w.bytes = r.bytes;
    w.types = tally.LastTypeIndex + 1;
    return w;
}

// The system's services with the program's folder (where reports go) in a scratch folder;
// the time the reports spend flushing to the disk (fsync) is added up.
class BenchServices : public win::LinuxServices {
public:
    QString appPath;
    QString AppPath() override { return appPath; }
    bool FlushFile(win::FileHandle file, win::FileError* error) override {
        const auto t0 = Clock::now();
        const bool ok = LinuxServices::FlushFile(file, error);
        flushSeconds += seconds(Clock::now() - t0);
        ++flushes;
        return ok;
    }
    bool FlushFolder(const QString& folder, win::FileError* error) override {
        const auto t0 = Clock::now();
        const bool ok = LinuxServices::FlushFolder(folder, error);
        flushSeconds += seconds(Clock::now() - t0);
        ++flushes;
        return ok;
    }
    double flushSeconds = 0;
    int flushes = 0;
};

// The real main window, offscreen, set up for runs without its start-up checks.
struct RunWindow {
    BenchServices sys;
    win::ServicesOverride useSys{sys};
    fake::Dialogs boxes;  // a message box would otherwise wait for a person
    forms::DialogsOverride useBoxes{boxes};
    QTemporaryDir scratch;
    window::frmPloverix w;

    RunWindow() {
        w.show();
        QApplication::processEvents();
    }

    // One whole MakeList of `target` with a fresh report folder and workbook.
    double makeList(const QString& target, bool text, bool workbook) {
        QDir(scratch.path()).removeRecursively();
        QDir().mkpath(scratch.path());
        bool ok = false;
        sys.appPath = win::fromLinuxPath(QFile::encodeName(scratch.path()), &ok);
        runs::MainState& s = w.state();
        s.OutputToText = text;
        s.OutputToWorkbook = workbook;
        s.IncludePerCent = true;
        s.CodeOfA = 65;
        s.ExcelWorkbook = {};
        s.ExcelApp = {};
        if (workbook) {
            s.ExcelApp = excel::Application::Create();
            s.ExcelWorkbook = s.ExcelApp->Workbooks().Add();
            s.PercentFormat = "0.00000000%";
            s.CountFormat = "#,##0";
        }
        runs::MainControls c = w.controls();
        runs::VolumeAmounts amounts;
        runs::QueryFreeSpace(s, target, amounts);
        QString result;
        const auto t0 = Clock::now();
        testing_walk::ControlsView view(c);
        runs::MakeList(s, view, true, amounts, result, target, target, nullptr);
        // As the run ends: the workbook's save, on its own thread, is waited for.
        runs::WorkbookReport(s, c).FinishSaves();
        const double t = seconds(Clock::now() - t0);
        for (const auto& b : boxes.boxes) std::fprintf(stderr, "message: %s\n", b.prompt.toUtf8().constData());
        boxes.boxes.clear();
        return t;
    }
};

// Figures and verdicts, printed as one table at the end.
struct Row {
    std::string figure;
    std::string value;
    double ratio;   // < 0: none
    double goal;    // < 0: none; otherwise the ratio must be at most this
    std::string against;
};
std::vector<Row> rows;

void add(const std::string& figure, const std::string& value, double ratio, double goal, const std::string& against) {
    rows.push_back({figure, value, ratio, goal, against});
}

std::string figure(const char* f, double v) {
    char b[64];
    std::snprintf(b, sizeof b, f, v);
    return b;
}

long statusKb(const char* field) {
    FILE* f = std::fopen("/proc/self/status", "r");
    if (!f) return -1;
    char line[256];
    long kb = -1;
    const size_t n = std::strlen(field);
    while (std::fgets(line, sizeof line, f))
        if (std::strncmp(line, field, n) == 0) kb = std::atol(line + n + 1);
    std::fclose(f);
    return kb;
}

// Child mode: idle footprint with the window up, then the peak over one MakeList.
int memoryChild(const std::string& root) {
    RunWindow run;
    const QString target = targetOf(root);
    const long idle = statusKb("VmRSS");
    run.makeList(target, true, true);
    std::printf("%ld %ld\n", idle, statusKb("VmHWM"));
    return 0;
}

void pinToCpus(int n) {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    for (int i = 0; i < (n > 0 ? n : cores); ++i) CPU_SET(i, &set);
    sched_setaffinity(0, sizeof set, &set);
}

// Sees every repaint of the counter box and the About window appearing.
class Watcher : public QObject {
public:
    QWidget* counter = nullptr;
    std::vector<Clock::time_point> paints;
    Clock::time_point clickPosted{}, aboutShown{};

    bool eventFilter(QObject* o, QEvent* e) override {
        if (o == counter && e->type() == QEvent::Paint) paints.push_back(Clock::now());
        if (e->type() == QEvent::Show && aboutShown == Clock::time_point{} && support::AboutForm &&
            o == support::AboutForm.data())
            aboutShown = Clock::now();
        return false;
    }
};

// Posted from another thread; its lateness is how long the queue went unpumped.
class StampEvent : public QEvent {
public:
    static QEvent::Type kind() {
        static const int t = QEvent::registerEventType();
        return QEvent::Type(t);
    }
    explicit StampEvent(Clock::time_point at) : QEvent(kind()), at(at) {}
    Clock::time_point at;
};

class StampReceiver : public QObject {
public:
    std::vector<std::pair<Clock::time_point, double>> lateness;  // posted at, handled late by
    bool event(QEvent* e) override {
        if (e->type() != StampEvent::kind()) return QObject::event(e);
        const Clock::time_point at = static_cast<StampEvent*>(e)->at;
        lateness.emplace_back(at, ms(Clock::now() - at));
        return true;
    }
};

// The window during one whole MakeList of `root` (the workbook's save waited for), on
// `cores` cores when more than 0: the longest gap between repaints of the counters, how
// late posted events are handled (posted every 2 ms from another thread: the longest
// lateness is the longest time the window handled no event), and a click on About.
void responsiveness(const std::string& root, const std::string& tag = "", int cores = 0) {
    if (cores > 0) {
        pinToCpus(cores);
        win::readahead::configureWalk(cores);
    }
    RunWindow run;
    const QString target = targetOf(root);
    Watcher watch;
    watch.counter = run.w.txtProcessed->widget();
    qApp->installEventFilter(&watch);
    StampReceiver receiver;
    std::atomic<bool> stop{false};
    // A tenth of a second in, a click on About; events posted every 2 ms throughout.
    QWidget* about = run.w.btnAbout->widget();
    std::thread poster([&] {
        const auto start = Clock::now();
        bool clicked = false;
        while (!stop) {
            QCoreApplication::postEvent(&receiver, new StampEvent(Clock::now()));
            if (!clicked && Clock::now() - start > std::chrono::milliseconds(100)) {
                clicked = true;
                const QPointF at(about->width() / 2.0, about->height() / 2.0);
                watch.clickPosted = Clock::now();
                QCoreApplication::postEvent(about, new QMouseEvent(QEvent::MouseButtonPress, at, about->mapToGlobal(at),
                                                                   Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
                QCoreApplication::postEvent(about, new QMouseEvent(QEvent::MouseButtonRelease, at,
                                                                   about->mapToGlobal(at), Qt::LeftButton,
                                                                   Qt::NoButton, Qt::NoModifier));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const double t = run.makeList(target, true, true);
    stop = true;
    poster.join();
    QApplication::processEvents();
    qApp->removeEventFilter(&watch);
    if (support::AboutForm) support::AboutForm->close();
    if (cores > 0) {
        pinToCpus(0);
        win::readahead::configureWalk(int(std::max(1u, std::thread::hardware_concurrency())));
    }

    double maxGap = 0;
    for (size_t i = 1; i < watch.paints.size(); ++i) maxGap = std::max(maxGap, ms(watch.paints[i] - watch.paints[i - 1]));
    // During the walk: posted before the last repaint of the counter; after it come the
    // sort and the reports.
    const Clock::time_point walkEnd = watch.paints.empty() ? Clock::time_point{} : watch.paints.back();
    std::vector<double> late, lateWalk;
    for (const auto& [at, l] : receiver.lateness) {
        late.push_back(l);
        if (at < walkEnd) lateWalk.push_back(l);
    }
    std::sort(late.begin(), late.end());
    std::sort(lateWalk.begin(), lateWalk.end());
    const double maxLate = late.empty() ? -1 : late.back();
    const double maxWalk = lateWalk.empty() ? -1 : lateWalk.back();
    const double median = lateWalk.empty() ? -1 : lateWalk[lateWalk.size() / 2];
    std::printf("  responsiveness run%s: %.2f s, %zu counter repaints, %zu posted events handled\n", tag.c_str(), t,
                watch.paints.size(), late.size());
    if (tag.empty()) {
        add("longest gap between counter repaints", figure("%.1f ms", maxGap), maxGap / 50, 1, "of 50 ms");
        add("posted event late, during the walk, at most", figure("%.1f ms", maxWalk) + figure(" (median %.1f)", median),
            maxWalk / 100, 1, "of 100 ms");
        add("posted event late, whole run with reports", figure("%.1f ms", maxLate), maxLate / 100, 1, "of 100 ms");
    } else {
        // The figure of a run with many types: every save included, the goal 50 ms.
        add("window without event handling, longest" + tag, figure("%.1f ms", maxLate), maxLate / 50, 1, "of 50 ms");
    }
    if (!tag.empty()) return;
    if (watch.aboutShown != Clock::time_point{}) {
        const double a = ms(watch.aboutShown - watch.clickPosted);
        add("click on About until its window shows", figure("%.1f ms", a), a / 100, 1, "of 100 ms");
    } else {
        add("click on About until its window shows", "never shown", -1, 1, "of 100 ms");
    }
}

// What the walk's per-file screen work costs on the real window, per call.
void perFileCosts() {
    RunWindow run;
    constexpr int kCalls = 1000000;
    forms::TextBox* box = run.w.txtProcessed;
    forms::EventPump* pump = run.w.controls().pump;
    auto perCall = [&](auto&& step) {
        const auto t0 = Clock::now();
        for (int i = 0; i < kCalls; ++i) step(i);
        return std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / kCalls;
    };
    QString keep;
    const double format = perCall([&](int i) { keep = fmt::N(int64_t(i) + 1000000); });
    const double set = perCall([&](int) { box->setText(keep); });
    const double refresh = perCall([&](int) { box->Refresh(); });
    const double doEvents = perCall([&](int) { pump->DoEvents(); });
    const double setNumber = perCall([&](int i) { box->setNumber(int64_t(i) + 1000000); });
    const double allText = perCall([&](int i) {
        box->setText(fmt::N(int64_t(i)));
        box->Refresh();
        pump->DoEvents();
    });
    // What the walk does: the number is kept and made text only for a paint.
    const double all = perCall([&](int i) {
        box->setNumber(int64_t(i));
        box->Refresh();
        pump->DoEvents();
    });
    std::printf("  per file on the window: number text %.0f ns, setText %.0f ns, setNumber %.0f ns, Refresh %.0f ns,"
                " DoEvents %.0f ns; together %.0f ns (with the text made every time %.0f ns)\n",
                format, set, setNumber, refresh, doEvents, all, allText);
    add("counter work per file (number, refresh, pump)", figure("%.0f ns", all), -1, -1, "");
}

// Taskset's list of the first n CPUs.
std::string firstCpus(int n) { return "0-" + std::to_string(std::max(1, n) - 1); }

bool haveCommand(const char* name) { return std::system(("command -v " + std::string(name) + " > /dev/null 2>&1").c_str()) == 0; }

// Cold cache: dirty data written, then page cache, dentries and inodes dropped (root only).
bool dropCaches() {
    ::sync();
    FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!f) return false;
    const bool ok = std::fputs("3\n", f) >= 0;
    return std::fclose(f) == 0 && ok;
}

// The program itself, timed from outside: the window's program with its test drive
// (ploverix_drive), started in a folder of its own (its reports go next to it), over one
// folder (text report, Bye Bye at the end), as a user's run from start to end.
class WholeProgram {
public:
    explicit WholeProgram(const std::string& built) {
        prog_ = dir_.path().toStdString() + "/prog";
        runtime_ = dir_.path().toStdString() + "/runtime";
        makeDir(prog_);
        makeDir(runtime_);
        ::chmod(runtime_.c_str(), 0700);
        ok_ = std::system(("cp " + shellQuote(built) + " " + shellQuote(prog_ + "/ploverix")).c_str()) == 0;
    }
    bool ok() const { return ok_; }

    // Seconds from start to end; < 0 when the run did not end with its report.
    double run(const std::string& root, int cpus, bool cold) {
        std::system(("find " + shellQuote(prog_) + " -mindepth 1 ! -name ploverix -delete").c_str());
        if (cold) dropCaches();
        const std::string out = dir_.path().toStdString() + "/out";
        const std::string cmd = "cd " + shellQuote(prog_) + " && printf 'byebye\\n' | env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" +
                                shellQuote(runtime_) + " PLOVERIX_TEST_TARGETS=" + shellQuote(root) + " taskset -c " +
                                firstCpus(cpus) + " ./ploverix > " + shellQuote(out) + " 2>&1";
        const double t = timeCommand(cmd);
        QFile f(QString::fromStdString(out));
        const bool over = f.open(QIODevice::ReadOnly) && f.readAll().contains("run over");
        if (!over) std::fprintf(stderr, "note: the program's run over %s did not finish as driven\n", root.c_str());
        return over ? t : -1;
    }

private:
    QTemporaryDir dir_;
    std::string prog_, runtime_;
    bool ok_ = false;
};

// Peak memory of a whole MakeList above the idle window, in a fresh process.
double memoryAbove(const char* self, const std::string& root, int threads, double* idleMib) {
    const std::string cmd = "env PLOVERIX_WALK_THREADS=" + std::to_string(threads) + " " + shellQuote(self) +
                            " --memory-child " + shellQuote(root);
    long idle = -1, peak = -1;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        if (std::fscanf(p, "%ld %ld", &idle, &peak) != 2) idle = peak = -1;
        ::pclose(p);
    }
    if (idleMib) *idleMib = idle / 1024.0;
    return peak > 0 ? double(peak - idle) / 1024 : -1;
}

struct ShapeRun {
    const char* tag;
    std::string root;
    bool realShaped;  // the tree with every figure; the other gets the all-cores ones
};

// The trees shaped like real disks, against du and gdu on 2, 8 and all cores.
void realShapes(const std::vector<ShapeRun>& shapes, const char* self, const std::string& program, int reps, bool cold,
                int cores) {
    const bool gdu = haveCommand("gdu");
    if (!gdu) std::printf("note: gdu is missing (Debian's package gdu): its columns are left out\n");
    WholeProgram whole(program);
    if (!whole.ok()) std::printf("note: the program %s could not be copied: no whole-program figures\n", program.c_str());
    std::vector<int> cpuCounts{2, 8, cores};
    cpuCounts.erase(std::remove_if(cpuCounts.begin(), cpuCounts.end(), [&](int n) { return n > cores; }), cpuCounts.end());
    cpuCounts.erase(std::unique(cpuCounts.begin(), cpuCounts.end()), cpuCounts.end());
    for (const ShapeRun& shape : shapes) {
        const std::string tag = std::string(" [") + shape.tag + "]";
        const QString target = targetOf(shape.root);
        const std::string du = "du -sx --apparent-size " + shellQuote(shape.root) + " > /dev/null";
        const std::string gduCmd = "gdu -n -p -x " + shellQuote(shape.root) + " > /dev/null";
        timeCommand(du);
        win::readahead::configureWalk(1);
        const Walked one = walkOnce(target);
        add("walk, 1 thread" + tag, figure("%.3f s", one.seconds) + figure(", %.0f files", one.files) +
                                       figure(", %.0f types", one.types), -1, -1, "");
        for (int n : shape.realShaped ? cpuCounts : std::vector<int>{cores}) {
            std::vector<double> duT, gduT, walkT, progT;
            bool same = true;
            for (int r = 0; r < reps; ++r) {
                duT.push_back(timeCommand("taskset -c " + firstCpus(n) + " " + du));
                if (gdu) gduT.push_back(timeCommand("taskset -c " + firstCpus(n) + " " + gduCmd));
                pinToCpus(n);
                win::readahead::configureWalk(n);  // the workers take the pinning
                const Walked w = walkOnce(target);
                pinToCpus(0);
                same = same && w.files == one.files && w.bytes == one.bytes && w.types == one.types;
                walkT.push_back(w.seconds);
                if (whole.ok() && (n == cores || shape.realShaped)) progT.push_back(whole.run(shape.root, n, false));
            }
            const double d = median(duT), g = gdu ? median(gduT) : -1, w = median(walkT);
            const double goal = !shape.realShaped ? 0.15 : n == cores ? 0.12 : n == 8 ? 0.15 : n == 2 ? 0.5 : -1;
            const std::string on = ", " + std::to_string(n) + " cores" + tag;
            add("du -sx --apparent-size" + on, figure("%.3f s", d), -1, -1, "");
            if (gdu) add("gdu -n -p -x" + on, figure("%.3f s", g), g / d, -1, "x du");
            add("walk alone" + on, figure("%.3f s", w) + (same ? "" : " (TALLY DIFFERS)"), w / d, goal, "x du");
            if (gdu) add("walk alone" + on, figure("%.3f s", w), w / g, -1, "x gdu");
            if (!progT.empty() && *std::min_element(progT.begin(), progT.end()) > 0) {
                const double p = median(progT);
                const bool all = n == cores;
                add("whole program" + on, figure("%.3f s", p), p / d, all ? (shape.realShaped ? 0.16 : 0.15) : -1, "x du");
                if (gdu) add("whole program" + on, figure("%.3f s", p), p / g, all && shape.realShaped ? 0.5 : -1, "x gdu");
            }
        }
        if (cold && shape.realShaped) {
            std::vector<double> duT, gduT, walkT, progT;
            for (int r = 0; r < reps; ++r) {
                dropCaches();
                duT.push_back(timeCommand(du));
                if (gdu) {
                    dropCaches();
                    gduT.push_back(timeCommand(gduCmd));
                }
                dropCaches();
                win::readahead::configureWalk(cores);
                walkT.push_back(walkOnce(target).seconds);
                if (whole.ok()) progT.push_back(whole.run(shape.root, cores, true));
            }
            const double d = median(duT), g = gdu ? median(gduT) : -1, w = median(walkT);
            const std::string on = ", cold, " + std::to_string(cores) + " cores" + tag;
            add("du -sx --apparent-size" + on, figure("%.3f s", d), -1, -1, "");
            if (gdu) add("gdu -n -p -x" + on, figure("%.3f s", g), g / d, -1, "x du");
            add("walk alone" + on, figure("%.3f s", w), w / d, -1, "x du");
            if (!progT.empty() && *std::min_element(progT.begin(), progT.end()) > 0) {
                const double p = median(progT);
                add("whole program" + on, figure("%.3f s", p), p / d, 0.10, "x du");
                if (gdu) add("whole program" + on, figure("%.3f s", p), p / g, -1, "x gdu");
            }
        }
        if (shape.realShaped) {
            double idle = 0;
            const double m = memoryAbove(self, shape.root, cores, &idle);
            add("memory above idle, " + std::to_string(cores) + " threads" + tag,
                figure("%.1f MiB", m) + figure(" (idle %.1f MiB)", idle), m / 48, 1, "of 48 MiB");
        }
    }
    win::readahead::configureWalk(0);
}

// The whole program, each way a user starts it, on the same tree with the same outputs
// (text reports and workbook, percentages): the command line, and the window through its
// test drive (start-up, Choose path, Make Lists, Bye Bye), each a process of its own.
void wholeRuns(const std::string& root, const std::string& tag, double du, int reps) {
    char self[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return;
    self[n] = 0;
    const std::string bin = std::string(self).substr(0, std::string(self).rfind('/'));
    QTemporaryDir scratch;
    const std::string dir = scratch.path().toStdString();
    const std::string prog = dir + "/prog", out = dir + "/out", runtime = dir + "/runtime";
    makeDir(runtime);
    ::chmod(runtime.c_str(), 0700);
    makeDir(prog);
    if (std::system(("cp " + shellQuote(bin + "/ploverix_drive") + " " + shellQuote(prog + "/ploverix")).c_str()) != 0)
        return;
    const std::string clean = "rm -rf " + shellQuote(out) + " && mkdir " + shellQuote(out) + " && rm -f " +
                              shellQuote(prog) + "/*.FileTypes.* && ";
    const std::string cli = "env -u DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR=" + shellQuote(runtime) + " " +
                            shellQuote(bin + "/ploverix") + " -q -t -w -o " + shellQuote(out) + " " + shellQuote(root) +
                            " > /dev/null";
    const std::string window = "echo byebye | env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR=" + shellQuote(runtime) +
                               " PLOVERIX_TEST_TARGETS=" + shellQuote(root) + " " + shellQuote(prog + "/ploverix") +
                               " > /dev/null";
    std::vector<double> cliT, windowT;
    for (int r = 0; r < reps; ++r) {
        timeCommand(clean + "true");
        cliT.push_back(timeCommand(cli));
        timeCommand(clean + "true");
        windowT.push_back(timeCommand(window));
    }
    const double c = median(cliT), w = median(windowT);
    add("whole run, command line" + tag, figure("%.3f s", c), c / du, -1, "x du");
    add("whole run, window (test drive)" + tag, figure("%.3f s", w), w / du, -1, "x du");
    add("whole run, command line / window" + tag, figure("%.3f s", c), c / w, 1.0, "x window");
}

void usage() {
    std::fprintf(stderr,
                 "usage: perf_bench [--files N[,N...]] [--keep DIR] [--reps R] [--types T] [--no-ui] [--cold]\n"
                 "                  [--real N] [--wide N] [--program PATH]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 3 && std::string(argv[1]) == "--memory-child") return memoryChild(argv[2]);

    std::vector<long> sizes{1000000, 200000};
    std::string keep;
    int reps = 3;
    long typeFiles = 100000;
    bool ui = true;
    bool cold = false;
    long realFiles = 1000000, wideFolders = 200000;
    std::string program;
    {
        // The program is built next to the benchmarks.
        std::string self = argv[0];
        const size_t slash = self.rfind('/');
        program = (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/ploverix_drive";
    }
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) {
            sizes.clear();
            for (const QByteArray& n : QByteArray(argv[++i]).split(','))
                if (n != "0") sizes.push_back(n.toLong());  // 0: only the many-types target
        } else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--types" && i + 1 < argc) typeFiles = std::atol(argv[++i]);
        else if (a == "--no-ui") ui = false;
        else if (a == "--cold") cold = true;
        else if (a == "--real" && i + 1 < argc) realFiles = std::atol(argv[++i]);
        else if (a == "--wide" && i + 1 < argc) wideFolders = std::atol(argv[++i]);
        else if (a == "--program" && i + 1 < argc) program = argv[++i];
        else usage();
    }
    for (long n : sizes)
        if (n < 1) usage();

    QTemporaryDir temp;
    std::string base = keep.empty() ? temp.path().toStdString() : keep;
    makeDir(base);
    char resolved[PATH_MAX];
    if (!::realpath(base.c_str(), resolved)) return 1;
    base = resolved;

    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    double load = 0;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = 0;
        std::fclose(f);
    }
    std::printf("%d cores, load average %.1f at the start; medians of %d, warm cache\n", cores, load, reps);
    if (cold && ::geteuid() != 0) {
        std::printf("note: --cold needs root to drop the caches: the cold figures are left out\n");
        cold = false;
    }

    if (realFiles > 0) {
        std::vector<ShapeRun> shapes{
            {"real-shaped", ensureTree(base, "real" + std::to_string(realFiles), realFiles, Shape::Real), true},
            {"4 per folder", ensureTree(base, "small" + std::to_string(realFiles), realFiles, Shape::Small), false}};
        realShapes(shapes, argv[0], program, reps, cold, cores);
    }
    if (ui && wideFolders > 0) {
        const std::string root = ensureTree(base, "wide" + std::to_string(wideFolders), wideFolders, Shape::Wide);
        for (int threads : {1, cores}) {
            double idle = 0;
            const double m = memoryAbove(argv[0], root, threads, &idle);
            add("memory above idle, one folder of " + std::to_string(wideFolders / 1000) + "k folders, " +
                    std::to_string(threads) + " threads",
                figure("%.1f MiB", m) + figure(" (idle %.1f MiB)", idle), m / 64, 1, "of 64 MiB");
        }
    }

    for (long files : sizes) {
        const std::string root = ensureTree(base, "tree" + std::to_string(files), files, Shape::Current);
        const QString target = targetOf(root);
        const std::string tag = " [" + std::to_string(files / 1000) + "k]";
        const std::string du = "du -sx --apparent-size " + shellQuote(root) + " > /dev/null";
        const std::string find = "find " + shellQuote(root) + " -printf '%s %f\\n' > /dev/null";
        timeCommand(du);  // warm the caches

        struct Config {
            const char* name;
            int threads, pinned;
            double goal;
            std::vector<double> t;
            Walked last;
        };
        std::vector<Config> configs{{"walk, 1 thread", 1, 0, -1, {}, {}},
                                    {"walk, 2 threads on 2 cores", 2, 2, 0.6, {}, {}},
                                    {"walk, one thread per core", cores, 0, 0.15, {}, {}}};
        std::vector<double> duT, findT;
        for (int r = 0; r < reps; ++r) {
            duT.push_back(timeCommand(du));
            findT.push_back(timeCommand(find));
            for (Config& c : configs) {
                pinToCpus(c.pinned);
                win::readahead::configureWalk(c.threads);  // the workers take the pinning
                c.last = walkOnce(target);
                c.t.push_back(c.last.seconds);
                pinToCpus(0);
            }
        }
        const double d = median(duT), f = median(findT);
        add("du -sx --apparent-size" + tag, figure("%.3f s", d), -1, -1, "");
        add("find -printf" + tag, figure("%.3f s", f), f / d, -1, "x du");
        for (const Config& c : configs) {
            const double t = median(c.t);
            const bool same = c.last.files == configs[0].last.files && c.last.bytes == configs[0].last.bytes &&
                              c.last.types == configs[0].last.types;
            add(std::string(c.name) + tag, figure("%.3f s", t) + (same ? "" : " (TALLY DIFFERS)"), t / d, c.goal, "x du");
            if (c.threads == cores) add(std::string(c.name) + tag, figure("%.3f s", t), t / f, -1, "x find");
        }

        // The whole run through the real window against the bare walk, all cores.
        win::readahead::configureWalk(cores);
        if (ui) {
            RunWindow run;
            // The first run of a window pays once for what later runs find ready (the
            // workbook engine, the report folder's first files): not a figure of a run.
            run.makeList(target, true, true);
            std::vector<double> walkT, runT, bareT, flushT;
            int flushes = 0;
            for (int r = 0; r < reps; ++r) {
                walkT.push_back(walkOnce(target).seconds);
                bareT.push_back(run.makeList(target, false, false));
                run.sys.flushSeconds = 0;
                run.sys.flushes = 0;
                runT.push_back(run.makeList(target, true, true));
                flushT.push_back(run.sys.flushSeconds);
                flushes = run.sys.flushes;
            }
            const double w = median(walkT), m = median(runT), b = median(bareT), fl = median(flushT);
            add("bare walk" + tag, figure("%.3f s", w), -1, -1, "");
            add("MakeList, window, no reports" + tag, figure("%.3f s", b), b / w, -1, "x bare walk");
            add("MakeList, window + text + workbook" + tag, figure("%.3f s", m), m / w, 1.25, "x bare walk");
            // The reports' fsyncs (file before rename, folder after): part of the run above.
            add("  of which flushes to the disk" + tag, figure("%.4f s", fl) + figure(" (%.0f fsyncs)", flushes), fl / w,
                0.05, "x bare walk");
            add("  of which flushes to the disk" + tag, figure("%.4f s", fl), fl / d, -1, "x du");
            wholeRuns(root, tag, d, reps);
        }
    }

    const long largest = sizes.empty() ? 0 : *std::max_element(sizes.begin(), sizes.end());
    const std::string bigRoot = base + "/tree" + std::to_string(largest);
    if (ui && largest > 0) {
        // Peak memory in a fresh process, so nothing of the runs above counts.
        const std::string cmd = shellQuote(argv[0]) + " --memory-child " + shellQuote(bigRoot);
        long idle = -1, peak = -1;
        if (FILE* p = ::popen(cmd.c_str(), "r")) {
            if (std::fscanf(p, "%ld %ld", &idle, &peak) != 2) idle = peak = -1;
            ::pclose(p);
        }
        if (peak > 0) {
            const double mib = double(peak - idle) / 1024;
            add("peak memory above idle, MakeList [" + std::to_string(largest / 1000) + "k]",
                figure("%.1f MiB", mib) + figure(" (idle %.1f MiB)", idle / 1024.0), mib / 64, 1, "of 64 MiB");
        }
        responsiveness(bigRoot);
        perFileCosts();
    }

    if (ui && typeFiles > 0) {
        const std::string root = ensureTree(base, "types" + std::to_string(typeFiles), typeFiles, Shape::Types);
        const QString target = targetOf(root);
        RunWindow run;
        std::vector<double> walkT, runT, bareRunT, textT;
        Walked w;
        for (int r = 0; r < reps; ++r) {
            w = walkOnce(target);
            walkT.push_back(w.seconds);
            bareRunT.push_back(run.makeList(target, false, false));
            textT.push_back(run.makeList(target, true, false));
            runT.push_back(run.makeList(target, true, true));
        }
        const double wt = median(walkT), m = median(runT), b = median(bareRunT), tx = median(textT);
        const std::string tag = " [" + std::to_string(w.types / 1000) + "k types]";
        add("walk" + tag, figure("%.3f s", wt), -1, -1, "");
        add("MakeList, no reports" + tag, figure("%.3f s", b), b / wt, -1, "x walk");
        add("MakeList, text report only" + tag, figure("%.3f s", tx), tx / wt, -1, "x walk");
        add("sort + text report + workbook" + tag, figure("%.3f s", std::max(0.0, m - wt)), std::max(0.0, m - wt) / wt, 2,
            "x walk");
        responsiveness(root, tag + ", 2 cores", 2);
    }
    win::readahead::configureWalk(0);

    std::printf("\n%-52s %-30s %8s  %-12s %s\n", "figure", "value", "ratio", "", "goal / verdict");
    for (const Row& r : rows) {
        std::string verdict;
        if (r.goal >= 0 && r.ratio >= 0) verdict = figure("<= %.2f  ", r.goal) + (r.ratio <= r.goal ? "met" : "MISSED");
        else if (r.goal >= 0) verdict = "MISSED";
        std::printf("%-52s %-30s %8s  %-12s %s\n", r.figure.c_str(), r.value.c_str(),
                    r.ratio >= 0 ? figure("%.3f", r.ratio).c_str() : "", r.against.c_str(), verdict.c_str());
    }
    return 0;
}
