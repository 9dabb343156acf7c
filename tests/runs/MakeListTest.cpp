// Target runs over generated trees, compared line by line with what the test works out
// from the tree itself; then the run driver with the real target run end to end.
#include "runs/MakeListFixture.h"
#include "support/ScopedLocale.h"
#include "runs/excel/WorkbookDump.h"

#include "census/IndexSort.h"
#include "runs/MakeList.h"
#include "runs/ReportLines.h"
#include "runs/RunDriver.h"
#include "window/MakeListsClick.h"
#include "support/ControlsView.h"
#include "runs/TextReport.h"
#include "system/LocaleFormat.h"

#include <QRegularExpression>
#include <gtest/gtest.h>

namespace {

// Lines as one readable text, for comparisons that show what differs.
std::string text(const QStringList& lines) { return lines.join("\n").toStdString(); }

using runs_test::TreeFile;
using runs_test::TreeServices;
using runs_test::Window;

const QDateTime kStart(QDate(2024, 3, 7), QTime(14, 5, 3));
const QDateTime kEnd(QDate(2024, 3, 7), QTime(14, 7, 41));

// In walk order (a directory's files before its sub-directories) and with one spelling
// per folder, so "first met" is the first in this list. Distinct bytes per type.
const std::vector<TreeFile> kTree{
    {"movie.Mp4", 1'500'000}, {"photo1.jpg", 150'000}, {"README", 50'000},
    {"sub/clip.MP4", 1'000'000}, {"sub/photo2.jpg", 150'000}, {"sub/photo3.jpg", 150'000},
    {"sub/notes.txt", 1}, {"sub/deeper/empty.dat", 0}};

struct TypeRow {
    QString name;
    int32_t count = 0;
    int64_t bytes = 0;
};

// The tally worked out independently: type after the last ".", folded for comparing,
// spelled as first met; rows by bytes, largest first (the tree has no equal sums).
std::vector<TypeRow> expectedTypes(const std::vector<TreeFile>& files) {
    std::vector<TypeRow> rows;
    for (const TreeFile& f : files) {
        const QString name = f.path.section('/', -1);
        const qsizetype dot = name.lastIndexOf('.');
        const QString type = dot < 0 ? QString() : name.mid(dot + 1);
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const TypeRow& r) { return r.name.toCaseFolded() == type.toCaseFolded(); });
        if (it == rows.end()) it = rows.insert(rows.end(), TypeRow{type});
        it->count += 1;
        it->bytes += f.size;
    }
    std::stable_sort(rows.begin(), rows.end(), [](const TypeRow& a, const TypeRow& b) { return a.bytes > b.bytes; });
    return rows;
}

class MakeListTest : public ::testing::Test {
protected:
    TreeServices sys;
    win::ServicesOverride override_{sys};
    Window w;
    QTemporaryDir tree, reports;
    int clockReads = 0;
    static constexpr int64_t kTotal = 80'000'000, kFree = 60'000'000, kAvailable = 55'000'000;

    fixture::ScopedLocale english{fixture::usEnglish()};

    void SetUp() override {
        // A target reads the clock twice: its start, then its end.
        runs::setClockForTests([this] { return clockReads++ % 2 == 0 ? kStart : kEnd; });
        sys.appPath = runs_test::winFolder(reports.path()).chopped(1);
        runs::program().RunFinished = false;
    }
    void TearDown() override { runs::setClockForTests(nullptr); }

    QString report(const QString& name) { return reports.path() + "/" + name; }

    runs::VolumeAmounts volume() { return {kAvailable, kTotal, kFree}; }

    // Runs one target the way the driver does.
    QString runTarget(bool IsPath, const QString& TargetPath) {
        clockReads = 0;
        runs::VolumeAmounts a = volume();
        QString result;
        if (!IsPath) w.state.CurrentDrive = TargetPath.left(1);
        testing_walk::ControlsView view(w.controls);
        runs::MakeList(w.state, view, IsPath, a, result, TargetPath, TargetPath, nullptr);
        w.state.CurrentDrive.clear();
        return result;
    }

    // The whole report the test expects for kTree-like files.
    QStringList expectedReport(bool IsPath, const QString& TargetPath, const std::vector<TreeFile>& files,
                               bool percent) {
        QStringList lines{"Start Time: 14:05:03 on 7 March 2024", (IsPath ? "Path: " : "Drive: ") + TargetPath,
                          "   Volume name: DATA", "   Volume serial number: 1A2B-3C4D", "   File system: ext4"};
        if (!IsPath)
            lines << "   Total Bytes: 80,000,000" << "   Free Bytes: 60,000,000" << "   Available Bytes: 55,000,000"
                  << "   Used Bytes: 20,000,000" << "   Used Bytes: 25.00000000%";
        int64_t sum = 0;
        for (const TreeFile& f : files) sum += f.size;
        lines << "   " + TargetPath + " has " + fmt::N(sum) + " bytes in " + QString::number(files.size()) +
                     (files.size() == 1 ? " file" : " files");
        if (!files.empty())
            lines << (percent ? "Type\tCount\tBytes\tPer Cent of Bytes in Files\tPer Cent of Bytes on the "
                                "Drive\tCumulative PerCent of Bytes on the Drive"
                              : "Type\tCount\tBytes");
        double cumulative = 0;
        for (const TypeRow& r : expectedTypes(files)) {
            cumulative += double(r.bytes) / kTotal;
            lines << (percent ? QStringList{r.name, fmt::N(int64_t(r.count)), fmt::N(r.bytes),
                                            fmt::P(sum ? double(r.bytes) / sum : 0), fmt::P(double(r.bytes) / kTotal),
                                            fmt::P(cumulative)}
                              : QStringList{r.name, QString::number(r.count), QString::number(r.bytes)})
                         .join('\t');
        }
        lines << "End Time: 14:07:41 on 7 March 2024";
        return lines;
    }
};

struct ReportCase {
    const char* name;
    bool isPath, percent, text;
};

class MakeListReportTest : public MakeListTest, public ::testing::WithParamInterface<ReportCase> {};

// Catches: wrong counts, bytes, shares, order, spelling, head lines, drive lines shown
// for a path, file names, or progress and counters that do not follow the run.
TEST_P(MakeListReportTest, ReportMatchesTheTree) {
    const ReportCase& c = GetParam();
    runs_test::makeTree(tree.path(), kTree);
    QString target = runs_test::winFolder(tree.path());
    if (!c.isPath) {
        sys.driveRoots['Q'] = target;
        target = "Q:\\";
    }
    w.state.OutputToText = c.text;
    w.state.IncludePerCent = c.percent;
    const QString result = runTarget(c.isPath, target);

    EXPECT_EQ(result, "0 milliseconds");
    const QString file = report(c.isPath ? "Path.FileTypes.txt" : "Q.FileTypes.txt");
    if (c.text) {
        EXPECT_EQ(text(runs_test::reportLines(file)), text(expectedReport(c.isPath, target, kTree, c.percent)));
    } else {
        EXPECT_FALSE(QFile::exists(file));
    }
    EXPECT_TRUE(w.dialogs.boxes.empty());
    // Counters: shown from "0" and hidden again; the progress walks through every type.
    EXPECT_EQ(w.txtProcessed.history.first(), "0");
    EXPECT_EQ(w.txtProcessed.text, "8");
    EXPECT_EQ(w.txtFileTypes.history.first(), "0");
    for (const forms::Control* ctl : std::initializer_list<const forms::Control*>{
             &w.lblProcessed, &w.lblFileTypes, &w.txtProcessed, &w.txtFileTypes})
        EXPECT_FALSE(ctl->Visible()) << ctl->Name().toStdString();
    QStringList progress = w.txtProgress.history;
    progress.removeAll(QString());
    ASSERT_EQ(progress.size(), c.text ? 6 : 1);  // no rows to output without an output
    EXPECT_EQ(progress[0], "Sorting list");
    for (int j = 1; j < progress.size(); ++j)
        EXPECT_EQ(progress[j], "Outputting file type " + QString::number(j) +
                                   " of 5 file types\r\nOutputting may take several/many minutes.");
}

INSTANTIATE_TEST_SUITE_P(Cases, MakeListReportTest,
                         ::testing::Values(ReportCase{"PathWithPercent", true, true, true},
                                           ReportCase{"PathPlain", true, false, true},
                                           ReportCase{"DriveWithPercent", false, true, true},
                                           ReportCase{"DrivePlain", false, false, true},
                                           ReportCase{"NoOutput", true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Catches: a table header, "Sorting list" or rows for a tree without files, or a wrong
// singular/plural in the summary.
TEST_F(MakeListTest, EmptyAndSingleFileTrees) {
    w.state.OutputToText = true;
    w.state.IncludePerCent = true;
    QDir(tree.path()).mkpath("empty/only-dirs");
    runs_test::makeTree(tree.path() + "/one", {{"a.txt", 5}});
    const QString empty = runs_test::winFolder(tree.path() + "/empty");
    const QString one = runs_test::winFolder(tree.path() + "/one");
    runTarget(true, empty);
    EXPECT_EQ(text(runs_test::reportLines(report("Path.FileTypes.txt"))), text(expectedReport(true, empty, {}, true)));
    EXPECT_TRUE(w.txtProgress.history.filter(QRegularExpression(".+")).isEmpty());
    runTarget(true, one);
    EXPECT_EQ(runs_test::reportLines(report("Path-1.FileTypes.txt")),
              expectedReport(true, one, {{"a.txt", 5}}, true));
}

// Catches: equal shares listed in any order but the reverse of the sort's, or rows
// lost when many types share a key; the pump at every hundredth position; and the
// percentage box read anew for every row.
TEST_F(MakeListTest, EqualSharesAndPerRowOptions) {
    std::vector<TreeFile> files;
    for (int i = 0; i < 150; ++i) files.push_back({QString("f%1.t%1").arg(i), 0});
    runs_test::makeTree(tree.path(), files);
    w.state.OutputToText = true;
    w.state.IncludePerCent = true;
    int outputPumps = 0;
    w.pump.onPump = [&] {
        if (!w.txtProgress.text.startsWith("Outputting")) return;
        if (++outputPumps == 1) w.state.IncludePerCent = false;  // the user unticks the box
    };
    const QString target = runs_test::winFolder(tree.path());
    runTarget(true, target);
    EXPECT_EQ(outputPumps, 2);  // positions 100 and 0

    // The order the sort leaves equal keys in, reversed.
    const census::Tally& t = w.state.tally;
    ASSERT_EQ(t.LastTypeIndex, 149);
    std::vector<int32_t> order(150);
    for (int i = 0; i < 150; ++i) order[size_t(i)] = i;
    census::QuickSortIndex(std::vector<double>(150, 0.0), order, 0, 149);

    const QStringList lines = runs_test::reportLines(report("Path.FileTypes.txt"));
    ASSERT_EQ(lines.size(), 6 + 1 + 150 + 1);
    EXPECT_EQ(lines[6].count('\t'), 5);  // the header keeps the form it was written in
    for (int j = 1; j <= 150; ++j) {
        const int p = 150 - j;
        const QStringList fields = lines[6 + j].split('\t');
        EXPECT_EQ(fields[0], t.TypeNames[size_t(order[size_t(p)])]) << j;
        // Rows from position 100 on (row 50) come after the box was unticked.
        EXPECT_EQ(fields.size(), p >= 100 + 1 ? 6 : 3) << j;
    }
}

// Catches: a walk past the byte limit that crashes, writes a report that passes for
// complete, leaves an enumeration open, or shows no message naming target and limit;
// and the time the message stood open counted in the target's time.
TEST_F(MakeListTest, LimitPassedEndsTheTargetWithAMessage) {
    sys.listings["O:\\big\\*"] = {{"a.txt", 10, false}, {"huge.bin", uint64_t(1) << 62, false},
                                  {"b.txt", 10, false}};
    w.state.OutputToText = true;
    w.state.IncludePerCent = false;
    // The user reads the box for five seconds.
    struct SlowReader : fake::Dialogs {
        TreeServices* sys = nullptr;
        int MsgBox(const QString& prompt, int style, const QString& title) override {
            sys->ticks += 5000;
            return fake::Dialogs::MsgBox(prompt, style, title);
        }
    } reader;
    reader.sys = &sys;
    w.controls.dialogs = &reader;
    const QString result = runTarget(true, "O:\\big\\");
    w.controls.dialogs = &w.dialogs;
    w.dialogs.boxes = reader.boxes;
    EXPECT_EQ(result, "0 milliseconds");
    ASSERT_EQ(w.dialogs.boxes.size(), 1u);
    EXPECT_EQ(w.dialogs.boxes[0].prompt,
              "The byte count limit of 922,337,203,685,477 bytes was passed in O:\\big\\. The report of this "
              "target is incomplete.");
    EXPECT_EQ(w.dialogs.boxes[0].style, 64);
    EXPECT_EQ(w.dialogs.boxes[0].title, "Ploverix");
    EXPECT_EQ(sys.fakeCloses, 1);
    const QStringList lines = runs_test::reportLines(report("Path.FileTypes.txt"));
    ASSERT_GE(lines.size(), 2);
    EXPECT_EQ(lines.last(), "End Time: 14:07:41 on 7 March 2024 (report incomplete: the byte count limit of "
                            "922,337,203,685,477 bytes was passed)");
    EXPECT_FALSE(lines.contains("End Time: 14:07:41 on 7 March 2024"));
}

// The run driver with the real target run.
class RunEndToEndTest : public MakeListTest {
protected:
    void click() {
        clockReads = 0;
        window::MakeListsClick(w.state, w.controls);
    }
    void addTarget(const QString& path) {
        w.addPath(path);
        sys.space[path] = {uint64_t(kAvailable), uint64_t(kTotal), uint64_t(kFree)};
    }
};

// Catches: a window that does not show what its run tells from the run's thread: the
// counters from 0 while the target is walked, to its figures, and gone at its end; the
// sort and the sheet's step in the progress box; the completion texts after the last
// target.
TEST_F(RunEndToEndTest, TheWindowShowsWhatItsRunTells) {
    runs_test::makeTree(tree.path(), kTree);
    const QString path = runs_test::winFolder(tree.path());
    w.setOutputs(true, true);
    w.state.UseDiskFreeSpaceEx = true;
    addTarget(path);
    click();
    ASSERT_FALSE(w.txtProcessed.history.isEmpty());
    EXPECT_EQ(w.txtProcessed.history.first(), "0");
    EXPECT_EQ(w.txtProcessed.text, QString::number(kTree.size()));
    EXPECT_EQ(w.txtFileTypes.text, QString::number(expectedTypes(kTree).size()));
    EXPECT_FALSE(w.lblProcessed.Visible());
    EXPECT_FALSE(w.txtFileTypes.Visible());
    // The sort is shown as it begins, however soon after the walk's last figures.
    EXPECT_TRUE(w.txtProgress.history.contains("Sorting list")) << w.txtProgress.history.join(" | ").toStdString();
    EXPECT_TRUE(w.txtProgress.history.contains("Creating worksheet 1 of 1")) << w.txtProgress.history.join(" | ").toStdString();
    EXPECT_TRUE(w.txtProgress.text.startsWith("Tests completed.")) << w.txtProgress.text.toStdString();
    EXPECT_TRUE(w.dialogs.boxes.empty());
}

// Catches: report names that repeat across targets, wrong list entries, a drive's
// report without its drive lines, and a limit that stops the whole run.
TEST_F(RunEndToEndTest, PathsAndDriveWithNamesAndEntries) {
    runs_test::makeTree(tree.path(), kTree);
    const QString path = runs_test::winFolder(tree.path());
    w.setOutputs(false, true);
    w.state.UseDiskFreeSpaceEx = true;
    w.state.IncludePerCent = true;
    addTarget("O:\\big\\");
    sys.listings["O:\\big\\*"] = {{"huge.bin", uint64_t(1) << 62, false}};
    addTarget(path);
    addTarget(path);
    sys.driveRoots['Q'] = path;
    w.addDrive("Q", true);
    sys.space["Q:\\"] = {uint64_t(kAvailable), uint64_t(kTotal), uint64_t(kFree)};
    click();

    EXPECT_EQ(w.lstPaths.List(0), "(0 milliseconds)O:\\big\\");
    EXPECT_EQ(w.lstPaths.List(1), "(0 milliseconds)" + path);
    EXPECT_EQ(w.lstPaths.List(2), "(0 milliseconds)" + path);
    EXPECT_EQ(w.lstDrives.List(0), "Q: (0 milliseconds)");
    ASSERT_EQ(w.dialogs.boxes.size(), 1u);  // the limit of the first target only
    // Each target's clock: a start reading, then end readings.
    clockReads = 0;
    QStringList second = expectedReport(true, path, kTree, true);
    EXPECT_EQ(text(runs_test::reportLines(report("Path-1.FileTypes.txt"))), text(second));
    EXPECT_EQ(text(runs_test::reportLines(report("Path-2.FileTypes.txt"))), text(second));
    EXPECT_EQ(text(runs_test::reportLines(report("Q.FileTypes.txt"))), text(expectedReport(false, "Q:\\", kTree, true)));
    EXPECT_TRUE(w.txtProgress.text.startsWith("Tests completed. You may close the form with the Bye Bye! button.\r\n"));
    EXPECT_TRUE(runs::program().RunFinished);
}

// Catches: a read-only program folder that stops the run or asks more than once per
// target.
TEST_F(RunEndToEndTest, ReadOnlyProgramFolder) {
    runs_test::makeTree(tree.path(), kTree);
    const QString path = runs_test::winFolder(tree.path());
    sys.refuseReports = true;
    w.setOutputs(false, true);
    w.state.UseDiskFreeSpaceEx = true;
    addTarget(path);
    addTarget(path);
    click();
    ASSERT_EQ(w.dialogs.boxes.size(), 2u);
    for (const auto& b : w.dialogs.boxes) {
        EXPECT_EQ(b.prompt, "Could not create file for \r\n" + path);
        EXPECT_EQ(b.style, 64);
    }
    EXPECT_EQ(w.lstPaths.List(1), "(0 milliseconds)" + path);
    EXPECT_EQ(w.btnMakeLists.caption, "&Clear Lists");
    EXPECT_TRUE(QDir(reports.path()).isEmpty());
}

// Bye Bye in the middle of a run, during the second target's walk or before its rows:
// the reports finished before stay complete, the one being written is closed with an End
// line saying it is not, and the run stops without touching the window.
TEST_F(RunEndToEndTest, EndedInTheMiddleOfATarget) {
    std::vector<TreeFile> many;
    for (int i = 0; i < 150; ++i) many.push_back({QString("f%1.t%1").arg(i), i});
    runs_test::makeTree(tree.path() + "/small", kTree);
    runs_test::makeTree(tree.path() + "/many", many);
    const QString small = runs_test::winFolder(tree.path() + "/small");
    const QString manyPath = runs_test::winFolder(tree.path() + "/many");
    for (const bool duringWalk : {false, true}) {
        SCOPED_TRACE(duringWalk ? "during the walk" : "during the rows");
        QTemporaryDir folder;
        sys.appPath = runs_test::winFolder(folder.path()).chopped(1);
        Window win;
        win.setOutputs(false, true);
        win.state.UseDiskFreeSpaceEx = true;
        win.state.IncludePerCent = true;
        for (const QString& p : {small, manyPath}) {
            win.addPath(p);
            sys.space[p] = {uint64_t(kAvailable), uint64_t(kTotal), uint64_t(kFree)};
        }
        // The window's stop token, as Bye Bye sets it.
        std::atomic<bool> stop{false};
        win.state.StopRequested = &stop;
        if (duringWalk)
            sys.onList = [&](const QString& pattern) {
                if (pattern.contains("\\many\\")) stop.store(true);
            };
        else
            sys.onCreate = [&](const QString& path) {
                if (path.contains(".Path-1.")) stop.store(true);
            };
        clockReads = 0;
        window::MakeListsClick(win.state, win.controls);
        sys.onList = sys.onCreate = nullptr;

        const QStringList done = runs_test::reportLines(folder.path() + "/Path.FileTypes.txt");
        EXPECT_EQ(done.last(), "End Time: 14:07:41 on 7 March 2024");
        EXPECT_EQ(win.lstPaths.List(1), manyPath);  // not marked as processed
        EXPECT_EQ(win.btnMakeLists.caption, "&Make Lists");
        EXPECT_EQ(win.state.TextFileNumber, 0);
        // During the walk no file is open yet, and none is made afterwards.
        const QString cutFile = folder.path() + "/Path-1.FileTypes.txt";
        if (duringWalk) {
            EXPECT_FALSE(QFile::exists(cutFile));
            continue;
        }
        const QStringList cut = runs_test::reportLines(cutFile);
        EXPECT_TRUE(cut.last().endsWith("(report incomplete: the program was ended before this target was finished)"))
            << cut.last().toStdString();
        EXPECT_EQ(cut.filter("End Time").size(), 1);
        // The rows written before the end are all there: the run stops at its check
        // ahead of row 50 of 150 (one every 100 rows, counted from the last).
        ASSERT_GE(cut.size(), 7);
        EXPECT_TRUE(cut[6].startsWith("Type\t")) << cut[6].toStdString();
        EXPECT_EQ(cut.size() - 8, 49);
    }
}

// The workbook of a run (text reports on as well) read back with the independent
// reader: one sheet per target
// named after it, the header block, and a body whose numbers are those of the tree.
// Catches: sheets of later targets missing or misnamed, rows out of order, counts or
// bytes that do not reach the sheet as numbers, shares off, and a workbook not on disk
// after its targets finished.
TEST_F(RunEndToEndTest, WorkbookHoldsEveryTarget) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    runs_test::makeTree(tree.path(), kTree);
    const QString path = runs_test::winFolder(tree.path());
    for (const bool percent : {true, false}) {
        SCOPED_TRACE(percent ? "with percentages" : "without");
        QTemporaryDir folder;
        sys.appPath = runs_test::winFolder(folder.path()).chopped(1);
        Window win;
        win.setOutputs(true, true);
        win.state.UseDiskFreeSpaceEx = true;
        win.state.IncludePerCent = percent;
        win.addPath(path);
        win.addPath(path);
        sys.space[path] = {uint64_t(kAvailable), uint64_t(kTotal), uint64_t(kFree)};
        sys.driveRoots['Q'] = path;
        win.addDrive("Q", true);
        sys.space["Q:\\"] = {uint64_t(kAvailable), uint64_t(kTotal), uint64_t(kFree)};
        clockReads = 0;
        window::MakeListsClick(win.state, win.controls);
        EXPECT_TRUE(win.dialogs.boxes.empty());
        EXPECT_TRUE(win.state.WorksheetCreated);
        EXPECT_EQ(win.state.PercentFormat, "0.00000000%");

        const QJsonObject dump = testing_files::dumpWorkbook(folder.path() + "/Book1.FileTypes.xlsx");
        ASSERT_FALSE(dump.contains("error")) << dump.value("error").toString().toStdString();
        EXPECT_EQ(testing_files::sheetNames(dump), (QStringList{"Path", "Path-1", "Q"}));
        // The text reports beside the workbook carry the same targets.
        EXPECT_EQ(text(runs_test::reportLines(folder.path() + "/Path-1.FileTypes.txt")),
                  text(expectedReport(true, path, kTree, percent)));
        EXPECT_EQ(text(runs_test::reportLines(folder.path() + "/Q.FileTypes.txt")),
                  text(expectedReport(false, "Q:\\", kTree, percent)));
        for (const QString& name : {QString("Path-1"), QString("Q")}) {
            const bool isPath = name != "Q";
            const QJsonObject cells = testing_files::sheetOf(dump, name).value("cells").toObject();
            auto cell = [&](const QString& ref) { return cells.value(ref).toObject().value("value"); };
            const QStringList head =
                expectedReport(isPath, isPath ? path : "Q:\\", kTree, percent).mid(0, isPath ? 6 : 11);
            EXPECT_EQ(cell("A1").toString(), head[0]);
            EXPECT_EQ(cell("A2").toString(), "End Time: 14:07:41 on 7 March 2024");
            for (int r = 2; r < head.size(); ++r) EXPECT_EQ(cell(QString("A%1").arg(r + 2)).toString(), head[r]) << r;
            const int headerLines = isPath ? 6 : 11;
            EXPECT_EQ(cell(QString("B%1").arg(headerLines + 2)).toString(), "Count");
            int64_t sum = 0;
            for (const TreeFile& f : kTree) sum += f.size;
            double cumulative = 0;
            int row = headerLines + 3;
            for (const TypeRow& t : expectedTypes(kTree)) {
                SCOPED_TRACE(name.toStdString() + " row " + std::to_string(row));
                cumulative += double(t.bytes) / kTotal;
                EXPECT_EQ(cell(QString("A%1").arg(row)).toString(), t.name);
                EXPECT_EQ(cell(QString("B%1").arg(row)).toDouble(), t.count);
                EXPECT_EQ(cell(QString("C%1").arg(row)).toDouble(), double(t.bytes));
                if (percent) {
                    EXPECT_NEAR(cell(QString("D%1").arg(row)).toDouble(), double(t.bytes) / sum, 1e-10);
                    EXPECT_NEAR(cell(QString("E%1").arg(row)).toDouble(), double(t.bytes) / kTotal, 1e-10);
                    EXPECT_NEAR(cell(QString("F%1").arg(row)).toDouble(), cumulative, 1e-10);
                } else {
                    EXPECT_TRUE(cell(QString("D%1").arg(row)).isUndefined());
                }
                ++row;
            }
            EXPECT_TRUE(cell(QString("A%1").arg(row)).isUndefined());
        }
    }
}

// Bye Bye before the rows of the second target with workbook output: the first target's
// sheet is in the file, complete; the second is closed under an End line saying it is
// incomplete. Catches: a workbook that only exists after a normal end, a cut-short sheet
// that passes for complete, and a sheet finished twice over.
TEST_F(RunEndToEndTest, EndedDuringAWorkbookTargetKeepsFinishedSheetsAndMarksTheLast) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    std::vector<TreeFile> many;
    for (int i = 0; i < 150; ++i) many.push_back({QString("f%1.t%1").arg(i), i});
    runs_test::makeTree(tree.path() + "/small", kTree);
    runs_test::makeTree(tree.path() + "/many", many);
    const QString small = runs_test::winFolder(tree.path() + "/small");
    const QString manyPath = runs_test::winFolder(tree.path() + "/many");
    // The text reports too: the second one's making is the moment of the end, before
    // its rows.
    w.setOutputs(true, true);
    w.state.UseDiskFreeSpaceEx = true;
    w.state.IncludePerCent = true;
    addTarget(small);
    addTarget(manyPath);
    QJsonObject beforeEnd;
    std::atomic<bool> stop{false};
    w.state.StopRequested = &stop;
    sys.onCreate = [&](const QString& path) {
        if (!path.contains(".Path-1.") || stop.load()) return;
        beforeEnd = testing_files::dumpWorkbook(reports.path() + "/Book1.FileTypes.xlsx");
        stop.store(true);
    };
    click();
    sys.onCreate = nullptr;
    w.state.StopRequested = nullptr;
    // Already on disk when the program was ended: the finished target only.
    EXPECT_EQ(testing_files::sheetNames(beforeEnd).value(0), "Path");
    const QJsonObject after = testing_files::dumpWorkbook(reports.path() + "/Book1.FileTypes.xlsx");
    ASSERT_EQ(testing_files::sheetNames(after), (QStringList{"Path", "Path-1"}));
    auto a2 = [](const QJsonObject& sheet) {
        return sheet.value("cells").toObject().value("A2").toObject().value("value").toString();
    };
    EXPECT_EQ(a2(testing_files::sheetOf(after, "Path")), "End Time: 14:07:41 on 7 March 2024");
    EXPECT_TRUE(a2(testing_files::sheetOf(after, "Path-1"))
                    .endsWith("(report incomplete: the program was ended before this target was finished)"));
    EXPECT_EQ(w.lstPaths.List(1), manyPath);
}

}  // namespace
