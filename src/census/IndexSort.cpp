#include "census/IndexSort.h"

#include <stdexcept>
#include <string>
#include <utility>

namespace census {
namespace {

// Where the steps find the keys: through the index (the key array stays where it is), or
// beside each position (a copy of the keys in sort order, read without a jump per look).
// Both take the same steps in the same order, so they give the same order.
struct ThroughIndex {
    const double* keys;
    int32_t* index;
    using Item = int32_t;
    double key(int32_t k) const { return keys[index[k]]; }
    Item item(int32_t k) const { return index[k]; }
    double keyOf(const Item& v) const { return keys[v]; }
    void put(int32_t k, const Item& v) const { index[k] = v; }
    void swap(int32_t a, int32_t b) const { std::swap(index[a], index[b]); }
};

struct KeyBeside {
    std::pair<double, int32_t>* items;  // the position `first` at items[0]
    int32_t first;
    using Item = std::pair<double, int32_t>;
    double key(int32_t k) const { return items[k - first].first; }
    Item item(int32_t k) const { return items[k - first]; }
    double keyOf(const Item& v) const { return v.first; }
    void put(int32_t k, const Item& v) const { items[k - first] = v; }
    void swap(int32_t a, int32_t b) const { std::swap(items[a - first], items[b - first]); }
};

// The unchecked steps; the public entry points check their arguments once.
template <typename Store>
struct Sorter : Store {
    using Store::key;
    using Store::swap;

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
        for (int32_t i = first + 2; i <= last; ++i) {
            const typename Store::Item v = this->item(i);
            const double kv = this->keyOf(v);
            int32_t j = i;
            while (key(j - 1) > kv) {
                this->put(j, this->item(j - 1));
                --j;
            }
            this->put(j, v);
        }
    }
    // Recurses only into the smaller part, so the depth stays within log2 of the
    // range; the larger part is taken by the loop.
    void quickSort(int32_t first, int32_t last) const {
        while (last - first > 15) {
            const int32_t p = choosePivot(first, last);
            swap(p, last);
            const double x = key(last);
            int32_t i = first - 1, j = last, lp = first - 1, rp = last;
            for (;;) {
                ++i;
                while (key(i) < x) ++i;
                if (j != first) {
                    --j;
                    while (x < key(j) && j != first) --j;
                }
                if (i >= j) break;
                swap(i, j);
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
Sorter<ThroughIndex> checked(const std::vector<double>& keys, const std::vector<int32_t>& index, int32_t first,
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
    return Sorter<ThroughIndex>{{keys.data(), const_cast<int32_t*>(index.data())}};
}

}  // namespace

void QuickSortIndex(const std::vector<double>& keys, std::vector<int32_t>& index, int32_t first, int32_t last) {
    if (last < first) return;
    const Sorter<ThroughIndex> through = checked(keys, index, first, last, true);
    // The keys are copied beside their positions: the long sort then reads them in order
    // instead of one jump into the key array per look, and takes the same steps.
    std::vector<std::pair<double, int32_t>> items(size_t(last - first) + 1);
    for (int32_t k = first; k <= last; ++k) items[size_t(k - first)] = {through.key(k), through.index[k]};
    Sorter<KeyBeside>{{items.data(), first}}.quickSort(first, last);
    for (int32_t k = first; k <= last; ++k) index[size_t(k)] = items[size_t(k - first)].second;
}

void InsertionSortIndex(const std::vector<double>& keys, std::vector<int32_t>& index, int32_t first, int32_t last) {
    if (last < first) return;
    checked(keys, index, first, last, true).insertionSort(first, last);
}

int32_t ChoosePivot(const std::vector<double>& keys, const std::vector<int32_t>& index, int32_t first, int32_t last) {
    if (last < first) throw std::out_of_range("index sort: empty range has no pivot");
    return checked(keys, index, first, last, true).choosePivot(first, last);
}

int32_t MedianOfThree(const std::vector<double>& keys, const std::vector<int32_t>& index, int32_t a, int32_t b,
                      int32_t c) {
    for (int32_t p : {a, b, c}) {
        if (p < 0 || size_t(p) >= index.size() || index[size_t(p)] < 0 || size_t(index[size_t(p)]) >= keys.size())
            throw std::out_of_range("index sort: position " + std::to_string(p) + " outside the arrays");
    }
    return Sorter<ThroughIndex>{{keys.data(), const_cast<int32_t*>(index.data())}}.medianOfThree(a, b, c);
}

}  // namespace census
