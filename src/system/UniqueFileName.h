#pragma once
// The "-k" names of report files: Folder & BaseName & Extension, else
// Folder & BaseName & "-" & k & Extension for k = 0, 1, 2, ... The steps below let a
// writer that creates its file exclusively go on from the name it lost to another
// program between the test and the creation.

#include <QString>
#include <cstdint>

namespace gen {

// The plain name has the number -1; "-0", "-1", ... the numbers 0, 1, ...
constexpr int64_t kPlainName = -1;
constexpr int64_t kLastNameNumber = 2147483647;  // k stays in the 32-bit range

QString CandidateFileName(const QString& Folder, const QString& BaseName, const QString& Extension,
                          int64_t number);

struct FreeFileName {
    QString path;    // empty only when every number up to kLastNameNumber is taken
    int64_t number;  // kPlainName or k
};
// The first candidate from `firstNumber` on that does not exist (PathFileExistsA).
FreeFileName FirstFreeFileName(const QString& Folder, const QString& BaseName, const QString& Extension,
                               int64_t firstNumber);

// The first free "-k" name of Folder & BaseName & Extension.
QString UniqueFileName(const QString& Folder, const QString& BaseName, const QString& Extension);

}  // namespace gen
