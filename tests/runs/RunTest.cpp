// A run as an object over real trees: the events it tells, in their order, and the
// results they carry, checked against the reports it wrote.
#include "runs/MakeListFixture.h"
#include "runs/excel/WorkbookDump.h"
#include "support/ScopedLocale.h"

#include "runs/ReportLines.h"
#include "runs/Run.h"

#include <gtest/gtest.h>

#include <QDir>

#include <thread>

namespace {

using runs_test::TreeFile;
using runs_test::TreeServices;

const std::vector<TreeFile> kTree{{"movie.Mp4", 1'500'000}, {"photo1.jpg", 150'000}, {"README", 50'000},
                                  {"sub/clip.MP4", 1'000'000}, {"sub/photo2.jpg", 150'000}, {"sub/notes.txt", 1}};
// Whole clusters of 4,096 bytes, whichever free-space query the run takes.
constexpr uint64_t kTotal = 4096 * 20'000, kFree = 4096 * 15'000, kAvailable = 4096 * 14'000;

// Every event as it came, with the thread it came on.
class Recorder : public runs::RunEvents {
public:
    QStringList order;
    std::vector<runs::RunCounters> lastCounters;  // per target, the last before its end
    std::vector<runs::TargetResult> results;
    QStringList messages;
    runs::RunOutcome outcome;
    std::vector<std::thread::id> threads;
    std::function<void(size_t)> onStarted;

    void targetStarted(size_t index, const runs::RunTarget& t) override {
        note("started " + QString::number(index) + " " + t.path);
        lastCounters.emplace_back();
        if (onStarted) onStarted(index);
    }
    void counters(const runs::RunCounters& now) override {
        threads.push_back(std::this_thread::get_id());
        if (!lastCounters.empty()) lastCounters.back() = now;
    }
    void waitingForFolder(const QString& folder) override { note("waiting " + folder); }
    int message(const QString& prompt, int, const QString& title) override {
        note("message");
        messages << title + ": " + prompt;
        return forms::vbOK;
    }
    void targetFinished(size_t index, const runs::TargetResult& result) override {
        note("finished " + QString::number(index));
        results.push_back(result);
    }
    void runFinished(const runs::RunOutcome& o) override {
        note("run finished");
        outcome = o;
    }

private:
    void note(const QString& what) {
        order << what;
        threads.push_back(std::this_thread::get_id());
    }
};

class RunTest : public ::testing::Test {
protected:
    TreeServices sys;
    win::ServicesOverride override_{sys};
    QTemporaryDir first, second, reports;
    fixture::ScopedLocale english{fixture::usEnglish()};
    Recorder events;

    void SetUp() override {
        sys.appPath = runs_test::winFolder(reports.path()).chopped(1);
        runs_test::makeTree(first.path(), kTree);
        runs_test::makeTree(second.path(), {{"a.txt", 5}, {"b.txt", 7}, {"c.bin", 3}});
        sys.driveRoots['Q'] = runs_test::winFolder(second.path());
        for (const QString& root : {runs_test::winFolder(first.path()), QString("Q:\\")})
            sys.space[root] = {kAvailable, kTotal, kFree};
    }
    QString reportPath(const QString& name) const { return reports.path() + "/" + name; }
    QStringList filesWritten() const {
        QStringList names = QDir(reports.path()).entryList(QDir::Files | QDir::Hidden);
        names.sort();
        return names;
    }
};

// Catches: events out of order or from the caller's thread, a last counter that is not
// the target's exact figures, types not in report order or with wrong shares, and a
// result whose report paths, Start and End lines are not those of the files written.
TEST_F(RunTest, EachTargetTellsTheReportsItWrote) {
    runs::RunRequest request;
    request.targets = {{runs_test::winFolder(first.path()), false, {}, {}}, {"Q:\\", true, "Q", {}}};
    request.text = request.workbook = true;
    runs::Run run(request, events);
    run.start();
    run.wait();

    QStringList expected{"started 0 " + request.targets[0].path, "finished 0", "started 1 Q:\\", "finished 1",
                         "run finished"};
    EXPECT_EQ(events.order, expected);
    EXPECT_TRUE(events.messages.isEmpty()) << events.messages.join("\n").toStdString();
    for (const std::thread::id id : events.threads) EXPECT_NE(id, std::this_thread::get_id());
    ASSERT_EQ(events.results.size(), 2u);

    struct Row { QString type; int64_t count, bytes; };
    const std::vector<std::vector<Row>> rows{
        {{"Mp4", 2, 2'500'000}, {"jpg", 2, 300'000}, {"", 1, 50'000}, {"txt", 1, 1}},
        {{"txt", 2, 12}, {"bin", 1, 3}}};
    const QStringList names{"Path.FileTypes.txt", "Q.FileTypes.txt"};
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const runs::TargetResult& r = events.results[i];
        EXPECT_TRUE(r.complete());
        EXPECT_EQ(r.isDrive, i == 1);
        EXPECT_EQ(r.volume.label, "DATA");
        EXPECT_EQ(r.volume.totalBytes, int64_t(kTotal));
        int64_t files = 0, bytes = 0;
        for (const Row& row : rows[i]) files += row.count, bytes += row.bytes;
        EXPECT_EQ(r.files, files);
        EXPECT_EQ(r.bytes, bytes);
        ASSERT_EQ(r.types.size(), rows[i].size());
        for (size_t t = 0; t < rows[i].size(); ++t) {
            EXPECT_EQ(r.types[t].type, rows[i][t].type);
            EXPECT_EQ(r.types[t].count, rows[i][t].count);
            EXPECT_EQ(r.types[t].bytes, rows[i][t].bytes);
            EXPECT_DOUBLE_EQ(r.types[t].shareOfFiles, double(rows[i][t].bytes) / double(bytes));
            EXPECT_DOUBLE_EQ(r.types[t].shareOfVolume, double(rows[i][t].bytes) / double(kTotal));
        }
        const runs::RunCounters& last = events.lastCounters[i];
        EXPECT_EQ(last.files, files);
        EXPECT_EQ(last.types, int64_t(rows[i].size()));
        EXPECT_EQ(last.bytes, bytes);

        ASSERT_FALSE(r.reports.empty());
        EXPECT_EQ(r.reports[0].kind, runs::ReportWritten::Kind::Text);
        EXPECT_EQ(QFile::decodeName(r.reports[0].path), reportPath(names[int(i)]));
        EXPECT_TRUE(r.reports[0].whole);
        const QStringList lines = runs_test::reportLines(reportPath(names[int(i)]));
        EXPECT_EQ(lines.first(), r.startText);
        EXPECT_EQ(lines.last(), r.endText);
    }
    ASSERT_EQ(events.outcome.workbook.size(), 1u);
    EXPECT_EQ(QFile::decodeName(events.outcome.workbook[0].path), reportPath("Book1.FileTypes.xlsx"));
    EXPECT_TRUE(events.outcome.workbook[0].whole);
    EXPECT_FALSE(events.outcome.stopped);
    EXPECT_EQ(filesWritten(), (QStringList{"Book1.FileTypes.xlsx", "Path.FileTypes.txt", "Q.FileTypes.txt"}));
}

// Catches: places given to another row than their type's (the tally's order is not the
// rows'), a tie settled against the walk's order, places kept when not asked for, and
// reports that change because places were kept.
TEST_F(RunTest, PlacesFollowTheRowsWhenAskedFor) {
    runs::RunRequest request;
    request.targets = {{runs_test::winFolder(first.path()), false, {}, {}}};
    request.text = true;
    request.largest = 2;
    runs::Run run(request, events);
    run.start();
    run.wait();
    ASSERT_EQ(events.results.size(), 1u);
    const runs::TargetResult& r = events.results[0];
    ASSERT_EQ(r.places.size(), r.types.size());
    const QByteArray root = QFile::encodeName(first.path());
    auto listed = [&](std::span<const runs::TypePlace> places) {
        QStringList out;
        for (const runs::TypePlace& p : places)
            out << QString::fromUtf8(r.pathOf(p).mid(root.size())) + "=" + QString::number(p.bytes) +
                       (p.files ? "/" + QString::number(p.files) : QString());
        return out.join(' ');
    };
    // Rows: Mp4, jpg, (no type), txt.
    const struct {
        const char *files, *folders;
    } want[] = {{"/movie.Mp4=1500000 /sub/clip.MP4=1000000", "=1500000/1 /sub=1000000/1"},
                {"/photo1.jpg=150000 /sub/photo2.jpg=150000", "=150000/1 /sub=150000/1"},
                {"/README=50000", "=50000/1"},
                {"/sub/notes.txt=1", "/sub=1/1"}};
    for (size_t t = 0; t < r.types.size(); ++t) {
        SCOPED_TRACE(r.types[t].type.toStdString());
        EXPECT_EQ(listed(r.places[t].largestFiles), want[t].files);
        EXPECT_EQ(listed(r.places[t].topFolders), want[t].folders);
    }
    const QStringList withPlaces = runs_test::reportLines(reportPath("Path.FileTypes.txt"));

    // Not asked for: nothing kept, and the same report but for its times.
    Recorder again;
    request.largest = 0;
    runs::Run plain(request, again);
    plain.start();
    plain.wait();
    ASSERT_EQ(again.results.size(), 1u);
    EXPECT_TRUE(again.results[0].places.empty());
    const QStringList written = filesWritten();
    ASSERT_EQ(written.size(), 2) << written.join(' ').toStdString();
    const QString second = written[0] == "Path.FileTypes.txt" ? written[1] : written[0];
    const QStringList without = runs_test::reportLines(reportPath(second));
    ASSERT_EQ(without.size(), withPlaces.size());
    for (qsizetype i = 1; i + 1 < without.size(); ++i) EXPECT_EQ(without[i], withPlaces[i]) << i;
}

// The services of the tree, asking the run to stop when the folder `at` is listed.
class StoppingServices : public TreeServices {
public:
    QString at;
    runs::Run* run = nullptr;
    win::HANDLE FindFirstFileW(const QString& pattern, win::WIN32_FIND_DATAW* data) override {
        if (run && pattern == at) std::exchange(run, nullptr)->requestStop();
        return TreeServices::FindFirstFileW(pattern, data);
    }
};

// Catches: a stop that lets the walk go on to the end, writes a report of the stopped
// target as if it were finished, starts the next target, or loses the finished
// target's sheet from the workbook.
TEST_F(RunTest, AStopEndsTheTargetBeingWalkedAndTheRun) {
    // The stop comes while the second target's root is being listed.
    StoppingServices stopping;
    stopping.appPath = sys.appPath;
    stopping.driveRoots = sys.driveRoots;
    const QString path = runs_test::winFolder(first.path()), other = runs_test::winFolder(second.path());
    stopping.space = sys.space;
    stopping.space[other] = {kAvailable, kTotal, kFree};
    stopping.at = other + "*";
    const win::ServicesOverride use(stopping);
    runs::RunRequest request;
    request.targets = {{path, false, {}, {}}, {other, false, {}, {}}, {"Q:\\", true, "Q", {}}};
    request.text = request.workbook = true;
    runs::Run run(request, events);
    stopping.run = &run;
    run.runHere();
    run.wait();

    EXPECT_EQ(events.order, (QStringList{"started 0 " + path, "finished 0", "started 1 " + other, "finished 1",
                                         "run finished"}));
    ASSERT_EQ(events.results.size(), 2u);
    EXPECT_TRUE(events.results[0].complete());
    const runs::TargetResult& stopped = events.results[1];
    EXPECT_EQ(stopped.shortfalls, std::vector<runs::Shortfall>{runs::Shortfall::Stopped});
    EXPECT_EQ(stopped.incompleteReason, "the program was ended before this target was finished");
    EXPECT_TRUE(stopped.reports.empty() ||
                (stopped.reports.size() == 1 && stopped.reports[0].kind == runs::ReportWritten::Kind::Workbook));
    EXPECT_TRUE(events.outcome.stopped);
    EXPECT_EQ(filesWritten(), (QStringList{"Book1.FileTypes.xlsx", "Path.FileTypes.txt"}));
    if (testing_files::haveWorkbookReader())
        EXPECT_EQ(testing_files::sheetNames(testing_files::dumpWorkbook(reportPath("Book1.FileTypes.xlsx"))),
                  QStringList{"Path"});
}

// Catches: a target stopped in the middle of its walk told with no types at all (the
// terminal said "0 types" and its table had no rows, beside files and bytes counted),
// or with rows that do not add up to its files.
TEST_F(RunTest, ATargetStoppedInItsWalkTellsTheTypesItCounted) {
    // The stop comes once the root's files are counted, as its sub-folder is listed.
    StoppingServices stopping;
    QTemporaryDir third;
    runs_test::makeTree(third.path(), {{"a.txt", 5}, {"b.txt", 7}, {"c.bin", 3}, {"later/d.txt", 11}});
    const QString path = runs_test::winFolder(third.path());
    stopping.appPath = sys.appPath;
    stopping.space[path] = {kAvailable, kTotal, kFree};
    stopping.at = path + "later\\*";
    const win::ServicesOverride use(stopping);
    runs::RunRequest request;
    request.targets = {{path, false, {}, {}}};
    request.text = true;
    runs::Run run(request, events);
    stopping.run = &run;
    run.runHere();
    run.wait();

    ASSERT_EQ(events.results.size(), 1u);
    const runs::TargetResult& stopped = events.results[0];
    EXPECT_EQ(stopped.shortfalls, std::vector<runs::Shortfall>{runs::Shortfall::Stopped});
    ASSERT_GE(stopped.files, 3);
    ASSERT_FALSE(stopped.types.empty());
    EXPECT_EQ(stopped.types.front().type, "txt");  // the largest share first, as the reports order
    int64_t files = 0, bytes = 0;
    for (const runs::TypeResult& t : stopped.types) {
        files += t.count;
        bytes += t.bytes;
    }
    EXPECT_EQ(files, stopped.files);
    EXPECT_EQ(bytes, stopped.bytes);
}

// Catches: a volume that does not answer ending the run or passing as a finished walk,
// a message the run does not wait for or that names the target otherwise than the
// request asked, and a report said to be written where none could be made.
TEST_F(RunTest, FailuresAreToldAndTheRunGoesOn) {
    sys.refuseReports = true;
    runs::RunRequest request;
    request.targets = {{"E:\\gone\\", false, {}, "/media/gone"}, {runs_test::winFolder(first.path()), false, {}, "./first"}};
    request.text = true;
    runs::Run run(request, events);
    run.runHere();
    run.wait();

    ASSERT_EQ(events.results.size(), 2u);
    EXPECT_EQ(events.results[0].shortfalls, std::vector<runs::Shortfall>{runs::Shortfall::NoMedia});
    EXPECT_TRUE(events.results[0].reports.empty());
    EXPECT_EQ(events.messages, QStringList{"Ploverix: Could not create file for \r\n./first"});
    EXPECT_EQ(events.order.indexOf("message"), events.order.indexOf("finished 1") - 1);
    EXPECT_TRUE(events.results[1].reports.empty());
    EXPECT_EQ(events.results[1].files, 6);
    EXPECT_TRUE(filesWritten().isEmpty());
}

}  // namespace
