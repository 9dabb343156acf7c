#include "support/ChildRun.h"

#include <gtest/gtest.h>

#include <QByteArray>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>

extern "C" char** environ;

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

namespace {

// The words that start routine `name` in a new process of this test binary, after the
// wrapper; empty outside a running test. The child runs this one test's filter, so the
// environment's set-up (and with it the routine) happens; the routine ends the process
// before the test itself.
std::vector<std::string> childWords(const std::vector<std::string>& wrapper, std::string* error) {
    const ::testing::TestInfo* current = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!current) {
        *error = "child process started outside a test";
        return {};
    }
    const std::string filter = std::string("--gtest_filter=") + current->test_suite_name() + "." + current->name();
    char exe[4096];
    const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) {
        *error = "cannot read /proc/self/exe";
        return {};
    }
    exe[n] = 0;
    std::vector<std::string> words = wrapper;
    words.push_back(exe);
    words.push_back(filter);
    return words;
}

// A routine's command line and environment, made before the fork: the child of a
// process with threads may only exec, not allocate.
class Exec {
public:
    Exec(std::vector<std::string> words, const char* name, const QStringList& args) : words_(std::move(words)) {
        env_.push_back(std::string(kRoutineVar) + "=" + name);
        env_.push_back(std::string(kArgsVar) + "=" + args.join(QChar(kArgSeparator)).toStdString());
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "PLOVERIX_CHILD_", 15) != 0) env_.emplace_back(*e);
        for (std::string& w : words_) argv_.push_back(w.data());
        argv_.push_back(nullptr);
        for (std::string& e : env_) envp_.push_back(e.data());
        envp_.push_back(nullptr);
    }
    // In the forked child: becomes the routine's process.
    [[noreturn]] void become() {
        ::execvpe(argv_[0], argv_.data(), envp_.data());
        ::_exit(126);
    }

private:
    std::vector<std::string> words_, env_;
    std::vector<char*> argv_, envp_;
};

}  // namespace

Result run(const std::vector<std::string>& wrapper, const char* name, const QStringList& args) {
    Result result;
    std::vector<std::string> words = childWords(wrapper, &result.output);
    if (words.empty()) return result;
    char outName[] = "/tmp/ploverix-child-XXXXXX";
    const int out = ::mkostemp(outName, O_CLOEXEC);
    if (out < 0) return result;
    Exec exec(std::move(words), name, args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
        exec.become();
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

Running start(const char* name, const QStringList& args) {
    std::string error;
    std::vector<std::string> words = childWords({}, &error);
    int pipeFds[2];
    if (words.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << (words.empty() ? error : "pipe failed");
        return {};
    }
    Exec exec(std::move(words), name, args);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The test program's own lines go nowhere; the duplicate is not closed on exec.
        const int nowhere = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere >= 0) ::dup2(nowhere, 1);
        if (pipeFds[1] == kReportFd) ::fcntl(kReportFd, F_SETFD, 0);
        else ::dup2(pipeFds[1], kReportFd);
        exec.become();
    }
    ::close(pipeFds[1]);
    if (pid < 0) {
        ::close(pipeFds[0]);
        return {};
    }
    return Running(pid, pipeFds[0]);
}

Running& Running::operator=(Running&& other) noexcept {
    if (this != &other) {
        stop();
        pid = std::exchange(other.pid, -1);
        out = std::exchange(other.out, -1);
    }
    return *this;
}

void Running::stop() {
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
    }
    if (out >= 0) ::close(out);
    pid = -1;
    out = -1;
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
