// Workbook saves during a run, on the saver thread: what the file holds while the
// workbook goes on changing, saves asked for during a run folding into few, the asker
// never held up by a save, and the program's end (Visible, Quit, a second signal) during
// a save keeping the last whole workbook and no temporary file. No test sleeps: a save
// is held in its write by a gate, and its start is seen through the same gate.

#include "runs/Checkpointer.h"
#include "runs/excel/Excel.h"
#include "runs/excel/PosixFileServices.h"
#include "runs/excel/WorkbookDump.h"
#include "system/services/SystemServices.h"
#include "window/MainHandlers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTimer>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <set>
#include <tuple>
#include <future>
#include <mutex>
#include <thread>

namespace {

class BackgroundSaveTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        files = std::make_unique<testing_files::PosixFileServices>(dir.path());
        override_ = std::make_unique<win::ServicesOverride>(*files);
    }
    void TearDown() override {
        saves.reset();  // finishes a save under way before the services go
        if (app) app->Quit();
    }

    // A new engine, and the saves of a run whose asks begin at most every `intervalMs`.
    std::shared_ptr<excel::Workbook> newBook(int intervalMs) {
        excel::EngineSettings settings;
        settings.saveIntervalMs = intervalMs;
        settings.saveIntervalMaxMs = intervalMs;
        app = excel::Application::Create(settings);
        saves = std::make_shared<runs::Checkpointer>(runs::Checkpointer::spacingOf(settings));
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
    // Holds every write of a temporary file until release(); writing() is ready once
    // the first of them has come.
    void holdWrites() {
        files->onTemporaryWrite = [this, gate = gate.get_future().share()] {
            std::call_once(began, [this] { started.set_value(); });
            gate.wait();
        };
    }
    void release() { gate.set_value(); }
    void waitUntilWriting() { started.get_future().wait(); }
    // Every version of the file as a save put it in place, oldest first.
    void keepVersions() {
        files->onMoved = [this](const QByteArray& to) {
            QFile f(QFile::decodeName(to));
            if (!f.open(QIODevice::ReadOnly)) return;
            const std::lock_guard<std::mutex> lock(versionsMutex);
            const QString copy = dir.filePath(QStringLiteral("version%1.xlsx").arg(versions.size()));
            QFile out(copy);
            if (out.open(QIODevice::WriteOnly) && out.write(f.readAll()) >= 0) out.close();
            versions << copy;
        };
    }
    QStringList keptVersions() {
        const std::lock_guard<std::mutex> lock(versionsMutex);
        return versions;
    }

    QString file() const { return dir.filePath("Book1.FileTypes.xlsx"); }
    QStringList entries() const {
        QStringList all = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden, QDir::Name);
        return all.filter(QRegularExpression(QStringLiteral("^(?!version)")));
    }

    QTemporaryDir dir;
    std::unique_ptr<testing_files::PosixFileServices> files;
    std::unique_ptr<win::ServicesOverride> override_;
    std::shared_ptr<excel::Application> app;
    std::shared_ptr<runs::Checkpointer> saves;
    std::promise<void> gate, started;
    std::once_flag began;
    std::mutex versionsMutex;
    QStringList versions;
};

// Catches: a save that reads the live workbook (changes made during the save reach the
// file half-made), a sheet taken from an earlier save written empty, a held-back sheet
// of an unfinished target in the file, asked-for saves that do not fold (one per ask),
// and an ask that waits for the save under way.
TEST_F(BackgroundSaveTest, FileHoldsTheWorkbookAsAskedNotAsItIsLater) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    auto book = newBook(3600 * 1000);
    fill(book->ActiveSheet(), "A", 40);
    holdWrites();
    keepVersions();
    saves->ask(*book, 1);  // the first ask: begins at once, and waits in its first write
    waitUntilWriting();
    // Meanwhile the run goes on, and asks again while the write is held: A changes, B is
    // being filled (held back), C is finished.
    book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("changed"));
    auto b = added(*book);
    book->holdBack(b, true);
    fill(b, "B", 5);
    fill(added(*book), "C", 3);
    saves->ask(*book, 2);
    saves->ask(*book, 3);  // within the interval: these two wait and become one save
    EXPECT_EQ(saves->savesBegun(), 1u);
    release();
    ASSERT_TRUE(saves->flush());
    EXPECT_EQ(book->savesWritten(), 2u);
    EXPECT_FALSE(saves->busy());
    EXPECT_TRUE(saves->takeOutcomes().empty());

    const QStringList kept = keptVersions();
    ASSERT_EQ(kept.size(), 2);
    const QJsonObject first = testing_files::dumpWorkbook(kept[0]);
    EXPECT_EQ(testing_files::sheetNames(first), QStringList{"A"});
    EXPECT_EQ(testing_files::sheetOf(first, "A")["cells"].toObject()["A1"].toObject()["value"].toString(), "A1")
        << "the first save took a change made after it began";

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
    saves->ask(*book, 4);
    ASSERT_TRUE(saves->flush());
    const QJsonObject again = testing_files::dumpWorkbook(file());
    EXPECT_EQ(testing_files::sheetNames(again), (QStringList{"A", "B", "C", "D"}));
    EXPECT_EQ(testing_files::sheetOf(again, "A")["cells"].toObject()["A40"].toObject()["value"].toString(), "A40");
    EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
}

// What a snapshot holds, sheet by sheet: serial, version and name, and which is active.
struct Held {
    std::vector<std::tuple<uint64_t, uint64_t, QString>> sheets;
    uint64_t active = 0;
    bool operator==(const Held&) const = default;
};
Held heldBy(const excel::Snapshot& snap) {
    Held h;
    for (const auto& chunk : snap.chunks)
        for (const auto& sheet : *chunk) h.sheets.emplace_back(sheet->serial(), sheet->version(), sheet->Name());
    if (snap.active < h.sheets.size()) h.active = std::get<0>(h.sheets[snap.active]);
    EXPECT_EQ(h.sheets.size(), snap.count);
    return h;
}
// ... and what it should hold: the workbook's sheets as they are, less the held-back ones.
Held expected(excel::Workbook& book, const std::set<uint64_t>& held) {
    Held h;
    for (const auto& sheet : book.sheets())
        if (!held.count(sheet->serial())) h.sheets.emplace_back(sheet->serial(), sheet->version(), sheet->Name());
    const auto active = book.ActiveSheet();
    h.active = active && !held.count(active->serial()) ? active->serial() : h.sheets.empty() ? 0 : std::get<0>(h.sheets.back());
    return h;
}

// Snapshots copy only what changed since the one before; catches one that misses a
// change (a cell of an old sheet, a name, a sheet put in the middle or deleted, a sheet
// held back or let go among the others, another active sheet) and writes the sheet as
// it was, or in the wrong place. Enough sheets for several of a snapshot's pieces.
TEST_F(BackgroundSaveTest, SnapshotsFollowEveryChangeOfTheWorkbook) {
    auto book = newBook(0);
    std::set<uint64_t> held;
    auto& sheets = book->Worksheets();
    const auto sheet = [&](int i) { return sheets.Item(i); };
    const struct Step {
        const char* what;
        std::function<void()> change;
    } steps[] = {
        {"the first sheet filled", [&] { fill(book->ActiveSheet(), "S0", 3); }},
        {"600 sheets added at the end", [&] { for (int i = 1; i <= 600; ++i) fill(added(*book), "S" + QString::number(i), 2); }},
        {"nothing", [] {}},
        {"a cell of an early sheet", [&] { sheet(3)->Cells(1, 1).setValue(QStringLiteral("new")); }},
        {"a name in the second piece", [&] { EXPECT_FALSE(sheet(300)->setName("Renamed")); }},
        {"a sheet put in the middle", [&] { fill(sheets.Add(sheet(10)), "Middle", 2); }},
        {"a sheet deleted", [&] { EXPECT_FALSE(sheet(20)->Delete()); }},
        {"the last sheet held back while filled", [&] {
             auto s = added(*book);
             book->holdBack(s, true);
             held.insert(s->serial());
             fill(s, "Filling", 4);
         }},
        {"the held sheet changed again", [&] { sheet(sheets.Count())->Cells(9, 1).setValue(1.0); }},
        {"the held sheet let go", [&] {
             book->holdBack(sheet(sheets.Count()), false);
             held.clear();
         }},
        {"a sheet among the others held back", [&] {
             book->holdBack(sheet(100), true);
             held.insert(sheet(100)->serial());
         }},
        {"and let go", [&] {
             book->holdBack(sheet(100), false);
             held.clear();
         }},
        {"another sheet active", [&] { book->activate(sheet(400)); }},
        {"a sheet after a whole save", [&] {
             ASSERT_FALSE(book->Save());
             sheet(500)->Cells(2, 2).setValue(2.0);
         }},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        std::shared_ptr<excel::Snapshot> snap;
        ASSERT_FALSE(book->snapshot(false, &snap));
        ASSERT_TRUE(snap);
        EXPECT_EQ(heldBy(*snap), expected(*book, held));
    }
}

// Catches a save that holds up the thread that asked for it: while the save is held in
// its write, that thread's posted events go on being handled, and a wait whose
// predicate says stop comes back without the save.
TEST_F(BackgroundSaveTest, AskerAnswersWhileASaveIsUnderWay) {
    auto book = newBook(0);
    fill(book->ActiveSheet(), "A", 2000);
    holdWrites();
    saves->ask(*book, 1);
    waitUntilWriting();
    bool handled = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&] { handled = true; });
    QCoreApplication::processEvents();
    EXPECT_TRUE(handled);
    // What the run asks of the workbook after each target is answered from the last
    // save finished, not after the one under way (a wait here would never end).
    EXPECT_FALSE(book->hasFile());
    EXPECT_TRUE(book->FullName().isEmpty());
    EXPECT_FALSE(book->fileIsCurrent());
    EXPECT_EQ(book->savesWritten(), 0u);
    int asked = 0;
    EXPECT_FALSE(saves->flush([&] { return ++asked < 3; }, std::chrono::milliseconds(1)))
        << "the wait ended as if the held save were written";
    EXPECT_EQ(asked, 3);
    EXPECT_TRUE(saves->busy()) << "the save finished although its write was held";
    release();
    EXPECT_TRUE(saves->flush());
    EXPECT_FALSE(saves->busy());
    EXPECT_TRUE(QFileInfo::exists(file()));
}

// Catches a run of many targets whose file is rewritten for every target: 3,000 asks
// within one interval give the first save and the one at the end, and the bytes written
// stay within twice the final file (plus the first, tiny save).
TEST_F(BackgroundSaveTest, ManyAsksWithinTheIntervalWriteTheFileTwice) {
    auto book = newBook(3600 * 1000);
    fill(book->ActiveSheet(), "T0", 8);
    saves->ask(*book, 1);
    for (int t = 1; t < 3000; ++t) {
        fill(added(*book), "T" + QString::number(t), 8);
        saves->ask(*book, t + 1);
    }
    ASSERT_TRUE(saves->flush());
    EXPECT_EQ(book->savesWritten(), 2u);
    EXPECT_EQ(saves->savesBegun(), 2u);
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
    saves->ask(*book, 1);
    ASSERT_TRUE(saves->flush());
    const qint64 before = QFileInfo(file()).size();
    files->writesFindDiskFull = true;
    fill(added(*book), "B", 3);
    saves->ask(*book, 7);
    ASSERT_TRUE(saves->flush());
    const auto failures = saves->takeOutcomes();
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].tag, 7);
    EXPECT_EQ(failures[0].error.code, excel::ErrorCode::CannotWrite);
    EXPECT_EQ(failures[0].file, files->file("Book1.FileTypes.xlsx"));
    EXPECT_TRUE(failures[0].movedFrom.isEmpty());
    EXPECT_TRUE(saves->takeOutcomes().empty());
    EXPECT_EQ(QFileInfo(file()).size(), before);
    EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
}

// Catches a save asked for before the end that reaches the file after the end's own
// save (an older workbook over a newer one), and one begun after Quit.
TEST_F(BackgroundSaveTest, AnAskOverTakenByTheEndsSaveIsNotWritten) {
    if (!testing_files::haveWorkbookReader()) GTEST_SKIP() << "python3-openpyxl is not installed";
    auto book = newBook(3600 * 1000);
    fill(book->ActiveSheet(), "A", 3);
    saves->ask(*book, 1);
    ASSERT_TRUE(saves->flush());
    fill(added(*book), "B", 3);
    saves->ask(*book, 2);  // waits for its time
    fill(added(*book), "C", 3);
    ASSERT_FALSE(book->Save());  // the end's save: A, B and C
    ASSERT_TRUE(saves->flush());  // the waiting ask, now older than the file
    EXPECT_EQ(testing_files::sheetNames(testing_files::dumpWorkbook(file())), (QStringList{"A", "B", "C"}));
    fill(added(*book), "D", 3);
    saves->ask(*book, 3);  // waits for its time
    app->Quit();
    ASSERT_TRUE(saves->flush());
    EXPECT_EQ(testing_files::sheetNames(testing_files::dumpWorkbook(file())), (QStringList{"A", "B", "C"}));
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
    saves->ask(book, 1);
    ASSERT_TRUE(saves->flush());
    fill(added(book), "B", 30);
    holdWrites();
    saves->ask(book, 2);
    std::thread run([this] { saves->flush(); });  // begins it at once, whatever the rule says
    waitUntilWriting();
    std::thread end([&] {
        if (GetParam().visible) window::engineExcelAtExit()->SetVisible(state);
        else window::engineExcelAtExit()->Quit(state);
    });
    release();
    end.join();
    run.join();
    EXPECT_EQ(testing_files::sheetNames(testing_files::dumpWorkbook(file())), (QStringList{"A", "B"}));
    EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
    saves.reset();
    app.reset();
}

INSTANTIATE_TEST_SUITE_P(Cases, EndDuringASave,
                         ::testing::Values(EndCase{"ByeByeHandsOver", true}, EndCase{"Quit", false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A second signal ends the program at once, but first gives a save on its own thread a
// moment to put its file in place. Catches a wait that never ends (the test would not
// end either), and one that does not wait for a marked file.
TEST(TemporaryFilesWait, WaitsForMarkedFilesWithinItsBound) {
    win::WaitForTemporaryFiles(24 * 3600 * 1000);  // nothing marked: back at once

    std::atomic<bool> released{false};
    std::promise<void> marked;
    std::thread saver([&] {
        const win::TemporaryFileMark mark("/nonexistent/.Book1.FileTypes.xlsx.0.tmp");
        marked.set_value();
        released = true;  // before the mark goes: a wait that returns has seen it
    });
    marked.get_future().wait();
    win::WaitForTemporaryFiles(24 * 3600 * 1000);
    EXPECT_TRUE(released);
    saver.join();

    // A save begun that has no temporary file yet is waited for the same way.
    std::atomic<bool> placed{false};
    std::promise<void> begun;
    std::thread beginning([&] {
        const win::SaveUnderWay save;
        begun.set_value();
        placed = true;
    });
    begun.get_future().wait();
    win::WaitForTemporaryFiles(24 * 3600 * 1000);
    EXPECT_TRUE(placed);
    beginning.join();

    {
        const win::TemporaryFileMark stuck("/nonexistent/.Book1.FileTypes.xlsx.1.tmp");
        win::WaitForTemporaryFiles(50);  // never released: back after the bound
    }
    // A text report's file is not waited for: it stays open for a whole walk.
    const win::TemporaryFileMark report("/nonexistent/.Path.FileTypes.txt.0.tmp", false);
    win::WaitForTemporaryFiles(24 * 3600 * 1000);
}

}  // namespace
