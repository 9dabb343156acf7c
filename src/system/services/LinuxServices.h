/*
 * Offers Windows-style system calls to the program and carries them out with Linux ones. File
 * paths arrive with a drive letter and are converted first; file and folder handles are plain
 * descriptors, with 0 meaning none. The folder-based calls need a handle from OpenFolder, held
 * until CloseFolder, and accept only bare names inside that folder.
 */
#pragma once
// The Linux implementation of the system services. Its members are defined in several
// files, one per concern: LinuxEnumeration.cpp (directory enumeration), and the
// environment files (drives, volumes, registry, timing, modules, files, shell).

#include "system/services/SystemServices.h"

namespace win {

class LinuxServices : public SystemServices {
public:
    LinuxServices();
    ~LinuxServices() override;

    HANDLE FindFirstFileW(const QString& pattern, WIN32_FIND_DATAW* data) override;
    BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) override;
    BOOL FindClose(HANDLE handle) override;
    DWORD GetLastError() override;
    void BeginWalk(const QString& root) override;
    void EndWalk() override;
    bool ListsRealFolders() override { return true; }

    DWORD GetLogicalDrives() override;
    UINT GetDriveTypeA(const QString& rootPath) override;
    BOOL GetVolumeInformationA(const QString& rootPath, char* volumeNameBuffer, DWORD volumeNameSize,
                               DWORD* volumeSerialNumber, DWORD* maximumComponentLength,
                               DWORD* fileSystemFlags, char* fileSystemNameBuffer,
                               DWORD fileSystemNameSize) override;
    BOOL GetDiskFreeSpaceExA(const QString& directory, uint64_t* freeBytesAvailable,
                             uint64_t* totalBytes, uint64_t* totalFreeBytes) override;
    BOOL GetDiskFreeSpaceA(const QString& rootPath, DWORD* sectorsPerCluster, DWORD* bytesPerSector,
                           DWORD* numberOfFreeClusters, DWORD* totalNumberOfClusters) override;

    BOOL GetVersionExA(OSVERSIONINFOA* info) override;
    HMODULE GetModuleHandleA(const char* moduleName) override;
    HMODULE LoadLibraryA(const char* libraryName) override;
    FARPROC GetProcAddress(HMODULE module, const char* procName) override;
    BOOL FreeLibrary(HMODULE module) override;
    BOOL QueryPerformanceFrequency(int64_t* frequency) override;
    BOOL QueryPerformanceCounter(int64_t* count) override;
    DWORD GetTickCount() override;

    BOOL PathFileExistsA(const QString& path) override;

    LONG RegOpenKeyA(HKEY key, const QString& subKey, HKEY* result) override;
    LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type,
                          uint8_t* data, DWORD* dataSize) override;
    LONG RegCloseKey(HKEY key) override;

    HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* clsid) override;
    HRESULT StringFromCLSID(const CLSID& clsid, char16_t** text) override;
    HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid) override;
    HRESULT ProgIDFromCLSID(const CLSID& clsid, char16_t** progId) override;
    void CoTaskMemFree(void* memory) override;

    // Returns the state before the call: for a new window, a first inverting call returns 0 and
    // marks it urgent, a second returns 1 and clears it.
    BOOL FlashWindow(HWND window, BOOL invert) override;
    // Returns 42 once the launch has started, 31 for an operation other than "open" or a failed
    // launch, 2 for an empty or unconvertible path. Parameters and directory are ignored.
    intptr_t ShellExecuteA(HWND owner, const char* operation, const QString& file,
                           const QString& parameters, const QString& directory,
                           int showCommand) override;

    bool PrevInstance() override;
    // Trailing backslashes are stripped, so callers add their own separator; empty on failure.
    QString AppPath() override;

    FileHandle CreateNewFile(const QString& path, FileError* error) override;
    void RemoveStaleTemporaryFiles() override;
    // Loops over partial writes, so a failure can leave part of the data in the file.
    bool WriteToFile(FileHandle file, const char* data, size_t size, FileError* error) override;
    bool CloseFile(FileHandle file, FileError* error) override;
    bool FlushFile(FileHandle file, FileError* error) override;
    bool FlushFolder(const QString& folder, FileError* error) override;
    // Without replace, an existing target fails with Exists. If the hard-link fallback cannot
    // remove the old name, it takes the new one away again.
    bool MoveFile(const QString& from, const QString& to, bool replace, FileError* error) override;
    bool DeleteFile(const QString& path, FileError* error) override;
    QByteArray LinuxPath(const QString& path) override;

    FolderHandle OpenFolder(const QString& folder, FileError* error) override;
    void CloseFolder(FolderHandle folder) override;
    FileHandle CreateNewFileIn(FolderHandle folder, const QString& name, FileError* error) override;
    bool FlushFolderIn(FolderHandle folder, FileError* error) override;
    // Despite the name this is a move: on success `from` is gone.
    bool LinkIn(FolderHandle folder, const QString& from, const QString& to, FileError* error) override;
    // Succeeds only while `to` is still the file identified by `expected`; otherwise it fails with
    // Exists. After the swap the old file sits under `from` and is deleted there; on a mismatch
    // the two are swapped back.
    bool ReplaceIn(FolderHandle folder, const QString& from, const QString& to, const FileId& expected,
                   FileError* error) override;
    bool DeleteFileIn(FolderHandle folder, const QString& name, FileError* error) override;
    // Device and inode numbers, the form ReplaceIn compares; a default FileId when the handle is
    // invalid.
    FileId IdOf(FileHandle file) override;
};

}  // namespace win
