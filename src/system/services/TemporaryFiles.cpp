// A fixed table of the temporary files being written, readable from a signal handler:
// no allocation, no locks, only flags and unlink(2).
#include "system/services/SystemServices.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <unistd.h>

namespace win {
namespace {

constexpr int kSlots = 8;
constexpr size_t kPathBytes = 8192;

struct Slot {
    std::atomic<bool> inUse{false};         // taken by a mark
    volatile sig_atomic_t ready = 0;         // path complete: a handler may unlink it
    char path[kPathBytes] = {};
};
Slot g_slots[kSlots];

}  // namespace

TemporaryFileMark::TemporaryFileMark(const QByteArray& linuxPath) {
    if (linuxPath.isEmpty() || size_t(linuxPath.size()) >= kPathBytes) return;
    for (int i = 0; i < kSlots; ++i) {
        bool expected = false;
        if (!g_slots[i].inUse.compare_exchange_strong(expected, true)) continue;
        std::memcpy(g_slots[i].path, linuxPath.constData(), size_t(linuxPath.size()) + 1);
        g_slots[i].ready = 1;
        slot_ = i;
        return;
    }
}

TemporaryFileMark::~TemporaryFileMark() {
    if (slot_ < 0) return;
    g_slots[slot_].ready = 0;
    g_slots[slot_].inUse.store(false);
}

void WaitForTemporaryFiles(int milliseconds) {
    for (int waited = 0; waited < milliseconds; ++waited) {
        bool any = false;
        for (const Slot& s : g_slots)
            if (s.ready) any = true;
        if (!any) return;
        const struct timespec pause = {0, 1000000};
        ::nanosleep(&pause, nullptr);
    }
}

void RemoveTemporaryFilesNow() {
    for (Slot& s : g_slots)
        if (s.ready) ::unlink(s.path);
}

}  // namespace win
