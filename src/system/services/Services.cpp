/*
 * Hands out the services in force; an override restores the pointer it found, so nested overrides
 * must end in reverse order of creation.
 */
#include "system/services/LinuxServices.h"

namespace win {
namespace {
SystemServices* g_current = nullptr;
}

SystemServices& linuxServices() {
    static LinuxServices instance;
    return instance;
}

SystemServices& services() { return g_current ? *g_current : linuxServices(); }

ServicesOverride::ServicesOverride(SystemServices& replacement) : previous_(g_current) {
    g_current = &replacement;
}

ServicesOverride::~ServicesOverride() { g_current = previous_; }

}  // namespace win
