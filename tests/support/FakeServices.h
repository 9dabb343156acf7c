/*
 * Gives the system calls inert answers, so that a test overrides just the ones its case needs and
 * installs its object through win::ServicesOverride. The stubs hold no state, ignore their
 * arguments and write nothing through their pointers, so output buffers and error objects keep
 * what the caller put there. A test that wants output has to override the call and fill it in.
 */
#pragma once
// Services that fail by default: a test derives from it and answers what it needs.

#include "system/services/SystemServices.h"

#include <map>
#include <vector>

namespace fake {

class Services : public win::SystemServices {
public:
    // Zero is not the failure value of this call, so the invalid handle is returned explicitly: a
    // search finds nothing.
    win::HANDLE FindFirstFileW(const QString&, win::WIN32_FIND_DATAW*) override { return win::INVALID_HANDLE_VALUE; }
    win::BOOL FindNextFileW(win::HANDLE, win::WIN32_FIND_DATAW*) override { return 0; }
    win::BOOL FindClose(win::HANDLE) override { return 0; }
    win::DWORD GetLogicalDrives() override { return 0; }
    win::UINT GetDriveTypeA(const QString&) override { return 0; }
    win::BOOL GetVolumeInformationA(const QString&, char*, win::DWORD, win::DWORD*, win::DWORD*, win::DWORD*, char*, win::DWORD) override { return 0; }
    win::BOOL GetDiskFreeSpaceExA(const QString&, uint64_t*, uint64_t*, uint64_t*) override { return 0; }
    win::BOOL GetDiskFreeSpaceA(const QString&, win::DWORD*, win::DWORD*, win::DWORD*, win::DWORD*) override { return 0; }
    win::BOOL GetVersionExA(win::OSVERSIONINFOA*) override { return 0; }
    win::HMODULE GetModuleHandleA(const char*) override { return 0; }
    win::HMODULE LoadLibraryA(const char*) override { return 0; }
    // Null, like the module handles above: a function looked up at run time counts as absent.
    win::FARPROC GetProcAddress(win::HMODULE, const char*) override { return 0; }
    win::BOOL FreeLibrary(win::HMODULE) override { return 0; }
    win::BOOL QueryPerformanceFrequency(int64_t*) override { return 0; }
    win::BOOL QueryPerformanceCounter(int64_t*) override { return 0; }
    // The clock stands still, so the time between two readings is 0.
    win::DWORD GetTickCount() override { return 0; }
    win::BOOL PathFileExistsA(const QString&) override { return 0; }
    // For the registry calls 0 is ERROR_SUCCESS, and for the COM calls below it is S_OK, with the
    // outputs still unwritten; a test that reaches them supplies both the result and the output.
    win::LONG RegOpenKeyA(win::HKEY, const QString&, win::HKEY*) override { return 0; }
    win::LONG RegQueryValueExA(win::HKEY, const char*, win::DWORD*, win::DWORD*, uint8_t*, win::DWORD*) override { return 0; }
    win::LONG RegCloseKey(win::HKEY) override { return 0; }
    win::HRESULT CLSIDFromProgID(const char16_t*, win::CLSID*) override { return 0; }
    win::HRESULT StringFromCLSID(const win::CLSID&, char16_t**) override { return 0; }
    win::HRESULT CLSIDFromString(const char16_t*, win::CLSID*) override { return 0; }
    win::HRESULT ProgIDFromCLSID(const win::CLSID&, char16_t**) override { return 0; }
    void CoTaskMemFree(void*) override { }
    win::BOOL FlashWindow(win::HWND, win::BOOL) override { return 0; }
    // ShellExecute reports success with values above 32, so 0 reads as a failed start.
    intptr_t ShellExecuteA(win::HWND, const char*, const QString&, const QString&, const QString&, int) override { return 0; }
    bool PrevInstance() override { return 0; }
    QString AppPath() override { return {}; }
    win::FileHandle CreateNewFile(const QString&, win::FileError*) override { return 0; }
    bool WriteToFile(win::FileHandle, const char*, size_t, win::FileError*) override { return 0; }
    bool CloseFile(win::FileHandle, win::FileError*) override { return 0; }
    // Files in memory have no disk to reach: a flush always works.
    bool FlushFile(win::FileHandle, win::FileError*) override { return true; }
    bool FlushFolder(const QString&, win::FileError*) override { return true; }
    bool MoveFile(const QString&, const QString&, bool, win::FileError*) override { return 0; }
    bool DeleteFile(const QString&, win::FileError*) override { return 0; }
    QByteArray LinuxPath(const QString&) override { return {}; }
};

}  // namespace fake
