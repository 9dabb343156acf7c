#pragma once
// What every benchmark program needs: a clock, medians, folders, and a skewed choice
// (a few types and folders hold most files, as on real disks).

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

inline bool makeDir(const std::string& p) { return ::mkdir(p.c_str(), 0755) == 0 || errno == EEXIST; }

// Zipf-like choice among n items with exponent s.
class Skewed {
public:
    Skewed(size_t n, double s) : cum_(n) {
        double acc = 0;
        for (size_t i = 0; i < n; ++i) cum_[i] = acc += 1.0 / std::pow(double(i + 1), s);
    }
    size_t pick(std::mt19937_64& rng) const {
        const double u = std::uniform_real_distribution<double>(0, cum_.back())(rng);
        return size_t(std::lower_bound(cum_.begin(), cum_.end(), u) - cum_.begin());
    }

private:
    std::vector<double> cum_;
};

}  // namespace bench
