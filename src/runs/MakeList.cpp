#include "runs/MakeList.h"

#include "system/LocaleFormat.h"
#include "system/services/modSharedPloverix.h"

#include <cmath>

namespace runs {

Stopwatch::Stopwatch(const MainState& state)
    : hiRes_(state.HaveHiResCounter), frequency_(state.CounterFrequency) {
    if (hiRes_) win::services().QueryPerformanceCounter(&startCount_);
    else startTicks_ = win::services().GetTickCount();
}

int64_t Stopwatch::ElapsedMs() const {
    if (hiRes_ && frequency_ > 0) {
        int64_t now = 0;
        win::services().QueryPerformanceCounter(&now);
        return int64_t(std::floor(double(now - startCount_) / frequency_ * 1000.0));
    }
    // Unsigned subtraction is the difference modulo 2^32: right across the wrap and
    // across the change of sign after 24.9 days of uptime.
    return int64_t(uint32_t(win::services().GetTickCount() - startTicks_));
}

QString LimitPassedText(census::WalkError error, const QString& TargetPath) {
    const QString limit = error == census::WalkError::TooManyBytes
        ? "The byte count limit of " + fmt::N(census::kMaxBytes) + " bytes"
        : "The file count limit of " + fmt::N(int64_t(census::kMaxFileCount)) + " files";
    return limit + " was passed in " + TargetPath + ". The report of this target is incomplete.";
}

void AbandonRun(MainState& state) { state.RunAbandoned = true; }

void MakeList(MainState& state, MainControls&, bool, VolumeAmounts&, QString& ResultText, const QString&) {
    const Stopwatch clock(state);
    ResultText = fmt::N(clock.ElapsedMs()) + " milliseconds";
}

}  // namespace runs
