#pragma once
// What the process sets up about its own limits before anything else runs.

namespace win {

// Raises the soft limit of open files to the hard limit, so a deep or wide walk with
// many workers does not run out of descriptors at the default 1,024; and ignores
// SIGXFSZ, so a write past a file-size limit (ulimit -f) fails as a write (EFBIG) and
// is reported as one instead of killing the program in the middle of a report. Under
// an address-space limit, threads reserve less (fewer malloc arenas, smaller stacks).
void prepareProcess();

}  // namespace win
