#include "window/ControlsView.h"

#include <chrono>

namespace window {

ControlsView::ControlsView(const runs::MainState& state, runs::MainControls& controls)
    : state_(state), controls_(controls) {}

void ControlsView::filesCounted(int64_t files) {
    if (!controls_.txtProcessed) return;
    controls_.txtProcessed->setNumber(files);
    controls_.txtProcessed->Refresh();
}

void ControlsView::typesFound(int64_t types) {
    if (!controls_.txtFileTypes) return;
    controls_.txtFileTypes->setNumber(types);
    controls_.txtFileTypes->Refresh();
}

// Once the program is being ended the window is pumped no more: no further handler runs
// under a target that is only winding down.
void ControlsView::checkpoint() {
    if (controls_.pump && !state_.RunAbandoned) controls_.pump->DoEvents();
}

void ControlsView::stillWaiting(std::chrono::milliseconds) { PumpWhileWaiting(state_, controls_.pump); }

void ControlsView::waitingFor(const QString& folder) {
    if (!controls_.txtProgress) return;
    controls_.txtProgress->setText(census::WaitingText(folder));
    controls_.txtProgress->Refresh();
}

void ControlsView::answered() {
    if (!controls_.txtProgress) return;
    controls_.txtProgress->setText(QString());
    controls_.txtProgress->Refresh();
}

void ControlsView::walkBegins() {
    controls_.txtProgress->setText(QString());
    controls_.lblProcessed->setVisible(true);
    controls_.lblFileTypes->setVisible(true);
    controls_.txtProcessed->setText("0");
    controls_.txtFileTypes->setText("0");
    controls_.txtProcessed->setVisible(true);
    controls_.txtFileTypes->setVisible(true);
}

void ControlsView::sorting() {
    controls_.txtProgress->setText("Sorting list");
    controls_.txtProgress->Refresh();
}

void ControlsView::outputting(int32_t row, int32_t rows) {
    // Only the row number changes from row to row; the box makes the whole text when it
    // paints, not once per row.
    static const QString before = QStringLiteral("Outputting file type ");
    if (rows != rows_) {
        rows_ = rows;
        after_ = " of " + QString::number(rows) + " file types\r\nOutputting may take several/many minutes.";
    }
    controls_.txtProgress->setTextWithNumber(before, row, after_);
    controls_.txtProgress->Refresh();
}

void ControlsView::targetEnds() {
    controls_.lblProcessed->setVisible(false);
    controls_.lblFileTypes->setVisible(false);
    controls_.txtProcessed->setVisible(false);
    controls_.txtFileTypes->setVisible(false);
}

bool RunEnding(const runs::MainState& state) {
    return state.RunAbandoned || (state.StopRequested && state.StopRequested->load(std::memory_order_relaxed));
}

namespace {
// How long a stop may wait in a wait for a file system before the program ends there.
constexpr auto kHeldAfter = std::chrono::milliseconds(800);
std::chrono::steady_clock::time_point g_stopSeen;
}  // namespace

void PumpWhileWaiting(const runs::MainState& state, forms::EventPump* pump) {
    if (pump && !state.RunAbandoned) pump->DoEvents();
    if (!state.StopRequested || !state.StopRequested->load(std::memory_order_relaxed)) {
        g_stopSeen = {};
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (g_stopSeen == std::chrono::steady_clock::time_point()) g_stopSeen = now;
    if (now - g_stopSeen >= kHeldAfter && state.HeldEnd) state.HeldEnd();
}

}  // namespace window
