// Resources running out: memory, threads, file descriptors and the file-size limit.
// Each case runs in a child process under its own limit. Whatever runs out, the child
// ends normally (never through an abort or a signal), and every report it leaves is
// either complete and right or says in its End line that it is incomplete, with a
// message saying why: never a report that undercounts without a word.
#include "reliability/Figures.h"
#include "reliability/ReliabilityFixture.h"
#include "runs/excel/ZipParts.h"
#include "support/ChildRun.h"
#include "support/TreeBuilder.h"

#include "system/services/BoundedCall.h"
#include "system/services/ProcessLimits.h"
#include "system/services/ReadAhead.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QXmlStreamReader>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace {

using rel::TypeFigures;

// A tree of folders two deep, a chain deeper than PATH_MAX (opened piece by piece
// through cached ancestors), and files of a few types; what its report must show.
struct Tree {
    fixture::TempTree dir;
    std::map<QString, TypeFigures> types;
    explicit Tree(int folders = 30, bool deep = true) {
        const fixture::Dir root = dir.root();
        for (int i = 0; i < folders; ++i) {
            const fixture::Dir d = root.mkdir("d" + std::to_string(i));
            for (int j = 0; j < 3; ++j) {
                const fixture::Dir s = d.mkdir("s" + std::to_string(j));
                s.file("f.t" + std::to_string(j), uint64_t(i + 1));
                types["t" + QString::number(j)].count += 1;
                types["t" + QString::number(j)].bytes += i + 1;
            }
        }
        if (deep) {
            fixture::Dir d = root.mkdir("deepdir");
            for (int level = 0; level < 700; ++level) d = d.mkdir("deepdir");  // 700 * 8 bytes
            d.file("bottom.deep", 7);
            types["deep"] = {1, 7};
        }
    }
    QString path() const { return QString::fromStdString(dir.path()); }
    ~Tree() { std::system(("rm -rf '" + dir.path() + "/deepdir'").c_str()); }
};

// A folder of `count` files, each of a type of its own: a long sheet and a long tally.
struct ManyTypes {
    fixture::TempTree dir;
    std::map<QString, TypeFigures> types;
    explicit ManyTypes(int count) {
        const fixture::Dir root = dir.root();
        for (int i = 0; i < count; ++i) {
            root.file("f." + std::to_string(i) + "-type", 1);
            types[QString::number(i) + "-type"] = {1, 1};
        }
    }
    QString path() const { return QString::fromStdString(dir.path()); }
};

// What is wrong with the workbook a run left in `folder`: empty when there is none and a
// message said it could not be written, or when every part of it reads as XML; with
// `leastRows`, also when its sheets hold fewer rows.
std::string workbookFault(const QString& folder, const QString& heard, int leastRows) {
    const QStringList books = QDir(folder).entryList({"*.FileTypes.xlsx"}, QDir::Files);
    if (books.isEmpty()) {
        if (leastRows > 0) return "no workbook: " + heard.toStdString();
        return heard.contains("The workbook could not be written") ? std::string() : "no workbook and no word";
    }
    const auto parts = testing_files::zipPartsOfFile(folder + "/" + books[0]);
    if (parts.empty()) return "a workbook that is no readable zip archive";
    int rows = 0;
    for (const auto& [name, text] : parts) {
        QXmlStreamReader xml(QByteArray::fromStdString(text));
        while (!xml.atEnd())
            if (xml.readNext() == QXmlStreamReader::StartElement && xml.name() == QLatin1String("row")) ++rows;
        if (xml.hasError()) return name + " is not well-formed: " + xml.errorString().toStdString();
    }
    if (rows < leastRows) return "the sheets hold " + std::to_string(rows) + " rows, fewer than " + std::to_string(leastRows);
    return {};
}

// What is wrong with a report left by a run that may have run out of something: empty
// when it is right, or incomplete and says so with a message.
std::string reportFault(const QString& reportFile, const std::map<QString, TypeFigures>& truth,
                        const QString& boxes) {
    QFile f(reportFile);
    if (!f.open(QIODevice::ReadOnly)) return "cannot read " + reportFile.toStdString();
    const QByteArray raw = f.readAll();
    const QStringList lines = QString::fromUtf8(raw).split("\r\n", Qt::SkipEmptyParts);
    const QString end = lines.isEmpty() ? QString() : lines.last();
    if (!end.startsWith("End Time")) {
        // Cut short by a failing write: that must have been said.
        if (boxes.contains("Could not write file")) return {};
        return "a report without its End line, and no message: " + raw.right(300).toStdString();
    }
    if (end.contains("report incomplete")) {
        if (boxes.contains("incomplete") || boxes.contains("Could not write")) return {};
        return "incomplete without a message: " + end.toStdString();
    }
    if (!rel::layoutFault(raw).empty()) return rel::layoutFault(raw);
    // (The command line groups digits; the trees here have no "," in their names.)
    const std::map<QString, TypeFigures> got = rel::reportTypes(QByteArray(raw).replace(",", ""));
    if (got != truth) return "a report that looks complete but counts differently:\n" + raw.left(1500).toStdString();
    return {};
}

// Every report in `folder` checked against `truth` (those named in `synthetic` are
// of the endless made-up folder, which can only be incomplete).
std::string folderFault(const QString& folder, const std::map<QString, TypeFigures>& truth, const QString& boxes,
                        int* reports = nullptr, int* incomplete = nullptr) {
    std::string all;
    for (const QString& name : QDir(folder).entryList({"*.FileTypes.txt"}, QDir::Files)) {
        if (reports) ++*reports;
        QFile f(folder + "/" + name);
        f.open(QIODevice::ReadOnly);
        const bool short_ = f.readAll().contains("report incomplete");
        if (incomplete && short_) ++*incomplete;
        const std::string fault = reportFault(folder + "/" + name, truth, boxes);
        if (!fault.empty()) all += name.toStdString() + ": " + fault + "\n";
    }
    return all;
}

// Prints the run's message boxes, so the parent sees what was said.
void printBoxes(const rel::Outcome& o) {
    for (const auto& b : o.boxes) std::printf("box: %s\n", qPrintable(b.prompt));
    std::fflush(stdout);
}

// A folder of endless distinct file types: the tally grows until memory runs out.
class EndlessTypes : public runs_test::TreeServices {
public:
    static constexpr win::HANDLE kHandle = -1000;
    QString pattern;
    win::HANDLE FindFirstFileW(const QString& p, win::WIN32_FIND_DATAW* data) override {
        if (p != pattern) return TreeServices::FindFirstFileW(p, data);
        next_ = 0;
        return fill(data) ? kHandle : win::INVALID_HANDLE_VALUE;
    }
    win::BOOL FindNextFileW(win::HANDLE h, win::WIN32_FIND_DATAW* data) override {
        return h == kHandle ? fill(data) : TreeServices::FindNextFileW(h, data);
    }
    win::BOOL FindClose(win::HANDLE h) override { return h == kHandle ? 1 : TreeServices::FindClose(h); }

private:
    win::BOOL fill(win::WIN32_FIND_DATAW* data) {
        if (next_ > 400'000'000) return 0;
        *data = win::WIN32_FIND_DATAW{};
        data->nFileSizeLow = 1;
        const QString name = "file.type-with-a-longish-name-" + QString::number(next_++);
        std::memcpy(data->cFileName, name.utf16(), size_t(name.size()) * 2);
        return 1;
    }
    uint64_t next_ = 0;
};

uint64_t addressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    uint64_t pages = 0;
    statm >> pages;
    return pages * uint64_t(::sysconf(_SC_PAGESIZE));
}

// Args: tree, report folder, the address-space margin in MiB, walk threads, "endless"
// when the first target is the endless folder. Runs two targets under the limit.
// (Not under AddressSanitizer: its shadow memory cannot live under such a limit.)
int addressSpaceRun(const QStringList& args) {
    win::prepareProcess();
    // The walk's workers start before the limit. (A start in part under the limit is the
    // read-ahead's own fallback; a start refused as a whole is the process-limit case.)
    win::readahead::configureWalk(args[3].toInt());
    const QString tree = args[0];
    EndlessTypes sys;
    rel::Runner run(args[1]);
    // What runs out is the run's memory, not the fixture's: the boxes hold their last text,
    // as the window's do, and the reports (read by the parent) are not read in here.
    for (fake::TextBox* box : {&run.w.txtProgress, &run.w.txtProcessed, &run.w.txtFileTypes}) box->keepsHistory = false;
    run.readsReports = false;
    win::ServicesOverride over(sys);
    sys.appPath = run.sys.appPath;
    const bool endless = args[4] == "endless";
    sys.pattern = runs_test::winFolder(tree) + "endless\\*";
    // Everything the run needs that is made once is made before the limit.
    const QString first = endless ? runs_test::winFolder(tree) + "endless\\" : runs_test::winFolder(tree);
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = addressSpaceInUse() + uint64_t(args[2].toInt()) * 1024 * 1024;
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return child::kCannot;
    printBoxes(run.target(first));
    printBoxes(run.target(runs_test::winFolder(tree)));
    return 0;
}
const child::Register kAddressSpaceRun("addressSpaceRun", addressSpaceRun);

// Args: tree, report folder, walk threads. Run as an ordinary user allowed no further
// process or thread.
int processLimitRun(const QStringList& args) {
    win::prepareProcess();
    struct rlimit limit {0, 0};
    if (::setrlimit(RLIMIT_NPROC, &limit) != 0) return child::kCannot;
    // Refused as it must be, or this user is above the limit (root, CAP_SYS_RESOURCE).
    std::thread probe;
    try {
        probe = std::thread([] {});
        probe.join();
        return child::kCannot;
    } catch (const std::system_error&) {
    }
    // A drive's question that cannot get a thread of its own is asked on this one: a
    // drive that answers is not taken for one that cannot be reached.
    const std::optional<int> asked = win::callWithin<int>("test:no-thread", [] { return 7; });
    const std::vector<std::optional<int>> both =
        win::callAllWithin<int>({{"test:no-thread-a", [] { return 1; }}, {"test:no-thread-b", [] { return 2; }}});
    if (asked != 7 || both[0] != 1 || both[1] != 2) {
        std::fprintf(stderr, "a bounded call without a thread gave no answer\n");
        return 1;
    }
    ::setenv("PLOVERIX_WALK_THREADS", args[2].toUtf8().constData(), 1);
    rel::Runner run(args[1]);
    printBoxes(run.linuxTarget(args[0]));
    printBoxes(run.linuxTarget(args[0]));
    return 0;
}
const child::Register kProcessLimitRun("processLimitRun", processLimitRun);

// Args: tree, report folder, descriptors left free, walk threads. The hard limit is
// low; the soft one starts lower still and must be raised. Three runs of one tree.
int descriptorRun(const QStringList& args) {
    struct rlimit limit {32, 256};
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return child::kCannot;
    win::prepareProcess();
    ::getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur != 256) {
        std::fprintf(stderr, "the soft limit stayed at %llu\n", (unsigned long long)limit.rlim_cur);
        return 1;
    }
    win::readahead::configureWalk(args[3].toInt());  // the workers start before the squeeze
    rel::Runner run(args[1]);
    // Every descriptor but `free` taken, as by a busy process.
    const int free = args[2].toInt();
    std::vector<int> taken;
    for (;;) {
        const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        taken.push_back(fd);
    }
    for (int i = 0; i < free && !taken.empty(); ++i) {
        ::close(taken.back());
        taken.pop_back();
    }
    for (int i = 0; i < 3; ++i) printBoxes(run.linuxTarget(args[0]));
    return 0;
}
const child::Register kDescriptorRun("descriptorRun", descriptorRun);

// Args: tree, report folder, the file-size limit in bytes. The child's own output is a
// file under the same limit, so it tells by its exit code: 0 when the failing write
// was reported, 1 when nothing was said.
int fileSizeRun(const QStringList& args) {
    win::prepareProcess();
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = rlim_t(args[2].toLongLong());
    rel::Runner run(args[1]);
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return child::kCannot;
    const rel::Outcome o = run.linuxTarget(args[0]);
    for (const auto& b : o.boxes)
        if (b.prompt.startsWith("Could not write file")) return 0;
    return 1;
}
const child::Register kFileSizeRun("fileSizeRun", fileSizeRun);

std::string exitFault(const child::Result& r) {
    if (r.code == 0) return {};
    return "the child ended with " + std::to_string(r.code) + " (134: abort, 153: SIGXFSZ)\n" + r.output;
}

bool underAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Catches: std::bad_alloc or a thread that cannot start ending the program (status
// 134), a report cut short without a word, and a run that stops instead of going on
// with the next target. (Not under AddressSanitizer, whose shadow memory cannot live
// under an address-space limit.)
TEST(ReliabilityResources, AddressSpaceLimitEndsTheTargetNotTheProgram) {
    if (underAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
    rel::GroupFigures figures("resources running out");
    const Tree tree(30, false);
    struct Row {
        const char* what;
        int marginMiB;
        int threads;
        bool endless;
    };
    const Row rows[] = {
        {"memory runs out in the tally (64 MiB left), then a second target", 64, 1, true},
        {"memory runs out in the tally (160 MiB left), the walk on 4 threads", 160, 4, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        figures.row(row.what);
        fixture::TempTree reports;
        const child::Result r = child::run({}, "addressSpaceRun",
                                           {tree.path(), QString::fromStdString(reports.path()),
                                            QString::number(row.marginMiB), QString::number(row.threads),
                                            row.endless ? "endless" : "tree"});
        if (r.code == child::kCannot) {
            figures.skipped("setrlimit(RLIMIT_AS) refused");
            continue;
        }
        EXPECT_EQ(exitFault(r), "");
        const QString boxes = QString::fromStdString(r.output);
        const QString folder = QString::fromStdString(reports.path());
        const QStringList names = QDir(folder).entryList({"*.FileTypes.txt"}, QDir::Files);
        if (row.endless) {
            // The endless folder's report, when there was memory left to make one, says
            // it is incomplete and why; the next target's is whole and right.
            EXPECT_TRUE(boxes.contains("The program ran out of memory while processing")) << r.output;
            int whole = 0, cutShort = 0;
            for (const QString& name : names) {
                QFile f(folder + "/" + name);
                ASSERT_TRUE(f.open(QIODevice::ReadOnly));
                const QByteArray raw = f.readAll();
                if (raw.contains("endless")) {
                    ++cutShort;
                    EXPECT_TRUE(raw.contains("(report incomplete: the program ran out of memory)")) << raw.right(300).toStdString();
                } else {
                    EXPECT_EQ(reportFault(folder + "/" + name, tree.types, boxes), "");
                    ++whole;
                }
            }
            EXPECT_EQ(whole, 1) << "the run did not go on with the next target\n" << r.output;
            // The memory the tally took is given back first: the report cut short is there.
            if (cutShort == 0) EXPECT_TRUE(boxes.contains("text report could not be written")) << r.output;
        } else {
            EXPECT_EQ(folderFault(folder, tree.types, boxes), "");
        }
    }
}

// Catches: the program itself, from its command line, aborting when memory runs short
// anywhere in its run (loading, walking, sorting, writing), instead of ending with a
// complete report or one that says it is incomplete; a text report that is not there
// while the message says only that it is incomplete; a workbook lost, or damaged, while
// there was room to write it on one thread. (Text report and workbook; the walk on one
// thread and on many: the read-ahead's own threads have their own cases.)
TEST(ReliabilityResources, AddressSpaceLimitOfTheCommandLine) {
    if (underAddressSanitizer()) GTEST_SKIP() << "AddressSanitizer cannot run under RLIMIT_AS";
    rel::GroupFigures figures("resources running out");
    const Tree tree(200, false);
    const ManyTypes many(40000);
    struct Row {
        std::string what;
        QString path;
        const std::map<QString, TypeFigures>* truth;
        const char* threads;
        int mib;
        bool whole;  // there is room for both reports, complete
    };
    std::vector<Row> rows;
    for (const char* threads : {"1", "15"})
        for (const int mib : {90, 100, 120, 160, 200, 260, 400, 550})
            rows.push_back({"a small tree", tree.path(), &tree.types, threads, mib, false});
    // A sheet of 40,000 rows, compressed side by side where memory allows and on one
    // thread where it does not: written whole from a few hundred MiB on.
    for (const char* threads : {"1", "15"})
        for (const int mib : {100, 150, 200, 300})
            rows.push_back({"40,000 types", many.path(), &many.types, threads, mib, false});
    rows.push_back({"40,000 types", many.path(), &many.types, "1", 200, true});
    rows.push_back({"40,000 types", many.path(), &many.types, "15", 300, true});
    for (const Row& row : rows) {
        const std::string what = "the command line (text and workbook), " + row.what + ", on " + row.threads +
                                 " walk threads under an address-space limit of " + std::to_string(row.mib) + " MiB";
        SCOPED_TRACE(what);
        figures.row(what);
        fixture::TempTree out;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("PLOVERIX_CHILD_ROUTINE");
        env.insert("PLOVERIX_WALK_THREADS", row.threads);
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("prlimit", {"--as=" + QString::number(qint64(row.mib) * 1024 * 1024), QStringLiteral(PLOVERIX_BINARY_DIR "/ploverix"),
                            "-t", "-w", "-q", "--no-percentages", "-o", QString::fromStdString(out.path()), row.path});
        if (!p.waitForStarted(20000)) {
            figures.skipped("prlimit is not installed");
            return;
        }
        ASSERT_TRUE(p.waitForFinished(120000));
        const QByteArray heard = p.readAll();
        if (p.exitCode() == 127 && heard.contains("error while loading shared libraries")) {
            figures.skipped("too little room to load the program's libraries");
            continue;
        }
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << heard.toStdString();
        EXPECT_TRUE(p.exitCode() == 0 || p.exitCode() == 1) << p.exitCode() << "\n" << heard.toStdString();
        const QString folder = QString::fromStdString(out.path());
        const QString said = QString::fromUtf8(heard);
        EXPECT_EQ(folderFault(folder, *row.truth, said), "");
        // A target said to be cut short leaves its text report, or says it could not.
        if (said.contains("The report of this target is incomplete") &&
            QDir(folder).entryList({"*.FileTypes.txt"}, QDir::Files).isEmpty())
            EXPECT_TRUE(said.contains("text report could not be written") || said.contains("Could not create file"))
                << "said to be incomplete, but there is no text report: " << heard.toStdString();
        EXPECT_EQ(workbookFault(folder, said, row.whole ? int(row.truth->size()) : 0), "");
        if (row.whole) EXPECT_EQ(p.exitCode(), 0) << heard.toStdString();
    }
}

// Catches: a thread that cannot start (a per-user process limit) ending the program,
// a walk that then undercounts without saying so, and a drive taken for unreachable
// because its bounded question got no thread.
TEST(ReliabilityResources, ProcessLimitEndsNothing) {
    rel::GroupFigures figures("resources running out");
    figures.row("no thread can start (RLIMIT_NPROC as an ordinary user), two runs on 4 threads");
    const Tree tree(30, false);
    fixture::TempTree reports;
    ::chmod(reports.path().c_str(), 0777);
    const child::Result r =
        child::run(child::unprivileged(), "processLimitRun", {tree.path(), QString::fromStdString(reports.path()), "4"});
    if (r.code == child::kCannot) {
        figures.skipped("the process limit does not hold here (root, or setpriv cannot drop to an ordinary user)");
        GTEST_SKIP() << "RLIMIT_NPROC does not hold for this user here";
    }
    EXPECT_EQ(exitFault(r), "");
    int reportsMade = 0;
    EXPECT_EQ(folderFault(QString::fromStdString(reports.path()), tree.types, QString::fromStdString(r.output), &reportsMade), "");
    EXPECT_EQ(reportsMade, 2) << r.output;
}

// Catches: folders left out for want of descriptors as if unreadable (three runs, three
// different smaller counts in reports that look complete), descriptors of deep folders
// never given back, and a soft limit left below the hard one.
TEST(ReliabilityResources, OutOfDescriptorsIsNeverASilentUndercount) {
    rel::GroupFigures figures("out of file descriptors");
    const Tree tree;
    struct Row {
        const char* what;
        int free;
        int threads;
    };
    const Row rows[] = {
        {"no descriptor free, three runs", 0, 4},
        {"one descriptor free, three runs on one thread", 1, 1},
        {"two descriptors free, three runs on 4 threads", 2, 4},
        {"three descriptors free, three runs on 8 threads", 3, 8},
        {"six descriptors free, three runs on 8 threads", 6, 8},
        {"the soft limit raised to the hard one: 200 free, three runs on 8 threads", 200, 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        figures.row(row.what);
        fixture::TempTree reports;
        const child::Result r = child::run({}, "descriptorRun",
                                           {tree.path(), QString::fromStdString(reports.path()),
                                            QString::number(row.free), QString::number(row.threads)});
        if (r.code == child::kCannot) {
            figures.skipped("setrlimit(RLIMIT_NOFILE) refused");
            continue;
        }
        EXPECT_EQ(exitFault(r), "");
        const QString boxes = QString::fromStdString(r.output);
        int made = 0, incomplete = 0;
        EXPECT_EQ(folderFault(QString::fromStdString(reports.path()), tree.types, boxes, &made, &incomplete), "");
        // No report at all must have been said too (it could not be created).
        if (made < 3) EXPECT_TRUE(boxes.contains("Could not create")) << r.output;
        if (row.free >= 200) EXPECT_EQ(incomplete, 0) << r.output;
        std::printf("[ descriptors ] %s: %d reports, %d incomplete\n", row.what, made, incomplete);
    }
}

// Catches: SIGXFSZ killing the program in the middle of a report instead of the write
// failing and being reported as "Could not write file".
TEST(ReliabilityResources, FileSizeLimitFailsTheWriteNotTheProgram) {
    rel::GroupFigures figures("resources running out");
    // Enough types for a report of some 100 KB: the limits fall in its head, its first
    // 64 KiB piece and its second.
    fixture::TempTree tree;
    {
        const fixture::Dir root = tree.root();
        for (int i = 0; i < 3000; ++i) root.file("f" + std::to_string(i) + ".a-longer-type-name-" + std::to_string(i), 1);
    }
    for (const long long limit : {0LL, 100LL, 4096LL, 70000LL}) {
        const std::string what = "a file-size limit of " + std::to_string(limit) + " bytes during a text report";
        SCOPED_TRACE(what);
        figures.row(what);
        fixture::TempTree reports;
        const child::Result r = child::run({}, "fileSizeRun",
                                           {QString::fromStdString(tree.path()), QString::fromStdString(reports.path()),
                                            QString::number(limit)});
        if (r.code == child::kCannot) {
            figures.skipped("setrlimit(RLIMIT_FSIZE) refused");
            continue;
        }
        EXPECT_EQ(exitFault(r), "") << "(1: the failed write was not reported)";
    }

    // The program itself, started under the limit as a shell's "ulimit -f" would.
    figures.row("the program under ulimit -f 8 (8 KiB) writing its text report");
    fixture::TempTree out;
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("PLOVERIX_CHILD_ROUTINE");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("prlimit", {"--fsize=8192", QStringLiteral(PLOVERIX_BINARY_DIR "/ploverix"), "-t", "-q", "-o",
                        QString::fromStdString(out.path()), QString::fromStdString(tree.path())});
    if (!p.waitForStarted(20000)) {
        figures.skipped("prlimit is not installed");
        return;
    }
    ASSERT_TRUE(p.waitForFinished(120000));
    const QByteArray heard = p.readAll();
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << "killed by a signal (SIGXFSZ?)\n" << heard.toStdString();
    EXPECT_EQ(p.exitCode(), 1) << heard.toStdString();
    EXPECT_TRUE(heard.contains("Could not write file")) << heard.toStdString();
}

// Catches the window, not only the walk, giving way when the system refuses threads,
// memory or descriptors: Qt's painter hands pieces of large fills to threads of its pool
// and waits for them, so a pool thread that cannot start (a process or address-space
// limit) or cannot make its event loop (no descriptor left) hung the window or aborted it
// (status 133, 134, 139), and the application's end waited for the thread that never
// started. Under each limit the windowed program (its test drive, one target, Bye Bye
// once the run is over) ends by itself, normally, with right or self-declared reports,
// or says at start that it cannot open its window (with too few descriptors the toolkit
// itself would abort: status 133).
TEST(ReliabilityResources, TheWindowUnderLimitsNeverHangsOrAborts) {
    rel::GroupFigures figures("resources running out");
    const QString program = QStringLiteral(PLOVERIX_BINARY_DIR "/ploverix_drive");
    if (!QFile::exists(program)) FAIL() << "the program with its test drive (ploverix_drive) is not built";
    const Tree tree(200, false);
    ::chmod(tree.dir.path().c_str(), 0755);
    struct Row {
        const char* what;
        QStringList limit;  // prlimit's options
        bool asNobody;      // RLIMIT_NPROC holds for an ordinary user only
        // Not under the sanitizers: their shadow memory cannot live under an address-space
        // limit, and their checks need descriptors of their own.
        bool unsanitized;
    };
    const Row rows[] = {
        {"an address-space limit of 150 MiB", {"--as=" + QString::number(150ll << 20)}, false, true},
        {"an address-space limit of 300 MiB", {"--as=" + QString::number(300ll << 20)}, false, true},
        {"an address-space limit of 600 MiB", {"--as=" + QString::number(600ll << 20)}, false, true},
        {"6 file descriptors (too few for the toolkit's start)", {"--nofile=6:6"}, false, true},
        {"16 file descriptors", {"--nofile=16:16"}, false, true},
        {"24 file descriptors", {"--nofile=24:24"}, false, true},
        {"one process for the user", {"--nproc=1:1"}, true, false},
        {"two processes for the user", {"--nproc=2:2"}, true, false},
        {"four processes for the user", {"--nproc=4:4"}, true, false},
    };
    for (const Row& row : rows) {
        const std::string what = std::string("the window under ") + row.what;
        SCOPED_TRACE(what);
        figures.row(what);
        if (row.unsanitized && underAddressSanitizer()) {
            figures.skipped("the sanitizers cannot run under this limit");
            continue;
        }
        const std::vector<std::string> nobody = child::unprivileged();
        if (row.asNobody && nobody.empty()) {
            figures.skipped("no ordinary user to run as (not root)");
            continue;
        }
        fixture::TempTree base;
        const QString prog = QString::fromStdString(base.path());
        ::chmod(base.path().c_str(), 0777);  // the program's folder: its reports go there
        const QString exe = prog + "/ploverix";
        ASSERT_TRUE(QFile::copy(program, exe));
        ::chmod(exe.toLocal8Bit().constData(), 0755);
        QStringList args = row.limit;
        if (row.asNobody)
            for (const std::string& a : nobody) args << QString::fromStdString(a);
        args << exe;
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.remove("PLOVERIX_CHILD_ROUTINE");
        env.remove("PLOVERIX_WALK_THREADS");
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_RUNTIME_DIR", prog);
        env.insert("PLOVERIX_TEST_TARGETS", tree.path());
        env.insert("PLOVERIX_TEST_PERCENT", "0");
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start("prlimit", args);
        if (!p.waitForStarted(20000)) {
            figures.skipped("prlimit is not installed");
            return;
        }
        p.write("byebye\n");  // read once the run is over
        const bool ended = p.waitForFinished(90000);
        if (!ended) p.kill();
        p.waitForFinished(5000);
        const QByteArray heard = p.readAll();
        ASSERT_TRUE(ended) << "the window hung\n" << heard.right(3000).toStdString();
        if (p.exitCode() == 127 && heard.contains("error while loading shared libraries")) {
            figures.skipped("too little room to load the program's libraries");
            continue;
        }
        if (row.asNobody && p.exitCode() == 126 && heard.contains("setpriv")) {
            // The ordinary user's other processes (tests running beside this one) took
            // what the limit allows before the program could even start.
            figures.skipped("the ordinary user's processes left no room to start under the limit");
            continue;
        }
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit) << heard.right(3000).toStdString();
        EXPECT_TRUE(p.exitCode() == 0 || p.exitCode() == 2) << p.exitCode() << "\n" << heard.right(3000).toStdString();
        // Refused at start, it says why.
        if (p.exitCode() == 2)
            EXPECT_TRUE(heard.contains("could not start the threads") || heard.contains("the window needs at least"))
                << heard.toStdString();
        int made = 0, incomplete = 0;
        EXPECT_EQ(folderFault(prog, tree.types, QString::fromUtf8(heard), &made, &incomplete), "");
        if (p.exitCode() == 0 && made == 0) EXPECT_TRUE(heard.contains("box: ")) << "no report and no word";
        std::printf("[ window ] %s: exit %d, %d reports, %d incomplete\n", row.what, p.exitCode(), made, incomplete);
    }
    if (!figures.skips().empty() && !HasFailure()) {
        figures.finish();
        GTEST_SKIP() << "rows skipped: " << figures.skips().front();
    }
}

}  // namespace
