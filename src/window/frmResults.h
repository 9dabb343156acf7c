#pragma once
// The results window: a finished target's types as a sortable table and as a bar chart
// of the largest of them, and for the type picked in the table its largest files and the
// folders holding most of its bytes. Several may be open at once, one per target, to set
// targets side by side; a run's targets can also share one window, a tab each.

#include "runs/RunResults.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QBarSet;
class QChart;
class QChartView;
class QLabel;
class QPushButton;
class QShowEvent;
class QSplitter;
class QTabWidget;
class QTableView;
class QTreeWidget;
class QTreeWidgetItem;

namespace window {

class TypesModel;

// One target's results: the whole window for one target, or one tab of several.
class ResultsPage : public QWidget {
public:
    explicit ResultsPage(runs::TargetResult result, QWidget* parent = nullptr);
    ~ResultsPage() override;

    const runs::TargetResult& result() const { return result_; }

    // The table's columns.
    enum Column { ColType, ColCount, ColBytes, ColShareOfFiles, ColShareOfVolume, ColumnCount };
    // The largest types get a bar each; the others share one.
    static constexpr int kBars = 10;

    // The table as it shows now (its order, its columns), tab-separated with a header
    // line, LF-ended; numbers without digit grouping, so that other programs read them.
    QString tableTsv() const;
    // The chart as an image: SVG for a name ending in ".svg", PNG otherwise (drawn at the
    // screen's pixel ratio, so sharp on a high-density screen). False when not written.
    bool saveChart(const QString& file) const;

    // The bars' values are bytes divided by this (1024 to the power of the axis' unit).
    double barUnit() const { return barUnit_; }
    // The bars from the largest down: their labels and values (in barUnit()s).
    QStringList barLabels() const;
    std::vector<double> barValues() const;

    QLabel* heading = nullptr;
    QTableView* table = nullptr;
    QChartView* chartView = nullptr;
    QBarSet* bars = nullptr;
    QLabel* placesNote = nullptr;  // says it when the run kept no places
    QTreeWidget* largestFiles = nullptr;
    QTreeWidget* topFolders = nullptr;
    QPushButton* btnCopyTable = nullptr;
    QPushButton* btnSaveChart = nullptr;
    QPushButton* btnCopyPath = nullptr;
    QPushButton* btnOpenFolder = nullptr;

    // Asked for the file Save Chart writes; the file dialog unless replaced. An empty
    // answer saves nothing.
    std::function<QString(QWidget* parent)> chooseChartFile;

protected:
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void fillChart();
    void applyPalette();
    void showPlacesOf(int typeIndex);
    QTreeWidgetItem* currentPlace() const;
    void copyCurrentPath() const;
    void openCurrentFolder() const;
    void saveChartAsked();

    runs::TargetResult result_;
    TypesModel* model_ = nullptr;
    QChart* chart_ = nullptr;
    QStringList barLabels_;  // largest first
    std::vector<double> barValues_;
    double barUnit_ = 1;
    QTreeWidget* lastPlaces_ = nullptr;  // the places list the user was in last
    QSplitter* top_ = nullptr;           // table | chart
    bool halved_ = false;
};

class frmResults : public QWidget {
public:
    // One page without tabs for one target; a tab per target for several.
    explicit frmResults(std::vector<runs::TargetResult> results, QWidget* parent = nullptr);

    int pageCount() const { return int(pages_.size()); }
    ResultsPage* page(int i) const { return pages_.at(size_t(i)); }
    QTabWidget* tabs = nullptr;  // none with one target

private:
    std::vector<ResultsPage*> pages_;
};

// A results window for `results`, shown without an owner (beside the main window, as
// many as the user opens) and deleted when closed.
frmResults* OpenResultsWindow(std::vector<runs::TargetResult> results);

}  // namespace window
