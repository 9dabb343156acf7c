// Version, modules and timing.
#include "system/services/LinuxServices.h"

#include <QString>

#include <array>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string_view>

namespace win {
namespace {

using namespace std::string_view_literals;

// Answers version, module and timing questions from a fixed table and the monotonic clock; no real
// library is loaded. A module name is looked up in the table, and its position plus a base becomes
// the handle, which GetProcAddress and FreeLibrary turn back into a position. The load counts are
// shared state under one mutex, while the constant table is read without it. A module that is not
// there from the start must be loaded before its handle or procedures can be had.
struct Module {
    std::string_view name;
    bool loadedAtStart;
    std::initializer_list<std::string_view> procs;
};

// What this layer provides, by the library the program expects it in.
const std::array<Module, 7> kModules{{
    {"kernel32.dll"sv, true,
     {"GetDiskFreeSpaceExA"sv, "GetDiskFreeSpaceA"sv, "GetLogicalDrives"sv, "GetDriveTypeA"sv,
      "GetVolumeInformationA"sv, "GetVersionExA"sv, "GetModuleHandleA"sv, "LoadLibraryA"sv,
      "GetProcAddress"sv, "FreeLibrary"sv, "QueryPerformanceFrequency"sv, "QueryPerformanceCounter"sv,
      "GetTickCount"sv, "FindFirstFileW"sv, "FindNextFileW"sv, "FindClose"sv, "RtlMoveMemory"sv}},
    {"user32.dll"sv, true, {"FlashWindow"sv}},
    {"shlwapi.dll"sv, false, {"PathFileExistsA"sv}},
    {"advapi32.dll"sv, false, {"RegOpenKeyA"sv, "RegQueryValueExA"sv, "RegCloseKey"sv}},
    {"ole32.dll"sv, false,
     {"CLSIDFromProgID"sv, "StringFromCLSID"sv, "CLSIDFromString"sv, "ProgIDFromCLSID"sv, "CoTaskMemFree"sv}},
    {"shell32.dll"sv, false, {"ShellExecuteA"sv}},
    {"ploverix.exe"sv, true, {}},
}};
constexpr HMODULE kFirstModule = 0x10000;
// Position of ploverix.exe in kModules; it must follow when the table is reordered, or a null
// module name yields another module's handle.
constexpr size_t kProgramModule = 6;

std::mutex g_moduleMutex;
// One count per table entry, guarded by g_moduleMutex. It decides nothing for modules that are
// loaded at start.
std::array<int, kModules.size()> g_loadCount{};

// The module of a name as Windows takes it: any case, ".dll" optional.
int moduleIndex(const char* name) {
    if (!name) return -1;
    QString n = QString::fromUtf8(name).toLower();
    // "Shell32" becomes "shell32.dll", while "ploverix.exe" has a dot and stays as it is. A name
    // with a folder in front matches no entry.
    if (!n.contains(QLatin1Char('.'))) n += QLatin1String(".dll");
    for (size_t i = 0; i < kModules.size(); ++i)
        if (n == QLatin1String(kModules[i].name.data(), qsizetype(kModules[i].name.size()))) return int(i);
    return -1;
}

// Gives -1 for a value outside the table, so callers can index kModules and g_loadCount without a
// further check.
int indexOfHandle(HMODULE module) {
    const HMODULE i = module - kFirstModule;
    return i >= 0 && i < HMODULE(kModules.size()) ? int(i) : -1;
}

int64_t monotonicNanoseconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

LinuxServices::LinuxServices() = default;
LinuxServices::~LinuxServices() = default;

BOOL LinuxServices::GetVersionExA(OSVERSIONINFOA* info) {
    // As Windows does, refuse a record whose size field is not set.
    if (!info || (info->dwOSVersionInfoSize != 148 && info->dwOSVersionInfoSize != 156)) return 0;
    // Only these fields are filled; the longer record's extra fields keep what the caller put
    // there.
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = 2;  // the NT family
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return 1;
}

HMODULE LinuxServices::GetModuleHandleA(const char* moduleName) {
    if (!moduleName) return kFirstModule + HMODULE(kProgramModule);
    const int i = moduleIndex(moduleName);
    if (i < 0) return 0;
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    return kModules[size_t(i)].loadedAtStart || g_loadCount[size_t(i)] > 0 ? kFirstModule + i : 0;
}

HMODULE LinuxServices::LoadLibraryA(const char* libraryName) {
    const int i = moduleIndex(libraryName);
    if (i < 0) return 0;
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    ++g_loadCount[size_t(i)];
    return kFirstModule + i;
}

FARPROC LinuxServices::GetProcAddress(HMODULE module, const char* procName) {
    const int i = indexOfHandle(module);
    // A pointer value below 64K is an ordinal, which this layer does not number.
    if (i < 0 || reinterpret_cast<uintptr_t>(procName) < 0x10000) return 0;
    {
        std::lock_guard<std::mutex> lock(g_moduleMutex);
        // The handle is computable without loading, so the count is checked here as well: after
        // the last FreeLibrary the module answers nothing.
        if (!kModules[size_t(i)].loadedAtStart && g_loadCount[size_t(i)] == 0) return 0;
    }
    // Procedures count from 1 because 0 means not found. The first one of kernel32.dll gives
    // (0x10000 << 8) + 1 = 0x1000001; values of two modules stay apart while a module lists fewer
    // than 256 names.
    FARPROC n = 1;
    for (std::string_view proc : kModules[size_t(i)].procs) {
        if (proc == procName) return (module << 8) + n;
        ++n;
    }
    return 0;
}

BOOL LinuxServices::FreeLibrary(HMODULE module) {
    const int i = indexOfHandle(module);
    if (i < 0) return 0;
    std::lock_guard<std::mutex> lock(g_moduleMutex);
    // Modules loaded at start are never unloaded, so freeing them succeeds without touching the
    // count.
    if (kModules[size_t(i)].loadedAtStart) return 1;
    if (g_loadCount[size_t(i)] == 0) return 0;
    --g_loadCount[size_t(i)];
    return 1;
}

BOOL LinuxServices::QueryPerformanceFrequency(int64_t* frequency) {
    if (!frequency) return 0;
    *frequency = 1000000000;
    return 1;
}

BOOL LinuxServices::QueryPerformanceCounter(int64_t* count) {
    if (!count) return 0;
    *count = monotonicNanoseconds();
    return 1;
}

// Milliseconds cut to 32 bits: the value wraps to 0 after about 49.7 days, so compare ticks by
// unsigned subtraction.
DWORD LinuxServices::GetTickCount() { return DWORD(uint64_t(monotonicNanoseconds()) / 1000000u); }

}  // namespace win
