// Walk throughput of the enumeration layer against du and find on a generated tree.
//
//   enum_bench [FILES]          generate FILES files (default 200000) in a temporary
//                               folder, time du, find and the walk at several thread
//                               counts in the same run, print ratios, remove the tree
//   enum_bench gen DIR [FILES]  only generate the tree into DIR (for outside timing)
//   enum_bench walk DIR         one census walk of DIR (threads: PLOVERIX_WALK_THREADS)
//
// Not a test: it never fails, it reports.
#include "census/FindFilesUnicode.h"
#include "system/services/Drives.h"
#include "system/services/ReadAhead.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

// Seconds on a monotonic clock with an arbitrary zero, so a single value means nothing; callers
// subtract two of them.
double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Hundreds of types with case variants, folders wide and deep, a few sparse giants.
void generate(const std::string& root, long files) {
    // The fixed seed and plain remainders give the same names and sizes for the same FILES, so
    // separate runs measure like trees.
    std::mt19937_64 rng(42);
    ::mkdir(root.c_str(), 0755);
    std::vector<std::string> dirs{root};
    // The root counts as one of these: 200000 files give 5000 folders, 4999 of them made by the
    // loop, and fewer than 80 files all land in the root.
    const long folders = std::max(1L, files / 40);
    for (long i = 1; i < folders; ++i) {
        // Mostly near the recent folders (depth), sometimes anywhere (width).
        const size_t parent = rng() % 4 == 0 ? rng() % dirs.size() : dirs.size() - 1 - rng() % std::min<size_t>(dirs.size(), 8);
        // One name in 50 ends in a byte that is not valid UTF-8 and a backslash, which is an
        // ordinary character in a Linux name.
        std::string d = dirs[parent] + "/d" + std::to_string(i) + (rng() % 50 == 0 ? "\xff\\" : "");
        // Whole paths go to mkdir and open, which refuse anything beyond PATH_MAX (4096 bytes), so
        // a chain that gets too long starts again directly under the root.
        if (d.size() > 3000) d = root + "/w" + std::to_string(i);
        ::mkdir(d.c_str(), 0755);
        dirs.push_back(d);
    }
    for (long i = 0; i < files; ++i) {
        const std::string& d = dirs[rng() % dirs.size()];
        const unsigned t = unsigned(rng() % 2000);
        // Case follows the number, so each number has one spelling: 6 gives TY6, 7 gives ty7.
        std::string name = d + "/f" + std::to_string(i) + "." + (t % 3 ? "ty" : "TY") + std::to_string(t);
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) continue;
        // The cast comes before the shift because 5 << 30 does not fit in 32 bits. ftruncate sets
        // only the length, so even a 5 GiB file takes up almost no disk.
        const uint64_t size = rng() % 1000 == 0 ? (uint64_t(5) << 30) : rng() % 100000;
        if (::ftruncate(fd, off_t(size)) != 0) std::perror("ftruncate");
        ::close(fd);
    }
}

// What one walk found; main compares all three figures to see whether thread counts agree.
struct WalkFigures {
    int32_t files = 0;
    int64_t bytes = 0;
    int32_t types = 0;
};

// Mounts dir as drive T: through a one-entry drive table, walks that drive from its root into a
// fresh tally, and then takes the table away again.
WalkFigures walkOnce(const std::string& dir) {
    const std::vector<win::DriveMount> table{win::DriveMount{'T', QByteArray::fromStdString(dir), "", "", 0, 0, 0}};
    win::setDriveTableForTests(&table);
    census::Tally tally;
    census::ResetTally(tally);
    WalkFigures f;
    const census::WalkResult r = census::FindFilesUnicode(tally, "T:\\", "*", f.files, census::WalkUi{});
    f.bytes = r.bytes;
    // The field is the index of the last type, so the count is one more.
    f.types = tally.LastTypeIndex + 1;
    // The table is a local whose address was handed over, so it must be withdrawn before this
    // function returns.
    win::setDriveTableForTests(nullptr);
    return f;
}

// Runs the command three times and keeps the fastest, the run least disturbed by other load. A
// failing command is reported, but its time still counts.
double timeCommand(const std::string& cmd) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const double t0 = now();
        if (std::system(cmd.c_str()) != 0) std::fprintf(stderr, "failed: %s\n", cmd.c_str());
        best = std::min(best, now() - t0);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::string(argv[1]) == "gen") {
        generate(argv[2], argc >= 4 ? std::atol(argv[3]) : 200000);
        return 0;
    }
    if (argc >= 3 && std::string(argv[1]) == "walk") {
        const WalkFigures f = walkOnce(argv[2]);
        std::printf("%d files, %lld bytes, %d types, %d threads\n", f.files, (long long)f.bytes, f.types,
                    win::readahead::walkThreads());
        // Without an engine there are no read-ahead statistics, and the summary line above is all
        // that is printed.
        if (win::readahead::Engine* e = win::readahead::engine()) {
            const auto s = e->stats();
            std::printf("takes %llu: ready %llu, waited %llu (%.1f ms), listed by the walk %llu, relisted %llu, "
                        "folders listed by the walk while it waited %llu; "
                        "workers: lock contended %llu (%.1f ms), capped %llu; walk in take %.1f ms, of it locking %.1f ms\n",
                        (unsigned long long)s.takes, (unsigned long long)s.ready, (unsigned long long)s.waited,
                        s.waitNs / 1e6, (unsigned long long)s.listedByWalk, (unsigned long long)s.relisted,
                        (unsigned long long)s.helped,
                        (unsigned long long)s.lockContended, s.lockWaitNs / 1e6, (unsigned long long)s.cappedWaits, s.takeNs / 1e6, s.takeLockNs / 1e6);
            std::printf("walk asleep %llu times (%.1f ms); workers idle %llu times (%.1f ms); "
                        "unpredicted %llu; sub-folders of folders listed by the walk, read ahead again %llu\n",
                        (unsigned long long)s.slept, s.sleptNs / 1e6, (unsigned long long)s.idleWaits, s.idleNs / 1e6,
                        (unsigned long long)s.unpredicted, (unsigned long long)s.adopted);
        }
        return 0;
    }
    const long files = argc >= 2 ? std::atol(argv[1]) : 200000;
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/ploverix-bench-XXXXXX";
    // mkdtemp replaces the X's inside tmpl itself, so from here on tmpl names the real folder,
    // which the final rm removes together with the tree in it.
    if (!::mkdtemp(tmpl.data())) return 1;
    const std::string dir = tmpl + "/tree";
    std::printf("generating %ld files in %s ...\n", files, dir.c_str());
    generate(dir, files);

    timeCommand("du -sx --apparent-size '" + dir + "' > /dev/null");  // warm the caches
    const double du = timeCommand("du -sx --apparent-size '" + dir + "' > /dev/null");
    // Printing %s makes find read the size of every file, as du and the walk must.
    const double find = timeCommand("find '" + dir + "' -printf '%s %f\\n' > /dev/null");
    std::printf("du -sx --apparent-size: %.3f s (%.0f files/s)\n", du, files / du);
    std::printf("find -printf:           %.3f s  %.2fx du\n", find, find / du);

    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    // One thread has to come first: its figures become the reference for the later counts. A
    // machine with 16 cores adds a fifth round of 16; one with 4 still runs 8 threads.
    std::vector<int> counts{1, 2, 4, 8};
    if (cores > 8) counts.push_back(int(cores));
    WalkFigures reference;
    for (int threads : counts) {
        win::readahead::configureWalk(threads);
        WalkFigures f;
        double best = 1e9;
        for (int i = 0; i < 3; ++i) {
            const double t0 = now();
            f = walkOnce(dir);
            // The time is the best of three, while f keeps the figures of the last walk, and those
            // are the ones compared and printed.
            best = std::min(best, now() - t0);
        }
        if (threads == 1) reference = f;
        const bool same = f.files == reference.files && f.bytes == reference.bytes && f.types == reference.types;
        std::printf("walk, %2d thread(s):     %.3f s  %.2fx du  (%.0f files/s, %d files, %d types%s)\n", threads,
                    best, best / du, f.files / best, f.files, f.types, same ? "" : ", DIFFERS FROM ONE THREAD");
    }
    win::readahead::configureWalk(1);
    if (std::system(("rm -rf '" + tmpl + "'").c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", tmpl.c_str());
    return 0;
}
