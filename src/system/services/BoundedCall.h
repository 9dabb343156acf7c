#pragma once
// A system call on a mount can block for minutes (a dead network share, a hung FUSE
// server). Such calls run on a worker thread here, and the caller waits only a short
// while: after that the call counts as failed and the interface goes on. A call that is
// still stuck from an earlier attempt under the same key fails at once, so stuck
// threads never pile up.

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace win {

// How long a caller waits for a mount probe (2 s; tests shorten it).
std::chrono::milliseconds probeTimeLimit();
void setProbeTimeLimitForTests(std::chrono::milliseconds limit);

namespace detail {
// False when a call under `key` is still running.
bool claimProbeKey(const QByteArray& key);
void releaseProbeKey(const QByteArray& key);
}  // namespace detail

template <class R>
std::optional<R> callWithin(const QByteArray& key, std::function<R()> work) {
    struct Pending {
        std::mutex m;
        std::condition_variable cv;
        std::optional<R> value;
        bool done = false;
    };
    if (!detail::claimProbeKey(key)) return std::nullopt;
    auto pending = std::make_shared<Pending>();
    try {
        std::thread([pending, key, work = std::move(work)] {
            R r = work();
            // Free the key before the caller sees the answer, so that its next call of
            // the same mount is not taken for a stuck one.
            detail::releaseProbeKey(key);
            {
                std::lock_guard<std::mutex> lock(pending->m);
                pending->value = std::move(r);
                pending->done = true;
            }
            pending->cv.notify_all();
        }).detach();
    } catch (const std::system_error&) {
        detail::releaseProbeKey(key);
        return std::nullopt;
    }
    std::unique_lock<std::mutex> lock(pending->m);
    if (!pending->cv.wait_for(lock, probeTimeLimit(), [&] { return pending->done; })) return std::nullopt;
    return pending->value;
}

}  // namespace win
