// Paths on the command line as the shell hands them over: bytes that are not UTF-8, and
// folders longer than PATH_MAX. Every such folder is one the walk itself can enter, so
// the command line must reach it too.
#include "terminal/TerminalTestSupport.h"

#include "support/ChildRun.h"

#include <gtest/gtest.h>

#include <climits>
#include <sys/stat.h>

namespace {

bool existsBytes(const QByteArray& path) {
    struct stat st {};
    return ::lstat(path.constData(), &st) == 0;
}

// A chain of `levels` folders of 200-byte names below `base`, a 5-byte x.txt in the
// last; its path.
QByteArray deepFolder(const QByteArray& base, int levels) {
    int fd = ::open(base.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QByteArray path = base;
    for (int i = 0; i < levels && fd >= 0; ++i) {
        const QByteArray name = QByteArray(200, 'd') + QByteArray::number(i);
        ::mkdirat(fd, name.constData(), 0755);
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += '/' + name;
    }
    if (fd < 0) return {};
    const int file = ::openat(fd, "x.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    const bool written = file >= 0 && ::write(file, "hello", 5) == 5;
    if (file >= 0) ::close(file);
    ::close(fd);
    return written ? path : QByteArray();
}

// Catches: arguments decoded by the locale, so that a byte that is not UTF-8 becomes
// U+FFFD and the folder, report or sheet it names is "no such" one, or a report is
// written under another name than the one listed.
TEST(TerminalPaths, NamesWhoseBytesAreNotUtf8) {
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    term::writeFile(dir.path() + "/plain/a.txt", "123");
    for (const char* folder : {"/bad\xff", "/out1", "/out2\xfe", "/out3"}) ::mkdir(base + folder, 0755);
    ::mkdir(base + "/bad\xff/sub\x80", 0755);
    const int fd = ::open(base + "/bad\xff/sub\x80/x\xc0.txt", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_TRUE(fd >= 0 && ::write(fd, "hello", 5) == 5);
    ::close(fd);
    ASSERT_EQ(term::runBytes({"-tq", "-o", base + "/out3", base + "/plain"}).code, 0);
    ASSERT_EQ(::rename(base + "/out3/Path.FileTypes.txt", base + "/rep\xfd.txt"), 0);
    const term::Ran part = term::runBytes({"--format=json", "-q", base + "/plain"});
    ASSERT_EQ(part.code, 0) << part.err.constData();
    const int partFd = ::open(base + "/part\xfa.json", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_TRUE(partFd >= 0 && ::write(partFd, part.out.constData(), size_t(part.out.size())) == part.out.size());
    ::close(partFd);
    // Lists whose own names are not UTF-8, naming a target, a pattern and the part.
    const auto writeBytes = [](const QByteArray& path, const QByteArray& text) {
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        return fd >= 0 && ::write(fd, text.constData(), size_t(text.size())) == text.size() && ::close(fd) == 0;
    };
    ASSERT_TRUE(writeBytes(base + "/lines\xf8", base + "/plain\n"));
    ASSERT_TRUE(writeBytes(base + "/nuls\xf7", base + "/plain" + QByteArray(1, '\0')));
    ASSERT_TRUE(writeBytes(base + "/patterns\xf6", "*.txt\n"));
    ASSERT_TRUE(writeBytes(base + "/parts\xf5", base + "/part\xfa.json\n"));

    const struct {
        const char* name;
        std::vector<QByteArray> args;
        int code;
        QByteArray made;  // a file the run must have made, by its exact bytes
        QByteArray out;   // a text standard output holds
        QByteArray err;   // a text standard error holds
    } rows[] = {
        {"a target",
         {"-t", "--no-percentages", "-o", base + "/out1", base + "/bad\xff"},
         0,
         base + "/out1/Path.FileTypes.txt",
         base + "/out1/Path.FileTypes.txt\n",
         "ploverix: " + base + "/bad\xef\xbf\xbd: 1 file"},
        {"the --output folder",
         {"-t", "-o", base + "/out2\xfe", base + "/plain"},
         0,
         base + "/out2\xfe/Path.FileTypes.txt",
         base + "/out2\xfe/Path.FileTypes.txt\n",
         ""},
        {"--compare's reports and its --sheet",
         {"--compare", base + "/rep\xfd.txt", base + "/rep\xfd.txt", "--sheet", base + "/s\xfc.xlsx"},
         0,
         base + "/s\xfc.xlsx",
         "Type\tCount then\tBytes then\tCount now\tBytes now\tCount change\tBytes change\ntxt\t1\t3\t1\t3\t0\t0\n",
         ""},
        {"--merge's parts and its --sheet",
         {"--merge", base + "/part\xfa.json", "--sheet", base + "/m\xf9.xlsx"},
         0,
         base + "/m\xf9.xlsx",
         "\ntxt\t1\t3\t",
         ""},
        {"--name",
         {"-t", "-o", base + "/out3", "--name", "n\xfb", base + "/plain"},
         0,
         base + "/out3/n\xfb.FileTypes.txt",
         base + "/out3/n\xfb.FileTypes.txt\n",
         ""},
        {"--format's target column: the target as given",
         {"--format=tsv", base + "/bad\xff"},
         0,
         "",
         "\t" + base + "/bad\xff\n",
         ""},
        {"--format=json: the target as given, its stray byte escaped",
         {"--format=json", base + "/bad\xff"},
         0,
         "",
         "\"target\":\"" + base + "/bad\\udcff\"",
         ""},
        {"a target that is not there is named as far as it is text",
         {"-t", "-o", base + "/out1", base + "/none\xff"},
         2,
         "",
         "",
         "no such folder: " + base + "/none\xef\xbf\xbd"},
        {"--files-from's list",
         {"--format=tsv", "--files-from", base + "/lines\xf8"},
         0,
         "",
         "\t" + base + "/plain\n",
         ""},
        {"--files0-from's list",
         {"--format=tsv", "--files0-from=" + base + "/nuls\xf7"},
         0,
         "",
         "\t" + base + "/plain\n",
         ""},
        {"--exclude-from's patterns",
         {"--format=tsv", "--exclude-from", base + "/patterns\xf6", base + "/plain"},
         0,
         "",
         "share_of_volume\ttarget\n",
         "ploverix: " + base + "/plain: 0 files, 0 types"},
        {"--merge's list of parts",
         {"--merge", "--files-from", base + "/parts\xf5"},
         0,
         "",
         "\ntxt\t1\t3\t",
         ""},
        {"a list that is not there is named as far as it is text",
         {"-t", "--files-from", base + "/none\xf4"},
         2,
         "",
         "",
         "ploverix: --files-from: cannot read " + base + "/none\xef\xbf\xbd: No such file or directory\n"},
        {"an empty argument names no folder, not the current one",
         {"-t", "-o", base + "/out1", ""},
         2,
         "",
         "",
         "ploverix: no such folder: \n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const term::Ran r = term::runBytes(row.args);
        EXPECT_EQ(r.code, row.code) << r.err.constData();
        if (!row.made.isEmpty()) EXPECT_TRUE(existsBytes(row.made)) << row.made.constData();
        EXPECT_TRUE(r.out.contains(row.out)) << r.out.constData();
        EXPECT_TRUE(r.err.contains(row.err)) << r.err.constData();
    }
    // The walk below the folder counted what it held, by its own name mapping.
    const QByteArray report = term::readAll(QString::fromUtf8(base) + "/out1/Path.FileTypes.txt");
    EXPECT_TRUE(report.contains("\r\ntxt\t1\t5\r\n")) << report.constData();
}

// Any byte of `text` that would act on a terminal: a control character other than the
// line ends that close each line, DEL, or a C1 control in UTF-8.
bool holdsTerminalControls(const QByteArray& text) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        const unsigned char b = uchar(text[i]);
        if ((b < 0x20 && b != '\n') || b == 0x7f) return true;
        if (b == 0xc2 && i + 1 < text.size() && uchar(text[i + 1]) >= 0x80 && uchar(text[i + 1]) <= 0x9f) return true;
    }
    return false;
}

// Catches: a name holding a line feed, an escape sequence or a C1 control printed raw in
// the terminal's messages or in the list of reports on standard output, where it forges
// a line or drives the terminal; and a list a script reads line by line that no longer
// has one path a line.
TEST(TerminalPaths, NamesWithControlCharactersAreQuoted) {
    QTemporaryDir dir;
    const QString base = dir.path();
    const QByteArray b = QFile::encodeName(base);
    for (const QString& folder : {QString("a\nb"), QString("e\x1b[2Jx"), QString("c1") + QChar(0x9b) + "q"})
        term::writeFile(base + "/" + folder + "/f.txt", "12");
    QDir().mkpath(base + "/out");
    QDir().mkpath(base + "/o\nut");

    const struct {
        const char* name;
        QStringList args;
        int code;
        QByteArray out;  // the whole of standard output; null: not checked
        QByteArray err;  // a text standard error holds
    } rows[] = {
        {"a line feed in a target",
         {"-t", "-o", base + "/out", base + "/a\nb"},
         0,
         b + "/out/Path.FileTypes.txt\n",
         "ploverix: $'" + b + "/a\\nb': 1 file, 1 type, 2 bytes in "},
        {"an escape sequence in a target",
         {"-t", "-o", base + "/out", base + "/e\x1b[2Jx"},
         0,
         {},
         "ploverix: $'" + b + "/e\\033[2Jx': 1 file"},
        {"a C1 control in a target",
         {"-t", "-o", base + "/out", base + "/c1" + QChar(0x9b) + "q"},
         0,
         {},
         "ploverix: $'" + b + "/c1\\xc2\\x9bq': 1 file"},
        {"a line feed in the reports' folder: still one path a line",
         {"-t", "-o", base + "/o\nut", base + "/out"},
         0,
         "$'" + b + "/o\\nut/Path.FileTypes.txt'\n",
         ""},
        {"an escape in --name",
         {"-t", "-o", base + "/o\nut", "--name", "n\x1bm", base + "/out"},
         0,
         "$'" + b + "/o\\nut/n\\033m.FileTypes.txt'\n",
         ""},
        {"a target that is not there",
         {"-t", "-o", base + "/out", base + "/no\nsuch"},
         2,
         "",
         "ploverix: no such folder: $'" + b + "/no\\nsuch'\n"},
        {"a list file that is not there",
         {"-t", "--files-from", base + "/li\x1bst"},
         2,
         "",
         "ploverix: --files-from: cannot read $'" + b + "/li\\033st': "},
        {"an unknown option as it was typed",
         {"--x\x1b[2J", base + "/out"},
         2,
         "",
         "ploverix: unknown option 'x\\x1b[2J'\n"},
        {"a value an option refuses",
         {"--format=a\nb", base + "/out"},
         2,
         "",
         "ploverix: --format: unknown format 'a\\x0ab' (tsv, csv or json)\n"},
        {"a report --compare cannot read",
         {"--compare", base + "/x\ny", base + "/out/Path.FileTypes.txt"},
         2,
         "",
         "ploverix: $'" + b + "/x\\ny': not a report of this program: no such file\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const term::Ran r = term::run(row.args);
        EXPECT_EQ(r.code, row.code) << r.err.constData();
        if (!row.out.isNull()) EXPECT_EQ(r.out, row.out);
        EXPECT_TRUE(r.err.contains(row.err)) << r.err.constData();
        EXPECT_FALSE(holdsTerminalControls(r.out)) << r.out.constData();
        EXPECT_FALSE(holdsTerminalControls(r.err)) << r.err.constData();
    }
    // The reports' names on disk keep the names' bytes.
    EXPECT_TRUE(QFileInfo::exists(base + "/o\nut/n\x1bm.FileTypes.txt"));

    // A folder below the target that cannot be read is named the same way.
    const std::vector<std::string> user = child::unprivileged();
    if (user.empty()) return;
    ::chmod(b.constData(), 0755);
    QDir().mkpath(base + "/u/lo\ncked/in");
    ::chmod(QFile::encodeName(base + "/u/lo\ncked").constData(), 0700);
    const term::Ran r = term::run({"--format=tsv", base + "/u"}, user);
    if (r.err.contains("setpriv")) return;
    EXPECT_EQ(r.code, 1);
    EXPECT_TRUE(r.err.contains("ploverix: cannot read folder $'" + b + "/u/lo\\ncked'\n")) << r.err.constData();
    EXPECT_FALSE(holdsTerminalControls(r.err)) << r.err.constData();
}

// Catches: a folder longer than PATH_MAX refused as "no such folder" (a stat of the
// whole path) or given no report (a free-space query of the whole path), though the walk
// handles such folders, up to near the layer's path limit.
TEST(TerminalPaths, FoldersLongerThanPathMax) {
    const struct {
        const char* name;
        int levels;
    } rows[] = {{"some 6,000 bytes", 30}, {"some 31,000 bytes, near the path limit", 154}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        QTemporaryDir dir;
        const QByteArray base = QFile::encodeName(dir.path());
        ::mkdir(base + "/out", 0755);
        const QByteArray deep = deepFolder(base, row.levels);
        ASSERT_GT(deep.size(), PATH_MAX);
        const term::Ran r = term::runBytes({"-t", "--no-percentages", "-o", base + "/out", deep});
        EXPECT_EQ(r.code, 0) << r.err.left(300).constData();
        EXPECT_EQ(r.out, base + "/out/Path.FileTypes.txt\n");
        const QByteArray report = term::readAll(dir.path() + "/out/Path.FileTypes.txt");
        EXPECT_TRUE(report.contains(" has 5 bytes in 1 file\r\nType\tCount\tBytes\r\ntxt\t1\t5\r\n"))
            << report.right(300).constData();
    }
}

// Catches: an --output folder that takes no file (a kernel file system, which even root
// cannot write to) passing the permission check and each target then failing with a
// message that names neither the folder nor why; and the check leaving a file behind.
TEST(TerminalPaths, OutputFoldersThatTakeNoFile) {
    QTemporaryDir dir;
    term::writeFile(dir.path() + "/t/a.txt", "123");
    QDir().mkpath(dir.path() + "/out");
    const struct {
        const char* folder;
        int code;
        QByteArray err;
    } rows[] = {
        // Root passes every permission check: the file system itself says no.
        {"/proc", 1,
         ::geteuid() == 0 ? "ploverix: cannot write into /proc: its file system takes no new files; no report "
                            "can be written there, no target was processed\n"
                          : "ploverix: cannot write into /proc: "},
        {"/sys", 1, "ploverix: cannot write into /sys: "},
        {"", 0, ""},  // the test's own folder: written, and nothing else in it
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.folder);
        const QString out = *row.folder ? QString(row.folder) : dir.path() + "/out";
        const term::Ran r = term::run({"-tq", "-o", out, dir.path() + "/t"});
        EXPECT_EQ(r.code, row.code) << r.err.constData();
        EXPECT_TRUE(r.err.startsWith(row.err)) << r.err.constData();
        EXPECT_FALSE(r.err.contains("program's folder")) << r.err.constData();
    }
    EXPECT_EQ(QDir(dir.path() + "/out").entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              QStringList{"Path.FileTypes.txt"});
}

}  // namespace
