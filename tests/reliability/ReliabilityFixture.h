#pragma once
// One target run at a time over a real folder, the way the run driver runs it: the
// system's own enumeration and report files, volume facts and clock made up by the test.
// What the run left behind comes back as an outcome the fault suite compares with what
// it knows of the tree it built.

#include "window/MakeListsClick.h"
#include "runs/MakeListFixture.h"
#include "support/ControlsView.h"
#include "support/ScopedLocale.h"

#include "runs/MakeList.h"
#include "runs/ReportLines.h"
#include "runs/TextReport.h"
#include "system/LocaleFormat.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <map>
#include <set>

namespace rel {

// What one type row of a report says (percentages off: plain numbers).
struct TypeFigures {
    int64_t count = 0;
    int64_t bytes = 0;
    bool operator==(const TypeFigures&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const TypeFigures& f) {
    return os << "{" << f.count << " files, " << f.bytes << " bytes}";
}

struct Outcome {
    QString result;                       // ResultText of the target
    QString reportName;                   // the one file the target made, "" for none
    QByteArray raw;                       // its bytes
    std::vector<fake::Dialogs::Box> boxes;
    std::map<QString, TypeFigures> types; // from the report's table
    QString processed;                    // the last text of the files-processed counter
    std::string layoutFault;              // empty when the report's lines are sound
};

// Checks the line layout every report must keep whatever the names were: valid UTF-8,
// CR LF after every line and nowhere else, no other control character than the tab,
// and a table whose rows have as many fields as its header.
inline std::string layoutFault(const QByteArray& raw) {
    if (raw.isEmpty()) return "empty report";
    QStringDecoder strict(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
    const QString text = strict.decode(raw);
    if (strict.hasError()) return "not valid UTF-8";
    if (!text.endsWith("\r\n")) return "last line without CR LF";
    QStringList lines = text.split("\r\n");
    lines.removeLast();
    int fields = 0;
    for (const QString& l : lines) {
        for (const QChar c : l)
            if (c.unicode() < 0x20 && c != '\t') return "control character inside line: " + l.toStdString();
        if (l.startsWith("Type\t")) fields = int(l.count('\t'));
        else if (fields && !l.startsWith("End Time") && l.count('\t') != fields)
            return "row with a wrong number of fields: " + l.toStdString();
    }
    return {};
}

inline std::map<QString, TypeFigures> reportTypes(const QByteArray& raw) {
    std::map<QString, TypeFigures> types;
    bool inTable = false;
    for (const QString& l : QString::fromUtf8(raw).split("\r\n")) {
        if (l.startsWith("Type\t")) {
            inTable = true;
            continue;
        }
        if (!inTable || l.startsWith("End Time") || l.isEmpty()) continue;
        const QStringList f = l.split('\t');
        if (f.size() >= 3) types[f[0]] = {f[1].toLongLong(), f[2].toLongLong()};
    }
    return types;
}

// The program's window and services with reports going to `reportFolder` (Linux path).
class Runner {
public:
    fixture::ScopedLocale english{fixture::usEnglish()};
    runs_test::TreeServices sys;
    win::ServicesOverride override_{sys};
    runs_test::Window w;
    QString reportFolder;

    explicit Runner(const QString& reportFolderLinux) : reportFolder(reportFolderLinux) {
        runs::setClockForTests([] { return QDateTime(QDate(2024, 3, 7), QTime(14, 5, 3)); });
        sys.appPath = runs_test::winFolder(reportFolderLinux).chopped(1);
        w.setOutputs(false, true);
        w.state.IncludePerCent = false;
    }
    ~Runner() {
        runs::setClockForTests(nullptr);
    }
    Runner(const Runner&) = delete;

    // Runs one path target given as a Windows-form folder ending in "\".
    Outcome target(const QString& TargetPath) {
        const QStringList before = QDir(reportFolder).entryList(QDir::Files | QDir::Hidden | QDir::System);
        runs::VolumeAmounts amounts{55'000'000, 80'000'000, 60'000'000};
        Outcome o;
        w.dialogs.boxes.clear();
        testing_walk::ControlsView view(w.controls);
        runs::MakeList(w.state, view, true, amounts, o.result, TargetPath, TargetPath, nullptr);
        o.boxes = w.dialogs.boxes;
        o.processed = w.txtProcessed.text;
        for (const QString& f : QDir(reportFolder).entryList(QDir::Files | QDir::Hidden | QDir::System))
            if (!before.contains(f)) o.reportName = f;
        if (!o.reportName.isEmpty()) {
            QFile file(reportFolder + "/" + o.reportName);
            if (file.open(QIODevice::ReadOnly)) o.raw = file.readAll();
            o.layoutFault = layoutFault(o.raw);
            o.types = reportTypes(o.raw);
        }
        return o;
    }
    Outcome linuxTarget(const QString& linuxFolder) { return target(runs_test::winFolder(linuxFolder)); }
};

// The report's text of a name part: invalid bytes and lone surrogates show as U+FFFD.
inline QString shown(const char* utf8) { return QString::fromUtf8(utf8); }

}  // namespace rel
