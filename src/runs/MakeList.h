#pragma once
// One target's run: the walk of its tree, the shares and order of its file types, and
// its text report and worksheets, timed from start to end.

#include "census/FindFilesUnicode.h"
#include "runs/MainControls.h"
#include "runs/MainState.h"
#include "runs/RunResults.h"
#include "runs/TargetView.h"

#include <QString>
#include <cstdint>

namespace runs {

// The volume figures of a target, in whole bytes whichever free-space query gave them.
// (Holding them as bytes rather than as a fixed-point amount keeps volumes above
// 922 TB from overflowing on the way in.)
struct VolumeAmounts {
    int64_t FreeBytesAvailable = 0;
    int64_t TotalBytes = 0;
    int64_t TotalFreeBytes = 0;
};

// Elapsed milliseconds of a run or a target, with the performance counter when there is
// one, else with the tick count taken modulo 2^32 so a run across the wrap stays right.
class Stopwatch {
public:
    explicit Stopwatch(const MainState& state);
    int64_t ElapsedMs() const;

private:
    bool hiRes_;
    double frequency_;
    int64_t startCount_ = 0;
    uint32_t startTicks_ = 0;
};

// Processes one target (`TargetPath` ends in "\"), shown through `view`: on return
// `ResultText` holds the target's elapsed time, such as "1,234 milliseconds", and
// `result` (when given) its figures as far as it got. Its messages name the target as
// `named`. For a drive target the caller has set `state.CurrentDrive` to the letter.
// Memory running out or a thread that cannot start never ends the program: the target
// ends with a message and reports whose End line says they are incomplete, and the
// caller goes on with the next one.
void MakeList(MainState& state, TargetView& view, bool IsPath, VolumeAmounts& amounts, QString& ResultText,
              const QString& TargetPath, const QString& named, TargetResult* result);

// A stop held in a wait for a file system that does not answer, which the run cannot
// wait for: the target being processed ends as stopped there and then (its open reports
// say in their End lines that they are incomplete, its workbook sheet is saved), and
// what comes of it once the wait returns touches nothing more. Otherwise a stop is the
// run's token, and the target ends by itself at its next checkpoint. Safe to call when
// no target is being processed.
void FinishHeldTarget(MainState& state);

// The text of the message shown when a walk passes one of the program's number limits.
QString LimitPassedText(census::WalkError error, const QString& TargetPath);

// The text of the message shown when a target could not be finished for want of memory
// or of a thread.
enum class ResourceShortage { Memory, Thread };
QString OutOfResourcesText(ResourceShortage what, const QString& TargetPath);

}  // namespace runs
