// Placeholder until the environment services land.
#include "system/services/LinuxServices.h"

namespace win {

LinuxServices::LinuxServices() = default;
LinuxServices::~LinuxServices() = default;

DWORD LinuxServices::GetLogicalDrives() { return 0; }
UINT LinuxServices::GetDriveTypeA(const QString&) { return 0; }
BOOL LinuxServices::GetVolumeInformationA(const QString&, char*, DWORD, DWORD*, DWORD*, DWORD*, char*, DWORD) { return 0; }
BOOL LinuxServices::GetDiskFreeSpaceExA(const QString&, uint64_t*, uint64_t*, uint64_t*) { return 0; }
BOOL LinuxServices::GetDiskFreeSpaceA(const QString&, DWORD*, DWORD*, DWORD*, DWORD*) { return 0; }
BOOL LinuxServices::GetVersionExA(OSVERSIONINFOA*) { return 0; }
HMODULE LinuxServices::GetModuleHandleA(const char*) { return 0; }
HMODULE LinuxServices::LoadLibraryA(const char*) { return 0; }
FARPROC LinuxServices::GetProcAddress(HMODULE, const char*) { return 0; }
BOOL LinuxServices::FreeLibrary(HMODULE) { return 0; }
BOOL LinuxServices::QueryPerformanceFrequency(int64_t*) { return 0; }
BOOL LinuxServices::QueryPerformanceCounter(int64_t*) { return 0; }
DWORD LinuxServices::GetTickCount() { return 0; }
LONG LinuxServices::RegOpenKeyA(HKEY, const QString&, HKEY*) { return 0; }
LONG LinuxServices::RegQueryValueExA(HKEY, const char*, DWORD*, DWORD*, uint8_t*, DWORD*) { return 0; }
LONG LinuxServices::RegCloseKey(HKEY) { return 0; }
HRESULT LinuxServices::CLSIDFromProgID(const char16_t*, CLSID*) { return 0; }
HRESULT LinuxServices::StringFromCLSID(const CLSID&, char16_t**) { return 0; }
HRESULT LinuxServices::CLSIDFromString(const char16_t*, CLSID*) { return 0; }
HRESULT LinuxServices::ProgIDFromCLSID(const CLSID&, char16_t**) { return 0; }
void LinuxServices::CoTaskMemFree(void*) { }
BOOL LinuxServices::FlashWindow(HWND, BOOL) { return 0; }
intptr_t LinuxServices::ShellExecuteA(HWND, const char*, const QString&, const QString&, const QString&, int) { return 0; }
bool LinuxServices::PrevInstance() { return 0; }
QString LinuxServices::AppPath() { return {}; }

}  // namespace win
