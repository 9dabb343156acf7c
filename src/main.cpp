// Placeholder entry until the main window lands: a window that says so, nothing more.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label("Ploverix is being built: the main window is not here yet.");
    label.setWindowTitle("Ploverix");
    label.resize(480, 120);
    label.show();
    return app.exec();
}
