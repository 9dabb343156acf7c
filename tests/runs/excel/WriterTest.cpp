// The workbook writer's own guarantees: texts that readers would decode as escapes, a
// sheet reused from the last save only while it is unchanged, faults inside the
// compression, and saves flushed to the disk.

#include "runs/excel/Excel.h"
#include "runs/excel/Pieces.h"
#include "runs/excel/XlsxFile.h"
#include "runs/excel/ZipArchive.h"
#include "runs/excel/PosixFileServices.h"
#include "runs/excel/WorkbookDump.h"
#include "runs/excel/ZipParts.h"
#include "support/ChildRun.h"
#include "support/ScopedLocale.h"
#include "system/LocaleFormat.h"

#include <QDir>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <sys/resource.h>
#include <unistd.h>

namespace {

class WriterFiles : public testing_files::FolderTest {
protected:
    fixture::ScopedLocale english{fixture::usEnglish()};
};

// Texts that look like the format's escaped characters (LibreOffice takes fewer digits
// too, for control characters), and texts that only come close.
const QString kEscapeLike[] = {
    QStringLiteral("Shared_x0020_Documents"), QStringLiteral("_x0041_"),          QStringLiteral("line_x000D_break"),
    QStringLiteral("_X00fF_ upper"),          QStringLiteral("_x005F_"),          QStringLiteral("__x0041__x0042__"),
    QStringLiteral("_x12_ short"),            QStringLiteral("_xd_ shorter"),     QStringLiteral("_x004G_ not hex"),
    QStringLiteral("_x0041 open"),            QStringLiteral("_x00041_ five"),    QStringLiteral("_x_ none"),
};

// What a reader that does not decode the escapes shows: the text as the file holds it.
QString asStored(QString text) {
    static const QRegularExpression escapeLike(QStringLiteral("_(?=[xX][0-9A-Fa-f]{1,4}_)"));
    return text.replace(escapeLike, QStringLiteral("_x005F_"));
}

// Catches: a text holding "_x" + four hex digits + "_" written as it is, which readers
// that follow the format (SheetJS here, Excel too) show as another character ("_x0041_"
// as "A", "_x000D_" as a line break; LibreOffice "_x12_" as a control character) - in
// cells, sheet names, print titles, headers and footers - and an escape that breaks the
// file for a reader that does not decode.
TEST_F(WriterFiles, EscapeLikeTextsReadBackAsWritten) {
    const QString sheetJs = testing_files::sheetJsMissing();
    const bool openpyxl = testing_files::haveWorkbookReader();
    if (!sheetJs.isEmpty() && !openpyxl) GTEST_SKIP() << sheetJs.toStdString() << "; python3-openpyxl is not installed";
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    auto first = book->ActiveSheet();
    ASSERT_FALSE(first->setName(QStringLiteral("_x0041_")));
    auto second = book->Worksheets().Add(first);
    ASSERT_FALSE(second->setName(QStringLiteral("Shared_x0020_D")));
    int row = 0;
    for (const QString& text : kEscapeLike) {
        first->Cells(++row, 1).setNumberFormat(QStringLiteral("@"));
        first->Cells(row, 1).setValue(text);
    }
    second->Cells(1, 1).setValue(kEscapeLike[0]);
    excel::PageSetup page = first->pageSetup();
    page.LeftHeader = QStringLiteral("Path: C:\\Shared_x0020_Documents\\");
    page.LeftFooter = QStringLiteral("Worksheet: ") + first->Name();
    page.setPrintTitleRows(QStringLiteral("$2:$2"));
    first->setPageSetup(page);
    ASSERT_FALSE(book->Save());
    const QString file = dir.filePath(QStringLiteral("Book1.FileTypes.xlsx"));

    if (sheetJs.isEmpty()) {
        const auto dump = testing_files::dumpWithSheetJs(file);
        ASSERT_FALSE(dump.contains("error")) << dump["error"].toString().toStdString();
        EXPECT_EQ(testing_files::sheetNames(dump), QStringList({"_x0041_", "Shared_x0020_D"}));
        const auto cells = testing_files::sheetOf(dump, "_x0041_")["cells"].toObject();
        for (int r = 1; r <= row; ++r) {
            const auto cell = cells[QStringLiteral("A%1").arg(r)].toObject();
            EXPECT_EQ(cell["value"].toString(), kEscapeLike[r - 1]) << r;
            EXPECT_EQ(cell["type"].toString(), "s") << r;
        }
        EXPECT_EQ(testing_files::sheetOf(dump, "Shared_x0020_D")["cells"].toObject()["A1"].toObject()["value"].toString(),
                  kEscapeLike[0]);
        const auto names = dump["names"].toArray();
        ASSERT_EQ(names.size(), 1);
        EXPECT_EQ(names[0].toObject()["ref"].toString(), "'_x0041_'!$2:$2");
    } else {
        std::cout << "[ SKIPPED  ] the SheetJS half: " << sheetJs.toStdString() << "\n";
    }

    // LibreOffice reads the first sheet's cells as text, one line each.
    if (const QString soffice = QStandardPaths::findExecutable("soffice"); !soffice.isEmpty()) {
        QTemporaryDir profile, out;
        QProcess p;
        p.start(soffice, {"-env:UserInstallation=file://" + profile.path(), "--headless", "--convert-to", "csv",
                          "--outdir", out.path(), file});
        ASSERT_TRUE(p.waitForFinished(240000)) << "LibreOffice did not finish";
        QFile csv(out.filePath("Book1.FileTypes.csv"));
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << p.readAllStandardError().toStdString();
        QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'));
        while (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
        EXPECT_EQ(lines, QStringList(std::begin(kEscapeLike), std::end(kEscapeLike)));
    } else {
        std::cout << "[ SKIPPED  ] the LibreOffice third: soffice is not installed\n";
    }

    if (!openpyxl) GTEST_SKIP() << "python3-openpyxl is not installed (SheetJS passed)";
    const auto dump = testing_files::dumpWorkbook(file);
    ASSERT_FALSE(dump.contains("error")) << dump["error"].toString().toStdString();
    // openpyxl decodes the escapes of headers and footers, not those of cells and names.
    EXPECT_EQ(testing_files::sheetNames(dump), QStringList({asStored("_x0041_"), asStored("Shared_x0020_D")}));
    const auto s = dump["sheets"].toArray()[0].toObject();
    for (int r = 1; r <= row; ++r)
        EXPECT_EQ(s["cells"].toObject()[QStringLiteral("A%1").arg(r)].toObject()["value"].toString(),
                  asStored(kEscapeLike[r - 1]))
            << r;
    EXPECT_EQ(s["header"].toObject()["left"].toString(), "Path: C:\\Shared_x0020_Documents\\");
    EXPECT_EQ(s["footer"].toObject()["left"].toString(), "Worksheet: _x0041_");
}

// A workbook of two sheets with something of every kind a sheet keeps.
struct TwoSheets {
    std::shared_ptr<excel::Application> app = excel::Application::Create();
    std::shared_ptr<excel::Workbook> book = app->Workbooks().Add();
    std::shared_ptr<excel::Worksheet> first, second;
    TwoSheets() {
        first = book->ActiveSheet();
        (void)first->setName(QStringLiteral("Data"));
        auto header = first->range(first->Cells(3, 1), first->Cells(3, 3));
        header.setValue(QStringList{"Type", "Count", "Bytes"});
        header.setFontBold(true);
        for (int r = 4; r <= 8; ++r)
            first->range(first->Cells(r, 1), first->Cells(r, 3))
                .setValue(std::vector<excel::Value>{QStringLiteral("t%1").arg(r), double(r), double(r * 1000)});
        first->range(first->Cells(4, 2), first->Cells(8, 3)).setNumberFormat(QStringLiteral("#,##0"));
        first->range(first->Cells(3, 1), first->Cells(8, 3)).AutoFitColumns();
        // Written after the fitting: fitting again changes the widths.
        first->Cells(1, 1).setValue(QStringLiteral("a title longer than every column of the table"));
        excel::PageSetup page = first->pageSetup();
        page.Orientation = excel::xlLandscape;
        page.LeftHeader = QStringLiteral("left");
        page.RightFooter = QStringLiteral("Page &P of &N");
        page.setPrintTitleRows(QStringLiteral("$3:$3"));
        first->setPageSetup(page);
        first->Rows(3).Select();
        second = book->Worksheets().Add(first);
        second->Cells(1, 1).setValue(QStringLiteral("other"));
        book->activate(first);
    }
};

// The names of the parts two archives do not hold alike, leaving out the file's
// properties (they hold the time of the save).
QStringList differing(const std::map<std::string, std::string>& a, const std::map<std::string, std::string>& b) {
    QStringList names;
    for (const auto& [name, text] : a)
        if (!b.count(name) || b.at(name) != text) names << QString::fromStdString(name);
    for (const auto& [name, text] : b)
        if (!a.count(name)) names << QString::fromStdString(name);
    names.removeAll(QStringLiteral("docProps/core.xml"));
    return names;
}

void changePage(excel::Worksheet& sheet, const std::function<void(excel::PageSetup&)>& change) {
    excel::PageSetup page = sheet.pageSetup();
    change(page);
    sheet.setPageSetup(page);
}

// Catches: a sheet stored from the last save although it changed since (a caller that
// did not say so, a change that does not move the sheet's version on): the file would
// show the old sheet. Each kind of change is made through the public members alone,
// and the save must equal a save made from nothing of the same workbook.
TEST_F(WriterFiles, EveryKindOfChangeReachesTheNextSave) {
    using Change = std::function<void(TwoSheets&)>;
    struct Case { const char* what; Change change; };
    const Case cases[] = {
        {"a cell's value", [](TwoSheets& w) { w.first->Cells(4, 1).setValue(QStringLiteral("changed")); }},
        {"a row of values", [](TwoSheets& w) {
             w.first->range(w.first->Cells(5, 1), w.first->Cells(5, 3)).setValue(QStringList{"u", "1", "2"}); }},
        {"a block of values", [](TwoSheets& w) {
             w.first->range(w.first->Cells(6, 2), w.first->Cells(7, 3)).setValues({{1.0, 2.0}, {3.0, 4.0}}); }},
        {"a cell emptied", [](TwoSheets& w) { w.first->Cells(8, 1).setValue(excel::Value{}); }},
        {"a number format", [](TwoSheets& w) { w.first->Cells(4, 3).setNumberFormat(QStringLiteral("0.00")); }},
        {"bold", [](TwoSheets& w) { w.first->Cells(4, 1).setFontBold(true); }},
        {"alignment", [](TwoSheets& w) { w.first->Cells(4, 1).setHorizontalAlignment(excel::xlRight); }},
        {"a wrapped text (row height)", [](TwoSheets& w) { w.first->Cells(5, 1).setValue(QStringLiteral("two\nlines")); }},
        {"fitted widths", [](TwoSheets& w) { w.first->range(w.first->Cells(1, 1), w.first->Cells(8, 3)).AutoFitColumns(); }},
        {"a column width", [](TwoSheets& w) { w.first->setColumnWidth(2, 30); }},
        {"selected rows", [](TwoSheets& w) { w.first->Rows(5).Select(); }},
        {"selected rows put", [](TwoSheets& w) { w.first->selectRows(6, 7); }},
        {"orientation", [](TwoSheets& w) { changePage(*w.first, [](excel::PageSetup& p) { p.Orientation = excel::xlPortrait; }); }},
        {"a header", [](TwoSheets& w) { changePage(*w.first, [](excel::PageSetup& p) { p.CenterHeader = "centre"; }); }},
        {"a footer", [](TwoSheets& w) { changePage(*w.first, [](excel::PageSetup& p) { p.LeftFooter = "foot"; }); }},
        {"print titles", [](TwoSheets& w) { changePage(*w.first, [](excel::PageSetup& p) { p.setPrintTitleRows("$4:$5"); }); }},
        {"fitting to pages", [](TwoSheets& w) { changePage(*w.first, [](excel::PageSetup& p) { p.FitToPagesWide = 1; }); }},
        {"the name", [](TwoSheets& w) { ASSERT_FALSE(w.first->setName(QStringLiteral("Renamed"))); }},
        {"the active sheet", [](TwoSheets& w) { w.book->activate(w.second); }},
        {"a sheet deleted", [](TwoSheets& w) { ASSERT_FALSE(w.second->Delete()); }},
        {"a sheet added", [](TwoSheets& w) { w.book->Worksheets().Add(w.second)->Cells(2, 2).setValue(5.0); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const QString& f : entries()) QFile::remove(dir.filePath(f));
        TwoSheets w;
        ASSERT_FALSE(w.book->Save());
        const auto before = testing_files::zipPartsOfFile(dir.filePath("Book1.FileTypes.xlsx"));
        c.change(w);
        EXPECT_FALSE(w.book->Saved());
        ASSERT_FALSE(w.book->Save());
        const auto saved = testing_files::zipPartsOfFile(dir.filePath("Book1.FileTypes.xlsx"));

        excel::SavedParts nothing;
        std::string fresh;
        ASSERT_TRUE(excel::writeXlsx(
            *w.book, nothing,
            [&](const char* data, size_t size) {
                fresh.append(data, size);
                return true;
            },
            nullptr));
        const auto expected = testing_files::zipParts(QByteArray::fromStdString(fresh));
        ASSERT_FALSE(saved.empty());
        ASSERT_FALSE(expected.empty());
        EXPECT_FALSE(differing(saved, before).isEmpty()) << "the change did not reach the file";
        EXPECT_EQ(differing(saved, expected).join(' ').toStdString(), "");
    }
}

// For a fault that happens once: set before each case, taken by the first failure.
std::atomic<bool> g_piecesFailing{false};

// Sets the pieces' fault hook for the life of the object.
struct PieceFault {
    explicit PieceFault(void (*hook)(excel::PieceStep, int)) { excel::pieceFaultForTests = hook; }
    ~PieceFault() { excel::pieceFaultForTests = nullptr; }
};

// Catches: an exception on a helper thread ending the program (std::terminate) instead of
// reaching the caller, pieces still begun after the failure, and a thread that cannot
// start ending the program instead of leaving its pieces to the others.
TEST(ExcelPieces, FaultsReachTheCallerAndMissingThreadsAreDoneWithout) {
    // Four pieces on four threads, each piece waiting until all four have begun: every
    // thread runs exactly one, so the failing piece runs on a helper thread.
    std::atomic<int> begun{0}, done{0};
    const auto mainThread = std::this_thread::get_id();
    std::atomic<bool> thrownOnHelper{false};
    try {
        excel::forEachPiece(
            4,
            [&](int, int) {
                ++begun;
                while (begun < 4) std::this_thread::yield();
                if (std::this_thread::get_id() != mainThread && !thrownOnHelper.exchange(true)) throw std::bad_alloc();
                ++done;
            },
            4);
        ADD_FAILURE() << "the helper's exception did not reach the caller";
    } catch (const std::bad_alloc&) {
    }
    EXPECT_TRUE(thrownOnHelper);
    EXPECT_EQ(done, 3);

    struct Case { const char* what; void (*hook)(excel::PieceStep, int); size_t mostThreads; };
    const Case cases[] = {
        {"no thread can start", [](excel::PieceStep s, int) {
             if (s == excel::PieceStep::StartThread) throw std::system_error(EAGAIN, std::generic_category()); }, 1},
        {"the third thread cannot start", [](excel::PieceStep s, int worker) {
             if (s == excel::PieceStep::StartThread && worker >= 3) throw std::system_error(EAGAIN, std::generic_category()); }, 3},
        {"no memory for a thread", [](excel::PieceStep s, int) {
             if (s == excel::PieceStep::StartThread) throw std::bad_alloc(); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const PieceFault fault(c.hook);
        std::vector<std::atomic<int>> runs(100);
        std::set<std::thread::id> threads;
        std::mutex lock;
        excel::forEachPiece(
            100,
            [&](int k, int) {
                ++runs[size_t(k)];
                const std::lock_guard<std::mutex> hold(lock);
                threads.insert(std::this_thread::get_id());
            },
            8);
        for (int k = 0; k < 100; ++k) EXPECT_EQ(runs[size_t(k)], 1) << k;
        EXPECT_LE(threads.size(), c.mostThreads);
    }
}

// Catches: text lost, doubled or put out of order where a piece goes to its compressor in
// passes, a checksum or size that misses a pass, and pieces that do not join into one
// stream; side by side, and on one thread (where there is no memory for the threads).
TEST(ExcelPieces, PiecesHandedOnInPassesJoinIntoTheirText) {
    for (const int threads : {4, 1})
        for (const int pieces : {1, 5}) {
            SCOPED_TRACE(testing::Message() << pieces << " pieces on " << threads << " threads");
            // Each piece some 100 KB, in lines of different lengths, passed on line by line.
            auto line = [](int k, int i) { return "<row k=\"" + std::to_string(k) + "\" i=\"" + std::to_string(i) + "\"/>"; };
            std::string want;
            for (int k = 0; k < pieces; ++k)
                for (int i = 0; i < 4000; ++i) want += line(k, i);
            const excel::zip::Deflated d = excel::zip::deflatePieces(
                pieces,
                [&](int k, excel::zip::PieceText& out) {
                    for (int i = 0; i < 4000; ++i) {
                        out.text() += line(k, i);
                        out.pass();
                    }
                },
                threads);
            ASSERT_TRUE(d.ok);
            std::string joined;
            for (const std::string& p : d.pieces) joined += p;
            EXPECT_EQ(d.compressed, joined.size());
            EXPECT_EQ(d.size, want.size());
            EXPECT_EQ(d.crc, uint32_t(crc32(0L, reinterpret_cast<const Bytef*>(want.data()), uInt(want.size()))));
            z_stream z{};
            ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
            std::string got(want.size() + 1, '\0');
            z.next_in = reinterpret_cast<Bytef*>(joined.data());
            z.avail_in = uInt(joined.size());
            z.next_out = reinterpret_cast<Bytef*>(got.data());
            z.avail_out = uInt(got.size());
            EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
            got.resize(got.size() - z.avail_out);
            inflateEnd(&z);
            EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
        }
}

// Catches: memory running out in a piece of a sheet's compression ending the program, or
// failing the save without its reason, or damaging the previous file, or leaving the
// temporary file; and threads that cannot start failing a save that one thread can do.
TEST_F(WriterFiles, CompressionFaultsFailTheSaveOrLeaveItToOneThread) {
    struct Case { const char* what; void (*hook)(excel::PieceStep, int); bool saves; bool sideBySide = false; };
    const Case cases[] = {
        {"no memory in the first piece", [](excel::PieceStep s, int k) {
             if (s == excel::PieceStep::Piece && k == 0) throw std::bad_alloc(); }, false},
        {"no memory in a later piece", [](excel::PieceStep s, int k) {
             if (s == excel::PieceStep::Piece && k == 5) throw std::bad_alloc(); }, false},
        {"no thread can start", [](excel::PieceStep s, int) {
             if (s == excel::PieceStep::StartThread) throw std::system_error(EAGAIN, std::generic_category()); }, true},
        {"only one helper starts", [](excel::PieceStep s, int worker) {
             if (s == excel::PieceStep::StartThread && worker >= 2) throw std::system_error(EAGAIN, std::generic_category()); }, true},
        // What the side-by-side pieces held is what ran out: one thread still has room.
        {"no memory once, in a piece compressed side by side", [](excel::PieceStep s, int k) {
             if (s == excel::PieceStep::Piece && k == 3 && g_piecesFailing.exchange(false)) throw std::bad_alloc(); }, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.sideBySide && excel::pieceWorkers(1000) < 2) continue;  // one CPU: nothing is side by side
        g_piecesFailing = true;
        for (const QString& f : entries()) QFile::remove(dir.filePath(f));
        auto app = excel::Application::Create();
        auto book = app->Workbooks().Add();
        auto sheet = book->ActiveSheet();
        sheet->Cells(1, 1).setValue(QStringLiteral("kept"));
        ASSERT_FALSE(book->Save());
        const QByteArray before = bytes("Book1.FileTypes.xlsx");
        for (int r = 1; r <= 20000; ++r)  // many pieces
            sheet->range(sheet->Cells(r, 1), sheet->Cells(r, 2))
                .setValue(std::vector<excel::Value>{QStringLiteral("row %1").arg(r), double(r)});
        excel::Error e;
        {
            const PieceFault fault(c.hook);
            e = book->Save();
        }
        EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
        if (!c.saves) {
            EXPECT_EQ(e.code, excel::ErrorCode::CannotWrite);
            EXPECT_EQ(e.description, "There was not enough memory to compress the workbook.");
            EXPECT_FALSE(book->Saved());
            EXPECT_EQ(bytes("Book1.FileTypes.xlsx"), before);
            // Memory again: the next save has it all.
            ASSERT_FALSE(book->Save());
        } else {
            ASSERT_FALSE(e) << e.description.toStdString();
        }
        excel::SavedParts nothing;
        std::string fresh;
        ASSERT_TRUE(excel::writeXlsx(*book, nothing, [&](const char* d, size_t n) { return fresh.append(d, n), true; },
                                     nullptr));
        EXPECT_EQ(differing(testing_files::zipPartsOfFile(dir.filePath("Book1.FileTypes.xlsx")),
                            testing_files::zipParts(QByteArray::fromStdString(fresh)))
                      .join(' ')
                      .toStdString(),
                  "");
    }
}

// Catches: a save stopped by an exception outside the compression (no memory for a file
// name, a refused resource) told only as "could not be written", which the callers'
// own "could not be written:" then repeats; the temporary file left behind.
TEST_F(WriterFiles, AFailedSaveNamesItsCause) {
    struct Refusing : testing_files::PosixFileServices {
        using PosixFileServices::PosixFileServices;
        void (*fault)() = nullptr;
        win::FileHandle CreateNewFile(const QString& path, win::FileError* error) override {
            if (fault) fault();
            return PosixFileServices::CreateNewFile(path, error);
        }
    };
    struct Case { const char* what; void (*fault)(); const char* cause; };
    const Case cases[] = {
        {"no memory", [] { throw std::bad_alloc(); }, "There was not enough memory to write the workbook."},
        {"a refused resource", [] { throw std::system_error(EAGAIN, std::generic_category()); },
         "The system refused what the save needed ("},
        {"another error", [] { throw std::runtime_error("odd"); }, "The save stopped on an error (odd)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Refusing refusing(dir.path());
        const win::ServicesOverride over(refusing);
        auto app = excel::Application::Create();
        auto book = app->Workbooks().Add();
        book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("kept"));
        refusing.fault = c.fault;
        const excel::Error e = book->Save();
        EXPECT_EQ(e.code, excel::ErrorCode::CannotWrite);
        EXPECT_TRUE(e.description.startsWith(QLatin1String(c.cause))) << e.description.toStdString();
        EXPECT_FALSE(e.description.contains("could not be written")) << e.description.toStdString();
        EXPECT_EQ(entries(), QStringList{});
    }
}

// As an ordinary user whose process limit is spent, so that no thread can start: a save
// of a sheet of many pieces. Args: the folder.
int saveWithoutThreads(const QStringList& args) {
    if (::geteuid() == 0) return child::kCannot;
    const rlimit none{0, 0};
    if (::setrlimit(RLIMIT_NPROC, &none) != 0) return child::kCannot;
    try {
        std::thread probe([] {});
        probe.join();
        return child::kCannot;  // the limit is not in force here
    } catch (const std::system_error&) {
    }
    testing_files::PosixFileServices files(args[0]);
    win::ServicesOverride use(files);
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    auto sheet = book->ActiveSheet();
    for (int r = 1; r <= 20000; ++r)
        sheet->range(sheet->Cells(r, 1), sheet->Cells(r, 2))
            .setValue(std::vector<excel::Value>{QStringLiteral("row %1").arg(r), double(r)});
    if (const excel::Error e = book->Save()) {
        std::fprintf(stderr, "the save failed: %s\n", qPrintable(e.description));
        return 1;
    }
    return 0;
}
const child::Register kSaveWithoutThreads("saveWithoutThreads", saveWithoutThreads);

// Catches: a real failure to start threads (the process limit of an ordinary user) ending
// the program or failing the save, instead of the sheet being compressed on the thread
// at hand.
TEST_F(WriterFiles, SaveUnderAProcessLimitCompressesOnOneThread) {
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    const child::Result r = child::run(child::unprivileged(), "saveWithoutThreads", {dir.path()});
    if (r.code == child::kCannot) GTEST_SKIP() << "cannot run as an ordinary user under a process limit (setpriv)";
    ASSERT_EQ(r.code, 0) << r.output;
    const auto parts = testing_files::zipPartsOfFile(dir.filePath("Book1.FileTypes.xlsx"));
    ASSERT_TRUE(parts.count("xl/worksheets/sheet1.xml")) << "no readable workbook";
    const std::string& xml = parts.at("xl/worksheets/sheet1.xml");
    EXPECT_NE(xml.find("<row r=\"20000\"><c r=\"A20000\" t=\"inlineStr\"><is><t>row 20000</t>"), std::string::npos);
    EXPECT_TRUE(xml.ends_with("</worksheet>"));
}

// Catches: a workbook renamed into place before its data is on the disk (after a power
// cut the name could point at an empty file), its folder not flushed after the rename,
// a failing flush taken for a saved workbook, the previous file damaged or a temporary
// file left; and, when only the folder's flush failed, the next save taking a new name
// instead of replacing the file it wrote.
TEST_F(WriterFiles, SaveFlushesTheFileBeforeTheRenameAndTheFolderAfter) {
    auto app = excel::Application::Create();
    auto book = app->Workbooks().Add();
    book->ActiveSheet()->Cells(1, 1).setValue(QStringLiteral("first"));
    ASSERT_FALSE(book->Save());
    EXPECT_EQ(files->steps, QStringList({"flush .Book1.FileTypes.xlsx.0.tmp", "close .Book1.FileTypes.xlsx.0.tmp",
                                         "move .Book1.FileTypes.xlsx.0.tmp Book1.FileTypes.xlsx", "flush folder"}));

    struct Case { const char* what; bool testing_files::PosixFileServices::*fault; bool replaced; const char* why; };
    const Case cases[] = {
        {"the file's flush fails", &testing_files::PosixFileServices::flushesFail, false,
         "The workbook's file could not be written to the disk."},
        {"the folder's flush fails", &testing_files::PosixFileServices::folderFlushesFail, true,
         "The workbook's folder could not be written to the disk."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QByteArray before = bytes("Book1.FileTypes.xlsx");
        book->ActiveSheet()->Cells(1, 1).setValue(QString::fromUtf8(c.what));
        (*files).*c.fault = true;
        const excel::Error e = book->Save();
        (*files).*c.fault = false;
        EXPECT_EQ(e.code, excel::ErrorCode::CannotWrite);
        EXPECT_EQ(e.description, c.why);
        EXPECT_FALSE(book->Saved());
        EXPECT_EQ(entries(), QStringList{"Book1.FileTypes.xlsx"});
        const auto parts = testing_files::zipPartsOfFile(dir.filePath("Book1.FileTypes.xlsx"));
        ASSERT_TRUE(parts.count("xl/worksheets/sheet1.xml")) << "the file is no complete workbook";
        EXPECT_EQ(parts.at("xl/worksheets/sheet1.xml").find(c.what) != std::string::npos, c.replaced);
        if (!c.replaced) EXPECT_EQ(bytes("Book1.FileTypes.xlsx"), before);
    }

    // A first save whose folder cannot be flushed: the file it put in place is the
    // workbook's own, and the next save replaces it.
    for (const QString& f : entries()) QFile::remove(dir.filePath(f));
    auto second = app->Workbooks().Add();
    files->folderFlushesFail = true;
    EXPECT_EQ(second->Save().code, excel::ErrorCode::CannotWrite);
    files->folderFlushesFail = false;
    EXPECT_TRUE(second->hasFile());
    ASSERT_FALSE(second->Save());
    EXPECT_EQ(entries(), QStringList{"Book2.FileTypes.xlsx"});
}

}  // namespace
