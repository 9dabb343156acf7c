// The About window: its texts, its layout under resizing, several at once, the link, and
// the mouse pointer it puts back when it closes.

// QString hashing must be declared before the tally header uses it.
#include <QHash>

#include "runs/MainState.h"
#include "support/FakeForms.h"
#include "support/FakeServices.h"
#include "support/forms/Runtime.h"
#include "support/frmAbout.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>

namespace {

using support::AboutForm;
using support::frmAbout;

// Services that record the shell requests and fail them, as an unreachable address does.
struct ShellRecorder : fake::Services {
    struct Call { win::HWND owner; QString verb, file, parameters, directory; int show; };
    intptr_t ShellExecuteA(win::HWND owner, const char* verb, const QString& file, const QString& parameters,
                           const QString& directory, int show) override {
        calls.push_back({owner, QString::fromLatin1(verb), file, parameters, directory, show});
        return 2;  // "file not found"
    }
    std::vector<Call> calls;
};

class AboutWindow : public ::testing::Test {
protected:
    void SetUp() override { runs::program() = runs::ProgramState{}; }
    void TearDown() override {
        for (frmAbout* w : opened)
            if (w) w->Unload();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    frmAbout* open() {
        frmAbout* w = support::OpenAboutWindow();
        opened.push_back(w);
        return w;
    }
    fake::Screen screen;
    forms::ScreenOverride useScreen{screen};
    fake::Dialogs dialogs;
    forms::DialogsOverride useDialogs{dialogs};
    std::vector<QPointer<frmAbout>> opened;
};

// Catches wrong or reordered texts, texts set before the layout was recorded, and a
// version caption that does not come from the program's version.
TEST_F(AboutWindow, TextsAfterLoad) {
    frmAbout* w = open();
    EXPECT_EQ(w->Caption(), "About Brevandt's Ploverix");
    EXPECT_EQ(w->txtTitle->Text(), "Brevandt's\r\nPloverix");
    EXPECT_EQ(w->txtComments->Text(),
              "Brevandt's Ploverix program displays information about logical drives and paths.\r\n\r\n"
              "The information may be output to a Microsoft Excel spreadsheet, or to a text file, or to "
              "both a text file and a Microsoft Excel spreadsheet.");
    EXPECT_EQ(w->lblVersion->Caption(),
              frmAbout::VersionCaption(PLOVERIX_VERSION_MAJOR, PLOVERIX_VERSION_MINOR, PLOVERIX_VERSION_REVISION));
    EXPECT_EQ(w->lblCopyright->Caption(), PLOVERIX_COPYRIGHT);
    EXPECT_EQ(w->lblMyWWWLink->Caption(), PLOVERIX_HOMEPAGE);
    EXPECT_EQ(w->lblMyWWWLink->ToolTipText(), "Get the program");
    EXPECT_EQ(w->lblHomeInfo->Caption(), "For more information, and the latest version, go to: ");
    EXPECT_EQ(w->btnCloseAbout->Caption(), "&Close");
    for (auto* spacer : {w->lblSpacerVersion, w->lblSpacerComments, w->lblSpacerHomeInfo, w->lblSpacerURL})
        EXPECT_EQ(spacer->Caption(), "") << spacer->Name().toStdString();
    EXPECT_TRUE(w->txtTitle->Locked());
    EXPECT_TRUE(w->txtComments->Locked());
    ASSERT_EQ(w->ControlCount(), 11);
    ASSERT_EQ(w->SavedControls.size(), 11u);
    // The records hold the design geometry: the texts came after recording.
    EXPECT_EQ(w->SavedControls[0].Top, 120.0f);
    EXPECT_EQ(w->SavedControls[0].FontSize, 18.0f);
    EXPECT_EQ(w->SavedControls[3].Width, 7935.0f);  // lblCopyright before its caption
    EXPECT_EQ(w->SavedFormWidth, w->toTwipsX(w->toPixelsX(7995)));
}

// Catches the third number not fixed at 0 or numbers written with grouping or padding.
TEST(AboutVersion, CaptionForAVersion) {
    struct Case { int major, minor, revision; const char* text; };
    const Case cases[] = {{2, 1, 7, "Version 2.1.0.7"}, {12, 3, 45, "Version 12.3.0.45"},
                          {1, 0, 1234, "Version 1.0.0.1234"}};
    for (const Case& c : cases) EXPECT_EQ(frmAbout::VersionCaption(c.major, c.minor, c.revision), c.text);
}

// Catches the About window not rescaling on its resize notification, fonts not following
// the smaller factor, and the texts not re-stacked under the title afterwards.
TEST_F(AboutWindow, DoublingTheSizeDoublesAndRestacks) {
    frmAbout* w = open();
    if (w->TwipsPerPixelX() != 15.0f || w->TwipsPerPixelY() != 15.0f) GTEST_SKIP() << "needs 96 DPI";
    const auto records = w->SavedControls;
    w->setScaleSize(2 * 7995, 2 * 4110);
    ASSERT_EQ(w->ScaleWidth(), 2 * 7995.0f);
    forms::qt::ControlBase* controls[] = {w->txtTitle, w->lblSpacerVersion, w->lblVersion, w->lblCopyright,
                                          w->lblSpacerComments, w->txtComments, w->lblSpacerHomeInfo,
                                          w->lblHomeInfo, w->btnCloseAbout, w->lblSpacerURL, w->lblMyWWWLink};
    for (size_t i = 0; i < 11; ++i) {
        SCOPED_TRACE(controls[i]->Name().toStdString());
        EXPECT_EQ(controls[i]->Left(), 2 * records[i].Left);
        EXPECT_EQ(controls[i]->Width(), 2 * records[i].Width);
        EXPECT_EQ(controls[i]->Height(), 2 * records[i].Height);
        EXPECT_FLOAT_EQ(controls[i]->FontSize(), 2 * records[i].FontSize);
    }
    EXPECT_EQ(w->txtTitle->Top(), 240.0f);  // the title is not re-stacked
    auto bottom = [](forms::qt::ControlBase* c) { return c->Top() + c->Height(); };
    EXPECT_EQ(w->lblSpacerVersion->Top(), bottom(w->txtTitle));
    EXPECT_EQ(w->lblVersion->Top(), bottom(w->lblSpacerVersion));
    EXPECT_EQ(w->lblCopyright->Top(), bottom(w->lblVersion));
    EXPECT_EQ(w->txtComments->Top(), bottom(w->lblSpacerComments));
    EXPECT_EQ(w->lblHomeInfo->Top(), bottom(w->lblSpacerHomeInfo));
    EXPECT_EQ(w->btnCloseAbout->Top(), w->lblHomeInfo->Top());
    EXPECT_EQ(w->lblMyWWWLink->Top(), bottom(w->lblSpacerURL));
    EXPECT_EQ(w->txtTitle->Top() + w->txtTitle->Height(), 240.0f + 2010.0f);
}

// Catches a second click opening a second About window over the first instead of
// bringing the open one to the front, and a close that leaves AboutForm pointing at a
// window that is gone.
TEST_F(AboutWindow, SecondClickRaisesTheOpenOneAndCloseClearsAboutForm) {
    frmAbout* first = open();
    EXPECT_EQ(open(), first);
    EXPECT_EQ(AboutForm.data(), first);
    EXPECT_EQ(QApplication::topLevelWidgets().count(first), 1);
    int abouts = 0;
    for (QWidget* w : QApplication::topLevelWidgets()) abouts += dynamic_cast<frmAbout*>(w) && w->isVisible();
    EXPECT_EQ(abouts, 1);
    EXPECT_TRUE(first->close());  // its close button
    EXPECT_EQ(AboutForm.data(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(opened[0].isNull());  // a closed window is freed
    frmAbout* again = open();         // and the next click opens a new one
    EXPECT_TRUE(again->isVisible());
    again->btnCloseAbout->click();
    EXPECT_FALSE(again->isVisible());
}

// Catches an About window that can be made so small that its texts run into each other.
TEST_F(AboutWindow, StopsAtItsMinimumSize) {
    frmAbout* w = open();
    w->resize(30, 20);
    EXPECT_GE(w->width(), w->toPixelsX(7995 * 0.6f));
    EXPECT_GE(w->height(), w->toPixelsY(4110 * 0.6f));
}

// Catches Esc not closing the About window, and a link the keyboard cannot reach or open:
// Tab order reaches it, Enter and Space open it as a click does.
TEST_F(AboutWindow, EscClosesAndTheLinkOpensFromTheKeyboard) {
    ShellRecorder shell;
    win::ServicesOverride useShell(shell);
    frmAbout* w = open();
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    EXPECT_EQ(QApplication::focusWidget(), w->btnCloseAbout->widget());
    QWidget* link = w->lblMyWWWLink->widget();
    // Shift+Tab from Close lands on the link (tab index 3, just before Close's 4).
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), link);
    QTest::keyClick(link, Qt::Key_Return);
    QTest::keyClick(link, Qt::Key_Space);
    ASSERT_EQ(shell.calls.size(), 2u);
    EXPECT_EQ(shell.calls[0].file, PLOVERIX_HOMEPAGE);
    // The focus on the link is drawn: it looks otherwise than the same link unfocused.
    const QImage focused = link->grab().toImage();
    w->btnCloseAbout->widget()->setFocus(Qt::TabFocusReason);
    EXPECT_NE(link->grab().toImage(), focused);

    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(AboutForm.data(), nullptr);
    EXPECT_EQ(shell.calls.size(), 2u);
}

// Catches the link opening anything but the label's own text, a wrong owner, verb or
// show command, and the program reporting a failed shell request itself.
TEST_F(AboutWindow, LinkClickAsksTheShellToOpenTheLabelText) {
    ShellRecorder shell;
    win::ServicesOverride useShell(shell);
    frmAbout* w = open();
    w->lblMyWWWLink->setCaption("https://example.net/get");
    QWidget* label = w->lblMyWWWLink->widget();
    EXPECT_EQ(label->cursor().shape(), Qt::PointingHandCursor);
    QTest::mouseClick(label, Qt::LeftButton, {}, QPoint(2, 2));
    ASSERT_EQ(shell.calls.size(), 1u);
    const auto& call = shell.calls[0];
    EXPECT_EQ(call.owner, w->hWnd());
    EXPECT_EQ(call.verb, "open");
    EXPECT_EQ(call.file, "https://example.net/get");
    EXPECT_EQ(call.parameters, "");
    EXPECT_EQ(call.directory, "");
    EXPECT_EQ(call.show, 5);
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The pointer sequences around a run, each closed by the Close button and by the
// window's close button (which must behave alike).
struct PointerCase {
    const char* name;
    int before;           // pointer when About opens (11: a run is going on)
    int duringOpen;       // pointer the run sets while About is open (-1: none)
    bool runFinishes;     // the run ends while About is open
    int afterClose;
};

class AboutPointer : public AboutWindow,
                     public ::testing::WithParamInterface<std::tuple<PointerCase, bool>> {};

// Catches a pointer not reset to default while About is open, the hourglass not brought
// back after a run that goes on, or brought back after the run has finished.
TEST_P(AboutPointer, ClosingPutsBackThePointer) {
    const auto& [c, byCloseButton] = GetParam();
    screen.setMousePointer(c.before);
    frmAbout* w = open();
    EXPECT_EQ(screen.MousePointer(), 0);
    EXPECT_FALSE(runs::program().RunFinished);
    EXPECT_EQ(runs::program().SavedMousePointer, c.before);
    if (c.duringOpen >= 0) screen.setMousePointer(c.duringOpen);
    if (c.runFinishes) {
        runs::program().RunFinished = true;
        screen.setMousePointer(0);
    }
    if (byCloseButton) w->btnCloseAbout->click();
    else w->close();
    EXPECT_EQ(screen.MousePointer(), c.afterClose);
    EXPECT_EQ(AboutForm.data(), nullptr);
}

// A second click on About while the window is open, in the middle of the sequences.
struct RaiseCase {
    const char* name;
    int before;            // pointer when About opens (11: a run is going on)
    bool firstRunFinishes; // the run under way ends before the second click
    int newRun;            // pointer a new run sets before the second click (-1: none)
    int afterClose;
};

class AboutRaisePointer : public AboutWindow, public ::testing::WithParamInterface<RaiseCase> {};

// Catches the raise forgetting the pointer to bring back (the hourglass of a run still
// under way) or bringing back one that no longer holds (a run that has ended).
TEST_P(AboutRaisePointer, ClosingAfterASecondClickPutsBackThePointerInForce) {
    const RaiseCase& c = GetParam();
    screen.setMousePointer(c.before);
    frmAbout* w = open();
    if (c.firstRunFinishes) {
        runs::program().RunFinished = true;
        screen.setMousePointer(0);
    }
    if (c.newRun >= 0) screen.setMousePointer(c.newRun);
    ASSERT_EQ(open(), w);
    EXPECT_EQ(screen.MousePointer(), 0);
    w->btnCloseAbout->click();
    EXPECT_EQ(screen.MousePointer(), c.afterClose);
}

INSTANTIATE_TEST_SUITE_P(Sequences, AboutRaisePointer,
                         ::testing::Values(RaiseCase{"OutsideARun", 0, false, -1, 0},
                                           RaiseCase{"DuringTheSameRun", 11, false, -1, 11},
                                           RaiseCase{"AfterTheRunEnded", 11, true, -1, 0},
                                           RaiseCase{"DuringALaterRun", 11, true, 11, 11},
                                           RaiseCase{"DuringARunStartedSinceOpening", 0, false, 11, 11}),
                         [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Sequences, AboutPointer,
    ::testing::Combine(::testing::Values(PointerCase{"OutsideARun", 0, -1, false, 0},
                                         PointerCase{"DuringARunThatGoesOn", 11, -1, false, 11},
                                         PointerCase{"DuringARunThatFinishes", 11, -1, true, 0},
                                         PointerCase{"BeforeARunClosedDuringIt", 0, 11, false, 0}),
                       ::testing::Bool()),
    [](const auto& info) {
        return std::string(std::get<0>(info.param).name) + (std::get<1>(info.param) ? "_CloseButton" : "_WindowClose");
    });

}  // namespace
