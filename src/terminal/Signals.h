#pragma once
// SIGINT, SIGTERM and SIGHUP in a terminal run: the handler only notes the signal and
// sets the run's stop token; the run stops at its next checkpoint and takes the same
// tidy end as the window (the report being written is marked incomplete, finished
// reports and the workbook stay whole). A second signal before the tidy end was done
// ends the process at once (128 + signal), removing a workbook's temporary file; once
// it is done, further signals are ignored.

#include <atomic>

namespace terminal {

void catchTerminationSignals();
// The run's stop token the handler sets with the note (null: none).
void stopOnSignal(std::atomic<bool>* token);
// The signal noted and not yet taken, or 0.
int pendingSignal();
// The tidy end begins: further signals are ignored from now on.
void beginTidyEnd();
// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
const char* signalName(int signal);

}  // namespace terminal
