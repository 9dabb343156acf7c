#include "window/Program.h"

#include "window/frmPloverix.h"

#include "support/forms/Runtime.h"

#include <QIcon>

#include <cstdio>
#include <cstdlib>

namespace window {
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

}  // namespace

std::unique_ptr<QApplication> openDisplay(int& argc, char** argv) {
    // Without any display Qt would abort with a trace; say plainly what is missing.
    if (!set("DISPLAY") && !set("WAYLAND_DISPLAY") && !set("QT_QPA_PLATFORM")) {
        std::fputs("ploverix: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set).\n"
                   "Start it from a desktop session, or set QT_QPA_PLATFORM (offscreen, for instance).\n"
                   "Without a display, give it folders or drives to process: ploverix --help\n",
                   stderr);
        return nullptr;
    }
    g_previous = qInstallMessageHandler(onMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(g_previous);
    QApplication::setApplicationName(QStringLiteral("Ploverix"));
    // The desktop matches the window to its menu entry (and icon) by this name.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.example.ploverix"));
    QIcon icon;
    for (int size : {16, 22, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/org.example.ploverix.png").arg(size));
    QApplication::setWindowIcon(icon);
    return app;
}

int runMainWindow(const std::function<void(frmPloverix&)>& opened) {
    frmPloverix form;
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
    if (opened) opened(form);
    return QApplication::exec();
}

}  // namespace window
