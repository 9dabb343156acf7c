// Placeholder until the directory enumeration lands.
#include "system/services/LinuxServices.h"

namespace win {

HANDLE LinuxServices::FindFirstFileW(const QString&, WIN32_FIND_DATAW*) { return INVALID_HANDLE_VALUE; }
BOOL LinuxServices::FindNextFileW(HANDLE, WIN32_FIND_DATAW*) { return 0; }
BOOL LinuxServices::FindClose(HANDLE) { return 0; }

}  // namespace win
