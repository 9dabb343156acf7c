// Walk throughput on a generated tree, side by side with du and find in the same run.
//
//   walk_bench [--files N] [--keep DIR] [--reps R]
//
// Generates a tree once (N files, default 200,000, over ~2,000 skewed types, deep and
// wide folders, sparse files for large sizes) in a temporary folder, or reuses the one
// in DIR (generating it there first when DIR holds none). Then, warm cache, it times
// `du -sx --apparent-size`, `find -printf '%s %f\n'` and FindFilesUnicode over the
// system enumeration with no window (median of R repetitions), and the walk's own
// share: FindFilesUnicode over the same listing replayed from memory.
// This is a measuring tool, not product code: it builds the tree with POSIX calls.

#include "BenchSupport.h"
#include "census/FindFilesUnicode.h"
#include "census/Tally.h"
#include "system/services/WinPath.h"

#include "../tests/support/FakeServices.h"

#include <QHash>
#include <QString>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using bench::Clock;
using bench::seconds;
using bench::median;
using bench::makeDir;
using bench::Skewed;




// Both generate and survey fill one. dirs includes the root, bytes sums apparent sizes (a sparse
// file counts in full), and types counts distinct lower-case types, with the empty type as one.
struct TreeFacts {
    long long files = 0, dirs = 0, bytes = 0, types = 0;
};

const char* kCommonTypes[] = {
    "txt", "jpg", "png", "c", "h", "cpp", "hpp", "py", "js", "json", "xml", "html", "css", "md", "pdf",
    "doc", "docx", "xls", "xlsx", "mp3", "mp4", "mkv", "zip", "gz", "tar", "so", "a", "o", "dll", "exe",
    "log", "ini", "conf", "cfg", "yml", "yaml", "rs", "go", "java", "class", "jar", "sh", "pl", "rb",
    "svg", "gif", "bmp", "tif", "wav", "flac", "iso", "img", "db", "sqlite", "bak", "tmp", "po", "mo",
    "ttf", "otf"};



// The seed is fixed, so the draws repeat from run to run. Their order is part of the tree's
// definition: one rng() call more or less changes everything made after it.
TreeFacts generate(const std::string& root, long long files) {
    std::mt19937_64 rng(12345);
    TreeFacts facts;

    std::vector<std::string> types(kCommonTypes, kCommonTypes + std::size(kCommonTypes));
    // Fills the list up to 2000 with "x" and i in base 36, lowest digit first: 0 gives "x", 1
    // gives "x1", 36 gives "x01". 778 gives "xml", which is already in the list; facts.types
    // counts a set, so a name listed twice still counts once.
    for (int i = 0; types.size() < 2000; ++i) {
        std::string t = "x";
        for (int v = i; v; v /= 36) t += "0123456789abcdefghijklmnopqrstuvwxyz"[v % 36];
        types.push_back(t);
    }
    const Skewed typeChoice(types.size(), 1.1);

    // Folders: mostly under a random earlier one (wide), often under the last one made
    // (chains), and now and then a chain a hundred levels deep.
    const long long dirCount = std::max(50LL, files / 25);
    std::vector<std::string> dirs{root};
    makeDir(root);
    for (long long d = 1; d < dirCount; ++d) {
        std::string parent;
        // The inner loop uses up folder numbers too, and the outer ++d then skips one more: the
        // chain from 997 makes folders for 997 to 1096, and the next folder is 1098. The list
        // therefore ends shorter than dirCount (7993 for 8000), and the count is taken from
        // dirs.size().
        if (d % 997 == 0) {
            std::string p = dirs[rng() % dirs.size()];
            for (int k = 0; k < 100 && d < dirCount; ++k, ++d) {
                p += "/deep" + std::to_string(k);
                makeDir(p);
                dirs.push_back(p);
            }
            continue;
        }
        // Three in ten go under the last folder made. Right after a chain that is its deepest
        // folder, so the tree can grow below a hundred levels.
        parent = (rng() % 10 < 3) ? dirs.back() : dirs[rng() % dirs.size()];
        std::string name = "d" + std::to_string(d);
        // Blanks and dots in folder names check that paths survive quoting and that a folder's dot
        // is not taken for a type. Number 3850 gets both: "d3850 with space.dotted".
        if (d % 50 == 0) name += " with space";
        if (d % 77 == 0) name += ".dotted";
        const std::string p = parent + "/" + name;
        if (!makeDir(p)) {
            std::perror(p.c_str());
            std::exit(1);
        }
        dirs.push_back(p);
    }
    facts.dirs = (long long)dirs.size();
    const Skewed dirChoice(dirs.size(), 0.9);

    std::set<std::string> typesUsed;
    for (long long i = 0; i < files; ++i) {
        const std::string& dir = (rng() % 10 < 7) ? dirs[dirChoice.pick(rng)] : dirs[rng() % dirs.size()];
        std::string type = types[typeChoice.pick(rng)];
        // One draw decides the kind of name: 0 a dotfile, 1 to 4 no type, 5 to 9 an upper-case
        // type, the rest a plain lower-case one.
        const unsigned r = unsigned(rng() % 100);
        // Sizes spread over magnitudes; one in 20,000 is a sparse giant of 4-64 GiB.
        long long size = (1LL << (rng() % 24)) + (long long)(rng() % 1024) - 1;
        if (rng() % 20000 == 0) size = (4LL << 30) + (long long)(rng() % (60LL << 30));
        // Drawn last, so it also overrides a giant: about one file in 50 is empty.
        if (rng() % 50 == 0) size = 0;

        int fd = -1;
        if (r == 0) {
            // A dotfile: its type is the rest of its name. Once per folder each.
            static const char* dotNames[] = {"profile", "bashrc", "gitignore", "env", "config", "history"};
            type = dotNames[rng() % std::size(dotNames)];
            // O_EXCL makes a second dotfile of the same name in this folder fail. fd then stays
            // -1, and the block below draws a new type and makes an "f<i>" file instead, so each
            // round still adds exactly one file.
            fd = ::open((dir + "/." + type).c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        }
        if (fd < 0) {
            std::string name;
            if (r == 0) type = types[typeChoice.pick(rng)];
            if (r > 0 && r < 5) {
                name = "README" + std::to_string(i);  // no type
                type.clear();
            } else {
                // "f12.TXT" must count as the same type as "f13.txt"; the set below and survey
                // both fold to lower case.
                if (r >= 5 && r < 10) std::transform(type.begin(), type.end(), type.begin(), ::toupper);
                name = "f" + std::to_string(i) + "." + type;
            }
            fd = ::open((dir + "/" + name).c_str(), O_CREAT | O_WRONLY | O_TRUNC | O_CLOEXEC, 0644);
        }
        // ftruncate sets the size without writing data, which keeps the files sparse. An empty
        // file needs no call, as the open already left it at length 0.
        if (fd < 0 || (size > 0 && ::ftruncate(fd, size) != 0)) {
            std::perror(dir.c_str());
            std::exit(1);
        }
        ::close(fd);
        std::string folded = type;
        std::transform(folded.begin(), folded.end(), folded.begin(), ::tolower);
        typesUsed.insert(folded);
        facts.files++;
        facts.bytes += size;
    }
    facts.types = (long long)typesUsed.size();
    return facts;
}

// The facts of an existing tree, read with POSIX calls, independent of the walk.
TreeFacts survey(const std::string& root) {
    TreeFacts f;
    std::set<std::string> types;
    // Folders still to read wait on this list instead of in recursive calls, and each is closed
    // before the next is opened, so a deep tree takes neither stack nor descriptors.
    std::vector<std::string> stack{root};
    while (!stack.empty()) {
        const std::string d = stack.back();
        stack.pop_back();
        DIR* dir = ::opendir(d.c_str());
        if (!dir) continue;
        f.dirs++;
        while (dirent* e = ::readdir(dir)) {
            const std::string n = e->d_name;
            if (n == "." || n == "..") continue;
            struct stat st;
            // lstat does not follow links: a link counts as a file with its own size, and a link
            // to a folder cannot lead the survey round in a circle.
            if (::lstat((d + "/" + n).c_str(), &st) != 0) continue;
            if (S_ISDIR(st.st_mode)) {
                stack.push_back(d + "/" + n);
                continue;
            }
            f.files++;
            f.bytes += st.st_size;
            // The same rule as the walk's lastDot: the type is what follows the last dot.
            // ".profile" gives "profile"; a name without a dot, or ending in one, gives the empty
            // type.
            const size_t dot = n.rfind('.');
            std::string t = dot == std::string::npos ? std::string() : n.substr(dot + 1);
            std::transform(t.begin(), t.end(), t.begin(), ::tolower);
            types.insert(t);
        }
        ::closedir(dir);
    }
    f.types = (long long)types.size();
    return f;
}

// Wall-clock time, including the start of the shell and the command. A failing command is only
// noted; its time still goes into the median.
double timeCommand(const std::string& cmd) {
    const auto t0 = Clock::now();
    const int rc = std::system(cmd.c_str());
    const double s = seconds(Clock::now() - t0);
    if (rc != 0) std::fprintf(stderr, "note: \"%s\" exited with %d\n", cmd.c_str(), rc);
    return s;
}

// The same listing as the system gives, replayed from memory: what the walk itself
// costs per entry, without the file system.
class Replay : public fake::Services {
public:
    // One entry, already converted to the form the walk receives, so that replaying it is little
    // more than a copy.
    struct Item {
        std::u16string name;
        win::DWORD attributes, high, low;
    };

    // Reads linuxDir and everything below it into listings. winDir must end in "\", because the
    // key is winDir followed by "*", exactly the pattern the walk builds for that folder.
    void record(const std::string& linuxDir, const QString& winDir) {
        std::vector<Item> items;
        std::vector<std::pair<std::string, QString>> subs;
        if (DIR* dir = ::opendir(linuxDir.c_str())) {
            while (dirent* e = ::readdir(dir)) {
                const std::string n = e->d_name;
                struct stat st;
                if (::lstat((linuxDir + "/" + n).c_str(), &st) != 0) continue;
                // The converted name goes into both the entry and the sub-folder's key, so the
                // path the walk puts together from listed names finds its listing again.
                const QString wn = win::nameFromBytes(n.data(), n.size());
                Item it{wn.toStdU16String(), 0, 0, 0};
                if (S_ISDIR(st.st_mode)) {
                    it.attributes = win::FILE_ATTRIBUTE_DIRECTORY;
                    // "." and ".." stay in the listing, so the walk pays for passing over them,
                    // but they are not descended into: the recursion would not end.
                    if (n != "." && n != "..") subs.push_back({linuxDir + "/" + n, winDir + wn + "\\"});
                } else {
                    it.attributes = win::FILE_ATTRIBUTE_NORMAL;
                    // The size is split into 32-bit halves that the walk joins again: 5 GiB
                    // becomes high 1, low 1073741824.
                    it.high = win::DWORD(uint64_t(st.st_size) >> 32);
                    it.low = win::DWORD(uint64_t(st.st_size));
                }
                items.push_back(std::move(it));
            }
            ::closedir(dir);
        }
        // The index is taken before the push, so it is the position this folder's entries are
        // about to get.
        listings_.insert(winDir + "*", int(dirs_.size()));
        dirs_.push_back(std::move(items));
        // Only after closedir, so one descriptor is open at a time however deep the tree is.
        for (auto& [l, w] : subs) record(l, w);
    }

    // Counts folders, "." and ".." as well as files: everything the walk is handed.
    long long entries() const {
        long long n = 0;
        for (const auto& d : dirs_) n += (long long)d.size();
        return n;
    }

    // The handle is the position in open_ plus one. The first entry is delivered here, so the
    // stored cursor starts at 1. A folder that was not recorded, or that could not be read, gives
    // the invalid handle.
    win::HANDLE FindFirstFileW(const QString& pattern, win::WIN32_FIND_DATAW* data) override {
        const int d = listings_.value(pattern, -1);
        if (d < 0 || dirs_[size_t(d)].empty()) return win::INVALID_HANDLE_VALUE;
        open_.push_back({d, 1});
        fill(dirs_[size_t(d)][0], data);
        return win::HANDLE(open_.size());
    }
    win::BOOL FindNextFileW(win::HANDLE h, win::WIN32_FIND_DATAW* data) override {
        // Bound by reference, so next++ moves the stored cursor. The handle must come from
        // FindFirstFileW since the last rewind; it is not checked.
        auto& [d, next] = open_[size_t(h - 1)];
        const auto& items = dirs_[size_t(d)];
        if (next >= items.size()) return 0;
        fill(items[next++], data);
        return 1;
    }
    // The slot stays in use, so open_ grows by one per folder listed until rewind empties it.
    win::BOOL FindClose(win::HANDLE) override { return 1; }
    // Makes every handle given out so far invalid; call it only between walks.
    void rewind() { open_.clear(); }

private:
    static void fill(const Item& it, win::WIN32_FIND_DATAW* data) {
        data->dwFileAttributes = it.attributes;
        data->nFileSizeHigh = it.high;
        data->nFileSizeLow = it.low;
        std::memcpy(data->cFileName, it.name.data(), it.name.size() * sizeof(char16_t));
        // The walk reuses one data block for all entries. Without the terminator, "a.c" after
        // "README12" would read as "a.cDME12".
        data->cFileName[it.name.size()] = u'\0';
    }

    // From a folder's pattern, such as "B:\d1\*", to its index in dirs_.
    QHash<QString, int> listings_;
    std::vector<std::vector<Item>> dirs_;
    // One pair per search begun: the listing's index in dirs_ and the next entry to deliver.
    std::vector<std::pair<int, size_t>> open_;
};

struct WalkRun {
    double seconds = 0;
    int32_t files = 0;
    int64_t bytes = 0;
    int32_t types = 0;
    census::WalkError error = census::WalkError::None;
};

// Runs one timed walk with a fresh tally, so repetitions do not add up. It reads through whatever
// win::services() gives at the time: the system, or the replay while its override is in place.
WalkRun walkOnce(const QString& root) {
    census::Tally tally;
    census::ResetTally(tally);
    // ResetTally leaves this field alone. -1 matches the LastTypeIndex it sets, meaning that no
    // types are known and none are shown.
    tally.ShownTypeCount = -1;
    int32_t files = 0;
    const census::WalkUi headless;
    const auto t0 = Clock::now();
    const census::WalkResult r = census::FindFilesUnicode(tally, root, QStringLiteral("*"), files, headless);
    WalkRun w;
    w.seconds = seconds(Clock::now() - t0);
    w.files = files;
    w.bytes = r.bytes;
    // LastTypeIndex counts from 0 and is -1 for no types, hence the + 1.
    w.types = tally.LastTypeIndex + 1;
    w.error = r.error;
    return w;
}

std::string shellQuote(const std::string& s) {
    // Inside single quotes the shell takes everything literally except the quote itself, which is
    // closed, escaped and reopened: it's becomes 'it'\''s'.
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

void usage() {
    std::fprintf(stderr, "usage: walk_bench [--files N] [--keep DIR] [--reps R]\n");
    std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
    long long files = 200000;
    int reps = 5;
    std::string keep;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--files" && i + 1 < argc) files = std::atoll(argv[++i]);
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (a == "--reps" && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
        else usage();
    }
    // atoll gives 0 for text that is no number, so such a --files ends here too.
    if (files < 1) usage();

    std::string base = keep;
    if (base.empty()) {
        std::string tmpl = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") + "/walk_bench.XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            return 1;
        }
        base = tmpl;
    } else {
        makeDir(base);
    }
    char resolved[PATH_MAX];
    // Makes a relative --keep absolute and resolves links before any other path is built from it.
    // The folder must exist by now, hence the mkdtemp or makeDir above.
    if (!::realpath(base.c_str(), resolved)) {
        std::perror(base.c_str());
        return 1;
    }
    base = resolved;
    const std::string tree = base + "/tree";
    // Holds the N the tree was made for. It lies beside the tree, not in it, so no count includes
    // it.
    const std::string marker = base + "/tree.files";

    TreeFacts facts;
    long long markedFiles = 0;
    if (FILE* m = std::fopen(marker.c_str(), "r")) {
        // A missing or unreadable marker leaves 0, which never equals files (at least 1), so the
        // tree is generated.
        if (std::fscanf(m, "%lld", &markedFiles) != 1) markedFiles = 0;
        std::fclose(m);
    }
    if (markedFiles == files) {
        facts = survey(tree);
        std::printf("tree: %s (reused)\n", tree.c_str());
    } else {
        if (markedFiles != 0) std::system(("rm -rf " + shellQuote(tree)).c_str());
        const auto t0 = Clock::now();
        generate(tree, files);
        // The facts come from the disk for a new tree as well as a reused one; generate's own
        // result is not used.
        facts = survey(tree);
        // Written only once the tree is complete: generate ends the program when it fails, so this
        // N is never recorded for a tree that was not finished.
        if (FILE* m = std::fopen(marker.c_str(), "w")) {
            std::fprintf(m, "%lld\n", files);
            std::fclose(m);
        }
        std::printf("tree: %s (generated in %.1f s)\n", tree.c_str(), seconds(Clock::now() - t0));
    }
    std::printf("      %lld files, %lld folders, %lld types, %lld bytes\n", facts.files, facts.dirs, facts.types,
                facts.bytes);

    bool ok = false;
    QString root = win::fromLinuxPath(QByteArray::fromStdString(tree), &ok);
    if (!ok) {
        std::fprintf(stderr, "no drive letter holds %s\n", tree.c_str());
        return 1;
    }
    // The walk appends "*" and folder names directly to the root, so without the final "\" it
    // would ask for "tree*" instead of the folder's contents.
    if (!root.endsWith(QLatin1Char('\\'))) root += QLatin1Char('\\');

    const std::string du = "du -sx --apparent-size " + shellQuote(tree) + " > /dev/null";
    const std::string find = "find " + shellQuote(tree) + " -printf '%s %f\\n' > /dev/null";
    timeCommand(find);  // warm the caches once
    std::vector<double> duT, findT, walkT;
    WalkRun last;
    // The three take turns within each repetition, so a change in the machine's load affects them
    // alike instead of falling on one.
    for (int r = 0; r < reps; ++r) {
        duT.push_back(timeCommand(du));
        findT.push_back(timeCommand(find));
        last = walkOnce(root);
        walkT.push_back(last.seconds);
    }
    const double d = median(duT), f = median(findT), w = median(walkT);
    // du and find are rated by the survey's file count, the walk by its own.
    const double n = double(facts.files);
    std::printf("\nmedian of %d, warm cache       seconds      files/s\n", reps);
    std::printf("du -sx --apparent-size     %9.3f %12.0f\n", d, n / d);
    std::printf("find -printf '%%s %%f\\n'     %9.3f %12.0f   find/du %.2f\n", f, n / f, f / d);
    std::printf("FindFilesUnicode           %9.3f %12.0f   walk/du %.2f   walk/find %.2f\n", w,
                double(last.files) / w, w / d, w / f);
    std::printf("  walk counted %d files, %d types, %lld bytes%s\n", last.files, last.types, (long long)last.bytes,
                last.error != census::WalkError::None ? " (stopped by an overflow)" : "");
    // No files at all is reported apart from a miscount. Otherwise files, bytes and types must all
    // agree with the survey; a mismatch is printed but does not change the exit code.
    if (last.files == 0 && facts.files > 0)
        std::printf("  (the system enumeration reported nothing: is it in place on this branch?)\n");
    else if (last.files != facts.files || last.bytes != facts.bytes || last.types != facts.types)
        std::printf("  MISMATCH against the tree's own survey\n");
    else
        std::printf("  matches the tree's own survey\n");

    // The walk's own cost: the same listing from memory.
    Replay replay;
    // The drive is only a label, but it must be the same root that walkOnce gets below. Recording
    // reads the disk and stays outside the timing.
    replay.record(tree, QStringLiteral("B:\\"));
    std::vector<double> memT;
    WalkRun mem;
    {
        // Inside this block the walk gets its services from the replay; the code being timed is
        // the same as before.
        win::ServicesOverride use(replay);
        // At least five repetitions, even with --reps 1.
        for (int r = 0; r < std::max(reps, 5); ++r) {
            replay.rewind();
            mem = walkOnce(QStringLiteral("B:\\"));
            memT.push_back(mem.seconds);
        }
    }
    const double m = median(memT);
    // Per entry means everything listed, not only files: 0.05 s over 250,000 entries is 200 ns.
    std::printf("walk over an in-memory listing: %.3f s, %.0f ns per entry, %.0f files/s consumed (%d files)\n", m,
                m * 1e9 / double(replay.entries()), double(mem.files) / m, mem.files);

    // Only the temporary folder is deleted. A --keep folder stays with its marker, which lets the
    // next run with the same N skip generating.
    if (keep.empty()) {
        std::system(("rm -rf " + shellQuote(base)).c_str());
    } else {
        std::printf("tree kept in %s for the next run (--keep %s)\n", tree.c_str(), keep.c_str());
    }
    return 0;
}
