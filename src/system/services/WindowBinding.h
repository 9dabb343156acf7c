#pragma once
// What the system services need from the window layer and the desktop. The core never
// includes a widget header: the window layer installs a binding that sets a window's
// attention request on screen; without one the state is only kept (headless runs,
// tests). The shell service hands a URL or file to the desktop's handler through a
// launcher that tests replace.

#include "system/services/SystemServices.h"

#include <QByteArray>
#include <functional>

namespace win {

class WindowBinding {
public:
    virtual ~WindowBinding() = default;
    // Sets (on) or clears (off) the attention request of a window.
    virtual void setUrgent(HWND window, bool on) = 0;
};

// Installs the window layer's binding (nullptr removes it). Not owned.
void installWindowBinding(WindowBinding* binding);

// Opens a URL or a file (a Linux path) with the desktop's handler, without a shell;
// false when no handler could be started.
using ShellLauncher = std::function<bool(const QByteArray& target)>;
// Puts a launcher in force (an empty one restores the desktop's).
void setShellLauncherForTests(ShellLauncher launcher);

}  // namespace win
