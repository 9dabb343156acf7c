#pragma once
// Work split into pieces that need nothing from each other, done on several threads:
// compressing a large sheet, measuring a long column.

#include <functional>

namespace excel {

// How many threads forEachPiece uses for `pieces` pieces (threads 0: one per CPU the
// process may run on, as the walk counts them).
int pieceWorkers(int pieces, int threads = 0);

// Calls work(k, worker) once for every k in [0, pieces), on up to pieceWorkers(pieces,
// threads) threads (the calling thread is one of them), and returns when all are done.
// worker (from 0) tells which thread runs the piece, for scratch space of its own. work
// must only read what the other pieces do not change.
//
// A thread that cannot be started (no memory for its stack, a limit on processes) is
// done without: the threads that did start and the calling thread share the pieces,
// down to the calling thread alone. An exception thrown by work (no memory) stops the
// pieces not yet begun and is thrown again on the calling thread once every thread has
// ended, so no thread ever ends the program.
void forEachPiece(int pieces, const std::function<void(int piece, int worker)>& work, int threads = 0);

// Where forEachPiece lets the tests put in the faults the system gives: before a helper
// thread is started (index: its worker number) and before each piece's work (index: the
// piece), on the thread that is to run it. What the hook throws is taken as thrown
// there (std::system_error, std::bad_alloc). Null in the program.
enum class PieceStep { StartThread, Piece };
extern void (*pieceFaultForTests)(PieceStep step, int index);

}  // namespace excel
