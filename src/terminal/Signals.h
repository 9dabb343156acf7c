#pragma once
// SIGINT, SIGTERM and SIGHUP in a terminal run: the program's one policy (see
// system/services/TerminationSignals.h), with the run's stop token set by the handler.

#include <atomic>

namespace terminal {

void catchTerminationSignals();
// The run's stop token the handler sets with the note (null: none).
void stopOnSignal(std::atomic<bool>* token);
// The signal noted, or 0.
int pendingSignal();
// The tidy end begins: further signals are ignored from now on.
void beginTidyEnd();
// "SIGINT", "SIGTERM", "SIGHUP", or "a signal".
const char* signalName(int signal);

}  // namespace terminal
