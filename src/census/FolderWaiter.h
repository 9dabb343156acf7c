#pragma once
// What a walk does while the enumeration waits for a folder: whoever runs the walk is
// told every slice (so it may go on answering, or ask the walk to stop), and after some
// seconds which folder it waits for; then that the folder answered.

#include "census/FindFilesUnicode.h"
#include "system/services/WalkWait.h"

#include <QString>
#include <chrono>
#include <functional>
#include <utility>

namespace census {

class FolderWaiter final : public win::WalkWaiter {
public:
    explicit FolderWaiter(const WalkUi& ui) : ui_(ui) {}
    ~FolderWaiter() override { answered(); }
    // The folder waited for, named only when the wait is long enough to be shown.
    void waitingFor(std::function<QString()> folder) { folder_ = std::move(folder); }
    void waiting(std::chrono::milliseconds waited) override {
        if (!ui_.progress) return;
        ui_.progress->stillWaiting(waited);
        if (shown_ || !folder_ || waited.count() < kWaitShownAfterMs) return;
        ui_.progress->waitingFor(folder_());
        shown_ = true;
    }
    // The folder answered: whoever was told hears it.
    void answered() {
        if (!shown_) return;
        shown_ = false;
        ui_.progress->answered();
    }

private:
    const WalkUi& ui_;
    std::function<QString()> folder_;
    bool shown_ = false;
};

}  // namespace census
