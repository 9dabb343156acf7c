#pragma once
// When a run's next workbook save may begin: a pure function of the saves' times, so
// the rule is the same whoever keeps the clock.
//
// The first save begins at once. Later ones begin at least `least` after the last one
// began, spaced out to a quarter of the time since the first save began (the bytes all
// saves write then stay a few times the final file) but never more than `most` apart,
// and for a very large workbook never sooner than twice the last save took after it
// ended (its own writing must not take most of the run's time). What a kill can lose is
// therefore what finished since the last save began: at most `least` early in a run, a
// quarter of the run later, never more than `most` (plus the save under way).

#include <chrono>

namespace runs {

using SaveClock = std::chrono::steady_clock;

struct SaveSpacing {
    SaveClock::duration least = std::chrono::seconds(2);
    SaveClock::duration most = std::chrono::seconds(10);
};

// What the earlier saves of the run did.
struct SaveHistory {
    bool anyStarted = false;
    SaveClock::time_point firstStart{}, lastStart{}, lastEnd{};
    SaveClock::duration lastDuration{};
};

// The earliest time the save asked for may begin; a save at once when `urgent` (the
// end of a run waits for it) or before the first save. Another save under way is the
// caller's to wait for: one save at a time.
SaveClock::time_point saveMayBegin(const SaveHistory& history, const SaveSpacing& spacing, bool urgent = false);

}  // namespace runs
