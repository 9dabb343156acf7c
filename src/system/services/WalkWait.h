#pragma once
// What the walk and the enumeration below it agree on while the walk waits for a folder.
//
// The walk runs on the window's thread. Folders are listed by the enumeration's workers,
// never by that thread, since a file system that stops answering (a dead network share,
// a stalled FUSE server) can hold a listing for minutes. While the walk waits for one,
// the enumeration calls the waiter in force every few milliseconds, with the lock of its
// own state released, so the waiter may pump the window (which can end the program).

#include <chrono>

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

}  // namespace win
