/*
 * Sets the starting values of a run's state and holds the one ProgramState of the process.
 */
#include "runs/MainState.h"

#include "system/StartupChecks.h"

namespace runs {

void RecordStartUpState(MainState& s, bool workbookEngine) {
    const startup::CounterFrequency counter = startup::ReadCounterFrequency();
    s.HaveHiResCounter = counter.HaveHiResCounter;
    s.CounterFrequencyRaw = counter.CounterFrequencyRaw;
    s.CounterFrequency = counter.CounterFrequency;
    s.SelectionPhase = true;
    s.CodeOfA = 65;
    s.DriveListSelectable = true;
    s.PathRunCount = 0;
    s.PathsSelected = false;
    // Exactly one output starts chosen.
    s.OutputToWorkbook = workbookEngine;
    s.OutputToText = !workbookEngine;
}

// Built at the first call; every caller gets the same object.
ProgramState& program() {
    static ProgramState state;
    return state;
}

}  // namespace runs
