#include "system/RoundUp.h"

#include <cmath>
#include <limits>

namespace gen {

int32_t RoundUp(double x) {
    // Beyond the int32 range (and for NaN) the nearest representable answer, never
    // the undefined conversion.
    if (std::isnan(x)) return 0;
    const double down = std::floor(x);
    const double up = down == x ? down : down + 1;
    if (up >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (up <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return int32_t(up);
}

}  // namespace gen
