#pragma once
// A census run from the terminal: the targets, in the order given, made by a run object
// (runs::Run) with the window's own target run, so the reports are those the window
// writes for the same targets and choices; the terminal shows the run's events.

#include "census/Exclusions.h"
#include "terminal/Tables.h"

#include <QByteArray>
#include <QString>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

namespace terminal {

// One TARGET of the command line, checked: a folder or a drive letter.
struct Target {
    QString shown;     // as the user gave it, for messages (a byte that is not UTF-8 as U+FFFD)
    bool isDrive = false;
    QString letter;    // a drive's letter ("C")
    QString path;      // a folder's path in the window's form, ending in "\"
    QByteArray given;  // the argument's own bytes (the table names the target by them)
};

struct RunChoices {
    bool text = false;
    bool workbook = false;
    bool chosen = false;      // text or workbook was asked for (else the window's default)
    bool percentages = true;
    bool quiet = false;
    bool hardLinksOnce = false;
    QString outputFolder;     // in the window's form, without the final "\"; empty: App.Path
    // The per-type table on standard output; the list of reports written then goes to
    // standard error.
    std::optional<TableFormat> format;
    int64_t top = 0;          // rows of the table (the rest summed in one); 0: all
    std::shared_ptr<const census::Exclusions> exclusions;  // null: nothing left out
    QString reportName;       // in place of "Path" or the drive letter; empty: those
    QString version;          // the program's, as --version shows it
};

// Exit statuses of a run.
constexpr int kAllWritten = 0;
constexpr int kIncomplete = 1;
constexpr int kBadUsage = 2;

// Runs the targets; answers kAllWritten or kIncomplete (a signal ends the process with
// 128 + signal after the tidy end). The reports written are listed on `out`, one per
// line, as Linux paths (not when quiet; on `err` when the table goes to `out`); progress
// and messages go to `err`. Folders that could not be read make the status kIncomplete
// and are named on `err` (the first twenty; when quiet only their count).
int RunTargets(const std::vector<Target>& targets, const RunChoices& choices, std::FILE* out, std::FILE* err);

// The drive letters the window offers ("C", "D", ...), in its order.
std::vector<QString> OfferedDrives();

}  // namespace terminal
