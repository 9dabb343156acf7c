// The results window: table, chart and places of one target, or a tab per target.
#include "window/frmResults.h"

#include "support/forms/Runtime.h"
#include "support/forms/Window.h"
#include "system/LocaleFormat.h"
#include "system/services/Drives.h"
#include "system/services/SystemServices.h"
#include "system/services/WinPath.h"

#include <QApplication>
#include <QBarCategoryAxis>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QSplitter>
#include <QAbstractTableModel>
#include <QStyle>
#include <QSvgGenerator>
#include <QTabWidget>
#include <QTableView>
#include <QTreeWidget>
#include <QValueAxis>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace window {
namespace {

// Shows finished targets, one page each: a sortable table of file types, a bar chart of the
// largest by bytes, and for the selected type the files and folders that hold it. The page's
// constructor puts a model over the figures in result_, draws the chart from the same figures and
// connects the table's current row to the filling of the two place lists. Rows are only an order
// over the result, so a row number has to go through the model's typeAt before it indexes the
// result. The place lists feed Copy Path and Open Folder through lastPlaces_, which remembers the
// list used last. The window wraps one page or a tab per target, and the opening function fits it
// to the screen before showing it.
constexpr int kSortRole = Qt::UserRole;
// Has the same number as kIsFileRole, as kSortRole has the same as kPathRole. They do not clash,
// because the first of each pair is answered by the table's model and the other is stored in the
// items of the place lists.
constexpr int kTypeIndexRole = Qt::UserRole + 1;
constexpr int kPathRole = Qt::UserRole;  // of a place: the Linux path, as bytes
constexpr int kIsFileRole = Qt::UserRole + 1;

// For display only: sorting and the copied table use the raw name, where a type without a name
// stays an empty string.
QString typeShown(const QString& type) { return type.isEmpty() ? QStringLiteral("(no type)") : type; }

// Takes a fraction, not a percentage: 0.1234 becomes "12.34 %", with the decimal sign of the
// program's locale.
QString shareShown(double fraction) { return fmt::locale().toString(fraction * 100.0, 'f', 2) + QStringLiteral(" %"); }

// A path as text: the Linux bytes as UTF-8, what cannot be read shown as U+FFFD.
QString pathShown(const QByteArray& path) { return QString::fromUtf8(path); }

// The unit of the bars' axis: the largest power of 1024 the largest bar reaches.
struct Unit {
    double bytes;
    const char* name;
};
// Climbs while the next unit is still reached: 1023 stays in bytes, 1024 gives KiB and 5,000,000
// gives MiB, being above 1,048,576 and below 1,073,741,824. Zero gives bytes, and the loop's bound
// keeps anything larger than the last unit in TiB.
Unit unitFor(int64_t largest) {
    static const Unit units[] = {
        {1.0, "bytes"}, {1024.0, "KiB"}, {1048576.0, "MiB"}, {1073741824.0, "GiB"}, {1099511627776.0, "TiB"}};
    size_t i = 0;
    while (i + 1 < std::size(units) && double(largest) >= units[i + 1].bytes) ++i;
    return units[i];
}

// A Linux path in the program's form below the drive of "/", where every byte of a name
// comes back as it was (a name that is not UTF-8 included). Not resolved: a folder
// removed since the run is still named as the run met it.
QString programFormOf(const QByteArray& path) {
    // Only the drive mounted at "/" will do, since the whole absolute path is written below its
    // letter. With the letter C, "/home/a" becomes "C:\home\a".
    for (const win::DriveMount& d : win::currentDrives()) {
        if (d.mountPoint != "/") continue;
        QString out = QString(QChar(d.letter)) + QStringLiteral(":\\");
        // Splitting at the slashes yields empty parts for a leading, doubled or trailing slash;
        // they are skipped so that no empty name gets into the result.
        for (const QByteArray& part : path.split('/'))
            if (!part.isEmpty()) out += win::nameFromBytes(part.constData(), size_t(part.size())) + QLatin1Char('\\');
        // Each part leaves a backslash behind it. The last one goes, except when only the root is
        // left: "C:\" is three characters long and needs its backslash.
        if (out.size() > 3) out.chop(1);
        return out;
    }
    // Reached when no drive is mounted at "/": the path then stays in its Linux form, as text.
    return QString::fromUtf8(path);
}

Qt::Alignment numberAlignment() { return Qt::AlignRight | Qt::AlignVCenter; }

// The width a column's cells want, from its first thousand rows (as Qt's own fit does).
int cellsWidth(const QTableView* table, int column) {
    // Measures the cells alone, not the heading; callers combine the result with sectionSizeHint
    // where the heading must fit as well. A table without rows gives 0, or 1 for the grid line.
    const QAbstractItemModel* model = table->model();
    int widest = 0;
    for (int r = 0, rows = std::min(model->rowCount(), 1000); r < rows; ++r)
        widest = std::max(widest, table->sizeHintForIndex(model->index(r, column)).width());
    return widest + (table->showGrid() ? 1 : 0);
}

}  // namespace

// The types of a target as the table shows them: the figures stay in the result, the
// model holds only the order of the rows, so that a target of a hundred thousand types
// costs its rows' numbers and not an object per cell.
class TypesModel final : public QAbstractTableModel {
public:
    // Keeps a reference to the caller's vector, which must outlive the model and must not change
    // its size, because order_ holds one index per type from here on.
    TypesModel(const std::vector<runs::TypeResult>& types, QObject* parent)
        : QAbstractTableModel(parent), types_(types), order_(types.size()) {
        // Until the first sort, row r shows type r of the result.
        for (size_t i = 0; i < order_.size(); ++i) order_[i] = i;
    }
    // The type shown in row `row` (its place in the result).
    size_t typeAt(int row) const { return order_[size_t(row)]; }

    // A flat table: a cell has no children, so a valid parent gets no rows and no columns.
    int rowCount(const QModelIndex& parent = {}) const override { return parent.isValid() ? 0 : int(order_.size()); }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : ResultsPage::ColumnCount;
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        // Indexed by ResultsPage::Column, so the headings must stay in the order of that enum.
        // tableTsv takes its header line from here too.
        static const char* const heads[] = {"Type", "Files", "Bytes", "Share of bytes", "Share of volume"};
        if (orientation != Qt::Horizontal || section < 0 || section >= ResultsPage::ColumnCount)
            return QAbstractTableModel::headerData(section, orientation, role);
        if (role == Qt::DisplayRole) return QString::fromLatin1(heads[section]);
        return {};
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const runs::TypeResult& t = types_[typeAt(index.row())];
        // Answered before the switch because it is the same for each column of figures. The type
        // column returns nothing and so keeps the view's default alignment.
        if (role == Qt::TextAlignmentRole)
            return index.column() == ResultsPage::ColType ? QVariant() : QVariant(numberAlignment());
        // The tooltip repeats the cell's text, which is how a type name cut short by the column's
        // width can still be read whole.
        const bool shown = role == Qt::DisplayRole || role == Qt::ToolTipRole;
        switch (index.column()) {
        case ResultsPage::ColType:
            if (shown) return typeShown(t.type);
            if (role == kSortRole) return t.type.toCaseFolded();
            break;
        case ResultsPage::ColCount:
            if (shown) return fmt::N(t.count);
            if (role == kSortRole) return qlonglong(t.count);
            break;
        case ResultsPage::ColBytes:
            if (shown) return fmt::N(t.bytes);
            if (role == kSortRole) return qlonglong(t.bytes);
            break;
        case ResultsPage::ColShareOfFiles:
            if (shown) return shareShown(t.shareOfFiles);
            if (role == kSortRole) return t.shareOfFiles;
            break;
        case ResultsPage::ColShareOfVolume:
            if (shown) return shareShown(t.shareOfVolume);
            if (role == kSortRole) return t.shareOfVolume;
            break;
        default: break;
        }
        // The cases above break for a role they do not answer, so this index into the result can
        // be read from a cell of any column.
        if (role == kTypeIndexRole) return qlonglong(typeAt(index.row()));
        return {};
    }
    // Stable, so that equal values keep the order they had (the reports' at first).
    void sort(int column, Qt::SortOrder order) override {
        // Views turn their selection and current cell into persistent indexes on this signal, so
        // it must come before the indexes are collected and before order_ changes.
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        const QModelIndexList before = persistentIndexList();
        std::vector<size_t> typesBefore;
        // A persistent index knows only its row. The type in that row has to be noted now, as the
        // old order is gone after the sort.
        for (const QModelIndex& i : before) typesBefore.push_back(typeAt(i.row()));
        const auto less = [this, column](size_t a, size_t b) {
            const runs::TypeResult& x = types_[a];
            const runs::TypeResult& y = types_[b];
            switch (column) {
            case ResultsPage::ColType: return x.type.toCaseFolded() < y.type.toCaseFolded();
            case ResultsPage::ColCount: return x.count < y.count;
            case ResultsPage::ColBytes: return x.bytes < y.bytes;
            case ResultsPage::ColShareOfFiles: return x.shareOfFiles < y.shareOfFiles;
            case ResultsPage::ColShareOfVolume: return x.shareOfVolume < y.shareOfVolume;
            // With a column outside the five no type is less than another, and the stable sort
            // leaves the rows as they are.
            default: return false;
            }
        };
        // Descending order swaps the two arguments instead of reversing the sorted list, which
        // would also turn equal values round. With a = 5, b = 5 and c = 9, descending gives c, a,
        // b and not c, b, a.
        if (order == Qt::AscendingOrder) std::stable_sort(order_.begin(), order_.end(), less);
        else std::stable_sort(order_.begin(), order_.end(), [&less](size_t a, size_t b) { return less(b, a); });
        // The inverse of order_, from type to row: with order_ = {2, 0, 1}, rowOf is {1, 2, 0}, so
        // type 0 now stands in row 1. It saves a search for each persistent index.
        std::vector<int> rowOf(order_.size());
        for (size_t r = 0; r < order_.size(); ++r) rowOf[order_[r]] = int(r);
        QModelIndexList after;
        // Each index moves to the new row of its old type in the same column, so the selection
        // stays with the type and not with the row number. The two lists must match entry by
        // entry.
        for (size_t k = 0; k < typesBefore.size(); ++k) after << index(rowOf[typesBefore[k]], before[int(k)].column());
        changePersistentIndexList(before, after);
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
    }

private:
    // Refers to result_.types of the page; the page's destructor deletes the model before that
    // vector goes.
    const std::vector<runs::TypeResult>& types_;
    std::vector<size_t> order_;
};

namespace {

// The path column takes the width left over while the figures stay as wide as their contents. The
// count column exists only with withFiles, so the items added later must bring the same number of
// texts.
QTreeWidget* placesList(const QString& pathHeading, bool withFiles, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    QStringList heads{pathHeading, QStringLiteral("Bytes")};
    if (withFiles) heads << QStringLiteral("Files");
    list->setHeaderLabels(heads);
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    for (int c = 1; c < heads.size(); ++c) list->header()->setSectionResizeMode(c, QHeaderView::ResizeToContents);
    return list;
}

}  // namespace

// The order of the steps matters: the model needs result_ in place, the palette needs the chart's
// bars and axes, and the first row is selected only after the selection is connected, so that the
// places get filled by the same path as a later click.
ResultsPage::ResultsPage(runs::TargetResult result, QWidget* parent) : QWidget(parent), result_(std::move(result)) {
    chooseChartFile = [](QWidget* owner) {
        return QFileDialog::getSaveFileName(owner, QStringLiteral("Save Chart"), QString(),
                                            QStringLiteral("PNG image (*.png);;SVG drawing (*.svg)"));
    };

    heading = new QLabel(this);
    heading->setTextInteractionFlags(Qt::TextSelectableByMouse);
    heading->setWordWrap(true);
    QString head = result_.target + QStringLiteral(": ") + fmt::N(result_.files) +
                   (result_.files == 1 ? QStringLiteral(" file, ") : QStringLiteral(" files, ")) +
                   fmt::N(result_.bytes) + QStringLiteral(" bytes, ") + fmt::N(int64_t(result_.types.size())) +
                   (result_.types.size() == 1 ? QStringLiteral(" file type") : QStringLiteral(" file types"));
    // A result cut short gets a second line with its reason, or a general phrase when no reason
    // was recorded.
    if (!result_.complete())
        head += QStringLiteral("\nNot complete: ") + (result_.incompleteReason.isEmpty()
                                                          ? QStringLiteral("the run was cut short")
                                                          : result_.incompleteReason);
    heading->setText(head);

    model_ = new TypesModel(result_.types, this);
    table = new QTableView(this);
    table->setModel(model_);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    table->setTabKeyNavigation(false);  // Tab leaves the table for the next part
    // Rows as high as their text needs (the style's default is for touch screens).
    table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 6);
    QHeaderView* columns = table->horizontalHeader();
    columns->setSectionResizeMode(QHeaderView::ResizeToContents);
    columns->setStretchLastSection(true);
    // One long type name must not push the figures out of sight: the type column is as
    // wide as ten letters at most (a longer name is cut short, whole in its tooltip) and
    // the user may widen it.
    columns->setSectionResizeMode(ColType, QHeaderView::Interactive);
    // The width is the cells' own up to this cap, but never less than the heading. With a heading
    // of 50, a cap of 120 and cells of 300 it is 120; with cells of 20 it is 50.
    const int typeCap = table->fontMetrics().horizontalAdvance(QStringLiteral("mmmmmmmmmm"));
    columns->resizeSection(ColType,
                           std::max(columns->sectionSizeHint(ColType), std::min(cellsWidth(table, ColType), typeCap)));
    // Largest first, as the reports list them; a click on a heading sorts by it.
    table->horizontalHeader()->setSortIndicator(ColBytes, Qt::DescendingOrder);
    // Enabling sorting sorts at once by the indicator's column and direction, so the indicator has
    // to be set first for the table to open with the largest bytes on top.
    table->setSortingEnabled(true);

    // Created without a parent: the chart view takes ownership of it in its constructor.
    chart_ = new QChart();
    chart_->legend()->hide();
    chartView = new QChartView(chart_, this);
    chartView->setRenderHint(QPainter::Antialiasing);
    chartView->setMinimumSize(240, 180);
    fillChart();

    btnCopyTable = new QPushButton(QStringLiteral("&Copy Table"), this);
    btnCopyTable->setToolTip(QStringLiteral("Copy the table as tab-separated text"));
    btnSaveChart = new QPushButton(QStringLiteral("&Save Chart..."), this);
    btnSaveChart->setToolTip(QStringLiteral("Save the chart as a PNG image or an SVG drawing"));
    connect(btnCopyTable, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(tableTsv()); });
    connect(btnSaveChart, &QPushButton::clicked, this, [this] { saveChartAsked(); });

    placesNote = new QLabel(this);
    placesNote->setWordWrap(true);
    largestFiles = placesList(QStringLiteral("Largest files"), false, this);
    topFolders = placesList(QStringLiteral("Folders holding the most"), true, this);
    btnCopyPath = new QPushButton(QStringLiteral("Copy &Path"), this);
    btnCopyPath->setToolTip(QStringLiteral("Copy the selected file's or folder's path"));
    btnOpenFolder = new QPushButton(QStringLiteral("&Open Folder"), this);
    btnOpenFolder->setToolTip(
        QStringLiteral("Show the selected folder, or the selected file's folder, in the file manager"));
    connect(btnCopyPath, &QPushButton::clicked, this, [this] { copyCurrentPath(); });
    connect(btnOpenFolder, &QPushButton::clicked, this, [this] { openCurrentFolder(); });
    for (QTreeWidget* list : {largestFiles, topFolders}) {
        connect(list, &QTreeWidget::itemActivated, this, [this, list] {
            // Set before the call, because openCurrentFolder finds its item through lastPlaces_
            // and does nothing while that is null.
            lastPlaces_ = list;
            openCurrentFolder();
        });
        // Also sent with a null item when a list loses its current one. That must not make the
        // list the last used, but the buttons still have to be set anew.
        connect(list, &QTreeWidget::currentItemChanged, this, [this, list](QTreeWidgetItem* now) {
            if (now) lastPlaces_ = list;
            btnCopyPath->setEnabled(currentPlace() != nullptr);
            btnOpenFolder->setEnabled(currentPlace() != nullptr);
        });
        // Limited to the widget that has the focus, so the same key can copy a path in either list
        // and the whole table in the table without the shortcuts becoming ambiguous.
        auto* copy = new QShortcut(QKeySequence::Copy, list, nullptr, nullptr, Qt::WidgetShortcut);
        connect(copy, &QShortcut::activated, this, [this, list] {
            lastPlaces_ = list;
            copyCurrentPath();
        });
    }
    auto* copyTable = new QShortcut(QKeySequence::Copy, table, nullptr, nullptr, Qt::WidgetShortcut);
    connect(copyTable, &QShortcut::activated, this, [this] { QGuiApplication::clipboard()->setText(tableTsv()); });

    // Connected after setModel, which gives the view a new selection model. The row is translated
    // into the type's index, as after a sort row 0 may show type 2; without a current row -1 is
    // passed.
    connect(table->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& now) { showPlacesOf(now.isValid() ? int(model_->typeAt(now.row())) : -1); });

    // Table and chart side by side above, the places below; the user moves the borders.
    top_ = new QSplitter(Qt::Horizontal, this);
    top_->addWidget(table);
    top_->addWidget(chartView);
    top_->setStretchFactor(0, 1);
    top_->setStretchFactor(1, 1);
    top_->setChildrenCollapsible(false);

    auto* placesBox = new QWidget(this);
    auto* placesLayout = new QVBoxLayout(placesBox);
    placesLayout->setContentsMargins(0, 0, 0, 0);
    placesLayout->addWidget(placesNote);
    auto* lists = new QHBoxLayout();
    lists->addWidget(largestFiles, 1);
    lists->addWidget(topFolders, 1);
    placesLayout->addLayout(lists, 1);
    auto* vertical = new QSplitter(Qt::Vertical, this);
    vertical->addWidget(top_);
    vertical->addWidget(placesBox);
    vertical->setStretchFactor(0, 3);
    vertical->setStretchFactor(1, 2);
    vertical->setChildrenCollapsible(false);
    // Relative weights, not pixels: the splitter spreads its real height in this proportion, so
    // 500 pixels give about 300 above and 200 below where the parts' minimum heights allow it.
    vertical->setSizes({3, 2});

    auto* buttons = new QHBoxLayout();
    buttons->addWidget(btnCopyTable);
    buttons->addWidget(btnSaveChart);
    buttons->addStretch(1);
    buttons->addWidget(btnCopyPath);
    buttons->addWidget(btnOpenFolder);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(heading);
    layout->addWidget(vertical, 1);
    layout->addLayout(buttons);

    // Each call places its second widget right after its first, so the calls form one chain and a
    // widget added later has to be linked in at its place.
    setTabOrder(table, chartView);
    setTabOrder(chartView, largestFiles);
    setTabOrder(largestFiles, topFolders);
    setTabOrder(topFolders, btnCopyTable);
    setTabOrder(btnCopyTable, btnSaveChart);
    setTabOrder(btnSaveChart, btnCopyPath);
    setTabOrder(btnCopyPath, btnOpenFolder);
    chartView->setFocusPolicy(Qt::NoFocus);

    applyPalette();
    // Selecting the row fills the places through the connection above. Without rows no such signal
    // comes, so the lists and buttons are put into their empty state directly.
    if (model_->rowCount() > 0) table->selectRow(0);
    else showPlacesOf(-1);
    table->setFocus();
}

// Runs once, from the constructor. It appends to barLabels_ and barValues_ without clearing them
// and adds a new series and new axes to the chart, so it is no means of refreshing.
void ResultsPage::fillChart() {
    // The types by bytes, largest first; equal bytes keep the report's order.
    std::vector<size_t> order(result_.types.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [this](size_t a, size_t b) { return result_.types[a].bytes > result_.types[b].bytes; });
    const size_t drawn = std::min(order.size(), size_t(kBars));
    std::vector<std::pair<QString, int64_t>> shown;
    for (size_t i = 0; i < drawn; ++i)
        shown.emplace_back(typeShown(result_.types[order[i]].type), result_.types[order[i]].bytes);
    // Everything past the tenth type is summed into one more bar: 13 types give ten bars and "3
    // other types", 11 give ten and "1 other type". With ten or fewer there is no such bar.
    if (order.size() > drawn) {
        int64_t rest = 0;
        for (size_t i = drawn; i < order.size(); ++i) rest += result_.types[order[i]].bytes;
        const size_t others = order.size() - drawn;
        shown.emplace_back(QStringLiteral("%1 other type%2").arg(fmt::N(int64_t(others)), others == 1 ? "" : "s"),
                           rest);
    }
    // Taken over the summed bar as well, which may be longer than the first one; the unit must
    // suit the longest bar drawn.
    int64_t largest = 0;
    for (const auto& s : shown) largest = std::max(largest, s.second);
    const Unit unit = unitFor(largest);
    barUnit_ = unit.bytes;

    bars = new QBarSet(QStringLiteral("Bytes"));
    QStringList categories;
    // A horizontal chart draws its first category at the bottom: largest last.
    for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
        *bars << double(it->second) / unit.bytes;
        categories << it->first;
    }
    // The same bars again in the order of `shown`, opposite to the chart's own. The summed bar
    // comes last here whatever its size.
    for (const auto& s : shown) {
        barLabels_ << s.first;
        barValues_.push_back(double(s.second) / unit.bytes);
    }
    // The series takes over the bar set and the chart takes over the series and both axes. An axis
    // has to be added to the chart before the series can be attached to it.
    auto* series = new QHorizontalBarSeries();
    series->append(bars);
    series->setBarWidth(0.7);
    chart_->addSeries(series);
    auto* categoryAxis = new QBarCategoryAxis();
    categoryAxis->append(categories);
    chart_->addAxis(categoryAxis, Qt::AlignLeft);
    series->attachAxis(categoryAxis);
    auto* valueAxis = new QValueAxis();
    valueAxis->setTitleText(QString::fromLatin1(unit.name));
    // Whole bytes where the ticks fall on whole numbers, else one decimal of the unit.
    valueAxis->setLabelFormat(unit.bytes == 1.0 && largest >= 8 ? QStringLiteral("%.0f") : QStringLiteral("%.1f"));
    // Bars are compared by length, so the scale must begin at zero and not near the smallest
    // value.
    valueAxis->setMin(0);
    chart_->addAxis(valueAxis, Qt::AlignBottom);
    series->attachAxis(valueAxis);
    if (largest == 0) {
        // Nothing to measure: no scale that would suggest otherwise.
        valueAxis->setMax(1);
        valueAxis->setLabelsVisible(false);
    } else {
        // Widens the range to round tick values, so it comes after the minimum is set and the
        // series is attached.
        valueAxis->applyNiceNumbers();
    }
    chart_->setTitle(QStringLiteral("Largest file types by bytes"));
}

// Called at the end of construction and again on each palette change. It colours what exists at
// that moment, so the bars and axes must have been made before.
void ResultsPage::applyPalette() {
    // The chart draws itself, not through the style: give it the window's colours, so
    // that a dark desktop gets a dark chart with readable text.
    const QPalette p = palette();
    const QColor text = p.color(QPalette::WindowText);
    chart_->setBackgroundBrush(p.color(QPalette::Base));
    chart_->setPlotAreaBackgroundVisible(false);
    chart_->setTitleBrush(text);
    for (QAbstractAxis* axis : chart_->axes()) {
        axis->setLabelsColor(text);
        axis->setTitleBrush(text);
        axis->setLinePenColor(p.color(QPalette::Mid));
        axis->setGridLineColor(p.color(QPalette::Midlight));
    }
    bars->setColor(p.color(QPalette::Highlight));
    bars->setBorderColor(p.color(QPalette::Highlight));
    chartView->setBackgroundBrush(p.color(QPalette::Base));
}

ResultsPage::~ResultsPage() {
    // The model reads the figures of result_, which goes before the children do.
    delete table;
    // The view goes first, as it still refers to the model until it is gone.
    delete model_;
}

void ResultsPage::showEvent(QShowEvent* event) {
    // At first the table gets the width its columns need to show every heading and
    // figure whole, at least half of the width and at most two thirds (the chart keeps
    // the rest); from then on the user's border stays where it was put.
    if (!halved_) {
        halved_ = true;
        // The lower limit of 2 leaves each side at least one pixel even when the splitter has
        // hardly any width yet.
        const int total = std::max(2, top_->width() - top_->handleWidth());
        const QHeaderView* columns = table->horizontalHeader();
        // Besides the columns the table needs its frame on both sides and room for the vertical
        // scroll bar, or the last figures would be hidden once the rows overflow.
        int wanted = 2 * table->frameWidth() + table->verticalScrollBar()->sizeHint().width();
        // The type column counts with the capped width set in the constructor; measuring its cells
        // again would let a long name take the chart's space.
        for (int c = 0; c < ColumnCount; ++c)
            wanted += c == ColType ? columns->sectionSize(c)
                                   : std::max(columns->sectionSizeHint(c), cellsWidth(table, c));
        // With a total of 900 the table gets between 450 and 600: a wish of 700 gives 600, one of
        // 300 gives 450. The inner maximum keeps the upper bound from falling below the lower,
        // which std::clamp requires.
        const int tableWidth = std::clamp(wanted, total / 2, std::max(total / 2, total * 2 / 3));
        top_->setSizes({tableWidth, total - tableWidth});
    }
    QWidget::showEvent(event);
}

void ResultsPage::changeEvent(QEvent* event) {
    // chart_ is null until the constructor makes the chart, and a palette event before that has
    // nothing to colour.
    if (event->type() == QEvent::PaletteChange && chart_) applyPalette();
    QWidget::changeEvent(event);
}

// Expects the type's index in the result, not a table row; -1 means no type is selected.
// result_.places runs parallel to result_.types, so one index serves both.
void ResultsPage::showPlacesOf(int typeIndex) {
    largestFiles->clear();
    topFolders->clear();
    // An empty vector means that no places were recorded for the whole target, which gets a
    // message of its own, apart from merely having no type selected.
    const bool kept = !result_.places.empty();
    largestFiles->setEnabled(kept);
    topFolders->setEnabled(kept);
    if (!kept) {
        placesNote->setText(QStringLiteral("Where each type's files lie was not recorded for this target."));
    } else if (typeIndex < 0 || size_t(typeIndex) >= result_.places.size()) {
        placesNote->setText(QStringLiteral("Select a file type to see where its files lie."));
    } else {
        const runs::TypePlaces& places = result_.places[size_t(typeIndex)];
        placesNote->setText(
            QStringLiteral("Where the files of type %1 lie:").arg(typeShown(result_.types[size_t(typeIndex)].type)));
        for (const runs::TypePlace& f : places.largestFiles) {
            auto* item = new QTreeWidgetItem(largestFiles, {pathShown(f.path), fmt::N(f.bytes)});
            // The original bytes are kept beside the shown text, because a name that is not valid
            // UTF-8 shows U+FFFD and could not be turned back into the real path.
            item->setData(0, kPathRole, f.path);
            item->setData(0, kIsFileRole, true);
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            item->setToolTip(0, pathShown(f.path));
        }
        for (const runs::TypePlace& d : places.topFolders) {
            auto* item = new QTreeWidgetItem(topFolders, {pathShown(d.path), fmt::N(d.bytes), fmt::N(d.files)});
            item->setData(0, kPathRole, d.path);
            item->setData(0, kIsFileRole, false);
            item->setTextAlignment(1, Qt::AlignRight | Qt::AlignVCenter);
            item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
            item->setToolTip(0, pathShown(d.path));
        }
    }
    // Comes last: clearing the lists can send currentItemChanged, whose handler sets the buttons
    // too. The new items have not been picked yet, so there is nothing to copy or open.
    lastPlaces_ = nullptr;
    btnCopyPath->setEnabled(false);
    btnOpenFolder->setEnabled(false);
}

// Null both before either list has been used and when the list used last has no current item;
// callers must check for it.
QTreeWidgetItem* ResultsPage::currentPlace() const {
    if (lastPlaces_) return lastPlaces_->currentItem();
    return nullptr;
}

// Copies the path as the list shows it, as text, while opening a folder works from the stored
// bytes.
void ResultsPage::copyCurrentPath() const {
    if (QTreeWidgetItem* item = currentPlace())
        QGuiApplication::clipboard()->setText(pathShown(item->data(0, kPathRole).toByteArray()));
}

void ResultsPage::openCurrentFolder() const {
    QTreeWidgetItem* item = currentPlace();
    if (!item) return;
    QByteArray folder = item->data(0, kPathRole).toByteArray();
    if (item->data(0, kIsFileRole).toBool()) {
        // A file is opened by its folder: "/home/a/b.txt" has its last slash at 7 and gives
        // "/home/a". For "/b.txt" the slash is at 0 and cutting there would leave nothing, so the
        // root is named instead.
        const qsizetype slash = folder.lastIndexOf('/');
        folder = slash <= 0 ? QByteArray("/") : folder.left(slash);
    }
    // The system services hand it to the desktop's file manager without a shell.
    win::services().ShellExecuteA(0, "open", programFormOf(folder), QString(), QString(), 1);
}

QString ResultsPage::tableTsv() const {
    QString out;
    for (int c = 0; c < ColumnCount; ++c) {
        if (c) out += QLatin1Char('\t');
        out += model_->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
    }
    out += QLatin1Char('\n');
    for (int r = 0; r < model_->rowCount(); ++r) {
        // Goes through the model's order, so the copied rows stand as the table is sorted at the
        // moment.
        const runs::TypeResult& t = result_.types[model_->typeAt(r)];
        // Names holding a tab or a line break would break the table's layout.
        QString type = t.type;
        type.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        // Written by QString::number, which ignores the locale: no digit grouping and a point as
        // decimal sign. The shares have eight decimals instead of the table's two, so 0.125
        // becomes 12.50000000%.
        out += type + QLatin1Char('\t') + QString::number(t.count) + QLatin1Char('\t') + QString::number(t.bytes) +
               QLatin1Char('\t') + QString::number(t.shareOfFiles * 100.0, 'f', 8) + QLatin1Char('%') +
               QLatin1Char('\t') + QString::number(t.shareOfVolume * 100.0, 'f', 8) + QLatin1Char('%') +
               QLatin1Char('\n');
    }
    return out;
}

QStringList ResultsPage::barLabels() const { return barLabels_; }
std::vector<double> ResultsPage::barValues() const { return barValues_; }

bool ResultsPage::saveChart(const QString& file) const {
    // As the chart shows now; one never laid out gets a size of its own.
    const QSize size = chartView->isVisible() ? chartView->size() : QSize(640, 480);
    if (file.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive)) {
        QSvgGenerator svg;
        svg.setFileName(file);
        svg.setSize(size);
        svg.setViewBox(QRect(QPoint(0, 0), size));
        svg.setTitle(QStringLiteral("File types of ") + result_.target);
        QPainter painter;
        // Fails when the file cannot be opened for writing, which is how the caller learns that no
        // SVG was made.
        if (!painter.begin(&svg)) return false;
        painter.setRenderHint(QPainter::Antialiasing);
        chart_->scene()->render(&painter, QRectF(QPointF(0, 0), size), chartView->sceneRect());
        return painter.end();
    }
    const qreal ratio = chartView->screen() ? chartView->screen()->devicePixelRatio() : devicePixelRatioF();
    // The image has real pixels while the painter works in logical ones: at a ratio of 2, 640 by
    // 480 becomes 1280 by 960 and the drawing code below stays the same.
    QImage image(size * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so the background has to be filled before anything is
    // drawn over it.
    image.fill(palette().color(QPalette::Base));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    chart_->scene()->render(&painter, QRectF(QPointF(0, 0), size), chartView->sceneRect());
    // The painter must let go of the image before it is saved, so that the drawing is finished.
    painter.end();
    return image.save(file, "PNG");
}

void ResultsPage::saveChartAsked() {
    QString file = chooseChartFile ? chooseChartFile(this) : QString();
    if (file.isEmpty()) return;
    // A name with neither ending gets .png added, not replaced: "chart" becomes "chart.png" and
    // "a.jpg" becomes "a.jpg.png". This keeps the name in step with saveChart, which writes PNG
    // for everything but .svg.
    if (!file.endsWith(QStringLiteral(".svg"), Qt::CaseInsensitive) &&
        !file.endsWith(QStringLiteral(".png"), Qt::CaseInsensitive))
        file += QStringLiteral(".png");
    // The message names the file with the added ending, the one that was really tried.
    if (!saveChart(file))
        forms::dialogs().MsgBox(QStringLiteral("The chart could not be saved as ") + file + QLatin1Char('.'),
                                forms::vbCritical, QStringLiteral("Save Chart"));
}

frmResults::frmResults(std::vector<runs::TargetResult> results, QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // An empty vector takes the other branch and gives a tab widget without tabs; only exactly one
    // result goes without tabs.
    if (results.size() == 1) {
        // The title reads the target's name before the next line moves the result into its page.
        setWindowTitle(QStringLiteral("Results: ") + results[0].target);
        pages_.push_back(new ResultsPage(std::move(results[0]), this));
        layout->addWidget(pages_[0]);
    } else {
        setWindowTitle(QStringLiteral("Results of the run"));
        tabs = new QTabWidget(this);
        for (runs::TargetResult& r : results) {
            // Copied first, because the result is moved into the page before the tab gets its
            // label.
            const QString name = r.target;
            pages_.push_back(new ResultsPage(std::move(r), tabs));
            tabs->addTab(pages_.back(), name);
        }
        layout->addWidget(tabs);
    }
    // Room for the table's columns and a readable chart; it grows with the window.
    resize(900, 640);
}

frmResults* OpenResultsWindow(std::vector<runs::TargetResult> results) {
    auto* w = new frmResults(std::move(results));
    // The window deletes itself on closing, so the returned pointer is valid only until then;
    // whoever keeps it needs a guarded one such as QPointer.
    w->setAttribute(Qt::WA_DeleteOnClose);
    // Inside the screen's area with room for the frame (a large scale factor on a small
    // screen leaves little), never below what its parts need.
    if (QScreen* s = w->screen()) {
        const int border = std::max(1, w->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth));
        // The margins run left, top, right, bottom; only the top one also carries the title bar's
        // height. They come from the style, as the real frame does not exist before the window is
        // shown.
        const QMargins frame(border, w->style()->pixelMetric(QStyle::PM_TitleBarHeight) + border, border, border);
        const forms::qt::Placement place = forms::qt::placeInside(s->availableGeometry(), w->size(), frame,
                                                                  w->minimumSizeHint());
        w->resize(place.inner);
        w->move(place.frameTopLeft + QPoint(frame.left(), frame.top()));
    }
    w->show();
    return w;
}

}  // namespace window
