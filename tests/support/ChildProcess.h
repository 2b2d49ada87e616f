#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace panelmode::testing {

using Environment = std::vector<std::pair<std::string, std::string>>;

// A real process started with posix_spawn (never a bare fork: a process that has used binder
// must not be copied). Its standard output and standard error are merged into one pipe that a
// reader thread collects, so that a test can wait for a line; its standard input is a pipe too.
// The destructor kills and reaps a process that is still running.
class ChildProcess {
public:
    // Starts `path` with `args` (argv[0] is `path`), the parent's environment plus `env`.
    static std::unique_ptr<ChildProcess> start(const std::string& path,
                                               const std::vector<std::string>& args,
                                               const Environment& env = {});
    // Starts this test program itself in the role `role` (see TestRoles.h).
    static std::unique_ptr<ChildProcess> startRole(const std::string& role,
                                                   const std::vector<std::string>& args = {},
                                                   const Environment& env = {});

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return mPid; }

    // Waits until the output holds `text` at least `times` times; false on timeout.
    bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                       size_t times = 1) const;
    // Number of times `text` appears in the output read so far.
    size_t countOutput(const std::string& text) const;
    std::string output() const;
    // Waits until the child's output is closed (it exited, or closed both streams).
    bool waitForEndOfOutput(std::chrono::milliseconds timeout) const;

    // Writes `line` and a line end to the child's standard input.
    bool writeLine(const std::string& line);
    void closeInput();

    bool kill(int signal);
    // Waits for the process to end and returns its wait status; empty on timeout.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // Waits for the end of the process and returns its exit code, or -signal when a signal
    // ended it; empty on timeout.
    std::optional<int> waitExitCode(std::chrono::milliseconds timeout);

private:
    ChildProcess() = default;
    void readLoop(int fd);

    pid_t mPid = -1;
    bool mReaped = false;
    int mStdin = -1;
    std::thread mReader;
    mutable std::mutex mLock;
    mutable std::condition_variable mChanged;
    std::string mOutput;  // guarded by mLock
    bool mEof = false;    // guarded by mLock
};

// Path of the running program, for starting it again in another role.
std::string selfExecutable();

}  // namespace panelmode::testing
