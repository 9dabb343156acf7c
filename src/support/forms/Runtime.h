#pragma once
// The program-wide parts of the forms layer: the application facts, the screen's mouse
// pointer, message boxes and the folder browser, pumping the event queue, and ending.

#include "forms/Forms.h"
#include "support/forms/RateLimit.h"

#include <QString>
#include <functional>

namespace forms {

// App: the application's facts.
struct App {
    static QString Path();   // the program's folder in Windows form, without a trailing "\"
    static QString Title();  // "Ploverix"
    static int Major();
    static int Minor();
    static int Revision();
    static bool PrevInstance();  // another copy holds the instance lock
};

namespace qt {

// Screen.MousePointer over Qt's override cursor: 11 shows the hourglass (busy) cursor
// over the whole program, 0 the ordinary cursors of each widget.
class Screen : public forms::Screen {
public:
    int MousePointer() const override { return pointer_; }
    void setMousePointer(int pointer) override;

private:
    int pointer_ = forms::vbDefault;
};

// The width a message box needs for its whole title in a window manager's title bar.
int messageBoxTitleRoom(const QString& title);

// Message boxes with QMessageBox (at least as wide as their title and their prompt), the
// folder browser with Qt's folder dialog.
class Dialogs : public forms::Dialogs {
public:
    int MsgBox(const QString& prompt, int style, const QString& title) override;
    QByteArray BrowseForFolder(const QString& title) override;
};

// DoEvents, pumping at most about every 15 ms.
class EventPump : public forms::EventPump {
public:
    void DoEvents() override;
};

}  // namespace qt

// The objects in force: the Qt ones unless a test put its own in place.
forms::Screen& screen();
forms::Dialogs& dialogs();
forms::EventPump& pump();

class ScreenOverride {
public:
    explicit ScreenOverride(forms::Screen& replacement);
    ~ScreenOverride();
    ScreenOverride(const ScreenOverride&) = delete;
    ScreenOverride& operator=(const ScreenOverride&) = delete;

private:
    forms::Screen* previous_;
};

// The event pump the program's windows take at their creation; a test drive of the
// whole program puts its own in front of the Qt one (see tests/drive/main.cpp).
class PumpOverride {
public:
    explicit PumpOverride(forms::EventPump& replacement);
    ~PumpOverride();
    PumpOverride(const PumpOverride&) = delete;
    PumpOverride& operator=(const PumpOverride&) = delete;

private:
    forms::EventPump* previous_;
};

class DialogsOverride {
public:
    explicit DialogsOverride(forms::Dialogs& replacement);
    ~DialogsOverride();
    DialogsOverride(const DialogsOverride&) = delete;
    DialogsOverride& operator=(const DialogsOverride&) = delete;

private:
    forms::Dialogs* previous_;
};

// Pumps the event queue once (through pump()); calls closer together than about 15 ms
// return at once.
void DoEvents();

// Work that must be done before the process ends (written files, for instance); run by
// End in the order registered.
void atEnd(std::function<void()> flush);
// Ends the program at once: runs the atEnd work, flushes the standard streams, exits the
// process with `code`. It does not ask windows to close (a window that refuses the
// user's close would stop the end).
[[noreturn]] void End(int code = 0);
// SIGTERM, SIGINT and SIGHUP end the program as cleanly as its own end: the handler
// only writes a byte to a pipe, and `cleanEnd(signal)` runs on the event loop at its
// next pass (the walk pumps it continually), so a file being saved is finished before
// anything is torn down. A second signal before that pass ends the process at once
// (exit code 128 + signal), after at most 2 s for a workbook save under way on its own
// thread to put its file in place: the way out of a program that no longer reaches its loop;
// once the clean end has begun, further signals are ignored so it can finish.
// Call once, after the QApplication exists.
void endOnTerminationSignals(std::function<void(int signal)> cleanEnd);

// For tests: End runs this instead of exiting (it must not return normally, e.g. throw).
void setEndForTests(std::function<void(int code)> replacement);

}  // namespace forms
