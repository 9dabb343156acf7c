// Where each type lives: the largest files and the folders holding most of a type's
// bytes directly, the earliest met winning equal sizes, and no folder's path asked for
// unless one of its entries is kept.
#include "census/TypePlaces.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace {

struct File {
    int32_t type;
    int64_t bytes;
    const char* name;
};
struct Folder {
    const char* path;
    std::vector<File> files;
};

census::KeptPlaces keep(int n, const std::vector<Folder>& folders, size_t types, int* asked = nullptr) {
    census::PlacesKeeper keeper(n);
    for (const Folder& f : folders) {
        keeper.beginFolder([&f, asked] {
            if (asked) ++*asked;
            return QByteArray(f.path);
        });
        for (const File& file : f.files) keeper.addFile(file.type, file.bytes, [&] { return QByteArray(file.name); });
        keeper.endFolder();
    }
    return keeper.take(types);
}

std::string listed(const census::KeptPlaces& kept, std::span<const census::Place> places) {
    std::string s;
    for (const census::Place& p : places)
        s += (s.empty() ? "" : " ") + kept.tree->path(p.node).toStdString() + "=" + std::to_string(p.bytes) +
             (p.files ? "/" + std::to_string(p.files) : "");
    return s;
}

// Catches: a smaller file kept over a larger one, a later file of equal size taking the
// place of an earlier one, types mixed up, a folder's bytes counted from another type or
// from the folders below it, the root's files named "//x".
TEST(TypePlaces, KeepsTheLargestAndTheEarliestOfEqualSizes) {
    const std::vector<Folder> tree = {
        {"/", {{0, 5, "r.a"}}},
        {"/t", {{0, 7, "x.a"}, {1, 100, "big.b"}, {0, 7, "y.a"}, {0, 2, "z.a"}}},
        {"/t/sub", {{0, 7, "late.a"}, {0, 9, "nine.a"}}},
        {"/u", {{0, 3, "p.a"}, {0, 13, "q.a"}}},
        {"/v", {{2, 0, "empty.c"}}},
        {"/w", {{0, 7, "tie.a"}}},
    };
    const census::KeptPlaces got = keep(3, tree, 3);
    ASSERT_EQ(got.byType.size(), 3u);
    struct Case {
        size_t type;
        const char *files, *folders;
    } cases[] = {
        // Four files of 7 bytes: the two met first stay, "late.a" and "tie.a" do not.
        {0, "/u/q.a=13 /t/sub/nine.a=9 /t/x.a=7", "/t=16/3 /t/sub=16/2 /u=16/2"},
        {1, "/t/big.b=100", "/t=100/1"},
        {2, "/v/empty.c=0", "/v=0/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(listed(got, got.byType[c.type].largestFiles), c.files);
        EXPECT_EQ(listed(got, got.byType[c.type].topFolders), c.folders);
    }
    // Ties of folders go to the first met; a fourth folder of as many bytes stays out.
    const census::KeptPlaces one = keep(1, tree, 3);
    EXPECT_EQ(listed(one, one.byType[0].topFolders), "/t=16/3");
    EXPECT_EQ(listed(one, one.byType[0].largestFiles), "/u/q.a=13");
}

// Catches: a keeper that asks (and so keeps) every folder's path: on a long run of
// folders whose files never get into a top, the memory would follow the folders.
TEST(TypePlaces, AsksAFoldersPathOnlyWhenOneOfItsEntriesIsKept) {
    std::vector<Folder> tree = {{"/big", {{0, 1000, "a.x"}, {0, 999, "b.x"}}}};
    std::vector<std::string> paths;
    for (int i = 0; i < 1000; ++i) paths.push_back("/small" + std::to_string(i));
    for (const std::string& p : paths) tree.push_back({p.c_str(), {{0, 1, "s.x"}}});
    int asked = 0;
    const census::KeptPlaces got = keep(1, tree, 1, &asked);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(listed(got, got.byType[0].topFolders), "/big=1999/2");
    EXPECT_EQ(listed(got, got.byType[0].largestFiles), "/big/a.x=1000");
    // Types never met have empty lists; none kept with a count of 0.
    EXPECT_TRUE(keep(3, tree, 2).byType[1].largestFiles.empty());
    EXPECT_TRUE(keep(0, tree, 1).byType[0].topFolders.empty());
}

// Catches: a keeper that grows without end in a folder of ever new types (the walk's
// memory bound lost), or hands on lists of a walk that gave places up.
TEST(TypePlaces, GivesPlacesUpPastTheTypesItCanHold) {
    for (const size_t types : {census::kPlacesMaxTypes, census::kPlacesMaxTypes + 1}) {
        census::PlacesKeeper keeper(10);
        keeper.beginFolder([] { return QByteArray("/t"); });
        for (size_t t = 0; t < types; ++t) keeper.addFile(int32_t(t), 5, [] { return QByteArray("f"); });
        keeper.endFolder();
        const census::KeptPlaces got = keeper.take(types);
        if (types == census::kPlacesMaxTypes) {
            ASSERT_EQ(got.byType.size(), types);
            EXPECT_EQ(listed(got, got.byType.back().largestFiles), "/t/f=5");
        } else {
            EXPECT_TRUE(got.byType.empty());
        }
    }
}

// Catches: a kept file named by another's name once the names given up are cleared
// away, a list cut to fewer places past the budget that keeps other than the largest
// (or the earliest of equal ones), and a folder's sum taken from another type.
TEST(TypePlaces, KeepsTheTopUnderABudgetAsAnIndependentCountDoes) {
    struct Case {
        const char* what;
        int types, files, folders, n;
        int64_t budget;
    } cases[] = {
        // Ever larger files of one type: each new one puts an earlier one out.
        {"one type, every file larger than the last", 1, 40000, 7, 3, census::kPlacesBudget},
        {"many types past a small budget", 3000, 24000, 40, 10, int64_t(400) << 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Sizes from a fixed sequence, many equal; names long enough to be given up by the
        // hundred kilobytes.
        struct F {
            int32_t type;
            int64_t bytes;
            std::string name;
        };
        std::vector<std::vector<F>> tree(size_t(c.folders));
        uint64_t x = 12345;
        for (int i = 0; i < c.files; ++i) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            const int64_t bytes = c.types == 1 ? i : int64_t((x >> 33) % 50);
            tree[size_t(i % c.folders)].push_back(
                {int32_t((x >> 20) % uint64_t(c.types)), bytes, "a-rather-long-file-name-" + std::to_string(i)});
        }
        census::PlacesKeeper keeper(c.n, c.budget);
        for (size_t d = 0; d < tree.size(); ++d) {
            keeper.beginFolder([d] { return QByteArray("/d") + QByteArray::number(qsizetype(d)); });
            for (const F& f : tree[d]) keeper.addFile(f.type, f.bytes, [&] { return QByteArray::fromStdString(f.name); });
            keeper.endFolder();
        }
        const size_t n = size_t(keeper.perType());
        if (c.types > 1) EXPECT_LT(n, size_t(c.n));  // the budget was passed
        const census::KeptPlaces got = keeper.take(size_t(c.types));
        // The independent count: every file and every folder's sum, sorted.
        std::vector<std::vector<std::tuple<int64_t, int64_t, std::string>>> files(size_t(c.types)), folders(files.size());
        int64_t order = 0;
        for (size_t d = 0; d < tree.size(); ++d) {
            std::map<int32_t, std::pair<int64_t, int64_t>> sums;
            for (const F& f : tree[d]) {
                files[size_t(f.type)].emplace_back(-f.bytes, order++, "/d" + std::to_string(d) + "/" + f.name);
                sums[f.type].first += f.bytes;
                ++sums[f.type].second;
            }
            for (const auto& [type, sum] : sums)
                folders[size_t(type)].emplace_back(-sum.first, int64_t(d),
                                                   "/d" + std::to_string(d) + "=" + std::to_string(sum.first) + "/" +
                                                       std::to_string(sum.second));
        }
        ASSERT_EQ(got.byType.size(), size_t(c.types));
        for (size_t t = 0; t < files.size(); ++t) {
            std::sort(files[t].begin(), files[t].end());
            std::sort(folders[t].begin(), folders[t].end());
            std::string wantFiles, wantFolders;
            for (size_t k = 0; k < std::min(n, files[t].size()); ++k)
                wantFiles += (k ? " " : "") + std::get<2>(files[t][k]) + "=" + std::to_string(-std::get<0>(files[t][k]));
            for (size_t k = 0; k < std::min(n, folders[t].size()); ++k) wantFolders += (k ? " " : "") + std::get<2>(folders[t][k]);
            ASSERT_EQ(listed(got, got.byType[t].largestFiles), wantFiles) << "type " << t;
            ASSERT_EQ(listed(got, got.byType[t].topFolders), wantFolders) << "type " << t;
        }
    }
}

}  // namespace
