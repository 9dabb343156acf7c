#pragma once
// The system checks the main window makes before it shows itself, and the optional
// services it records. Everything goes through win::services(), so a test can present
// an old Windows, a second instance or a library without the functions we need.

#include <QString>
#include <cstdint>
#include <optional>

namespace startup {

// The message box a failed check shows before the program ends.
struct Refusal {
    QString prompt;
    int style = 0;
    QString title;
};

// Makes the six checks in their fixed order, each only when the earlier ones passed.
// Records UseDiskFreeSpaceEx on the way. Returns the box of the first check that
// fails, or nothing when the program may start. `appTitle` is the application title.
std::optional<Refusal> CheckSystem(bool& UseDiskFreeSpaceEx, const QString& appTitle);

// The performance counter's frequency: HaveHiResCounter is true when there is one,
// CounterFrequencyRaw holds its ticks per second and CounterFrequency the same as a
// double (0 without a counter, so the runs time with the tick count).
struct CounterFrequency {
    bool HaveHiResCounter = false;
    int64_t CounterFrequencyRaw = 0;
    double CounterFrequency = 0.0;
};
CounterFrequency ReadCounterFrequency();

}  // namespace startup
