#include "runs/excel/Pieces.h"

#include "system/services/ReadAhead.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace excel {

void (*pieceFaultForTests)(PieceStep, int) = nullptr;

int pieceWorkers(int pieces, int threads) {
    if (threads <= 0) threads = win::readahead::usableCpus();
    return std::max(1, std::min({threads, pieces, 32}));
}

void forEachPiece(int pieces, const std::function<void(int, int)>& work, int threads) {
    if (pieces <= 0) return;
    threads = pieceWorkers(pieces, threads);
    std::atomic<int> next{0};
    std::atomic<bool> stop{false};
    std::mutex failureLock;
    std::exception_ptr failure;
    // Nothing escapes a thread: the first exception is kept for the calling thread.
    auto run = [&](int worker) noexcept {
        try {
            for (int k = next++; k < pieces && !stop; k = next++) {
                if (pieceFaultForTests) pieceFaultForTests(PieceStep::Piece, k);
                work(k, worker);
            }
        } catch (...) {
            stop = true;
            const std::lock_guard<std::mutex> hold(failureLock);
            if (!failure) failure = std::current_exception();
        }
    };
    std::vector<std::thread> helpers;
    try {
        helpers.reserve(size_t(threads - 1));
        for (int t = 1; t < threads; ++t) {
            if (pieceFaultForTests) pieceFaultForTests(PieceStep::StartThread, t);
            helpers.emplace_back(run, t);
        }
    } catch (...) {
        // No further thread could be started: the pieces are shared by those that did
        // start and this one.
    }
    run(0);
    for (auto& h : helpers) h.join();
    if (failure) std::rethrow_exception(failure);
}

}  // namespace excel
