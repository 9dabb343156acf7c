#include "runs/SaveRule.h"

#include <algorithm>

namespace runs {

SaveClock::time_point saveMayBegin(const SaveHistory& history, const SaveSpacing& spacing, bool urgent) {
    if (urgent || !history.anyStarted) return SaveClock::time_point::min();
    const SaveClock::duration least = spacing.least;
    const SaveClock::duration most = std::max(spacing.least, spacing.most);
    const SaveClock::time_point s = history.lastStart;
    // The gap at time t is clamp((t - firstStart) / 4, least, most); the earliest t with
    // t - s >= gap(t) lies between s + least and s + most, where the quarter reaches it
    // at t = s + (s - firstStart) / 3.
    const SaveClock::duration quarter = (s - history.firstStart) / 3;
    const SaveClock::time_point spaced = s + std::max(least, std::min(most, quarter));
    return std::max(spaced, history.lastEnd + 2 * history.lastDuration);
}

}  // namespace runs
