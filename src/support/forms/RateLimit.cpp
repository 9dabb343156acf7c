#include "support/forms/RateLimit.h"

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
    return clock ? clock() : Clock::now();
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
