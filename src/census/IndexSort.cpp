/*
 * Sorts a slice of an index array by the doubles its values select; only the index values move.
 * The exported functions check the range and the values first, then hand raw pointers to a Sorter,
 * whose members test nothing. quickSort asks choosePivot for a pivot, splits the slice into
 * smaller, equal and larger keys, and leaves short pieces to insertionSort. Equal keys end in an
 * order set by the exact swaps, so even a harmless-looking change to a pivot or loop bound can
 * reorder them.
 */
#include "census/IndexSort.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace census {
namespace {

// The unchecked steps; the public entry points check their arguments once.
struct Sorter {
    const double* keys;
    int32_t* index;

    // k is a position in the index array, not in the keys: with keys {5, 2, 9} and index {2, 0,
    // 1}, key(0) is 9.
    double key(int32_t k) const { return keys[index[k]]; }
    void swap(int32_t a, int32_t b) const { std::swap(index[a], index[b]); }

    // Returns a position, not a key. Ties matter: three equal keys give a, while 5, 5, 1 gives b.
    int32_t medianOfThree(int32_t a, int32_t b, int32_t c) const {
        const double ka = key(a), kb = key(b), kc = key(c);
        if (ka < kb) {
            if (kb < kc) return b;
            return ka < kc ? c : a;
        }
        if (kb > kc) return b;
        return ka > kc ? c : a;
    }

    int32_t choosePivot(int32_t first, int32_t last) const {
        const int32_t n = last - first + 1;
        const int32_t mid = first + n / 2;
        if (n <= 7) return mid;
        if (n > 40) {
            // For 41 elements from 0, s is 5, so the triples are 0, 5, 10, then 15, 20, 25, then
            // 30, 35, 40.
            const int32_t s = n / 8;
            const int32_t l = medianOfThree(first, first + s, first + 2 * s);
            const int32_t m = medianOfThree(mid - s, mid, mid + s);
            const int32_t h = medianOfThree(last - 2 * s, last - s, last);
            return medianOfThree(l, m, h);
        }
        return medianOfThree(first, mid, last);
    }

    void insertionSort(int32_t first, int32_t last) const {
        if (last <= first) return;
        // Carry the smallest key to `first`: it stops the descent below.
        for (int32_t i = last; i >= first + 1; --i)
            if (key(i - 1) > key(i)) swap(i - 1, i);
        // Starts at first + 2 because the pass above already settles a pair: 3, 1, 2 becomes 1, 3,
        // 2, and this loop then shifts the 3.
        for (int32_t i = first + 2; i <= last; ++i) {
            const int32_t v = index[i];
            const double kv = keys[v];
            int32_t j = i;
            while (key(j - 1) > kv) {
                index[j] = index[j - 1];
                --j;
            }
            index[j] = v;
        }
    }

    // Recurses only into the smaller part, so the depth stays within log2 of the
    // range; the larger part is taken by the loop.
    void quickSort(int32_t first, int32_t last) const {
        while (last - first > 15) {
            const int32_t p = choosePivot(first, last);
            // With the pivot parked at last, the upward scan of i stops there at the latest and
            // needs no bounds test.
            swap(p, last);
            const double x = key(last);
            int32_t i = first - 1, j = last, lp = first - 1, rp = last;
            for (;;) {
                ++i;
                while (key(i) < x) ++i;
                // Nothing stops j on the left when every key exceeds the pivot, hence the tests
                // against first.
                if (j != first) {
                    --j;
                    while (x < key(j) && j != first) --j;
                }
                if (i >= j) break;
                swap(i, j);
                // Keys equal to the pivot are parked at the two ends, first..lp and rp..last - 1,
                // until the scans cross.
                if (key(i) == x) {
                    ++lp;
                    swap(lp, i);
                }
                if (x == key(j)) {
                    --rp;
                    swap(j, rp);
                }
            }
            swap(i, last);
            j = i - 1;
            i = i + 1;
            // Brings parked keys next to the pivot. The strict bounds leave the ones at lp and rp
            // in their parts, which are sorted later.
            for (int32_t k = first; k < lp; ++k) {
                swap(k, j);
                --j;
            }
            for (int32_t k = last - 1; k > rp; --k) {
                swap(k, i);
                ++i;
            }
            if (j - first < last - i) {
                quickSort(first, j);
                first = i;
            } else {
                quickSort(i, last);
                last = j;
            }
        }
        insertionSort(first, last);
    }
};

// The sort never reads outside first..last, and every index value there must be a
// key position: anything else is the caller's subscript error, reported as such
// rather than read from memory that is not the array's.
Sorter checked(const std::vector<double>& keys, const std::vector<int32_t>& index, int32_t first,
               int32_t last, bool checkValues) {
    if (first < 0 || int64_t(last) >= int64_t(index.size()))
        throw std::out_of_range("index sort: range " + std::to_string(first) + ".." + std::to_string(last) +
                                " outside the index array of " + std::to_string(index.size()));
    if (checkValues) {
        for (int32_t k = first; k <= last; ++k)
            if (index[size_t(k)] < 0 || size_t(index[size_t(k)]) >= keys.size())
                throw std::out_of_range("index sort: index value " + std::to_string(index[size_t(k)]) +
                                        " outside the key array of " + std::to_string(keys.size()));
    }
    // The cast lets read-only callers share this check; only the two sorts write, and their index
    // array is not const.
    return Sorter{keys.data(), const_cast<int32_t*>(index.data())};
}

}  // namespace

void QuickSortIndex(const std::vector<double>& keys, std::vector<int32_t>& index, int32_t first, int32_t last) {
    if (last < first) return;
    checked(keys, index, first, last, true).quickSort(first, last);
}

void InsertionSortIndex(const std::vector<double>& keys, std::vector<int32_t>& index, int32_t first, int32_t last) {
    if (last < first) return;
    checked(keys, index, first, last, true).insertionSort(first, last);
}

int32_t ChoosePivot(const std::vector<double>& keys, const std::vector<int32_t>& index, int32_t first, int32_t last) {
    // The result is a position, and an empty range has none to give.
    if (last < first) throw std::out_of_range("index sort: empty range has no pivot");
    return checked(keys, index, first, last, true).choosePivot(first, last);
}

int32_t MedianOfThree(const std::vector<double>& keys, const std::vector<int32_t>& index, int32_t a, int32_t b,
                      int32_t c) {
    // The positions may come in any order, so each is checked alone rather than as a range.
    for (int32_t p : {a, b, c}) {
        if (p < 0 || size_t(p) >= index.size() || index[size_t(p)] < 0 || size_t(index[size_t(p)]) >= keys.size())
            throw std::out_of_range("index sort: position " + std::to_string(p) + " outside the arrays");
    }
    return Sorter{keys.data(), const_cast<int32_t*>(index.data())}.medianOfThree(a, b, c);
}

}  // namespace census
