#pragma once
// A target's run shown in the window's controls, as the run driver of the window does it:
// the counters set per file, the progress box's texts, the pump at every checkpoint
// (never once the program is being ended).

#include "runs/MainState.h"
#include "runs/TargetView.h"

namespace runs {

class ControlsView final : public TargetView {
public:
    ControlsView(const MainState& state, MainControls& controls);

    void filesCounted(int64_t files) override;
    void typesFound(int64_t types) override;
    void checkpoint() override;
    void waitingFor(const QString& folder) override;
    void answered() override;

    void walkBegins() override;
    void sorting() override;
    void outputting(int32_t row, int32_t rows) override;
    void targetEnds() override;
    const MainControls& reportControls() override { return reports_; }

private:
    [[maybe_unused]] const MainState& state_;
    MainControls& controls_;
    MainControls reports_;  // the controls with the guarded pump
    class Guarded final : public forms::EventPump {
    public:
        Guarded(const MainState& state, forms::EventPump* pump) : state_(state), pump_(pump) {}
        void DoEvents() override {
            if (pump_ && !state_.RunAbandoned) pump_->DoEvents();
        }

    private:
        const MainState& state_;
        forms::EventPump* pump_;
    } pump_;
    int32_t rows_ = -1;
    QString after_;
};

}  // namespace runs
