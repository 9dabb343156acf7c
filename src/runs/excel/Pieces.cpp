#include "runs/excel/Pieces.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

namespace excel {

void forEachPiece(int pieces, const std::function<void(int)>& work, int threads) {
    if (pieces <= 0) return;
    if (threads <= 0) threads = int(std::max(1u, std::thread::hardware_concurrency()));
    threads = std::min({threads, pieces, 32});
    std::atomic<int> next{0};
    auto run = [&] {
        for (int k = next++; k < pieces; k = next++) work(k);
    };
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(threads - 1));
    for (int t = 1; t < threads; ++t) helpers.emplace_back(run);
    run();
    for (auto& h : helpers) h.join();
}

}  // namespace excel
