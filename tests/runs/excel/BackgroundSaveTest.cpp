// Workbook saves on a thread of their own: what the file holds while the workbook goes on
// changing, saves asked for during a run folding into few, the window answering while a
// save is held in its write, and the program's end (Visible, Quit, a second signal)
// during a save keeping the last whole workbook and no temporary file.

#include "runs/excel/Excel.h"
#include "runs/excel/PosixFileServices.h"
#include "runs/excel/WorkbookDump.h"
#include "system/services/SystemServices.h"
#include "window/MainHandlers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace {

using namespace std::chrono_literals;

class BackgroundSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        files = std::make_unique<testing_files::PosixFileServices>(dir.path());
        override_ = std::make_unique<win::ServicesOverride>(*files);
    }
    void TearDown() override {
        if (app) app->Quit();  // finishes a save under way before the services go
    }

    // A new engine whose asked-for saves begin at most every `intervalMs`.
    std::shared_ptr<excel::Workbook> newBook(int intervalMs) {
        excel::EngineSettings settings;
        settings.saveIntervalMs = intervalMs;
        settings.saveIntervalMaxMs = intervalMs;
        app = excel::Application::Create(settings);
        return app->Workbooks().Add();
    }
    // A finished sheet named `name` with `rows` rows of text and numbers.
    static std::shared_ptr<excel::Worksheet> fill(const std::shared_ptr<excel::Worksheet>& sheet, const QString& name,
                                                  int rows) {
        EXPECT_FALSE(sheet->setName(name));
        for (int r = 1; r <= rows; ++r) {
            sheet->Cells(r, 1).setValue(name + QString::number(r));
            sheet->Cells(r, 2).setValue(double(r));
        }
        return sheet;
    }
    static std::shared_ptr<excel::Worksheet> added(excel::Workbook& book) {
        auto& sheets = book.Worksheets();
        return sheets.Add(sheets.Item(sheets.Count()));
    }
    // Holds every write of a temporary file until release().
    void holdWrites() {
        files->onTemporaryWrite = [gate = gate.get_future().share()] { gate.wait(); };
    }
    void release() { gate.set_value(); }
    QString file() const { return dir.filePath("Book1.FileTypes.xlsx"); }
    QStringList entries() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name); }

    QTemporaryDir dir;
    std::unique_ptr<testing_files::PosixFileServices> files;
    std::unique_ptr<win::ServicesOverride> override_;
    std::shared_ptr<excel::Application> app;
    std::promise<void> gate;
};

// Catches: a save that reads the live workbook (changes made during the save reach the
// file half-made), a sheet taken from an earlier save written empty, a held-back sheet
// of an unfinished target in the file, and asked-for saves that do not fold (one per ask).
TEST_F(BackgroundSaveTest, FileHoldsTheWorkbookAsAskedNotAsItIsLater) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    auto book = newBook(3600 * 1000);
    fill(book->ActiveSheet(), "A", 40);
    holdWrites();
    book->SaveSoon(1);  // the first ask: begins at once, and waits in its first write
    ASSERT_TRUE(book->saveUnderWay());
    // Meanwhile the run goes on: A changes, B is being filled (held back), C is finished.
    book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("changed"));
    auto b = added(*book);
    book->holdBack(b, true);
    fill(b, "B", 5);
    fill(added(*book), "C", 3);
    book->SaveSoon(2);
    book->SaveSoon(3);  // within the interval: these two wait and become one save
    release();
    for (int i = 0; i < 5000 && book->saveUnderWay(); ++i) {
        std::this_thread::sleep_for(1ms);
        book->pollSaves();  // takes the first save in; the interval holds the next back
    }
    ASSERT_FALSE(book->saveUnderWay());
    const QJsonObject first = testing_files::dumpWorkbook(file());
    EXPECT_EQ(testing_files::sheetNames(first), QStringList{"A"});
    EXPECT_EQ(testing_files::sheetOf(first, "A")["cells"].toObject()["A1"].toObject()["value"].toString(), "A1")
        << "the first save took a change made after it began";
    book->flushSaves({});
    EXPECT_EQ(book->savesWritten(), 2u);
    EXPECT_FALSE(book->saveUnderWay());
    EXPECT_TRUE(book->takeSaveFailures().empty());

    const QJsonObject dump = testing_files::dumpWorkbook(file());
    EXPECT_EQ(testing_files::sheetNames(dump), (QStringList{"A", "C"}));
    const QJsonObject a = testing_files::sheetOf(dump, "A")["cells"].toObject();
    EXPECT_EQ(a["A1"].toObject()["value"].toString(), "changed");
    EXPECT_EQ(a["A40"].toObject()["value"].toString(), "A40");
    EXPECT_EQ(a["B40"].toObject()["value"].toDouble(), 40.0);

    // Save writes everything, held back or not; the next save takes A from this one.
    ASSERT_FALSE(book->Save());
    EXPECT_EQ(testing_files::sheetNames(testing_files::dumpWorkbook(file())), (QStringList{"A", "B", "C"}));
    fill(added(*book), "D", 2);
    book->holdBack(b, false);
    book->SaveSoon(4);
    book->flushSaves({});
    const QJsonObject again = testing_files::dumpWorkbook(file());
    EXPECT_EQ(testing_files::sheetNames(again), (QStringList{"A", "B", "C", "D"}));
    EXPECT_EQ(testing_files::sheetOf(again, "A")["cells"].toObject()["A40"].toObject()["value"].toString(), "A40");
    EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
}

// Catches a save that holds up the thread that asked for it: while the save is held in
// its write, that thread's timers and posted events go on being handled.
TEST_F(BackgroundSaveTest, WindowAnswersWhileASaveIsUnderWay) {
    auto book = newBook(0);
    fill(book->ActiveSheet(), "A", 2000);
    holdWrites();
    book->SaveSoon(1);
    ASSERT_TRUE(book->saveUnderWay());
    int ticks = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
    timer.start(1);
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (ticks < 5 && std::chrono::steady_clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_GE(ticks, 5);
    EXPECT_TRUE(book->saveUnderWay()) << "the save finished although its write was held";
    release();
    book->flushSaves({});
    EXPECT_FALSE(book->saveUnderWay());
    EXPECT_TRUE(QFileInfo::exists(file()));
}

// Catches a run of many targets whose file is rewritten for every target: 3,000 asks
// within one interval give the first save and the one at the end, and the bytes written
// stay within twice the final file (plus the first, tiny save).
TEST_F(BackgroundSaveTest, ManyAsksWithinTheIntervalWriteTheFileTwice) {
    auto book = newBook(3600 * 1000);
    fill(book->ActiveSheet(), "T0", 8);
    book->SaveSoon(1);
    for (int t = 1; t < 3000; ++t) {
        fill(added(*book), "T" + QString::number(t), 8);
        book->SaveSoon(t + 1);
    }
    book->flushSaves({});
    EXPECT_EQ(book->savesWritten(), 2u);
    const double size = double(QFileInfo(file()).size());
    ASSERT_GT(size, 0);
    EXPECT_LE(double(book->bytesWritten()), 2 * size);
    EXPECT_EQ(book->Worksheets().Count(), 3000);
}

// Catches a failed asked-for save that is lost (never handed out), handed out twice, or
// that takes the earlier file or leaves its temporary file behind.
TEST_F(BackgroundSaveTest, FailedSaveIsHandedOutOnceAndKeepsTheEarlierFile) {
    auto book = newBook(0);
    fill(book->ActiveSheet(), "A", 3);
    book->SaveSoon(1);
    book->flushSaves({});
    const qint64 before = QFileInfo(file()).size();
    files->writesFindDiskFull = true;
    fill(added(*book), "B", 3);
    book->SaveSoon(7);
    book->flushSaves({});
    const auto failures = book->takeSaveFailures();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].tag, 7);
    EXPECT_EQ(failures[0].error.code, excel::ErrorCode::CannotWrite);
    EXPECT_EQ(failures[0].file, files->file("Book1.FileTypes.xlsx"));
    EXPECT_TRUE(book->takeSaveFailures().empty());
    EXPECT_EQ(QFileInfo(file()).size(), before);
    EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
}

// The program's end during a save: the hand-over at Bye Bye (Visible) and Quit wait for
// it, and what was asked for is in the file. Catches an end that cuts the save short (a
// temporary file left, the file without the finished sheets) or never comes back.
struct EndCase {
    const char* name;
    bool visible;  // Bye Bye with finished sheets: Visible; else Quit
};
class EndDuringASave : public BackgroundSaveTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(EndDuringASave, KeepsTheLastWholeWorkbook) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    runs::MainState state;
    state.ExcelWorkbook = newBook(0);
    state.ExcelApp = app;
    auto& book = *state.ExcelWorkbook;
    fill(book.ActiveSheet(), "A", 30);
    book.SaveSoon(1);
    book.flushSaves({});
    fill(added(book), "B", 30);
    holdWrites();
    book.SaveSoon(2);  // begins once twice the last save's time has passed, and is held...
    for (int i = 0; i < 5000 && !book.saveUnderWay(); ++i) {
        std::this_thread::sleep_for(1ms);
        book.pollSaves();
    }
    ASSERT_TRUE(book.saveUnderWay());
    std::thread opener([this] {
        std::this_thread::sleep_for(100ms);  // ...until the end has begun and waits
        release();
    });
    if (GetParam().visible) window::engineExcelAtExit()->SetVisible(state);
    else window::engineExcelAtExit()->Quit(state);
    opener.join();
    EXPECT_EQ(testing_files::sheetNames(testing_files::dumpWorkbook(file())), (QStringList{"A", "B"}));
    EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
    app.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, EndDuringASave,
                         ::testing::Values(EndCase{"ByeByeHandsOver", true}, EndCase{"Quit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second signal ends the program at once, but first gives a save on its own thread a
// moment to put its file in place. Catches a wait that never ends, and one that does not
// wait for a marked file.
TEST(TemporaryFilesWait, WaitsForMarkedFilesWithinItsBound) {
    const auto t0 = std::chrono::steady_clock::now();
    win::WaitForTemporaryFiles(2000);  // nothing marked: at once
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);

    std::atomic<bool> released{false};
    std::thread saver([&] {
        const win::TemporaryFileMark mark("/nonexistent/.Book1.FileTypes.xlsx.0.tmp");
        std::this_thread::sleep_for(100ms);
        released = true;
    });
    std::this_thread::sleep_for(20ms);
    win::WaitForTemporaryFiles(5000);
    EXPECT_TRUE(released);
    saver.join();

    const win::TemporaryFileMark stuck("/nonexistent/.Book1.FileTypes.xlsx.1.tmp");
    const auto t1 = std::chrono::steady_clock::now();
    win::WaitForTemporaryFiles(50);  // never released: back after about the bound
    EXPECT_LT(std::chrono::steady_clock::now() - t1, 2s);
}

}  // namespace
