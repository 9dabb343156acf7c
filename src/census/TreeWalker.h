#pragma once
// The walk of one tree on worker threads, with the result of the one-thread walk.
//
// Workers open each folder one name below a folder they hold open, list it, examine
// its non-folders and tally its files themselves (types in first-met order, each with
// its folded text, hash, count, bytes and first spelling). Each listing lands in a slot
// of its own, published by a pointer that is its ready flag, so the calling thread takes
// a folder without any lock: it merges the slots in exactly the one-thread order (a
// folder's files, then its sub-folders depth-first) with one look-up per type per
// folder. Workers take the folders nearest the caller's position first; what is listed
// ahead is bounded in entries and bytes; a folder too large for one slot streams through
// in batches, each read once. A walk of more than one worker whose listings read from the
// device (the tree is not in the cache) gets more workers than CPUs, up to two a CPU.

#include "census/FindFilesUnicode.h"

#include <cstddef>
#include <optional>

namespace win::enumdir {
struct SysCalls;
}

namespace census {

struct TreeWalkOptions {
    int threads = 1;     // workers (more join for a tree read from the device); the calling thread only merges
    size_t cap = 0;      // entries listed ahead at most (0: the default)
    win::enumdir::SysCalls* sys = nullptr;  // the listing's system calls (null: the real ones)
};

// Walks `path` (program form, ending in "\") as FindFilesUnicode promises. Nothing (and
// nothing touched) when no worker thread could be started or the path has no Linux form
// the walker can open: the caller then walks on one thread.
std::optional<WalkResult> WalkTree(Tally& tally, const QString& path, int32_t& FileCount, const WalkUi& ui,
                                   const TreeWalkOptions& options);

}  // namespace census
