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
// Lines are gathered in memory and written in pieces of kTextBufferBytes: a report of
// many types is then a few dozen writes instead of one per line. Every way a report
// ends - WriteEndAndClose, CloseTextFile, the object's end - writes what is gathered
// before the file is closed, and a write that fails there is told like any other.
//
// A report is written under a temporary name in its folder (".D.FileTypes.txt.0.tmp"),
// flushed to the disk (fsync) and only then linked under its own name, never replacing
// anything, and its folder flushed after: a kill or a power cut at any moment leaves
// either no report or a whole one under its name (the temporary file of a killed run is
// removed by the next start). A report ended early for a reason the program knows (a
// failed write, the program ended) is put under its name as well, as far as it got.
//
// Failures: a file that cannot be created gives "Could not create file for " CR LF
// TargetPath; a failing write, flush or close after that gives "Could not write file for "
// CR LF TargetPath. Either is shown once per target (information icon, title
// "Ploverix"); what was written stays, the file is closed and the run goes on.
// The file is created exclusively: an existing file, folder or symbolic link under a
// name is never touched, and a name taken between the existence test and the link into
// place makes the next "-k" name be tried.
//
// All file work goes through win::services(), message boxes through `dialogs` (none
// shown when it is null).

#include "runs/MainState.h"
#include "runs/ReportLines.h"
#include "forms/Forms.h"
#include "system/services/SystemServices.h"

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace runs {

constexpr size_t kTextBufferBytes = 64 * 1024;

class TextReport {
public:
    TextReport(MainState& state, forms::Dialogs* dialogs, const QString& TargetPath);
    // Writes what is gathered and closes a file that is still open (a failing write is
    // told, a failing close ignored), so no report stays open or loses its last lines.
    ~TextReport();
    TextReport(const TextReport&) = delete;
    TextReport& operator=(const TextReport&) = delete;

    // Creates the file and writes the head: lines 1-5, the drive lines unless IsPath,
    // the summary, and the table header when FileCount is not 0.
    bool OpenAndWriteHead(const QString& ProgramFolder, const QString& ReportName, bool IsPath,
                          const ReportHead& head, int32_t FileCount, bool IncludePerCent);
    // Writes one table row as a line.
    bool WriteRow(const QString& RowText);
    // The same for the row of these values: the bytes of WriteRow(RowText(...)), made
    // without the row's text.
    bool WriteRow(bool IncludePerCent, const QString& TypeName, int32_t Count, int64_t Bytes,
                  double ShareOfFiles, double ShareOfDrive, double CumulativeShare);
    // Writes EndText as the last line and closes the file.
    bool WriteEndAndClose(const QString& EndText);

    // The file's name: the one chosen by OpenAndWriteHead, then the one it got when it
    // was put in place (empty before, or when none was created or it could not be put).
    const QString& TextFileName() const { return fileName_; }
    // A failure of this report was told in its box.
    bool Told() const { return reported_; }
    bool IsOpen() const { return state_.TextFileNumber != 0 && !stopped_; }

private:
    friend void CloseTextFile(MainState& state);

    bool writeLine(const QString& line);
    // Writes the bytes to the file; on a failure tells it, closes the file and answers false.
    bool writeOut(const char* bytes, size_t size);
    // Writes what is gathered, as writeOut.
    bool flush();
    void failWrite();
    void report(const QString& what);
    // Writes what is gathered and closes the file; a failing close is told only when
    // tellClose (the normal end: there it may be the first sign of lost data).
    bool finish(bool tellClose);
    // Puts the file under its name (the next "-k" name when that was taken meanwhile);
    // false when it could not be, and then the temporary file is gone.
    bool place();
    // Puts it in place, flushes the folder, closes the file and the folder, once; false
    // when any of it failed.
    bool settle();

    MainState& state_;
    forms::Dialogs* dialogs_;
    QString targetPath_;
    QString fileName_;
    QString programFolder_, reportName_, tempName_;
    int64_t nameNumber_ = 0;
    win::FolderHandle folder_ = 0;  // held from the creation until the file is in place
    std::unique_ptr<win::TemporaryFileMark> mark_;  // the temporary file, until it is in place
    bool settled_ = false;
    std::unique_ptr<char[]> buffer_;  // kTextBufferBytes, from the creation on
    size_t used_ = 0;                 // bytes of buffer_ not yet written
    bool opened_ = false;   // the file was created by this object
    bool stopped_ = false;  // a step failed or the file was closed: nothing more is done
    bool reported_ = false; // the one message of this target was shown
};

// Closes the report file that is open, if any, and forgets its handle; a failure of the
// close is ignored. The lines still gathered for it are written first (a failing write
// is told once, as during the report). The exit path calls it; closing twice does nothing.
void CloseTextFile(MainState& state);

// The bytes of one report line: UTF-8 with CR LF. A lone surrogate (a name byte that was
// not UTF-8) becomes U+FFFD, and control characters other than the tab become U+F000 +
// their code as in the name mapping, so no text can break the line layout.
QByteArray ReportLineBytes(QStringView line);

}  // namespace runs
