#include "system/services/BoundedCall.h"

#include <atomic>
#include <set>

namespace win {
namespace {
std::atomic<long long> g_limitMs{2000};

// Never destroyed: a stuck worker may still release its key while the process ends.
std::mutex& keyMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::set<QByteArray>& busyKeys() {
    static auto* keys = new std::set<QByteArray>;
    return *keys;
}
}  // namespace

std::chrono::milliseconds probeTimeLimit() { return std::chrono::milliseconds(g_limitMs.load()); }
void setProbeTimeLimitForTests(std::chrono::milliseconds limit) { g_limitMs = limit.count(); }

namespace detail {
bool claimProbeKey(const QByteArray& key) {
    std::lock_guard<std::mutex> lock(keyMutex());
    return busyKeys().insert(key).second;
}
void releaseProbeKey(const QByteArray& key) {
    std::lock_guard<std::mutex> lock(keyMutex());
    busyKeys().erase(key);
}
}  // namespace detail

}  // namespace win
