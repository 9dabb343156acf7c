#pragma once
// Screen work that costs far more than the walk's per-file step (a repaint, a pump of
// the event queue) is done at most once per interval: a clock read per call decides.

#include <chrono>
#include <functional>

namespace forms::qt {

class RateLimit {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kInterval{15};

    // True when the interval has passed since the last time it answered true (the first
    // call always answers true); then the interval starts again.
    bool due();
    // Starts the interval again without asking (after work done for another reason).
    void mark();

    // The clock all limits read; tests put a hand-moved clock in place (nullptr: the
    // steady clock again).
    static void setClockForTests(std::function<Clock::time_point()> clock);
    static Clock::time_point now();

private:
    bool started_ = false;
    Clock::time_point last_{};
};

}  // namespace forms::qt
