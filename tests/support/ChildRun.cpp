#include "support/ChildRun.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

namespace child {
namespace {

constexpr const char* kRoutineVar = "PLOVERIX_CHILD_ROUTINE";
constexpr const char* kArgsVar = "PLOVERIX_CHILD_ARGS";
constexpr char kArgSeparator = '\x1f';

std::map<std::string, Routine>& routines() {
    static std::map<std::string, Routine> table;
    return table;
}

// In a child: runs the named routine once the test program is set up (QApplication
// made by main), then ends the process with its code before any test runs.
class Dispatch : public ::testing::Environment {
public:
    void SetUp() override {
        const char* name = std::getenv(kRoutineVar);
        if (!name) return;
        const auto it = routines().find(name);
        int code = 3;
        if (it == routines().end()) {
            std::fprintf(stderr, "no child routine named %s\n", name);
        } else {
            const QString packed = QString::fromUtf8(std::getenv(kArgsVar) ? std::getenv(kArgsVar) : "");
            QStringList args = packed.isEmpty() ? QStringList() : packed.split(QChar(kArgSeparator));
            code = it->second(args);
        }
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(code);
    }
};

[[maybe_unused]] ::testing::Environment* const kDispatch = ::testing::AddGlobalTestEnvironment(new Dispatch);

}  // namespace

Register::Register(const char* name, Routine routine) { routines()[name] = routine; }

Result run(const std::vector<std::string>& wrapper, const char* name, const QStringList& args) {
    Result result;
    const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!current) {
        result.output = "child::run outside a test";
        return result;
    }
    // The child runs this one test's filter, so the environment's set-up (and with it
    // the routine) happens; the routine ends the process before the test itself.
    const std::string filter = std::string("--gtest_filter=") + current->test_suite_name() + "." + current->name();
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return result;
    exe[n] = 0;
    char outName[] = "/tmp/ploverix-child-XXXXXX";
    const int out = ::mkstemp(outName);
    if (out < 0) return result;
    std::vector<std::string> words = wrapper;
    words.push_back(exe);
    words.push_back(filter);
    const QByteArray packed = args.join(QChar(kArgSeparator)).toUtf8();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::setenv(kRoutineVar, name, 1);
        ::setenv(kArgsVar, packed.constData(), 1);
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(126);
    }
    ::close(out);
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    result.code = pid < 0 ? -1 : WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream in(outName);
    std::stringstream all;
    all << in.rdbuf();
    result.output = all.str();
    ::unlink(outName);
    return result;
}

std::vector<std::string> unprivileged() {
    if (::geteuid() != 0) return {};
    return {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--inh-caps=-all"};
}

std::vector<std::string> privateMounts(std::string* why) {
    if (std::system("unshare -m --propagation private true >/dev/null 2>&1") != 0) {
        if (why) *why = "cannot create a private mount namespace here (unshare -m needs CAP_SYS_ADMIN)";
        return {};
    }
    return {"unshare", "-m", "--propagation", "private"};
}

}  // namespace child
