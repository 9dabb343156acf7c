// Stand-ins until the shared procedures land in this branch; removed then.
#include "system/modGeneralCode.h"

namespace gen {
__attribute__((weak)) bool IsServerRegistered(const QString&, const QString&) { return false; }
__attribute__((weak)) int32_t GetExcelVersion() { return 0; }
__attribute__((weak)) void LoadDriveList(forms::ListBox&, forms::CommandButton&, forms::CommandButton&, int32_t,
                                         std::array<int32_t, 26>&) {}
}  // namespace gen
