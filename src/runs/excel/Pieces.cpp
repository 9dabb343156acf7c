#include "runs/excel/Pieces.h"

#include "system/services/ReadAhead.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace excel {

int pieceWorkers(int pieces, int threads) {
    if (threads <= 0) threads = win::readahead::usableCpus();
    return std::max(1, std::min({threads, pieces, 32}));
}

void forEachPiece(int pieces, const std::function<void(int, int)>& work, int threads) {
    if (pieces <= 0) return;
    threads = pieceWorkers(pieces, threads);
    std::atomic<int> next{0};
    auto run = [&](int worker) {
        for (int k = next++; k < pieces; k = next++) work(k, worker);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(threads - 1));
    for (int t = 1; t < threads; ++t) helpers.emplace_back(run, t);
    run(0);
    for (auto& h : helpers) h.join();
}

}  // namespace excel
