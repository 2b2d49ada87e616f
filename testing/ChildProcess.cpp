// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelTesting"

#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits.h>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "RoleIo.h"

// Starts real processes for tests and talks to them through pipes. start(), startRole() and
// spawnRole() end in spawn(), which prepares descriptors, environment, arguments and signal state,
// then launches the program and a reader thread. That thread runs readLoop(), which appends the
// child's output to mOutput under mLock and signals mChanged; the wait and read methods sleep on
// that condition until their text or the end of output is there. The exit methods reap the process
// at most once and record it in mReaped, after which the pid is no longer used.
extern char** environ;

namespace panelmode::test {

namespace {

size_t countOccurrences(const std::string& haystack, const std::string& needle) {
    // An empty needle is found at every position and the search would advance by 0, so the loop
    // below would never end.
    if (needle.empty()) return 0;
    size_t count = 0;
    for (size_t pos = haystack.find(needle); pos != std::string::npos;
         pos = haystack.find(needle, pos + needle.size())) {
        ++count;
    }
    return count;
}

// The command that starts every child, from PANELMODE_TEST_EMULATOR: an absolute path and its
// arguments, separated by spaces. A cross build sets it when the kernel cannot run the build's
// programs by itself (an aarch64 build under qemu-user where binfmt_misc has no entry for it).
// Empty when unset.
std::vector<std::string> emulatorCommand() {
    std::vector<std::string> words;
    const char* value = getenv("PANELMODE_TEST_EMULATOR");
    if (value == nullptr) return words;
    std::istringstream in(value);
    // Splits at any whitespace and knows no quoting, so "/opt/emu -L /sysroot" gives three words
    // and a path with a space in it cannot be given.
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

bool makePipe(UniqueFd* readEnd, UniqueFd* writeEnd) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    readEnd->reset(fds[0]);
    writeEnd->reset(fds[1]);
    return true;
}

// The descriptors a child gets, each first duplicated to a close-on-exec number at or above
// `kFirstHigh`, so that no dup2 of the spawn actions meets a descriptor already in place.
class ChildDescriptors {
public:
    static constexpr int kFirstHigh = 10;

    // Keeps a duplicate of `fd`, so the caller may close its own right after. Swapping 3 and 4
    // shows the need for the high numbers: the copies become, say, 10 and 11, and dup2(10, 4) then
    // dup2(11, 3) work, whereas dup2(3, 4) would destroy the old 4 before it was copied. On
    // failure errno is fcntl's.
    bool add(int fd, int target) {
        UniqueFd high(fcntl(fd, F_DUPFD_CLOEXEC, kFirstHigh));
        if (!high.ok()) return false;
        mEnds.emplace_back(std::move(high), target);
        return true;
    }
    void addTo(posix_spawn_file_actions_t* actions) const {
        for (const auto& [fd, target] : mEnds) {
            // dup2 clears close-on-exec on the target only, so the child's program sees the target
            // numbers while the high copies vanish at exec.
            posix_spawn_file_actions_adddup2(actions, fd.get(), target);
        }
    }

private:
    std::vector<std::pair<UniqueFd, int>> mEnds;
};

// The parent's environment, with the overrides replacing entries of the same name.
std::vector<std::string> childEnvironment(const Environment& env) {
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        // An entry without '=' counts as a name as a whole, since find() then gives npos.
        // Comparing whole names keeps an override of PATH from removing PATH_EXTRA.
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& [key, value] : env) overridden = overridden || key == name;
        if (!overridden) envStrings.push_back(entry);
    }
    for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);
    return envStrings;
}

ChildProcess::Options withEnvironment(const Environment& env) {
    ChildProcess::Options options;
    options.env = env;
    return options;
}

// The pointers lead into the strings themselves, so `strings` must outlive the result and not be
// changed meanwhile. The closing null is how posix_spawn finds the end of argv and envp.
std::vector<char*> pointersTo(std::vector<std::string>* strings) {
    std::vector<char*> pointers;
    for (auto& s : *strings) pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

std::string selfExecutable() {
    char buffer[PATH_MAX];
    // readlink() writes no terminator; asking for one byte less than the buffer leaves room for
    // the one added below.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return {};
    buffer[n] = '\0';
    return buffer;
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& path,
                                                  const std::vector<std::string>& args,
                                                  const Environment& env) {
    return spawn(path, args, withEnvironment(env));
}

std::unique_ptr<ChildProcess> ChildProcess::startRole(const std::string& role,
                                                      const std::vector<std::string>& args,
                                                      const Environment& env) {
    return spawnRole(role, args, withEnvironment(env));
}

std::unique_ptr<ChildProcess> ChildProcess::spawnRole(const std::string& role,
                                                      const std::vector<std::string>& args,
                                                      const Options& options) {
    std::vector<std::string> all = {"--role", role};
    all.insert(all.end(), args.begin(), args.end());
    return spawn(selfExecutable(), all, options);
}

std::unique_ptr<ChildProcess> ChildProcess::spawn(const std::string& path,
                                                  const std::vector<std::string>& args,
                                                  const Options& options) {
    // ctest says PANELMODE_SPAWNS_HELPERS=0 to a test program that is not declared to start
    // helpers (SPAWNS_HELPERS in cmake/PanelmodeTesting.cmake); a run that cannot start them
    // would not skip it.
    const char* declared = getenv("PANELMODE_SPAWNS_HELPERS");
    if (declared != nullptr && strcmp(declared, "0") == 0) {
        fprintf(stderr,
                "ChildProcess: cannot start %s: this test program is not declared "
                "SPAWNS_HELPERS\n",
                path.c_str());
        errno = EPERM;
        return nullptr;
    }
    for (const auto& [fd, target] : options.fds) {
        // Numbers 0 to 2 are the standard streams set up below. From 10 on lie the high copies: a
        // target of 10 could overwrite a copy that a later dup2 still has to read.
        if (target <= STDERR_FILENO || target >= ChildDescriptors::kFirstHigh) {
            errno = EINVAL;
            return nullptr;
        }
    }
    UniqueFd parentIn, parentOut;
    ChildDescriptors childFds;
    {
        // The inner scope closes this process's original child ends once they are duplicated. The
        // duplicates in childFds go when spawn() returns; a write end left open here would keep
        // the reader from ever seeing the end of the output.
        UniqueFd childIn, childOut;
        const bool ready =
                (options.stdinFd >= 0 ? childFds.add(options.stdinFd, STDIN_FILENO)
                                      : makePipe(&childIn, &parentIn) &&
                                                childFds.add(childIn.get(), STDIN_FILENO)) &&
                makePipe(&parentOut, &childOut) && childFds.add(childOut.get(), STDOUT_FILENO) &&
                (!options.mergeStderr || childFds.add(childOut.get(), STDERR_FILENO));
        if (!ready) return nullptr;
    }
    for (const auto& [fd, target] : options.fds) {
        if (!childFds.add(fd, target)) return nullptr;
    }

    std::vector<std::string> envStrings = childEnvironment(options.env);
    std::vector<char*> envp = pointersTo(&envStrings);
    std::vector<std::string> argStrings = emulatorCommand();
    argStrings.push_back(path);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // posix_spawn() does not search PATH, so the first word must be a usable path: the emulator
    // when one is set, with the real program as its argument, otherwise `path` itself.
    const std::string program = argStrings.front();
    std::vector<char*> argv = pointersTo(&argStrings);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    childFds.addTo(&actions);

    // The child starts with default signal dispositions and an empty mask, whatever this
    // process blocked or ignored, but for the signals it is to keep ignored.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    // A signal taken out of the set is not reset to its default, so one that this process ignores
    // stays ignored through exec.
    for (int signal : options.keepIgnored) sigdelset(&all, signal);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // posix_spawn() returns its error number instead of setting errno, so it is stored here,
        // after the destroy calls that might change errno.
        errno = rc;
        return nullptr;
    }

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->mPid = pid;
    child->mStdin = std::move(parentIn);
    // The thread uses the raw pointer, which is valid because the object stays at its heap address
    // and the destructor joins the thread. Moving parentOut makes the thread the sole owner of the
    // read end.
    child->mReader = std::thread([raw = child.get(), fd = std::move(parentOut)]() mutable {
        raw->readLoop(std::move(fd));
    });
    return child;
}

// Killing comes before joining because the reader returns only at the end of the output, which a
// running child would hold open. Until it is reaped, a dead child keeps its pid, so the signal
// cannot hit another process.
ChildProcess::~ChildProcess() {
    if (!mReaped && mPid > 0) {
        ::kill(mPid, SIGKILL);
        int status;
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeInput();
    if (mReader.joinable()) mReader.join();
}

void ChildProcess::readLoop(UniqueFd fd) {
    char buffer[4096];
    for (;;) {
        // Reads without holding mLock, so other threads can examine the output while this one
        // blocks. A read error other than EINTR is treated like the end of the output.
        ssize_t n = read(fd.get(), buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(mLock);
        mOutput.append(buffer, static_cast<size_t>(n));
        mChanged.notify_all();
    }
    fd.reset();
    std::lock_guard<std::mutex> guard(mLock);
    mEof = true;
    mChanged.notify_all();
}

bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                 size_t times) const {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] {
        // The end of output also ends the wait, hence the second count: with `times` 2 and one
        // match at the end, the wait succeeds but the result is false. Text counts from the start
        // of the output, including lines that readLine() has already returned.
        return countOccurrences(mOutput, text) >= times || mEof;
    }) && countOccurrences(mOutput, text) >= times;
}

size_t ChildProcess::countOutput(const std::string& text) const {
    std::lock_guard<std::mutex> guard(mLock);
    return countOccurrences(mOutput, text);
}

bool ChildProcess::waitForEndOfOutput(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] { return mEof; });
}

std::string ChildProcess::output() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mOutput;
}

bool ChildProcess::readLine(std::string* line, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mLock);
    size_t end = std::string::npos;
    mChanged.wait_for(lock, timeout, [&] {
        // With "a\nbc\n" the first call finds the line end at 1, returns "a" and moves mLineStart
        // to 2; the next finds 4 and returns "bc". Searching before testing mEof still delivers
        // complete lines after the child has closed its output. A last piece without a line end is
        // not returned, and mLineStart stays put.
        end = mOutput.find('\n', mLineStart);
        return end != std::string::npos || mEof;
    });
    if (end == std::string::npos) return false;
    *line = mOutput.substr(mLineStart, end - mLineStart);
    mLineStart = end + 1;
    return true;
}

bool ChildProcess::waitForLine(const std::string& expected, std::chrono::milliseconds timeout) {
    // One deadline covers all lines, so a child that keeps printing other lines cannot extend the
    // wait. Lines that do not match are consumed, and later readLine() calls do not see them.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string line;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !readLine(&line, left)) return false;
        if (line == expected) return true;
    }
}

bool ChildProcess::writeLine(const std::string& line) {
    return mStdin.ok() && writeAll(mStdin.get(), line + "\n");
}

void ChildProcess::closeInput() {
    mStdin.reset();
}

bool ChildProcess::kill(int signal) {
    // Once the child is reaped, the system may give its pid to another process, so no signal is
    // sent then.
    return !mReaped && ::kill(mPid, signal) == 0;
}

std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    // The status can be collected only once; a later call gets an empty result, just as on
    // timeout.
    if (mReaped) return std::nullopt;
    // A pidfd turns the end of the process into an event that poll can wait for.
    UniqueFd pidfd(static_cast<int>(syscall(SYS_pidfd_open, mPid, 0)));
    if (pidfd.ok()) {
        pollfd pfd{pidfd.get(), POLLIN, 0};
        int rc;
        do {
            rc = poll(&pfd, 1, static_cast<int>(timeout.count()));
        } while (rc < 0 && errno == EINTR);
        if (rc == 0) return std::nullopt;
    }
    int status = 0;
    pid_t r;
    do {
        // poll() only reports the end; waitpid() collects the status and frees the pid. After a
        // successful poll it returns without waiting.
        r = waitpid(mPid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != mPid) return std::nullopt;
    mReaped = true;
    return status;
}

std::optional<int> ChildProcess::waitExitCode(std::chrono::milliseconds timeout) {
    auto status = waitExit(timeout);
    if (!status) return std::nullopt;
    // An exit with code 3 gives 3, an end by SIGKILL (signal 9) gives -9.
    if (WIFEXITED(*status)) return WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) return -WTERMSIG(*status);
    return std::nullopt;
}

int ChildProcess::stop(std::chrono::milliseconds timeout) {
    closeInput();
    std::optional<int> code = waitExitCode(timeout);
    // An empty code can also mean that the process was reaped earlier; mReaped tells that from a
    // timeout, and stop() then returns -1 without killing.
    if (!code && !mReaped) {
        fprintf(stderr, "process %d did not finish in time: killed\n", static_cast<int>(mPid));
        kill(SIGKILL);
        // A killed process ends at once; the bound only keeps a stuck kernel from hanging us.
        code = waitExitCode(std::chrono::seconds(30));
    }
    return code.value_or(-1);
}

}  // namespace panelmode::test
