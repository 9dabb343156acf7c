#include "support/ProportionalResize.h"

#include <cmath>

namespace support {

using forms::ControlKind;
using forms::Property;

namespace {

// One read into a record field: a failed read leaves the field as it was.
void read(forms::Member& c, Property p, float& field) {
    float v;
    if (c.Get(p, v)) field = v;
}

// A product handed to the control as a 32-bit float; one that overflows is skipped
// like any other failing step.
void write(forms::Member& c, Property p, float factor, float recorded) {
    const float v = factor * recorded;
    if (std::isfinite(v)) c.Set(p, v);
}

}  // namespace

void RecordControlSizes(forms::Form& form, std::vector<ControlGeometry>& records,
                        float& savedWidth, float& savedHeight) {
    const int count = form.ControlCount();
    for (int i = 0; i < count; ++i) {
        // More controls than records: the ones without a record are not recorded.
        if (i >= static_cast<int>(records.size())) break;
        forms::Member& c = form.ControlAt(i);
        ControlGeometry& r = records[static_cast<size_t>(i)];
        switch (c.Kind()) {
        case ControlKind::Line: {
            float x1, y1, x2, y2;
            const bool hx1 = c.Get(Property::X1, x1), hy1 = c.Get(Property::Y1, y1);
            const bool hx2 = c.Get(Property::X2, x2), hy2 = c.Get(Property::Y2, y2);
            if (hx1) r.Left = x1;
            if (hy1) r.Top = y1;
            if (hx1 && hx2) r.Width = x2 - x1;
            if (hy1 && hy2) r.Height = y2 - y1;
            break;
        }
        case ControlKind::Timer:
            break;  // a timer still uses up its index
        default:
            read(c, Property::Left, r.Left);
            read(c, Property::Top, r.Top);
            read(c, Property::Width, r.Width);
            read(c, Property::Height, r.Height);
            read(c, Property::FontSize, r.FontSize);
            break;
        }
    }
    savedWidth = form.ScaleWidth();
    savedHeight = form.ScaleHeight();
}

void ResizeControls(forms::Form& form, const std::vector<ControlGeometry>& records,
                    float savedWidth, float savedHeight) {
    // Never recorded, or recorded at a zero size: there is no ratio to scale by, and the
    // controls keep what they have.
    if (!(savedWidth != 0.0f) || !(savedHeight != 0.0f)) return;
    const float sx = form.ScaleWidth() / savedWidth;
    const float sy = form.ScaleHeight() / savedHeight;
    if (!std::isfinite(sx) || !std::isfinite(sy)) return;
    const float sf = sx < sy ? sx : sy;

    const int count = form.ControlCount();
    for (int i = 0; i < count; ++i) {
        if (i >= static_cast<int>(records.size())) break;
        forms::Member& c = form.ControlAt(i);
        const ControlGeometry& r = records[static_cast<size_t>(i)];
        switch (c.Kind()) {
        case ControlKind::Line: {
            write(c, Property::X1, sx, r.Left);
            write(c, Property::Y1, sy, r.Top);
            // The far end from the start just set, so the line keeps its direction.
            float x1, y1;
            if (c.Get(Property::X1, x1)) {
                const float v = x1 + sx * r.Width;
                if (std::isfinite(v)) c.Set(Property::X2, v);
            }
            if (c.Get(Property::Y1, y1)) {
                const float v = y1 + sy * r.Height;
                if (std::isfinite(v)) c.Set(Property::Y2, v);
            }
            break;
        }
        case ControlKind::Timer:
            break;
        default:
            write(c, Property::FontSize, sf, r.FontSize);
            write(c, Property::Left, sx, r.Left);
            write(c, Property::Top, sy, r.Top);
            write(c, Property::Width, sx, r.Width);
            if (c.Kind() != ControlKind::ComboBox) write(c, Property::Height, sy, r.Height);
            break;
        }
    }
}

}  // namespace support
