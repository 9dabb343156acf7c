#pragma once
// Rounding up to a whole number, as sheet counts need it.

#include <cstdint>

namespace gen {

// The smallest whole number not below x; NaN gives 0, values beyond the int32 range
// the nearest end of it.
int32_t RoundUp(double x);

}  // namespace gen
