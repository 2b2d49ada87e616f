/*
 * Starts this same binary again as a child process, talks to it over pipes and collects its exit
 * status. start() builds the descriptors, arguments and environment before it spawns, then keeps
 * only the parent's pipe ends. Output passes through mPending, from which readLine() cuts lines
 * and waitForLine() picks one. stop() closes the input, waits, kills if needed and records the
 * status once; the destructor calls it too, so a Peer does not leave its process running.
 */
#include "Peer.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

extern char** environ;

namespace panelmode::bench {

namespace {

// A close-on-exec duplicate of `fd` numbered above the descriptors a peer is given (0 to 3),
// so that a dup2 in the spawn actions never meets a descriptor that is already in place.
int highDuplicate(int fd) {
    // Gives -1 when the duplication fails, also for an fd of -1; start() checks the holders for
    // that afterwards.
    return fcntl(fd, F_DUPFD_CLOEXEC, 10);
}

// Close-on-exec matters for the write ends: a copy inherited by another peer would keep a pipe
// open, and its reader would not see the end.
bool makePipe(UniqueFd* readEnd, UniqueFd* writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd->reset(fds[0]);
    writeEnd->reset(fds[1]);
    return true;
}

}  // namespace

std::string selfExecutable() {
    char path[4096];
    // readlink() adds no terminator, so one byte of the buffer is kept for it.
    ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    if (n <= 0) return {};
    path[n] = '\0';
    return path;
}

std::unique_ptr<Peer> Peer::start(const Options& options) {
    const std::string program = selfExecutable();
    if (program.empty()) {
        fprintf(stderr, "peer %s: cannot find this program: %s\n", options.role.c_str(),
                strerror(errno));
        return nullptr;
    }

    // What is still held here closes on return. The parent must not keep childOut, or reading the
    // peer's output would never reach its end.
    UniqueFd childIn, parentIn, parentOut, childOut;
    if (options.stdinFd >= 0) {
        // The caller keeps its own descriptor, as only a duplicate is used. parentIn stays empty
        // in this case, so closeInput() has nothing to close.
        childIn.reset(highDuplicate(options.stdinFd));
    } else if (makePipe(&childIn, &parentIn)) {
        UniqueFd high(highDuplicate(childIn.get()));
        // The move closes the original pipe end and leaves just the high-numbered duplicate.
        childIn = std::move(high);
    }
    if (makePipe(&parentOut, &childOut)) {
        UniqueFd high(highDuplicate(childOut.get()));
        childOut = std::move(high);
    }
    UniqueFd child3;
    if (options.fd3 >= 0) child3.reset(highDuplicate(options.fd3));
    // One check covers all the steps above, as a failed pipe or duplicate leaves its holder
    // without a descriptor.
    if (!childIn.ok() || !childOut.ok() || (options.fd3 >= 0 && !child3.ok())) {
        fprintf(stderr, "peer %s: cannot make its descriptors: %s\n", options.role.c_str(),
                strerror(errno));
        return nullptr;
    }

    std::vector<std::string> argStrings = {program, "--role", options.role};
    argStrings.insert(argStrings.end(), options.args.begin(), options.args.end());
    std::vector<char*> argv;
    // The pointers lead into argStrings, which must not change or go away until posix_spawn() has
    // returned. The same holds for envStrings below.
    for (std::string& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);

    std::vector<std::string> envStrings;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // An inherited setting is dropped (19 is the length of the name with its equals sign), so
        // the peer gets the directory from the options or none at all.
        if (strncmp(*entry, "BINDER_SERVICE_DIR=", 19) != 0) envStrings.emplace_back(*entry);
    }
    if (!options.serviceDir.empty())
        envStrings.push_back("BINDER_SERVICE_DIR=" + options.serviceDir);
    std::vector<char*> envp;
    for (std::string& entry : envStrings) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 lack the close-on-exec flag, so 0, 1 and 3 survive the exec while
    // their high-numbered sources close.
    posix_spawn_file_actions_adddup2(&actions, childIn.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, childOut.get(), STDOUT_FILENO);
    if (child3.ok()) posix_spawn_file_actions_adddup2(&actions, child3.get(), 3);

    std::unique_ptr<Peer> peer(new Peer());
    const int error =
            posix_spawn(&peer->mPid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn() returns the error number itself, so errno is not consulted.
    if (error != 0) {
        fprintf(stderr, "peer %s: posix_spawn: %s\n", options.role.c_str(), strerror(error));
        return nullptr;
    }
    peer->mStdin = std::move(parentIn);
    peer->mStdout = std::move(parentOut);
    return peer;
}

Peer::~Peer() {
    stop();
}

bool Peer::readLine(std::string* line, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Buffered text is served first, even after the output has ended. If one read brings
        // "READY\nRES", this call returns "READY" and "RES" waits for the rest of its line.
        const size_t end = mPending.find('\n');
        if (end != std::string::npos) {
            *line = mPending.substr(0, end);
            mPending.erase(0, end + 1);
            return true;
        }
        if (!mStdout.ok()) return false;
        // The time left is worked out anew on each turn, so signals and partial lines do not
        // extend the deadline.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd pfd{mStdout.get(), POLLIN, 0};
        const int ready = poll(&pfd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        char buffer[4096];
        const ssize_t n = read(mStdout.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Closing on the end or an error makes the next turn, and later calls without a
            // buffered line, return false at once.
            mStdout.reset();
            continue;
        }
        mPending.append(buffer, static_cast<size_t>(n));
    }
}

bool Peer::waitForLine(const std::string& expected, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        // All the lines share one deadline, and those that do not match are discarded.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readLine(&line, left)) return false;
        if (line == expected) return true;
    }
}

int Peer::stop(std::chrono::milliseconds timeout) {
    // A second call returns the recorded code, and a process id that was already reaped, and may
    // be in use again, is not waited for or signalled.
    if (mReaped || mPid <= 0) return mExitCode;
    closeInput();
    // A pidfd becomes readable when the process ends: the wait is on that event, bounded.
    UniqueFd process(static_cast<int>(syscall(SYS_pidfd_open, mPid, 0)));
    bool ended = false;
    if (process.ok()) {
        pollfd pfd{process.get(), POLLIN, 0};
        int ready;
        do {
            ready = poll(&pfd, 1, static_cast<int>(timeout.count()));
        } while (ready < 0 && errno == EINTR);
        // The poll only reports the end; the waitpid() below still has to collect the status.
        ended = ready == 1;
    } else {
        // No pidfd (an older kernel, or valgrind, which does not know the call): the exit is
        // looked for every 10 ms instead, within the same bound.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        int status = 0;
        for (;;) {
            const pid_t reaped = waitpid(mPid, &status, WNOHANG);
            if (reaped == mPid) return reap(status);
            if (reaped < 0 && errno != EINTR) break;
            if (std::chrono::steady_clock::now() >= deadline) break;
            usleep(10 * 1000);
        }
    }
    if (!ended) {
        fprintf(stderr, "peer %d did not finish in time: killed\n", static_cast<int>(mPid));
        ::kill(mPid, SIGKILL);
    }
    int status = 0;
    // This wait has no timeout, as the process has either ended or been sent SIGKILL.
    while (waitpid(mPid, &status, 0) < 0) {
        if (errno != EINTR) return mExitCode;
    }
    return reap(status);
}

int Peer::reap(int status) {
    mReaped = true;
    // An exit with code 2 gives 2, and an end by SIGKILL, signal 9, gives -9.
    if (WIFEXITED(status)) mExitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) mExitCode = -WTERMSIG(status);
    return mExitCode;
}

}  // namespace panelmode::bench
