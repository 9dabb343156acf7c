// The command line as a terminal user meets it: the same reports as the window, exit
// statuses, progress on standard error, --hard-links-once, all without a display.
#include "terminal/TerminalTestSupport.h"

#include "runs/excel/WorkbookDump.h"
#include "support/ChildRun.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <pty.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace {

void tree(const QString& root) {
    // Case variants of one type, a name without a dot, a non-Latin type, an empty file,
    // and enough types in the second folder that its rows are written across pumps.
    term::writeFile(root + "/a/one.txt", "12345");
    term::writeFile(root + "/a/Two.TXT", "123");
    term::writeFile(root + "/a/README", "r");
    term::writeFile(root + "/a/sub/photo.jpeg", QByteArray(4000, 'j'));
    term::writeFile(root + "/a/sub/empty.log", "");
    term::writeFile(root + "/a/sub/deeper/brief.ÄÖü", "umlaut");
    for (int i = 0; i < 130; ++i)
        term::writeFile(root + "/b/f" + QString::number(i) + ".e" + QString::number(i % 120), QByteArray(i, 'x'));
}

// A wrapper that starts the program with `n` descriptors at most, the three standard
// ones among them: what the test's own process left open is closed first, so the limit
// leaves the program the same room wherever the test runs. (The leak check of a
// sanitizer build reads /proc at the end, which it cannot do without a descriptor.)
std::vector<std::string> withDescriptors(int n) {
    return {"bash", "-c",
            "for f in /proc/$$/fd/*; do d=${f##*/}; [ \"$d\" -gt 2 ] && eval \"exec $d>&-\" 2>/dev/null; done; "
            "export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\"; "
            "exec prlimit --nofile=" + std::to_string(n) + ":" + std::to_string(n) + " \"$0\" \"$@\""};
}

// The text without its Start and End lines.
QByteArray withoutTimeLines(const QByteArray& report) {
    QList<QByteArray> lines = report.split('\n');
    QByteArray out;
    for (const QByteArray& l : lines)
        if (!l.startsWith("Start Time: ") && !l.startsWith("End Time: ")) out += l + '\n';
    return out;
}

// Every part of the workbook with the times in it (the Start and End cells, the file's
// creation and change stamps) blanked.
QJsonObject workbookParts(const QString& path) {
    QProcess p;
    p.start("/usr/bin/python3", {PLOVERIX_SOURCE_DIR "/tests/tools/xlsx_parts.py", path});
    p.waitForFinished(60000);
    QJsonObject parts = QJsonDocument::fromJson(p.readAllStandardOutput()).object();
    static const QRegularExpression times("(Start|End) Time: [^<]*|<dcterms:(created|modified)[^>]*>[^<]*");
    for (const QString& name : parts.keys()) parts[name] = parts[name].toString().replace(times, "(time)");
    return parts;
}

// The windowed program through its test drive, in a folder of its own: the folders
// chosen with Choose path, Text file ticked beside the workbook, Make Lists, Bye Bye.
bool windowRun(const QString& prog, const QStringList& folders, bool percent, QString* log) {
    QDir().mkpath(prog);
    const QString exe = prog + "/ploverix";
    if (!QFile::copy(PLOVERIX_BINARY_DIR "/ploverix_drive", exe)) return false;
    QFile::setPermissions(exe, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QTemporaryDir runtime;
    QProcessEnvironment env = term::terminalEnvironment(runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("PLOVERIX_TEST_TARGETS", folders.join(':'));
    if (!percent) env.insert("PLOVERIX_TEST_PERCENT", "0");
    QProcess p;
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(exe, {});
    QByteArray heard;
    QDeadlineTimer deadline(60000);
    while (!heard.contains("run over\n") && p.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime()))))
        heard += p.readAll();
    p.write("byebye\n");
    const bool ended = p.waitForFinished(60000);
    *log = QString::fromUtf8(heard + p.readAll());
    return ended && p.exitCode() == 0;
}

// Catches: the command line writing reports that differ from the window's for the same
// folders and choices (another order, other numbers, another form of the table, a
// workbook with other cells, formats, sheet names or page setup), which would mean it
// does not run the window's own code.
TEST(TerminalCommandLine, ReportsAreTheWindowsByteForByte) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3 is needed to read the workbooks";
    struct Row {
        const char* name;
        bool percent;
    } rows[] = {{"with percentages", true}, {"without percentages", false}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir base;
        tree(base.path());
        const QStringList folders = {base.path() + "/a", base.path() + "/b"};
        QString log;
        ASSERT_TRUE(windowRun(base.path() + "/window", folders, row.percent, &log)) << log.toStdString();
        QDir().mkpath(base.path() + "/cli");
        QStringList args = {"-t", "-w", row.percent ? "-p" : "--no-percentages", "-o", base.path() + "/cli"};
        const term::Ran cli = term::run(args + folders);
        ASSERT_EQ(cli.code, 0) << cli.err.constData();

        for (const char* name : {"Path.FileTypes.txt", "Path-1.FileTypes.txt"}) {
            const QByteArray w = term::readAll(base.path() + "/window/" + name);
            const QByteArray c = term::readAll(base.path() + "/cli/" + name);
            ASSERT_FALSE(w.isEmpty()) << name;
            EXPECT_EQ(withoutTimeLines(c), withoutTimeLines(w)) << name;
            EXPECT_EQ(c.count('\n'), w.count('\n')) << name;
        }
        const QJsonObject w = workbookParts(base.path() + "/window/Book1.FileTypes.xlsx");
        const QJsonObject c = workbookParts(base.path() + "/cli/Book1.FileTypes.xlsx");
        ASSERT_FALSE(w.isEmpty());
        EXPECT_EQ(c.keys(), w.keys());
        for (const QString& part : w.keys()) EXPECT_EQ(c[part].toString(), w[part].toString()) << part.toStdString();
        // The written files are listed on standard output.
        EXPECT_EQ(cli.out, (base.path() + "/cli/Book1.FileTypes.xlsx\n" + base.path() + "/cli/Path-1.FileTypes.txt\n" +
                            base.path() + "/cli/Path.FileTypes.txt\n").toUtf8());
    }
}

// Catches: a wrong exit status (a failure reported as success, bad usage run anyway),
// a message missing where the user needs one, the usage text absent after bad usage (or
// shown for a failure of the system's), and messages naming the program's drive form of
// a folder instead of the folder the user gave.
TEST(TerminalCommandLine, ExitStatuses) {
    QTemporaryDir base;
    tree(base.path());
    const QString out = base.path() + "/out";
    QDir().mkpath(out);
    term::writeFile(base.path() + "/plain.txt", "not a folder");
    struct Row {
        const char* name;
        QStringList args;
        int code;
        QByteArray err;  // a text standard error must hold (or "" for none at all)
        QByteArray out;  // a text standard output must hold
        std::vector<std::string> wrapper = {};  // limits the child starts under
    } rows[] = {
        {"no arguments and no display: the window cannot open", {}, 2, "no display found", ""},
        {"unknown option", {"--bogus", base.path() + "/a"}, 2, "ploverix: unknown option 'bogus'\nUsage: ploverix", ""},
        {"no such folder", {"-t", "-o", out, base.path() + "/nothing"}, 2, "no such folder: ", ""},
        {"a file given as target", {"-t", "-o", out, base.path() + "/plain.txt"}, 2, "not a folder: ", ""},
        {"unknown drive letter (B: is never offered)", {"-t", "-o", out, "B:"}, 2, "unknown drive letter B:", ""},
        {"no target", {"-t", "-o", out}, 2, "no TARGET given", ""},
        {"--output that does not exist", {"-t", "-o", base.path() + "/nowhere", base.path() + "/a"}, 2, "--output: no such folder", ""},
        {"--compare with one report", {"--compare", base.path() + "/plain.txt"}, 2, "--compare needs two reports", ""},
        {"--sheet without --compare", {"--sheet", base.path() + "/x.xlsx", base.path() + "/a"}, 2, "--sheet goes with --compare", ""},
        {"--help", {"--help"}, 0, "", "Usage: ploverix [OPTION]... TARGET...\n"},
        {"-h", {"-h"}, 0, "", "--hard-links-once"},
        {"--version: the package's version", {"--version"}, 0, "", "ploverix (Ploverix) Version " PLOVERIX_VERSION "\n"},
        {"-V", {"-V"}, 0, "", "ploverix (Ploverix) Version " PLOVERIX_VERSION "\n"},
        {"a folder, all written", {"-t", "-o", out, base.path() + "/a"}, 0, "1 target, 6 files", "Path.FileTypes.txt"},
        {"quiet: nothing but errors", {"-tq", "-o", out, base.path() + "/a"}, 0, "", ""},
        // One descriptor past the standard three: the mount table cannot be opened, which
        // is neither bad usage nor a folder outside every drive.
        {"out of descriptors, with --output", {"-t", "-w", "-o", out, base.path() + "/a"}, 1,
         "ploverix: the mount table could not be read: the system had no file descriptor left", "",
         withDescriptors(4)},
        {"out of descriptors, without --output", {"-t", base.path() + "/a"}, 1,
         "ploverix: the mount table could not be read: the system had no file descriptor left", "",
         withDescriptors(4)},
        {"out of descriptors, a drive letter", {"-t", "-o", out, "C:"}, 1, "the mount table could not be read", "",
         withDescriptors(4)},
        {"out of descriptors, --help says why there are no drives", {"--help"}, 0, "",
         "(none: the mount table could not be read: the system had no file descriptor left)",
         withDescriptors(4)},
        {"out of descriptors, --compare: the files are not to blame", {"--compare", base.path() + "/plain.txt", base.path() + "/plain.txt"},
         1, "plain.txt: cannot be read: the system had no file descriptor left", "", withDescriptors(4)},
        {"a report cut by the file-size limit names the folder as given", {"-t", "-o", out, base.path() + "/b"}, 1,
         "ploverix: Could not write file for " + base.path().toUtf8() + "/b\n", "", {"prlimit", "--fsize=100"}},
        {"the list of reports cannot reach standard output", {"-t", "-o", out, base.path() + "/a"}, 1,
         "the list of the reports written could not be written to standard output", "",
         {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"}},
        {"the table cannot reach standard output", {"--format=tsv", base.path() + "/a"}, 1,
         "ploverix: the table could not be written to standard output: No space left on device\n", "",
         {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"}},
        {"--compare's table cannot reach standard output", {"--compare", out + "/Path.FileTypes.txt", out + "/Path.FileTypes.txt"},
         1, "ploverix: the table of changes could not be written to standard output: No space left on device\n", "",
         {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"}},
        {"--help cannot reach standard output", {"--help"}, 1,
         "ploverix: standard output could not be written: No space left on device\n", "",
         {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"}},
        {"--version cannot reach standard output", {"--version"}, 1,
         "ploverix: standard output could not be written: No space left on device\n", "",
         {"sh", "-c", "exec \"$0\" \"$@\" >/dev/full"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const term::Ran r = term::run(row.args, row.wrapper);
        EXPECT_EQ(r.code, row.code) << r.err.constData();
        if (!row.err.isEmpty()) EXPECT_TRUE(r.err.contains(row.err)) << r.err.constData();
        else EXPECT_TRUE(r.err.isEmpty()) << r.err.constData();
        if (!row.out.isEmpty()) EXPECT_TRUE(r.out.contains(row.out)) << r.out.constData();
        else EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
        if (row.code == 2 && !row.args.isEmpty()) EXPECT_TRUE(r.err.contains("Usage: ploverix [OPTION]... TARGET..."));
        if (row.code != 2) EXPECT_FALSE(r.err.contains("Usage: ploverix")) << r.err.constData();
        // Messages name folders as Linux paths, never in the window's drive form.
        EXPECT_FALSE(QRegularExpression("\\b[A-Z]:\\\\").match(QString::fromUtf8(r.err)).hasMatch()) << r.err.constData();
    }
}

// Catches: --help whose synopsis leaves out a form of the command (--merge) that the
// usage shown after a wrong option names.
TEST(TerminalCommandLine, HelpNamesEveryFormTheUsageNames) {
    const term::Ran wrong = term::run({"--bogus"});
    ASSERT_EQ(wrong.code, 2) << wrong.err.constData();
    const qsizetype from = wrong.err.indexOf("Usage: "), to = wrong.err.indexOf("Try 'ploverix --help'");
    ASSERT_TRUE(from >= 0 && to > from) << wrong.err.constData();
    const QByteArray forms = wrong.err.mid(from, to - from);
    EXPECT_EQ(forms.count('\n'), 3) << forms.constData();
    const term::Ran help = term::run({"--help"});
    ASSERT_EQ(help.code, 0) << help.err.constData();
    EXPECT_TRUE(help.out.startsWith(forms)) << help.out.left(300).constData();
}

// Catches: a report cut short by a failed write (the file-size limit) listed on standard
// output as written, the whole report of an earlier target counted among the cut ones,
// and a workbook whose last save failed listed as if it held every sheet.
TEST(TerminalCommandLine, AReportCutShortIsNotListedAsWritten) {
    QTemporaryDir base;
    tree(base.path());
    struct Row {
        const char* name;
        const char* limit;
        QStringList listed;     // on standard output, in order
        const char* cut;        // the report named on standard error as cut short
        qint64 cutSize;         // what the limit leaves of it on the disk
    } rows[] = {
        {"nothing may be written", "--fsize=0", {}, "Path.FileTypes.txt", 0},
        {"the head is cut", "--fsize=100", {}, "Path.FileTypes.txt", 100},
        // a's report (under 1,000 bytes) is whole, b's (some 6,000) is not.
        {"the second target's report is cut", "--fsize=2000", {"Path.FileTypes.txt"}, "Path-1.FileTypes.txt", 2000},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir out;
        const term::Ran r = term::run({"-t", "-o", out.path(), base.path() + "/a", base.path() + "/b"},
                                      {"prlimit", row.limit});
        EXPECT_EQ(r.code, 1) << r.err.constData();
        QByteArray listed;
        for (const QString& name : row.listed) listed += (out.path() + "/" + name + "\n").toUtf8();
        EXPECT_EQ(r.out, listed);
        const QString cut = out.path() + "/" + row.cut;
        EXPECT_TRUE(r.err.contains(("ploverix: " + cut + " was cut short by a failed write: it is not a whole report").toUtf8()))
            << r.err.constData();
        // What the failed write left stays, as in the window, without an End line.
        EXPECT_EQ(QFileInfo(cut).size(), row.cutSize);
        EXPECT_FALSE(term::readAll(cut).contains("End Time: "));
        for (const QString& name : row.listed) EXPECT_TRUE(term::readAll(out.path() + "/" + name).contains("End Time: "));
    }
    // The workbook's last save (some 10 KB) fails; what stays is an earlier save (some
    // 4 KB, after the first target), when there was one: never listed as written.
    QTemporaryDir out;
    const term::Ran r = term::run({"-w", "-o", out.path(), base.path() + "/a", base.path() + "/b"}, {"prlimit", "--fsize=6000"});
    EXPECT_EQ(r.code, 1) << r.err.constData();
    EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
    const QString book = out.path() + "/Book1.FileTypes.xlsx";
    if (QFileInfo::exists(book))
        EXPECT_TRUE(r.err.contains(("ploverix: " + book + " is not whole: it holds the sheets of its last good save only").toUtf8()))
            << r.err.constData();
}

// Catches: an ordinary user's run reporting success when no report could be written,
// and folders the user may not read passing unmentioned.
TEST(TerminalCommandLine, AsAnOrdinaryUser) {
    const std::vector<std::string> user = child::unprivileged();
    if (user.empty()) GTEST_SKIP() << "not root: no other user to run as";
    QTemporaryDir base;
    tree(base.path());
    QDir().mkpath(base.path() + "/a/locked/inner");
    term::writeFile(base.path() + "/a/locked/secret.txt", "s");
    QDir().mkpath(base.path() + "/theirs");
    QDir().mkpath(base.path() + "/mine");
    ::chmod(base.path().toUtf8().constData(), 0755);
    ::chmod((base.path() + "/a/locked").toUtf8().constData(), 0700);
    ::chmod((base.path() + "/mine").toUtf8().constData(), 0777);
    const term::Ran readable = term::run({"-t", "-o", base.path() + "/mine", base.path() + "/a"}, user);
    if (readable.err.contains("setpriv")) GTEST_SKIP() << readable.err.constData();
    // A folder that could not be read is a run that could not count everything.
    EXPECT_EQ(readable.code, 1) << readable.err.constData();
    EXPECT_TRUE(readable.err.contains("6 files, 5 types, ")) << readable.err.constData();
    EXPECT_TRUE(readable.err.contains("1 folder could not be read")) << readable.err.constData();
    // The same where the walk lists each folder itself, without read-ahead.
    const term::Ran alone = term::run({"-t", "-o", base.path() + "/mine", base.path() + "/a"}, user,
                                      {"PLOVERIX_WALK_THREADS=1"});
    EXPECT_TRUE(alone.err.contains("6 files, 5 types, ") && alone.err.contains("1 folder could not be read"))
        << alone.err.constData();

    const term::Ran unwritable = term::run({"-t", "-o", base.path() + "/theirs", base.path() + "/a"}, user);
    EXPECT_EQ(unwritable.code, 1) << unwritable.err.constData();
    EXPECT_TRUE(unwritable.err.contains("cannot write into")) << unwritable.err.constData();
    EXPECT_TRUE(QDir(base.path() + "/theirs").isEmpty());
}

// Catches: a user whose documents folder cannot be made (a home that is not there, or
// not theirs to write, as for system users in cron) told that the program's folder is
// on no drive, instead of which folder could not be made and why.
TEST(TerminalCommandLine, AReportsFolderThatCannotBeMadeIsNamed) {
    const std::vector<std::string> user = child::unprivileged();
    if (user.empty()) GTEST_SKIP() << "not root: no other user to run as";
    QTemporaryDir base;
    tree(base.path());
    ::chmod(base.path().toUtf8().constData(), 0755);
    QDir().mkpath(base.path() + "/roots");  // root's, as the user's home may be
    term::writeFile(base.path() + "/filed/Documents", "not a folder");
    struct Case {
        QString home, cannotMake, why;
    } cases[] = {
        {base.path() + "/gone", base.path() + "/gone", ": Permission denied"},
        {base.path() + "/roots", base.path() + "/roots/Documents", ": Permission denied"},
        {base.path() + "/filed", base.path() + "/filed/Documents/Ploverix", base.path() + "/filed/Documents is not a folder"},
    };
    for (const Case& c : cases) {
        // The program's own folder is not the user's to write, so the reports go below the home.
        const term::Ran r = term::run({"-t", base.path() + "/a"}, user, {"HOME=" + c.home, "XDG_CONFIG_HOME="});
        if (r.err.contains("setpriv")) GTEST_SKIP() << r.err.constData();
        EXPECT_EQ(r.code, 1) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty()) << r.out.constData();
        const QByteArray said = ("ploverix: cannot write into " + c.home +
                                 "/Documents/Ploverix: the folder could not be made (" +
                                 (c.why.startsWith(":") ? c.cannotMake + c.why : c.why) +
                                 "); no report can be written there, no target was processed")
                                    .toUtf8();
        EXPECT_TRUE(r.err.startsWith(said)) << r.err.constData();
        EXPECT_FALSE(QFileInfo::exists(c.cannotMake));
    }
}

// Catches: progress that floods a log with rewritten lines (or says nothing) when
// standard error is a file, and a summary that does not add the targets up.
TEST(TerminalCommandLine, ProgressIsOneLinePerTargetWithoutATerminal) {
    QTemporaryDir base;
    tree(base.path());
    const term::Ran r = term::run({"-t", "-o", base.path(), base.path() + "/a", base.path() + "/b"});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    EXPECT_FALSE(r.err.contains('\r'));
    EXPECT_FALSE(r.err.contains('\x1b'));
    const QList<QByteArray> lines = r.err.trimmed().split('\n');
    ASSERT_EQ(lines.size(), 3) << r.err.constData();
    EXPECT_TRUE(lines[0].startsWith(("ploverix: " + base.path() + "/a: 6 files, 5 types, 4,015 bytes (3.9 KiB) in ").toUtf8()))
        << lines[0].constData();
    EXPECT_TRUE(lines[1].startsWith(("ploverix: " + base.path() + "/b: 130 files, 120 types, 8,385 bytes").toUtf8()))
        << lines[1].constData();
    EXPECT_TRUE(lines[2].startsWith("ploverix: 2 targets, 136 files, 125 types, 12,400 bytes (12.1 KiB) in "))
        << lines[2].constData();
}

// Catches: a summary that adds up the targets' counts of types, so a type found in
// two targets (in any letter case) counts twice and a folder given twice doubles them.
TEST(TerminalCommandLine, SummaryCountsATypeOfSeveralTargetsOnce) {
    QTemporaryDir base;
    tree(base.path());
    // Types of a (txt, none, jpeg, log, äöü) in other cases, and one type a lacks.
    term::writeFile(base.path() + "/c/x.TXT", "1");
    term::writeFile(base.path() + "/c/y.Jpeg", "1");
    term::writeFile(base.path() + "/c/NOTES", "1");
    term::writeFile(base.path() + "/c/z.äöÜ", "1");
    term::writeFile(base.path() + "/c/w.new", "1");
    struct Case {
        QStringList targets;
        QByteArray summary;
    } cases[] = {
        {{"a", "a"}, "ploverix: 2 targets, 12 files, 5 types, 8,030 bytes"},
        {{"a", "c"}, "ploverix: 2 targets, 11 files, 6 types, 4,020 bytes"},
        {{"c", "a", "b", "a"}, "ploverix: 4 targets, 147 files, 126 types, 16,420 bytes"},
    };
    for (const Case& c : cases) {
        QStringList args{"--format=tsv"};
        for (const QString& t : c.targets) args << base.path() + "/" + t;
        const term::Ran r = term::run(args);
        ASSERT_EQ(r.code, 0) << r.err.constData();
        const QList<QByteArray> lines = r.err.trimmed().split('\n');
        EXPECT_TRUE(lines.last().startsWith(c.summary)) << c.targets.join(' ').toStdString() << "\n"
                                                        << r.err.constData();
    }
}

// Catches: no in-place progress on a terminal, or one that leaves its line behind
// instead of giving way to the target's finished line.
TEST(TerminalCommandLine, ProgressIsRewrittenInPlaceOnATerminal) {
    QTemporaryDir base;
    tree(base.path());
    int master = -1;
    struct winsize size = {};
    size.ws_col = 200;  // room for the whole line, temporary folder's name and all
    size.ws_row = 24;
    const pid_t pid = ::forkpty(&master, nullptr, nullptr, &size);
    ASSERT_GE(pid, 0) << "forkpty: " << std::strerror(errno);
    if (pid == 0) {
        ::unsetenv("DISPLAY");
        ::unsetenv("QT_QPA_PLATFORM");
        const std::string exe = term::programPath().toStdString(), dir = base.path().toStdString();
        const std::string target = dir + "/b";
        ::execl(exe.c_str(), exe.c_str(), "-t", "-o", dir.c_str(), target.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    QByteArray heard;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) heard.append(buffer, n);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << heard.constData();
    const QByteArray inPlace = "\r\x1b[K1/1 " + (base.path() + "/b: ").toUtf8();
    EXPECT_TRUE(heard.contains(inPlace)) << heard.constData();
    // The line is cleared before the finished target's line.
    EXPECT_TRUE(heard.contains("\r\x1b[Kploverix: " + (base.path() + "/b: 130 files").toUtf8())) << heard.constData();
}

// Catches: --hard-links-once counting a file again under its further names (or losing
// the first one), and the default no longer counting every name as the window does.
TEST(TerminalCommandLine, HardLinksOnceCountsAFileOnce) {
    QTemporaryDir base;
    term::writeFile(base.path() + "/t/x/data.bin", QByteArray(1000, 'd'));
    term::writeFile(base.path() + "/t/solo.bin", QByteArray(10, 's'));
    ASSERT_EQ(::link((base.path() + "/t/x/data.bin").toUtf8(), (base.path() + "/t/other.bin").toUtf8()), 0);
    ASSERT_EQ(::link((base.path() + "/t/x/data.bin").toUtf8(), (base.path() + "/t/x/third.BIN").toUtf8()), 0);
    struct Row {
        const char* name;
        QStringList options;
        const char* summary;
        const char* threads;  // the walk read ahead on worker threads, or on its own one
    } rows[] = {
        {"every name counts", {}, " has 3,010 bytes in 4 files", "4"},
        {"each file once", {"--hard-links-once"}, " has 1,010 bytes in 2 files", "4"},
        {"each file once, walked on one thread", {"--hard-links-once"}, " has 1,010 bytes in 2 files", "1"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir out;
        const term::Ran r = term::run(QStringList{"-tq", "-o", out.path()} + row.options + QStringList{base.path() + "/t"},
                                      {}, {QStringLiteral("PLOVERIX_WALK_THREADS=") + row.threads});
        ASSERT_EQ(r.code, 0) << r.err.constData();
        const QByteArray report = term::readAll(out.path() + "/Path.FileTypes.txt");
        EXPECT_TRUE(report.contains(row.summary)) << report.constData();
    }
}

}  // namespace
