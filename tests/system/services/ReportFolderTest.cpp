// Where the reports go: beside a program the user may write to, else into the documents
// folder the desktop names, in a "Ploverix" sub-folder made when first needed.
#include "system/services/ReportFolder.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <pwd.h>
#include <unistd.h>

namespace {

// Sets an environment variable for one test and puts the old value back.
class EnvSet {
public:
    EnvSet(const char* name, const QByteArray* value) : name_(name), had_(qEnvironmentVariableIsSet(name)),
                                                         old_(qgetenv(name)) {
        if (value) qputenv(name, *value);
        else qunsetenv(name);
    }
    ~EnvSet() {
        if (had_) qputenv(name_, old_);
        else qunsetenv(name_);
    }
    EnvSet(const EnvSet&) = delete;

private:
    const char* name_;
    bool had_;
    QByteArray old_;
};

void write(const QString& path, const QByteArray& text) {
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(text);
}

struct DocumentsCase {
    const char* what;
    bool ownConfigHome;     // user-dirs.dirs under XDG_CONFIG_HOME instead of ~/.config
    const char* userDirs;   // the file's text; nullptr: no file
    const char* expected;   // below the home; a leading "/" an absolute path
};

// Catches: a documents folder that ignores the user's own setting (a translated or moved
// Documents), "$HOME" taken literally, a commented or unusable line taken, the first of
// two assignments taken, XDG_CONFIG_HOME not honoured, no fall-back to ~/Documents.
TEST(ReportFolder, DocumentsFolderAsTheDesktopNamesIt) {
    const DocumentsCase cases[] = {
        {"no user-dirs.dirs", false, nullptr, "/Documents"},
        {"a translated name", false, "XDG_DESKTOP_DIR=\"$HOME/Bureau\"\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n",
         "/Dokumente"},
        {"an absolute folder", false, "XDG_DOCUMENTS_DIR=\"/srv/papers/ann\"\n", "=/srv/papers/ann"},
        {"a comment and the last assignment", false,
         "# XDG_DOCUMENTS_DIR=\"$HOME/old\"\nXDG_DOCUMENTS_DIR=\"$HOME/first\"\n  XDG_DOCUMENTS_DIR=\"$HOME/last\"\n",
         "/last"},
        {"an unusable relative value", false, "XDG_DOCUMENTS_DIR=\"papers\"\n", "/Documents"},
        {"a quoted character", false, "XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"\n", "/My \"Files\""},
        {"the file under XDG_CONFIG_HOME", true, "XDG_DOCUMENTS_DIR=\"$HOME/Elsewhere\"\n", "/Elsewhere"},
    };
    for (const DocumentsCase& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir home, config;
        const QByteArray homePath = QFile::encodeName(home.path()) + "/";  // a trailing "/" is no part of it
        const QByteArray configPath = QFile::encodeName(config.path());
        EnvSet h("HOME", &homePath);
        EnvSet x("XDG_CONFIG_HOME", c.ownConfigHome ? &configPath : nullptr);
        if (c.userDirs)
            write((c.ownConfigHome ? config.path() : home.path() + "/.config") + "/user-dirs.dirs", c.userDirs);
        const QByteArray expected = c.expected[0] == '='
                                        ? QByteArray(c.expected + 1)
                                        : QFile::encodeName(home.path()) + c.expected;
        EXPECT_EQ(win::documentsFolder(), expected);
    }
}

// Catches: a home of "/" (system users, containers) giving "//Documents", which every
// message and the progress box then name as the reports' folder.
TEST(ReportFolder, DocumentsBelowTheRootHome) {
    QTemporaryDir config;
    const QByteArray configPath = QFile::encodeName(config.path());
    EnvSet x("XDG_CONFIG_HOME", &configPath);
    struct Case {
        const char* home;
        const char* userDirs;  // nullptr: no file
        const char* expected;
    } cases[] = {
        {"/", nullptr, "/Documents"},
        {"//", nullptr, "/Documents"},
        {"/", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", "/Papers"},
        {"/", "XDG_DOCUMENTS_DIR=\"$HOME\"\n", "/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.home) + " " + (c.userDirs ? c.userDirs : "(no user-dirs.dirs)"));
        const QByteArray home = c.home;
        EnvSet h("HOME", &home);
        QFile::remove(config.path() + "/user-dirs.dirs");
        if (c.userDirs) write(config.path() + "/user-dirs.dirs", c.userDirs);
        EXPECT_EQ(win::documentsFolder(), QByteArray(c.expected));
    }
    const QByteArray root = "/";
    EnvSet h("HOME", &root);
    QFile::remove(config.path() + "/user-dirs.dirs");
    EXPECT_EQ(win::reportFolderFor("/usr/bin", false), QByteArray("/Documents/Ploverix"));
}

// Catches: the home lost when HOME is not set (reports would go to "/Documents").
TEST(ReportFolder, HomeFromThePasswordDatabaseWithoutHOME) {
    EnvSet h("HOME", nullptr);
    const passwd* pw = ::getpwuid(::getuid());
    if (!pw || !pw->pw_dir) GTEST_SKIP() << "this user has no entry in the password database";
    EXPECT_EQ(win::homeFolder(), QByteArray(pw->pw_dir));
}

// Catches: reports of a writable program folder moved away from it (the build tree and
// a portable copy keep them beside the program), a documents folder made when it is not
// the answer, an installed program writing into /usr even for root, and the documents
// sub-folder not made (with its missing parents) when it is the answer.
TEST(ReportFolder, ProgramFolderUnlessInstalled) {
    QTemporaryDir home, portable;
    const QByteArray homePath = QFile::encodeName(home.path());
    EnvSet h("HOME", &homePath);
    EnvSet x("XDG_CONFIG_HOME", nullptr);
    write(home.path() + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/papers/mine\"\n");

    const QByteArray own = QFile::encodeName(portable.path());
    EXPECT_EQ(win::reportFolderFor(own), own);
    EXPECT_FALSE(QFileInfo::exists(home.path() + "/papers"));

    for (const char* installed : {"/usr/bin", "/usr/local/bin", "/opt/ploverix/bin"}) {
        SCOPED_TRACE(installed);
        EXPECT_TRUE(win::isInstalledSoftwareFolder(installed));
        EXPECT_EQ(win::reportFolderFor(installed), homePath + "/papers/mine/Ploverix");
        EXPECT_TRUE(QFileInfo(home.path() + "/papers/mine/Ploverix").isDir());
    }
    for (const char* other : {"/usr2", "/optical/bin", "/home/ann/usr/bin"}) EXPECT_FALSE(win::isInstalledSoftwareFolder(other)) << other;
}

}  // namespace
