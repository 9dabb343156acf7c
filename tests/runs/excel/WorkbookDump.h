#pragma once
// Reads a workbook back with the independent reader (tests/tools/dump_xlsx.py, openpyxl)
// and hands its JSON dump to the tests.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace testing_files {

inline bool haveWorkbookReader() {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The dump, or an object with "error" when the file could not be read.
inline QJsonObject dumpWorkbook(const QString& linuxPath) {
    QProcess p;
    p.start(QStringLiteral("/usr/bin/python3"),
            {QStringLiteral(PLOVERIX_SOURCE_DIR "/tests/tools/dump_xlsx.py"), linuxPath});
    if (!p.waitForFinished(120000)) return {{"error", "reader did not finish"}};
    const QByteArray out = p.readAllStandardOutput();
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    if (o.isEmpty()) return {{"error", QString::fromUtf8(out + p.readAllStandardError())}};
    return o;
}

inline QJsonObject sheetOf(const QJsonObject& dump, const QString& name) {
    for (const auto& s : dump.value("sheets").toArray())
        if (s.toObject().value("name").toString() == name) return s.toObject();
    return {};
}

inline QStringList sheetNames(const QJsonObject& dump) {
    QStringList names;
    for (const auto& s : dump.value("sheets").toArray()) names << s.toObject().value("name").toString();
    return names;
}

}  // namespace testing_files
