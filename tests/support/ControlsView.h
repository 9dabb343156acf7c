#pragma once
// A target's run shown straight in counter boxes and a progress box on the calling
// thread, pumping at every checkpoint: for tests and benchmarks that watch one walk or
// one target as the boxes are told, without a run around it.

#include "census/FindFilesUnicode.h"
#include "runs/MainControls.h"
#include "runs/TargetView.h"

namespace testing_walk {

class ControlsView final : public runs::TargetView {
public:
    explicit ControlsView(runs::MainControls& controls) : controls_(controls) {}

    void filesCounted(int64_t files) override {
        if (!controls_.txtProcessed) return;
        controls_.txtProcessed->setNumber(files);
        controls_.txtProcessed->Refresh();
    }
    void typesFound(int64_t types) override {
        if (!controls_.txtFileTypes) return;
        controls_.txtFileTypes->setNumber(types);
        controls_.txtFileTypes->Refresh();
    }
    void checkpoint() override {
        if (controls_.pump) controls_.pump->DoEvents();
    }
    void stillWaiting(std::chrono::milliseconds) override { checkpoint(); }
    void waitingFor(const QString& folder) override { setProgress(census::WaitingText(folder)); }
    void answered() override { setProgress(QString()); }

    void walkBegins() override {
        if (controls_.txtProgress) controls_.txtProgress->setText(QString());
        if (controls_.txtProcessed) controls_.txtProcessed->setText("0");
        if (controls_.txtFileTypes) controls_.txtFileTypes->setText("0");
    }
    void sorting() override { setProgress("Sorting list"); }
    void outputting(int32_t row, int32_t rows) override {
        if (controls_.txtProgress)
            controls_.txtProgress->setTextWithNumber(
                "Outputting file type ", row,
                " of " + QString::number(rows) + " file types\r\nOutputting may take several/many minutes.");
    }
    void targetEnds() override {}
    const runs::MainControls& reportControls() override { return controls_; }

private:
    void setProgress(const QString& text) {
        if (!controls_.txtProgress) return;
        controls_.txtProgress->setText(text);
        controls_.txtProgress->Refresh();
    }
    runs::MainControls& controls_;
};

}  // namespace testing_walk
