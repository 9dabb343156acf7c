// Ploverix: without arguments the main window; with targets (or options) the census runs
// in the terminal, without a window and without a display.
#include "system/services/ProcessLimits.h"
#include "terminal/CommandLine.h"
#include "window/Program.h"

#include "system/services/SystemServices.h"

#include <cstdio>
#include <new>

int main(int argc, char** argv) {
    win::prepareProcess();
    if (argc > 1) {
        // Each target's shortage of memory is met where it happens; this is the net for
        // whatever the run around them needs, so that it still ends with a word and
        // leaves no temporary file.
        try {
            return terminal::main(argc, argv);
        } catch (const std::bad_alloc&) {
            win::RemoveTemporaryFilesNow();
            std::fputs("ploverix: the program ran out of memory before the run could end; the reports it wrote\n"
                       "say in their End lines whether they are complete.\n",
                       stderr);
            return 1;
        }
    }
    const auto app = window::openDisplay(argc, argv);
    if (!app) return 2;
    return window::runMainWindow();
}
