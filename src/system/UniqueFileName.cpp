#include "system/UniqueFileName.h"

#include "system/services/SystemServices.h"

namespace gen {

QString CandidateFileName(const QString& Folder, const QString& BaseName, const QString& Extension,
                          int64_t number) {
    if (number == kPlainName) return Folder + BaseName + Extension;
    return Folder + BaseName + QLatin1Char('-') + QString::number(number) + Extension;
}

FreeFileName FirstFreeFileName(const QString& Folder, const QString& BaseName, const QString& Extension,
                               int64_t firstNumber) {
    win::SystemServices& sys = win::services();
    for (int64_t k = firstNumber < kPlainName ? kPlainName : firstNumber; k <= kLastNameNumber; ++k) {
        QString candidate = CandidateFileName(Folder, BaseName, Extension, k);
        if (!sys.PathFileExistsA(candidate)) return {candidate, k};
    }
    return {QString(), kLastNameNumber};
}

QString UniqueFileName(const QString& Folder, const QString& BaseName, const QString& Extension) {
    FreeFileName free = FirstFreeFileName(Folder, BaseName, Extension, kPlainName);
    // Never an empty text: with all two thousand million names taken, the last one is
    // returned and its exclusive creation fails as any other taken name would.
    if (free.path.isEmpty()) return CandidateFileName(Folder, BaseName, Extension, kLastNameNumber);
    return free.path;
}

}  // namespace gen
