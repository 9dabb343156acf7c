#pragma once
// A target's run shown in the window's controls, as the run driver of the window does it:
// the counters set per file, the progress box's texts, the pump at every checkpoint
// (never once the program is being ended).

#include "runs/MainState.h"
#include "runs/TargetView.h"

namespace window {

class ControlsView final : public runs::TargetView {
public:
    ControlsView(const runs::MainState& state, runs::MainControls& controls);

    void filesCounted(int64_t files) override;
    void typesFound(int64_t types) override;
    void checkpoint() override;
    void stillWaiting(std::chrono::milliseconds) override;
    void waitingFor(const QString& folder) override;
    void answered() override;

    void walkBegins() override;
    void sorting() override;
    void outputting(int32_t row, int32_t rows) override;
    void targetEnds() override;
    const runs::MainControls& reportControls() override { return controls_; }

private:
    const runs::MainState& state_;
    runs::MainControls& controls_;
    int32_t rows_ = -1;
    QString after_;
};

// A stop asked for, or the program ending under the run.
bool RunEnding(const runs::MainState& state);

// The window pumped in a wait for a file system (a listing, a volume's facts); a stop
// that has waited there too long ends the program from inside the wait, through
// state.HeldEnd (the wait would only come back once the file system answers).
void PumpWhileWaiting(const runs::MainState& state, forms::EventPump* pump);

}  // namespace window
