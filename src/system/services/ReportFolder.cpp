#include "system/services/ReportFolder.h"

#include <QList>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win {
namespace {

// `name` in `folder`, with one "/" between them also when the folder is "/" (a home of
// system users), so paths said in messages read as the user would write them.
QByteArray below(const QByteArray& folder, const QByteArray& name) {
    return (folder == "/" ? QByteArray() : folder) + '/' + name;
}

// The value of one line `XDG_DOCUMENTS_DIR="..."`: "$HOME/..." or an absolute path,
// as xdg-user-dirs writes it; anything else is not a folder this program can use.
QByteArray documentsEntry(const QByteArray& line, const QByteArray& home) {
    static const QByteArray key = "XDG_DOCUMENTS_DIR=";
    const QByteArray t = line.trimmed();
    if (!t.startsWith(key)) return {};
    QByteArray value = t.mid(key.size());
    if (value.size() < 2 || !value.startsWith('"') || !value.endsWith('"')) return {};
    value = value.mid(1, value.size() - 2);
    QByteArray unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size()) ++i;
        unescaped += value[i];
    }
    if (unescaped == "$HOME") return home;
    if (unescaped.startsWith("$HOME/")) return below(home, unescaped.mid(6));
    return unescaped.startsWith('/') ? unescaped : QByteArray();
}

QByteArray withoutTrailingSlashes(QByteArray path) {
    while (path.size() > 1 && path.endsWith('/')) path.chop(1);
    return path;
}

// mkdir -p: the modes of new folders are the user's (umask), as a file manager's are.
void makeFolders(const QByteArray& path) {
    for (qsizetype i = 1; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/') continue;
        const QByteArray part = path.left(i);
        if (::mkdir(part.constData(), 0777) != 0 && errno != EEXIST) return;
    }
}

}  // namespace

bool isInstalledSoftwareFolder(const QByteArray& folder) {
    for (const char* top : {"/usr", "/opt"})
        if (folder == top || folder.startsWith(QByteArray(top) + '/')) return true;
    return false;
}

QByteArray homeFolder() {
    QByteArray home = qgetenv("HOME");
    if (!home.isEmpty()) return withoutTrailingSlashes(home);
    // The reentrant form: a save may ask for the folder from another thread.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        home = found->pw_dir;
    return withoutTrailingSlashes(home);
}

QByteArray documentsFolder() {
    const QByteArray home = homeFolder();
    if (home.isEmpty() || !home.startsWith('/')) return {};
    QByteArray config = qgetenv("XDG_CONFIG_HOME");
    if (!config.startsWith('/')) config = below(home, ".config");
    QByteArray chosen;
    if (std::FILE* f = std::fopen((config + "/user-dirs.dirs").constData(), "re")) {
        char line[4096];
        // The last assignment counts, as it does when the shell reads the file.
        while (std::fgets(line, sizeof line, f))
            if (QByteArray entry = documentsEntry(line, home); !entry.isEmpty()) chosen = entry;
        std::fclose(f);
    }
    return withoutTrailingSlashes(chosen.isEmpty() ? below(home, "Documents") : chosen);
}

QByteArray reportFolderFor(const QByteArray& programFolder, bool make) {
    if (!isInstalledSoftwareFolder(programFolder) && ::access(programFolder.constData(), W_OK) == 0)
        return programFolder;
    const QByteArray documents = documentsFolder();
    if (documents.isEmpty()) return programFolder;
    const QByteArray folder = (documents == "/" ? QByteArray() : documents) + "/Ploverix";
    if (make) makeFolders(folder);
    return folder;
}

ReportFolderFault reportFolderFault(const QByteArray& programFolder) {
    ReportFolderFault fault;
    fault.folder = reportFolderFor(programFolder, false);
    if (!fault.folder.startsWith('/')) return fault;
    QByteArray path;
    for (const QByteArray& part : fault.folder.mid(1).split('/')) {
        if (part.isEmpty()) continue;
        path += '/' + part;
        struct stat st {};
        if (::stat(path.constData(), &st) == 0) {
            if (S_ISDIR(st.st_mode)) continue;
            fault.at = path;
            fault.notAFolder = true;
            return fault;
        }
        if (::mkdir(path.constData(), 0777) == 0) continue;
        fault.at = path;
        fault.error = errno;
        return fault;
    }
    return fault;
}

ReportFolderFault reportFolderFault() {
    char exe[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return {};
    const QByteArray program(exe, n);
    const qsizetype slash = program.lastIndexOf('/');
    return reportFolderFault(slash <= 0 ? QByteArray("/") : program.left(slash));
}

}  // namespace win
