#include "support/forms/RateLimit.h"

#include <time.h>

#include <utility>

namespace forms::qt {

namespace {
std::function<RateLimit::Clock::time_point()>& testClock() {
    static std::function<RateLimit::Clock::time_point()> clock;
    return clock;
}
}  // namespace

RateLimit::Clock::time_point RateLimit::now() {
    auto& clock = testClock();
    if (clock) return clock();
    // The walk asks several times per file; the coarse clock (same origin as the steady
    // clock, a few milliseconds of resolution) answers in a fifth of the time, and a few
    // milliseconds either way mean nothing against the interval.
    timespec ts;
    if (clock_gettime(CLOCK_MONOTONIC_COARSE, &ts) != 0) return Clock::now();
    return Clock::time_point(std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                         std::chrono::nanoseconds(ts.tv_nsec)));
}

void RateLimit::setClockForTests(std::function<Clock::time_point()> clock) {
    testClock() = std::move(clock);
}

bool RateLimit::due() {
    const auto t = now();
    // A clock that went back counts as due, so a limit can never stall.
    if (started_ && t >= last_ && t - last_ < kInterval) return false;
    started_ = true;
    last_ = t;
    return true;
}

void RateLimit::mark() {
    started_ = true;
    last_ = now();
}

}  // namespace forms::qt
