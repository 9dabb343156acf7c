/*
 * Judges each table row by comparing a running count of failed assertions at its start and end. A
 * gtest listener raises the count; row() settles the previous row and takes a new snapshot, and
 * finish() or skipped() closes the open one. The destructor settles the last row and prints the
 * totals.
 */
#include "reliability/Figures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace rel {
namespace {

long g_failures = 0;

// Counts failed assertions as they happen, so a table can tell which rows passed.
class FailureCounter : public ::testing::EmptyTestEventListener {
    void OnTestPartResult(const ::testing::TestPartResult& r) override {
        if (r.failed()) ++g_failures;
    }
};

// Runs during static initialisation, so the listener is in place before the tests run; gtest takes
// ownership of it.
[[maybe_unused]] const bool kInstalled = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new FailureCounter);
    return true;
}();

}  // namespace

namespace {
std::chrono::steady_clock::time_point g_rowStart;
}

void GroupFigures::row(const std::string& name) {
    finish();
    g_rowStart = std::chrono::steady_clock::now();
    open_ = true;
    rowName_ = name;
    failuresAtStart_ = g_failures;
    ++cases_;
}

void GroupFigures::skipped(const std::string& why) {
    if (open_) {
        skippedRows_.push_back(rowName_ + ": " + why);
        // Closing the row here keeps a later finish() from also counting it as passed.
        open_ = false;
    }
}

void GroupFigures::finish() {
    if (!open_) return;
    open_ = false;
    if (g_failures == failuresAtStart_) ++passed_;
    // For keeping the suite's cost in view, never asserted.
    if (std::getenv("PLOVERIX_ROW_TIMES"))
        std::printf("[ row time ] %s: %lld ms\n", rowName_.c_str(),
                    (long long)std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - g_rowStart).count());
}

GroupFigures::~GroupFigures() {
    finish();
    // Failed is what remains: 7 cases, 4 passed and 2 skipped give 1.
    std::printf("[ figures  ] %s: %d cases, %d passed, %d failed, %zu skipped\n", group_.c_str(), cases_, passed_,
                cases_ - passed_ - int(skippedRows_.size()), skippedRows_.size());
    for (const std::string& s : skippedRows_) std::printf("[ skipped  ]   %s\n", s.c_str());
    std::fflush(stdout);
}

}  // namespace rel
