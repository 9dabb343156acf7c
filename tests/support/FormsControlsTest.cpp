// The Qt controls as the windows' handlers rely on them: clicks raised by value changes,
// access keys, check-box and multi-select lists, twips geometry, generic property access.

#include "support/forms/Controls.h"
#include "support/forms/Window.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTextEdit>
#include <QTest>
#include <gtest/gtest.h>

#include <cmath>

namespace {

using forms::Property;
using namespace forms::qt;

// Runs the event loop until `done` holds (a shortcut clicks after a short animation);
// gives up in the end so a broken build fails instead of hanging.
template <class F>
bool runUntil(F done) {
    return QTest::qWaitFor(done, 10000);
}

bool at96Dpi(Window& w) { return w.TwipsPerPixelX() == 15.0f && w.TwipsPerPixelY() == 15.0f; }

// Catches a check box that raises Click only for the user (the output rules rely on code
// changes raising it too), or raises it when nothing changed.
TEST(FormsCheckBox, ValueChangesRaiseClickOncePerChange) {
    Window form(3000, 3000);
    auto& box = form.add<CheckBox>("chkA");
    int clicks = 0;
    box.Click = [&] { ++clicks; };
    struct Step { int set; int value; int clicks; };
    const Step steps[] = {{1, 1, 1}, {1, 1, 1}, {0, 0, 2}, {0, 0, 2}, {5, 1, 3}};
    for (const Step& s : steps) {
        box.setValue(s.set);
        EXPECT_EQ(box.Value(), s.value) << "set " << s.set;
        EXPECT_EQ(clicks, s.clicks) << "set " << s.set;
    }
    box.box()->click();  // the user's click toggles and raises it as well
    EXPECT_EQ(box.Value(), 0);
    EXPECT_EQ(clicks, 4);
}

// A Click handler that sets the value again (the output rules do) must see the new value.
TEST(FormsCheckBox, HandlerSeesTheValueItWasRaisedFor) {
    Window form(3000, 3000);
    auto& box = form.add<CheckBox>("chkA");
    std::vector<int> seen;
    box.Click = [&] {
        seen.push_back(box.Value());
        if (box.Value() == 0) box.setValue(1);
    };
    box.setValue(1);
    box.setValue(0);
    EXPECT_EQ(seen, (std::vector<int>{1, 0, 1}));
    EXPECT_EQ(box.Value(), 1);
}

// Catches captions whose "&" is shown literally instead of making Alt+letter click the
// button in the active window.
TEST(FormsCommandButton, AccessKeyClicksTheButton) {
    Window form(3000, 3000);
    auto& bye = form.add<CommandButton>("btnByeBye");
    bye.setCaption("&Bye Bye!");
    bye.place(150, 150, 1500, 495);
    auto& other = form.add<CommandButton>("btnOther");
    other.setCaption("&Other");
    int byeClicks = 0, otherClicks = 0;
    bye.Click = [&] { ++byeClicks; };
    other.Click = [&] { ++otherClicks; };
    EXPECT_EQ(bye.Caption(), "&Bye Bye!");
    EXPECT_EQ(bye.button()->shortcut(), QKeySequence(Qt::ALT | Qt::Key_B));
    form.Show();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_B, Qt::AltModifier);
    EXPECT_TRUE(runUntil([&] { return byeClicks == 1; }));
    EXPECT_EQ(otherClicks, 0);
    bye.setEnabled(false);
    QTest::keyClick(&form, Qt::Key_B, Qt::AltModifier);
    QTest::keyClick(&form, Qt::Key_O, Qt::AltModifier);
    EXPECT_TRUE(runUntil([&] { return otherClicks == 1; }));
    EXPECT_EQ(byeClicks, 1);  // a disabled button does not answer
    EXPECT_FALSE(bye.SetFocus());
    EXPECT_TRUE(other.SetFocus());
    form.Unload();
}

// Catches ticks and selections mixed up between the two list styles, code changes
// raising Click, and per-entry tooltips lost or put on the wrong entry.
TEST(FormsListBox, CheckBoxStyleTicksAndExtendedSelection) {
    Window form(6000, 6000);
    auto& drives = form.add<ListBox>("lstDrives", ListBox::Style::CheckBoxes);
    auto& paths = form.add<ListBox>("lstPaths", ListBox::Style::Standard, ListBox::MultiSelect::Extended);
    int driveClicks = 0;
    drives.Click = [&] { ++driveClicks; };
    for (const char* d : {"C:", "D:", "E:"}) drives.AddItem(d);
    drives.setItemToolTip(1, "/media/data");
    drives.setSelected(2, true);
    EXPECT_EQ(driveClicks, 0);
    EXPECT_EQ(drives.ListCount(), 3);
    EXPECT_FALSE(drives.Selected(0));
    EXPECT_TRUE(drives.Selected(2));
    EXPECT_EQ(drives.ItemToolTip(1), "/media/data");
    EXPECT_EQ(drives.ItemToolTip(0), "");
    EXPECT_FALSE(drives.Selected(7));  // out of range: no entry, no crash
    // The user ticks an entry.
    drives.list()->item(0)->setCheckState(Qt::Checked);
    EXPECT_TRUE(drives.Selected(0));
    EXPECT_EQ(driveClicks, 1);
    drives.RemoveItem(0);
    EXPECT_EQ(drives.List(0), "D:");
    EXPECT_EQ(drives.ItemToolTip(0), "/media/data");

    EXPECT_EQ(paths.list()->selectionMode(), QAbstractItemView::ExtendedSelection);
    for (const char* p : {"C:\\a\\", "C:\\b\\", "C:\\c\\"}) paths.AddItem(p);
    paths.setSelected(0, true);
    paths.setSelected(2, true);
    EXPECT_TRUE(paths.Selected(0));
    EXPECT_FALSE(paths.Selected(1));
    EXPECT_TRUE(paths.Selected(2));
    EXPECT_EQ(paths.list()->item(0)->checkState(), Qt::Unchecked);
    paths.Clear();
    EXPECT_EQ(paths.ListCount(), 0);
    EXPECT_EQ(paths.ListIndex(), -1);
}

// Catches a double-click that reports another entry than the one under the pointer, or
// one raised off every entry or on a disabled list; Enter raised with no entry current;
// and a text box whose double-click never reaches its handler.
TEST(FormsListBox, DoubleClickAndEnterOnAnEntry) {
    Window form(6000, 6000);
    auto& paths = form.add<ListBox>("lstPaths", ListBox::Style::Standard, ListBox::MultiSelect::Extended);
    paths.place(0, 0, 3000, 3000);
    TextBox::Options multiLine;
    multiLine.multiLine = true;
    auto& progress = form.add<TextBox>("txtProgress", multiLine);
    progress.place(0, 3200, 3000, 800);
    form.Show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    for (const char* p : {"C:\\a\\", "C:\\b\\"}) paths.AddItem(p);
    std::vector<int> dbl, enter;
    paths.DblClick = [&] { dbl.push_back(paths.ListIndex()); };
    paths.EnterPressed = [&] { enter.push_back(paths.ListIndex()); };
    int boxDbl = 0;
    progress.DblClick = [&] { ++boxDbl; };
    QListWidget* l = paths.list();
    const auto dblClickAt = [l](QPoint at) {
        QTest::mouseClick(l->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(l->viewport(), Qt::LeftButton, {}, at);
    };

    QTest::keyClick(l, Qt::Key_Return);  // no entry current yet
    EXPECT_TRUE(enter.empty());
    dblClickAt(l->visualItemRect(l->item(1)).center());
    dblClickAt(QPoint(10, l->viewport()->height() - 5));  // below the last entry
    EXPECT_EQ(dbl, std::vector<int>{1});
    QTest::keyClick(l, Qt::Key_Up);
    QTest::keyClick(l, Qt::Key_Enter, Qt::KeypadModifier);
    QTest::keyClick(l, Qt::Key_Return, Qt::ControlModifier);  // not a plain Enter
    EXPECT_EQ(enter, std::vector<int>{0});
    paths.setEnabled(false);
    dblClickAt(l->visualItemRect(l->item(0)).center());
    EXPECT_EQ(dbl, std::vector<int>{1});

    auto* edit = static_cast<QTextEdit*>(progress.widget());
    QTest::mouseDClick(edit->viewport(), Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseDClick(edit->viewport(), Qt::RightButton, {}, QPoint(10, 10));
    EXPECT_EQ(boxDbl, 1);
}

// Catches twips taken as pixels, a fixed 15 twips per pixel instead of the DPI's, and
// frame children placed relative to the window instead of the frame.
TEST(FormsWindow, TwipsFollowTheDpiAndFramesHoldTheirControls) {
    Window form(9195, 7590);
    EXPECT_FLOAT_EQ(form.TwipsPerPixelX(), 1440.0f / float(form.logicalDpiX()));
    EXPECT_FLOAT_EQ(form.TwipsPerPixelY(), 1440.0f / float(form.logicalDpiY()));
    if (!at96Dpi(form)) GTEST_SKIP() << "pixel expectations assume 96 DPI";
    EXPECT_EQ(form.width(), 613);
    EXPECT_EQ(form.height(), 506);
    EXPECT_EQ(form.ScaleWidth(), 9195.0f);
    EXPECT_EQ(form.ScaleHeight(), 7590.0f);
    auto& frame = form.add<Frame>("fraOutput");
    frame.place(6840, 120, 2295, 1215);
    frame.setCaption("Output?");
    auto& inFrame = form.add<CheckBox>("chkExcel", &frame);
    inFrame.place(120, 360, 2055, 375);
    EXPECT_EQ(frame.widget()->geometry(), QRect(456, 8, 153, 81));
    EXPECT_EQ(inFrame.widget()->parentWidget(), frame.widget());
    EXPECT_EQ(inFrame.widget()->geometry(), QRect(8, 24, 137, 25));
    // A twips value is kept as set, even between pixels.
    inFrame.setTop(7215.5f);
    EXPECT_EQ(inFrame.Top(), 7215.5f);
}

// Catches a collection that skips timers or lines, changes order, or lets a control
// pretend to have a property it lacks.
TEST(FormsWindow, ControlsCollectionAndPropertiesByName) {
    Window form(6000, 6000);
    form.add<Label>("lblA").place(15, 30, 45, 60);
    form.add<Timer>("tmrA");
    form.add<Line>("linA").setEnds(1, 2, 3, 4);
    form.add<ComboBox>("cboA");
    form.add<TextBox>("txtA");
    ASSERT_EQ(form.ControlCount(), 5);
    const char* names[] = {"lblA", "tmrA", "linA", "cboA", "txtA"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(form.ControlAt(i).Name(), names[i]);
    EXPECT_EQ(form.member("cboA"), &form.ControlAt(3));
    EXPECT_EQ(form.member("none"), nullptr);

    struct Access { int index; Property property; bool readable; bool writable; };
    const Access table[] = {
        {0, Property::Left, true, true},   {0, Property::FontSize, true, true},
        {0, Property::X1, false, false},   {1, Property::Left, false, false},
        {1, Property::FontSize, false, false}, {2, Property::X2, true, true},
        {2, Property::Top, false, false},  {2, Property::FontSize, false, false},
        {3, Property::Height, true, false}, {3, Property::Width, true, true},
        {4, Property::Y1, false, false},
    };
    for (const Access& a : table) {
        forms::Member& m = form.ControlAt(a.index);
        float v = -7;
        EXPECT_EQ(m.Get(a.property, v), a.readable) << names[a.index] << " " << int(a.property);
        if (!a.readable) {
            EXPECT_EQ(v, -7.0f);
        }
        EXPECT_EQ(m.Set(a.property, 300), a.writable) << names[a.index] << " " << int(a.property);
    }
    forms::Member& label = form.ControlAt(0);
    EXPECT_FALSE(label.Set(Property::FontSize, 0));           // no font of size 0
    EXPECT_FALSE(label.Set(Property::Width, std::nanf("")));  // refused, not applied
    float width = 0;
    label.Get(Property::Width, width);
    EXPECT_EQ(width, 45.0f);
}

// Catches a timer that ticks with interval 0 or keeps running when disabled.
TEST(FormsTimer, TicksOnlyWhileEnabledWithAnInterval) {
    Window form(3000, 3000);
    auto& timer = form.add<Timer>("TimerFinished");
    int ticks = 0;
    timer.Tick = [&] { ++ticks; };
    EXPECT_FALSE(timer.running());  // enabled, but interval 0
    timer.setInterval(1);
    EXPECT_TRUE(timer.running());
    EXPECT_TRUE(runUntil([&] { return ticks > 0; }));
    timer.setEnabled(false);
    EXPECT_FALSE(timer.running());
    EXPECT_EQ(timer.Interval(), 1);
}

// Catches a close by the user reported as program code (or the reverse), and a refused
// close that still closes the window.
TEST(FormsWindow, QueryUnloadTellsTheReasonAndCanRefuse) {
    Window form(3000, 3000);
    std::vector<int> modes;
    bool refuse = true;
    int unloaded = 0;
    form.QueryUnload = [&](int16_t& cancel, int mode) {
        modes.push_back(mode);
        if (refuse && mode == vbFormControlMenu) cancel = 1;
    };
    form.Unloaded = [&] { ++unloaded; };
    form.Show();
    EXPECT_FALSE(form.close());  // the close button
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(unloaded, 0);
    EXPECT_TRUE(form.Unload());
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(modes, (std::vector<int>{vbFormControlMenu, vbFormCode}));
    EXPECT_EQ(unloaded, 1);
}

// Catches a first Resize before the load, none at first showing, and minimize/restore
// not raising it; also the attention state the completion signal toggles.
TEST(FormsWindow, NotificationsInOrderAndStates) {
    Window form(3000, 3000);
    std::vector<std::string> events;
    form.Load = [&] { events.push_back("load"); };
    form.Resize = [&] { events.push_back("resize" + std::to_string(form.WindowState())); };
    form.setScaleSize(4500, 3000);  // before loading: no notification
    EXPECT_TRUE(events.empty());
    form.Show();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0], "load");
    EXPECT_EQ(events[1], "resize0");
    events.clear();
    form.setWindowState(forms::vbMinimized);
    EXPECT_EQ(form.WindowState(), forms::vbMinimized);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), "resize1");
    form.setWindowState(forms::vbNormal);
    EXPECT_EQ(events.back(), "resize0");
    form.setScaleSize(6000, 3000);
    EXPECT_EQ(events.back(), "resize0");
    EXPECT_NE(form.hWnd(), 0);
    EXPECT_EQ(form.hWnd(), form.hWnd());
    EXPECT_FALSE(form.urgent());
    form.setUrgent(true);
    EXPECT_TRUE(form.urgent());
    form.setUrgent(false);
    EXPECT_FALSE(form.urgent());
    form.setCaption("Ploverix");
    EXPECT_EQ(form.windowTitle(), "Ploverix");
    form.Unload();
}

// Catches a window larger than the screen's area opening with its title bar off the
// screen (as at QT_SCALE_FACTOR=2 on a 1024x768 screen): it is made to fit, never below
// its minimum, and its frame's top-left corner stays inside the area.
TEST(FormsWindow, OpensInsideTheAvailableArea) {
    struct Case {
        QRect area;
        QSize inner, minimum;
        QMargins frame;
        QPoint at;
        QSize size;
    };
    const Case cases[] = {
        // fits: centred, unchanged
        {{0, 0, 1280, 960}, {613, 506}, {306, 253}, {1, 20, 1, 1}, {332, 216}, {613, 506}},
        // 1024x768 at scale 2 is a 512x384 area: made to fit inside it, frame included
        {{0, 0, 512, 384}, {613, 506}, {306, 253}, {1, 20, 1, 1}, {0, 0}, {510, 363}},
        // an area that does not start at 0 (a panel on the left and at the top)
        {{40, 30, 512, 384}, {613, 100}, {306, 50}, {2, 22, 2, 2}, {40, 160}, {508, 100}},
        // smaller than the minimum: the minimum wins, the title bar stays on the screen
        {{0, 0, 200, 150}, {613, 506}, {306, 253}, {1, 20, 1, 1}, {0, 0}, {306, 253}},
    };
    for (const Case& c : cases) {
        const forms::qt::Placement p = forms::qt::placeInside(c.area, c.inner, c.frame, c.minimum);
        EXPECT_EQ(p.frameTopLeft, c.at) << c.area.width() << "x" << c.area.height();
        EXPECT_EQ(p.inner, c.size) << c.area.width() << "x" << c.area.height();
    }

    // And a real window larger than the (offscreen) screen.
    Window big(40000, 30000);
    big.Show();
    const QRect area = big.screen()->availableGeometry();
    EXPECT_TRUE(area.contains(big.frameGeometry().topLeft()));
    EXPECT_TRUE(area.contains(big.geometry()));
    big.hide();
}

}  // namespace
