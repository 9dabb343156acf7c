#include "system/services/TerminationSignals.h"

#include "system/services/SystemServices.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace win {
namespace {

volatile sig_atomic_t g_pending = 0;
volatile sig_atomic_t g_tidyEnd = 0;
volatile sig_atomic_t g_notifyFd = -1;
std::atomic<std::atomic<bool>*> g_token{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<std::atomic<bool>*>::is_always_lock_free,
              "the handler may only make lock-free stores");

// Async-signal-safe: flags, lock-free stores, write(2), nanosleep and unlink (through the
// temporary-file marks) and _exit(2) only.
extern "C" void onTerminationSignal(int signal) {
    if (g_tidyEnd != 0) return;
    if (g_pending != 0) {
        // Ending at once. A workbook save under way on its own thread gets a moment to
        // put its file in place (it holds finished sheets); what is still unfinished
        // then leaves no temporary file behind.
        WaitForTemporaryFiles(2000);
        RemoveTemporaryFilesNow();
        CloseDescriptorsForEnd();
        ::_exit(128 + signal);
    }
    g_pending = signal;
    if (std::atomic<bool>* token = g_token.load()) token->store(true);
    if (g_notifyFd >= 0) {
        const unsigned char byte = static_cast<unsigned char>(signal);
        const int saved = errno;
        [[maybe_unused]] const ssize_t ignored = ::write(g_notifyFd, &byte, 1);
        errno = saved;
    }
}

}  // namespace

void CatchTerminationSignals(int notifyFd) {
    g_notifyFd = notifyFd;
    struct sigaction action = {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    // Restarted calls: a signal in the middle of a read or write of a report is no error.
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void SetTerminationStopToken(std::atomic<bool>* token) { g_token.store(token); }

int PendingTerminationSignal() { return g_pending; }

void BeginTidyEnd() { g_tidyEnd = 1; }

const char* TerminationSignalName(int signal) {
    switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    default: return "a signal";
    }
}

void CloseDescriptorsForEnd() {
    if (::close_range(3, ~0U, 0) == 0) return;
    for (int fd = 3; fd < 65536; ++fd) ::close(fd);  // kernels before close_range
}

void EndProcessNow(int code) {
    std::fflush(nullptr);
    CloseDescriptorsForEnd();
    std::_Exit(code);
}

}  // namespace win
