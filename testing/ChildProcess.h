// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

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

#include <android-base/unique_fd.h>

namespace panelmode::test {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The descriptor holder: libbase's, on a device and on the host alike.
using UniqueFd = android::base::unique_fd;

// A real process started with posix_spawn (never a bare fork: a process that has used binder
// must not be copied). It starts with default signal dispositions (unless asked to keep some
// ignored) and an empty signal mask,
// through PANELMODE_TEST_EMULATOR when that is set. Its standard output (and, unless asked
// otherwise, its standard error) goes to a pipe that a reader thread collects, so that the
// parent can wait for a line; its standard input is a pipe too, or a descriptor of the
// parent's. The destructor kills and reaps a process that is still running.
class ChildProcess {
public:
    // How a child is started, beyond its program and arguments.
    struct Options {
        // Added to the parent's environment; an entry replaces the parent's of the same name.
        Environment env;
        // Descriptors handed over: {descriptor of this process, number in the child} (the
        // numbers above 2 and below 10).
        std::vector<std::pair<int, int>> fds;
        // When >= 0, the child's standard input instead of a pipe from this process.
        int stdinFd = -1;
        // False: the child's standard error is this process's instead of the output pipe.
        bool mergeStderr = true;
        // Signals that the child ignores from its start, as this process does (an ignored
        // signal stays ignored across exec): for each, this process must ignore it when it
        // starts the child. Every other signal starts with its default disposition.
        std::vector<int> keepIgnored;
    };

    // Starts `path` with `args` (argv[0] is `path`), the parent's environment plus `env`.
    static std::unique_ptr<ChildProcess> start(const std::string& path,
                                               const std::vector<std::string>& args,
                                               const Environment& env = {});
    // Starts this program itself in the role `role` (see TestRoles.h).
    static std::unique_ptr<ChildProcess> startRole(const std::string& role,
                                                   const std::vector<std::string>& args = {},
                                                   const Environment& env = {});
    // The same with every option; null with errno set when the process cannot be started.
    static std::unique_ptr<ChildProcess> spawn(const std::string& path,
                                               const std::vector<std::string>& args,
                                               const Options& options);
    static std::unique_ptr<ChildProcess> spawnRole(const std::string& role,
                                                   const std::vector<std::string>& args,
                                                   const Options& options);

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

    // The next line of the output that readLine() has not returned yet, without its line end;
    // false on timeout or when the output ends first.
    bool readLine(std::string* line, std::chrono::milliseconds timeout);
    // Reads lines until one equals `expected`; false on timeout or at the end of the output.
    bool waitForLine(const std::string& expected, std::chrono::milliseconds timeout);

    // Writes `line` and a line end to the child's standard input.
    bool writeLine(const std::string& line);
    void closeInput();

    bool kill(int signal);
    // Waits for the process to end and returns its wait status; empty on timeout.
    std::optional<int> waitExit(std::chrono::milliseconds timeout);
    // Waits for the end of the process and returns its exit code, or -signal when a signal
    // ended it; empty on timeout.
    std::optional<int> waitExitCode(std::chrono::milliseconds timeout);
    // Closes the input, which tells a role to finish, and waits for the exit; kills the process
    // when it takes longer than `timeout`. The exit code, or -signal when a signal ended it
    // (-1 when unknown).
    int stop(std::chrono::milliseconds timeout);

private:
    ChildProcess() = default;
    void readLoop(UniqueFd fd);

    pid_t mPid = -1;
    bool mReaped = false;
    UniqueFd mStdin;
    std::thread mReader;
    mutable std::mutex mLock;
    mutable std::condition_variable mChanged;
    std::string mOutput;    // guarded by mLock
    size_t mLineStart = 0;  // guarded by mLock: where the line that readLine() returns next starts
    bool mEof = false;      // guarded by mLock
};

// Path of the running program, for starting it again in another role.
std::string selfExecutable();

}  // namespace panelmode::test
