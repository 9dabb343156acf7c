#pragma once
// What a target's run shows while it goes and whom it asks: the events of a run (Run),
// or in tests a few boxes of their own. The target run calls it from the thread
// it runs on.

#include "census/FindFilesUnicode.h"
#include "runs/MainControls.h"

#include <cstdint>

namespace runs {

class TargetView : public census::WalkProgress {
public:
    // The walk begins: the progress box empty, the counters shown at 0.
    virtual void walkBegins() = 0;
    // The types are being put in order ("Sorting list").
    virtual void sorting() = 0;
    // Row `row` of `rows` is being written ("Outputting file type ...").
    virtual void outputting(int32_t row, int32_t rows) = 0;
    // The target is finished: the counters go.
    virtual void targetEnds() = 0;
    // What the reports' writers reach: the message boxes (dialogs).
    virtual const MainControls& reportControls() = 0;
};

}  // namespace runs
