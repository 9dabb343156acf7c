#pragma once
// Work split into pieces that need nothing from each other, done on several threads:
// compressing a large sheet, measuring a long column.

#include <functional>

namespace excel {

// How many threads forEachPiece uses for `pieces` pieces (threads 0: one per CPU the
// process may run on, as the walk counts them).
int pieceWorkers(int pieces, int threads = 0);

// Calls work(k, worker) once for every k in [0, pieces), on pieceWorkers(pieces, threads)
// threads (the calling thread is one of them), and returns when all are done. worker
// (from 0) tells which thread runs the piece, for scratch space of its own. work must
// only read what the other pieces do not change.
void forEachPiece(int pieces, const std::function<void(int piece, int worker)>& work, int threads = 0);

}  // namespace excel
