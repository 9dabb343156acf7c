#pragma once
// The text report of one target: a tab-separated file in the program's folder, named
// ReportName.FileTypes.txt (or its "-k" form), every line ended by CR LF, UTF-8.
//
// How the target run uses it:
//   TextReport text(state, dialogs, TargetPath);         // one object per target
//   TargetToText = text.OpenAndWriteHead(ProgramFolder, ReportName, IsPath, head,
//                                        FileCount, IncludePerCent);
//   ... for every row:  if (TargetToText) TargetToText = text.WriteRow(RowText);
//   if (TargetToText) text.WriteEndAndClose(EndText);
// Every step answers whether the target still gets its text report; once a step said
// false the object does nothing more (calling it again is harmless).
//
// The open file's handle lives in MainState::TextFileNumber (0: none), so the clean-up
// at exit can close it with CloseTextFile(state) even when the target run was cut short.
//
// Failures: a file that cannot be created gives "Could not create file for " CR LF
// TargetPath; a failing write or close after that gives "Could not write file for "
// CR LF TargetPath. Either is shown once per target (information icon, title
// "Ploverix"); what was written stays, the file is closed and the run goes on.
// The file is created exclusively: an existing file, folder or symbolic link under a
// name is never touched, and a name taken between the existence test and the creation
// makes the next "-k" name be tried.
//
// All file work goes through win::services(), message boxes through `dialogs` (none
// shown when it is null).

// std::hash<QString> must be seen before the tally's hash map of MainState.h uses it.
#include <QHashFunctions>

#include "runs/MainState.h"
#include "runs/ReportLines.h"
#include "support/forms/Forms.h"

#include <QByteArray>
#include <QString>
#include <cstdint>

namespace runs {

class TextReport {
public:
    TextReport(MainState& state, forms::Dialogs* dialogs, const QString& TargetPath);
    // Closes a file that is still open (failure ignored), so no report stays open.
    ~TextReport();
    TextReport(const TextReport&) = delete;
    TextReport& operator=(const TextReport&) = delete;

    // Creates the file and writes the head: lines 1-5, the drive lines unless IsPath,
    // the summary, and the table header when FileCount is not 0.
    bool OpenAndWriteHead(const QString& ProgramFolder, const QString& ReportName, bool IsPath,
                          const ReportHead& head, int32_t FileCount, bool IncludePerCent);
    // Writes one table row as a line.
    bool WriteRow(const QString& RowText);
    // Writes EndText as the last line and closes the file.
    bool WriteEndAndClose(const QString& EndText);

    // The file chosen by OpenAndWriteHead (empty before, or when none was created).
    const QString& TextFileName() const { return fileName_; }
    bool IsOpen() const { return state_.TextFileNumber != 0 && !stopped_; }

private:
    bool writeLine(const QString& line);
    void failWrite();
    void report(const QString& what);

    MainState& state_;
    forms::Dialogs* dialogs_;
    QString targetPath_;
    QString fileName_;
    bool opened_ = false;   // the file was created by this object
    bool stopped_ = false;  // a step failed or the file was closed: nothing more is done
    bool reported_ = false; // the one message of this target was shown
};

// Closes the report file that is open, if any, and forgets its handle; a failure of the
// close is ignored. The exit path calls it; closing twice does nothing.
void CloseTextFile(MainState& state);

// The bytes of one report line: UTF-8 with CR LF. A lone surrogate (a name byte that was
// not UTF-8) becomes U+FFFD, and control characters other than the tab become U+F000 +
// their code as in the name mapping, so no text can break the line layout.
QByteArray ReportLineBytes(const QString& line);

}  // namespace runs
