#pragma once
// A census run from the terminal: the targets, in the order given, made by a run object
// (runs::Run) with the window's own target run, so the reports are those the window
// writes for the same targets and choices; the terminal shows the run's events.

#include <QString>
#include <cstdio>
#include <vector>

namespace terminal {

// One TARGET of the command line, checked: a folder or a drive letter.
struct Target {
    QString shown;     // as the user gave it
    bool isDrive = false;
    QString letter;    // a drive's letter ("C")
    QString path;      // a folder's path in the window's form, ending in "\"
};

struct RunChoices {
    bool text = false;
    bool workbook = false;
    bool chosen = false;      // text or workbook was asked for (else the window's default)
    bool percentages = true;
    bool quiet = false;
    bool hardLinksOnce = false;
    QString outputFolder;     // in the window's form, without the final "\"; empty: App.Path
};

// Exit statuses of a run.
constexpr int kAllWritten = 0;
constexpr int kIncomplete = 1;
constexpr int kBadUsage = 2;

// Runs the targets; answers kAllWritten or kIncomplete (a signal ends the process with
// 128 + signal after the tidy end). The reports written are listed on `out`, one per
// line, as Linux paths (not when quiet); progress and messages go to `err`.
int RunTargets(const std::vector<Target>& targets, const RunChoices& choices, std::FILE* out, std::FILE* err);

// The drive letters the window offers ("C", "D", ...), in its order.
std::vector<QString> OfferedDrives();

}  // namespace terminal
