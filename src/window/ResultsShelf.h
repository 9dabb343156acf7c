#pragma once
// The results of the targets the window's run has processed, kept per list entry until
// the lists are cleared, so that a double-click on an entry opens its own target's
// results and the progress box opens the whole run's. Each result is shared and never
// changed once kept: a results window copies what it shows.

#include "runs/RunResults.h"

#include <memory>
#include <vector>

namespace window {

class ResultsShelf {
public:
    using Shared = std::shared_ptr<const runs::TargetResult>;

    // The result of entry `index` of the paths list (path) or of the drive list. A second
    // result for the same entry takes the first one's place.
    void keep(bool path, int index, runs::TargetResult result);
    // Forgets every result (the lists were cleared or changed).
    void clear() { kept_.clear(); }
    // The entry's result, or null when the entry was not processed (yet).
    Shared find(bool path, int index) const;
    // Every result: the paths first, then the drives, each in the order processed.
    std::vector<Shared> all() const;
    bool empty() const { return kept_.empty(); }

private:
    struct Kept {
        bool path;
        int index;
        Shared result;
    };
    std::vector<Kept> kept_;  // in the order kept
};

}  // namespace window
