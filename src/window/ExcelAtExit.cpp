// The calls CleanUp makes on the spreadsheet engine; its failures come back as values
// and are raised here, so CleanUp handles every kind of failing call in one place.
#include "window/MainHandlers.h"

#include "runs/excel/Application.h"
#include "runs/excel/Workbook.h"

#include <stdexcept>

namespace window {

namespace {

class EngineExcelAtExit : public ExcelAtExit {
public:
    void SetVisible(runs::MainState& state) override {
        if (!state.ExcelApp) return;
        if (excel::Error e = state.ExcelApp->setVisible(true))
            throw std::runtime_error(e.description.isEmpty() ? std::string("the workbook could not be written")
                                                             : e.description.toStdString());
    }
    void MarkSaved(runs::MainState& state) override {
        if (state.ExcelWorkbook) state.ExcelWorkbook->setSaved(true);
    }
    void Quit(runs::MainState& state) override {
        if (state.ExcelApp) state.ExcelApp->Quit();
    }
};

}  // namespace

std::unique_ptr<ExcelAtExit> engineExcelAtExit() { return std::make_unique<EngineExcelAtExit>(); }

}  // namespace window
