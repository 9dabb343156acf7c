#pragma once
// Keeps a window's layout proportional to its inner size: the geometry and font size
// of every control are recorded once, and each rescale starts again from the records,
// so resizing never accumulates rounding and the recorded size gives the recorded
// layout back exactly.

#include "forms/Forms.h"

#include <vector>

namespace support {

// One control's record: position and size (a line's X1, Y1 and its extent) and font size.
struct ControlGeometry {
    float Left = 0;
    float Top = 0;
    float Width = 0;
    float Height = 0;
    float FontSize = 0;
};

// Records every control of `form` into `records` (one element per control, allocated
// and zero-filled by the caller) and the form's inner size.
void RecordControlSizes(forms::Form& form, std::vector<ControlGeometry>& records,
                        float& savedWidth, float& savedHeight);

// Sets every control to its record scaled by the ratio of the present inner size to the
// recorded one (fonts by the smaller ratio). With no usable record size (0 or never
// recorded) nothing is scaled; controls beyond the records are left as they are.
void ResizeControls(forms::Form& form, const std::vector<ControlGeometry>& records,
                    float savedWidth, float savedHeight);

}  // namespace support
