#pragma once
// SIGINT, SIGTERM and SIGHUP in a terminal run: the handler only notes the signal; the
// run looks at the note at every pump of the walk and of the rows, and between targets,
// and then takes the same tidy end as the window (the report being written is marked
// incomplete, finished reports and the workbook stay whole). A second signal before
// the note was taken ends the process at once (128 + signal), removing a workbook's
// temporary file; once the tidy end has begun, further signals are ignored.

namespace terminal {

void catchTerminationSignals();
// The signal noted and not yet taken, or 0.
int pendingSignal();
// The tidy end begins: further signals are ignored from now on.
void beginTidyEnd();
// "SIGINT", "SIGTERM", "SIGHUP", or "signal N".
const char* signalName(int signal);

}  // namespace terminal
