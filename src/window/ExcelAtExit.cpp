// The calls CleanUp makes on the spreadsheet engine.
#include "window/MainHandlers.h"

namespace window {

namespace {

// The engine is not part of this build yet: MainState can then hold no Excel objects,
// so CleanUp never reaches these calls.
class EngineExcelAtExit : public ExcelAtExit {
public:
    void SetVisible(runs::MainState&) override {}
    void MarkSaved(runs::MainState&) override {}
    void Quit(runs::MainState&) override {}
};

}  // namespace

std::unique_ptr<ExcelAtExit> engineExcelAtExit() { return std::make_unique<EngineExcelAtExit>(); }

}  // namespace window
