// The index sort: the exact permutations the reports rely on, and its guarantees on
// any input.

#include "census/IndexSort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <numeric>
#include <random>
#include <stdexcept>

namespace {

std::vector<int32_t> iota(int n) {
    std::vector<int32_t> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

// Catches: any change of the partition steps, the pivot choice or the insertion sort
// that reorders equal keys (the reports list equal shares in exactly this order).
TEST(IndexSort, GivesTheStatedPermutations) {
    struct Case {
        const char* what;
        std::vector<double> keys;
        int32_t first, last;
        std::vector<int32_t> expected;
    };
    std::vector<double> twenty(20, 0.0);
    std::fill(twenty.begin() + 10, twenty.end(), 0.5);
    const std::vector<Case> cases = {
        {"empty range", {}, 0, -1, {}},
        {"one element", {4.0}, 0, 0, {0}},
        {"three keys", {3.0, 1.0, 2.0}, 0, 2, {1, 2, 0}},
        {"16 equal keys: insertion sort only", std::vector<double>(16, 1.0), 0, 15, iota(16)},
        {"17 equal keys", std::vector<double>(17, 1.0), 0, 16,
         {8, 14, 13, 12, 11, 10, 9, 15, 0, 6, 5, 4, 3, 2, 1, 16, 7}},
        {"ten of 0.0 then ten of 0.5", twenty, 0, 19,
         {3, 2, 1, 4, 5, 6, 7, 8, 9, 0, 15, 16, 17, 18, 19, 10, 12, 11, 13, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<double> keysBefore = c.keys;
        std::vector<int32_t> index = iota(int(c.keys.size()));
        census::QuickSortIndex(c.keys, index, c.first, c.last);
        EXPECT_EQ(index, c.expected);
        EXPECT_EQ(c.keys, keysBefore);
    }
}

// Catches: a wrong branch of the median table (all equal must give the first).
TEST(IndexSort, MedianOfThreeFollowsItsTable) {
    struct Case {
        double ka, kb, kc;
        int32_t expected;  // 0 = a, 1 = b, 2 = c
    };
    const Case cases[] = {
        {1, 2, 3, 1}, {1, 3, 2, 2}, {2, 3, 1, 0}, {3, 2, 1, 1}, {3, 1, 2, 2}, {2, 1, 3, 0},
        {1, 1, 1, 0}, {1, 1, 2, 0}, {2, 2, 1, 1}, {1, 2, 2, 2}, {2, 1, 1, 2}, {1, 2, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ka << " " << c.kb << " " << c.kc);
        // Positions 4, 2, 0 of the index hold the keys' positions 0, 1, 2.
        const std::vector<double> keys = {c.ka, c.kb, c.kc};
        const std::vector<int32_t> index = {2, 9, 1, 9, 0};
        const std::vector<double> padded = {keys[0], keys[1], keys[2], 0, 0, 0, 0, 0, 0, 0};
        const int32_t r = census::MedianOfThree(padded, index, 4, 2, 0);
        EXPECT_EQ(r, (std::array<int32_t, 3>{4, 2, 0})[size_t(c.expected)]);
    }
}

// Catches: pivot samples taken at other positions than first/mid/last for 17..40
// elements and the nine ninther positions above 40.
TEST(IndexSort, ChoosePivotSamplesTheStatedPositions) {
    struct Case {
        int32_t first, last;
        std::vector<std::pair<int32_t, double>> samples;  // position, key; others are 100
        int32_t expected;
    };
    const std::vector<Case> cases = {
        {20, 56, {{20, 1}, {38, 3}, {56, 2}}, 56},
        {20, 56, {{20, 3}, {38, 2}, {56, 1}}, 38},
        {0, 40, {{0, 1}, {5, 2}, {10, 3}, {15, 6}, {20, 4}, {25, 5}, {30, 9}, {35, 8}, {40, 7}}, 25},
        {0, 40, {{0, 7}, {5, 8}, {10, 9}, {15, 1}, {20, 2}, {25, 3}, {30, 4}, {35, 6}, {40, 5}}, 40},
        {3, 9, {}, 3 + 7 / 2},  // seven elements: the middle, no samples read
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.first << ".." << c.last << " -> " << c.expected);
        std::vector<double> keys(64, 100.0);
        // Keys 100 everywhere else would win medians and move the answer if read.
        for (auto [pos, key] : c.samples) keys[size_t(pos)] = key;
        const std::vector<int32_t> index = iota(64);
        EXPECT_EQ(census::ChoosePivot(keys, index, c.first, c.last), c.expected);
    }
}

// Catches: lost or doubled index values, keys out of order, positions outside the
// range touched, and equal keys reordered by the insertion sort.
TEST(IndexSort, SortsAnyRangeAndKeepsItsIndexValues) {
    std::mt19937 rng(7);
    for (int round = 0; round < 400; ++round) {
        const int n = int(rng() % 3000);
        const int distinct = 1 + int(rng() % (round % 4 == 0 ? 3 : 500));  // often many ties
        std::vector<double> keys(size_t(n) + 1);
        for (double& k : keys) k = double(rng() % unsigned(distinct)) / 7.0;
        if (round % 10 == 1) std::sort(keys.begin(), keys.end());
        if (round % 10 == 2) std::sort(keys.rbegin(), keys.rend());
        std::vector<int32_t> index(size_t(n) + 10);
        for (int32_t& v : index) v = int32_t(rng() % keys.size());  // repeats allowed
        const int32_t first = n == 0 ? 0 : int32_t(rng() % 5);
        const int32_t last = first + n - 1;
        const std::vector<int32_t> before = index;

        const bool small = n <= 16 || round % 3 == 0;
        if (small) census::InsertionSortIndex(keys, index, first, std::min(last, first + 40));
        else census::QuickSortIndex(keys, index, first, last);
        const int32_t end = small ? std::min(last, first + 40) : last;

        for (int32_t k = first; k < end; ++k)
            ASSERT_LE(keys[size_t(index[size_t(k)])], keys[size_t(index[size_t(k + 1)])]) << round << " at " << k;
        std::vector<int32_t> a(before.begin() + first, before.begin() + end + 1);
        std::vector<int32_t> b(index.begin() + first, index.begin() + end + 1);
        if (small) {
            // Stable: for each key, the index values appear in their old order.
            std::vector<int32_t> expect = a;
            std::stable_sort(expect.begin(), expect.end(),
                             [&](int32_t x, int32_t y) { return keys[size_t(x)] < keys[size_t(y)]; });
            ASSERT_EQ(b, expect) << round;
        }
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        ASSERT_EQ(a, b) << round;
        for (size_t k = 0; k < index.size(); ++k)
            if (int32_t(k) < first || int32_t(k) > end) {
                ASSERT_EQ(index[k], before[k]) << round << " outside at " << k;
            }
    }
}

// Catches: reading or writing outside the arrays when the caller's range or index
// values are wrong.
TEST(IndexSort, RefusesRangesAndValuesOutsideTheArrays) {
    const std::vector<double> keys(20, 1.0);
    struct Case {
        const char* what;
        std::vector<int32_t> index;
        int32_t first, last;
    };
    std::vector<int32_t> badValue = iota(20);
    badValue[17] = 20;
    std::vector<int32_t> negValue = iota(20);
    negValue[3] = -1;
    const std::vector<Case> cases = {
        {"last past the end", iota(20), 0, 20},
        {"negative first", iota(20), -1, 5},
        {"index value past the keys", badValue, 0, 19},
        {"negative index value", negValue, 0, 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int32_t> index = c.index;
        EXPECT_THROW(census::QuickSortIndex(keys, index, c.first, c.last), std::out_of_range);
        EXPECT_THROW(census::InsertionSortIndex(keys, index, c.first, c.last), std::out_of_range);
        EXPECT_EQ(index, c.index);
    }
}

}  // namespace

// Catches: a change of the sort's steps (a faster way of reading the keys, say) that
// reorders equal keys: the reports list types of equal size in the order these steps
// give, so the same tally must keep giving the same permutation. The fingerprints are
// of the permutation the sort has always produced for these keys.
TEST(IndexSort, EqualKeysKeepTheOrderTheStepsHaveAlwaysGiven) {
    const std::pair<int, uint64_t> cases[] = {{20000, 10419225930418849559ull}, {100000, 17261248144210570221ull}};
    for (const auto& [n, fingerprint] : cases) {
        std::mt19937 rng(11);
        std::vector<double> keys(static_cast<size_t>(n));
        for (double& k : keys) k = double(rng() % 300) / 7.0;  // about n / 300 of each key
        std::vector<int32_t> index = iota(n);
        census::QuickSortIndex(keys, index, 0, n - 1);
        uint64_t h = 1469598103934665603ull;
        for (const int32_t v : index) {
            h ^= uint32_t(v);
            h *= 1099511628211ull;
        }
        EXPECT_EQ(h, fingerprint) << n << " keys";
    }
}
