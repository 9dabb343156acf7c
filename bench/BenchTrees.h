#pragma once
// Trees shaped like real disks, made by the benchmarks themselves (same seed, same tree).
//
//  - realTree: a home or source tree. Files per folder are heavy-tailed around a dozen
//    (many folders of one or two files, a few of thousands, and a handful of 10,000),
//    folders hang under folders that already have many (fan-out heavy-tailed too), a few
//    chains go 30 to 45 deep, and ~2,100 types are met with skewed frequency, spelled in
//    several cases, with names without "." and names of several dots among them.
//  - smallFolders: four files to a folder, folders a few to a parent and mostly deep.
//  - wideFolder: one folder of many sub-folders, each with one file (the memory shape).
//  All sizes are set with ftruncate: the files are sparse and the disk barely used.

#include "BenchSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace bench {

inline void touchAt(int dirFd, const std::string& name, uint64_t size) {
    const int fd = ::openat(dirFd, name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        std::perror(name.c_str());
        std::exit(1);
    }
    if (size && ::ftruncate(fd, off_t(size)) != 0) std::perror("ftruncate");
    ::close(fd);
}

struct TreeFolders {
    std::vector<std::string> paths;  // [0] is the root
    std::vector<size_t> parent;
};

inline void makeFolders(const TreeFolders& t) {
    for (const std::string& p : t.paths) makeDir(p);
}

// Files spread over the folders: counts[i] files go into folder i.
inline void fillFolders(const TreeFolders& t, const std::vector<long>& counts, std::mt19937_64& rng) {
    // ~2,100 types: the few common ones most of the files, as on real disks.
    static const char* const kCommon[] = {"c", "h", "cpp", "txt", "jpg", "png", "py", "js", "html", "o",
                                          "json", "md", "xml", "so", "gz", "pdf", "mp3", "log", "rs", "go"};
    const Skewed types(2100, 1.05);
    long serial = 0;
    std::lognormal_distribution<double> sizeOf(8.0, 2.5);
    for (size_t i = 0; i < t.paths.size(); ++i) {
        if (counts[i] == 0) continue;
        const int dir = ::open(t.paths[i].c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0) {
            std::perror(t.paths[i].c_str());
            std::exit(1);
        }
        for (long k = 0; k < counts[i]; ++k, ++serial) {
            const size_t ty = types.pick(rng);
            std::string type = ty < 20 ? kCommon[ty] : "t" + std::to_string(ty);
            // Case variants: the same type in capitals now and then, capitalised rarely.
            const unsigned v = unsigned(rng() % 20);
            if (v == 0) for (char& c : type) c = char(std::toupper(static_cast<unsigned char>(c)));
            else if (v == 1) type[0] = char(std::toupper(static_cast<unsigned char>(type[0])));
            std::string name = "f" + std::to_string(serial);
            const unsigned shape = unsigned(rng() % 100);
            if (shape < 3) name = (shape == 0 ? "Makefile" : shape == 1 ? "README" : "LICENSE") + std::to_string(serial);
            else if (shape < 5) name = "." + name + "." + type;           // hidden, and a type after it
            else if (shape < 8) name += ".tar." + type;                   // several dots
            else name += "." + type;
            const double s = sizeOf(rng);
            const uint64_t size = rng() % 100000 == 0 ? (uint64_t(3) << 30) : uint64_t(std::min(s, 1e9));
            touchAt(dir, name, size);
        }
        ::close(dir);
    }
}

// About `files` files in folders of ~12 (heavy-tailed), ~files/12 folders in all. With
// `shallow`, the chains are short and folders hang no deeper than 16, so the mean depth of
// a file is about 10, as on a home folder; otherwise deep chains make it several times that.
inline void realTree(const std::string& root, long files, bool shallow = false) {
    std::mt19937_64 rng(1234);
    TreeFolders t;
    t.paths.push_back(root);
    t.parent.push_back(0);
    const long folders = std::max(1L, files * 84 / 1000);
    // Preferential attachment: a folder is picked as parent in proportion to the
    // sub-folders it has already, plus one: a few folders get hundreds, most get none.
    std::vector<size_t> attach{0};
    std::vector<int> depth{0};
    const long chains = std::max(1L, folders / 2000);  // deep chains: node_modules, packages, build trees
    long made = 1;
    for (long c = 0; c < chains && made < folders; ++c) {
        size_t at = attach[rng() % attach.size()];
        const int length = shallow ? 3 + int(rng() % 4) : 30 + int(rng() % 16);
        for (int k = 0; k < length && made < folders; ++k, ++made) {
            t.paths.push_back(t.paths[at] + "/c" + std::to_string(made));
            t.parent.push_back(at);
            depth.push_back(depth[at] + 1);
            at = t.paths.size() - 1;
            attach.push_back(at);
        }
    }
    while (made < folders) {
        size_t parent = attach[rng() % attach.size()];
        if (t.paths[parent].size() > 3000) parent = 0;
        // Shallow: below the cut, a folder goes up until it is no deeper than 9-16.
        if (shallow)
            for (const int cut = 9 + int(rng() % 8); depth[parent] >= cut;) parent = t.parent[parent];
        t.paths.push_back(t.paths[parent] + "/d" + std::to_string(made) + (rng() % 200 == 0 ? "\xff\\" : ""));
        t.parent.push_back(parent);
        depth.push_back(depth[parent] + 1);
        attach.push_back(t.paths.size() - 1);
        attach.push_back(parent);
        ++made;
    }
    makeFolders(t);
    // Files per folder: lognormal around a dozen; a few folders of 10,000.
    std::vector<long> counts(t.paths.size(), 0);
    const long giants = files >= 200000 ? 5 : 0;
    long left = files - giants * 10000;
    std::lognormal_distribution<double> per(1.6, 1.25);
    std::vector<double> w(counts.size());
    double sum = 0;
    for (double& x : w) sum += x = per(rng);
    for (size_t i = 0; i < counts.size(); ++i) counts[i] = long(w[i] / sum * double(left));
    long given = 0;
    for (long c : counts) given += c;
    for (long r = given; r < left; ++r) ++counts[rng() % counts.size()];
    for (long g = 0; g < giants; ++g) counts[1 + rng() % (counts.size() - 1)] += 10000;
    fillFolders(t, counts, rng);
}

// `files` files, four to a folder, folders two to five under a recent parent.
inline void smallFolders(const std::string& root, long files) {
    std::mt19937_64 rng(99);
    TreeFolders t;
    t.paths.push_back(root);
    t.parent.push_back(0);
    const long folders = std::max(1L, files / 4);
    for (long i = 1; i < folders; ++i) {
        size_t parent = rng() % 3 == 0 ? rng() % t.paths.size() : t.paths.size() - 1 - rng() % std::min<size_t>(t.paths.size(), 6);
        if (t.paths[parent].size() > 3000) parent = 0;
        t.paths.push_back(t.paths[parent] + "/s" + std::to_string(i));
        t.parent.push_back(parent);
    }
    makeFolders(t);
    std::vector<long> counts(t.paths.size(), 4);
    fillFolders(t, counts, rng);
}

// One folder of `files` files; with `types`, each of a type of its own.
inline void flatFolder(const std::string& root, long files, bool types) {
    makeDir(root);
    const int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (long i = 0; i < files; ++i)
        touchAt(fd, "f" + std::to_string(i) + "." + (types ? "t" + std::to_string(i) : std::string(i % 7 ? "dat" : "log")),
                uint64_t(i % 5000));
    ::close(fd);
}

// One folder of `subfolders` sub-folders, each holding one file.
inline void wideFolder(const std::string& root, long subfolders) {
    makeDir(root);
    for (long i = 0; i < subfolders; ++i) {
        const std::string d = root + "/sub" + std::to_string(i);
        makeDir(d);
        const int fd = ::open(d.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        touchAt(fd, "x" + std::to_string(i % 50) + ".dat", uint64_t(i));
        ::close(fd);
    }
}

}  // namespace bench
