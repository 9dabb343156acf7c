#pragma once
// Where the reports go. Beside the executable when the user may write there (the build
// tree, a portable copy on a stick); for an installed program the user's documents
// folder, in a "Ploverix" sub-folder made the first time it is needed. All paths here
// are Linux paths.

#include <QByteArray>

namespace win {

// True for a folder of installed software (below /usr or /opt). No user's file belongs
// there, not even when root, who may write there, runs the program.
bool isInstalledSoftwareFolder(const QByteArray& folder);

// The user's home: $HOME, else the password database's entry; empty when neither says.
QByteArray homeFolder();

// The user's documents folder as the desktop names it: XDG_DOCUMENTS_DIR of
// user-dirs.dirs (the file xdg-user-dir reads), else ~/Documents. Empty without a home.
QByteArray documentsFolder();

// The folder reports of a program in `programFolder` go to. When that is the documents
// sub-folder it is made (with any missing parent) before it is returned; when it cannot
// be made, it is still the answer, and creating a report there fails with its reason.
// With `make` false nothing is made (for looking into it only when it is there).
QByteArray reportFolderFor(const QByteArray& programFolder, bool make = true);

// Why the reports' folder of a program in `programFolder` is not there: the folder, and
// the first of its folders that is in the way or could not be made, with the reason.
struct ReportFolderFault {
    QByteArray folder;    // the reports' folder
    QByteArray at;        // empty: the folder is there (or was made just now)
    bool notAFolder = false;  // `at` is there, but is a file (or a link to one)
    int error = 0;        // else why `at` could not be made (errno)
};
// Makes the missing folders from the top, as a report would, to find the first that
// cannot be made; nothing outside the reports' folder and its missing parents is made.
ReportFolderFault reportFolderFault(const QByteArray& programFolder);
// The same for this program, found through its own executable.
ReportFolderFault reportFolderFault();

}  // namespace win
