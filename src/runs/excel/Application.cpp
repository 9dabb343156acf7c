/*
 * Keeps the engine's workbooks in one list, in the order they were made; the last one added is the
 * active one. Add puts a book in that list only once all its sheets exist. Turning visibility on
 * saves the books that want a file and opens them on the desktop, while quitting closes them and
 * empties the list. After quitting, lookups come back empty and Add returns null.
 */
#include "runs/excel/Application.h"

#include "system/services/SystemServices.h"

#include <algorithm>

namespace excel {

int Workbooks::Count() const { return application_.quit_ ? 0 : int(application_.books_.size()); }

std::shared_ptr<Workbook> Workbooks::Item(int index) const {
    if (application_.quit_ || index < 1 || index > int(application_.books_.size())) return nullptr;
    return application_.books_[size_t(index - 1)];
}

std::shared_ptr<Workbook> Workbooks::Add() {
    Application& app = application_;
    if (app.quit_) return nullptr;
    // The counter goes up before the sheets are made, so a failed Add uses up its number: if Book2
    // fails, the next is Book3.
    auto book = std::make_shared<Workbook>(app, QStringLiteral("Book%1").arg(++app.bookCounter_), app.settings_);
    std::shared_ptr<Worksheet> last;
    const int sheets = std::max(1, app.settings_.sheetsInNewWorkbook);
    for (int i = 0; i < sheets; ++i) {
        last = book->Worksheets().Add(last);
        if (!last) return nullptr;
    }
    book->activate(book->Worksheets().Item(1));
    book->setSaved(true);
    app.books_.push_back(book);
    return book;
}

std::shared_ptr<Application> Application::Create(const EngineSettings& settings) {
    // Changes a copy: 5 rows per sheet becomes 14 here, and the caller's settings stay as they
    // were.
    EngineSettings s = settings;
    // A sheet must hold the longest header block (13 rows) and one table row.
    s.rowsPerSheet = std::clamp(s.rowsPerSheet, 14, kMaxRows);
    return std::make_shared<Application>(s);
}

Application::Application(const EngineSettings& settings) : settings_(settings), workbooks_(*this) {}

Application::~Application() { Quit(); }

QString Application::International(int index) const {
    switch (index) {
    case 3: return QStringLiteral(".");
    case 4: return QStringLiteral(",");
    default: return {};
    }
}

// Each call with true goes through the books again, even when already visible, and visible_ stays
// true if a save fails.
Error Application::setVisible(bool visible) {
    if (quit_) return {ErrorCode::ObjectGone, QStringLiteral("The application has quit.")};
    visible_ = visible;
    if (!visible) return {};
    Error first;
    for (const auto& book : books_) {
        if (!book->wantsFile()) continue;
        // The file of an unchanged workbook is whole already: writing it again would
        // only cost time at the end.
        const bool current = book->fileIsCurrent();
        Error e = current ? Error{} : book->Save();
        if (e) {
            // Later failures are dropped, but the loop goes on; a book whose save failed is still
            // opened if it has a file.
            if (!first) first = e;
            if (!book->hasFile()) continue;
        }
        const QString file = book->FullName();
        QString folder = file.left(file.lastIndexOf(QLatin1Char('\\')));
        // Without a desktop spreadsheet application this does nothing; the file stays.
        win::services().ShellExecuteA(0, "open", file, QString(), folder, 1);
    }
    return first;
}

void Application::Quit() {
    if (quit_) return;
    // Set before closing, so a second Quit, such as the destructor's, returns at once. Books are
    // closed explicitly because a caller's shared pointer can outlive the list.
    quit_ = true;
    for (const auto& book : books_) book->close();
    books_.clear();
}

std::shared_ptr<Workbook> Application::ActiveWorkbook() const {
    if (quit_ || books_.empty()) return nullptr;
    return books_.back();
}

Range Application::Cells(int row, int column) {
    auto book = ActiveWorkbook();
    auto sheet = book ? book->ActiveSheet() : nullptr;
    return sheet ? sheet->Cells(row, column) : Range();
}

}  // namespace excel
