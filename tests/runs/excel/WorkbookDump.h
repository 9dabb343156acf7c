#pragma once
// Reads a workbook back with the independent readers (tests/tools/dump_xlsx.py, openpyxl;
// tests/tools/sheetjs_dump.js, SheetJS, which the test set-up installs into the build
// tree) and hands their JSON dumps to the tests.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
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

// Where the test set-up installs SheetJS.
inline QString sheetJsModules() { return QStringLiteral(PLOVERIX_BINARY_DIR "/test-tools/node_modules"); }

// Why SheetJS cannot be used here, or an empty text when it can.
inline QString sheetJsMissing() {
    QProcess p;
    p.start(QStringLiteral("node"), {QStringLiteral("--version")});
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return QStringLiteral("node is not installed");
    if (!QFileInfo::exists(sheetJsModules() + QStringLiteral("/xlsx/package.json")))
        return QStringLiteral("SheetJS (npm xlsx) is not installed in ") + sheetJsModules() +
               QStringLiteral(" (./scripts/setup test installs it where npm is)");
    return {};
}

// SheetJS's dump, or an object with "error".
inline QJsonObject dumpWithSheetJs(const QString& linuxPath) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NODE_PATH"), sheetJsModules());
    p.setProcessEnvironment(env);
    p.start(QStringLiteral("node"), {QStringLiteral(PLOVERIX_SOURCE_DIR "/tests/tools/sheetjs_dump.js"), linuxPath});
    if (!p.waitForFinished(120000)) return {{"error", "SheetJS did not finish"}};
    const QByteArray out = p.readAllStandardOutput();
    const QJsonObject o = QJsonDocument::fromJson(out).object();
    if (o.isEmpty() || p.exitCode() != 0) return {{"error", QString::fromUtf8(out + p.readAllStandardError())}};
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
