#include "runs/MakeList.h"

#include "census/IndexSort.h"
#include "runs/Checkpointer.h"
#include "runs/ReportLines.h"
#include "runs/Run.h"
#include "runs/TextReport.h"
#include "runs/WorkbookReport.h"
#include "runs/excel/Application.h"
#include "runs/excel/Workbook.h"
#include "runs/excel/Worksheet.h"
#include "system/LocaleFormat.h"
#include "system/DriveList.h"
#include "system/services/SystemServices.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <new>
#include <optional>
#include <system_error>

namespace runs {
namespace {

const QString kTitle = QStringLiteral("Ploverix");

// How a target ends. Each reason writes what it allows and says it:
//  - Done: every row; a walk cut short by a limit, by memory or by folders it could not
//    open says so in the End line, and each cause gets its message.
//  - Stopped (the run was asked to stop, or the program is ending): what was written so
//    far, under an End line that says so; nothing is shown any more.
//  - OutOfMemory, NoThread (raised where the target cannot go on): the tally's room is
//    given back, the text report gets its head and that End line, and the message says it.
enum class TargetEnd { Done, Stopped, OutOfMemory, NoThread };

// Everything of the target being processed that its end may have to close.
struct TargetRun {
    MainState& state;
    TargetView& view;
    QString named;  // the target as messages name it
    const Stopwatch& clock;
    int64_t ElapsedMs = 0;  // the target's time, read at its end (before any message waits)
    TextReport text;
    WorkbookReport workbook;
    WorkbookTarget sheets;
    ReportLines lines;          // what the worksheets show; complete once linesBuilt
    bool linesBuilt = false;
    bool TargetToText = false;
    // What the text report's head is made of, as far as the target got: a target cut
    // short before its report was opened still leaves one.
    ReportHead head;
    QString ProgramFolder, ReportName;
    bool IsPath = false;
    int32_t FileCount = 0;
    census::WalkResult walk;
    std::optional<TargetEnd> ended;  // set once finish has run
    QString endReason;  // why the End line says the reports are incomplete (empty: they are not)

    TargetRun(MainState& s, TargetView& v, const QString& n, const Stopwatch& c)
        : state(s), view(v), named(n), clock(c), text(s, v.reportControls().dialogs, n),
          workbook(s, v.reportControls(), [&v] { v.checkpoint(); }) {}

    // A stop asked for by the run's token.
    bool stopAsked() const { return state.StopRequested && state.StopRequested->load(std::memory_order_relaxed); }
    // The one end of a target, for every reason; a second call does nothing.
    void finish(TargetEnd why);

private:
    void finishDone();
    void finishStopped();
    void finishShort(TargetEnd why);
};
// The state's target being processed, for as long as it is: a stop held in a wait in
// the middle of it reaches it through the state (see FinishHeldTarget).
class ActiveScope {
public:
    explicit ActiveScope(TargetRun& t) : state_(t.state), previous_(t.state.ActiveTarget) {
        state_.ActiveTarget = &t;
    }
    ~ActiveScope() { state_.ActiveTarget = previous_; }

private:
    MainState& state_;
    void* previous_;
};

// An End line that says the report stops short, and why.
QString IncompleteEndText(const QString& reason) {
    return EndText(ReadClock()) + " (report incomplete: " + reason + ")";
}

// "the file count limit of 2,147,483,647 files" / "the byte count limit of ... bytes".
QString LimitName(census::WalkError error) {
    const bool bytes = error == census::WalkError::TooManyBytes;
    return QString(bytes ? "byte" : "file") + " count limit of " + fmt::N(census::WalkErrorLimit(error)) +
           (bytes ? " bytes" : " files");
}

// The system's words for the error that ended a listing ("Input/output error").
QString listingErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error ? error : EIO)); }

// Why a walk's report is incomplete, for its End line; empty when it is complete.
QString walkShortfall(const census::WalkResult& walk) {
    QStringList why;
    if (walk.error == census::WalkError::OutOfMemory) why << "the program ran out of memory";
    else if (walk.error != census::WalkError::None) why << "the " + LimitName(walk.error) + " was passed";
    if (walk.foldersWithoutDescriptor > 0)
        why << fmt::N(walk.foldersWithoutDescriptor) +
                   (walk.foldersWithoutDescriptor == 1 ? " folder" : " folders") +
                   " could not be opened: the system had no file descriptor left";
    if (walk.foldersCutShort > 0)
        why << fmt::N(walk.foldersCutShort) + (walk.foldersCutShort == 1 ? " folder" : " folders") +
                   " could not be listed to the end: " + listingErrorText(walk.cutShortError);
    return why.join("; ");
}

// The message boxes of a walk that stopped short, one per cause.
QStringList walkShortfallMessages(const census::WalkResult& walk, const QString& TargetPath) {
    QStringList boxes;
    if (walk.error == census::WalkError::OutOfMemory)
        boxes << OutOfResourcesText(ResourceShortage::Memory, TargetPath);
    else if (walk.error != census::WalkError::None)
        boxes << LimitPassedText(walk.error, TargetPath);
    if (walk.foldersWithoutDescriptor > 0)
        boxes << fmt::N(walk.foldersWithoutDescriptor) +
                     (walk.foldersWithoutDescriptor == 1 ? " folder" : " folders") + " in " + TargetPath +
                     " could not be opened because the system had no file descriptor left. "
                     "The report of this target is incomplete.";
    if (walk.foldersCutShort > 0)
        boxes << fmt::N(walk.foldersCutShort) + (walk.foldersCutShort == 1 ? " folder" : " folders") + " in " +
                     TargetPath + " could not be listed to the end because the system reported an error (" +
                     listingErrorText(walk.cutShortError) + "). The report of this target is incomplete.";
    return boxes;
}

// How many rows ahead of the one being written its data is fetched.
constexpr int32_t kRowsAhead = 16;

// Include Percentages as the window's box has it now: a click during a run counts for
// the head and the rows written after it (the workbook's writer reads the state's).
bool percentagesNow(MainState& state) {
    if (state.Choices) state.IncludePerCent = state.Choices->percentages.load(std::memory_order_relaxed);
    return state.IncludePerCent;
}

double share(int64_t part, int64_t whole) { return whole == 0 ? 0.0 : double(part) / double(whole); }

}  // namespace

Stopwatch::Stopwatch(const MainState& state)
    : hiRes_(state.HaveHiResCounter), frequency_(state.CounterFrequency) {
    if (hiRes_) win::services().QueryPerformanceCounter(&startCount_);
    else startTicks_ = win::services().GetTickCount();
}

int64_t Stopwatch::ElapsedMs() const {
    if (hiRes_ && frequency_ > 0) {
        int64_t now = 0;
        win::services().QueryPerformanceCounter(&now);
        return int64_t(std::floor(double(now - startCount_) / frequency_ * 1000.0));
    }
    // Modulo 2^32: right across the wrap and across the change of sign after 24.9 days.
    return int64_t(win::TickDifference(win::services().GetTickCount(), startTicks_));
}

QString LimitPassedText(census::WalkError error, const QString& TargetPath) {
    return "The " + LimitName(error) + " was passed in " + TargetPath + ". The report of this target is incomplete.";
}

QString OutOfResourcesText(ResourceShortage what, const QString& TargetPath) {
    return (what == ResourceShortage::Memory ? QStringLiteral("The program ran out of memory while processing ")
                                             : QStringLiteral("A thread could not be started while processing ")) +
           TargetPath + ". The report of this target is incomplete.";
}

void FinishHeldTarget(MainState& state) {
    auto* t = static_cast<TargetRun*>(state.ActiveTarget);
    if (!t) return;
    state.ActiveTarget = nullptr;  // once only
    t->finish(TargetEnd::Stopped);
}

namespace {

void attempt(const std::function<void()>& step) {
    try {
        step();
    } catch (...) {
    }
}

}  // namespace

void TargetRun::finish(TargetEnd why) {
    if (ended) return;
    switch (why) {
    case TargetEnd::Done: finishDone(); break;
    case TargetEnd::Stopped: finishStopped(); break;
    case TargetEnd::OutOfMemory:
    case TargetEnd::NoThread: finishShort(why); break;
    }
}

void TargetRun::finishDone() {
    // A walk cut short by a limit, by memory or by folders it could not open gives
    // reports that must not pass for complete.
    endReason = walkShortfall(walk);
    lines.EndText = endReason.isEmpty() ? EndText(ReadClock()) : IncompleteEndText(endReason);
    if (sheets.TargetToWorkbook) workbook.FinishTarget(sheets, lines);
    if (TargetToText) text.WriteEndAndClose(lines.EndText);
    sheets.TargetToWorkbook = TargetToText = false;  // finished: nothing left to close
    view.targetEnds();
    sheets.TargetSheet.reset();
    ElapsedMs = clock.ElapsedMs();
    // A stop asked for meanwhile is the program ending: no box holds that end up (the
    // End lines say why the reports are incomplete).
    forms::Dialogs* dialogs = stopAsked() ? nullptr : view.reportControls().dialogs;
    if (dialogs)
        for (const QString& box : walkShortfallMessages(walk, named))
            dialogs->MsgBox(box, forms::vbInformation, kTitle);
    ended = TargetEnd::Done;
}

void TargetRun::finishStopped() {
    ended = TargetEnd::Stopped;
    endReason = QStringLiteral("the program was ended before this target was finished");
    const QString end = IncompleteEndText(endReason);
    if (sheets.TargetToWorkbook) {
        if (linesBuilt) {
            // The rows written so far, finished and saved under an End line that says so.
            lines.EndText = end;
            workbook.FinishTarget(sheets, lines);
            // In the file before the program goes on ending: the save is not left to a
            // timer that will never run.
            if (state.Saves) state.Saves->flush();
        } else if (sheets.TargetSheet) {
            // Nothing but an empty sheet yet: it goes (a workbook's last sheet stays).
            if (auto book = state.ExcelWorkbook) book->holdBack(sheets.TargetSheet, false);
            sheets.TargetSheet->Delete();
        }
        sheets.TargetToWorkbook = false;
    }
    // A report is open only once its head was written (after the walk).
    if (TargetToText && text.IsOpen()) text.WriteEndAndClose(end);
    TargetToText = false;
}

// Each step is tried on its own, since any of them may need memory that is not there;
// the tally's room went before (see endShort).
void TargetRun::finishShort(TargetEnd why) {
    ended = why;
    const QString reason = why == TargetEnd::OutOfMemory ? QStringLiteral("the program ran out of memory")
                                                         : QStringLiteral("a thread could not be started");
    QString end;
    attempt([&] { endReason = reason; });
    attempt([&] { end = IncompleteEndText(reason); });
    // The text report first: it needs the least, and the tally's room is free now. One
    // that was not yet opened is opened now, its head and that End line only.
    bool textLost = false;  // the text report was wanted and none could be made, unsaid so far
    if (TargetToText && !text.IsOpen() && text.TextFileName().isEmpty()) {
        attempt([&] {
            TargetToText = text.OpenAndWriteHead(ProgramFolder, ReportName, IsPath, head, FileCount,
                                                 state.IncludePerCent);
        });
        textLost = !text.IsOpen() && text.TextFileName().isEmpty() && !text.Told();
    }
    if (TargetToText && text.IsOpen()) attempt([&] { text.WriteEndAndClose(end); });
    TargetToText = false;
    if (sheets.TargetToWorkbook) {
        attempt([&] {
            if (linesBuilt) {
                lines.EndText = end;
                workbook.FinishTarget(sheets, lines);
            } else if (sheets.TargetSheet) {
                sheets.TargetSheet->Delete();
            }
        });
        sheets.TargetToWorkbook = false;
    }
    attempt([&] { sheets.TargetSheet.reset(); });
    attempt([&] { view.targetEnds(); });
    attempt([&] {
        if (forms::Dialogs* dialogs = view.reportControls().dialogs)
            dialogs->MsgBox(OutOfResourcesText(why == TargetEnd::OutOfMemory ? ResourceShortage::Memory
                                                                             : ResourceShortage::Thread,
                                               named) +
                                (textLost ? QStringLiteral(" Its text report could not be written.") : QString()),
                            forms::vbInformation, kTitle);
    });
}

namespace {

// The types' order and shares, once worked out: the rows and the target's result read them.
struct TargetOrder {
    std::vector<int32_t> TypeOrder;
    std::vector<double> ShareOfDrive, ShareOfFiles;
    bool sorted = false;
};

// The types' shares and their order in the reports: TypeOrder ends with the largest
// share of the volume.
void orderTypes(const census::Tally& tally, int32_t last, int64_t volumeBytes, int64_t treeBytes,
                TargetOrder& order) {
    order.TypeOrder.assign(size_t(last) + 1, 0);
    order.ShareOfDrive.assign(size_t(last) + 1, 0.0);
    order.ShareOfFiles.assign(size_t(last) + 1, 0.0);
    for (int32_t i = 0; i <= last; ++i) {
        order.ShareOfDrive[size_t(i)] = share(tally.TypeBytes[size_t(i)], volumeBytes);
        order.ShareOfFiles[size_t(i)] = share(tally.TypeBytes[size_t(i)], treeBytes);
        order.TypeOrder[size_t(i)] = i;
    }
    census::QuickSortIndex(order.ShareOfDrive, order.TypeOrder, 0, last);
    order.sorted = true;
}

void makeListSteps(MainState& state, TargetView& view, bool IsPath, VolumeAmounts& amounts,
                   QString& ResultText, const QString& TargetPath, const QString& named, const Stopwatch& clock,
                   std::optional<TargetRun>& target, TargetOrder& order) {
    census::Tally& tally = state.tally;
    TargetRun& run = target.emplace(state, view, named, clock);
    ReportHead& head = run.head;
    head.StartText = StartText(ReadClock());
    run.IsPath = IsPath;
    run.TargetToText = state.OutputToText;
    WorkbookTarget& wt = run.sheets;
    wt.TargetToWorkbook = state.OutputToWorkbook;

    census::ResetTally(tally);
    int32_t FileCount = 0;

    head.TargetLine = TargetLine(IsPath, TargetPath);
    QString ReportName;
    if (IsPath) {
        const qsizetype slash = TargetPath.indexOf(QLatin1Char('\\'));
        gen::GetVolumeInfo(slash >= 0 ? TargetPath.left(slash + 1) : TargetPath, head.VolumeName,
                           head.SerialText, head.FileSystemName);
        ReportName = PathReportName(state.PathRunCount);
    } else {
        gen::GetVolumeInfo(TargetPath, head.VolumeName, head.SerialText, head.FileSystemName);
        ReportName = DriveReportName(state.CurrentDrive, state.CodeOfA, state.DriveRunCounts);
    }
    // A name of the user's own stands in for "Path" or the letter, numbered the same way.
    if (!state.ReportName.isEmpty()) {
        ReportName = state.NamedRunCount == 0 ? state.ReportName
                                              : state.ReportName + QLatin1Char('-') + QString::number(state.NamedRunCount);
        ++state.NamedRunCount;
    }
    head.ExcludedLine = census::ExcludedLine(state.Exclusions.get());
    const QString ProgramFolder = win::services().AppPath() + "\\";
    run.ProgramFolder = ProgramFolder;
    run.ReportName = ReportName;
    wt.ReportName = ReportName;
    wt.TargetPath = TargetPath;

    const ActiveScope scope(run);
    if (wt.TargetToWorkbook) run.workbook.ObtainFirstWorksheet(wt);

    tally.LastTypeIndex = -1;
    tally.ShownTypeCount = -1;
    view.walkBegins();

    run.walk = census::FindFilesUnicode(
        tally, TargetPath, "*", FileCount,
        census::WalkUi{&view, state.CountHardLinksOnce, state.StopRequested, state.Exclusions.get(),
                       state.PlacesPerType});
    const census::WalkResult& walk = run.walk;
    state.UnreadableFolders = walk.unreadableFolders;
    state.UnreadableSample = walk.unreadableSample;
    run.FileCount = FileCount;
    // Stopped in the walk or at its end: no report of a walk cut short. (A stop held in
    // the walk's wait has finished the target already.)
    if (run.ended || run.stopAsked()) return run.finish(TargetEnd::Stopped);
    const int64_t TreeBytes = walk.bytes;

    if (tally.TypesFound) tally.LastTypeIndex = int32_t(tally.TypeNames.size()) - 1;

    head.Drive = DriveFigureLines(amounts.TotalBytes, amounts.TotalFreeBytes, amounts.FreeBytesAvailable);
    head.SummaryLine = SummaryLine(head.TargetLine, tally.TotalBytesInFiles, FileCount);
    run.lines = ReportLines{head, QString(), IsPath, FileCount};
    run.linesBuilt = true;

    if (run.TargetToText)
        run.TargetToText =
            run.text.OpenAndWriteHead(ProgramFolder, ReportName, IsPath, head, FileCount, percentagesNow(state));
    if (wt.TargetToWorkbook) {
        WorkbookReport::SetSheetGeometry(wt, IsPath);
        // The line of what was left out closes the head, and the table moves down by it.
        if (!head.ExcludedLine.isEmpty()) {
            ++wt.HeaderLines;
            ++wt.FirstDataRow;
            ++wt.CurrentRow;
        }
    }

    const int32_t last = tally.LastTypeIndex;
    if (last != -1) {
        std::vector<int32_t>& TypeOrder = order.TypeOrder;
        std::vector<double>& TypeShareOfDrive = order.ShareOfDrive;
        std::vector<double>& TypeShareOfFiles = order.ShareOfFiles;
        if (wt.TargetToWorkbook) WorkbookReport::CountSheets(wt, last);
        view.sorting();
        orderTypes(tally, last, amounts.TotalBytes, TreeBytes, order);

        if (wt.TargetToWorkbook || run.TargetToText) {
            double CumulativeShare = 0;
            int32_t j = 0;
            for (int32_t p = last; p >= 0; --p) {
                ++j;
                view.outputting(j, last + 1);
                // Between row batches: a stop ends the target with the rows written so far.
                if (p % 100 == 0) {
                    view.checkpoint();
                    if (run.ended || run.stopAsked()) return run.finish(TargetEnd::Stopped);
                }
                // The rows go in order of size, so every type is somewhere else in memory
                // (a name is a block of its own): what a row further on needs is asked for
                // now, the name's place first and its characters once that has arrived.
                if (p >= kRowsAhead) {
                    const size_t ahead = size_t(TypeOrder[size_t(p - kRowsAhead)]);
                    __builtin_prefetch(&tally.TypeNames[ahead]);
                    __builtin_prefetch(&tally.TypeCounts[ahead]);
                    __builtin_prefetch(&tally.TypeBytes[ahead]);
                    __builtin_prefetch(&TypeShareOfDrive[ahead]);
                    __builtin_prefetch(&TypeShareOfFiles[ahead]);
                }
                if (p >= kRowsAhead / 2)
                    __builtin_prefetch(tally.TypeNames[size_t(TypeOrder[size_t(p - kRowsAhead / 2)])].constData());
                const size_t t = size_t(TypeOrder[size_t(p)]);
                CumulativeShare += TypeShareOfDrive[t];
                // Read for every row: the box stays usable during a run.
                const bool perCent = percentagesNow(state);
                // Both reports take the row's values as they are: no text is made of the
                // row on its way into either file.
                if (wt.TargetToWorkbook)
                    run.workbook.WriteRow(wt, run.lines,
                                          RowValues{tally.TypeNames[t], tally.TypeCounts[t], tally.TypeBytes[t],
                                                    TypeShareOfFiles[t], TypeShareOfDrive[t], CumulativeShare},
                                          p == 0);
                if (run.TargetToText)
                    run.TargetToText = run.text.WriteRow(perCent, tally.TypeNames[t], tally.TypeCounts[t],
                                                         tally.TypeBytes[t], TypeShareOfFiles[t],
                                                         TypeShareOfDrive[t], CumulativeShare);
            }
        }
    }

    run.finish(TargetEnd::Done);
    if (run.ended != TargetEnd::Done) return;
    ResultText = fmt::N(run.ElapsedMs) + " milliseconds";
}

// Memory ran out or a thread could not be started where the target cannot go on: the
// tally's room is given back first, then the target ends saying so, and the run goes on
// with the next target.
void endShort(MainState& state, TargetView& view, std::optional<TargetRun>& target, TargetEnd why,
              const QString& named, const Stopwatch& clock, QString& ResultText) {
    attempt([&] {
        census::Tally empty;
        std::swap(state.tally, empty);
    });
    if (target) {
        target->finish(why);
    } else {
        attempt([&] { view.targetEnds(); });
        attempt([&] {
            if (forms::Dialogs* dialogs = view.reportControls().dialogs)
                dialogs->MsgBox(OutOfResourcesText(why == TargetEnd::OutOfMemory ? ResourceShortage::Memory
                                                                                 : ResourceShortage::Thread,
                                                   named),
                                forms::vbInformation, kTitle);
        });
    }
    attempt([&] { ResultText = fmt::N(clock.ElapsedMs()) + " milliseconds"; });
}

// The figures of the target as far as it got, for the views.
void fillResult(TargetResult& r, const MainState& state, TargetRun* run, const TargetOrder& sortedOrder,
                const VolumeAmounts& amounts, std::optional<TargetEnd> shortage, bool IsPath,
                const QString& TargetPath, int64_t elapsedMs) {
    const census::WalkResult none;
    // Not a copy: the places it may hold can be large.
    const census::WalkResult& walk = run ? run->walk : none;
    win::SystemServices& sys = win::services();
    r.target = TargetPath;
    r.linuxPath = sys.LinuxPath(TargetPath);
    r.isDrive = !IsPath;
    r.volume.totalBytes = amounts.TotalBytes;
    r.volume.freeBytes = amounts.TotalFreeBytes;
    r.volume.availableBytes = amounts.FreeBytesAvailable;
    const census::Tally& tally = state.tally;
    // What the counters showed last: after a shortage the tally's room was given back.
    for (int32_t i = 0; i <= tally.LastTypeIndex && size_t(i) < tally.TypeCounts.size(); ++i)
        r.files += tally.TypeCounts[size_t(i)];
    r.bytes = tally.TotalBytesInFiles;
    // A target stopped before its types were put in order (in its walk, say) still tells
    // the types it counted, in the reports' order, so its rows add up to its files.
    TargetOrder partial;
    const size_t known = size_t(tally.LastTypeIndex + 1);
    if (!sortedOrder.sorted && !shortage && known > 0 && tally.TypeNames.size() >= known &&
        tally.TypeCounts.size() >= known && tally.TypeBytes.size() >= known) {
        try {
            orderTypes(tally, tally.LastTypeIndex, amounts.TotalBytes, tally.TotalBytesInFiles, partial);
        } catch (const std::bad_alloc&) {
            partial = TargetOrder{};  // no room for the order: the counts stand without rows
        }
    }
    const TargetOrder& order = partial.sorted ? partial : sortedOrder;
    if (order.sorted && !shortage && size_t(tally.LastTypeIndex + 1) == order.TypeOrder.size()) {
        r.types.reserve(order.TypeOrder.size());
        for (size_t p = order.TypeOrder.size(); p-- > 0;) {
            const size_t t = size_t(order.TypeOrder[p]);
            const int64_t onDisk = t < tally.TypeDiskBytes.size() ? tally.TypeDiskBytes[t] : 0;
            r.types.push_back(TypeResult{tally.TypeNames[t], tally.TypeCounts[t], tally.TypeBytes[t], onDisk,
                                         order.ShareOfFiles[t], order.ShareOfDrive[t]});
        }
        // The places, kept by the tally's index, follow the rows' order; moved, not copied.
        if (run && walk.places.size() == order.TypeOrder.size()) {
            r.places.reserve(r.types.size());
            for (size_t p = order.TypeOrder.size(); p-- > 0;)
                r.places.push_back(std::move(run->walk.places[size_t(order.TypeOrder[p])]));
            run->walk.places = {};
        }
    }
    switch (walk.error) {
    case census::WalkError::None: break;
    case census::WalkError::TooManyFiles: r.shortfalls.push_back(Shortfall::FileLimit); break;
    case census::WalkError::TooManyBytes: r.shortfalls.push_back(Shortfall::ByteLimit); break;
    case census::WalkError::OutOfMemory: r.shortfalls.push_back(Shortfall::OutOfMemory); break;
    case census::WalkError::Stopped: break;  // told below, as every stop
    }
    if (walk.foldersWithoutDescriptor > 0) r.shortfalls.push_back(Shortfall::NoDescriptor);
    if (walk.foldersCutShort > 0) r.shortfalls.push_back(Shortfall::ListingFailed);
    if (shortage) r.shortfalls.push_back(*shortage == TargetEnd::OutOfMemory ? Shortfall::OutOfMemory : Shortfall::NoThread);
    if (run && run->ended == TargetEnd::Stopped) r.shortfalls.push_back(Shortfall::Stopped);
    r.unreadableFolders = walk.unreadableFolders;
    r.unreadableSample = walk.unreadableSample;
    r.bytesOnDisk = walk.diskBytes;
    r.elapsedMs = elapsedMs;
    if (!run) return;
    r.volume.label = run->head.VolumeName;
    r.volume.serial = run->head.SerialText;
    r.volume.fileSystem = run->head.FileSystemName;
    r.incompleteReason = run->endReason;
    r.startText = run->head.StartText;
    r.endText = run->lines.EndText;
    if (!run->text.TextFileName().isEmpty()) {
        ReportWritten text;
        text.kind = ReportWritten::Kind::Text;
        text.path = sys.LinuxPath(run->text.TextFileName());
        // A failure once the file was made is a failed write: what is on the disk stops short.
        text.whole = !run->text.Told();
        if (!text.whole) text.why = QStringLiteral("a failed write cut it short");
        r.reports.push_back(std::move(text));
    }
    // The workbook's file as its last save left it; the run's end says whether it ends whole.
    if (!run->sheets.TargetSheets.isEmpty() && state.ExcelWorkbook && state.ExcelWorkbook->hasFile()) {
        ReportWritten book;
        book.kind = ReportWritten::Kind::Workbook;
        book.path = sys.LinuxPath(state.ExcelWorkbook->FullName());
        r.reports.push_back(std::move(book));
    }
}

}  // namespace

void MakeList(MainState& state, TargetView& view, bool IsPath, VolumeAmounts& amounts, QString& ResultText,
              const QString& TargetPath, const QString& named, TargetResult* result) {
    const Stopwatch clock(state);
    std::optional<TargetRun> target;
    std::optional<TargetEnd> shortage;
    TargetOrder order;
    try {
        makeListSteps(state, view, IsPath, amounts, ResultText, TargetPath, named, clock, target, order);
    } catch (const std::bad_alloc&) {
        shortage = TargetEnd::OutOfMemory;
    } catch (const std::system_error&) {
        // The one system error raised inside a target: a thread that could not start.
        shortage = TargetEnd::NoThread;
    }
    // Raised after a held stop ended the target from inside its wait: that end has closed
    // what was open.
    if (shortage && target && target->ended == TargetEnd::Stopped) shortage.reset();
    if (shortage) {
        // The order's room goes with the tally's: the End line needs some.
        std::vector<int32_t>().swap(order.TypeOrder);
        endShort(state, view, target, *shortage, named, clock, ResultText);
    }
    if (!result) return;
    try {
        fillResult(*result, state, target ? &*target : nullptr, order, amounts, shortage, IsPath, TargetPath,
                   clock.ElapsedMs());
    } catch (const std::bad_alloc&) {
        // The figures are for the views; the reports are written and said already.
        result->types.clear();
        result->places.clear();
        result->shortfalls.push_back(Shortfall::OutOfMemory);
    }
}

}  // namespace runs
