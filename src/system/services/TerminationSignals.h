#pragma once
// How the program ends on SIGTERM, SIGINT and SIGHUP, the same for the window and the
// terminal. The first signal is only noted: a byte goes to the view's pipe (the window
// reads it on its event loop) and the run's stop token is set (the terminal's run stops
// at its next checkpoint), and the view then takes its tidy end. A second signal before
// that tidy end began ends the process at once; once it has begun, further signals are
// ignored (cutting it short could only leave a temporary file). Either way the process
// ends through EndProcessNow.

#include <atomic>

namespace win {

// Installs the handler; `notifyFd` (or -1) is the write end of a non-blocking pipe.
void CatchTerminationSignals(int notifyFd);
// The run's stop token the handler sets with the note (null: none).
void SetTerminationStopToken(std::atomic<bool>* token);
// The signal noted, or 0.
int PendingTerminationSignal();
// The view's tidy end begins: further signals are ignored from now on.
void BeginTidyEnd();
// "SIGINT", "SIGTERM", "SIGHUP", or "a signal".
const char* TerminationSignalName(int signal);

// Closes every descriptor past the standard three. A worker caught in a request to a
// file system that does not answer keeps the process from being reaped until the server
// answers (the kernel holds such a request), and with it whatever the process holds
// open: a display connection, the instance lock, the pipe a caller reads its output
// from, so the window would linger, a new start be refused as a second instance, or a
// script wait. Async-signal-safe: system calls only.
void CloseDescriptorsForEnd();
// Standard streams flushed, descriptors closed, the process ended with `code`.
[[noreturn]] void EndProcessNow(int code);

}  // namespace win
