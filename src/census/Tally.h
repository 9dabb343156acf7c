#pragma once
// The per-type tally of one scan: types in order of first appearance, each spelled as
// first met, compared without regard to letter case (Unicode simple case folding).

#include <QString>
#include <cstdint>
#include <unordered_map>
#include <vector>

namespace census {

// The limits of the program's number types: counts are signed 32-bit, byte amounts
// 64-bit fixed point with four decimals.
constexpr int32_t kMaxFileCount = 2147483647;
constexpr int64_t kMaxBytes = 922337203685477;

struct Tally {
    std::vector<QString> TypeNames;
    std::vector<int32_t> TypeCounts;
    std::vector<int64_t> TypeBytes;  // whole bytes
    int32_t LastTypeIndex = -1;
    int64_t TotalBytesInFiles = 0;  // whole bytes
    int32_t ShownTypeCount = -1;
    bool TypesFound = false;

    // Folded type text -> index, so a lookup costs the same for ten types or thousands.
    std::unordered_map<QString, int32_t> index;
};

}  // namespace census
