#pragma once
// The fault suite's figures: each group's table counts its rows and how many passed,
// and prints them when the table is done (the README's reliability table comes from
// these lines). A row that needs what the machine cannot give is counted as skipped,
// with its reason; the test then skips as a whole if nothing else failed.

#include <string>
#include <vector>

namespace rel {

class GroupFigures {
public:
    explicit GroupFigures(std::string group) : group_(std::move(group)) {}
    ~GroupFigures();
    GroupFigures(const GroupFigures&) = delete;

    void row(const std::string& name);       // a new row starts (the last one ends)
    void skipped(const std::string& why);    // the current row could not run
    const std::vector<std::string>& skips() const { return skippedRows_; }
    void finish();

private:
    std::string group_;
    std::string rowName_;
    int cases_ = 0, passed_ = 0;
    long failuresAtStart_ = 0;
    bool open_ = false;
    std::vector<std::string> skippedRows_;
};

}  // namespace rel
