// Ploverix: the main window is the whole program; its load makes the start-up checks.
#include "window/frmPloverix.h"

#include <QApplication>
#include <cstdio>
#include <cstdlib>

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
    window::frmPloverix form;
    // A refused start has shown its box; the window never appears.
    if (!form.Open()) return 1;
    return app.exec();
}
