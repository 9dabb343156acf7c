#pragma once
// What a run says about each target once it is finished: the figures its reports hold,
// as values, so the views that print or show them (the terminal's machine-readable
// output, a results window, a merge of several runs) never read a report back.
//
// The run fills one TargetResult per target, in the order it processes them, and hands
// it over with the target's end; nothing in it points back into the run.

#include "census/TypePlaces.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <vector>

namespace runs {

// One row of a target's table, in report order (largest share of the volume first,
// equal shares as the reports order them).
struct TypeResult {
    QString type;             // as first met: the spelling the reports show ("" for no type)
    int64_t count = 0;
    int64_t bytes = 0;        // the files' sizes
    int64_t bytesOnDisk = 0;  // the blocks the files take (statx blocks x 512)
    double shareOfFiles = 0;  // of the target's files' bytes, 0..1
    double shareOfVolume = 0; // of the volume's total bytes, 0..1
};

// Where a type's bytes lie: one of its largest files, or one of the folders holding the
// most of its bytes directly (path, bytes, and for a folder how many of the type's files
// it holds directly). Paths are Linux paths. The walk's own values, handed on as they
// are: for many types they are the larger part of a result.
using TypePlace = census::Place;
// largestFiles: largest first; topFolders: most bytes first; ties in walk order.
using TypePlaces = census::PlacesOfType;

// The volume a target lies on, as the reports' head shows it.
struct VolumeFacts {
    QString label, serial, fileSystem;
    int64_t totalBytes = 0, freeBytes = 0, availableBytes = 0;
};

// A report file the run wrote for the target (or, for the workbook, wrote again).
struct ReportWritten {
    enum class Kind { Text, Workbook };
    Kind kind = Kind::Text;
    QByteArray path;    // the Linux path
    bool whole = true;  // false: not a whole report (a failed write cut it short, or the
                        // workbook holds only its last good save)
    QString why;        // when not whole, in words
};

// Why a target's figures are not whole. A target may have several.
enum class Shortfall {
    NoMedia,        // the volume did not answer: nothing was walked
    Stopped,        // the program was ended or the run stopped before the target's end
    OutOfMemory,
    NoThread,       // a thread the target needed could not be started
    FileLimit,      // more files than the program's counts hold
    ByteLimit,      // more bytes than the program's amounts hold
    NoDescriptor,   // folders left out for want of a file descriptor
    ListingFailed,  // a folder's listing failed part-way (EIO and the like)
};

struct TargetResult {
    QString target;        // in the program's form: "C:\" or "E:\Data\"
    QByteArray linuxPath;  // the folder walked
    bool isDrive = false;
    VolumeFacts volume;
    int64_t files = 0, bytes = 0, bytesOnDisk = 0;
    std::vector<TypeResult> types;  // report order
    // Filled only when the request asked for it (kept per type, in `types`' order).
    std::vector<TypePlaces> places;
    std::vector<Shortfall> shortfalls;  // empty: complete
    QString incompleteReason;           // as the End line says it, when incomplete
    int64_t unreadableFolders = 0;
    std::vector<QByteArray> unreadableSample;  // the first few unreadable folders, Linux paths
    std::vector<ReportWritten> reports;
    QString startText, endText;  // the reports' Start and End lines
    int64_t elapsedMs = 0;
    // The target's time as the window's list entry shows it ("1,234 milliseconds"), read
    // when its reports were done; empty when it did not end by itself.
    QString elapsedText;

    bool complete() const { return shortfalls.empty(); }
};

}  // namespace runs
