// Placeholder until the report-file services land.
#include "system/services/LinuxServices.h"

namespace win {

BOOL LinuxServices::PathFileExistsA(const QString&) { return 0; }
FileHandle LinuxServices::CreateNewFile(const QString&, FileError*) { return 0; }
bool LinuxServices::WriteToFile(FileHandle, const char*, size_t, FileError*) { return 0; }
bool LinuxServices::CloseFile(FileHandle, FileError*) { return 0; }
bool LinuxServices::MoveFile(const QString&, const QString&, bool, FileError*) { return 0; }
bool LinuxServices::DeleteFile(const QString&, FileError*) { return 0; }
QByteArray LinuxServices::LinuxPath(const QString&) { return {}; }

}  // namespace win
