#pragma once
// A walk shown in counter boxes and pumping, as the window's run shows it: for tests
// that watch what the boxes were told.

#include "census/FindFilesUnicode.h"
#include "support/ControlsView.h"
#include "runs/MainControls.h"
#include "runs/MainState.h"

namespace testing_walk {

inline runs::MainControls boxes(forms::TextBox* processed, forms::TextBox* types, forms::EventPump* pump,
                                forms::TextBox* progress) {
    runs::MainControls c;
    c.txtProcessed = processed;
    c.txtFileTypes = types;
    c.pump = pump;
    c.txtProgress = progress;
    return c;
}

struct WalkBoxes {
    WalkBoxes(forms::TextBox* processed, forms::TextBox* types, forms::EventPump* pump,
              forms::TextBox* progress = nullptr)
        : controls(boxes(processed, types, pump, progress)), view(controls) {}
    census::WalkUi ui(bool hardLinksOnce = false) { return census::WalkUi{&view, hardLinksOnce, nullptr}; }

    runs::MainState state;
    runs::MainControls controls;
    ControlsView view;
};

}  // namespace testing_walk
