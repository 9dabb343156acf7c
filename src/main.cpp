// Ploverix: the main window is the whole program; its load makes the start-up checks.
#include "window/frmPloverix.h"

#include "support/forms/Runtime.h"
#include "system/services/WindowBinding.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QPushButton>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

namespace {

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

QtMessageHandler g_previous = nullptr;

// A display that is named but cannot be opened ends in a fatal message of the platform
// plugin: report it in one line and leave without the abort.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "ploverix: the display could not be opened.\n%s\n", qPrintable(message));
        std::fflush(stderr);
        std::_Exit(2);
    }
    if (g_previous) g_previous(type, context, message);
}

// A test drive of the whole program, for the fault suite; inert unless
// PLOVERIX_TEST_TARGETS is set. Everything goes through the window's own handlers:
//  - PLOVERIX_TEST_TARGETS="/a:/b": after start-up, ticks "Text file", adds each folder
//    with Choose path (the folder browser answered by this drive) and clicks Make Lists.
//  - PLOVERIX_TEST_PAUSE="walk" or "rows": in the second target, at its third pump
//    of the walk or at its first pump while rows are written, prints "paused" and
//    reads a line from stdin: "byebye" clicks Bye Bye, "close" closes the window as
//    the window manager does, anything else (after the test has sent its signal, say)
//    just goes on; the events are then handled at once, in the middle of the target.
//  - When the run is over it prints "run over" and reads a line: "byebye" clicks Bye Bye.
// Message boxes are printed as "box: <title> | <prompt>" and answered OK; opening the
// finished workbook in a desktop application is printed as "open: <file>" instead
// (with PLOVERIX_TEST_PAUSE_AT_OPEN set it then reads a line, pausing the program's end).
class TestDrive : public forms::Dialogs, public forms::EventPump {
public:
    explicit TestDrive(const QString& pause) : pause_(pause) {}

    int MsgBox(const QString& prompt, int, const QString& title) override {
        say("box: " + title + " | " + prompt);
        return forms::vbOK;
    }
    QByteArray BrowseForFolder(const QString&) override { return chosen; }

    void DoEvents() override {
        inner_.DoEvents();
        if (!form || paused_ || form->state().PathRunCount < 2) return;
        const bool due = pause_ == "walk" ? ++walkPumps_ == 3
                                          : pause_ == "rows" && form->txtProgress->Text().startsWith("Outputting");
        if (!due) return;
        paused_ = true;
        say("paused");
        command(readLine());
        QCoreApplication::processEvents();
    }

    void start(const QStringList& folders) {
        form->chkText->setValue(1);
        for (const QString& folder : folders) {
            chosen = QFile::encodeName(folder);
            form->handlers().ChoosePathClick();
        }
        form->btnMakeLists->click();
        say("run over");
        command(readLine());
    }

    window::frmPloverix* form = nullptr;
    QByteArray chosen;

private:
    static void say(const QString& line) {
        std::cout << line.toStdString() << std::endl;
    }
    static std::string readLine() {
        std::string line;
        std::getline(std::cin, line);
        return line;
    }
    void command(const std::string& what) {
        // Queued, so the handler runs from the event loop as a user's action does.
        if (what == "byebye")
            QTimer::singleShot(0, form->btnByeBye->button(), [b = form->btnByeBye] { b->click(); });
        else if (what == "close")
            QCoreApplication::postEvent(form, new QCloseEvent);
    }

    QString pause_;
    forms::qt::EventPump inner_;
    int walkPumps_ = 0;
    bool paused_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    // Without any display Qt would abort with a trace; say plainly what is missing.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fputs("ploverix: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                   "Start it from a desktop session, or set QT_QPA_PLATFORM (offscreen, for instance).\n",
                   stderr);
        return 2;
    }
    g_previous = qInstallMessageHandler(onMessage);
    QApplication app(argc, argv);
    qInstallMessageHandler(g_previous);
    QApplication::setApplicationName(QStringLiteral("Ploverix"));
    // The desktop matches the window to its menu entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.ploverix"));
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/org.example.ploverix.png").arg(size));
    QApplication::setWindowIcon(icon);
    std::unique_ptr<TestDrive> drive;
    std::unique_ptr<forms::DialogsOverride> driveDialogs;
    std::unique_ptr<forms::PumpOverride> drivePump;
    const QString targets = qEnvironmentVariable("PLOVERIX_TEST_TARGETS");
    if (!targets.isEmpty()) {
        drive = std::make_unique<TestDrive>(qEnvironmentVariable("PLOVERIX_TEST_PAUSE"));
        driveDialogs = std::make_unique<forms::DialogsOverride>(*drive);
        drivePump = std::make_unique<forms::PumpOverride>(*drive);
        const bool pauseAtOpen = !qEnvironmentVariableIsEmpty("PLOVERIX_TEST_PAUSE_AT_OPEN");
        win::setShellLauncherForTests([pauseAtOpen](const QByteArray& target) {
            std::cout << "open: " << target.toStdString() << std::endl;
            if (pauseAtOpen) {
                std::string line;
                std::getline(std::cin, line);
            }
            return true;
        });
    }
    window::frmPloverix form;
    // A refused start has shown its box; the window never appears.
    if (!form.Open()) return 1;
    // A signal to end takes the same tidy way as Bye Bye: the run being made is
    // abandoned with its report marked incomplete, finished reports stay as they are.
    forms::endOnTerminationSignals([&form](int signal) {
        try {
            form.handlers().CleanUp();
        } catch (...) {
        }
        form.Unload();
        forms::End(128 + signal);
    });
    if (drive) {
        drive->form = &form;
        QTimer::singleShot(0, &form, [&drive, targets] { drive->start(targets.split(QLatin1Char(':'))); });
    }
    return app.exec();
}
