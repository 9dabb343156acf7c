// The results window as a user drives it: the table, the chart read back from the chart
// itself, the places of a type, copying, opening and saving, keys, palette and sizes.
#include "window/frmResults.h"

#include "support/ChildRun.h"
#include "support/FakeForms.h"
#include "support/ScopedLocale.h"
#include "support/forms/Runtime.h"
#include "system/services/Drives.h"
#include "system/services/WindowBinding.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QFile>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include <unistd.h>
#include <memory>

namespace {

using window::ResultsPage;

runs::TypeResult typeRow(const char* type, int64_t count, int64_t bytes, int64_t total, int64_t volume) {
    runs::TypeResult t;
    t.type = QString::fromUtf8(type);
    t.count = count;
    t.bytes = t.bytesOnDisk = bytes;
    t.shareOfFiles = double(bytes) / double(total);
    t.shareOfVolume = double(bytes) / double(volume);
    return t;
}

// Thirteen types in report order, two of equal bytes, one without a type; places for the
// first two types only (one path not valid UTF-8, as Linux names may be).
runs::TargetResult sampleResult(const QString& target = QStringLiteral("C:\\data\\")) {
    runs::TargetResult r;
    r.target = target;
    r.linuxPath = "/data";
    const struct {
        const char* type;
        int64_t count, bytes;
    } rows[] = {{"mkv", 3, 9000000000},  {"jpg", 900, 2500000000}, {"iso", 2, 1500000000}, {"", 10, 700000000},
                {"pdf", 120, 400000000}, {"zip", 9, 400000000},    {"mp3", 40, 90000000},  {"txt", 5000, 8000000},
                {"h", 300, 3000000},     {"cpp", 250, 2500000},    {"log", 11, 900000},    {"md", 7, 12000},
                {"ini", 2, 300}};
    for (const auto& row : rows) r.files += row.count, r.bytes += row.bytes;
    for (const auto& row : rows) r.types.push_back(typeRow(row.type, row.count, row.bytes, r.bytes, 4 * r.bytes));
    r.places.resize(r.types.size());
    r.places[0].largestFiles = {{"/data/films/b.mkv", 5000000000, 1},
                                {"/data/films/a.mkv", 3000000000, 1},
                                {"/data/old\xff/c.mkv", 1000000000, 1}};
    r.places[0].topFolders = {{"/data/films", 8000000000, 2}, {"/data/old\xff", 1000000000, 1}};
    r.places[1].largestFiles = {{"/data/pics/big.jpg", 9000000, 1}};
    r.places[1].topFolders = {{"/data/pics", 2400000000, 880}, {"/data", 100000000, 20}};
    return r;
}

class ResultsWindow : public ::testing::Test {
protected:
    // The figures' digit grouping is the locale's: the texts below are the English ones.
    fixture::ScopedLocale english{QLocale(QLocale::English, QLocale::UnitedStates)};
    std::vector<win::DriveMount> drives{{'C', "/", "ext4", "/dev/sda1", 1, 8, 1}};
    QByteArrayList opened;
    std::unique_ptr<window::frmResults> w;

    void SetUp() override {
        win::setDriveTableForTests(&drives);
        win::setShellLauncherForTests([this](const QByteArray& target) {
            opened << target;
            return true;
        });
    }
    void TearDown() override {
        w.reset();
        win::setShellLauncherForTests({});
        win::setDriveTableForTests(nullptr);
    }
    ResultsPage* open(std::vector<runs::TargetResult> results) {
        w = std::make_unique<window::frmResults>(std::move(results));
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w->page(0);
    }
    ResultsPage* open(runs::TargetResult result) {
        std::vector<runs::TargetResult> one;
        one.push_back(std::move(result));
        return open(std::move(one));
    }

    static QAbstractItemModel* model(ResultsPage* p) { return p->table->model(); }
    static QString cell(ResultsPage* p, int row, int column) { return model(p)->index(row, column).data().toString(); }
    static qlonglong number(ResultsPage* p, int row, int column) {
        return model(p)->index(row, column).data(Qt::UserRole).toLongLong();
    }
    static void clickHeading(ResultsPage* p, int column) {
        QHeaderView* h = p->table->horizontalHeader();
        const int x = h->sectionViewportPosition(column) + h->sectionSize(column) / 2;
        QTest::mouseClick(h->viewport(), Qt::LeftButton, {}, QPoint(x, h->height() / 2));
    }
    // The chart as drawn: each bar's category and value, largest (top) first.
    static std::vector<std::pair<QString, double>> drawnBars(ResultsPage* p) {
        auto* axis = qobject_cast<QBarCategoryAxis*>(p->chartView->chart()->axes(Qt::Vertical).value(0));
        EXPECT_NE(axis, nullptr);
        std::vector<std::pair<QString, double>> out;
        if (!axis) return out;
        const QStringList categories = axis->categories();
        EXPECT_EQ(categories.size(), p->bars->count());
        for (int i = categories.size() - 1; i >= 0; --i) out.emplace_back(categories[i], p->bars->at(i));
        return out;
    }
};

// Catches bars that disagree with the table: each of the ten largest types' bar must be
// its Bytes cell in the axis' unit, largest on top; the last bar holds exactly the bytes
// of every type not drawn, and no type is drawn twice or left out of both.
TEST_F(ResultsWindow, ChartBarsAreTheTablesBytes) {
    ResultsPage* p = open(sampleResult());
    const auto bars = drawnBars(p);
    ASSERT_EQ(bars.size(), size_t(ResultsPage::kBars + 1));
    EXPECT_EQ(p->barUnit(), 1073741824.0);  // 9 GB: the axis counts GiB

    std::map<QString, qlonglong> tableBytes;
    for (int r = 0; r < model(p)->rowCount(); ++r)
        tableBytes[cell(p, r, ResultsPage::ColType)] = number(p, r, ResultsPage::ColBytes);
    ASSERT_EQ(tableBytes.size(), 13u);
    double previous = 1e300;
    for (int i = 0; i < ResultsPage::kBars; ++i) {
        SCOPED_TRACE(bars[size_t(i)].first.toStdString());
        ASSERT_TRUE(tableBytes.count(bars[size_t(i)].first));
        EXPECT_NEAR(bars[size_t(i)].second * p->barUnit(), double(tableBytes[bars[size_t(i)].first]), 0.5);
        EXPECT_LE(bars[size_t(i)].second, previous);
        previous = bars[size_t(i)].second;
        tableBytes.erase(bars[size_t(i)].first);
    }
    EXPECT_EQ(bars.back().first, "3 other types");
    qlonglong rest = 0;
    for (const auto& [type, bytes] : tableBytes) rest += bytes;
    EXPECT_EQ(rest, 900000 + 12000 + 300);
    EXPECT_NEAR(bars.back().second * p->barUnit(), double(rest), 0.5);
    // The type without one is named as such, not an empty bar label.
    EXPECT_EQ(bars[3].first, "(no type)");
}

// Catches a rest bar made where every type has a bar of its own, and a chart or table
// that fails on a target with no files at all.
TEST_F(ResultsWindow, FewTypesGetABarEachAndAnEmptyTargetShowsNothing) {
    runs::TargetResult few = sampleResult();
    few.types.resize(4);
    few.places.clear();
    ResultsPage* p = open(std::move(few));
    const auto bars = drawnBars(p);
    ASSERT_EQ(bars.size(), 4u);
    EXPECT_EQ(bars[0].first, "mkv");
    EXPECT_EQ(bars[3].first, "(no type)");

    runs::TargetResult empty;
    empty.target = "E:\\";
    ResultsPage* q = open(std::move(empty));
    EXPECT_EQ(model(q)->rowCount(), 0);
    EXPECT_TRUE(drawnBars(q).empty());
    EXPECT_EQ(q->tableTsv().count(QLatin1Char('\n')), 1);  // the header line alone
}

// Catches a heading that hides that a target's figures are not whole, or says it of a
// complete one.
TEST_F(ResultsWindow, HeadingSaysTheTotalsAndWhetherTheyAreWhole) {
    ResultsPage* p = open(sampleResult());
    EXPECT_EQ(p->heading->text().toStdString(), "C:\\data\\: 6,654 files, 14,604,412,300 bytes, 13 file types");

    runs::TargetResult cut = sampleResult();
    cut.shortfalls = {runs::Shortfall::Stopped};
    cut.incompleteReason = "the program was ended";
    p = open(std::move(cut));
    EXPECT_TRUE(p->heading->text().endsWith("\nNot complete: the program was ended"))
        << p->heading->text().toStdString();
}

// Catches figures shown in another form than the user's locale gives them, and a copied
// table that follows the locale (other programs read it as plain numbers).
TEST_F(ResultsWindow, FiguresFollowTheLocaleButTheCopiedTableDoesNot) {
    fixture::ScopedLocale german{QLocale(QLocale::German, QLocale::Germany)};
    ResultsPage* p = open(sampleResult());
    EXPECT_EQ(cell(p, 0, ResultsPage::ColBytes), "9.000.000.000");
    EXPECT_EQ(cell(p, 0, ResultsPage::ColShareOfFiles), "61,63 %");
    EXPECT_EQ(p->tableTsv().split('\n')[1], "mkv\t3\t9000000000\t61.62521172%\t15.40630293%");
}

long long residentKiB() {
    QFile f("/proc/self/statm");
    if (!f.open(QIODevice::ReadOnly)) return -1;
    return f.readAll().split(' ').value(1).toLongLong() * (sysconf(_SC_PAGESIZE) / 1024);
}

// Catches a table that makes an object per cell (a target of 100,000 types then took
// 230 MiB more to show): the window costs little beyond the result it shows, and its
// rows still sort by their values.
TEST_F(ResultsWindow, AHundredThousandTypesCostLittleMoreThanTheirFigures) {
    runs::TargetResult r;
    r.target = "C:\\";
    for (int i = 0; i < 100000; ++i) {
        runs::TypeResult t;
        t.type = QString("t%1").arg(i);
        t.count = 100000 - i;
        t.bytes = i;
        r.types.push_back(t);
    }
    const long long before = residentKiB();
    ResultsPage* p = open(std::move(r));
    QApplication::processEvents();
    const long long grown = residentKiB() - before;
    EXPECT_LT(grown, 48 * 1024) << grown << " KiB";
    EXPECT_EQ(model(p)->rowCount(), 100000);
    EXPECT_EQ(cell(p, 0, ResultsPage::ColType), "t99999");  // most bytes first
    clickHeading(p, ResultsPage::ColCount);
    EXPECT_EQ(cell(p, 0, ResultsPage::ColType), "t99999");  // fewest files
    EXPECT_EQ(cell(p, 99999, ResultsPage::ColType), "t0");
    EXPECT_EQ(drawnBars(p).back().first, "99,990 other types");
}

// Catches sorting by the text the cell shows ("9" after "10", "2,500" after "300") and a
// first order other than the reports' (largest first): clicking a heading sorts by the
// column's value, clicking again turns the order round.
TEST_F(ResultsWindow, HeadingsSortByTheValues) {
    ResultsPage* p = open(sampleResult());
    EXPECT_EQ(cell(p, 0, ResultsPage::ColType), "mkv");
    EXPECT_EQ(cell(p, 12, ResultsPage::ColType), "ini");
    EXPECT_EQ(cell(p, 1, ResultsPage::ColBytes), "2,500,000,000");

    clickHeading(p, ResultsPage::ColCount);
    const auto counts = [p] {
        std::vector<qlonglong> out;
        for (int r = 0; r < model(p)->rowCount(); ++r) out.push_back(number(p, r, ResultsPage::ColCount));
        return out;
    };
    std::vector<qlonglong> shown = counts();
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end())) << "ascending by count";
    // The picked type stays picked, wherever its row went.
    EXPECT_EQ(cell(p, p->table->currentIndex().row(), ResultsPage::ColType), "mkv");
    EXPECT_EQ(p->largestFiles->topLevelItemCount(), 3);
    clickHeading(p, ResultsPage::ColCount);
    shown = counts();
    EXPECT_TRUE(std::is_sorted(shown.rbegin(), shown.rend())) << "descending by count";
    EXPECT_EQ(cell(p, 0, ResultsPage::ColType), "txt");

    clickHeading(p, ResultsPage::ColType);
    QStringList types;
    for (int r = 0; r < model(p)->rowCount(); ++r) types << cell(p, r, ResultsPage::ColType);
    EXPECT_EQ(types.first(), "(no type)");
    EXPECT_EQ(types.mid(1, 3), (QStringList{"cpp", "h", "ini"}));
}

// Catches places of another type shown for the one picked, lists not refilled when the
// pick moves (by keys), and a missing record presented as a type with no files.
TEST_F(ResultsWindow, PickedTypeShowsItsPlacesOrSaysNoneWereKept) {
    ResultsPage* p = open(sampleResult());
    ASSERT_TRUE(p->table->hasFocus());
    ASSERT_EQ(p->largestFiles->topLevelItemCount(), 3);  // the first type is picked at start
    EXPECT_EQ(p->largestFiles->topLevelItem(0)->text(0), "/data/films/b.mkv");
    EXPECT_EQ(p->largestFiles->topLevelItem(0)->text(1), "5,000,000,000");
    ASSERT_EQ(p->topFolders->topLevelItemCount(), 2);
    EXPECT_EQ(p->topFolders->topLevelItem(0)->text(2), "2");

    QTest::keyClick(p->table, Qt::Key_Down);
    EXPECT_EQ(cell(p, p->table->currentIndex().row(), ResultsPage::ColType), "jpg");
    ASSERT_EQ(p->largestFiles->topLevelItemCount(), 1);
    EXPECT_EQ(p->largestFiles->topLevelItem(0)->text(0), "/data/pics/big.jpg");
    EXPECT_EQ(p->topFolders->topLevelItem(1)->text(0), "/data");
    EXPECT_TRUE(p->placesNote->text().contains("jpg"));
    QTest::keyClick(p->table, Qt::Key_Down);
    EXPECT_EQ(p->largestFiles->topLevelItemCount(), 0);

    runs::TargetResult none = sampleResult();
    none.places.clear();
    ResultsPage* q = open(std::move(none));
    EXPECT_EQ(q->placesNote->text(), "Where each type's files lie was not recorded for this target.");
    EXPECT_FALSE(q->largestFiles->isEnabled());
    EXPECT_FALSE(q->topFolders->isEnabled());
    EXPECT_FALSE(q->btnOpenFolder->isEnabled());
}

// Catches a file opened instead of its folder, a path that loses a byte that is not
// UTF-8 on its way to the file manager, a copy of the wrong list's entry, and buttons
// that act with nothing picked.
TEST_F(ResultsWindow, PlacesAreCopiedAndOpenedInTheFileManager) {
    ResultsPage* p = open(sampleResult());
    EXPECT_FALSE(p->btnOpenFolder->isEnabled());
    QTest::mouseClick(p->btnOpenFolder, Qt::LeftButton);
    EXPECT_TRUE(opened.isEmpty());

    p->largestFiles->setFocus();
    p->largestFiles->setCurrentItem(p->largestFiles->topLevelItem(2));
    ASSERT_TRUE(p->btnOpenFolder->isEnabled());
    QTest::mouseClick(p->btnOpenFolder, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened[0], QByteArray("/data/old\xff"));

    QTest::keyClick(p->largestFiles, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8("/data/old\xff/c.mkv"));

    p->topFolders->setFocus();
    p->topFolders->setCurrentItem(p->topFolders->topLevelItem(0));
    QTest::keyClick(p->topFolders, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 2);
    EXPECT_EQ(opened[1], "/data/films");  // a folder opens as itself
    QTest::mouseClick(p->btnCopyPath, Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/data/films");
}

// Catches a copied table in another order than shown, numbers with digit grouping (which
// other programs read as text), and a type holding a tab breaking its line.
TEST_F(ResultsWindow, CopyTableGivesTheShownOrderAsTsv) {
    runs::TargetResult r = sampleResult();
    r.types[2].type = "i\tso";
    ResultsPage* p = open(std::move(r));
    QTest::mouseClick(p->btnCopyTable, Qt::LeftButton);
    QStringList lines = QGuiApplication::clipboard()->text().split('\n');
    ASSERT_EQ(lines.size(), 15);  // header, 13 rows, and the empty text after the last LF
    EXPECT_EQ(lines[0], "Type\tFiles\tBytes\tShare of bytes\tShare of volume");
    EXPECT_EQ(lines[1].split('\t').mid(0, 3), (QStringList{"mkv", "3", "9000000000"}));
    EXPECT_EQ(lines[3].split('\t').size(), 5);
    EXPECT_EQ(lines[3].split('\t')[0], "i so");
    // 9 GB of 14.6 GB; the volume is four times the files' bytes.
    EXPECT_EQ(lines[1].split('\t').mid(3), (QStringList{"61.62521172%", "15.40630293%"}));
    EXPECT_EQ(lines[14], "");

    clickHeading(p, ResultsPage::ColCount);  // ascending: "ini" (2) and "i so" (2) first
    p->table->setFocus();
    QTest::keyClick(p->table, Qt::Key_C, Qt::ControlModifier);
    lines = QGuiApplication::clipboard()->text().split('\n');
    EXPECT_EQ(lines[1].split('\t')[1], "2");
    EXPECT_EQ(lines[13].split('\t')[0], "txt");
}

// Catches a chart saved in the wrong format, an empty or unreadable picture, and a PNG
// not drawn at the screen's pixel ratio; a cancelled choice writes nothing.
TEST_F(ResultsWindow, SaveChartWritesPngAndSvg) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ResultsPage* p = open(sampleResult());
    QString answer;
    p->chooseChartFile = [&answer](QWidget*) { return answer; };

    answer = dir.filePath("chart");  // no suffix: a PNG
    QTest::mouseClick(p->btnSaveChart, Qt::LeftButton);
    QImage png(dir.filePath("chart.png"));
    ASSERT_FALSE(png.isNull());
    const qreal ratio = p->chartView->screen()->devicePixelRatio();
    EXPECT_EQ(png.size(), p->chartView->size() * ratio);
    // Drawn, not blank: the bars' colour is in the picture.
    const QColor bar = p->bars->color();
    bool found = false;
    for (int y = 0; y < png.height() && !found; y += 2)
        for (int x = 0; x < png.width() && !found; x += 2) found = QColor(png.pixel(x, y)) == bar;
    EXPECT_TRUE(found);

    answer = dir.filePath("chart.SVG");
    QTest::mouseClick(p->btnSaveChart, Qt::LeftButton);
    QFile svg(dir.filePath("chart.SVG"));
    ASSERT_TRUE(svg.open(QIODevice::ReadOnly));
    const QByteArray text = svg.readAll();
    EXPECT_TRUE(text.contains("<svg"));
    EXPECT_TRUE(text.contains("mkv") && text.contains("3 other types"));
    EXPECT_TRUE(QSvgRenderer(text).isValid());

    answer.clear();
    const QStringList before = QDir(dir.path()).entryList(QDir::Files);
    QTest::mouseClick(p->btnSaveChart, Qt::LeftButton);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), before);

    // A file that cannot be written is said, not passed over as saved.
    fake::Dialogs boxes;
    forms::DialogsOverride useBoxes(boxes);
    answer = dir.filePath("no such folder/chart.png");
    QTest::mouseClick(p->btnSaveChart, Qt::LeftButton);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].prompt, "The chart could not be saved as " + answer + ".");
    EXPECT_EQ(boxes.boxes[0].style, forms::vbCritical);
}

// In a process of its own on a screen of twice the density: the saved PNG has twice
// the chart's pixels each way, and a results window opens inside the (smaller) screen.
int saveAtScale(const QStringList& args) {
    std::vector<runs::TargetResult> one;
    one.push_back(sampleResult());
    window::frmResults w(std::move(one));
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return 1;
    ResultsPage* p = w.page(0);
    const qreal ratio = p->chartView->screen()->devicePixelRatio();
    if (ratio != 2.0) {
        std::fprintf(stderr, "the screen's pixel ratio is %g, not 2\n", ratio);
        return 1;
    }
    const QString file = args.value(0) + "/chart.png";
    if (!p->saveChart(file)) return 1;
    const QImage png(file);
    if (png.size() != p->chartView->size() * 2) {
        std::fprintf(stderr, "saved %dx%d for a chart of %dx%d\n", png.width(), png.height(), p->chartView->width(),
                     p->chartView->height());
        return 1;
    }
    // The screen is half as large in its own units: the window is made to fit it.
    std::vector<runs::TargetResult> again;
    again.push_back(sampleResult());
    QPointer<window::frmResults> opened = window::OpenResultsWindow(std::move(again));
    if (!QTest::qWaitForWindowExposed(opened.data())) return 1;
    const QRect area = opened->screen()->availableGeometry();
    if (!area.contains(opened->frameGeometry().topLeft()) ||
        (opened->width() > area.width() && opened->width() > opened->minimumSizeHint().width())) {
        std::fprintf(stderr, "opened at %d,%d %dx%d on an area of %dx%d\n", opened->x(), opened->y(), opened->width(),
                     opened->height(), area.width(), area.height());
        return 1;
    }
    delete opened.data();
    return 0;
}
const child::Register kSaveAtScale("results-chart-at-scale-2", saveAtScale);

TEST_F(ResultsWindow, ChartSavedAtTwiceTheDensityOnAHighDensityScreen) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const child::Result r = child::run({"env", "QT_SCALE_FACTOR=2", "QT_QPA_PLATFORM=offscreen"},
                                       "results-chart-at-scale-2", {dir.path()});
    EXPECT_EQ(r.code, 0) << r.output;
}

// At the window's default size every heading of the table shows whole and no column is
// off to the side, a type name longer than any heading among the rows.
int headingsReadable(const QStringList&) {
    runs::TargetResult r = sampleResult();
    r.types.push_back(typeRow("desktop-directory-entries-of-the-menu", 1, 100, r.bytes, 4 * r.bytes));
    r.places.resize(r.types.size());
    std::vector<runs::TargetResult> one;
    one.push_back(std::move(r));
    window::frmResults w(std::move(one));
    w.show();
    if (!QTest::qWaitForWindowExposed(&w)) return 1;
    QApplication::processEvents();
    const QTableView* table = w.page(0)->table;
    const QHeaderView* h = table->horizontalHeader();
    int faults = 0;
    for (int c = 0; c < ResultsPage::ColumnCount; ++c) {
        const int left = h->sectionViewportPosition(c), width = h->sectionSize(c);
        if (left < 0 || width < h->sectionSizeHint(c) || left + width > h->viewport()->width()) {
            std::fprintf(stderr, "at %g: heading %d at %d, %d wide (needs %d) in a header %d wide\n",
                         table->devicePixelRatioF(), c, left, width, h->sectionSizeHint(c), h->viewport()->width());
            ++faults;
        }
    }
    if (table->horizontalScrollBar()->maximum() > 0) {
        std::fprintf(stderr, "the table scrolls sideways\n");
        ++faults;
    }
    return faults == 0 ? 0 : 1;
}
const child::Register kHeadingsReadable("results-headings-readable", headingsReadable);

// Catches the last heading cut at the default size (the type column taking the room of a
// long name, or the table held to half the width), on a normal and a double-density
// screen.
TEST_F(ResultsWindow, HeadingsReadableAtTheDefaultSize) {
    for (const char* scale : {"1", "2"}) {
        const child::Result r = child::run({"env", std::string("QT_SCALE_FACTOR=") + scale, "QT_QPA_PLATFORM=offscreen"},
                                           "results-headings-readable", {});
        EXPECT_EQ(r.code, 0) << "scale " << scale << ": " << r.output;
    }
}

double luminance(const QColor& c) { return 0.2126 * c.redF() + 0.7152 * c.greenF() + 0.0722 * c.blueF(); }

// Catches a chart that keeps its own light theme on a dark desktop (white block, or dark
// text on dark ground): it takes the window's colours, also when they change while open.
TEST_F(ResultsWindow, ChartFollowsADarkPalette) {
    QPalette dark;
    dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Base, QColor(0x18, 0x18, 0x18));
    dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x7e, 0xd0));
    ResultsPage* p = open(sampleResult());
    const QPalette before = w->palette();
    w->setPalette(dark);
    QChart* chart = p->chartView->chart();
    EXPECT_EQ(chart->backgroundBrush().color(), dark.color(QPalette::Base));
    for (QAbstractAxis* axis : chart->axes()) EXPECT_EQ(axis->labelsColor(), dark.color(QPalette::WindowText));
    EXPECT_EQ(chart->titleBrush().color(), dark.color(QPalette::WindowText));
    const QImage shot = p->chartView->grab().toImage();
    double sum = 0;
    int n = 0;
    for (int y = 0; y < shot.height(); y += 4)
        for (int x = 0; x < shot.width(); x += 4, ++n) sum += luminance(QColor(shot.pixel(x, y)));
    EXPECT_LT(sum / n, 0.35);
    w->setPalette(before);
    EXPECT_EQ(chart->backgroundBrush().color(), before.color(QPalette::Base));
}

// Catches a window whose parts stay put when it is enlarged, one that can be shrunk until
// its parts overlap, and one that opens off the screen.
TEST_F(ResultsWindow, ResizingGrowsTableAndChartAndStopsAtAMinimum) {
    ResultsPage* p = open(sampleResult());
    // At first the table takes what its columns need, from half to two thirds of the
    // width: the chart keeps the rest, whatever the columns would like.
    EXPECT_GE(p->table->width(), p->chartView->width() - 12);
    EXPECT_GE(p->chartView->width() * 2, p->table->width() - 12);
    w->resize(800, 600);
    QApplication::processEvents();
    const QSize table = p->table->size(), chart = p->chartView->size(), files = p->largestFiles->size();
    w->resize(1200, 900);
    QApplication::processEvents();
    EXPECT_GT(p->table->width(), table.width());
    EXPECT_GT(p->chartView->width(), chart.width());
    EXPECT_GT(p->chartView->height(), chart.height());
    EXPECT_GT(p->largestFiles->width(), files.width());

    w->resize(50, 40);
    QApplication::processEvents();
    EXPECT_GE(w->width(), w->minimumSizeHint().width());
    EXPECT_GE(w->height(), w->minimumSizeHint().height());
    EXPECT_FALSE(p->table->geometry().intersects(p->btnCopyTable->geometry()));
    EXPECT_GE(p->chartView->width(), p->chartView->minimumWidth());
    const QRect area = w->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(w->frameGeometry().topLeft()));
}

// Catches a results window opened with its title bar off the screen or larger than the
// screen's area, or one that outlives its closing (each window owns only itself).
TEST_F(ResultsWindow, OpensInsideTheScreenAndGoesWhenClosed) {
    std::vector<runs::TargetResult> one;
    one.push_back(sampleResult());
    QPointer<window::frmResults> opened = window::OpenResultsWindow(std::move(one));
    ASSERT_TRUE(opened);
    ASSERT_TRUE(QTest::qWaitForWindowExposed(opened.data()));
    const QRect area = opened->screen()->availableGeometry();
    EXPECT_TRUE(area.contains(opened->frameGeometry().topLeft()));
    EXPECT_LE(opened->width(), area.width());
    EXPECT_LE(opened->height(), area.height());
    EXPECT_TRUE(opened->isVisible());
    opened->close();
    EXPECT_TRUE(QTest::qWaitFor([&opened] { return opened.isNull(); }, 10000));
}

// Catches a keyboard user who cannot reach a part: Tab goes from the table through both
// places lists to every button, and the buttons' mnemonics work.
TEST_F(ResultsWindow, KeyboardReachesEveryPart) {
    ResultsPage* p = open(sampleResult());
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    ASSERT_EQ(QApplication::focusWidget(), p->table);
    std::vector<QWidget*> reached;
    for (int i = 0; i < 7; ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.push_back(QApplication::focusWidget());
    }
    const std::vector<QWidget*> expected{p->largestFiles, p->topFolders,    p->btnCopyTable, p->btnSaveChart,
                                         p->btnCopyPath,  p->btnOpenFolder, p->table};
    // Copy Path and Open Folder are skipped while nothing is picked.
    std::vector<QWidget*> enabled;
    for (QWidget* x : expected)
        if (x->isEnabled()) enabled.push_back(x);
    reached.resize(enabled.size());
    EXPECT_EQ(reached, enabled);

    // An access key clicks its button as a press would: once the button has shown it.
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_C, Qt::AltModifier);
    EXPECT_TRUE(QTest::qWaitFor([] { return QGuiApplication::clipboard()->text().startsWith("Type\t"); }, 10000));
}

// Catches several targets mixed into one page, tabs without their target's name, and
// windows that share state: each of two windows open at once keeps its own target.
TEST_F(ResultsWindow, OneTabPerTargetAndWindowsSideBySide) {
    std::vector<runs::TargetResult> run;
    run.push_back(sampleResult("C:\\"));
    run.push_back(sampleResult("D:\\photos\\"));
    run[1].types.resize(2);
    open(std::move(run));
    ASSERT_NE(w->tabs, nullptr);
    ASSERT_EQ(w->tabs->count(), 2);
    EXPECT_EQ(w->tabs->tabText(0), "C:\\");
    EXPECT_EQ(w->tabs->tabText(1), "D:\\photos\\");
    EXPECT_EQ(model(w->page(1))->rowCount(), 2);
    QTest::keyClick(w->tabs, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_EQ(w->tabs->currentIndex(), 1);

    std::vector<runs::TargetResult> one;
    one.push_back(sampleResult("E:\\"));
    window::frmResults second(std::move(one));
    second.show();
    EXPECT_EQ(second.tabs, nullptr);
    EXPECT_EQ(second.windowTitle(), "Results: E:\\");
    EXPECT_EQ(model(second.page(0))->rowCount(), 13);
    EXPECT_EQ(model(w->page(1))->rowCount(), 2);
}

}  // namespace
