// What keeping each type's places costs: the walk with places off and with each type's
// 10 largest files and top folders, timed (median of R walks, all cores, warm cache) and
// its peak memory above idle (the median of three child processes per figure, VmHWM
// against VmRSS before the walk), on a real-shaped tree, one folder of 100,000 files of 100,000 types, and
// 100,000 types of ten files each spread over 1,000 folders (every file then is in
// some top).
//
//   places_bench [--keep DIR] [--files N] [--reps R] [--largest N]
//
// Trees are generated once into DIR when given. A measuring tool: the tests never run it.

#include "BenchSupport.h"
#include "BenchTrees.h"
#include "census/FindFilesUnicode.h"
#include "system/services/Drives.h"
#include "system/services/ReadAhead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using bench::Clock;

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

struct Walked {
    double seconds = 0;
    int32_t files = 0;
    size_t types = 0, kept = 0;
};

Walked walkOnce(const std::string& root, int largest) {
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(root), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    census::Tally tally;
    census::ResetTally(tally);
    Walked w;
    census::WalkUi ui;
    ui.largest = largest;
    const auto t0 = Clock::now();
    const census::WalkResult r = census::FindFilesUnicode(tally, "T:\\", "*", w.files, ui);
    w.seconds = bench::seconds(Clock::now() - t0);
    w.types = size_t(tally.LastTypeIndex + 1);
    w.kept = r.places.places();
    win::setDriveTableForTests(nullptr);
    return w;
}

// 100,000 types of ten files each, in 1,000 folders of 1,000 files.
void spreadTypes(const std::string& root) {
    bench::makeDir(root);
    for (int d = 0; d < 1000; ++d) {
        const std::string dir = root + "/d" + std::to_string(d);
        bench::makeDir(dir);
        const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; i < 1000; ++i) {
            const long n = long(d) * 1000 + i;
            bench::touchAt(fd, "file" + std::to_string(n) + ".t" + std::to_string(n % 100000), uint64_t(n % 9000));
        }
        ::close(fd);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--child") {
        const int largest = std::atoi(argv[3]);
        win::readahead::configureWalk(int(std::max(1u, std::thread::hardware_concurrency())));
        const long idle = statusKb("VmRSS");
        const Walked w = walkOnce(argv[2], largest);
        std::printf("%ld %ld %d %zu %zu\n", idle, statusKb("VmHWM"), w.files, w.types, w.kept);
        return 0;
    }
    std::string keep;
    long files = 1000000;
    int reps = 5, largest = 10;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (a == "--files" && i + 1 < argc) files = std::atol(argv[++i]);
        else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--largest" && i + 1 < argc) largest = std::max(1, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: places_bench [--keep DIR] [--files N] [--reps R] [--largest N]\n");
            return 2;
        }
    }
    std::string dir = keep;
    if (dir.empty()) {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ploverix-places-XXXXXX";
        if (!::mkdtemp(tmpl.data())) return 1;
        dir = tmpl;
    }
    bench::makeDir(dir);
    struct Shape {
        const char* what;
        std::string root;
        void (*make)(const std::string&, long);
        const char* goal;
    } shapes[] = {
        {"real-shaped", dir + "/real-" + std::to_string(files), [](const std::string& r, long n) { bench::realTree(r, n); },
         " (goal: at most +16 MiB)"},
        {"one folder of 100,000 types", dir + "/types", [](const std::string& r, long) { bench::flatFolder(r, 100000, true); },
         " (goal: on at most 64 MiB)"},
        {"100,000 types of 10 files", dir + "/spread", [](const std::string& r, long) { spreadTypes(r); },
         " (goal: on at most 64 MiB)"},
    };
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    std::printf("%u cores, places per type %d, medians of %d walks\n", cores, largest, reps);
    for (const Shape& s : shapes) {
        struct stat st;
        if (::stat(s.root.c_str(), &st) != 0) {
            std::printf("generating %s in %s ...\n", s.what, s.root.c_str());
            std::fflush(stdout);
            s.make(s.root, files);
        }
        win::readahead::configureWalk(int(cores));
        walkOnce(s.root, 0);  // warm the caches
        double seconds[2];
        for (int on = 0; on < 2; ++on) {
            std::vector<double> t;
            for (int i = 0; i < reps; ++i) t.push_back(walkOnce(s.root, on ? largest : 0).seconds);
            seconds[on] = bench::median(t);
        }
        // The median of three processes each: the walk's threads make the peak vary.
        double mib[2];
        long counted[2][3] = {};
        for (int on = 0; on < 2; ++on) {
            const std::string cmd = std::string(argv[0]) + " --child '" + s.root + "' " + std::to_string(on ? largest : 0);
            std::vector<double> peaks;
            for (int run = 0; run < 3; ++run) {
                long idle = -1, peak = -1, f = 0, t = 0, k = 0;
                if (FILE* p = ::popen(cmd.c_str(), "r")) {
                    if (std::fscanf(p, "%ld %ld %ld %ld %ld", &idle, &peak, &f, &t, &k) != 5) idle = peak = -1;
                    ::pclose(p);
                }
                peaks.push_back(peak > 0 ? double(peak - idle) / 1024 : -1);
                counted[on][0] = f, counted[on][1] = t, counted[on][2] = k;
            }
            mib[on] = bench::median(peaks);
        }
        std::printf("%s: %ld files, %ld types, %ld places kept\n", s.what, counted[1][0], counted[1][1], counted[1][2]);
        std::printf("  walk: places off %.3f s, on %.3f s (%.2fx)\n", seconds[0], seconds[1], seconds[1] / seconds[0]);
        std::printf("  peak memory above idle: places off %.1f MiB, on %.1f MiB (%+.1f MiB)%s\n", mib[0], mib[1],
                    mib[1] - mib[0], s.goal);
        std::fflush(stdout);
    }
    win::readahead::configureWalk(0);
    if (keep.empty() && std::system(("rm -rf '" + dir + "'").c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", dir.c_str());
    return 0;
}
