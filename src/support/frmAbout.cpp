/*
 * Builds the About window, keeps at most one open, and lends it the ordinary mouse pointer while
 * it is up. Opening saves the current pointer in the shared program state and shows the window;
 * the load then fills in the texts and records the design geometry. Each resize starts from those
 * records and stacks the rows again. Closing puts the pointer back and clears AboutForm, and the
 * window deletes itself.
 */
#include "support/frmAbout.h"

#include "runs/MainState.h"
#include "support/forms/Runtime.h"
#include "system/services/SystemServices.h"

#include <QKeySequence>
#include <QLabel>
#include <QShortcut>
#include <QTextEdit>

namespace support {

// Does not own the window; a QPointer turns null by itself if the window is destroyed.
QPointer<frmAbout> AboutForm;

namespace {

// Text boxes that read as part of the window rather than as input fields.
void blendIntoWindow(QWidget* w) {
    QPalette p = w->palette();
    p.setColor(QPalette::Base, p.color(QPalette::Window));
    w->setPalette(p);
}

}  // namespace

// Sizes and positions are in twips: at 96 DPI (15 twips a pixel) the window opens at 533 by 274
// pixels and cannot be made smaller than 320 by 164.
frmAbout::frmAbout() : Window(7995, 4110) {
    using forms::qt::CommandButton;
    using forms::qt::Label;
    using forms::qt::TextBox;
    setCaption(QStringLiteral("About Ploverix"));
    setDeleteOnUnload(true);
    // Below about half the design size the controls run into each other and the text
    // can no longer be read; a little above it they still stand apart and read.
    setMinimumScaleSize(7995 * kMinimumShare, 4110 * kMinimumShare);

    // Creation order is the control collection's order, which the layout records follow.
    TextBox::Options title;
    title.multiLine = true;
    title.border = false;
    title.align = TextBox::Align::Centre;
    txtTitle = &add<TextBox>(QStringLiteral("txtTitle"), title);
    txtTitle->place(37, 120, 7920, 1005);
    txtTitle->setLocked(true);
    txtTitle->setFontSize(18);
    txtTitle->setFontBold(true);
    // Tab order follows these indexes, not creation order, and is applied at the first showing.
    txtTitle->setTabIndex(6);
    blendIntoWindow(txtTitle->widget());

    // Spacers are labels whose height makes the gap between two rows. The name serves as caption
    // only until Form_Load blanks it.
    auto spacer = [this](const char* name, bool autoSize, float l, float t, float w, float h, int tab) {
        Label& s = add<Label>(QString::fromLatin1(name));
        s.setCaption(QString::fromLatin1(name));
        if (autoSize) s.setAutoSize(true);
        s.place(l, t, w, h);
        s.setTabIndex(tab);
        return &s;
    };
    auto label = [this](const char* name, const QString& caption, bool autoSize, float l, float t,
                        float w, float h, int tab) {
        Label& s = add<Label>(QString::fromLatin1(name));
        s.setCaption(caption);
        if (autoSize) s.setAutoSize(true);
        s.place(l, t, w, h);
        s.setTabIndex(tab);
        s.setBackTransparent(true);
        return &s;
    };

    lblSpacerVersion = spacer("lblSpacerVersion", false, 0, 1200, 2655, 135, 7);
    lblVersion = label("lblVersion", QStringLiteral("Version"), false, 30, 1440, 7845, 195, 0);
    lblCopyright = label("lblCopyright", QStringLiteral(PLOVERIX_COPYRIGHT), true, 0, 1680, 7935, 195, 1);
    lblSpacerComments = spacer("lblSpacerComments", false, 37, 1920, 1215, 135, 9);

    TextBox::Options comments;
    comments.multiLine = true;
    comments.border = false;
    comments.verticalScrollBar = true;
    txtComments = &add<TextBox>(QStringLiteral("txtComments"), comments);
    txtComments->place(37, 2160, 7920, 855);
    txtComments->setLocked(true);
    txtComments->setTabIndex(5);
    blendIntoWindow(txtComments->widget());

    lblSpacerHomeInfo = spacer("lblSpacerHomeInfo", true, 0, 3120, 1350, 195, 8);
    lblHomeInfo = label("lblHomeInfo",
                        QStringLiteral("For more information, and the latest version, go to: "), false,
                        0, 3360, 6570, 195, 2);

    btnCloseAbout = &add<CommandButton>(QStringLiteral("btnCloseAbout"));
    btnCloseAbout->setCaption(QStringLiteral("&Close"));
    btnCloseAbout->place(6705, 3120, 1215, 375);
    btnCloseAbout->setTabIndex(4);

    lblSpacerURL = spacer("lblSpacerURL", true, 0, 3600, 990, 195, 10);
    lblMyWWWLink = label("lblMyWWWLink", QStringLiteral(PLOVERIX_HOMEPAGE), false, 0, 3840, 6570, 195, 3);
    lblMyWWWLink->setToolTipText(QStringLiteral("Get the program"));
    lblMyWWWLink->setLinkColour(true);
    lblMyWWWLink->setFontSize(8.25f);
    lblMyWWWLink->setFontUnderline(true);
    lblMyWWWLink->widget()->setCursor(Qt::PointingHandCursor);
    lblMyWWWLink->setKeyboardReachable(true);

    // Esc closes the window as its Close button does; the keyboard starts on that button.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    QObject::connect(escape, &QShortcut::activated, this, [this] { btnCloseAbout_Click(); });
    btnCloseAbout->widget()->setFocus(Qt::OtherFocusReason);

    Load = [this] { Form_Load(); };
    Resize = [this] { Form_Resize(); };
    QueryUnload = [this](int16_t& cancel, int mode) { Form_QueryUnload(cancel, mode); };
    btnCloseAbout->Click = [this] { btnCloseAbout_Click(); };
    lblMyWWWLink->Click = [this] { lblMyWWWLink_Click(); };
}

QString frmAbout::VersionCaption(int major, int minor, int revision) {
    return QStringLiteral("Version ") + QString::number(major) + QLatin1Char('.') +
           QString::number(minor) + QStringLiteral(".0.") + QString::number(revision);
}

void frmAbout::Form_Load() {
    lblSpacerComments->setCaption(QString());
    lblSpacerHomeInfo->setCaption(QString());
    lblSpacerVersion->setCaption(QString());
    lblSpacerURL->setCaption(QString());
    setCaption(QStringLiteral("About ") + QStringLiteral("Brevandt's") + QLatin1Char(' ') +
               QStringLiteral("Ploverix"));

    // One record per control, indexed as in the collection. This has to happen during the load:
    // Show raises Load before it shrinks the window to fit the screen and before the first Resize,
    // so the records hold the design layout.
    SavedControls.assign(static_cast<size_t>(ControlCount()), ControlGeometry{});
    RecordControlSizes(*this, SavedControls, SavedFormWidth, SavedFormHeight);
    ArrangeAboutControls();

    txtTitle->setText(QStringLiteral("Brevandt's\r\nPloverix"));
    txtComments->setText(
        QStringLiteral("Brevandt's Ploverix program displays information about logical drives and paths.") +
        QStringLiteral("\r\n\r\n") +
        QStringLiteral("The information may be output to a Microsoft Excel spreadsheet, or to a text "
                       "file, or to both a text file and a Microsoft Excel spreadsheet."));
    lblCopyright->setCaption(QStringLiteral(PLOVERIX_COPYRIGHT));
    lblMyWWWLink->setCaption(QStringLiteral(PLOVERIX_HOMEPAGE));
    lblVersion->setCaption(VersionCaption(forms::App::Major(), forms::App::Minor(), forms::App::Revision()));
}

// Stacking comes second because it reads the heights that the scaling leaves behind.
void frmAbout::Form_Resize() {
    ResizeControls(*this, SavedControls, SavedFormWidth, SavedFormHeight);
    ArrangeAboutControls();
}

// Works strictly from top to bottom, since each row starts where the one just placed ends. With
// unscaled design sizes the title ends at 120 + 1005 = 1125, so the spacer starts there and
// lblVersion at 1125 + 135 = 1260.
void frmAbout::ArrangeAboutControls() {
    auto bottom = [](const forms::qt::ControlBase* c) { return c->Top() + c->Height(); };
    lblSpacerVersion->setTop(bottom(txtTitle));
    lblVersion->setTop(bottom(lblSpacerVersion));
    lblCopyright->setTop(bottom(lblVersion));
    lblSpacerComments->setTop(bottom(lblCopyright));
    txtComments->setTop(bottom(lblSpacerComments));
    lblSpacerHomeInfo->setTop(bottom(txtComments));
    lblHomeInfo->setTop(bottom(lblSpacerHomeInfo));
    // The button shares this row and adds no height to the stack.
    btnCloseAbout->setTop(lblHomeInfo->Top());
    lblSpacerURL->setTop(bottom(lblHomeInfo));
    lblMyWWWLink->setTop(bottom(lblSpacerURL));
}

// Leaves the cancel argument alone, so the close is never refused here. Clearing AboutForm at once
// matters because Qt deletes the closed window only later, from the event loop.
void frmAbout::Form_QueryUnload(int16_t&, int) {
    runs::ProgramState& program = runs::program();
    forms::screen().setMousePointer(program.RunFinished ? forms::vbDefault : program.SavedMousePointer);
    AboutForm = nullptr;
}

void frmAbout::btnCloseAbout_Click() { Unload(); }

void frmAbout::lblMyWWWLink_Click() {
    win::services().ShellExecuteA(hWnd(), "open", lblMyWWWLink->Caption(), QString(), QString(), 5);
}

frmAbout* OpenAboutWindow() {
    runs::ProgramState& program = runs::program();
    // A window already closed but not yet deleted is not visible, so it is not reused.
    if (frmAbout* open = AboutForm.data(); open && open->isVisible()) {
        // One About window: a further click brings the open one to the front, which then
        // stands for an About window opened now. The pointer it shows when closed is the
        // one in force now, unless it is its own default from the first opening while the
        // run that was under way then still goes on.
        const int present = forms::screen().MousePointer();
        // Must run before RunFinished is cleared below. If the window was opened under pointer 11
        // and the run still goes on, the pointer now reads as default and the saved 11 is kept for
        // the close.
        if (present != forms::vbDefault || program.RunFinished) program.SavedMousePointer = present;
        program.RunFinished = false;
        forms::screen().setMousePointer(forms::vbDefault);
        open->showNormal();
        open->raise();
        open->activateWindow();
        return open;
    }
    auto* about = new frmAbout();
    AboutForm = about;
    // The pointer has to be saved before the default replaces it, or closing would have nothing to
    // restore.
    program.RunFinished = false;
    program.SavedMousePointer = forms::screen().MousePointer();
    forms::screen().setMousePointer(forms::vbDefault);
    about->Show();
    return about;
}

}  // namespace support
