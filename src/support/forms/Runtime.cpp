#include "support/forms/Runtime.h"

#include "system/services/SystemServices.h"
#include "system/services/TerminationSignals.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace forms {

QString App::Path() { return win::services().AppPath(); }
QString App::Title() { return QStringLiteral("Ploverix"); }
int App::Major() { return PLOVERIX_VERSION_MAJOR; }
int App::Minor() { return PLOVERIX_VERSION_MINOR; }
int App::Revision() { return PLOVERIX_VERSION_REVISION; }
bool App::PrevInstance() { return win::services().PrevInstance(); }

namespace qt {

void Screen::setMousePointer(int pointer) {
    const bool busy = pointer == vbHourglass;
    const bool wasBusy = pointer_ == vbHourglass;
    pointer_ = pointer;
    if (!qApp) return;
    // One override of our own at most, so a later default takes it away entirely.
    if (busy && !wasBusy) QApplication::setOverrideCursor(Qt::WaitCursor);
    else if (!busy && wasBusy) QApplication::restoreOverrideCursor();
}

int messageBoxTitleRoom(const QString& title) {
    // A window manager draws the title in a bold title font and puts an icon and its
    // buttons beside it (each about as wide as the bar is high); Qt's own allowance is
    // narrower, and the title's meaning was lost to the ellipsis.
    QFont font = QFontDatabase::systemFont(QFontDatabase::TitleFont);
    font.setBold(true);
    if (font.pointSizeF() < 10) font.setPointSizeF(10);
    const QFontMetrics m(font);
    const int bar = m.height() + 10;
    return m.horizontalAdvance(title) + 4 * bar;
}

int Dialogs::MsgBox(const QString& prompt, int style, const QString& title) {
    QMessageBox box(QApplication::activeWindow());
    struct Widen {
        QMessageBox& box;
        // The box's own layout sets its width at each showing: a row as wide as the
        // title needs makes that width at least the title's. The prompt is measured by
        // the box itself.
        void operator()() const {
            auto* grid = qobject_cast<QGridLayout*>(box.layout());
            if (!grid) return;
            const int room = messageBoxTitleRoom(box.windowTitle());
            grid->addItem(new QSpacerItem(room, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                          grid->columnCount());
        }
    };
    box.setWindowTitle(title);
    box.setText(prompt);
    switch (style) {
    case vbCritical: box.setIcon(QMessageBox::Critical); break;
    case vbInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
    }
    if (style == vbRetryCancel) {
        QPushButton* retry = box.addButton(QMessageBox::Retry);
        QPushButton* cancel = box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(retry);
        box.setEscapeButton(cancel);
        Widen{box}();
        box.exec();
        return box.clickedButton() == retry ? vbRetry : vbCancel;
    }
    box.setStandardButtons(QMessageBox::Ok);
    Widen{box}();
    box.exec();
    return vbOK;
}

QByteArray Dialogs::BrowseForFolder(const QString& title) {
    // Browsing starts at the top of the user's own files, not wherever the program was
    // started from.
    const QString dir = QFileDialog::getExistingDirectory(QApplication::activeWindow(), title, QDir::homePath());
    if (dir.isEmpty()) return {};
    return QFile::encodeName(dir);
}

namespace {
RateLimit& pumpLimit() {
    static RateLimit limit;
    return limit;
}
}  // namespace

void EventPump::DoEvents() {
    if (pumpLimit().due()) QCoreApplication::processEvents();
}

}  // namespace qt

namespace {
qt::Screen& qtScreen() {
    static qt::Screen s;
    return s;
}
qt::Dialogs& qtDialogs() {
    static qt::Dialogs d;
    return d;
}
qt::EventPump& qtPump() {
    static qt::EventPump p;
    return p;
}
forms::Screen* g_screen = nullptr;
forms::Dialogs* g_dialogs = nullptr;
forms::EventPump* g_pump = nullptr;
std::vector<std::function<void()>>& endWork() {
    static std::vector<std::function<void()>> work;
    return work;
}
std::function<void(int)>& endReplacement() {
    static std::function<void(int)> r;
    return r;
}
}  // namespace

forms::Screen& screen() { return g_screen ? *g_screen : qtScreen(); }
forms::Dialogs& dialogs() { return g_dialogs ? *g_dialogs : qtDialogs(); }
forms::EventPump& pump() { return g_pump ? *g_pump : qtPump(); }

ScreenOverride::ScreenOverride(forms::Screen& replacement) : previous_(g_screen) { g_screen = &replacement; }
ScreenOverride::~ScreenOverride() { g_screen = previous_; }
PumpOverride::PumpOverride(forms::EventPump& replacement) : previous_(g_pump) { g_pump = &replacement; }
PumpOverride::~PumpOverride() { g_pump = previous_; }
DialogsOverride::DialogsOverride(forms::Dialogs& replacement) : previous_(g_dialogs) { g_dialogs = &replacement; }
DialogsOverride::~DialogsOverride() { g_dialogs = previous_; }

void DoEvents() { pump().DoEvents(); }

void atEnd(std::function<void()> flush) { endWork().push_back(std::move(flush)); }

namespace {
int g_signalPipe[2] = {-1, -1};
}  // namespace

void endOnTerminationSignals(std::function<void(int signal)> cleanEnd) {
    if (g_signalPipe[0] >= 0 || ::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [notifier, cleanEnd = std::move(cleanEnd)] {
        unsigned char byte = 0;
        if (::read(g_signalPipe[0], &byte, 1) != 1) return;
        // Once: whatever the clean end pumps must not start it again.
        notifier->setEnabled(false);
        win::BeginTidyEnd();
        if (cleanEnd) cleanEnd(byte);
    });
    win::CatchTerminationSignals(g_signalPipe[1]);
}

void setEndForTests(std::function<void(int)> replacement) { endReplacement() = std::move(replacement); }

void End(int code) {
    // Taken out first, so work that ends the program again cannot run twice.
    auto work = std::move(endWork());
    endWork().clear();
    for (auto& w : work)
        if (w) w();
    std::fflush(nullptr);
    if (auto& r = endReplacement()) r(code);
    // Past this point nothing may ask the windows first: exit at once.
    win::EndProcessNow(code);
}

}  // namespace forms
