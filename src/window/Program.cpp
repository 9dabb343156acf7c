#include "window/Program.h"

#include "window/frmPloverix.h"

#include "support/forms/Runtime.h"

#include <QIcon>
#include <QThread>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/resource.h>
#include <mutex>

namespace window {
namespace {

bool set(const char* name) {
    const char* v = std::getenv(name);
    return v && *v;
}

QtMessageHandler g_previous = nullptr;

constexpr int kWindowDescriptors = 12;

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

// Qt's painter splits large fills over the global thread pool and waits for the pieces.
// A piece handed to a thread that could not be started (a process or address-space
// limit), or that could not make its event loop (no descriptor left, as in the middle of
// a wide walk), is never run: the window would hang or abort in the middle of a paint.
// So the pool's threads are started here, while the start still has room, and kept for
// the life of the program: painting never needs a new thread afterwards. False when
// none could be started.
bool startPaintThreads() {
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    pool->setStackSize(1024 * 1024);  // fills need little; the default would reserve 8 MiB each
    const int wanted = std::clamp(QThread::idealThreadCount(), 1, 4);
    pool->setMaxThreadCount(wanted);
    struct Gate {
        std::mutex m;
        std::condition_variable cv;
        int arrived = 0;
    };
    auto gate = std::make_shared<Gate>();
    const auto allArrived = [gate, wanted] { return gate->arrived >= wanted; };
    for (int i = 0; i < wanted; ++i)
        pool->start([gate, allArrived] {
            std::unique_lock lock(gate->m);
            ++gate->arrived;
            gate->cv.notify_all();
            // Each piece waits for the others, so that each runs on a thread of its own;
            // one whose thread never started does not arrive, and the wait ends anyway.
            gate->cv.wait_for(lock, std::chrono::seconds(2), allArrived);
        });
    std::unique_lock lock(gate->m);
    gate->cv.wait_for(lock, std::chrono::seconds(2), allArrived);
    return gate->arrived > 0;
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
    // The toolkit's own start takes a dozen descriptors (the display, event loops, fonts);
    // below that it aborts before any of ours runs.
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < kWindowDescriptors) {
        std::fprintf(stderr,
                     "ploverix: the window needs at least %d open files, and the limit allows %llu (ulimit -n).\n"
                     "Give it folders or drives to process without a window: ploverix --help\n",
                     kWindowDescriptors, static_cast<unsigned long long>(files.rlim_cur));
        return nullptr;
    }
    // Shared-memory images save copies on a large screen, but when a descriptor or the
    // address space for a segment runs short (a wide walk, a limit), the X11 back end
    // waits for a reply that never comes and the window hangs in its next paint. This
    // window is small: plain images cost nothing a user would see.
    if (!qEnvironmentVariableIsSet("QT_XCB_NO_MITSHM")) qputenv("QT_XCB_NO_MITSHM", "1");
    g_previous = qInstallMessageHandler(onMessage);
    auto app = std::make_unique<QApplication>(argc, argv);
    qInstallMessageHandler(g_previous);
    if (!startPaintThreads()) {
        std::fputs("ploverix: the window could not start the threads it paints with (a limit on processes or\n"
                   "memory is in force). Give it folders or drives to process without a window: ploverix --help\n",
                   stderr);
        // Not through the application's destructor: it would wait for the pool's threads,
        // those that never started among them.
        std::fflush(nullptr);
        std::_Exit(2);
    }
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
    if (!form.Open()) forms::End(1);
    // A signal to end takes the same tidy way as Bye Bye: the run being made is
    // abandoned with its report marked incomplete, finished reports stay as they are.
    forms::endOnTerminationSignals([&form](int signal) {
        form.handlers().EndBySignal([&form, signal] {
            form.Unload();
            forms::End(128 + signal);
        });
    });
    if (opened) opened(form);
    // The end as Bye Bye makes it: the application's destructor would wait for the paint
    // threads, and one that never started would hold it for ever.
    forms::End(QApplication::exec());
}

}  // namespace window
