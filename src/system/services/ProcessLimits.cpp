#include "system/services/ProcessLimits.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/resource.h>

#include <csignal>

namespace win {

void prepareProcess() {
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);  // a refusal leaves the soft limit as it was
    }
    ::signal(SIGXFSZ, SIG_IGN);
    struct rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        // Under an address-space limit, what threads reserve counts as if it were used:
        // each thread's own malloc arena reserves 64 MiB and each stack 8 MiB, so a walk on
        // fifteen threads would reach a limit of a few hundred MiB holding a tenth of that.
        // A few shared arenas and small stacks leave the limit to what is really used.
        ::mallopt(M_ARENA_MAX, 2);
        pthread_attr_t attr;
        if (::pthread_getattr_default_np(&attr) == 0) {
            ::pthread_attr_setstacksize(&attr, 1024 * 1024);
            ::pthread_setattr_default_np(&attr);
            ::pthread_attr_destroy(&attr);
        }
    }
}

}  // namespace win
