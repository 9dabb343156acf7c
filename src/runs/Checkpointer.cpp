/*
 * Keeps a workbook's file current from snapshots: ask() leaves the newest in waiting_,
 * beginLocked() moves it to current_, and write() saves it and records the outcome. The saver
 * thread does the writing, or the caller's thread when none could be started. mutex_ guards the
 * shared state but is released while a file is written, and changed_ announces new work, urgency,
 * completion and stopping. Written snapshots collect in spent_ until a caller's thread takes them.
 */
#include "runs/Checkpointer.h"

#include "runs/excel/Workbook.h"

#include <pthread.h>
#include <signal.h>

#include <algorithm>

namespace runs {

Checkpointer::Checkpointer(SaveSpacing spacing) : spacing_(spacing) {}

SaveSpacing Checkpointer::spacingOf(const excel::EngineSettings& settings) {
    SaveSpacing s;
    s.least = std::chrono::milliseconds(std::max(0, settings.saveIntervalMs));
    // The upper spacing is not allowed below the interval: 5000 with a maximum of 2000 gives 5000
    // for both.
    s.most = std::chrono::milliseconds(std::max(settings.saveIntervalMs, settings.saveIntervalMaxMs));
    return s;
}

Checkpointer::~Checkpointer() {
    std::vector<std::shared_ptr<excel::Snapshot>> spent;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        stopping_ = true;
        waiting_.reset();
        changed_.notify_all();
    }
    // Joined without the lock, because the saver needs mutex_ to finish its write and to see
    // stopping_.
    if (saver_.joinable()) saver_.join();
    const std::lock_guard<std::mutex> lock(mutex_);
    spent.swap(spent_);
}

void Checkpointer::startThread() {
    if (threadTried_) return;
    threadTried_ = true;
    // The saving thread (and the threads it starts) never take the signals that end the
    // program: their handler may wait for this very save.
    sigset_t ending, previous;
    sigemptyset(&ending);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, signal);
    // A new thread inherits its creator's signal mask, so the signals are blocked before the start
    // and the caller's own mask is put back afterwards.
    pthread_sigmask(SIG_BLOCK, &ending, &previous);
    try {
        saver_ = std::thread([this] { saverLoop(); });
        haveThread_ = true;
    } catch (...) {
        // No thread to be had: the saves are made on the asker's thread, as they always
        // could be.
        haveThread_ = false;
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

// Needs mutex_ held and a snapshot in waiting_. Taking asked_ as it stands credits the save with
// the asks folded into it: if asks 3, 4 and 5 came in while one waited, done_ goes to 5 when it
// ends.
void Checkpointer::beginLocked(std::unique_lock<std::mutex>&) {
    const SaveClock::time_point now = SaveClock::now();
    if (!history_.anyStarted) history_.firstStart = now;
    history_.anyStarted = true;
    history_.lastStart = now;
    underWay_ = std::make_unique<win::SaveUnderWay>();
    current_ = std::move(waiting_);
    waiting_.reset();
    currentTag_ = waitingTag_;
    currentAsks_ = asked_;
    ++begun_;
}

void Checkpointer::write(const std::shared_ptr<excel::Snapshot>& snapshot, int tag) {
    const excel::Written w = snapshot->file->write(*snapshot);
    const std::lock_guard<std::mutex> lock(mutex_);
    // When the save itself ended, not when someone looked.
    history_.lastEnd = SaveClock::now();
    history_.lastDuration = history_.lastEnd - history_.lastStart;
    if (w.error || !w.movedFrom.isEmpty()) outcomes_.push_back({w.error, tag, w.file, w.movedFrom});
    done_ = std::max(done_, currentAsks_);
    spent_.push_back(std::move(current_));
    current_.reset();
    underWay_.reset();
    changed_.notify_all();
}

void Checkpointer::saverLoop() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // Looked at before stopping_, so a save already begun is written even when the destructor
        // is waiting.
        if (current_) {
            const std::shared_ptr<excel::Snapshot> snapshot = current_;
            const int tag = currentTag_;
            lock.unlock();
            write(snapshot, tag);
            lock.lock();
            continue;
        }
        if (stopping_) return;
        if (!waiting_) {
            changed_.wait(lock);
            continue;
        }
        // Worked out anew on each pass, since a flush or a finished save can change the due time
        // during the wait.
        const SaveClock::time_point due = saveMayBegin(history_, spacing_, urgent_);
        if (SaveClock::now() >= due) beginLocked(lock);
        else changed_.wait_until(lock, due);
    }
}

void Checkpointer::ask(excel::Workbook& book, int tag) {
    book.wantFile();
    std::shared_ptr<excel::Snapshot> snapshot;
    const excel::Error e = book.snapshot(false, &snapshot);
    // Declared before the lock, so the old snapshots are destroyed after the mutex is released.
    std::vector<std::shared_ptr<excel::Snapshot>> spent;
    std::unique_lock<std::mutex> lock(mutex_);
    spent.swap(spent_);
    if (e) {
        lock.unlock();
        const QString file = book.FullName();
        lock.lock();
        outcomes_.push_back({e, tag, file, QString()});
        return;
    }
    if (!snapshot) return;  // nothing finished yet: nothing to write
    // Failed or empty snapshots return before this count, so flush() never waits for them.
    ++asked_;
    waiting_ = std::move(snapshot);
    waitingTag_ = tag;
    startThread();
    if (current_ || SaveClock::now() < saveMayBegin(history_, spacing_, urgent_)) {
        changed_.notify_all();
        return;
    }
    // Begun here rather than in the saver, so busy() and underWay_ already tell of the save when
    // ask() returns.
    beginLocked(lock);
    if (haveThread_) {
        changed_.notify_all();
        return;
    }
    const std::shared_ptr<excel::Snapshot> now = current_;
    lock.unlock();
    write(now, tag);
}

bool Checkpointer::flush(const std::function<bool()>& keepWaiting, std::chrono::milliseconds every) {
    std::vector<std::shared_ptr<excel::Snapshot>> spent;
    std::unique_lock<std::mutex> lock(mutex_);
    // Fixed on entry: asks that arrive during the wait do not lengthen it.
    const uint64_t target = asked_;
    const bool wasUrgent = urgent_;
    urgent_ = true;
    changed_.notify_all();
    bool whole = true;
    while (done_ < target) {
        if (!haveThread_) {
            // No saver thread: what waits is written here.
            if (!current_ && waiting_) beginLocked(lock);
            if (!current_) break;
            const std::shared_ptr<excel::Snapshot> now = current_;
            const int tag = currentTag_;
            lock.unlock();
            write(now, tag);
            lock.lock();
            continue;
        }
        if (!keepWaiting) {
            changed_.wait(lock, [&] { return done_ >= target; });
            break;
        }
        if (changed_.wait_for(lock, every, [&] { return done_ >= target; })) break;
        // Released so that keepWaiting may call back into this object without deadlock.
        lock.unlock();
        const bool go = keepWaiting();
        lock.lock();
        if (!go) {
            // The save may have ended while the lock was released, so a refusal can still return
            // true.
            whole = done_ >= target;
            break;
        }
    }
    urgent_ = wasUrgent;
    spent.swap(spent_);
    return whole;
}

std::vector<Checkpointer::Outcome> Checkpointer::takeOutcomes() {
    std::vector<std::shared_ptr<excel::Snapshot>> spent;
    const std::lock_guard<std::mutex> lock(mutex_);
    spent.swap(spent_);
    std::vector<Outcome> out = std::move(outcomes_);
    outcomes_.clear();
    return out;
}

uint64_t Checkpointer::savesBegun() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return begun_;
}

bool Checkpointer::busy() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return current_ != nullptr || waiting_ != nullptr;
}

}  // namespace runs
