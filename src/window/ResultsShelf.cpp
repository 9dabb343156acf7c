#include "window/ResultsShelf.h"

#include <algorithm>

namespace window {

void ResultsShelf::keep(bool path, int index, runs::TargetResult result) {
    auto shared = std::make_shared<const runs::TargetResult>(std::move(result));
    const auto [at, fresh] = at_.try_emplace({path, index}, kept_.size());
    if (!fresh) {
        kept_[at->second].result = std::move(shared);
        return;
    }
    kept_.push_back({path, index, std::move(shared)});
}

ResultsShelf::Shared ResultsShelf::find(bool path, int index) const {
    const auto at = at_.find({path, index});
    return at == at_.end() ? nullptr : kept_[at->second].result;
}

std::vector<ResultsShelf::Shared> ResultsShelf::all() const {
    std::vector<Kept> ordered = kept_;
    std::stable_partition(ordered.begin(), ordered.end(), [](const Kept& k) { return k.path; });
    std::vector<Shared> out;
    out.reserve(ordered.size());
    for (Kept& k : ordered) out.push_back(std::move(k.result));
    return out;
}

}  // namespace window
