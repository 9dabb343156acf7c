#pragma once
// A system call on a mount can block for minutes (a dead network share, a hung FUSE
// server). Such calls run on a worker thread here, and the caller waits only a short
// while: after that the call counts as failed and the interface goes on. A call that is
// still stuck from an earlier attempt under the same key fails at once, so stuck
// threads never pile up. While the caller waits, the waiter in force on its thread (the
// run's, during a run) is told every few milliseconds, so the window goes on answering.

#include "system/services/WalkWait.h"

#include <QByteArray>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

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
        std::thread([pending, key, work] {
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
        // No thread to spare (a process or address-space limit): asked here, without the
        // bound, rather than taking a drive that answers for one that does not.
        std::optional<R> r;
        try {
            r = work();
        } catch (...) {
            detail::releaseProbeKey(key);
            throw;
        }
        detail::releaseProbeKey(key);
        return r;
    }
    const auto deadline = std::chrono::steady_clock::now() + probeTimeLimit();
    std::unique_lock<std::mutex> lock(pending->m);
    if (!waitTellingWaiter(pending->cv, lock, [&] { return pending->done; }, deadline)) return std::nullopt;
    return pending->value;
}

// Several such calls side by side under one bound: the caller waits at most one probe
// time limit for all of them together, so mounts that do not answer cost that once, not
// once each. Results come in the order of `calls`; a call that did not answer in time,
// was still stuck from before, or could not be started has none.
template <class R>
std::vector<std::optional<R>> callAllWithin(std::vector<std::pair<QByteArray, std::function<R()>>> calls) {
    struct Batch {
        std::mutex m;
        std::condition_variable cv;
        std::vector<std::optional<R>> values;
        size_t outstanding = 0;
    };
    auto batch = std::make_shared<Batch>();
    batch->values.resize(calls.size());
    std::vector<size_t> inline_;
    {
        std::lock_guard<std::mutex> lock(batch->m);
        for (size_t i = 0; i < calls.size(); ++i) {
            const QByteArray key = calls[i].first;
            if (!detail::claimProbeKey(key)) continue;
            try {
                std::thread([batch, i, key, work = calls[i].second] {
                    R r = work();
                    detail::releaseProbeKey(key);
                    {
                        std::lock_guard<std::mutex> inner(batch->m);
                        batch->values[i] = std::move(r);
                        --batch->outstanding;
                    }
                    batch->cv.notify_all();
                }).detach();
                ++batch->outstanding;
            } catch (const std::system_error&) {
                detail::releaseProbeKey(key);
                inline_.push_back(i);
            }
        }
    }
    // Those no thread could be started for are asked here, one after the other.
    for (const size_t i : inline_) {
        if (!detail::claimProbeKey(calls[i].first)) continue;
        R r = calls[i].second();
        detail::releaseProbeKey(calls[i].first);
        std::lock_guard<std::mutex> lock(batch->m);
        batch->values[i] = std::move(r);
    }
    const auto deadline = std::chrono::steady_clock::now() + probeTimeLimit();
    std::unique_lock<std::mutex> lock(batch->m);
    waitTellingWaiter(batch->cv, lock, [&] { return batch->outstanding == 0; }, deadline);
    return batch->values;  // a copy: late answers land in the batch, not here
}

}  // namespace win
