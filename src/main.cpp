// Ploverix: without arguments the main window; with targets (or options) the census runs
// in the terminal, without a window and without a display.
#include "system/services/ProcessLimits.h"
#include "terminal/CommandLine.h"
#include "window/Program.h"

int main(int argc, char** argv) {
    win::prepareProcess();
    if (argc > 1) return terminal::main(argc, argv);
    const auto app = window::openDisplay(argc, argv);
    if (!app) return 2;
    return window::runMainWindow();
}
