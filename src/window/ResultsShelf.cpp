/*
 * Holds the results in one vector searched linearly by list and index, and hands out shared
 * pointers, so a caller's result outlives a later replacement or clear().
 */
#include "window/ResultsShelf.h"

#include <algorithm>

namespace window {

void ResultsShelf::keep(bool path, int index, runs::TargetResult result) {
    auto shared = std::make_shared<const runs::TargetResult>(std::move(result));
    for (Kept& k : kept_) {
        if (k.path == path && k.index == index) {
            // The replacement takes over the old slot, so an entry processed again keeps its first
            // position in all().
            k.result = std::move(shared);
            return;
        }
    }
    kept_.push_back({path, index, std::move(shared)});
}

ResultsShelf::Shared ResultsShelf::find(bool path, int index) const {
    for (const Kept& k : kept_)
        if (k.path == path && k.index == index) return k.result;
    return nullptr;
}

std::vector<ResultsShelf::Shared> ResultsShelf::all() const {
    std::vector<Kept> ordered = kept_;
    // Stable, so each group keeps its order in kept_: drive 2, path 1, drive 0 come out as path 1,
    // drive 2, drive 0.
    std::stable_partition(ordered.begin(), ordered.end(), [](const Kept& k) { return k.path; });
    std::vector<Shared> out;
    out.reserve(ordered.size());
    for (Kept& k : ordered) out.push_back(std::move(k.result));
    return out;
}

}  // namespace window
