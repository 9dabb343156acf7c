#pragma once
// The workbook's saves during a run: the file kept up to date without holding the run
// up. Each ask hands over a snapshot of the workbook (its finished sheets, as they are
// now); one saver thread, living as long as the checkpointer, writes the latest of them
// when the save rule (SaveRule.h) lets it begin, so asks that come in between fold into
// one save. Nothing here pumps an event loop: a caller that must go on answering while
// it waits for the saves says so through the wait's predicate.

#include "runs/SaveRule.h"
#include "runs/excel/Types.h"
#include "system/services/SystemServices.h"

#include <QString>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace excel {
class Workbook;
struct Snapshot;
}  // namespace excel

namespace runs {

class Checkpointer {
public:
    explicit Checkpointer(SaveSpacing spacing);
    // The spacing of the workbook's engine (EngineSettings' save intervals).
    static SaveSpacing spacingOf(const excel::EngineSettings& settings);
    // Waits for the save under way; a snapshot not begun yet is let go (the end of the
    // program writes its own save when it keeps the workbook).
    ~Checkpointer();
    Checkpointer(const Checkpointer&) = delete;
    Checkpointer& operator=(const Checkpointer&) = delete;

    // The workbook as it is now, less its held-back sheets, is to reach its file: the
    // snapshot is taken here, on the workbook's thread, and begins at once when no save
    // is under way and the rule allows; otherwise it waits, and a later ask takes its
    // place. `tag` names the asker; an outcome carries the tag of the last ask it served.
    void ask(excel::Workbook& book, int tag);

    // Waits until everything asked for is in the file: a snapshot still waiting for its
    // time begins at once. `keepWaiting`, when given, is called on this thread about
    // every `every` while the wait goes on; when it answers false the wait ends at once
    // (false; the saves go on by themselves). True once everything asked is written.
    bool flush(const std::function<bool()>& keepWaiting = {},
               std::chrono::milliseconds every = std::chrono::milliseconds(5));

    // What a save came to that the asker has to hear: a failure, or a workbook that went
    // to a new file because its earlier one was no longer ours.
    struct Outcome {
        excel::Error error;
        int tag = 0;
        QString file;       // the file written or tried, in Windows form
        QString movedFrom;  // not empty: the earlier file that was no longer ours
    };
    // The outcomes not handed out yet, oldest first, each once.
    std::vector<Outcome> takeOutcomes();

    // For the run's figures and for tests: saves begun so far, and whether one is under
    // way or waiting.
    uint64_t savesBegun() const;
    bool busy() const;

private:
    void saverLoop();
    // Writes the snapshot and takes in its outcome; called without the lock held.
    void write(const std::shared_ptr<excel::Snapshot>& snapshot, int tag);
    void beginLocked(std::unique_lock<std::mutex>& lock);
    void startThread();

    const SaveSpacing spacing_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::thread saver_;
    bool threadTried_ = false;
    bool haveThread_ = false;
    bool stopping_ = false;
    // The snapshot waiting for its time, and the one being written.
    std::shared_ptr<excel::Snapshot> waiting_;
    int waitingTag_ = 0;
    std::shared_ptr<excel::Snapshot> current_;
    int currentTag_ = 0;
    // From the moment a save begins: a second signal gives it time to put its file in
    // place even before it has made its temporary file.
    std::unique_ptr<win::SaveUnderWay> underWay_;
    bool urgent_ = false;  // a flush waits: what waits begins at once
    uint64_t asked_ = 0, done_ = 0;  // asks taken in, asks whose save has ended
    uint64_t currentAsks_ = 0;       // the asks the save under way serves (up to this one)
    uint64_t begun_ = 0;
    SaveHistory history_;
    std::vector<Outcome> outcomes_;
    // Snapshots written, let go on the asker's thread: their sheets share cells with the
    // workbook's, which tells by the count of sharers whether a change needs a copy.
    std::vector<std::shared_ptr<excel::Snapshot>> spent_;
};

}  // namespace runs
