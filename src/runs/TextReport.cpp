#include "runs/TextReport.h"

#include "system/UniqueFileName.h"
#include "system/services/WinPath.h"
#include "system/services/SystemServices.h"

#include "system/LocaleFormat.h"

#include <algorithm>
#include <charconv>
#include <vector>

namespace runs {
namespace {

const QString kExtension = QStringLiteral(".FileTypes.txt");
const QString kTitle = QStringLiteral("Ploverix");
const QString kCrLf = QStringLiteral("\r\n");

// The bytes a line can take at most: 3 per UTF-16 unit (a pair of units makes 4), and
// the CR LF.
size_t mostBytes(qsizetype units) { return 3 * size_t(units) + 2; }

// Writes the bytes of the text at `out` (room for mostBytes) and answers their end. One
// pass: the text is never copied as a cleaned text first.
char* encodeText(QStringView line, char* out) {
    const char16_t* u = line.utf16();
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = u[i];
        if (c < 0x80) {
            // A control character other than the tab is shown as in the name mapping, so
            // no text can break the line layout; NUL stays what it is.
            if (c >= 1 && c < 32 && c != u'\t') out = win::putUtf8(out, 0xF000 + c);
            else *out++ = char(c);
        } else if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && u[i + 1] >= 0xDC00 && u[i + 1] <= 0xDFFF) {
            out = win::putUtf8(out, 0x10000 + ((char32_t(c) - 0xD800) << 10) + (char32_t(u[i + 1]) - 0xDC00));
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            out = win::putUtf8(out, 0xFFFD);  // a lone surrogate: a name byte that was not UTF-8
        } else {
            out = win::putUtf8(out, c);
        }
    }
    return out;
}

char* encodeLine(QStringView line, char* out) {
    out = encodeText(line, out);
    *out++ = '\r';
    *out++ = '\n';
    return out;
}

// The reports with a file open and lines gathered for it, so the exit path can write
// them before it closes the file. Only the interface thread writes reports.
std::vector<TextReport*>& openReports() {
    static std::vector<TextReport*> reports;
    return reports;
}

void forget(TextReport* report) {
    auto& open = openReports();
    open.erase(std::remove(open.begin(), open.end(), report), open.end());
}

// Closes the file of `state` and forgets its handle; answers whether the close worked.
bool closeHandle(MainState& state) {
    if (state.TextFileNumber == 0) return true;
    const win::FileHandle file = state.TextFileNumber;
    // Forget the handle first: a second close could hit a descriptor opened since.
    state.TextFileNumber = 0;
    win::FileError error = win::FileError::None;
    return win::services().CloseFile(file, &error);
}

}  // namespace

QByteArray ReportLineBytes(QStringView line) {
    QByteArray bytes;
    bytes.resize(qsizetype(mostBytes(line.size())));
    bytes.truncate(encodeLine(line, bytes.data()) - bytes.constData());
    return bytes;
}

void CloseTextFile(MainState& state) {
    for (TextReport* report : openReports())
        if (&report->state_ == &state) {
            report->finish(false);
            return;
        }
    closeHandle(state);
}

TextReport::TextReport(MainState& state, forms::Dialogs* dialogs, const QString& TargetPath)
    : state_(state), dialogs_(dialogs), targetPath_(TargetPath) {}

TextReport::~TextReport() {
    // Nothing may escape a destructor; the file is closed whatever the message box does.
    try {
        if (opened_ && !stopped_) finish(false);
    } catch (...) {
        forget(this);
        closeHandle(state_);
    }
    forget(this);
    if (folder_ != 0) win::services().CloseFolder(folder_);
}

void TextReport::report(const QString& what) {
    if (reported_) return;
    reported_ = true;
    if (dialogs_) dialogs_->MsgBox(what + kCrLf + targetPath_, forms::vbInformation, kTitle);
}

void TextReport::failWrite() {
    stopped_ = true;
    used_ = 0;
    forget(this);
    // What was written stays, under the report's name; the file is closed so no
    // descriptor is left behind.
    (void)settle();
    report(QStringLiteral("Could not write file for "));
}

bool TextReport::place() {
    win::SystemServices& sys = win::services();
    for (;;) {
        win::FileError error = win::FileError::None;
        const QString name = fileName_.mid(fileName_.lastIndexOf(QLatin1Char('\\')) + 1);
        if (sys.LinkIn(folder_, tempName_, name, &error)) {
            mark_.reset();
            return true;
        }
        // Taken while the report was written (by another program): the next name.
        if (error != win::FileError::Exists || nameNumber_ >= gen::kLastNameNumber) break;
        const gen::FreeFileName next =
            gen::FirstFreeFileName(programFolder_, reportName_, kExtension, nameNumber_ + 1);
        if (next.path.isEmpty()) break;
        fileName_ = next.path;
        nameNumber_ = next.number;
    }
    win::FileError ignored = win::FileError::None;
    sys.DeleteFileIn(folder_, tempName_, &ignored);
    mark_.reset();
    return false;
}

bool TextReport::settle() {
    if (settled_) return true;
    settled_ = true;
    win::SystemServices& sys = win::services();
    // Linked into place while it is still held open: a start of the program meanwhile
    // takes a held temporary file for a live one.
    bool ok = place();
    if (!ok) fileName_.clear();
    // And its name with it: the folder's entry of the new file.
    win::FileError error = win::FileError::None;
    if (ok && !sys.FlushFolderIn(folder_, &error)) ok = false;
    if (!closeHandle(state_)) ok = false;
    sys.CloseFolder(folder_);
    folder_ = 0;
    return ok;
}

bool TextReport::writeOut(const char* bytes, size_t size) {
    win::FileError error = win::FileError::None;
    if (win::services().WriteToFile(state_.TextFileNumber, bytes, size, &error)) return true;
    failWrite();
    return false;
}

bool TextReport::flush() {
    if (used_ == 0) return true;
    const size_t size = used_;
    used_ = 0;
    return writeOut(buffer_.get(), size);
}

bool TextReport::finish(bool tellClose) {
    if (stopped_ || !opened_) return false;
    if (!flush()) return false;
    win::SystemServices& sys = win::services();
    // The report is on the disk before it is closed, so a power cut right after the run
    // cannot leave it empty; a flush that fails is a write that failed.
    win::FileError error = win::FileError::None;
    if (!sys.FlushFile(state_.TextFileNumber, &error)) {
        failWrite();
        return false;
    }
    stopped_ = true;
    forget(this);
    // A close can be the first to tell that the data did not reach the disk.
    if (!settle() && tellClose) {
        report(QStringLiteral("Could not write file for "));
        return false;
    }
    return true;
}

bool TextReport::writeLine(const QString& line) {
    if (stopped_ || !opened_) return false;
    const size_t most = mostBytes(line.size());
    if (most > kTextBufferBytes - used_ && !flush()) return false;
    if (most <= kTextBufferBytes) {
        used_ = size_t(encodeLine(line, buffer_.get() + used_) - buffer_.get());
        return true;
    }
    // A line longer than the whole buffer goes out on its own.
    const QByteArray bytes = ReportLineBytes(line);
    return writeOut(bytes.constData(), size_t(bytes.size()));
}

bool TextReport::OpenAndWriteHead(const QString& ProgramFolder, const QString& ReportName, bool IsPath,
                                  const ReportHead& head, int32_t FileCount, bool IncludePerCent) {
    if (opened_ || stopped_) return false;
    win::SystemServices& sys = win::services();
    // A report left open by a run that was cut short is closed before a new one starts.
    CloseTextFile(state_);

    // The room for the lines first: when memory has run out, no file is made that could
    // not be written (the target then ends with a message).
    if (!buffer_) buffer_ = std::make_unique<char[]>(kTextBufferBytes);
    const gen::FreeFileName name = gen::FirstFreeFileName(ProgramFolder, ReportName, kExtension, gen::kPlainName);
    // Written under a temporary name in the same folder and given its own name only once
    // it is whole (or ended for good), so a kill or a power cut never leaves a report cut
    // short under a report's name. The folder is held from here on: the report lands in
    // it whatever its path comes to name meanwhile.
    QString folder = ProgramFolder;
    while (folder.endsWith(QLatin1Char('\\'))) folder.chop(1);
    win::FileHandle file = 0;
    win::FileError error = win::FileError::None;
    if (!name.path.isEmpty()) folder_ = sys.OpenFolder(folder, &error);
    if (folder_ != 0) {
        const QString base = QLatin1Char('.') + name.path.mid(name.path.lastIndexOf(QLatin1Char('\\')) + 1) +
                             QLatin1Char('.');
        for (int k = 0; file == 0 && k < 1000; ++k) {
            tempName_ = base + QString::number(k) + QStringLiteral(".tmp");
            error = win::FileError::None;
            file = sys.CreateNewFileIn(folder_, tempName_, &error);
            if (error != win::FileError::Exists) break;
        }
    }
    if (file == 0) {
        if (folder_ != 0) sys.CloseFolder(folder_);
        folder_ = 0;
        stopped_ = true;
        report(QStringLiteral("Could not create file for "));
        return false;
    }
    // A signal that ends the program at once takes the unfinished report with it: no
    // report cut short stays, under its name or any other.
    mark_ = std::make_unique<win::TemporaryFileMark>(sys.LinuxPath(folder + QLatin1Char('\\') + tempName_), false);
    opened_ = true;
    programFolder_ = ProgramFolder;
    reportName_ = ReportName;
    nameNumber_ = name.number;
    fileName_ = name.path;
    state_.TextFileNumber = file;
    openReports().push_back(this);

    bool ok = writeLine(head.StartText) && writeLine(head.TargetLine) && writeLine(VolumeNameLine(head)) &&
              writeLine(SerialLine(head)) && writeLine(FileSystemLine(head));
    if (ok && !IsPath)
        ok = writeLine(head.Drive.TotalLine) && writeLine(head.Drive.FreeLine) &&
             writeLine(head.Drive.AvailableLine) && writeLine(head.Drive.UsedLine) &&
             writeLine(head.Drive.UsedShareLine);
    if (ok && !head.ExcludedLine.isEmpty()) ok = writeLine(head.ExcludedLine);
    if (ok) ok = writeLine(head.SummaryLine);
    if (ok && FileCount != 0) ok = writeLine(TextTableHeader(IncludePerCent));
    return ok;
}

bool TextReport::WriteRow(const QString& RowText) { return writeLine(RowText); }

bool TextReport::WriteRow(bool IncludePerCent, const QString& TypeName, int32_t Count, int64_t Bytes,
                          double ShareOfFiles, double ShareOfDrive, double CumulativeShare) {
    if (stopped_ || !opened_) return false;
    const auto asText = [&] {
        return writeLine(
            RowText(IncludePerCent, TypeName, Count, Bytes, ShareOfFiles, ShareOfDrive, CumulativeShare));
    };
    // The name, five numbers and their tabs.
    const size_t most = mostBytes(TypeName.size()) + 5 * (1 + fmt::kMostNumberBytes);
    if (most > kTextBufferBytes) return asText();
    if (most > kTextBufferBytes - used_ && !flush()) return false;
    // Written after what is gathered, and counted only once the whole row is there: a
    // number the fast forms cannot make sends the row the way of its text instead.
    char* out = encodeText(TypeName, buffer_.get() + used_);
    const auto tab = [&out] { *out++ = '\t'; };
    if (!IncludePerCent) {
        tab();
        out = std::to_chars(out, out + 24, Count).ptr;
        tab();
        out = std::to_chars(out, out + 24, Bytes).ptr;
    } else {
        for (const int64_t n : {int64_t(Count), Bytes}) {
            tab();
            if (!(out = fmt::PutNUtf8(out, n))) return asText();
        }
        for (const double share : {ShareOfFiles, ShareOfDrive, CumulativeShare}) {
            tab();
            if (!(out = fmt::PutPUtf8(out, share))) return asText();
        }
    }
    *out++ = '\r';
    *out++ = '\n';
    used_ = size_t(out - buffer_.get());
    return true;
}

bool TextReport::WriteEndAndClose(const QString& EndText) {
    if (!writeLine(EndText)) return false;
    return finish(true);
}

}  // namespace runs
