#pragma once
// What a terminal run tells on standard error while it goes. On a terminal: one line
// rewritten in place, at most about ten times a second (target, files, types, bytes,
// files per second, elapsed). Otherwise (a file, a pipe, a log): one line per finished
// target. Messages get lines of their own; the in-place line is cleared before them.

#include <QString>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace terminal {

// `text` in UTF-8 on `to`, flushed at once (a message, a line of a list or a table).
void put(std::FILE* to, const QString& text);

struct TargetFigures {
    int64_t files = 0;
    int64_t types = 0;
    int64_t bytes = 0;
    int64_t unreadable = 0;  // folders the walk could not read
};

class Progress {
public:
    // `quiet`: no progress and no summary; messages are still written.
    Progress(std::FILE* out, bool quiet);

    // `shown`: the target as the lines name it; a drive as "C:", which takes no further colon.
    void startTarget(const QString& shown, bool drive, int number, int count);
    // The figures so far; drawn when the last drawing is about 100 ms old.
    void update(const TargetFigures& now, const QString& phase = {});
    void finishTarget(const TargetFigures& figures, bool failed);
    // A line of its own (a message).
    void say(const QString& line);
    void summary(int targets, const TargetFigures& total, double seconds);

    bool interactive() const { return interactive_; }

private:
    void draw(const TargetFigures& now, const QString& phase);
    void clearLine();
    void write(const QString& text);
    double targetSeconds() const;

    std::FILE* out_;
    bool quiet_;
    bool interactive_;
    int width_ = 80;
    bool lineShown_ = false;
    QString shown_;
    QString after_;  // what follows the name: ": ", or " " after a drive's "C:"
    int number_ = 0, count_ = 0;
    std::chrono::steady_clock::time_point targetStart_, lastDraw_;
};

// "1,234,567 bytes (1.2 MiB)": exact, with a size a person reads at a glance.
QString BytesText(int64_t bytes);

}  // namespace terminal
