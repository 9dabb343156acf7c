// Rate-limited screen work, the mouse pointer, the dialogs seam, the application facts
// and the end of the program.

#include "support/FakeForms.h"
#include "support/ScopedLocale.h"
#include "support/FakeServices.h"
#include "support/forms/Controls.h"
#include "support/forms/Runtime.h"
#include "support/forms/Window.h"
#include "system/LocaleFormat.h"

#include <QApplication>
#include <QCursor>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>

namespace {

using namespace std::chrono_literals;
using forms::qt::RateLimit;
using forms::qt::TextBox;
using forms::qt::Window;

// A clock the test moves by hand, so nothing depends on how fast the machine is.
class HandClock {
public:
    HandClock() {
        RateLimit::setClockForTests([this] { return now; });
    }
    ~HandClock() { RateLimit::setClockForTests(nullptr); }
    void advance(std::chrono::milliseconds d) { now += d; }
    // Far beyond anything a limit saw before, so the first call is due.
    RateLimit::Clock::time_point now = RateLimit::Clock::now() + std::chrono::hours(24 * 365);
};

void runUntilShown(TextBox& box) {
    EXPECT_TRUE(QTest::qWaitFor([&] { return !box.repaintPending(); }, 10000));
}

class RateLimitedText : public ::testing::TestWithParam<bool> {};

// Catches a box that repaints on every set (the walk's cost), and one that drops the
// last text of a burst instead of showing it through the deferred repaint.
TEST_P(RateLimitedText, LastTextSetIsShownAfterTheDeferredRepaint) {
    HandClock clock;
    Window form(6000, 3000);
    TextBox::Options o;
    o.multiLine = GetParam();
    auto& box = form.add<TextBox>("txtProcessed", o);
    form.Show();
    box.setText("1");
    EXPECT_EQ(box.shownText(), "1");  // the first one goes out at once
    for (int i = 2; i <= 500; ++i) box.setText(QString::number(i));
    EXPECT_EQ(box.Text(), "500");      // the object always holds the last text
    EXPECT_EQ(box.shownText(), "1");   // the screen waits for the interval
    EXPECT_TRUE(box.repaintPending());
    runUntilShown(box);
    EXPECT_EQ(box.shownText(), "500");

    clock.advance(16ms);
    box.setText("due");
    EXPECT_EQ(box.shownText(), "due");  // interval over: shown at once
    EXPECT_FALSE(box.repaintPending());
    box.setText("later");
    box.Refresh();  // within the interval: deferred as well
    EXPECT_EQ(box.shownText(), "due");
    runUntilShown(box);
    EXPECT_EQ(box.shownText(), "later");
    form.Unload();
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultiLine, RateLimitedText, ::testing::Bool());

class LazyNumberText : public ::testing::TestWithParam<bool> {};

// Catches a box whose number is formatted at the wrong moment or not at all: Text and the
// screen must both give fmt::N of the last number, and a text set after a number (or a
// number after a text) must win over the earlier one, on screen and in Text.
TEST_P(LazyNumberText, LastNumberOrTextSetIsReadAndShown) {
    HandClock clock;
    const fixture::ScopedLocale english(fixture::usEnglish());
    Window form(6000, 3000);
    TextBox::Options o;
    o.multiLine = GetParam();
    auto& box = form.add<TextBox>("txtProcessed", o);
    form.Show();
    box.setNumber(7);
    EXPECT_EQ(box.shownText(), "7");  // due at once: formatted for the paint
    for (int64_t i = 8; i <= 1234567; i += 1111) box.setNumber(i);
    box.setNumber(-1234567890123);
    box.Refresh();
    EXPECT_EQ(box.Text(), fmt::N(int64_t(-1234567890123)));
    EXPECT_EQ(box.Text(), "-1,234,567,890,123");
    EXPECT_EQ(box.shownText(), "7");
    runUntilShown(box);
    EXPECT_EQ(box.shownText(), "-1,234,567,890,123");

    box.setNumber(1000);
    box.setText("Sorting list");  // within the interval: the text replaces the number
    EXPECT_EQ(box.Text(), "Sorting list");
    runUntilShown(box);
    EXPECT_EQ(box.shownText(), "Sorting list");
    EXPECT_EQ(box.Text(), "Sorting list");

    clock.advance(16ms);
    box.setText("0");
    box.setNumber(2000000);  // and a number set after a text replaces it
    EXPECT_EQ(box.Text(), "2,000,000");
    runUntilShown(box);
    EXPECT_EQ(box.shownText(), "2,000,000");
    form.Unload();
}

// Catches a sentence around a number made from stale parts or a stale number, digits
// grouped where the sentence has them plain, and a kept sentence that outlives a later
// text or number.
TEST_P(LazyNumberText, NumberInASentenceIsReadAndShownWhole) {
    HandClock clock;
    const fixture::ScopedLocale english(fixture::usEnglish());
    Window form(6000, 3000);
    TextBox::Options o;
    o.multiLine = GetParam();
    auto& box = form.add<TextBox>("txtProgress", o);
    form.Show();
    box.setTextWithNumber("Outputting file type ", 1, " of 20000 file types");
    EXPECT_EQ(box.shownText(), "Outputting file type 1 of 20000 file types");  // due at once
    for (int64_t j = 2; j <= 12345; ++j) box.setTextWithNumber("Outputting file type ", j, " of 20000 file types");
    box.Refresh();
    EXPECT_EQ(box.Text(), "Outputting file type 12345 of 20000 file types");
    EXPECT_EQ(box.shownText(), "Outputting file type 1 of 20000 file types");
    runUntilShown(box);
    EXPECT_EQ(box.shownText(), "Outputting file type 12345 of 20000 file types");

    clock.advance(16ms);
    box.setTextWithNumber("row ", 5, " of 9");
    box.setNumber(1234567);  // within the interval: the number replaces the sentence
    EXPECT_EQ(box.Text(), "1,234,567");
    runUntilShown(box);
    EXPECT_EQ(box.shownText(), "1,234,567");
    box.setTextWithNumber("row ", 6, " of 9");
    box.setText("Sorting list");
    runUntilShown(box);
    EXPECT_EQ(box.shownText(), "Sorting list");
    EXPECT_EQ(box.Text(), "Sorting list");
    form.Unload();
}

INSTANTIATE_TEST_SUITE_P(SingleAndMultiLine, LazyNumberText, ::testing::Bool());

// Catches text typed by the user being lost from Text, and a locked box that accepts typing.
TEST(FormsTextBox, TypedTextIsTheTextAndLockedRefusesTyping) {
    Window form(6000, 3000);
    auto& box = form.add<TextBox>("txtProgress");
    box.setText("abc");
    runUntilShown(box);
    auto* line = static_cast<QLineEdit*>(box.widget());
    line->end(false);
    QTest::keyClicks(line, "d");
    EXPECT_EQ(box.Text(), "abcd");
    box.setLocked(true);
    EXPECT_TRUE(line->isReadOnly());
}

// Catches a pump that runs the queue on every call, or one that never runs it.
TEST(FormsDoEvents, PumpsAtMostOncePerInterval) {
    HandClock clock;
    int ran = 0;
    auto post = [&] { QTimer::singleShot(0, qApp, [&] { ++ran; }); };
    post();
    forms::DoEvents();
    EXPECT_EQ(ran, 1);
    post();
    forms::DoEvents();
    EXPECT_EQ(ran, 1);  // too soon: returns at once
    clock.advance(15ms);
    forms::DoEvents();
    EXPECT_EQ(ran, 2);
}

// Catches the hourglass not shown, override cursors piling up so that the default never
// comes back, and the pointer value lost.
TEST(FormsScreen, HourglassIsOneOverrideCursor) {
    forms::qt::Screen screen;
    ASSERT_EQ(QApplication::overrideCursor(), nullptr);
    struct Step { int set; bool busy; };
    const Step steps[] = {{11, true}, {11, true}, {0, false}, {0, false}, {11, true}, {0, false}};
    for (const Step& s : steps) {
        screen.setMousePointer(s.set);
        EXPECT_EQ(screen.MousePointer(), s.set);
        const QCursor* c = QApplication::overrideCursor();
        EXPECT_EQ(c != nullptr, s.busy) << "after " << s.set;
        if (c) {
            EXPECT_EQ(c->shape(), Qt::WaitCursor);
        }
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Catches a seam that a test cannot replace (a real dialog would wait for a person) or
// that stays replaced after the test.
TEST(FormsDialogs, OverridesNestAndRestore) {
    EXPECT_NE(dynamic_cast<forms::qt::Dialogs*>(&forms::dialogs()), nullptr);
    fake::Dialogs outer, inner;
    {
        forms::DialogsOverride a(outer);
        {
            forms::DialogsOverride b(inner);
            inner.answers.push_back(forms::vbRetry);
            EXPECT_EQ(forms::dialogs().MsgBox("p", forms::vbRetryCancel, "t"), forms::vbRetry);
        }
        EXPECT_EQ(&forms::dialogs(), &outer);
        fake::Screen s;
        forms::ScreenOverride so(s);
        forms::screen().setMousePointer(11);
        EXPECT_EQ(s.pointer, 11);
    }
    EXPECT_NE(dynamic_cast<forms::qt::Dialogs*>(&forms::dialogs()), nullptr);
    EXPECT_NE(dynamic_cast<forms::qt::Screen*>(&forms::screen()), nullptr);
    EXPECT_EQ(inner.boxes.size(), 1u);
    EXPECT_TRUE(outer.boxes.empty());
}

// Catches application facts not taken from the build's version or the system layer.
TEST(FormsApp, FactsComeFromTheBuildAndTheServices) {
    struct Services : fake::Services {
        QString AppPath() override { return "C:\\opt\\ploverix"; }
        bool PrevInstance() override { return true; }
    } services;
    win::ServicesOverride use(services);
    EXPECT_EQ(forms::App::Title(), "Ploverix");
    EXPECT_EQ(forms::App::Path(), "C:\\opt\\ploverix");
    EXPECT_TRUE(forms::App::PrevInstance());
    EXPECT_EQ(forms::App::Major(), PLOVERIX_VERSION_MAJOR);
    EXPECT_EQ(forms::App::Minor(), PLOVERIX_VERSION_MINOR);
    EXPECT_EQ(forms::App::Revision(), PLOVERIX_VERSION_REVISION);
}

// Catches an End that asks the windows to close (the main window refuses the user's
// close, and quit() would then never end) or that skips the work that must be flushed.
TEST(FormsEndDeathTest, EndsTheProcessAfterTheFlushWorkEvenWithARefusingWindow) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Window form(3000, 3000);
            form.QueryUnload = [](int16_t& cancel, int) { cancel = 1; };
            form.Show();
            forms::atEnd([] { std::fputs("flushed first\n", stderr); });
            forms::atEnd([] { std::fputs("flushed second\n", stderr); });
            std::fputs("buffered", stdout);
            forms::End(3);
        },
        ::testing::ExitedWithCode(3), "flushed first\nflushed second");
}

// Catches an End whose flush work runs twice when the work itself ends again.
TEST(FormsEnd, FlushWorkRunsOnceInOrder) {
    std::vector<int> order;
    forms::setEndForTests([](int code) { throw std::runtime_error("end " + std::to_string(code)); });
    forms::atEnd([&] { order.push_back(1); });
    forms::atEnd([&] { order.push_back(2); });
    EXPECT_THROW(forms::End(0), std::runtime_error);
    EXPECT_THROW(forms::End(0), std::runtime_error);
    forms::setEndForTests(nullptr);
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
}

// The real message box, answered by a timer that measures it first.
struct ShownBox {
    int width = 0;
    QString title;
};
ShownBox showAndMeasure(const QString& prompt, int style, const QString& title) {
    ShownBox seen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible()) return;
        seen.width = box->frameGeometry().width();
        seen.title = box->windowTitle();
        timer.stop();
        (box->escapeButton() ? box->escapeButton() : box->buttons().value(0))->click();
    });
    timer.start(5);
    forms::qt::Dialogs().MsgBox(prompt, style, title);
    return seen;
}

// Catches message boxes narrower than their titles, which a window manager then cuts
// where the meaning is ("Ploveri... unning.", "Close butto... d to close the Form"): the
// box is as wide as its whole title in a bold title font with room for the title bar's
// icon and buttons, and as wide as its prompt.
TEST(FormsMessageBox, AtLeastAsWideAsItsTitleAndItsPrompt) {
    const struct {
        const char* prompt;
        int style;
        const char* title;
    } cases[] = {
        {"Bye bye!", forms::vbInformation, "Ploverix is already running."},
        {"Please use the Bye Bye! button to close the Form", forms::vbInformation,
         "Close button cannot be used to close the Form"},
        {"Please choose the directory file to be modified.", forms::vbRetryCancel, "Ploverix"},
        {"D:\\Data\\", forms::vbInformation, "The following path is already included in the Paths selected list"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        const ShownBox seen = showAndMeasure(c.prompt, c.style, c.title);
        ASSERT_EQ(seen.title, c.title);
        QFont bold = QFontDatabase::systemFont(QFontDatabase::TitleFont);
        bold.setBold(true);
        const QFontMetrics m(bold);
        EXPECT_GE(seen.width, m.horizontalAdvance(c.title) + 4 * m.height());
        EXPECT_GE(seen.width, QFontMetrics(QApplication::font()).horizontalAdvance(c.prompt));
        EXPECT_GE(forms::qt::messageBoxTitleRoom(c.title), m.horizontalAdvance(c.title) + 4 * m.height());
    }
}

}  // namespace
