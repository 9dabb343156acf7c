// When a run's next workbook save may begin, from the times of the earlier ones alone:
// no clock is read here. The promise it keeps (README): a kill loses at most what
// finished since the last save began - 2 s early in a run, a quarter of the run later,
// never more than 10 s - and a very large workbook's saves take at most a third of
// the run.

#include "runs/SaveRule.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace std::chrono_literals;
using runs::SaveClock;
using runs::SaveHistory;
using runs::SaveSpacing;

// Times as milliseconds since the run's start.
SaveClock::time_point at(std::chrono::milliseconds ms) { return SaveClock::time_point{} + ms; }

SaveHistory history(std::chrono::milliseconds first, std::chrono::milliseconds last, std::chrono::milliseconds took) {
    SaveHistory h;
    h.anyStarted = true;
    h.firstStart = at(first);
    h.lastStart = at(last);
    h.lastDuration = took;
    h.lastEnd = h.lastStart + took;
    return h;
}

// The rule as a question asked at `now`: has the gap of that moment passed?
bool mayBeginAt(const SaveHistory& h, const SaveSpacing& s, SaveClock::time_point now) {
    const auto gap = std::clamp<SaveClock::duration>((now - h.firstStart) / 4, s.least, std::max(s.least, s.most));
    return now >= h.lastStart + gap && now >= h.lastEnd + 2 * h.lastDuration;
}

// Catches a first save held back, a flush that waits for the spacing, spacing that does
// not grow with the run or passes its cap, and a large workbook saved back to back.
TEST(SaveRule, BeginsWhenTheSpacingOfThatMomentHasPassed) {
    const SaveSpacing spacing;  // 2 s, growing to 10 s
    struct Case {
        const char* what;
        SaveHistory h;
        bool urgent;
        std::chrono::milliseconds expected;  // from the run's start; -1: at once
    };
    const Case cases[] = {
        {"the first save: at once", SaveHistory{}, false, -1ms},
        {"the end of the run: at once", history(0ms, 5000ms, 50ms), true, -1ms},
        {"early in the run: 2 s after the last began", history(0ms, 3000ms, 20ms), false, 5000ms},
        {"later: a quarter of the run", history(0ms, 30000ms, 20ms), false, 40000ms},
        {"long runs: never more than 10 s apart", history(0ms, 600000ms, 20ms), false, 610000ms},
        {"a large workbook: twice its save after it ended", history(0ms, 3000ms, 1500ms), false, 7500ms},
        {"the quarter counts from the first save", history(6000ms, 36000ms, 20ms), false, 46000ms},
    };
    for (const Case& c : cases) {
        const SaveClock::time_point got = runs::saveMayBegin(c.h, spacing, c.urgent);
        if (c.expected < 0ms) EXPECT_EQ(got, SaveClock::time_point::min()) << c.what;
        else EXPECT_EQ(got, at(c.expected)) << c.what;
    }
}

// Catches a closed form that drifts from the rule it stands for: for every moment of a
// grid, the rule asked at that moment agrees with the time the function names.
TEST(SaveRule, AgreesWithTheRuleAskedAtEveryMoment) {
    const SaveSpacing spacings[] = {{2000ms, 10000ms}, {0ms, 0ms}, {120ms, 120ms}, {2000ms, 1000ms}};
    for (const SaveSpacing& s : spacings)
        for (const auto last : {0ms, 1200ms, 7200ms, 24000ms, 120000ms})
            for (const auto took : {0ms, 12ms, 2400ms}) {
                const SaveHistory h = history(0ms, last, took);
                const SaveClock::time_point begin = runs::saveMayBegin(h, s);
                for (auto t = last; t <= last + 20000ms; t += 12ms)
                    EXPECT_EQ(mayBeginAt(h, s, at(t)), at(t) >= begin)
                        << "last " << last.count() << " took " << took.count() << " at " << t.count();
            }
}

}  // namespace
