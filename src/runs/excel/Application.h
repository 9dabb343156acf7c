#pragma once
// The spreadsheet engine's application: its workbooks, the separators of number-format
// codes, alerts, visibility and quitting.

#include "runs/excel/Types.h"
#include "runs/excel/Workbook.h"

#include <QString>
#include <functional>
#include <memory>
#include <vector>

namespace excel {

class Application;

// The Workbooks collection, numbered from 1.
class Workbooks {
public:
    explicit Workbooks(Application& application) : application_(application) {}
    int Count() const;
    std::shared_ptr<Workbook> Item(int index) const;
    // Add: a new workbook with the engine's number of sheets, the first one active;
    // nullptr after Quit.
    std::shared_ptr<Workbook> Add();

private:
    Application& application_;
};

class Application {
public:
    // A new engine; nullptr when none can be made (the caller tests for it).
    static std::shared_ptr<Application> Create(const EngineSettings& settings = {});
    explicit Application(const EngineSettings& settings);
    ~Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;

    excel::Workbooks& Workbooks() { return workbooks_; }

    bool DisplayAlerts() const { return displayAlerts_; }
    void setDisplayAlerts(bool on) { displayAlerts_ = on; }

    // International(3) decimal separator, (4) thousands separator: those of number-format
    // codes, "." and ",", whatever the user's locale (the reader's spreadsheet shows its
    // own). Other indexes give an empty text.
    QString International(int index) const;

    // Visible put true: every workbook that holds a finished worksheet (a Save was asked
    // for) is written once more, unless its file holds it as it is already, and opened
    // with the desktop's spreadsheet application, when there is one. The error is that of
    // the first save that failed.
    bool Visible() const { return visible_; }
    Error setVisible(bool visible);
    // Quit: the workbooks are closed without writing (a write under way is finished);
    // files already written stay.
    void Quit();

    // The global Cells: a cell of the active sheet of the active workbook.
    Range Cells(int row, int column);
    std::shared_ptr<Workbook> ActiveWorkbook() const;

private:
    friend class excel::Workbooks;
    EngineSettings settings_;
    excel::Workbooks workbooks_;
    std::vector<std::shared_ptr<Workbook>> books_;
    bool displayAlerts_ = true;
    bool visible_ = false;
    bool quit_ = false;
    int bookCounter_ = 0;
};

}  // namespace excel
