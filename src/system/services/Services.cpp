/*
 * Keeps the process-wide choice of services and gives folder handles to services that have only
 * path calls. Such a handle stands for a path kept in a mutex-guarded table; the calls taking a
 * handle turn it and a plain name back into a Windows-form path and pass that to the virtual path
 * calls. Overrides swap the pointer that services() reads on each call.
 */
#include "system/services/LinuxServices.h"

#include <mutex>
#include <vector>

namespace win {
namespace {
SystemServices* g_current = nullptr;

// The folders "held" by services that hold no descriptors: their paths, by handle - 1.
std::mutex g_folderMutex;
std::vector<QString> g_folders;
// Grows in step with g_folders; entries are never erased, so an open handle keeps its index.
std::vector<bool> g_held;

QString heldFolder(FolderHandle folder) {
    const std::lock_guard<std::mutex> lock(g_folderMutex);
    // Handle 0, one out of range and a closed one all give an empty path.
    if (folder <= 0 || size_t(folder) > g_folders.size() || !g_held[size_t(folder) - 1]) return {};
    return g_folders[size_t(folder) - 1];
}

QString inFolder(FolderHandle folder, const QString& name) {
    const QString path = heldFolder(folder);
    return path.isEmpty() ? QString() : path + QLatin1Char('\\') + name;
}

}  // namespace

FolderHandle SystemServices::OpenFolder(const QString& folder, FileError* error) {
    if (error) *error = FileError::None;
    const std::lock_guard<std::mutex> lock(g_folderMutex);
    // The first released slot is reused: with 1 and 2 open, closing 1 makes the next handle 1
    // again, so a handle must not be used after CloseFolder.
    for (size_t i = 0; i < g_held.size(); ++i)
        if (!g_held[i]) {
            g_folders[i] = folder;
            g_held[i] = true;
            return FolderHandle(i + 1);
        }
    g_folders.push_back(folder);
    g_held.push_back(true);
    return FolderHandle(g_folders.size());
}

void SystemServices::CloseFolder(FolderHandle folder) {
    const std::lock_guard<std::mutex> lock(g_folderMutex);
    if (folder > 0 && size_t(folder) <= g_held.size()) g_held[size_t(folder) - 1] = false;
}

FileHandle SystemServices::CreateNewFileIn(FolderHandle folder, const QString& name, FileError* error) {
    const QString path = inFolder(folder, name);
    if (path.isEmpty()) {
        if (error) *error = FileError::NotFound;
        return 0;
    }
    return CreateNewFile(path, error);
}

bool SystemServices::FlushFolderIn(FolderHandle folder, FileError* error) {
    return FlushFolder(heldFolder(folder), error);
}

bool SystemServices::LinkIn(FolderHandle folder, const QString& from, const QString& to, FileError* error) {
    return MoveFile(inFolder(folder, from), inFolder(folder, to), false, error);
}

bool SystemServices::ReplaceIn(FolderHandle folder, const QString& from, const QString& to, const FileId&,
                               FileError* error) {
    // Without file identities, a name that is there is taken for ours.
    const QString target = inFolder(folder, to);
    // Checked first because a replacing move could also succeed with no target there, where the
    // contract wants NotFound.
    if (!PathFileExistsA(target)) {
        if (error) *error = FileError::NotFound;
        return false;
    }
    return MoveFile(inFolder(folder, from), target, true, error);
}

bool SystemServices::DeleteFileIn(FolderHandle folder, const QString& name, FileError* error) {
    return DeleteFile(inFolder(folder, name), error);
}

FileId SystemServices::IdOf(FileHandle) { return {}; }

SystemServices& linuxServices() {
    static LinuxServices instance;
    return instance;
}

SystemServices& services() { return g_current ? *g_current : linuxServices(); }

// Overrides nest, each restoring what it found, so they must end in reverse order: A, then B;
// ending B brings back A, ending A the Linux services. The replacement must outlive this object.
ServicesOverride::ServicesOverride(SystemServices& replacement) : previous_(g_current) {
    g_current = &replacement;
}

ServicesOverride::~ServicesOverride() { g_current = previous_; }

}  // namespace win
