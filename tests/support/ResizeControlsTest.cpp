// Proportional resize on a real window holding the awkward kinds: a line, a timer (which
// uses up a record index), a combo box (height never set) and a member without a font.

#include "support/forms/Controls.h"
#include "support/forms/Window.h"
#include "support/ProportionalResize.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using forms::Property;
using forms::qt::ComboBox;
using forms::qt::Label;
using forms::qt::Line;
using forms::qt::TextBox;
using forms::qt::Timer;
using support::ControlGeometry;

// A member with a position and size but no font: every font step must fail quietly.
class Fontless : public forms::Member {
public:
    Fontless(forms::qt::Window&, const QString& name) : name_(name) {}
    QString Name() const override { return name_; }
    forms::ControlKind Kind() const override { return forms::ControlKind::Ordinary; }
    bool Get(Property p, float& v) const override {
        if (p == Property::FontSize) return false;
        v = value(p);
        return true;
    }
    bool Set(Property p, float v) override {
        if (p == Property::FontSize) { ++fontWrites; return false; }
        value(p) = v;
        return true;
    }
    float left = 0, top = 0, width = 0, height = 0;
    int fontWrites = 0;

private:
    float& value(Property p) const {
        auto* self = const_cast<Fontless*>(this);
        switch (p) {
        case Property::Left: return self->left;
        case Property::Top: return self->top;
        case Property::Width: return self->width;
        default: return self->height;
        }
    }
    QString name_;
};

// 9000 x 6000 twips: 600 x 400 pixels at 15 twips per pixel, so halving and doubling
// give whole pixels.
struct TestWindow {
    TestWindow() : form(9000, 6000) {
        label = &form.add<Label>("lblA");
        label->place(150, 300, 3000, 450);
        label->setFontSize(10);
        line = &form.add<Line>("linA");
        line->setEnds(600, 1500, 3600, 900);  // rises to the right
        timer = &form.add<Timer>("tmrA");
        combo = &form.add<ComboBox>("cboA");
        combo->place(4500, 300, 2400, 0);
        combo->setFontSize(8);
        text = &form.add<TextBox>("txtA");
        text->place(4500, 1800, 3000, 1200);
        text->setFontSize(12);
        plain = &form.add<Fontless>("imgA");
        plain->left = 300; plain->top = 3000; plain->width = 1500; plain->height = 750;
        records.assign(size_t(form.ControlCount()), ControlGeometry{});
        support::RecordControlSizes(form, records, savedW, savedH);
    }
    void resizeTo(float w, float h) {
        form.setScaleSize(w, h);
        support::ResizeControls(form, records, savedW, savedH);
    }
    forms::qt::Window form;
    Label* label;
    Line* line;
    Timer* timer;
    ComboBox* combo;
    TextBox* text;
    Fontless* plain;
    std::vector<ControlGeometry> records;
    float savedW = 0, savedH = 0;
};

class ResizeControls : public ::testing::Test {
protected:
    void SetUp() override {
        // Every expectation below assumes 15 twips per pixel.
        if (w.form.TwipsPerPixelX() != 15.0f || w.form.TwipsPerPixelY() != 15.0f)
            GTEST_SKIP() << "needs a 96 DPI screen";
    }
    TestWindow w;
};

// Catches records taken from the wrong control (a timer not using up its index) or a
// line recorded as position and size instead of start and extent.
TEST_F(ResizeControls, RecordsFollowTheCollectionOrderWithTimerAndLine) {
    ASSERT_EQ(w.records.size(), 6u);
    EXPECT_EQ(w.savedW, 9000.0f);
    EXPECT_EQ(w.savedH, 6000.0f);
    const ControlGeometry& l = w.records[0];
    EXPECT_EQ(l.Left, 150.0f); EXPECT_EQ(l.Top, 300.0f); EXPECT_EQ(l.Width, 3000.0f);
    EXPECT_EQ(l.Height, 450.0f); EXPECT_EQ(l.FontSize, 10.0f);
    const ControlGeometry& line = w.records[1];
    EXPECT_EQ(line.Left, 600.0f); EXPECT_EQ(line.Top, 1500.0f);
    EXPECT_EQ(line.Width, 3000.0f); EXPECT_EQ(line.Height, -600.0f); EXPECT_EQ(line.FontSize, 0.0f);
    const ControlGeometry& timer = w.records[2];
    EXPECT_EQ(timer.Left + timer.Top + timer.Width + timer.Height + timer.FontSize, 0.0f);
    EXPECT_EQ(w.records[3].Left, 4500.0f);
    EXPECT_EQ(w.records[3].FontSize, 8.0f);
    EXPECT_EQ(w.records[4].Height, 1200.0f);
    EXPECT_EQ(w.records[5].Width, 1500.0f);
    EXPECT_EQ(w.records[5].FontSize, 0.0f);
}

struct FactorCase {
    const char* name;
    float width, height;  // new inner size
    float sx, sy, sf;
};

class ResizeFactors : public ResizeControls, public ::testing::WithParamInterface<FactorCase> {};

// Catches a wrong factor per axis, a font factor other than the smaller ratio, a combo
// box height being set, a line end not computed from the new start, and scaling from
// the present geometry instead of the records.
TEST_P(ResizeFactors, EveryControlGetsItsRecordScaled) {
    const FactorCase& c = GetParam();
    const float comboHeight = w.combo->Height();
    // Disturb the present geometry: the result must come from the records alone.
    w.label->place(1, 2, 3, 4);
    w.text->setFontSize(30);
    w.resizeTo(c.width, c.height);

    EXPECT_EQ(w.label->Left(), c.sx * 150.0f);
    EXPECT_EQ(w.label->Top(), c.sy * 300.0f);
    EXPECT_EQ(w.label->Width(), c.sx * 3000.0f);
    EXPECT_EQ(w.label->Height(), c.sy * 450.0f);
    EXPECT_FLOAT_EQ(w.label->FontSize(), c.sf * 10.0f);

    EXPECT_EQ(w.line->X1(), c.sx * 600.0f);
    EXPECT_EQ(w.line->Y1(), c.sy * 1500.0f);
    EXPECT_EQ(w.line->X2(), c.sx * 600.0f + c.sx * 3000.0f);
    EXPECT_EQ(w.line->Y2(), c.sy * 1500.0f + c.sy * -600.0f);

    EXPECT_EQ(w.combo->Left(), c.sx * 4500.0f);
    EXPECT_EQ(w.combo->Top(), c.sy * 300.0f);
    EXPECT_EQ(w.combo->Width(), c.sx * 2400.0f);
    EXPECT_FLOAT_EQ(w.combo->FontSize(), c.sf * 8.0f);
    if (c.sf == 1.0f) {
        EXPECT_EQ(w.combo->Height(), comboHeight);
    }

    EXPECT_EQ(w.text->Top(), c.sy * 1800.0f);
    EXPECT_EQ(w.text->Height(), c.sy * 1200.0f);
    EXPECT_FLOAT_EQ(w.text->FontSize(), c.sf * 12.0f);

    EXPECT_EQ(w.plain->left, c.sx * 300.0f);
    EXPECT_EQ(w.plain->height, c.sy * 750.0f);
    EXPECT_EQ(w.plain->fontWrites, 1);

    EXPECT_TRUE(w.timer->Enabled());
    EXPECT_EQ(w.timer->Interval(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Factors, ResizeFactors,
    ::testing::Values(FactorCase{"Unchanged", 9000, 6000, 1, 1, 1},
                      FactorCase{"WidthDoubled", 18000, 6000, 2, 1, 1},
                      FactorCase{"WidthHalvedHeightDoubled", 4500, 12000, 0.5f, 2, 0.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// Catches records that change on a rescale (rounding piling up over repeated resizing).
TEST_F(ResizeControls, ShrinkingThenEnlargingRestoresTheRecordedLayoutExactly) {
    const auto before = w.records;
    w.resizeTo(150, 90);
    w.resizeTo(30000, 300);
    w.resizeTo(9000, 6000);
    EXPECT_EQ(w.label->Left(), 150.0f);
    EXPECT_EQ(w.label->Top(), 300.0f);
    EXPECT_EQ(w.label->Width(), 3000.0f);
    EXPECT_EQ(w.label->Height(), 450.0f);
    EXPECT_EQ(w.label->FontSize(), 10.0f);
    EXPECT_EQ(w.line->X2(), 3600.0f);
    EXPECT_EQ(w.line->Y2(), 900.0f);
    EXPECT_EQ(w.text->FontSize(), 12.0f);
    for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(w.records[i].Left, before[i].Left);
        EXPECT_EQ(w.records[i].FontSize, before[i].FontSize);
    }
}

// Catches a division by a zero recorded size and reads past the records: a rescale
// before recording, with a zero recorded size, or with fewer records than controls must
// leave the unrecorded controls alone and not crash.
TEST_F(ResizeControls, MissingOrZeroRecordsChangeNothingUnsafe) {
    w.form.setScaleSize(18000, 12000);
    std::vector<ControlGeometry> none;
    support::ResizeControls(w.form, none, 0, 0);
    EXPECT_EQ(w.label->Left(), 150.0f);
    support::ResizeControls(w.form, w.records, 0, 6000);
    support::ResizeControls(w.form, w.records, 9000, 0);
    EXPECT_EQ(w.label->Width(), 3000.0f);
    EXPECT_EQ(w.text->FontSize(), 12.0f);

    std::vector<ControlGeometry> two(w.records.begin(), w.records.begin() + 2);
    support::ResizeControls(w.form, two, w.savedW, w.savedH);
    EXPECT_EQ(w.label->Width(), 6000.0f);  // recorded: scaled
    EXPECT_EQ(w.line->X2(), 7200.0f);
    EXPECT_EQ(w.text->Width(), 3000.0f);   // beyond the records: untouched

    float sw = -1, sh = -1;
    support::RecordControlSizes(w.form, two, sw, sh);  // more controls than records
    EXPECT_EQ(two.size(), 2u);
    EXPECT_EQ(sw, 18000.0f);
}

}  // namespace
