#include "system/services/ProcessLimits.h"

#include <csignal>
#include <sys/resource.h>

namespace win {

void prepareProcess() {
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);  // a refusal leaves the soft limit as it was
    }
    ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace win
