#pragma once
// The walk of one directory tree: every file counted into the tally, files of a
// directory before its sub-directories, sub-directories depth-first in listing order.

#include "census/Exclusions.h"
#include "census/Tally.h"
#include "census/TypePlaces.h"

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace census {

// What the walk tells while it goes. The walk calls it from the thread it runs on.
class WalkProgress {
public:
    virtual ~WalkProgress() = default;
    // The files counted so far; told for every file.
    virtual void filesCounted(int64_t files) = 0;
    // The types known before the file being counted; told when it changed.
    virtual void typesFound(int64_t types) = 0;
    // A point between two entries and between two folders: where whoever runs the walk
    // may look at the world (and ask it to stop).
    virtual void checkpoint() = 0;
    // Every slice of a wait for a folder that has not answered for `waited`: a
    // checkpoint, and where a stop that cannot come back from the wait is seen.
    virtual void stillWaiting(std::chrono::milliseconds) { checkpoint(); }
    // The walk has waited for `folder` (in the program's form, without its "*") for
    // kWaitShownAfterMs; `answered` follows once it answers.
    virtual void waitingFor(const QString& folder) = 0;
    virtual void answered() = 0;
};

// How the walk goes. Any member may be null (headless, never stopped).
struct WalkUi {
    WalkProgress* progress = nullptr;
    // A file with several names (hard links) counts once, at the first name met.
    bool hardLinksOnce = false;
    // Set (from any thread) to end the walk at its next entry or folder with Stopped.
    const std::atomic<bool>* stop = nullptr;
    // Entries left out: neither counted nor entered (null: none).
    const Exclusions* exclusions = nullptr;
    // Keep each type's this many largest files and top folders (0: none, at no cost).
    int largest = 0;
};

// How long the walk waits for a folder before the progress box names it.
constexpr int kWaitShownAfterMs = 3000;

// "Waiting for the folder T:\dir\ to answer" (the folder in the program's form).
QString WaitingText(const QString& folder);

// Why a walk stopped short: a limit of the program's number types passed, memory ran
// out (the tally could not grow), or it was asked to stop.
enum class WalkError { None, TooManyFiles, TooManyBytes, OutOfMemory, Stopped };

// The limit an error names: kMaxFileCount files or kMaxBytes bytes (0 for the others).
int64_t WalkErrorLimit(WalkError error);

// How many of the folders that could not be read a walk names.
constexpr size_t kUnreadableSampleSize = 20;

struct WalkResult {
    int64_t bytes = 0;  // sum of the sizes of the files counted (whole bytes)
    WalkError error = WalkError::None;
    // Folders that could not be listed (no permission, vanished, past the path limit);
    // an empty folder is no such folder.
    int64_t unreadableFolders = 0;
    // The first kUnreadableSampleSize of them in walk order, as Linux paths.
    std::vector<QByteArray> unreadableSample;
    // Folders left out because no file descriptor was free to open them: unlike an
    // unreadable folder, their files exist and were not counted.
    int64_t foldersWithoutDescriptor = 0;
    // What the files counted take on disk (their allocated blocks), held at kMaxBytes.
    int64_t diskBytes = 0;
    // Folders whose listing failed part-way (a read error after some names): what was
    // listed is counted, the rest of the folder is not. The first failure's errno.
    int64_t foldersCutShort = 0;
    int cutShortError = 0;
    // When the walk was asked for them: each type's places, by tally index, and the
    // tree of the names they give.
    PlacesByType places;
    std::shared_ptr<const PlaceTree> placeTree;
};

// Walks `path` (ending in "\"), counting into `tally`; `FileCount` is incremented for
// every file. The enumeration is that of win::services(), pattern = directory & "*".
// A directory that cannot be enumerated contributes nothing; a listing that ends early
// contributes what it delivered; one that could not be opened for want of descriptors is
// counted in foldersWithoutDescriptor. Depth costs heap, not stack (an explicit stack of
// levels), so the deepest tree the path limit allows is walked.
// On an overflow the walk stops before touching anything for the file that would pass
// the limit, closes its open enumeration and returns the error with `bytes` = the sum
// of the files counted before; those stay in the tally, consistent with FileCount.
// When memory runs out it stops the same way with OutOfMemory (the file being entered
// may then be in FileCount but not in the tally: the report says it is incomplete).
WalkResult FindFilesUnicode(Tally& tally, const QString& path, const QString& SearchStr,
                            int32_t& FileCount, const WalkUi& ui);

// The same walk on the calling thread alone, through the services' FindFirstFileW: where
// the listing is substituted or no worker can be started, and the reference the tests
// hold the walker to.
WalkResult FindFilesOneThread(Tally& tally, const QString& path, int32_t& FileCount, const WalkUi& ui);

// The caller's reset before a scan: TotalBytesInFiles = 0, LastTypeIndex = -1,
// TypesFound = false (the arrays are recreated by the first type entered).
void ResetTally(Tally& tally);

}  // namespace census
