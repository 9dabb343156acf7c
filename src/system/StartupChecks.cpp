#include "system/StartupChecks.h"

#include "forms/Forms.h"
#include "system/services/SystemServices.h"

#include <cstring>

namespace startup {

std::optional<Refusal> CheckSystem(bool& UseDiskFreeSpaceEx, const QString& appTitle) {
    win::SystemServices& sys = win::services();

    // The record is prepared the way the version query expects it: size set, the
    // service-pack text filled with spaces.
    win::OSVERSIONINFOA version;
    version.dwOSVersionInfoSize = 148;
    std::memset(version.szCSDVersion, ' ', sizeof version.szCSDVersion);
    if (sys.GetVersionExA(&version) == 0 || version.dwMajorVersion < 5)
        return Refusal{"This program requires Windows 2000 or later", forms::vbInformation,
                       "Operating system does not support this program"};

    if (sys.PrevInstance())
        return Refusal{"Bye bye!", forms::vbInformation, appTitle + " is already running."};
    // The only instance of this program: a temporary workbook nobody holds was left by
    // a save that a kill cut short.
    sys.RemoveStaleTemporaryFiles();

    const win::HMODULE kernel = sys.GetModuleHandleA("kernel32.dll");
    if (kernel == 0)
        return Refusal{"Could not find kernel32.dll library.", forms::vbCritical, "Missing library."};

    if (sys.GetProcAddress(kernel, "GetDiskFreeSpaceExA") != 0) {
        UseDiskFreeSpaceEx = true;
    } else if (sys.GetProcAddress(kernel, "GetDiskFreeSpaceA") != 0) {
        UseDiskFreeSpaceEx = false;
    } else {
        return Refusal{"Program requires use of either GetDiskFreeSpaceA or GetDiskFreeSpaceExA API function.",
                       forms::vbCritical, "Missing API function"};
    }

    const win::HMODULE shell = sys.LoadLibraryA("shlwapi.dll");
    if (shell == 0)
        return Refusal{"Program requires that shlwapi.dll be installed.", forms::vbCritical,
                       "Could not find shlwapi.dll library"};
    // On failure the library stays loaded until the process ends, which costs nothing.
    if (sys.GetProcAddress(shell, "PathFileExistsA") == 0)
        return Refusal{"Program requires that shlwapi.dll be installed.", forms::vbCritical,
                       "Could not find PathFileExistsA API function"};
    sys.FreeLibrary(shell);
    return std::nullopt;
}

CounterFrequency ReadCounterFrequency() {
    int64_t frequency = 0;
    win::services().QueryPerformanceFrequency(&frequency);  // result not needed: 0 says it all
    CounterFrequency counter;
    counter.CounterFrequencyRaw = frequency;
    counter.HaveHiResCounter = frequency != 0;
    counter.CounterFrequency = counter.HaveHiResCounter ? static_cast<double>(frequency) : 0.0;
    return counter;
}

}  // namespace startup
