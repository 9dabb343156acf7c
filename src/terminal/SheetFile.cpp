/*
 * Writes a workbook in two steps: SheetFileOf checks the name and splits it into folder and file
 * before any work is spent, and SaveSheetFile later writes a temporary file in that same folder
 * and moves it to the final name. The name may be taken between the two, so the move refuses to
 * replace as well. Every failure leaves its reason in why.
 */
#include "terminal/SheetFile.h"

#include "runs/excel/Excel.h"
#include "runs/excel/XlsxFile.h"
#include "system/services/SystemServices.h"
#include "system/services/WinPath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace terminal {

std::optional<SheetFile> SheetFileOf(const QByteArray& file, QString* why) {
    if (file.isEmpty()) {
        *why = QStringLiteral("no file name given");
        return std::nullopt;
    }
    struct stat st {};
    // lstat does not follow links, so a symbolic link whose target is missing also counts as
    // existing.
    if (::lstat(file.constData(), &st) == 0) {
        *why = QStringLiteral("it exists; it is not replaced");
        return std::nullopt;
    }
    const qsizetype slash = file.lastIndexOf('/');
    const QByteArray name = file.mid(slash + 1);
    if (name.isEmpty() || name == "." || name == "..") {
        *why = QStringLiteral("it names a folder, not a file");
        return std::nullopt;
    }
    // "a.xlsx" gives ".", "/a.xlsx" gives "/" and "out/a.xlsx" gives "out"; the root needs its own
    // case because the text before its slash is empty.
    QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : file.left(slash);
    if (!folder.startsWith('/')) {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd) folder = QByteArray(cwd) + '/' + folder;
        std::free(cwd);
    }
    bool ok = false;
    SheetFile out;
    out.folder = win::fromLinuxPath(folder, &ok);
    if (!ok) {
        *why = QStringLiteral("its folder is not on a drive the program offers, or does not exist");
        return std::nullopt;
    }
    while (out.folder.endsWith(QLatin1Char('\\'))) out.folder.chop(1);
    out.name = win::nameFromBytes(name.constData(), size_t(name.size()));
    return out;
}

bool SaveSheetFile(excel::Workbook& book, const SheetFile& file, QString* why) {
    win::SystemServices& sys = win::services();
    const QString target = file.folder + QLatin1Char('\\') + file.name;
    QString temp;
    win::FileHandle handle = 0;
    for (int k = 0; k < 1000 && handle == 0; ++k) {
        temp = file.folder + QStringLiteral("\\.") + file.name + QLatin1Char('.') + QString::number(k) +
               QStringLiteral(".tmp");
        win::FileError e = win::FileError::None;
        handle = sys.CreateNewFile(temp, &e);
        // Only a name already taken is worth another number; any other error, such as a folder
        // that cannot be written, would come back each time.
        if (handle == 0 && e != win::FileError::Exists) break;
    }
    if (handle == 0) {
        *why = QStringLiteral("no file can be created in its folder");
        return false;
    }
    const win::TemporaryFileMark mark(sys.LinuxPath(temp));
    excel::SavedParts parts;
    QString writeWhy;
    bool written = excel::writeXlsx(
        book, parts,
        [&](const char* data, size_t size) {
            win::FileError e = win::FileError::None;
            return sys.WriteToFile(handle, data, size, &e);
        },
        &writeWhy);
    win::FileError closeError = win::FileError::None;
    // A failed close counts as a failed write, since an error in storing the data may show only
    // here. It comes before the move so that an incomplete file never gets the final name.
    if (!sys.CloseFile(handle, &closeError)) written = false;
    win::FileError moveError = win::FileError::None;
    // Linked into place without replacing: a file that took the name meanwhile stays.
    if (!written || !sys.MoveFile(temp, target, false, &moveError)) {
        win::FileError ignored = win::FileError::None;
        sys.DeleteFile(temp, &ignored);
        *why = !written ? (writeWhy.isEmpty() ? QStringLiteral("it could not be written") : writeWhy)
                        : QStringLiteral("it could not be given its name");
        return false;
    }
    return true;
}

}  // namespace terminal
