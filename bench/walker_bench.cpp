// The walk's table: the whole program, timed from outside as a user starts it
// (`ploverix -t -w -q -o OUT TREE`), paired with du, gdu and the floor (the project's own
// plain parallel lister: no order, no tally), on the trees the speed is judged on.
//
//   walker_bench [--keep DIR] [--files N] [--reps R] [--cold] [--only real,four,deep,flat,types,one,cold]
//
// Trees (generated once into DIR when given, so later runs reuse them): real-shaped, mean
// depth about 10 (N files, default 1,000,000, in ~N/12 folders); the same shape with deep
// chains; four files to a folder; one folder of 70,000 and one of 300,000 files; one folder
// of 100,000 files of 100,000 types. Each figure is the median of R (default 5) pairs run
// one after the other, ratio taken pair by pair, wall and CPU seconds (user + system, the
// process and its children) side by side, and the load average (/proc/loadavg) printed
// before it. With --cold (as root) the caches are dropped before every command of the
// cold rows; beside them the floor with the caches dropped, on as many threads as cores
// and on twice and four times as many (a thread waiting for the disk takes no CPU), and
// the whole program against the last, so what the device allows is printed beside what
// the program takes. `--only one` runs the real-shaped tree's one-walk-thread row alone,
// `--only cold` its cold rows alone (`real` has them all). It is a measuring tool: it
// never fails on a verdict, and the tests never run it.

#include "BenchSupport.h"
#include "BenchTrees.h"
#include "system/services/DirListing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::median;

struct Run {
    double wall = -1, cpu = -1;
    long maxRssKb = 0;
};

double loadNow() {
    double load = -1;
    if (FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1) load = -1;
        std::fclose(f);
    }
    return load;
}

std::string quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs a shell command line, its output thrown away, and measures it from outside.
Run timed(const std::string& cmd) {
    const auto t0 = bench::Clock::now();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", ("exec " + cmd + " > /dev/null 2>&1").c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    Run r;
    r.wall = bench::seconds(bench::Clock::now() - t0);
    r.cpu = double(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) + double(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
    r.maxRssKb = ru.ru_maxrss;
    if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) r.wall = r.cpu = -1;
    return r;
}

bool dropCaches() {
    ::sync();
    FILE* f = std::fopen("/proc/sys/vm/drop_caches", "w");
    if (!f) return false;
    const bool ok = std::fputs("3\n", f) >= 0;
    std::fclose(f);
    return ok;
}

bool have(const char* command) { return std::system(("command -v " + std::string(command) + " > /dev/null 2>&1").c_str()) == 0; }

std::string cpus(int n) { return "taskset -c 0-" + std::to_string(n - 1) + " "; }

struct Row {
    std::string figure, a, b;
    double load, ratio, cpuRatio, goal;
    double aWall, bWall, aCpu, bCpu;
};
std::vector<Row> g_rows;

// A against B, pair by pair.
void pair(const std::string& figure, const std::string& a, const std::string& b, int reps, double goal,
          bool cold = false) {
    const double load = loadNow();
    std::printf("load %.1f: %s ...\n", load, figure.c_str());
    std::fflush(stdout);
    std::vector<double> ratios, cpuRatios, aw, bw, ac, bc;
    if (!cold) {
        timed(a);
        timed(b);
    }
    for (int r = 0; r < reps; ++r) {
        if (cold) dropCaches();
        const Run x = timed(a);
        if (cold) dropCaches();
        const Run y = timed(b);
        if (x.wall <= 0 || y.wall <= 0) continue;
        ratios.push_back(x.wall / y.wall);
        cpuRatios.push_back(y.cpu > 0 ? x.cpu / y.cpu : 0);
        aw.push_back(x.wall);
        bw.push_back(y.wall);
        ac.push_back(x.cpu);
        bc.push_back(y.cpu);
    }
    if (ratios.empty()) {
        std::printf("  (no run finished)\n");
        return;
    }
    g_rows.push_back({figure, a, b, load, median(ratios), median(cpuRatios), goal, median(aw), median(bw), median(ac),
                      median(bc)});
}

// The floor: every folder listed and every non-folder examined, on `threads` threads
// taking folders in any order (each its own stack first, sharing when others wait), the
// sizes summed; nothing else.
int floorWalk(const char* root, int threads) {
    // An open folder, closed once every sub-folder of it has been opened.
    struct Dir {
        int fd;
        std::atomic<int> left;
    };
    struct Job {
        Dir* parent;  // null: the root
        std::string name;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<Job> shared;
    int waiting = 0;
    bool over = false;
    std::atomic<uint64_t> bytes{0}, files{0};
    const int rootFd = win::listing::openRoot(root);
    if (rootFd < 0) return 1;
    const uint64_t mount = win::listing::mountOf(rootFd);
    auto work = [&] {
        win::listing::Lister lister;
        std::vector<Job> mine;
        uint64_t myBytes = 0, myFiles = 0;
        for (;;) {
            if (mine.empty()) {
                std::unique_lock lock(m);
                ++waiting;
                if (shared.empty() && waiting == threads) {
                    over = true;
                    cv.notify_all();
                }
                cv.wait(lock, [&] { return over || !shared.empty(); });
                --waiting;
                if (over) break;
                mine.push_back(std::move(shared.back()));
                shared.pop_back();
            }
            Job job = std::move(mine.back());
            mine.pop_back();
            const int fd = job.parent ? win::listing::openBelow(job.parent->fd, job.name.c_str(), mount) : ::dup(rootFd);
            if (job.parent && job.parent->left.fetch_sub(1) == 1) {
                ::close(job.parent->fd);
                delete job.parent;
            }
            if (fd < 0) continue;
            std::vector<std::string> subs;
            lister.start(fd);
            win::listing::Name n;
            while (lister.next(n)) {
                if (n.type == DT_DIR) {
                    subs.emplace_back(n.name, n.size);
                    continue;
                }
                win::listing::Examined e;
                if (lister.examine(n.name, e) != 0) continue;
                if (e.isDirectory) subs.emplace_back(n.name, n.size);
                else myBytes += e.size, ++myFiles;
            }
            if (subs.empty()) {
                ::close(fd);
                continue;
            }
            auto* dir = new Dir{fd, int(subs.size())};
            for (auto& sub : subs) mine.push_back({dir, std::move(sub)});
            // Others wait: half of this thread's folders go to them.
            if (mine.size() > 1) {
                std::lock_guard lock(m);
                if (waiting > 0) {
                    const size_t give = mine.size() / 2;
                    for (size_t k = 0; k < give; ++k) shared.push_back(std::move(mine[k]));
                    mine.erase(mine.begin(), mine.begin() + std::ptrdiff_t(give));
                    cv.notify_all();
                }
            }
        }
        bytes += myBytes;
        files += myFiles;
    };
    shared.push_back({nullptr, std::string()});
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) pool.emplace_back(work);
    for (auto& t : pool) t.join();
    std::printf("%llu files, %llu bytes\n", (unsigned long long)files.load(), (unsigned long long)bytes.load());
    return 0;
}

std::string ensure(const std::string& base, const std::string& name, const std::function<void(const std::string&)>& make) {
    const std::string root = base + "/" + name;
    const std::string done = base + "/." + name + ".done";
    if (::access(done.c_str(), F_OK) == 0) return root;
    std::printf("generating %s ...\n", root.c_str());
    std::fflush(stdout);
    std::system(("rm -rf " + quote(root)).c_str());
    make(root);
    if (FILE* f = std::fopen(done.c_str(), "w")) std::fclose(f);
    return root;
}

// Files and folders of the tree, and the mean depth of a file (the root's files: 0).
void describe(const std::string& root) {
    long files = 0, folders = 0;
    double depthSum = 0;
    std::vector<std::pair<std::string, int>> todo{{root, 0}};
    while (!todo.empty()) {
        auto [p, d] = todo.back();
        todo.pop_back();
        ++folders;
        DIR* dir = ::opendir(p.c_str());
        if (!dir) continue;
        while (dirent* e = ::readdir(dir)) {
            if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
            if (e->d_type == DT_DIR) todo.emplace_back(p + "/" + e->d_name, d + 1);
            else ++files, depthSum += d;
        }
        ::closedir(dir);
    }
    std::printf("  %s: %ld files in %ld folders, mean depth of a file %.1f\n", root.c_str(), files, folders,
                files ? depthSum / double(files) : 0);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--floor") return floorWalk(argv[2], std::atoi(argv[3]));
    std::string keep, only = "real,four,deep,flat,types";
    long files = 1000000;
    int reps = 5;
    bool cold = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (a == "--files" && i + 1 < argc) files = std::atol(argv[++i]);
        else if (a == "--reps" && i + 1 < argc) reps = std::atoi(argv[++i]);
        else if (a == "--only" && i + 1 < argc) only = argv[++i];
        else if (a == "--cold") cold = true;
        else {
            std::fprintf(stderr, "usage: walker_bench [--keep DIR] [--files N] [--reps R] [--cold] [--only LIST]\n");
            return 2;
        }
    }
    auto wants = [&](const char* what) { return ("," + only + ",").find("," + std::string(what) + ",") != std::string::npos; };
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    const std::string bin = std::string(self).substr(0, std::string(self).rfind('/'));
    const std::string program = bin + "/ploverix";
    std::string base = keep;
    if (base.empty()) {
        char tmpl[] = "/tmp/walker-bench-XXXXXX";
        if (!::mkdtemp(tmpl)) return 1;
        base = tmpl;
    }
    bench::makeDir(base);
    const std::string out = base + "/out", runtime = base + "/runtime";
    bench::makeDir(runtime);
    ::chmod(runtime.c_str(), 0700);
    cpu_set_t set;
    CPU_ZERO(&set);
    sched_getaffinity(0, sizeof set, &set);
    const int cores = CPU_COUNT(&set);
    const bool gdu = have("gdu");
    if (!gdu) std::printf("note: gdu is missing (Debian's package gdu): its rows are left out\n");
    if (cold && ::geteuid() != 0) {
        std::printf("note: --cold needs root to drop the caches: the cold rows are left out\n");
        cold = false;
    }
    // The program as a user runs it, on `threads` walk threads (0: its default).
    auto whole = [&](const std::string& tree, int threads = 0) {
        return "env -u DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR=" + quote(runtime) +
               (threads ? " PLOVERIX_WALK_THREADS=" + std::to_string(threads) : std::string()) + " sh -c " +
               quote("rm -rf " + quote(out) + " && mkdir " + quote(out) + " && exec " + quote(program) +
                     " -t -w -q -o " + quote(out) + " " + quote(tree));
    };
    auto du = [](const std::string& tree) { return "du -sx --apparent-size " + quote(tree); };
    auto gduOf = [](const std::string& tree) { return "gdu -n -p -x " + quote(tree); };
    auto floorOf = [&](const std::string& tree, int threads) {
        return quote(self) + " --floor " + quote(tree) + " " + std::to_string(threads);
    };
    std::printf("%d cores; medians of %d pairs, warm cache unless said\n", cores, reps);

    const bool allReal = wants("real");
    if (allReal || wants("one") || wants("cold")) {
        const std::string real = ensure(base, "real", [&](const std::string& r) { bench::realTree(r, files, true); });
        describe(real);
        if (allReal) {
            pair("real-shaped: whole / du, all cores", whole(real), du(real), reps, 0.16);
            if (gdu) pair("real-shaped: whole / gdu, all cores", whole(real), gduOf(real), reps, 0.55);
            if (cores >= 8) pair("real-shaped: whole / du, 8 cores", cpus(8) + whole(real), cpus(8) + du(real), reps, 0.22);
            pair("real-shaped: whole / du, 2 cores", cpus(2) + whole(real), cpus(2) + du(real), reps, 0.55);
        }
        if (allReal || wants("one")) {
            pair("real-shaped: whole, one walk thread / du", whole(real, 1), du(real), reps, 0.95);
            pair("real-shaped: floor, one thread / du", floorOf(real, 1), du(real), reps, -1);
        }
        if (allReal) {
            pair("real-shaped: floor / du, all cores", floorOf(real, cores), du(real), reps, -1);
            pair("real-shaped: whole / floor, all cores", whole(real), floorOf(real, cores), reps, -1);
        }
        if (cold && (allReal || wants("cold"))) {
            pair("real-shaped, caches dropped: whole / du", whole(real), du(real), reps, 0.10, true);
            if (gdu) pair("real-shaped, caches dropped: whole / gdu", whole(real), gduOf(real), reps, 0.8, true);
            // What the device gives: the floor cannot wait for the disk any less than this.
            for (int t : {cores, 2 * cores, 4 * cores})
                pair("real-shaped, caches dropped: floor, " + std::to_string(t) + " threads / du", floorOf(real, t),
                     du(real), reps, -1, true);
            // The program's walk reading from the disk runs two workers a CPU; the floor beside it is
            // the one on four a CPU, the fastest the device gave.
            pair("real-shaped, caches dropped: whole / floor, " + std::to_string(4 * cores) + " threads", whole(real),
                 floorOf(real, 4 * cores), reps, -1, true);
        } else if (wants("cold")) {
            std::printf("note: the cold rows need --cold (as root)\n");
        }
        // The default against each thread count: a ratio above 1 is a count faster than the default.
        if (allReal)
            for (int t : {2, 4, 6, 8, 12, cores})
                if (t <= cores) pair("real-shaped: default threads / " + std::to_string(t) + " threads", whole(real), whole(real, t), reps, 1.0);
    }
    if (wants("four")) {
        const std::string four = ensure(base, "four", [&](const std::string& r) { bench::smallFolders(r, files); });
        describe(four);
        pair("4 per folder: whole / du", whole(four), du(four), reps, 0.20);
        if (gdu) pair("4 per folder: whole / gdu", whole(four), gduOf(four), reps, 0.6);
    }
    if (wants("deep")) {
        const std::string deep = ensure(base, "deep", [&](const std::string& r) { bench::realTree(r, files); });
        describe(deep);
        pair("deep chains: whole / du", whole(deep), du(deep), reps, 0.20);
        if (gdu) pair("deep chains: whole / gdu", whole(deep), gduOf(deep), reps, -1);
    }
    if (wants("flat")) {
        for (const long size : {70000L, 300000L}) {
            const std::string name = "flat" + std::to_string(size / 1000) + "k";
            const std::string flat = ensure(base, name, [&](const std::string& r) { bench::flatFolder(r, size, false); });
            pair("one folder of " + std::to_string(size) + " files: whole / du", whole(flat), du(flat), reps, 1.0);
        }
    }
    // Memory: the peak of a run above that of a run over an empty folder.
    std::vector<std::pair<std::string, std::string>> memory;
    if (allReal) memory.push_back({"real-shaped", base + "/real"});
    if (wants("types")) {
        const std::string types = ensure(base, "types", [&](const std::string& r) { bench::flatFolder(r, 100000, true); });
        memory.push_back({"one folder of 100,000 types", types});
        pair("100,000 types: whole / du", whole(types), du(types), reps, -1);
    }
    const std::string empty = base + "/empty";
    bench::makeDir(empty);
    const Run idle = timed(whole(empty));
    for (const auto& [what, tree] : memory) {
        std::printf("load %.1f: memory of %s ...\n", loadNow(), what.c_str());
        std::vector<double> peaks;
        for (int r = 0; r < 3; ++r) peaks.push_back(double(timed(whole(tree)).maxRssKb - idle.maxRssKb) / 1024);
        g_rows.push_back({"memory above idle: " + what, "", "", loadNow(), median(peaks), 0, what[0] == 'r' ? 48.0 : 64.0,
                          0, 0, 0, 0});
    }

    std::printf("\n%-60s %6s %8s %8s %9s %9s %8s %8s\n", "figure", "load", "ratio", "goal", "A wall s", "B wall s",
                "A cpu s", "cpu A/B");
    for (const Row& r : g_rows) {
        if (r.figure.rfind("memory", 0) == 0) {
            std::printf("%-60s %6.1f %7.1fM %7.0fM\n", r.figure.c_str(), r.load, r.ratio, r.goal);
            continue;
        }
        char goal[16] = "";
        if (r.goal > 0) std::snprintf(goal, sizeof goal, "%.2f", r.goal);
        std::printf("%-60s %6.1f %8.3f %8s %9.3f %9.3f %8.2f %8.2f\n", r.figure.c_str(), r.load, r.ratio, goal, r.aWall,
                    r.bWall, r.aCpu, r.cpuRatio);
    }
    if (keep.empty()) std::system(("rm -rf " + quote(base)).c_str());
    return 0;
}
