#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "Descriptors.h"

namespace panelmode::bench {

// Another process running this program in a role (see Roles.h), started with posix_spawn: a
// process that has used binder is never copied with a bare fork. Its standard input is a pipe
// from this process (it ends when the pipe closes), its standard output a pipe to this process
// (lines such as "READY"); its standard error is this process's. When `fd3` is set, the peer
// gets that descriptor as its fd 3. `serviceDir` becomes its BINDER_SERVICE_DIR.
class Peer {
public:
    struct Options {
        std::string role;
        std::vector<std::string> args;
        std::string serviceDir;
        int fd3 = -1;      // passed on as fd 3 when >= 0
        int stdinFd = -1;  // when >= 0, the peer's standard input instead of a pipe of its own
    };

    // Null (with a message on stderr) when the process cannot be started.
    static std::unique_ptr<Peer> start(const Options& options);
    ~Peer();
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    pid_t pid() const { return mPid; }

    // The next line of the peer's output, without its line end; false on timeout or when the
    // output ends first.
    bool readLine(std::string* line, std::chrono::milliseconds timeout);
    // Reads lines until one equals `expected`; false on timeout or at the end of the output.
    bool waitForLine(const std::string& expected, std::chrono::milliseconds timeout);

    // Closes the peer's input, which tells it to finish.
    void closeInput() { mStdin.reset(); }
    // Closes the input and waits for the exit; kills the peer when it takes longer than
    // `timeout`. Returns the exit code, or -signal when a signal ended it (-1 when unknown).
    int stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));

private:
    // Records the exit status of the reaped process; returns the exit code.
    int reap(int status);

    Peer() = default;

    pid_t mPid = -1;
    bool mReaped = false;
    int mExitCode = -1;
    UniqueFd mStdin;
    UniqueFd mStdout;
    std::string mPending;  // output read but not yet returned as a line
};

// Where this program's binary is, for starting it again in a role.
std::string selfExecutable();

}  // namespace panelmode::bench
