#pragma once
// Index sort: orders positions by a column of floating-point keys without moving the
// keys. Three-way quicksort, ninther pivot, insertion sort for up to 16 elements; the
// order of equal keys is the one these steps produce, and the reports rely on it.

#include <cstdint>
#include <vector>

namespace census {

// A range outside the index array, or an index value that is not a key position, is
// the caller's subscript error: std::out_of_range, nothing read or changed. When
// last < first nothing is read or changed either.

void QuickSortIndex(const std::vector<double>& keys, std::vector<int32_t>& index, int32_t first, int32_t last);
void InsertionSortIndex(const std::vector<double>& keys, std::vector<int32_t>& index, int32_t first, int32_t last);
int32_t ChoosePivot(const std::vector<double>& keys, const std::vector<int32_t>& index, int32_t first, int32_t last);
int32_t MedianOfThree(const std::vector<double>& keys, const std::vector<int32_t>& index, int32_t a, int32_t b, int32_t c);

}  // namespace census
