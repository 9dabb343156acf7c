/*
 * Runs the built program as a child process and gathers its exit status and both output streams in
 * a Ran. One path goes through QProcess and can put a wrapper command in front; the other calls
 * posix_spawn directly and sends the output to temporary files. Both build the child's environment
 * from the same cleaned copy of the caller's, apply the extra entries last, and block until the
 * child ends. Small file helpers set up and read back test data.
 */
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

#include <cerrno>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>


namespace term {

struct Ran {
    int code = -1;  // exit status; -1 when it did not end in time or was killed
    QByteArray out, err;
};

inline QString programPath() { return QStringLiteral(PLOVERIX_BINARY_DIR "/ploverix"); }

// Works on a copy, so the test process keeps its own variables. Callers insert their extras
// afterwards and can therefore set a removed variable again.
inline QProcessEnvironment terminalEnvironment(const QString& runtime) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* v : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "PLOVERIX_CHILD_ROUTINE"}) env.remove(v);
    env.insert("XDG_RUNTIME_DIR", runtime);
    return env;
}

// `extra`: further environment, "NAME=value" each.
inline Ran run(const QStringList& args, const std::vector<std::string>& wrapper = {}, const QStringList& extra = {}) {
    // Static, so one runtime folder serves all calls in this test process.
    static QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QProcess p;
    QProcessEnvironment env = terminalEnvironment(runtime.path());
    // Only the first "=" separates: "A=b=c" sets A to "b=c".
    for (const QString& e : extra) env.insert(e.section('=', 0, 0), e.section('=', 1));
    p.setProcessEnvironment(env);
    QStringList all;
    for (size_t i = 1; i < wrapper.size(); ++i) all << QString::fromStdString(wrapper[i]);
    all << args;
    if (wrapper.empty()) p.start(programPath(), all);
    else {
        // The program goes after the wrapper's own arguments: with wrapper {w, x, y} and args
        // {-t}, the list is {x, y, -t} and index 2 makes it {x, y, program, -t}.
        all.insert(int(wrapper.size()) - 1, programPath());
        p.start(QString::fromStdString(wrapper[0]), all);
    }
    Ran r;
    // Also false when the process could not start; either way the caller gets code -1 and empty
    // output.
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

// As run, with the arguments given as bytes, as a shell passes them: a name whose bytes
// are not UTF-8 reaches the program as it is (QProcess would encode a text).
inline Ran runBytes(const std::vector<QByteArray>& args, const QStringList& extra = {}) {
    static QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    const QTemporaryDir outputs;
    const QByteArray outFile = QFile::encodeName(outputs.path() + "/out"), errFile = QFile::encodeName(outputs.path() + "/err");
    QProcessEnvironment env = terminalEnvironment(runtime.path());
    for (const QString& e : extra) env.insert(e.section('=', 0, 0), e.section('=', 1));
    std::vector<QByteArray> envText;
    for (const QString& e : env.toStringList()) envText.push_back(e.toUtf8());
    std::vector<char*> envp;
    // These pointers borrow the buffers in envText, which must stay unchanged until the spawn; the
    // list has to end in a null pointer.
    for (QByteArray& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    const QByteArray program = QFile::encodeName(programPath());
    std::vector<QByteArray> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (QByteArray& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    // With files instead of pipes, a child that writes a lot cannot block while the parent sits in
    // waitpid.
    posix_spawn_file_actions_addopen(&files, 1, outFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, errFile.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Ran r;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, program.constData(), &files, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&files);
    // posix_spawn returns its error directly; the result then keeps code -1.
    if (spawned != 0) return r;
    int status = 0;
    // A signal can interrupt the wait, so it is repeated.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile out(outputs.path() + "/out"), err(outputs.path() + "/err");
    if (out.open(QIODevice::ReadOnly)) r.out = out.readAll();
    if (err.open(QIODevice::ReadOnly)) r.err = err.readAll();
    return r;
}

// A file that cannot be opened reads as empty.
inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void writeFile(const QString& path, const QByteArray& bytes) {
    // Opening a file for writing does not create its parent folders.
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

}  // namespace term
