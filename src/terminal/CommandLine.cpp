#include "terminal/CommandLine.h"

#include "system/services/Drives.h"
#include "system/services/SystemServices.h"
#include "system/services/WinPath.h"
#include "terminal/Compare.h"
#include "terminal/TerminalRun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cstdio>
#include <optional>

namespace terminal {
namespace {

void put(std::FILE* to, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

const char* const kShortUsage =
    "Usage: ploverix [OPTION]... TARGET...\n"
    "       ploverix --compare OLD NEW [--sheet FILE.xlsx]\n"
    "Try 'ploverix --help' for more information.\n";

// Bad usage: the reason, then how to use the program; status 2.
int badUsage(const QString& why) {
    put(stderr, QStringLiteral("ploverix: ") + why + QLatin1Char('\n') + QLatin1String(kShortUsage));
    return kBadUsage;
}

// The folder a Linux path names, in the window's form; empty with `why` set otherwise.
QString windowFormOf(const QString& given, QString* why) {
    const QFileInfo info(given);
    if (!info.exists()) {
        *why = QStringLiteral("no such folder: ") + given;
        return {};
    }
    if (!info.isDir()) {
        *why = QStringLiteral("not a folder: ") + given;
        return {};
    }
    bool ok = false;
    QString path = win::fromLinuxPath(QFile::encodeName(info.absoluteFilePath()), &ok);
    if (!ok || path.isEmpty()) {
        *why = given + QStringLiteral(" is on none of the drives the program offers (see ploverix --help)");
        return {};
    }
    return path;
}

std::optional<Target> targetOf(const QString& given, const std::vector<QString>& drives, QString* why) {
    static const QRegularExpression drive(QStringLiteral("^([A-Za-z]):\\\\?$"));
    Target t;
    t.shown = given;
    if (const QRegularExpressionMatch m = drive.match(given); m.hasMatch()) {
        const QString letter = m.captured(1).toUpper();
        for (const QString& d : drives)
            if (d.compare(letter, Qt::CaseInsensitive) == 0) {
                t.isDrive = true;
                t.letter = d;
                return t;
            }
        QStringList offered;
        for (const QString& d : drives) offered << d + QLatin1Char(':');
        *why = QStringLiteral("unknown drive letter ") + letter + QStringLiteral(": (the drives are ") +
               (offered.isEmpty() ? QStringLiteral("none") : offered.join(QStringLiteral(", "))) +
               QStringLiteral("; ploverix --help tells which folder each one is)");
        return std::nullopt;
    }
    t.path = windowFormOf(given, why);
    if (t.path.isEmpty()) return std::nullopt;
    if (!t.path.endsWith(QLatin1Char('\\'))) t.path += QLatin1Char('\\');
    return t;
}

// Without the mount table no folder is on a drive; said as what it is, not as a folder
// the user gave wrongly.
QString mountTableFailure() {
    const int error = win::mountTableError();
    return error == 0 ? QString()
                      : QStringLiteral("the mount table could not be read: ") + win::mountTableErrorText(error);
}

// The drive letters and their folders, for --help.
QString drivesText() {
    if (const QString why = mountTableFailure(); !why.isEmpty()) return QStringLiteral("  (none: ") + why + ")\n";
    QString text;
    for (const QString& d : OfferedDrives()) {
        bool ok = false;
        const QByteArray mount = win::toLinuxPath(QString(d + QStringLiteral(":\\")), &ok);
        text += QStringLiteral("  ") + d + QStringLiteral(":  ") + (ok ? QFile::decodeName(mount) : QString()) +
                QLatin1Char('\n');
    }
    return text.isEmpty() ? QStringLiteral("  (none)\n") : text;
}

}  // namespace

// The version of the package and of the manual page; the About window's caption keeps
// its own form with the build's revision.
QString VersionText() {
    return QStringLiteral("ploverix (Ploverix) Version %1\n%2\n")
        .arg(QStringLiteral(PLOVERIX_VERSION))
        .arg(QStringLiteral(PLOVERIX_COPYRIGHT));
}

QString UsageText() {
    return QStringLiteral(
        "Usage: ploverix [OPTION]... TARGET...\n"
        "       ploverix --compare OLD NEW [--sheet FILE.xlsx]\n"
        "Counts the files of each file type and their bytes in every TARGET, in the order\n"
        "given, and writes one report per target, as the window does; without arguments\n"
        "the window opens. A TARGET is a folder, or a drive letter as the window shows it\n"
        "(C:); a folder that is itself named like a drive letter is given as ./C:.\n"
        "\n"
        "  -t, --text             write the text reports (TARGET.FileTypes.txt)\n"
        "  -w, --workbook         write the workbook (Book1.FileTypes.xlsx); neither -t nor\n"
        "                         -w: the window's default (the workbook)\n"
        "  -p, --percentages      include the three percentage columns (the default)\n"
        "      --no-percentages   leave them out\n"
        "  -o, --output DIR       write the reports into DIR (default: the folder the\n"
        "                         window writes to)\n"
        "  -q, --quiet            nothing but errors: no progress, no summary, no list\n"
        "                         of the reports written\n"
        "      --hard-links-once  count a file with several names once, at the first name\n"
        "                         met (the bytes the files take); without it every name\n"
        "                         counts, as in the window\n"
        "      --compare OLD NEW  the change per file type between two text reports,\n"
        "                         largest change of bytes first, tab-separated\n"
        "      --sheet FILE.xlsx  with --compare: also write the comparison as a worksheet\n"
        "  -h, --help             show this help and exit\n"
        "  -V, --version          show the version and exit\n"
        "\n"
        "Progress goes to standard error: on a terminal one line rewritten in place,\n"
        "otherwise one line per finished target; then a summary. The reports written\n"
        "are listed on standard output; a report a failed write cut short is named on\n"
        "standard error instead.\n"
        "\n"
        "Exit status: 0 every report complete and written; 1 a report incomplete or not\n"
        "written, or the system short of what the run needs (file descriptors, memory);\n"
        "2 bad usage (unknown option, no such folder, unknown drive letter, a\n"
        "file --compare cannot read as a report); 128 + N after signal N (SIGINT,\n"
        "SIGTERM, SIGHUP), the finished reports kept whole.\n"
        "\n"
        "Drives:\n") +
           drivesText();
}

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Ploverix"));

    QCommandLineParser parser;
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsCompactedShortOptions);
    parser.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    const QCommandLineOption text({"t", "text"}, "");
    const QCommandLineOption workbook({"w", "workbook"}, "");
    const QCommandLineOption percent({"p", "percentages"}, "");
    const QCommandLineOption noPercent("no-percentages", "");
    const QCommandLineOption output({"o", "output"}, "", "DIR");
    const QCommandLineOption quiet({"q", "quiet"}, "");
    const QCommandLineOption links("hard-links-once", "");
    const QCommandLineOption compare("compare", "");
    const QCommandLineOption sheet("sheet", "", "FILE.xlsx");
    const QCommandLineOption help({"h", "help"}, "");
    const QCommandLineOption version({"V", "version"}, "");
    parser.addOptions({text, workbook, percent, noPercent, output, quiet, links, compare, sheet, help, version});

    if (!parser.parse(QCoreApplication::arguments())) {
        QString why = parser.errorText();
        if (why.endsWith(QLatin1Char('.'))) why.chop(1);
        return badUsage(why.left(1).toLower() + why.mid(1));
    }
    if (parser.isSet(help)) {
        put(stdout, UsageText());
        return 0;
    }
    if (parser.isSet(version)) {
        put(stdout, VersionText());
        return 0;
    }
    const QStringList positional = parser.positionalArguments();

    if (parser.isSet(compare)) {
        for (const auto* o : {&text, &workbook, &percent, &noPercent, &output, &links})
            if (parser.isSet(*o)) return badUsage(QStringLiteral("--compare takes no option of a run (--") + o->names().last() + ")");
        if (positional.size() != 2) return badUsage(QStringLiteral("--compare needs two reports: OLD NEW"));
        return CompareReports(positional[0], positional[1], parser.value(sheet), parser.isSet(quiet), stdout, stderr);
    }
    if (parser.isSet(sheet)) return badUsage(QStringLiteral("--sheet goes with --compare"));
    if (positional.isEmpty()) return badUsage(QStringLiteral("no TARGET given"));
    if (const QString why = mountTableFailure(); !why.isEmpty()) {
        put(stderr, QStringLiteral("ploverix: ") + why + QStringLiteral("; no target was processed\n"));
        return kIncomplete;
    }

    RunChoices choices;
    choices.text = parser.isSet(text);
    choices.workbook = parser.isSet(workbook);
    choices.chosen = choices.text || choices.workbook;
    choices.quiet = parser.isSet(quiet);
    choices.hardLinksOnce = parser.isSet(links);
    // The last of -p and --no-percentages given counts.
    for (const QString& name : parser.optionNames()) {
        if (name == QLatin1String("p") || name == QLatin1String("percentages")) choices.percentages = true;
        if (name == QLatin1String("no-percentages")) choices.percentages = false;
    }
    if (parser.isSet(output)) {
        const QString dir = parser.value(output);
        QString why;
        QString folder = windowFormOf(dir, &why);
        if (folder.isEmpty()) return badUsage(QStringLiteral("--output: ") + why);
        while (folder.endsWith(QLatin1Char('\\'))) folder.chop(1);
        choices.outputFolder = folder;
    }

    // The drive list is made only when a letter is given: listing the drives waits on
    // every network mount, a bounded wait that a run of folders need not pay.
    static const QRegularExpression letter(QStringLiteral("^[A-Za-z]:\\\\?$"));
    std::vector<QString> drives;
    for (const QString& given : positional)
        if (letter.match(given).hasMatch()) {
            drives = OfferedDrives();
            break;
        }
    std::vector<Target> targets;
    for (const QString& given : positional) {
        QString why;
        std::optional<Target> t = targetOf(given, drives, &why);
        if (!t) return badUsage(why);
        targets.push_back(*t);
    }
    // No report could be written there: said before any walk, not once per target after it.
    const QString folder = choices.outputFolder.isEmpty() ? win::services().AppPath() : choices.outputFolder;
    if (folder.isEmpty()) {
        put(stderr, QStringLiteral("ploverix: the program's folder is on no drive; give the reports a folder with --output DIR\n"));
        return kIncomplete;
    }
    const QString linuxFolder = QFile::decodeName(win::services().LinuxPath(folder));
    if (!QFileInfo(linuxFolder).isWritable()) {
        put(stderr, QStringLiteral("ploverix: cannot write into ") + linuxFolder +
                        QStringLiteral(": no report can be written there, no target was processed\n"));
        return kIncomplete;
    }
    return RunTargets(targets, choices, stdout, stderr);
}

}  // namespace terminal
