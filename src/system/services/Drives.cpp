// Placeholder drive table until the mount-table reader lands: "/" is C:.
#include "system/services/Drives.h"

namespace win {
namespace {
const std::vector<DriveMount>* g_testTable = nullptr;
}

const std::vector<DriveMount>& currentDrives() {
    if (g_testTable) return *g_testTable;
    static const std::vector<DriveMount> table{DriveMount{'C', "/", "", "", 0, 0, 0}};
    return table;
}

QByteArray mountPointOf(QChar letter) {
    for (const DriveMount& d : currentDrives())
        if (QChar(d.letter) == letter.toUpper()) return d.mountPoint;
    return {};
}

void setDriveTableForTests(const std::vector<DriveMount>* table) { g_testTable = table; }

}  // namespace win
