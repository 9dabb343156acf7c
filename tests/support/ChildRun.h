#pragma once
// Cases that need another user or a private mount namespace run in a fresh process:
// the test binary itself, started under a wrapper (setpriv, unshare), with one named
// routine to run instead of the tests. Forking the running test process would carry
// Qt's and the read-ahead's threads along; a fresh exec carries nothing.
//
// A routine returns its exit code: 0 passed, kCannot when the privilege it needs was
// refused inside the wrapper (the caller skips with the reason), anything else a failure
// it has described on stderr.

#include <QString>
#include <QStringList>

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace child {

constexpr int kCannot = 77;

using Routine = int (*)(const QStringList& args);

// Makes `routine` callable by name in a child (use from a static initializer).
struct Register {
    Register(const char* name, Routine routine);
};

struct Result {
    int code = -1;       // exit code; 128 + signal when killed
    std::string output;  // the child's stdout and stderr
};

// Runs routine `name` with `args` in a new process of this test binary, after the
// wrapper words (empty: no wrapper). Must be called from inside a running test.
Result run(const std::vector<std::string>& wrapper, const char* name, const QStringList& args);

// A routine left running in a new process of this test binary (no wrapper): what it
// writes to descriptor kReportFd comes through the pipe `out` (its stdout is dropped:
// the test program prints there before the routine runs). stop(), or the end of the
// object, kills it and waits for it, so no failed assertion leaves it behind.
constexpr int kReportFd = 3;
class Running {
public:
    Running() = default;
    Running(pid_t pid, int out) : pid(pid), out(out) {}
    Running(Running&& other) noexcept { *this = std::move(other); }
    Running& operator=(Running&& other) noexcept;
    ~Running() { stop(); }
    void stop();

    pid_t pid = -1;  // -1: it could not be started
    int out = -1;
};
Running start(const char* name, const QStringList& args);

// The wrapper that drops to an ordinary user (nobody) with every capability gone, or
// none when this process is no root (permissions apply to it already).
std::vector<std::string> unprivileged();
// The wrapper for a private mount namespace; empty with `why` set when unavailable.
std::vector<std::string> privateMounts(std::string* why);

}  // namespace child
