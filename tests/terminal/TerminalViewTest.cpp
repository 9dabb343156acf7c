// What the terminal tells of a run: its lines name the targets as the user gave them,
// and standard output lists the reports this run wrote, whatever else lands in the
// same folder meanwhile.
#include "terminal/TerminalTestSupport.h"

#include "runs/MakeListFixture.h"
#include "support/ChildRun.h"
#include "terminal/TerminalRun.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <sys/stat.h>

#include <cstdio>
#include <memory>
#include <vector>

namespace {

// args: reports folder, the folder drive Q stands for; then "quiet" for -q.
int driveRun(const QStringList& args) {
    runs_test::TreeServices sys;
    sys.appPath = runs_test::winFolder(args[0]).chopped(1);
    sys.driveRoots['Q'] = runs_test::winFolder(args[1]);
    sys.space["Q:\\"] = {4096 * 100, 4096 * 1000, 4096 * 200};
    const win::ServicesOverride use(sys);
    terminal::Target q;
    q.shown = "q:";
    q.isDrive = true;
    q.letter = "Q";
    terminal::RunChoices choices;
    choices.text = choices.chosen = true;
    choices.quiet = args.contains("quiet");
    return terminal::RunTargets({q}, choices, stdout, stderr);
}
const child::Register kDriveRun("driveTerminalRun", driveRun);

// Catches: a drive named "Q::" (its letter's colon and the line's) in its line, and the
// report of a drive target missing from standard output.
TEST(TerminalView, ADriveIsNamedByItsLetter) {
    QTemporaryDir base;
    term::writeFile(base.path() + "/q/a.txt", "12345");
    term::writeFile(base.path() + "/q/b.bin", "12");
    QDir().mkpath(base.path() + "/out");
    const child::Result r = child::run({}, "driveTerminalRun", {base.path() + "/out", base.path() + "/q"});
    EXPECT_EQ(r.code, 0) << r.output;
    EXPECT_NE(r.output.find("ploverix: Q: 2 files, 2 types, 7 bytes in "), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("Q::"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find((base.path() + "/out/Q.FileTypes.txt\n").toStdString()), std::string::npos) << r.output;
}

// Catches: the lines on folders that could not be read naming a drive "Q::", and a
// folder whose name holds "%2" named with the count in its place.
TEST(TerminalView, UnreadableFoldersNameTheTargetAsGiven) {
    const std::vector<std::string> user = child::unprivileged();
    if (user.empty()) GTEST_SKIP() << "not root: no other user to run as";
    QTemporaryDir base;
    ::chmod(QFile::encodeName(base.path()).constData(), 0755);
    // More than the 20 named, so the line on the rest is said too.
    for (const QString& target : {QStringLiteral("/q"), QStringLiteral("/odd%2name")})
        for (int i = 0; i < 23; ++i) {
            const QString folder = base.path() + target + "/locked" + QString::number(i);
            QDir().mkpath(folder);
            ::chmod(QFile::encodeName(folder).constData(), 0700);
        }
    const QString out = base.path() + "/out";
    QDir().mkpath(out);
    ::chmod(QFile::encodeName(out).constData(), 0777);
    const QString odd = base.path() + "/odd%2name";
    struct Case {
        const char* what;
        bool drive, quiet;
        QString said;  // a pattern
    } cases[] = {
        {"a drive, quiet", true, true, "ploverix: Q: 23 folders could not be read\n"},
        {"a drive", true, false, "ploverix: Q: and [0-9]+ more folders could not be read\n"},
        {"a folder holding %2, quiet", false, true,
         "ploverix: " + QRegularExpression::escape(odd) + ": 23 folders could not be read\n"},
        {"a folder holding %2", false, false,
         "ploverix: " + QRegularExpression::escape(odd) + ": and 3 more folders could not be read\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string output;
        if (c.drive) {
            QStringList args{out, base.path() + "/q"};
            if (c.quiet) args << "quiet";
            const child::Result r = child::run(user, "driveTerminalRun", args);
            EXPECT_EQ(r.code, 1) << r.output;
            output = r.output;
        } else {
            QStringList args{"-t", "-o", out, odd};
            if (c.quiet) args.prepend("-q");
            const term::Ran r = term::run(args, user);
            EXPECT_EQ(r.code, 1) << r.err.constData();
            output = r.err.toStdString();
        }
        EXPECT_TRUE(QRegularExpression(c.said).match(QString::fromStdString(output)).hasMatch()) << output;
        EXPECT_EQ(output.find("Q::"), std::string::npos) << output;
    }
}

// Catches: a run listing reports another run wrote into the same folder at the same
// time (or missing its own), which a listing of the folder before and after each
// target cannot tell apart.
TEST(TerminalView, RunsSideBySideListOnlyTheirOwnReports) {
    QTemporaryDir base;
    for (int i = 0; i < 40; ++i) term::writeFile(base.path() + "/mine/d" + QString::number(i) + "/f.txt", "m");
    for (int i = 0; i < 40; ++i) term::writeFile(base.path() + "/theirs/d" + QString::number(i) + "/f.bin", "tt");
    const QString out = base.path() + "/out";
    QDir().mkpath(out);
    constexpr int kPairs = 8;
    // Each run walks its folder three times; the runs start together.
    std::vector<std::unique_ptr<QProcess>> runs;
    QTemporaryDir runtime;
    for (int i = 0; i < 2 * kPairs; ++i) {
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(term::terminalEnvironment(runtime.path()));
        const QString folder = base.path() + (i % 2 ? "/theirs" : "/mine");
        p->start(term::programPath(), {"-t", "-o", out, folder, folder, folder});
        runs.push_back(std::move(p));
    }
    QStringList everyListed;
    for (int i = 0; i < 2 * kPairs; ++i) {
        SCOPED_TRACE(i);
        QProcess& p = *runs[size_t(i)];
        ASSERT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().constData();
        const QStringList listed = QString::fromUtf8(p.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
        EXPECT_EQ(listed.size(), 3) << listed.join("\n").toStdString();
        const QString own = "Path: " + runs_test::winFolder(base.path() + (i % 2 ? "/theirs" : "/mine"));
        for (const QString& file : listed) {
            const QStringList lines = runs_test::reportLines(file);
            ASSERT_GE(lines.size(), 2) << file.toStdString();
            EXPECT_EQ(lines[1], own) << file.toStdString();
        }
        everyListed << listed;
    }
    // Every report listed once, by the run that wrote it.
    EXPECT_EQ(QDir(out).entryList(QDir::Files).size(), 2 * kPairs * 3);
    everyListed.removeDuplicates();
    EXPECT_EQ(everyListed.size(), 2 * kPairs * 3);
}

}  // namespace
