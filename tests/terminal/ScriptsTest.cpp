// The program in scripts and pipelines, run as a user runs it: the table on standard
// output, targets from lists, patterns left out, reports of a chosen name, folders that
// could not be read, and parts of separate runs merged into the whole.
#include "terminal/TerminalTestSupport.h"

#include "runs/excel/WorkbookDump.h"
#include "support/ChildRun.h"
#include "system/services/LinuxServices.h"
#include "system/services/WinPath.h"
#include "terminal/TerminalRun.h"

#include <gtest/gtest.h>

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <fcntl.h>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// python3 runs `script` on `input`; its standard output.
QByteArray python(const QString& script, const QByteArray& input) {
    QProcess p;
    p.start("/usr/bin/python3", {"-c", script});
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(60000);
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    return p.readAllStandardOutput();
}

void smallTree(const QString& root) {
    term::writeFile(root + "/a/one.txt", "12345");
    term::writeFile(root + "/a/Two.TXT", "123");
    term::writeFile(root + "/a/sub/photo.jpeg", QByteArray(4000, 'j'));
    term::writeFile(root + "/a/sub/cache/x.tmp", QByteArray(100, 't'));
    term::writeFile(root + "/a/junk.tmp", QByteArray(50, 't'));
    term::writeFile(root + "/b/c.log", "ll");
}

QStringList folderFiles(const QString& dir) { return QDir(dir).entryList(QDir::Files | QDir::Hidden); }

// Catches: a table that is not on standard output (or is mixed with the list of reports
// or the progress), reports written that were not asked for, a JSON a reader refuses.
TEST(Scripts, FormatPrintsTheTableOnStandardOutputAndWritesOnlyTheReportsAskedFor) {
    QTemporaryDir base;
    smallTree(base.path());
    const QString out = base.path() + "/out";
    QDir().mkpath(out);
    const QString a = base.path() + "/a";

    const term::Ran tsv = term::run({"--format=tsv", "-o", out, a});
    ASSERT_EQ(tsv.code, 0) << tsv.err.constData();
    EXPECT_TRUE(tsv.out.startsWith("type\tcount\tbytes\tbytes_on_disk\tshare_of_files\tshare_of_volume\ttarget\n"));
    const QList<QByteArray> lines = tsv.out.split('\n');
    ASSERT_EQ(lines.size(), 5);  // header, jpeg, tmp, TXT, and the piece after the last LF
    EXPECT_TRUE(lines[1].startsWith("jpeg\t1\t4000\t")) << lines[1].constData();
    EXPECT_TRUE(lines[2].startsWith("tmp\t2\t150\t")) << lines[2].constData();
    EXPECT_TRUE(lines[3].startsWith("txt\t2\t8\t") || lines[3].startsWith("TXT\t2\t8\t")) << lines[3].constData();
    EXPECT_TRUE(lines[3].endsWith("\t" + a.toUtf8()));
    EXPECT_TRUE(folderFiles(out).isEmpty()) << folderFiles(out).join(' ').toStdString();

    // With -t the report comes too, listed on standard error: the table stays alone.
    const term::Ran csv = term::run({"--format=csv", "-t", "-o", out, a});
    ASSERT_EQ(csv.code, 0) << csv.err.constData();
    EXPECT_TRUE(csv.out.startsWith("type,count,bytes,bytes_on_disk,share_of_files,share_of_volume,target\n"));
    EXPECT_EQ(folderFiles(out), QStringList{"Path.FileTypes.txt"});
    EXPECT_TRUE(csv.err.contains((out + "/Path.FileTypes.txt\n").toUtf8())) << csv.err.constData();
    EXPECT_FALSE(csv.out.contains("FileTypes"));

    const term::Ran json = term::run({"--format=json", a, base.path() + "/b"});
    ASSERT_EQ(json.code, 0) << json.err.constData();
    EXPECT_EQ(python(R"(
import sys, json, socket
d = json.load(sys.stdin)
for t in d["targets"]:
    assert t["host"] == socket.gethostname() and t["complete"] and t["version"], t
    assert t["volume"]["serial"] and t["volume"]["file_system"] and t["time"].endswith("Z"), t
    assert sum(r["count"] for r in t["rows"]) == t["files"] and sum(r["bytes"] for r in t["rows"]) == t["bytes"]
    print(t["target"].rsplit("/", 1)[1], t["files"], t["bytes"], [r["type"].lower() for r in t["rows"]])
print(d["end"])
)",
                     json.out),
              "a 5 4158 ['jpeg', 'tmp', 'txt']\nb 1 2 ['log']\n{'targets': 2, 'complete': True}\n");
}

// Catches: --top that drops the rest instead of summing it, or needs --format.
TEST(Scripts, TopAloneGivesAQuickTable) {
    QTemporaryDir base;
    smallTree(base.path());
    const term::Ran r = term::run({"--top", "1", base.path() + "/a"});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    const QList<QByteArray> lines = r.out.split('\n');
    ASSERT_EQ(lines.size(), 4) << r.out.constData();
    EXPECT_TRUE(lines[1].startsWith("jpeg\t1\t4000\t"));
    EXPECT_TRUE(lines[2].startsWith("(2 other types)\t4\t158\t")) << lines[2].constData();
}

// Catches: excluded entries counted or entered, a pattern on a path matched on the name,
// reports that do not say what was left out, --compare refusing such a report, a plain
// run's report changed by the new line.
TEST(Scripts, ExcludedEntriesAreLeftOutAndTheReportsSaySo) {
    QTemporaryDir base;
    smallTree(base.path());
    const QString out = base.path() + "/out";
    QDir().mkpath(out);
    const QString a = base.path() + "/a";
    term::writeFile(base.path() + "/patterns", "# build litter\n\nsub/cache/\n");
    const term::Ran r = term::run({"-t", "-q", "--format=tsv", "--exclude=*.tmp", "--exclude-from=" + base.path() + "/patterns",
                                   "--exclude", "one.*", "-o", out, a});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    const QList<QByteArray> lines = r.out.split('\n');
    ASSERT_EQ(lines.size(), 4) << r.out.constData();
    EXPECT_TRUE(lines[1].startsWith("jpeg\t1\t4000\t"));
    EXPECT_TRUE(lines[2].startsWith("TXT\t1\t3\t")) << lines[2].constData();
    const QByteArray report = term::readAll(out + "/Path.FileTypes.txt");
    EXPECT_TRUE(report.contains("   File system: ") &&
                report.contains("\r\n   Excluded: *.tmp, sub/cache/, one.*\r\n   "))
        << report.constData();
    EXPECT_TRUE(report.contains("has 4,003 bytes in 2 files\r\n")) << report.constData();

    // A part says what its walk left out, and a merge keeps that for each of its parts.
    const term::Ran part = term::run({"--format=json", "-q", "--exclude=*.tmp", "--exclude", "sub/", a});
    ASSERT_EQ(part.code, 0) << part.err.constData();
    term::writeFile(base.path() + "/part.json", part.out);
    const term::Ran merged = term::run({"--merge", "--format=json", base.path() + "/part.json"});
    EXPECT_EQ(python(R"(
import sys, json
parts = sys.stdin.read().split("\n\n")
print(json.loads(parts[0])["targets"][0]["excluded"], json.loads(parts[1])["targets"][0]["sources"][0]["excluded"])
)",
                     part.out + "\n\n" + merged.out),
              "['*.tmp', 'sub/'] ['*.tmp', 'sub/']\n");

    // The workbook's sheet names them in its head too, the table one row further down.
    const term::Ran w = term::run({"-w", "-q", "--exclude=*.tmp", "-o", out, a});
    ASSERT_EQ(w.code, 0) << w.err.constData();
    if (testing_files::haveWorkbookReader()) {
        const QJsonObject cells = testing_files::dumpWorkbook(out + "/Book1.FileTypes.xlsx")["sheets"][0]["cells"].toObject();
        EXPECT_EQ(cells["A7"]["value"].toString(), "   Excluded: *.tmp");
        EXPECT_TRUE(cells["A8"]["value"].toString().endsWith(" has 4,008 bytes in 3 files"));
        EXPECT_EQ(cells["A9"]["value"].toString(), "Type");
    }

    // Both reports compare with one written without patterns.
    const term::Ran plain = term::run({"-t", "-q", "-o", out, a});
    ASSERT_EQ(plain.code, 0);
    EXPECT_FALSE(term::readAll(out + "/Path-0.FileTypes.txt").contains("Excluded"));
    const term::Ran cmp = term::run({"--compare", out + "/Path.FileTypes.txt", out + "/Path-0.FileTypes.txt"});
    EXPECT_EQ(cmp.code, 0) << cmp.err.constData();
    EXPECT_TRUE(cmp.out.contains("\ntmp\t0\t0\t2\t150\t2\t150\n")) << cmp.out.constData();
}

// Catches: list entries split at blanks, a NUL list split at newlines, standard input
// not read for "-", lists combined with operands.
TEST(Scripts, TargetsComeFromLists) {
    QTemporaryDir base;
    term::writeFile(base.path() + "/with space/a.txt", "1");
    term::writeFile(base.path() + "/new\nline/b.log", "22");
    term::writeFile(base.path() + "/list", (base.path() + "/with space\n\n" + base.path() + "/with space\n").toUtf8());
    term::writeFile(base.path() + "/list0", (base.path() + "/new\nline").toUtf8() + '\0' +
                                                (base.path() + "/with space").toUtf8() + '\0');
    const term::Ran lines = term::run({"--format=csv", "--files-from=" + base.path() + "/list"});
    ASSERT_EQ(lines.code, 0) << lines.err.constData();
    EXPECT_EQ(lines.out.count("txt,1,1,"), 2) << lines.out.constData();
    const term::Ran nul = term::run({"--format=csv", "--files0-from", base.path() + "/list0"});
    ASSERT_EQ(nul.code, 0) << nul.err.constData();
    EXPECT_TRUE(nul.out.contains("\nlog,1,2,") && nul.out.contains(",\"" + base.path().toUtf8() + "/new\nline\"\n"))
        << nul.out.constData();

    QProcess p;
    p.setProcessEnvironment(term::terminalEnvironment(base.path()));
    p.start(term::programPath(), {"--format=tsv", "--files-from", "-"});
    p.write((base.path() + "/with space\n").toUtf8());
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(60000));
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
    EXPECT_TRUE(p.readAllStandardOutput().contains("txt\t1\t1\t"));
}

// Catches: usage faults taken for runs (or the other way round); each is status 2 and
// says which option.
TEST(Scripts, BadUsageOfTheNewOptions) {
    QTemporaryDir base;
    term::writeFile(base.path() + "/t/a.txt", "1");
    const QString t = base.path() + "/t";
    struct Case {
        QStringList args;
        const char* says;
    };
    const std::vector<Case> cases = {
        {{"--format=xml", t}, "--format: unknown format 'xml'"},
        {{"--top", "0", t}, "--top: not a number of rows"},
        {{"--top=ten", t}, "--top: not a number of rows"},
        {{"--files-from", base.path() + "/none"}, "--files-from: cannot read"},
        {{"--files-from", t + "/a.txt", t}, "no operand may be given beside it"},
        {{"--files-from", t + "/a.txt", "--files0-from", t + "/a.txt"}, "exclude each other"},
        {{"--exclude=", t}, "--exclude: an empty pattern"},
        {{"--exclude-from", base.path() + "/none", t}, "--exclude-from: cannot read"},
        {{"--name=", t}, "--name: the name is empty"},
        {{"--name=a/b", t}, "--name: a name holds no \"/\""},
        {{"-w", "--name=a:b", t}, "--name: a:b cannot name the workbook's sheets (a sheet name cannot hold any of"},
        {{"-w", "--name=" + QString(30, 'n'), t, t}, "(a sheet name has at most 31 characters)"},
        {{"--merge"}, "--merge needs the parts"},
        {{"--merge", "-t", t}, "--merge takes no option of a run (--text)"},
        {{"--merge", "--sheet=", t}, "--sheet needs a file name"},
        {{"--merge", "--exclude=x", t}, "--merge takes no option of a run (--exclude)"},
        {{"--compare", "--format=csv", t, t}, "--compare takes no option of a run (--format)"},
        {{"--sheet", "x.xlsx", t}, "--sheet goes with --compare or --merge"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const term::Ran r = term::run(c.args);
        EXPECT_EQ(r.code, 2);
        EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
        EXPECT_TRUE(r.out.isEmpty());
    }
}

// Catches: the name not used, a second target over the first's name, the "-k" rule
// not applied to a name taken already.
TEST(Scripts, ReportsTakeTheNameGiven) {
    QTemporaryDir base;
    smallTree(base.path());
    const QString out = base.path() + "/out";
    term::writeFile(out + "/home-2027-01-03.FileTypes.txt", "someone else's");
    const term::Ran r =
        term::run({"-t", "-o", out, "--name=home-2027-01-03", base.path() + "/a", base.path() + "/b"});
    ASSERT_EQ(r.code, 0) << r.err.constData();
    EXPECT_EQ(term::readAll(out + "/home-2027-01-03.FileTypes.txt"), "someone else's");
    QStringList files = folderFiles(out);
    files.sort();
    // The first target takes the next free name, the second its own numbered one.
    EXPECT_EQ(files, (QStringList{"home-2027-01-03-0.FileTypes.txt", "home-2027-01-03-1.FileTypes.txt",
                                  "home-2027-01-03.FileTypes.txt"}));
    EXPECT_TRUE(term::readAll(out + "/home-2027-01-03-1.FileTypes.txt").contains("\r\nlog\t1\t2\t"));
}

// Catches: unreadable folders not named, named past the first twenty, a status of 0
// for a run that could not read everything, --quiet saying more than the count.
TEST(Scripts, FoldersThatCouldNotBeReadAreNamedAndGiveStatusOne) {
    const std::vector<std::string> user = child::unprivileged();
    if (user.empty()) GTEST_SKIP() << "not root: no other user to run as";
    QTemporaryDir base;
    ::chmod(base.path().toUtf8().constData(), 0755);
    const QString t = base.path() + "/t";
    term::writeFile(t + "/ok.txt", "1");
    for (int i = 0; i < 23; ++i) {
        const QString d = t + QString("/locked%1").arg(i, 2, 10, QChar('0'));
        QDir().mkpath(d + "/inner");
        ::chmod(d.toUtf8().constData(), 0700);
    }
    ::chmod(t.toUtf8().constData(), 0755);
    const term::Ran r = term::run({"--format=tsv", t}, user);
    if (r.err.contains("setpriv")) GTEST_SKIP() << r.err.constData();
    EXPECT_EQ(r.code, 1) << r.err.constData();
    EXPECT_EQ(r.err.count("ploverix: cannot read folder " + t.toUtf8() + "/locked"), 20) << r.err.constData();
    EXPECT_TRUE(r.err.contains(": and 3 more folders could not be read")) << r.err.constData();
    EXPECT_TRUE(r.out.contains("txt\t1\t1\t"));
    const term::Ran quiet = term::run({"--format=tsv", "-q", t}, user);
    EXPECT_EQ(quiet.code, 1);
    EXPECT_EQ(quiet.err, "ploverix: " + t.toUtf8() + ": 23 folders could not be read\n");
}

// Catches: a target, a type or a part's file name whose bytes are not UTF-8 changed on
// its way through a part and a merge (or the part not found by its name).
TEST(Scripts, NamesThatAreNotUtf8SurviveAPartAndItsMerge) {
    QTemporaryDir dir;
    const QByteArray base = QFile::encodeName(dir.path());
    ASSERT_EQ(::mkdir(base + "/caf\xe9", 0755), 0);
    const int fd = ::open(base + "/caf\xe9/a.t\xffp", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_TRUE(fd >= 0 && ::write(fd, "abc", 3) == 3);
    ::close(fd);
    const term::Ran part = term::runBytes({"--format=json", "-q", base + "/caf\xe9"});
    ASSERT_EQ(part.code, 0) << part.err.constData();
    QFile file(QFile::decodeName(base + "/p\xfe.json"));
    const int out = ::open(base + "/p\xfe.json", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_TRUE(out >= 0 && ::write(out, part.out.constData(), size_t(part.out.size())) == part.out.size());
    ::close(out);
    const term::Ran merged = term::runBytes({"--merge", "--format=tsv", base + "/p\xfe.json"});
    ASSERT_EQ(merged.code, 0) << merged.err.constData();
    EXPECT_EQ(merged.out.split('\n').value(1), "t\xffp\t1\t3\t4096\t1\t" + merged.out.split('\n').value(1).split('\t').value(5) + "\t");
    EXPECT_EQ(python(R"(
import sys, json
t = json.load(sys.stdin)["targets"][0]
print(t["target"].encode("utf-8", "surrogateescape").endswith(b"/caf\xe9"), t["rows"][0]["type"].encode("utf-8", "surrogateescape"))
)",
                     part.out),
              "True b't\\xffp'\n");
}

// The system's services sending the process SIGTERM when the second target's volume is
// asked for its space: the signal comes at the same point, before that target's walk, by
// whichever walk the run takes.
class TerminatingServices : public win::LinuxServices {
public:
    QString second;
    win::BOOL GetDiskFreeSpaceExA(const QString& directory, uint64_t* available, uint64_t* total,
                                  uint64_t* free) override {
        if (directory.startsWith(second)) ::kill(::getpid(), SIGTERM);
        return LinuxServices::GetDiskFreeSpaceExA(directory, available, total, free);
    }
};

QString windowForm(const QString& linux) {
    QString p = win::fromLinuxPath(QFile::encodeName(linux));
    if (!p.endsWith('\\')) p += '\\';
    return p;
}

// args: the file for the table, first target, second target.
int terminatedTableRun(const QStringList& args) {
    TerminatingServices sys;
    sys.second = windowForm(args[2]);
    const win::ServicesOverride use(sys);
    std::vector<terminal::Target> targets;
    for (const QString& t : {args[1], args[2]}) targets.push_back({t, false, {}, windowForm(t), QFile::encodeName(t)});
    terminal::RunChoices choices;
    choices.chosen = choices.quiet = true;
    choices.format = terminal::TableFormat::Json;
    std::FILE* table = std::fopen(QFile::encodeName(args[0]).constData(), "w");
    return table ? terminal::RunTargets(targets, choices, table, stderr) : 1;
}
const child::Register kTerminatedTableRun("terminatedTableRun", terminatedTableRun);

// Catches: a run ended by a signal whose part passes for whole (the merge would count a
// machine's census short without a word), or that loses the targets finished before.
TEST(Scripts, APartOfARunEndedBySignalIsRefusedAsCutOff) {
    QTemporaryDir base;
    term::writeFile(base.path() + "/a/x.txt", "x");
    for (int i = 0; i < 5; ++i) term::writeFile(base.path() + "/b/d" + QString::number(i) + "/f.bin", "yy");
    const QString part = base.path() + "/part.json";
    const child::Result r = child::run({}, "terminatedTableRun", {part, base.path() + "/a", base.path() + "/b"});
    ASSERT_EQ(r.code, 128 + SIGTERM) << r.output;
    const QByteArray text = term::readAll(part);
    EXPECT_TRUE(text.contains("\"target\":\"" + QFile::encodeName(base.path()) + "/a\",")) << text.constData();
    EXPECT_FALSE(text.contains("\"end\":")) << text.constData();
    const term::Ran merged = term::run({"--merge", part});
    EXPECT_EQ(merged.code, 2);
    EXPECT_TRUE(merged.err.contains("part.json: the part is cut off")) << merged.err.constData();
}

// A generated tree: `subtrees` folders of files of many types, case variants and shared
// types across them, so folding and first spellings matter.
QStringList generatedTree(const QString& root, int subtrees) {
    QStringList tops;
    const QStringList spellings = {"txt", "TXT", "Txt", "jpeg", "JPEG", "log", "tar.gz", "", "c", "h"};
    for (int s = 0; s < subtrees; ++s) {
        const QString top = root + QString("/s%1").arg(s);
        tops << top;
        for (int f = 0; f < 40; ++f) {
            const QString type = spellings[(s * 7 + f) % spellings.size()];
            const QString name = QString("f%1").arg(f) + (type.isEmpty() ? QString() : "." + type);
            term::writeFile(top + QString("/d%1/").arg(f % 3) + name, QByteArray(s * 13 + f * 7, 'x'));
        }
        term::writeFile(top + QString("/only%1.u%1").arg(s), QByteArray(s, 'u'));
    }
    return tops;
}

// type (folded) -> "count bytes" of a TSV table.
QHash<QString, QString> perType(const QByteArray& tsv) {
    QHash<QString, QString> m;
    const QList<QByteArray> lines = tsv.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> f = lines[i].split('\t');
        if (f.size() == 7) m.insert(QString::fromUtf8(f[0]).toCaseFolded(), f[1] + " " + f[2]);
    }
    return m;
}

// Catches: a merge that differs from one run over the whole tree in any type's count or
// bytes, spells a type otherwise than the first part given, or takes a part twice.
TEST(Scripts, PartsOfDisjointSubtreesMergeToOneRunOverTheWholeTree) {
    QTemporaryDir base;
    const QString root = base.path() + "/tree";
    const QStringList tops = generatedTree(root, 6);
    const QString parts = base.path() + "/parts";
    QDir().mkpath(parts);
    // One part per subtree, and one part holding two subtrees, as a job array writes them.
    for (int i = 0; i < 4; ++i) {
        const term::Ran r = term::run({"--format=json", "-q", tops[i]});
        ASSERT_EQ(r.code, 0) << r.err.constData();
        term::writeFile(parts + QString("/part%1.json").arg(i), r.out);
    }
    const term::Ran two = term::run({"--format=json", "-q", tops[4], tops[5]});
    ASSERT_EQ(two.code, 0);
    term::writeFile(parts + "/part4.json", two.out);

    const term::Ran whole = term::run({"--format=tsv", "-q", root});
    ASSERT_EQ(whole.code, 0);
    QStringList partFiles;
    for (int i = 0; i < 5; ++i) partFiles << parts + QString("/part%1.json").arg(i);
    const term::Ran merged = term::run(QStringList{"--merge"} + partFiles);
    ASSERT_EQ(merged.code, 0) << merged.err.constData();
    EXPECT_EQ(perType(merged.out), perType(whole.out));
    EXPECT_EQ(perType(merged.out).size(), 13);  // 7 folded types and 6 of one subtree each
    // The first part's spelling: s0's first file is f0.txt.
    EXPECT_TRUE(merged.out.contains("\ntxt\t")) << merged.out.constData();
    // All parts lie on one volume here: the share of the volume is given.
    EXPECT_FALSE(merged.out.contains("\t\t")) << merged.out.constData();

    // From a list, as JSON that is itself a part, and with its sheet.
    term::writeFile(base.path() + "/parts.list", partFiles.join('\n').toUtf8() + "\n");
    const QString sheet = base.path() + "/merge.xlsx";
    const term::Ran again = term::run({"--merge", "--files-from", base.path() + "/parts.list", "--format=json",
                                       "--sheet", sheet});
    ASSERT_EQ(again.code, 0) << again.err.constData();
    term::writeFile(parts + "/merged.json", again.out);
    EXPECT_EQ(python(R"(
import sys, json
t = json.load(sys.stdin)["targets"][0]
print(len(t["sources"]), t["complete"], t["files"] == sum(r["count"] for r in t["rows"]))
)",
                     again.out),
              "6 True True\n");
    if (testing_files::haveWorkbookReader()) {
        const QJsonObject cells = testing_files::dumpWorkbook(sheet)["sheets"][0]["cells"].toObject();
        EXPECT_EQ(cells["A3"]["value"].toString(), "Type");
        EXPECT_EQ(cells["A4"]["value"].toString(), QString::fromUtf8(merged.out.split('\n')[1].split('\t')[0]));
    }
    // --top shortens the merged table as it does a run's.
    const term::Ran top = term::run(QStringList{"--merge", "--top", "2"} + partFiles);
    ASSERT_EQ(top.code, 0) << top.err.constData();
    EXPECT_EQ(top.out.count('\n'), 4);
    EXPECT_TRUE(top.out.contains("\n(11 other types)\t")) << top.out.constData();

    // A part given twice, directly or inside a merged one, is refused.
    const term::Ran twice = term::run({"--merge", parts + "/merged.json", parts + "/part2.json"});
    EXPECT_EQ(twice.code, 2);
    EXPECT_TRUE(twice.err.contains("part2.json: ") && twice.err.contains("is given twice")) << twice.err.constData();
}

}  // namespace
