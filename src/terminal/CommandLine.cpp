#include "terminal/CommandLine.h"

#include "runs/excel/Worksheet.h"
#include "system/services/Drives.h"
#include "system/services/EnumDir.h"
#include "system/services/ReportFolder.h"
#include "system/services/SystemServices.h"
#include "system/services/WinPath.h"
#include "terminal/Compare.h"
#include "terminal/Merge.h"
#include "terminal/Progress.h"
#include "terminal/TerminalRun.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

namespace terminal {
namespace {

const char* const kShortUsage =
    "Usage: ploverix [OPTION]... TARGET...\n"
    "       ploverix --compare OLD NEW [--sheet FILE.xlsx]\n"
    "       ploverix --merge PART... [--format=FORMAT] [--sheet FILE.xlsx]\n"
    "Try 'ploverix --help' for more information.\n";

// Bad usage: the reason, then how to use the program; status 2.
int badUsage(const QString& why) {
    // A value given with an option comes back in the reason as it was typed.
    put(stderr, QStringLiteral("ploverix: ") + win::controlsEscaped(why) + QLatin1Char('\n') + QLatin1String(kShortUsage));
    return kBadUsage;
}

// The folder a Linux path names, in the window's form; empty with `why` set otherwise.
// `given` is the argument as argumentFromBytes made it: its bytes are the path, to the
// last byte, whatever their encoding, and of any length.
QString windowFormOf(const QString& given, QString* why) {
    const QString shown = win::argumentQuoted(given);
    QByteArray path = win::argumentToBytes(given);
    if (path.isEmpty()) {  // no name, not the current folder
        *why = QStringLiteral("no such folder: ") + shown;
        return {};
    }
    if (!path.startsWith('/')) {
        char* cwd = ::getcwd(nullptr, 0);
        if (cwd) path = QByteArray(cwd) + '/' + path;
        std::free(cwd);
    }
    struct stat st {};
    if (win::enumdir::statAnyLength(path, &st) != 0) {
        *why = QStringLiteral("no such folder: ") + shown;
        return {};
    }
    if (!S_ISDIR(st.st_mode)) {
        *why = QStringLiteral("not a folder: ") + shown;
        return {};
    }
    bool ok = false;
    QString folder = win::fromLinuxPath(path, &ok);
    if (!ok || folder.isEmpty()) {
        *why = shown + QStringLiteral(" is on none of the drives the program offers (see ploverix --help)");
        return {};
    }
    return folder;
}

std::optional<Target> targetOf(const QString& given, const std::vector<QString>& drives, QString* why) {
    static const QRegularExpression drive(QStringLiteral("^([A-Za-z]):\\\\?$"));
    Target t;
    t.shown = win::argumentQuoted(given);
    t.given = win::argumentToBytes(given);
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

// Why no report can be created in `folder`, found by trying, or empty when one can: the
// permission bits do not tell (root passes them everywhere, yet /proc, a read-only
// mount or a folder of another file system's making refuse a new file all the same).
// Nothing is left behind.
QString whyNoFileIn(const QByteArray& folder) {
    int fd = ::open(folder.constData(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    int error = fd < 0 ? errno : 0;
    if (fd < 0 && (error == EOPNOTSUPP || error == EISDIR || error == EINVAL)) {
        // A file system without unnamed files: a named one, taken away at once.
        const QByteArray probe = folder + "/.ploverix-probe-" + QByteArray::number(qint64(::getpid()));
        fd = ::open(probe.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        error = fd < 0 ? errno : 0;
        if (fd >= 0) ::unlink(probe.constData());
        if (error == EEXIST) return {};  // a name of another run's: creation itself works
    }
    if (fd >= 0) {
        ::close(fd);
        return {};
    }
    // The folder is there (it was checked): a file system that says "no such file" to a
    // new name takes no files at all.
    if (error == ENOENT) return QStringLiteral("its file system takes no new files");
    return QString::fromLocal8Bit(std::strerror(error));
}

// Why the folder an installed program writes its reports to is not there, found by
// making its missing folders from the top (as the run would have): the first that is in
// the way or cannot be made gives the reason. Empty when that folder is there, or is
// made now after all.
QString whyNoReportsFolder(QByteArray* folder) {
    const win::ReportFolderFault fault = win::reportFolderFault();
    *folder = fault.folder;
    if (fault.at.isEmpty()) return {};
    const QString at = win::argumentQuoted(win::argumentFromBytes(fault.at.constData()));
    return QStringLiteral("the folder could not be made (") + at +
           (fault.notAFolder ? QStringLiteral(" is not a folder")
                             : QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(fault.error))) +
           QLatin1Char(')');
}

// Without the mount table no folder is on a drive; said as what it is, not as a folder
// the user gave wrongly.
QString mountTableFailure() {
    // Empty when the table was read, so callers test the text itself for failure.
    const int error = win::mountTableError();
    return error == 0 ? QString()
                      : QStringLiteral("the mount table could not be read: ") + win::mountTableErrorText(error);
}

// The whole of a file, or of standard input for "-"; empty with `why` set when it
// cannot be read.
QByteArray listFile(const QString& file, QString* why) {
    QByteArray bytes = ReadArgumentFile(file, why);
    if (!why->isEmpty()) *why = QStringLiteral("cannot read ") + win::argumentQuoted(file) + QStringLiteral(": ") + *why;
    return bytes;
}

// The entries of a list: one a line, or NUL-separated; empty entries are passed over.
QStringList listEntries(const QByteArray& bytes, char separator) {
    QStringList entries;
    for (const QByteArray& e : bytes.split(separator))
        if (!e.isEmpty()) entries << win::argumentFromBytes(e.constData());
    return entries;
}

// "1.0.0" of "ploverix (Ploverix) Version 1.0.0\n...".
QString versionNumber() {
    const QString first = VersionText().section(QLatin1Char('\n'), 0, 0);
    return first.section(QLatin1Char(' '), -1);
}

// The drive letters and their folders, for --help.
QString drivesText() {
    if (const QString why = mountTableFailure(); !why.isEmpty()) return QStringLiteral("  (none: ") + why + ")\n";
    QString text;
    for (const QString& d : OfferedDrives()) {
        bool ok = false;
        const QByteArray mount = win::toLinuxPath(QString(d + QStringLiteral(":\\")), &ok);
        text += QStringLiteral("  ") + d + QStringLiteral(":  ") + (ok ? win::argumentQuoted(win::argumentFromBytes(mount.constData())) : QString()) +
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
        "       ploverix --merge PART... [--format=FORMAT] [--sheet FILE.xlsx]\n"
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
        "      --sheet FILE.xlsx  with --compare or --merge: also write the table as a\n"
        "                         worksheet\n"
        "      --format=FORMAT    print the per-type table of every target on standard\n"
        "                         output: tsv, csv or json (plain numbers, shares as\n"
        "                         fractions, LF line ends); reports are then written only\n"
        "                         with -t or -w, and the reports written are listed on\n"
        "                         standard error. TSV writes a backslash, tab, line feed\n"
        "                         and carriage return in a field as \\\\, \\t, \\n and \\r;\n"
        "                         CSV quotes fields as RFC 4180 does; JSON keeps a byte\n"
        "                         that is not UTF-8 as \\udc80-\\udcff\n"
        "      --top N            only the N largest types, the rest summed in one row\n"
        "                         (\"(K other types)\"; JSON: \"type\": null); implies\n"
        "                         --format=tsv when no format is given\n"
        "      --largest N        with the table: each type's N largest files and the N\n"
        "                         folders holding most of its bytes directly (N up to\n"
        "                         1000; TSV and CSV: a section per type after the\n"
        "                         target's rows; JSON: arrays in each row); implies\n"
        "                         --format=tsv when no format is given. Not with --merge,\n"
        "                         which passes over the places its parts hold\n"
        "      --exclude=PATTERN  leave out what matches PATTERN (repeatable): a shell\n"
        "                         pattern on the name, or on the path below the target\n"
        "                         when it holds a \"/\"; \"**\" crosses \"/\", a final \"/\"\n"
        "                         matches folders only. Left out is neither counted nor\n"
        "                         entered; the reports name the patterns in their head\n"
        "      --exclude-from=FILE  the patterns of FILE, one a line (\"#\" lines and\n"
        "                         empty lines passed over)\n"
        "      --files-from=FILE  the targets (or with --merge the parts) of FILE, one a\n"
        "                         line; FILE - is standard input\n"
        "      --files0-from=FILE the same, separated by NUL characters\n"
        "      --name=TEXT        name the reports TEXT.FileTypes.txt (and the sheets TEXT)\n"
        "                         in place of Path or the drive letter; further targets\n"
        "                         TEXT-1, ...; never over an existing file\n"
        "      --merge PART...    add up census parts written by --format=json (on other\n"
        "                         machines or over other subtrees) into one table; the\n"
        "                         share of the volume only when all lie on one volume\n"
        "  -h, --help             show this help and exit\n"
        "  -V, --version          show the version and exit\n"
        "\n"
        "Progress goes to standard error: on a terminal one line rewritten in place,\n"
        "otherwise one line per finished target; then a summary. The reports written\n"
        "are listed on standard output; a report a failed write cut short is named on\n"
        "standard error instead.\n"
        "\n"
        "Folders that could not be read are named on standard error (the first 20 and\n"
        "how many more; with --quiet only how many).\n"
        "\n"
        "Exit status: 0 every report complete and written; 1 a report incomplete or not\n"
        "written, a folder that could not be read, an incomplete merge, or the system\n"
        "short of what the run needs (file descriptors, memory); 2 bad usage (unknown\n"
        "option, no such folder, unknown drive letter, a file --compare cannot read as\n"
        "a report, a file --merge refuses as a part); 128 + N after signal N (SIGINT,\n"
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
    const QCommandLineOption format("format", "", "FORMAT");
    const QCommandLineOption top("top", "", "N");
    const QCommandLineOption largest("largest", "", "N");
    const QCommandLineOption exclude("exclude", "", "PATTERN");
    const QCommandLineOption excludeFrom("exclude-from", "", "FILE");
    const QCommandLineOption filesFrom("files-from", "", "FILE");
    const QCommandLineOption files0From("files0-from", "", "FILE");
    const QCommandLineOption name("name", "", "TEXT");
    const QCommandLineOption merge("merge", "");
    parser.addOptions({text, workbook, percent, noPercent, output, quiet, links, compare, sheet, help, version, format,
                       top, largest, exclude, excludeFrom, filesFrom, files0From, name, merge});

    // The arguments as their bytes say, not as the locale decodes them: a path whose
    // bytes are not UTF-8 must still name its folder.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) arguments << win::argumentFromBytes(argv[i]);
    if (!parser.parse(arguments)) {
        QString why = parser.errorText();
        if (why.endsWith(QLatin1Char('.'))) why.chop(1);
        return badUsage(why.left(1).toLower() + why.mid(1));
    }
    if (parser.isSet(help) || parser.isSet(version)) {
        const QByteArray bytes = (parser.isSet(help) ? UsageText() : VersionText()).toUtf8();
        // Said, not taken for done, when it did not reach its file (a full disk).
        errno = 0;
        const size_t written = std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
        if (std::fflush(stdout) != 0 || written != size_t(bytes.size())) {
            const int error = errno;
            put(stderr, QStringLiteral("ploverix: standard output could not be written") +
                            (error ? QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error)) : QString()) +
                            QLatin1Char('\n'));
            return kIncomplete;
        }
        return 0;
    }
    QStringList positional = parser.positionalArguments();

    // The table's form, and the targets (or parts) a list names.
    std::optional<TableFormat> tableFormat;
    if (parser.isSet(format)) {
        tableFormat = TableFormatNamed(parser.value(format));
        if (!tableFormat)
            return badUsage(QStringLiteral("--format: unknown format '") + parser.value(format) +
                            QStringLiteral("' (tsv, csv or json)"));
    }
    int64_t topRows = 0;
    if (parser.isSet(top)) {
        bool ok = false;
        topRows = parser.value(top).toLongLong(&ok);
        if (!ok || topRows < 1)
            return badUsage(QStringLiteral("--top: not a number of rows: '") + parser.value(top) + QLatin1Char('\''));
        if (!tableFormat) tableFormat = TableFormat::Tsv;
    }
    int32_t largestPlaces = 0;
    if (parser.isSet(largest)) {
        bool ok = false;
        const int n = parser.value(largest).toInt(&ok);
        if (!ok || n < 1 || n > 1000)
            return badUsage(QStringLiteral("--largest: not a number from 1 to 1000: '") + parser.value(largest) +
                            QLatin1Char('\''));
        largestPlaces = n;
        if (!tableFormat) tableFormat = TableFormat::Tsv;
    }
    if (parser.isSet(filesFrom) || parser.isSet(files0From)) {
        if (parser.isSet(filesFrom) && parser.isSet(files0From))
            return badUsage(QStringLiteral("--files-from and --files0-from exclude each other"));
        const QCommandLineOption& list = parser.isSet(filesFrom) ? filesFrom : files0From;
        if (!positional.isEmpty())
            return badUsage(QStringLiteral("--") + list.names().first() + QStringLiteral(": no operand may be given beside it (") +
                            positional.first() + ')');
        QString why;
        const QByteArray bytes = listFile(parser.value(list), &why);
        if (!why.isEmpty()) return badUsage(QStringLiteral("--") + list.names().first() + QStringLiteral(": ") + why);
        positional = listEntries(bytes, &list == &filesFrom ? '\n' : '\0');
        if (positional.isEmpty())
            return badUsage(QStringLiteral("--") + list.names().first() + QStringLiteral(": ") + win::argumentQuoted(parser.value(list)) +
                            QStringLiteral(" names nothing"));
    }

    // Asked for a sheet and given no name: said, not taken for no sheet.
    if (parser.isSet(sheet) && parser.value(sheet).isEmpty()) return badUsage(QStringLiteral("--sheet needs a file name"));
    if (parser.isSet(merge)) {
        for (const auto* o : {&text, &workbook, &percent, &noPercent, &output, &links, &compare, &exclude, &excludeFrom, &name,
                              &largest})
            if (parser.isSet(*o)) return badUsage(QStringLiteral("--merge takes no option of a run (--") + o->names().last() + ")");
        if (positional.isEmpty()) return badUsage(QStringLiteral("--merge needs the parts to merge: PART..."));
        if (parser.isSet(sheet) && parser.value(sheet).isEmpty()) return badUsage(QStringLiteral("--sheet needs a file name"));
        return MergeParts(positional, tableFormat.value_or(TableFormat::Tsv), parser.value(sheet), parser.isSet(quiet),
                          versionNumber(), stdout, stderr, topRows);
    }

    if (parser.isSet(compare)) {
        for (const auto* o : {&text, &workbook, &percent, &noPercent, &output, &links, &format, &top, &largest, &exclude,
                              &excludeFrom, &filesFrom, &files0From, &name})
            if (parser.isSet(*o)) return badUsage(QStringLiteral("--compare takes no option of a run (--") + o->names().last() + ")");
        if (positional.size() != 2) return badUsage(QStringLiteral("--compare needs two reports: OLD NEW"));
        return CompareReports(positional[0], positional[1], parser.value(sheet), parser.isSet(quiet), stdout, stderr);
    }
    if (parser.isSet(sheet)) return badUsage(QStringLiteral("--sheet goes with --compare or --merge"));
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
    choices.version = versionNumber();
    choices.top = topRows;
    choices.largest = largestPlaces;
    if (tableFormat) {
        // The table is the result: reports only when asked for.
        choices.format = tableFormat;
        choices.chosen = true;
    }
    if (parser.isSet(exclude) || parser.isSet(excludeFrom)) {
        auto patterns = std::make_shared<census::Exclusions>();
        // In the order given, the patterns of a file where the file was named.
        QStringList given;
        const QStringList single = parser.values(exclude), files = parser.values(excludeFrom);
        qsizetype nextSingle = 0, nextFile = 0;
        for (const QString& option : parser.optionNames()) {
            if (option == QLatin1String("exclude") && nextSingle < single.size()) given << single[nextSingle++];
            if (option != QLatin1String("exclude-from") || nextFile >= files.size()) continue;
            QString why;
            const QByteArray bytes = listFile(files[nextFile++], &why);
            if (!why.isEmpty()) return badUsage(QStringLiteral("--exclude-from: ") + why);
            for (const QString& line : listEntries(bytes, '\n'))
                if (!line.startsWith(QLatin1Char('#'))) given << line;
        }
        for (const QString& p : given) {
            QString why;
            if (!patterns->add(p, &why)) return badUsage(QStringLiteral("--exclude: ") + why);
        }
        if (!patterns->empty()) choices.exclusions = std::move(patterns);
    }
    if (parser.isSet(name)) {
        const QString given = parser.value(name);
        if (given.isEmpty()) return badUsage(QStringLiteral("--name: the name is empty"));
        if (given.contains(QLatin1Char('/')) || given.contains(QChar(0)))
            return badUsage(QStringLiteral("--name: a name holds no \"/\" and no NUL: ") + win::argumentQuoted(given));
        // In the program's text form, so a "\\" or a control character stays in the name.
        const QByteArray bytes = win::argumentToBytes(given);
        choices.reportName = win::nameFromBytes(bytes.constData(), size_t(bytes.size()));
    }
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
    // The workbook's sheets take the reports' names: one no sheet may have is said now,
    // not left to sheets that keep names of their own.
    if (!choices.reportName.isEmpty() && (!choices.chosen || choices.workbook)) {
        const QString last = targets.size() > 1
                                 ? choices.reportName + QLatin1Char('-') + QString::number(targets.size() - 1)
                                 : choices.reportName;
        if (QString fault = excel::sheetNameFault(last); !fault.isEmpty()) {
            if (fault.endsWith(QLatin1Char('.'))) fault.chop(1);
            return badUsage(QStringLiteral("--name: ") + win::argumentQuoted(parser.value(name)) +
                            QStringLiteral(" cannot name the workbook's sheets (") + fault.left(1).toLower() + fault.mid(1) +
                            QStringLiteral("); give -t for text reports only, or another name"));
        }
    }
    // No report could be written there: said before any walk, not once per target after it.
    const bool reports = !choices.chosen || choices.text || choices.workbook;
    if (!reports) return RunTargets(targets, choices, stdout, stderr);
    QString folder = choices.outputFolder.isEmpty() ? win::services().AppPath() : choices.outputFolder;
    if (folder.isEmpty() && choices.outputFolder.isEmpty()) {
        // An installed program's documents folder that cannot be made (no home, one that
        // is not there or not the user's to write) has no drive form either: it is said
        // as what it is, not as a folder on no drive.
        QByteArray reports;
        if (const QString why = whyNoReportsFolder(&reports); !why.isEmpty()) {
            put(stderr,
                QStringLiteral("ploverix: cannot write into ") +
                    win::argumentQuoted(win::argumentFromBytes(reports.constData())) + QStringLiteral(": ") + why +
                    QStringLiteral("; no report can be written there, no target was processed; give the reports a "
                                   "folder with --output DIR\n"));
            return kIncomplete;
        }
        folder = win::services().AppPath();  // made just now after all
    }
    if (folder.isEmpty()) {
        put(stderr, QStringLiteral("ploverix: the program's folder is on no drive; give the reports a folder with --output DIR\n"));
        return kIncomplete;
    }
    const QByteArray linuxFolder = win::services().LinuxPath(folder);
    if (const QString why = whyNoFileIn(linuxFolder); !why.isEmpty()) {
        put(stderr, QStringLiteral("ploverix: cannot write into ") + win::argumentQuoted(win::argumentFromBytes(linuxFolder.constData())) +
                        QStringLiteral(": ") + why + QStringLiteral("; no report can be written there, no target was processed\n"));
        return kIncomplete;
    }
    return RunTargets(targets, choices, stdout, stderr);
}

}  // namespace terminal
