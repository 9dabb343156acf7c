/*
 * Passes each call on to the program-wide signal handling in win; the terminal run keeps no signal
 * state of its own here.
 */
#include "terminal/Signals.h"

#include "system/services/TerminationSignals.h"

namespace terminal {

void catchTerminationSignals() { win::CatchTerminationSignals(-1); }

void stopOnSignal(std::atomic<bool>* token) { win::SetTerminationStopToken(token); }

int pendingSignal() { return win::PendingTerminationSignal(); }

void beginTidyEnd() { win::BeginTidyEnd(); }

const char* signalName(int signal) { return win::TerminationSignalName(signal); }

}  // namespace terminal
