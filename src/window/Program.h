#pragma once
// The windowed program: the display, the main window and its event loop. The shipped
// program and the test drive of the whole program both start the window through here.

#include <QApplication>
#include <functional>
#include <memory>

namespace window {

class frmPloverix;

// The application on the display; when there is no display it says what is missing on
// standard error and answers null (the caller ends with status 2).
std::unique_ptr<QApplication> openDisplay(int& argc, char** argv);

// Opens the main window (its start-up checks first) and runs the event loop until the
// program ends; `opened` runs once the window is up. 1 when a check refused the start.
int runMainWindow(const std::function<void(frmPloverix&)>& opened = {});

}  // namespace window
