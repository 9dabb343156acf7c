// Placeholder until the name and path mapping lands.
#include "system/services/WinPath.h"

namespace win {

QString nameFromBytes(const char* bytes, size_t size) { return QString::fromUtf8(bytes, qsizetype(size)); }
int nameFromBytes(const char*, size_t, char16_t*, int) { return -1; }
QByteArray nameToBytes(QStringView name) { return name.toUtf8(); }
QByteArray toLinuxPath(QStringView, bool* ok) { if (ok) *ok = false; return {}; }
QString fromLinuxPath(const QByteArray&, bool* ok) { if (ok) *ok = false; return {}; }
QByteArray toReportUtf8(QStringView text) { return text.toUtf8(); }

}  // namespace win
