#pragma once
// Work split into pieces that need nothing from each other, done on several threads:
// compressing a large sheet, measuring a long column.

#include <functional>

namespace excel {

// Calls work(k) once for every k in [0, pieces), on up to `threads` threads (0: one per
// core; the calling thread is one of them), and returns when all are done. work must
// only read what the other pieces do not change.
void forEachPiece(int pieces, const std::function<void(int)>& work, int threads = 0);

}  // namespace excel
