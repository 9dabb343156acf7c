// Full disks and read-only places: the program's folder on a 64 KiB tmpfs filling up
// during a text report and during a workbook save, a folder the user may not write, and
// report names already taken by a file, a folder or a dangling link. Nothing existing is
// touched or followed, every failure is told once per target, and the run goes on.
#include "reliability/Figures.h"
#include "reliability/ReliabilityFixture.h"
#include "runs/RunDriver.h"
#include "window/MakeListsClick.h"
#include "runs/excel/WorkbookDump.h"
#include "support/ChildRun.h"
#include "support/TreeBuilder.h"

#include <gtest/gtest.h>

#include <QDirIterator>

#include <sys/mount.h>

namespace {

// Two targets (the same tree twice) through the run driver with the chosen outputs;
// returns the message boxes' prompts.
QStringList runTwice(rel::Runner& run, const QString& tree, bool workbook, bool text) {
    const QString target = runs_test::winFolder(tree);
    for (int i = 0; i < 2; ++i) {
        run.w.addPath(target);
        run.sys.space[target] = {55'000'000, 80'000'000, 60'000'000};
    }
    run.w.setOutputs(workbook, text);
    run.w.state.UseDiskFreeSpaceEx = true;
    window::MakeListsClick(run.w.state, run.w.controls);
    QStringList prompts;
    for (const auto& b : run.w.dialogs.boxes) prompts << b.prompt;
    return prompts;
}

std::string checkRunEnded(rel::Runner& run) {
    if (run.w.btnMakeLists.caption != "&Clear Lists") return "the run did not end normally";
    return {};
}

// The report folder's files other than `besides`.
QStringList filesIn(const QString& folder, const QStringList& besides = {}) {
    QStringList all = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString& b : besides) all.removeAll(b);
    return all;
}

// Args: the program folder (a 64 KiB tmpfs goes on it), the tree, "text" or "workbook".
int fullDiskRun(const QStringList& args) {
    const QByteArray folder = QFile::encodeName(args[0]);
    if (::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=64k") != 0) return child::kCannot;
    const bool workbook = args[2] == "workbook";
    if (workbook) {
        // Leave a few KiB: the first save fits nowhere near.
        QFile filler(args[0] + "/filler");
        filler.open(QIODevice::WriteOnly);
        const QByteArray block(1024, 'x');
        while (filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        filler.resize(filler.size() - 4096);
    }
    rel::Runner run(args[0]);
    const QStringList prompts = runTwice(run, args[1], workbook, !workbook);
    const QString target = runs_test::winFolder(args[1]);
    int failures = 0;
    auto fail = [&](int bit, const QString& why) {
        std::fprintf(stderr, "%s\nprompts: %s\nfiles: %s\n", why.toUtf8().constData(),
                     prompts.join(" | ").toUtf8().constData(), filesIn(args[0]).join(", ").toUtf8().constData());
        failures |= bit;
    };
    if (!checkRunEnded(run).empty()) fail(1, "the run did not end normally");
    if (!workbook) {
        // One message per target, naming it; the first report keeps its start.
        if (prompts.size() != 2) fail(2, "not one message per target");
        for (const QString& p : prompts)
            if (p != "Could not write file for \r\n" + target && p != "Could not create file for \r\n" + target)
                fail(4, "unexpected message " + p);
        QFile first(args[0] + "/Path.FileTypes.txt");
        if (!first.open(QIODevice::ReadOnly) || !first.read(12).startsWith("Start Time: ")) fail(8, "first report lost");
    } else {
        const QString book = runs_test::winFolder(args[0]).chopped(1) + "\\Book1.FileTypes.xlsx";
        if (prompts.isEmpty() || prompts.size() > 2) fail(2, "not one message per target");
        for (const QString& p : prompts)
            if (p != "Could not write file for \r\n" + book && p != "Could not create file for \r\n" + book)
                fail(4, "unexpected message " + p);
        // No temporary file is left, and a workbook that is there is whole.
        for (const QString& f : filesIn(args[0], {"filler"}))
            if (f != "Book1.FileTypes.xlsx") fail(16, "left behind: " + f);
            else if (testing_files::haveWorkbookReader() && testing_files::dumpWorkbook(args[0] + "/" + f).isEmpty())
                fail(32, "a broken workbook");
    }
    // Shown with a failure of the parent, and to whoever runs the routine by hand.
    std::fprintf(stderr, "prompts: %s\nfiles: %s\n", prompts.join(" | ").toUtf8().constData(),
                 filesIn(args[0]).join(", ").toUtf8().constData());
    return failures;
}
const child::Register kFullDiskRun("fullDiskRun", fullDiskRun);

// Args: the program folder (read-only for the user), the tree.
int readOnlyRun(const QStringList& args) {
    if (::geteuid() == 0) return child::kCannot;
    rel::Runner run(args[0]);
    const QStringList prompts = runTwice(run, args[1], true, true);
    const QString target = runs_test::winFolder(args[1]);
    const QString book = runs_test::winFolder(args[0]).chopped(1) + "\\Book1.FileTypes.xlsx";
    // Per target: its text report refused once, the workbook's file refused once.
    const QStringList expected{"Could not create file for \r\n" + target, "Could not create file for \r\n" + book,
                               "Could not create file for \r\n" + target, "Could not create file for \r\n" + book};
    QStringList got = prompts, want = expected;
    got.sort();
    want.sort();
    if (got != want || !checkRunEnded(run).empty() || !filesIn(args[0]).isEmpty()) {
        std::fprintf(stderr, "prompts: %s\nfiles: %s\n", prompts.join(" | ").toUtf8().constData(),
                     filesIn(args[0]).join(", ").toUtf8().constData());
        return 1;
    }
    return 0;
}
const child::Register kReadOnlyRun("readOnlyRun", readOnlyRun);

struct PlaceCase {
    const char* what;
    enum Kind { FullText, FullWorkbook, ReadOnly, TakenByFile, TakenByFolder, TakenByDanglingLink, WorkbookNameTaken } kind;
};

const std::vector<PlaceCase> kCases{
    {"program folder on a 64 KiB tmpfs filling during a text report", PlaceCase::FullText},
    {"program folder on a 64 KiB tmpfs filling during a workbook save", PlaceCase::FullWorkbook},
    {"read-only program folder, text and workbook", PlaceCase::ReadOnly},
    {"report name taken by a file", PlaceCase::TakenByFile},
    {"report name taken by a folder", PlaceCase::TakenByFolder},
    {"report name taken by a dangling symbolic link", PlaceCase::TakenByDanglingLink},
    {"workbook name taken by a file", PlaceCase::WorkbookNameTaken},
};

// Catches: a full disk or a refused folder that stops the run, is told more than once
// per target or not at all, a half-written workbook or temporary file left behind, and
// an existing file overwritten, a folder replaced or a planted link followed.
TEST(ReliabilityFullDiskAndReadOnly, NothingLostNothingOverwrittenToldOncePerTarget) {
    rel::GroupFigures figures("full disk and read-only places");
    for (const PlaceCase& c : kCases) {
        SCOPED_TRACE(c.what);
        figures.row(c.what);
        fixture::TempTree tree, program;
        const QString treePath = QString::fromStdString(tree.path());
        const QString folder = QString::fromStdString(program.path());
        {
            // Enough types that a text report is larger than 64 KiB.
            const fixture::Dir root = tree.root();
            for (int i = 0; i < 6000; ++i) root.file("f." + std::string("type") + std::to_string(i), uint64_t(i));
        }
        if (c.kind == PlaceCase::FullText || c.kind == PlaceCase::FullWorkbook) {
            std::string cannot;
            const std::vector<std::string> wrapper = child::privateMounts(&cannot);
            if (wrapper.empty()) {
                figures.skipped(cannot);
                continue;
            }
            const child::Result r = child::run(wrapper, "fullDiskRun",
                                               {folder, treePath, c.kind == PlaceCase::FullText ? "text" : "workbook"});
            if (r.code == child::kCannot) figures.skipped("tmpfs mount refused in the private namespace");
            else EXPECT_EQ(r.code, 0) << r.output;
            continue;
        }
        if (c.kind == PlaceCase::ReadOnly) {
            ::chmod(program.path().c_str(), 0555);
            const child::Result r = child::run(child::unprivileged(), "readOnlyRun", {folder, treePath});
            if (r.code == child::kCannot) figures.skipped("cannot switch to an ordinary user (setpriv)");
            else EXPECT_EQ(r.code, 0) << r.output;
            continue;
        }
        const fixture::Dir dir = program.root();
        const QString planted = c.kind == PlaceCase::WorkbookNameTaken ? "Book1.FileTypes.xlsx" : "Path.FileTypes.txt";
        switch (c.kind) {
        case PlaceCase::TakenByFile:
        case PlaceCase::WorkbookNameTaken: {
            QFile f(folder + "/" + planted);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("precious");
            break;
        }
        case PlaceCase::TakenByFolder: dir.mkdir(planted.toStdString()).file("inside", 3); break;
        default: dir.symlink(planted.toStdString(), tree.path() + "/not-here"); break;
        }
        rel::Runner run(folder);
        const QStringList prompts = runTwice(run, treePath, c.kind == PlaceCase::WorkbookNameTaken, true);
        EXPECT_EQ(prompts, QStringList());
        EXPECT_EQ(checkRunEnded(run), "");
        // The planted thing is as it was.
        const QFileInfo info(folder + "/" + planted);
        if (c.kind == PlaceCase::TakenByFolder) EXPECT_TRUE(info.isDir() && QFile::exists(info.filePath() + "/inside"));
        else if (c.kind == PlaceCase::TakenByDanglingLink) {
            EXPECT_TRUE(info.isSymLink());
            EXPECT_FALSE(QFile::exists(treePath + "/not-here")) << "the link was followed";
        } else {
            QFile f(info.filePath());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            EXPECT_EQ(f.readAll(), "precious");
        }
        // Both targets' reports under the next free names, complete.
        const QString firstReport = c.kind == PlaceCase::WorkbookNameTaken ? "Path.FileTypes.txt" : "Path-0.FileTypes.txt";
        for (const QString& name : {firstReport, QString("Path-1.FileTypes.txt")}) {
            const QStringList lines = runs_test::reportLines(folder + "/" + name);
            EXPECT_TRUE(lines.size() > 6000 && lines.last().startsWith("End Time:") && !lines.last().contains("incomplete"))
                << name.toStdString() << ": " << lines.value(0).toStdString();
        }
        if (c.kind == PlaceCase::WorkbookNameTaken) {
            EXPECT_TRUE(QFile::exists(folder + "/Book1-0.FileTypes.xlsx")) << filesIn(folder).join(", ").toStdString();
            if (testing_files::haveWorkbookReader()) {
                EXPECT_EQ(testing_files::dumpWorkbook(folder + "/Book1-0.FileTypes.xlsx")["sheets"].toArray().size(), 2);
            }
        }
        // Nothing else: no temporary file left behind.
        EXPECT_EQ(filesIn(folder, {planted, firstReport, "Path-1.FileTypes.txt", "Book1-0.FileTypes.xlsx"}),
                  QStringList());
    }
    if (!figures.skips().empty() && !HasFailure()) {
        figures.finish();
        GTEST_SKIP() << "rows skipped: " << figures.skips().front();
    }
}

}  // namespace
