#pragma once
// The system services the program calls, by the names and with the contracts it relies
// on. One Linux implementation lives beside this header (LinuxServices); tests put
// their own in place with ServicesOverride where the Linux facts cannot be arranged.
//
// Texts: the "A" services take the program's UTF-16 text; the ANSI code page of this
// platform is UTF-8 and the layer converts losslessly (see WinPath.h). Paths are in the
// program's Windows form ("E:\Data\sub\"); the layer maps them to Linux paths.

#include <QString>
#include <cstddef>
#include <cstdint>

namespace win {

using BOOL = int32_t;
using DWORD = uint32_t;
using LONG = int32_t;
using UINT = uint32_t;
using HRESULT = int32_t;
using HANDLE = intptr_t;
using HKEY = intptr_t;
using HMODULE = intptr_t;
using HWND = intptr_t;
using FARPROC = intptr_t;

// Milliseconds from `earlier` to `later`, two GetTickCount readings: taken modulo 2^32,
// so a span across the counter's wrap (every 49.7 days) still comes out right.
constexpr DWORD TickDifference(DWORD later, DWORD earlier) { return later - earlier; }

constexpr HANDLE INVALID_HANDLE_VALUE = -1;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
constexpr int MAX_PATH = 260;
// The layer's path limit (Windows' long-path limit), in UTF-16 units.
constexpr int kMaxLongPath = 32767;

constexpr HKEY HKEY_CLASSES_ROOT = static_cast<HKEY>(0x80000000u);
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_PATH_NOT_FOUND = 3;
constexpr DWORD ERROR_TOO_MANY_OPEN_FILES = 4;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr DWORD ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr DWORD REG_SZ = 1;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT CO_E_CLASSSTRING = static_cast<HRESULT>(0x800401F3u);

// Drive types of GetDriveTypeA.
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

struct FILETIME {
    DWORD dwLowDateTime = 0;
    DWORD dwHighDateTime = 0;
};

// The find-data record as the walk reads it: attributes, the two size halves and
// the NUL-terminated name (at most 255 units on Linux, so it always fits).
struct WIN32_FIND_DATAW {
    DWORD dwFileAttributes = 0;
    FILETIME ftCreationTime, ftLastAccessTime, ftLastWriteTime;
    DWORD nFileSizeHigh = 0;
    DWORD nFileSizeLow = 0;
    DWORD dwReserved0 = 0;
    DWORD dwReserved1 = 0;
    char16_t cFileName[MAX_PATH] = {};
    char16_t cAlternateFileName[14] = {};
    // Which file the name is of (its device and inode) and how many names it has: what
    // counting a file with several names once needs. 0 where unknown.
    uint64_t device = 0, inode = 0;
    uint32_t links = 0;
    // The bytes the file takes on disk (its allocated blocks), 0 where unknown.
    uint64_t allocated = 0;
};

struct OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize = 0;
    DWORD dwMajorVersion = 0;
    DWORD dwMinorVersion = 0;
    DWORD dwBuildNumber = 0;
    DWORD dwPlatformId = 0;
    char szCSDVersion[128] = {};
};

struct GUID {
    uint32_t Data1 = 0;
    uint16_t Data2 = 0;
    uint16_t Data3 = 0;
    uint8_t Data4[8] = {};
};
using CLSID = GUID;

// A report file opened by CreateNewFile; 0 means none.
using FileHandle = int;

// Why a file operation failed, as far as callers need to tell.
enum class FileError { None, Exists, NoSpace, ReadOnly, Denied, NotFound, Other };
using FolderHandle = int;
// A file as the system knows it, whatever its name: device and inode.
struct FileId {
    uint64_t device = 0, inode = 0;
    bool known() const { return inode != 0; }
    bool operator==(const FileId&) const = default;
};

class SystemServices {
public:
    virtual ~SystemServices() = default;

    // kernel32: directory enumeration. The pattern is a directory in Windows form
    // followed by "*"; only that final "*" is a wildcard.
    virtual HANDLE FindFirstFileW(const QString& pattern, WIN32_FIND_DATAW* data) = 0;
    virtual BOOL FindNextFileW(HANDLE handle, WIN32_FIND_DATAW* data) = 0;
    virtual BOOL FindClose(HANDLE handle) = 0;
    // Why the last FindFirstFileW of this thread gave INVALID_HANDLE_VALUE:
    // ERROR_FILE_NOT_FOUND for a folder with nothing to report, ERROR_TOO_MANY_OPEN_FILES
    // when the process or the system had no file descriptor left to open it (the folder
    // may well be readable), another error for one that could not be listed;
    // ERROR_INVALID_HANDLE after a call with a handle that is not open; ERROR_SUCCESS
    // where the services do not tell.
    virtual DWORD GetLastError() { return DWORD(ERROR_SUCCESS); }
    // The walk of the tree under `root` (Windows form, ending in "\") starts and ends:
    // between them its folders are opened without following any link below the root,
    // and at the end nothing the walk opened is held any more.
    virtual void BeginWalk(const QString& root) { (void)root; }
    // True when FindFirstFileW lists the real file system as it is: the tree walk then
    // lists the folders itself, on its workers. A substituted listing is walked through
    // FindFirstFileW.
    virtual bool ListsRealFolders() { return false; }
    virtual void EndWalk() {}

    // kernel32: drives and volumes.
    virtual DWORD GetLogicalDrives() = 0;
    virtual UINT GetDriveTypeA(const QString& rootPath) = 0;
    // Buffers receive NUL-terminated UTF-8 texts of at most size - 1 bytes.
    virtual BOOL GetVolumeInformationA(const QString& rootPath, char* volumeNameBuffer,
                                       DWORD volumeNameSize, DWORD* volumeSerialNumber,
                                       DWORD* maximumComponentLength, DWORD* fileSystemFlags,
                                       char* fileSystemNameBuffer, DWORD fileSystemNameSize) = 0;
    virtual BOOL GetDiskFreeSpaceExA(const QString& directory, uint64_t* freeBytesAvailable,
                                     uint64_t* totalBytes, uint64_t* totalFreeBytes) = 0;
    virtual BOOL GetDiskFreeSpaceA(const QString& rootPath, DWORD* sectorsPerCluster,
                                   DWORD* bytesPerSector, DWORD* numberOfFreeClusters,
                                   DWORD* totalNumberOfClusters) = 0;

    // kernel32: version, modules, timing.
    virtual BOOL GetVersionExA(OSVERSIONINFOA* info) = 0;
    virtual HMODULE GetModuleHandleA(const char* moduleName) = 0;
    virtual HMODULE LoadLibraryA(const char* libraryName) = 0;
    virtual FARPROC GetProcAddress(HMODULE module, const char* procName) = 0;
    virtual BOOL FreeLibrary(HMODULE module) = 0;
    virtual BOOL QueryPerformanceFrequency(int64_t* frequency) = 0;
    virtual BOOL QueryPerformanceCounter(int64_t* count) = 0;
    virtual DWORD GetTickCount() = 0;

    // shlwapi
    virtual BOOL PathFileExistsA(const QString& path) = 0;

    // advapi32: the registry (HKEY_CLASSES_ROOT only).
    virtual LONG RegOpenKeyA(HKEY key, const QString& subKey, HKEY* result) = 0;
    virtual LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type,
                                  uint8_t* data, DWORD* dataSize) = 0;
    virtual LONG RegCloseKey(HKEY key) = 0;

    // ole32: class identifiers. Texts handed out are released with CoTaskMemFree.
    virtual HRESULT CLSIDFromProgID(const char16_t* progId, CLSID* clsid) = 0;
    virtual HRESULT StringFromCLSID(const CLSID& clsid, char16_t** text) = 0;
    virtual HRESULT CLSIDFromString(const char16_t* text, CLSID* clsid) = 0;
    virtual HRESULT ProgIDFromCLSID(const CLSID& clsid, char16_t** progId) = 0;
    virtual void CoTaskMemFree(void* memory) = 0;

    // user32 / shell32. The window services reach the window through a binding the
    // window layer installs (see WindowBinding below).
    virtual BOOL FlashWindow(HWND window, BOOL invert) = 0;
    virtual intptr_t ShellExecuteA(HWND owner, const char* operation, const QString& file,
                                   const QString& parameters, const QString& directory,
                                   int showCommand) = 0;

    // The forms toolkit's application facts that come from the system.
    // PrevInstance: true when another instance of this program holds the lock.
    virtual bool PrevInstance() = 0;
    // The program's folder in Windows form, without a trailing "\": the folder reports
    // go to (the executable's, or for an installed program the user's documents folder
    // + "Ploverix", made when asked for; see ReportFolder.h).
    virtual QString AppPath() = 0;

    // Report files, created exclusively: never truncating, never following a link.
    // Paths are in Windows form.
    virtual FileHandle CreateNewFile(const QString& path, FileError* error) = 0;
    virtual bool WriteToFile(FileHandle file, const char* data, size_t size, FileError* error) = 0;
    virtual bool CloseFile(FileHandle file, FileError* error) = 0;
    // Flushes what was written to the file to the disk (fsync), so that a power cut
    // cannot leave its name over lost data; false when the disk did not take it.
    virtual bool FlushFile(FileHandle file, FileError* error) = 0;
    // The same for a folder's names, after a file was created or renamed in it.
    virtual bool FlushFolder(const QString& folder, FileError* error) = 0;
    // Moves `from` to `to`; with replace false it fails with Exists when `to` exists.
    virtual bool MoveFile(const QString& from, const QString& to, bool replace, FileError* error) = 0;
    virtual bool DeleteFile(const QString& path, FileError* error) = 0;
    // Maps a program path to the Linux path (for libraries that open files themselves).
    virtual QByteArray LinuxPath(const QString& path) = 0;

    // A folder held open, so that the files made, checked and renamed through it stay in
    // that very folder whatever its path names later (the folder renamed, or swapped for
    // a symbolic link). Names given with it are plain names, no "\". 0: not opened.
    // These fall back on the path calls above, for services that hold no descriptors.
    virtual FolderHandle OpenFolder(const QString& folder, FileError* error);
    virtual void CloseFolder(FolderHandle folder);
    // Exclusive creation, as CreateNewFile.
    virtual FileHandle CreateNewFileIn(FolderHandle folder, const QString& name, FileError* error);
    virtual bool FlushFolderIn(FolderHandle folder, FileError* error);
    // Gives the file `from` the name `to` in place of its own, never replacing anything:
    // fails with Exists when `to` is taken.
    virtual bool LinkIn(FolderHandle folder, const QString& from, const QString& to, FileError* error);
    // Renames `from` over `to`, but only while `to` is still the file `expected`; fails
    // with NotFound when `to` is gone and Exists when another file has taken its name.
    virtual bool ReplaceIn(FolderHandle folder, const QString& from, const QString& to, const FileId& expected,
                           FileError* error);
    virtual bool DeleteFileIn(FolderHandle folder, const QString& name, FileError* error);
    // Which file an open handle is; an empty id where the services cannot tell.
    virtual FileId IdOf(FileHandle file);
    // Removes the temporary files that a kill left in the folder reports go to, when
    // that folder is there (see removeStaleTemporaryFiles).
    virtual void RemoveStaleTemporaryFiles() {}
};

// Temporary files the program is writing (the workbook's saves, the text report being
// written). While marked, a path is removed also when a signal ends the process in the
// middle of the write. `waitedFor`: a save that puts its file in place within moments,
// which a second signal waits for (WaitForTemporaryFiles); a text report stays open for
// a whole walk and is not waited for.
class TemporaryFileMark {
public:
    explicit TemporaryFileMark(const QByteArray& linuxPath, bool waitedFor = true);
    ~TemporaryFileMark();
    TemporaryFileMark(const TemporaryFileMark&) = delete;
    TemporaryFileMark& operator=(const TemporaryFileMark&) = delete;

private:
    int slot_ = -1;
};
// A workbook save begun and not yet in place, from before it has a temporary file to
// mark: a second signal waits for it as for a marked file (WaitForTemporaryFiles).
class SaveUnderWay {
public:
    SaveUnderWay();
    ~SaveUnderWay();
    SaveUnderWay(const SaveUnderWay&) = delete;
    SaveUnderWay& operator=(const SaveUnderWay&) = delete;
};
// Removes every marked temporary file; async-signal-safe (unlink only).
void RemoveTemporaryFilesNow();
// Waits until no temporary file waited for is marked and no save is under way (a save on
// another thread has renamed its file into place), at most about `milliseconds`;
// async-signal-safe (nanosleep only).
void WaitForTemporaryFiles(int milliseconds);
// Removes the temporary files of workbook saves and text reports
// (".Name.FileTypes.xlsx.<k>.tmp", ".Name.FileTypes.txt.<k>.tmp") in the Linux folder
// `folder` that a kill left behind: only this user's, only those no running process
// holds (a file being written is held with flock), and none younger than a few seconds.
void removeStaleTemporaryFiles(const QByteArray& folder);

// The whole of the file at the Linux path `path`, named by its bytes whatever their
// encoding (the lists, patterns, parts and reports the command line is given); empty
// with `*error` the errno of the open or the read, 0 when it was read.
QByteArray readWholeFile(const QByteArray& path, int* error);
// The same of standard input, to its end.
QByteArray readStandardInput(int* error);

// The services in force: the Linux implementation unless a test put its own in place.
SystemServices& services();

// Puts `replacement` in force for the life of this object.
class ServicesOverride {
public:
    explicit ServicesOverride(SystemServices& replacement);
    ~ServicesOverride();
    ServicesOverride(const ServicesOverride&) = delete;
    ServicesOverride& operator=(const ServicesOverride&) = delete;

private:
    SystemServices* previous_;
};

// The one Linux implementation (lives as long as the program).
SystemServices& linuxServices();

}  // namespace win
