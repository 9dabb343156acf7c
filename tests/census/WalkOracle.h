#pragma once
// The one assertion of the walker: on a real tree, its result equals the one-thread walk's
// in every figure (types, spellings, order, counts, bytes, bytes on disk, the counters'
// last figures, unreadable folders and their names, folders without a descriptor), at 1,
// 2, 8 and all threads and with a cap of one entry, so the two can never drift apart;
// and where each type lives (its largest files and top folders), when asked for.

#include "census/FindFilesUnicode.h"
#include "census/TreeWalker.h"
#include "system/services/Drives.h"
#include "system/services/ReadAhead.h"


#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace walkoracle {

struct Outcome {
    std::vector<QString> names;
    std::vector<int32_t> counts;
    std::vector<int64_t> bytes, disk;
    int32_t files = 0;
    int64_t total = 0, walkBytes = 0, walkDisk = 0;
    int64_t processed = 0, types = 0;  // the counters as last told
    census::WalkError error = census::WalkError::None;
    int64_t unreadable = 0, starved = 0, cutShort = 0;
    std::vector<QByteArray> sample;
    std::vector<std::string> places;  // by tally index: each type's places as text
    bool operator==(const Outcome&) const = default;
};

// Where a walk is run: the tree is drive T:.
class Drive {
public:
    explicit Drive(const std::string& root) : table_{win::DriveMount{'T', QByteArray::fromStdString(root), "", "", 0, 0, 0}} {
        win::setDriveTableForTests(&table_);
    }
    ~Drive() { win::setDriveTableForTests(nullptr); }

private:
    std::vector<win::DriveMount> table_;
};

// What a walk tells: the last figures.
class Told final : public census::WalkProgress {
public:
    void filesCounted(int64_t n) override { files = n; }
    void typesFound(int64_t n) override { types = n; }
    void checkpoint() override {}
    void stillWaiting(std::chrono::milliseconds) override {}
    void waitingFor(const QString&) override {}
    void answered() override {}
    int64_t files = 0, types = 0;
};

// What a walk is asked to leave out or count once.
struct Asked {
    bool hardLinksOnce = false;
    const census::Exclusions* exclusions = nullptr;
    int largest = 0;  // places kept per type
};

template <class Run>
Outcome outcomeOf(Run run, const Asked& asked) {
    census::Tally tally;
    census::ResetTally(tally);
    tally.ShownTypeCount = -1;
    Told told;
    Outcome o;
    const census::WalkUi ui{&told, asked.hardLinksOnce, nullptr, asked.exclusions, asked.largest};
    const census::WalkResult r = run(tally, o.files, ui);
    const size_t n = size_t(tally.LastTypeIndex + 1);
    o.names.assign(tally.TypeNames.begin(), tally.TypeNames.begin() + std::min(n, tally.TypeNames.size()));
    o.counts.assign(tally.TypeCounts.begin(), tally.TypeCounts.begin() + std::min(n, tally.TypeCounts.size()));
    o.bytes.assign(tally.TypeBytes.begin(), tally.TypeBytes.begin() + std::min(n, tally.TypeBytes.size()));
    o.disk.assign(tally.TypeDiskBytes.begin(), tally.TypeDiskBytes.begin() + std::min(n, tally.TypeDiskBytes.size()));
    o.total = tally.TotalBytesInFiles;
    o.walkBytes = r.bytes;
    o.walkDisk = r.diskBytes;
    o.processed = told.files;
    o.types = told.types;
    o.error = r.error;
    o.unreadable = r.unreadableFolders;
    o.starved = r.foldersWithoutDescriptor;
    o.cutShort = r.foldersCutShort;
    o.sample = r.unreadableSample;
    for (size_t t = 0; t < r.places.size(); ++t) {
        const census::PlacesOfType p = r.places[t];
        std::string text;
        for (const auto* list : {&p.largestFiles, &p.topFolders}) {
            text += list == &p.largestFiles ? "files:" : " folders:";
            for (const census::Place& f : *list)
                text += " " + r.placeTree->path(f.node).toStdString() + "=" + std::to_string(f.bytes) + "/" +
                        std::to_string(f.files);
        }
        o.places.push_back(std::move(text));
    }
    return o;
}

inline Outcome oneThread(const QString& target, const Asked& asked = {}) {
    return outcomeOf([&](census::Tally& t, int32_t& files, const census::WalkUi& ui) {
        return census::FindFilesOneThread(t, target, files, ui);
    }, asked);
}

inline Outcome walker(const QString& target, int threads, size_t cap, const Asked& asked = {},
                      win::enumdir::SysCalls* sys = nullptr) {
    return outcomeOf([&](census::Tally& t, int32_t& files, const census::WalkUi& ui) {
        auto r = census::WalkTree(t, target, files, ui, census::TreeWalkOptions{threads, cap, sys});
        EXPECT_TRUE(r.has_value()) << "the walker did not start";
        return r ? *r : census::WalkResult{};
    }, asked);
}

// Every figure of `got` against `want`, saying the first that differs.
inline void expectSame(const Outcome& want, const Outcome& got) {
    EXPECT_EQ(got.files, want.files);
    EXPECT_EQ(got.total, want.total);
    EXPECT_EQ(got.walkBytes, want.walkBytes);
    EXPECT_EQ(got.walkDisk, want.walkDisk);
    EXPECT_EQ(got.processed, want.processed);
    EXPECT_EQ(got.types, want.types);
    EXPECT_EQ(int(got.error), int(want.error));
    EXPECT_EQ(got.unreadable, want.unreadable);
    EXPECT_EQ(got.starved, want.starved);
    EXPECT_EQ(got.sample, want.sample);
    ASSERT_EQ(got.names.size(), want.names.size());
    for (size_t i = 0; i < want.names.size(); ++i) {
        if (got.names[i] == want.names[i] && got.counts[i] == want.counts[i] && got.bytes[i] == want.bytes[i] &&
            got.disk[i] == want.disk[i])
            continue;
        ADD_FAILURE() << "type " << i << ": " << got.names[i].toStdString() << " " << got.counts[i] << " "
                      << got.bytes[i] << " " << got.disk[i] << ", the one-thread walk has "
                      << want.names[i].toStdString() << " " << want.counts[i] << " " << want.bytes[i] << " "
                      << want.disk[i];
        return;
    }
    ASSERT_EQ(got.places.size(), want.places.size());
    for (size_t i = 0; i < want.places.size(); ++i) {
        if (got.places[i] == want.places[i]) continue;
        ADD_FAILURE() << "places of type " << i << " (" << want.names[i].toStdString() << "): " << got.places[i]
                      << "; the one-thread walk has " << want.places[i];
        return;
    }
}

// The thread counts and caps every tree is walked with.
struct Config {
    int threads;
    size_t cap;
};
inline std::vector<Config> configs() {
    const int all = win::readahead::usableCpus();
    return {{1, 0}, {2, 0}, {8, 0}, {all, 0}, {1, 1}, {all, 1}};
}

// The walker against the one-thread walk on `target` in every configuration.
inline void expectSameWalk(const QString& target, const Asked& asked = {}) {
    const Outcome want = oneThread(target, asked);
    for (const Config& c : configs()) {
        SCOPED_TRACE(testing::Message() << c.threads << " threads, cap " << c.cap);
        expectSame(want, walker(target, c.threads, c.cap, asked));
    }
    if (asked.largest > 0) return;
    // Nothing kept when not asked for; the same places in both walks when asked for.
    EXPECT_TRUE(want.places.empty());
    Asked places = asked;
    places.largest = 3;
    const Outcome kept = oneThread(target, places);
    EXPECT_EQ(kept.places.size(), kept.names.size());
    const int all = win::readahead::usableCpus();
    for (const Config& c : std::vector<Config>{{all, 0}, {1, 1}}) {
        SCOPED_TRACE(testing::Message() << "places, " << c.threads << " threads, cap " << c.cap);
        expectSame(kept, walker(target, c.threads, c.cap, places));
    }
}

}  // namespace walkoracle
