// A first, simple form of the mapping: letters by the drive table, "\" <-> "/", names
// as UTF-8. The full byte-exact name mapping replaces it.
#include "system/services/WinPath.h"

#include "system/services/Drives.h"

#include <QList>

#include <climits>
#include <cstdlib>

namespace win {

QString nameFromBytes(const char* bytes, size_t size) { return QString::fromUtf8(bytes, qsizetype(size)); }

int nameFromBytes(const char* bytes, size_t size, char16_t* out, int capacity) {
    const QString s = nameFromBytes(bytes, size);
    if (s.size() >= capacity) return -1;
    for (qsizetype i = 0; i < s.size(); ++i) out[i] = s[i].unicode();
    out[s.size()] = 0;
    return int(s.size());
}

QByteArray nameToBytes(QStringView name) { return name.toUtf8(); }

QByteArray toLinuxPath(QStringView winPath, bool* ok) {
    if (ok) *ok = false;
    if (winPath.size() < 2 || winPath[1] != QLatin1Char(':')) return {};
    QByteArray mount = mountPointOf(winPath[0]);
    if (mount.isEmpty()) return {};
    QStringView rest = winPath.mid(2);
    if (rest.startsWith(QLatin1Char('\\'))) rest = rest.mid(1);
    QByteArray out = mount;
    if (out.endsWith('/')) out.chop(1);
    out += '/';
    bool first = true;
    for (const QStringView part : rest.split(QLatin1Char('\\'))) {
        if (!first) out += '/';
        out += nameToBytes(part);
        first = false;
    }
    if (ok) *ok = true;
    return out;
}

QString fromLinuxPath(const QByteArray& linuxPath, bool* ok) {
    if (ok) *ok = false;
    char resolved[PATH_MAX];
    if (!::realpath(linuxPath.constData(), resolved)) return {};
    const QByteArray real(resolved);
    const DriveMount* best = nullptr;
    for (const DriveMount& d : currentDrives()) {
        const QByteArray& m = d.mountPoint;
        const bool under = m == "/" || real == m || (real.startsWith(m) && real[m.size()] == '/');
        if (under && (!best || m.size() > best->mountPoint.size())) best = &d;
    }
    if (!best) return {};
    QByteArray rest = best->mountPoint == "/" ? real.mid(1) : real.mid(best->mountPoint.size() + 1);
    QString out = QString(QChar(best->letter)) + ":\\";
    for (const QByteArray& part : rest.split('/')) {
        if (part.isEmpty()) continue;
        out += nameFromBytes(part.constData(), size_t(part.size())) + "\\";
    }
    if (out.endsWith("\\") && out.size() > 3) out.chop(1);
    if (ok) *ok = true;
    return out;
}

QByteArray toReportUtf8(QStringView text) { return text.toUtf8(); }

}  // namespace win
