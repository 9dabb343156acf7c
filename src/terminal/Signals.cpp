#include "terminal/Signals.h"

#include "system/services/SystemServices.h"

#include <csignal>
#include <unistd.h>

namespace terminal {
namespace {

volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_ending = 0;
std::atomic<std::atomic<bool>*> g_token{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "the handler may only make lock-free stores");

// Async-signal-safe: flags, nanosleep and unlink (through the temporary-file marks) and _exit only.
extern "C" void onSignal(int signal) {
    if (g_ending != 0) return;
    if (g_pending != 0) {
        // A workbook save on its own thread gets a moment to put its file in place.
        win::WaitForTemporaryFiles(2000);
        win::RemoveTemporaryFilesNow();
        ::_exit(128 + signal);
    }
    g_pending = signal;
    if (std::atomic<bool>* token = g_token.load()) token->store(true);
}

}  // namespace

void catchTerminationSignals() {
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a signal in the middle of a write of a report is no error.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void stopOnSignal(std::atomic<bool>* token) { g_token.store(token); }

int pendingSignal() { return g_pending; }

void beginTidyEnd() { g_ending = 1; }

const char* signalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

}  // namespace terminal
