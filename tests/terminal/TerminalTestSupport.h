#pragma once
// Starting the real program from a test as a terminal user does: no display, no Qt
// platform chosen, its own runtime folder; optionally under a wrapper (setpriv) or on a
// pseudo-terminal.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace term {

struct Ran {
    int code = -1;  // exit status; -1 when it did not end in time or was killed
    QByteArray out, err;
};

inline QString programPath() { return QStringLiteral(PLOVERIX_BINARY_DIR "/ploverix"); }

inline QProcessEnvironment terminalEnvironment(const QString& runtime) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PLOVERIX_CHILD_ROUTINE"}) env.remove(v);
    env.insert("XDG_RUNTIME_DIR", runtime);
    return env;
}

// `extra`: further environment, "NAME=value" each.
inline Ran run(const QStringList& args, const std::vector<std::string>& wrapper = {}, const QStringList& extra = {}) {
    static QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess p;
    QProcessEnvironment env = terminalEnvironment(runtime.path());
    for (const QString& e : extra) env.insert(e.section('=', 0, 0), e.section('=', 1));
    p.setProcessEnvironment(env);
    QStringList all;
    for (size_t i = 1; i < wrapper.size(); ++i) all << QString::fromStdString(wrapper[i]);
    all << args;
    if (wrapper.empty()) p.start(programPath(), all);
    else {
        all.insert(int(wrapper.size()) - 1, programPath());
        p.start(QString::fromStdString(wrapper[0]), all);
    }
    Ran r;
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished(-1);
        return r;
    }
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return r;
}

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

}  // namespace term
