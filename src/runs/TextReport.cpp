#include "runs/TextReport.h"

#include "system/UniqueFileName.h"
#include "system/services/WinPath.h"
#include "system/services/modSharedPloverix.h"

namespace runs {
namespace {

const QString kExtension = QStringLiteral(".FileTypes.txt");
const QString kTitle = QStringLiteral("Ploverix");
const QString kCrLf = QStringLiteral("\r\n");

}  // namespace

QByteArray ReportLineBytes(const QString& line) {
    QString clean;
    clean.reserve(line.size());
    const qsizetype n = line.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = line[i];
        if (c.isHighSurrogate() && i + 1 < n && line[i + 1].isLowSurrogate()) {
            clean += c;
            clean += line[++i];
        } else if (c.isSurrogate()) {
            clean += QChar(QChar::ReplacementCharacter);
        } else if (c.unicode() >= 1 && c.unicode() < 32 && c != QLatin1Char('\t')) {
            clean += QChar(char16_t(0xF000 + c.unicode()));
        } else {
            clean += c;
        }
    }
    QByteArray bytes = win::toReportUtf8(clean);
    bytes += "\r\n";
    return bytes;
}

void CloseTextFile(MainState& state) {
    if (state.TextFileNumber == 0) return;
    const win::FileHandle file = state.TextFileNumber;
    // Forget the handle first: a second close could hit a descriptor opened since.
    state.TextFileNumber = 0;
    win::FileError ignored = win::FileError::None;
    win::services().CloseFile(file, &ignored);
}

TextReport::TextReport(MainState& state, forms::Dialogs* dialogs, const QString& TargetPath)
    : state_(state), dialogs_(dialogs), targetPath_(TargetPath) {}

TextReport::~TextReport() {
    if (opened_ && !stopped_) CloseTextFile(state_);
}

void TextReport::report(const QString& what) {
    if (reported_) return;
    reported_ = true;
    if (dialogs_) dialogs_->MsgBox(what + kCrLf + targetPath_, forms::vbInformation, kTitle);
}

void TextReport::failWrite() {
    report(QStringLiteral("Could not write file for "));
    stopped_ = true;
    // What was written stays; the file is closed so no descriptor is left behind.
    CloseTextFile(state_);
}

bool TextReport::writeLine(const QString& line) {
    if (stopped_ || !opened_) return false;
    const QByteArray bytes = ReportLineBytes(line);
    win::FileError error = win::FileError::None;
    if (!win::services().WriteToFile(state_.TextFileNumber, bytes.constData(), size_t(bytes.size()), &error)) {
        failWrite();
        return false;
    }
    return true;
}

bool TextReport::OpenAndWriteHead(const QString& ProgramFolder, const QString& ReportName, bool IsPath,
                                  const ReportHead& head, int32_t FileCount, bool IncludePerCent) {
    if (opened_ || stopped_) return false;
    win::SystemServices& sys = win::services();
    // A report left open by a run that was cut short is closed before a new one starts.
    CloseTextFile(state_);

    gen::FreeFileName name = gen::FirstFreeFileName(ProgramFolder, ReportName, kExtension, gen::kPlainName);
    win::FileHandle file = 0;
    while (!name.path.isEmpty()) {
        win::FileError error = win::FileError::None;
        file = sys.CreateNewFile(name.path, &error);
        if (file != 0) break;
        // Taken since the existence test (by another program): go on with the next name.
        if (error != win::FileError::Exists || name.number >= gen::kLastNameNumber) break;
        name = gen::FirstFreeFileName(ProgramFolder, ReportName, kExtension, name.number + 1);
    }
    if (file == 0) {
        stopped_ = true;
        report(QStringLiteral("Could not create file for "));
        return false;
    }
    opened_ = true;
    fileName_ = name.path;
    state_.TextFileNumber = file;

    const QString indent = QStringLiteral("   ");
    bool ok = writeLine(head.StartText) && writeLine(head.TargetLine) &&
              writeLine(indent + QStringLiteral("Volume name: ") + head.VolumeName) &&
              writeLine(indent + QStringLiteral("Volume serial number: ") + head.SerialText) &&
              writeLine(indent + QStringLiteral("File system: ") + head.FileSystemName);
    if (ok && !IsPath)
        ok = writeLine(head.Drive.TotalLine) && writeLine(head.Drive.FreeLine) &&
             writeLine(head.Drive.AvailableLine) && writeLine(head.Drive.UsedLine) &&
             writeLine(head.Drive.UsedShareLine);
    if (ok) ok = writeLine(head.SummaryLine);
    if (ok && FileCount != 0) ok = writeLine(TextTableHeader(IncludePerCent));
    return ok;
}

bool TextReport::WriteRow(const QString& RowText) { return writeLine(RowText); }

bool TextReport::WriteEndAndClose(const QString& EndText) {
    if (!writeLine(EndText)) return false;
    stopped_ = true;
    const win::FileHandle file = state_.TextFileNumber;
    state_.TextFileNumber = 0;
    win::FileError error = win::FileError::None;
    // A close can be the first to tell that the data did not reach the disk.
    if (file != 0 && !win::services().CloseFile(file, &error)) {
        report(QStringLiteral("Could not write file for "));
        return false;
    }
    return true;
}

}  // namespace runs
