#pragma once
// What the walk and the enumeration below it agree on while the walk waits for a folder.
//
// The walk runs on its run's thread. Folders are listed by the enumeration's workers,
// never by that thread, since a file system that stops answering (a dead network share,
// a stalled FUSE server) can hold a listing for minutes. While the walk waits for one,
// the enumeration calls the waiter in force every few milliseconds, with the lock of its
// own state released, so the waiter may tell the run's view and look at its stop token
// (a stop that waits too long ends the run from inside the wait).

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace win {

class WalkWaiter {
public:
    virtual ~WalkWaiter() = default;
    // The walk has waited `waited` for the folder it asked for last.
    virtual void waiting(std::chrono::milliseconds waited) = 0;
};

// How often, at most, the waiter is called while the walk waits.
constexpr std::chrono::milliseconds kWaitSlice{10};

// The waiter of the calling thread's walk, for as long as the scope lives.
class WalkWaiterScope {
public:
    explicit WalkWaiterScope(WalkWaiter& waiter);
    ~WalkWaiterScope();
    WalkWaiterScope(const WalkWaiterScope&) = delete;
    WalkWaiterScope& operator=(const WalkWaiterScope&) = delete;

private:
    WalkWaiter* previous_;
};

// The calling thread's waiter, or nullptr.
WalkWaiter* walkWaiter();

// Waits on `cv` until `done()` holds or `deadline` passes (then false). Between slices the
// calling thread's waiter, if any, is told how long the wait has lasted, with `lock`
// released, since it may tell the run's view.
template <class Done>
bool waitTellingWaiter(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, Done done,
                       std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max()) {
    using Clock = std::chrono::steady_clock;
    WalkWaiter* const waiter = walkWaiter();
    if (!waiter) {
        if (deadline == Clock::time_point::max()) {
            cv.wait(lock, done);
            return true;
        }
        return cv.wait_until(lock, deadline, done);
    }
    const Clock::time_point start = Clock::now();
    while (!done()) {
        const Clock::time_point now = Clock::now();
        if (now >= deadline) return false;
        const Clock::time_point until = deadline - now > kWaitSlice ? now + kWaitSlice : deadline;
        if (cv.wait_until(lock, until, done)) return true;
        lock.unlock();
        waiter->waiting(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
        lock.lock();
    }
    return true;
}

}  // namespace win
