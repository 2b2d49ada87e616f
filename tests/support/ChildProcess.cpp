/*
 * Starts programs as children of a test, feeds their standard input and collects what they print.
 * start() connects two pipes and spawns the program, then a reader thread runs readLoop(), which
 * appends to mOutput under mLock and signals mChanged. The waiting and counting methods look at
 * that shared text under the same lock, and mEof tells them that no more will come. waitExit()
 * collects the exit status once and sets mReaped, after which the pid is no longer used. The
 * destructor kills a child that was not reaped and joins the reader.
 */
#include "ChildProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <limits.h>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sstream>

extern char** environ;

namespace panelmode::testing {

namespace {

// Counts matches that do not overlap, as each search resumes behind the last match: "aa" is found
// twice in "aaaa" and once in "aaa". An empty needle is turned away first, since find() would
// match it at the same position for ever.
size_t countOccurrences(const std::string& haystack, const std::string& needle) {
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
    // Extraction skips runs of whitespace, so no empty words arise. Quotes have no special
    // meaning: a path with a space in it would be split.
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

}  // namespace

std::string selfExecutable() {
    char buffer[PATH_MAX];
    // readlink() adds no terminator, so one byte is kept back for it. The result is empty when the
    // link cannot be read.
    ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
    if (n <= 0) return {};
    buffer[n] = '\0';
    return buffer;
}

// Runs this same executable again, with "--role" and the role ahead of the caller's arguments.
std::unique_ptr<ChildProcess> ChildProcess::startRole(const std::string& role,
                                                      const std::vector<std::string>& args,
                                                      const Environment& env) {
    std::vector<std::string> all = {"--role", role};
    all.insert(all.end(), args.begin(), args.end());
    return start(selfExecutable(), all, env);
}

std::unique_ptr<ChildProcess> ChildProcess::start(const std::string& path,
                                                  const std::vector<std::string>& args,
                                                  const Environment& env) {
    int out[2];
    int in[2];
    // O_CLOEXEC keeps these descriptors out of other programs started meanwhile. A stray copy of
    // the write end would hold back the end of output.
    if (pipe2(out, O_CLOEXEC) != 0) return nullptr;
    if (pipe2(in, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return nullptr;
    }

    // Environment: the parent's, with the overrides replacing entries of the same name.
    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        std::string name = entry.substr(0, entry.find('='));
        bool overridden = false;
        // Compares names, not whole entries: with an override of A to 2, the inherited "A=1" is
        // dropped here and "A=2" is added below.
        for (const auto& [key, value] : env) overridden = overridden || key == name;
        if (!overridden) envStrings.push_back(entry);
    }
    for (const auto& [key, value] : env) envStrings.push_back(key + "=" + value);

    std::vector<char*> envp;
    // The array points into envStrings, which must not change from here until the spawn. The same
    // holds for argv and argStrings.
    for (auto& s : envStrings) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argStrings = emulatorCommand();
    argStrings.push_back(path);
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    // With an emulator command of "/opt/emu -x" and a path of /bin/t, argv becomes /opt/emu, -x,
    // /bin/t and then the arguments, and /opt/emu is what runs. Without one it is the path itself.
    // posix_spawn() does not search PATH.
    const std::string program = argStrings.front();
    std::vector<char*> argv;
    for (auto& s : argStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // dup2 leaves close-on-exec off on the copies, so the child keeps descriptors 0 to 2 while the
    // originals close. Output and errors share one pipe and so arrive as a single text.
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDERR_FILENO);

    // The child starts with default signal dispositions and an empty mask, whatever the test
    // process blocked.
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t all;
    sigfillset(&all);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    // The signal sets above take effect only if these flags name them.
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The parent gives up the child's ends. If it kept out[1], readLoop() would never see the end
    // of output.
    close(in[0]);
    close(out[1]);
    if (rc != 0) {
        close(in[1]);
        close(out[0]);
        // posix_spawn() returns its error instead of setting errno. It is stored after the calls
        // to close(), which may change errno themselves.
        errno = rc;
        return nullptr;
    }

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    child->mPid = pid;
    child->mStdin = in[1];
    int readFd = out[0];
    // The raw pointer stays good when the unique_ptr is moved, and the destructor joins the thread
    // before the object goes. The thread owns readFd and closes it.
    child->mReader = std::thread([raw = child.get(), readFd] { raw->readLoop(readFd); });
    return child;
}

ChildProcess::~ChildProcess() {
    // Once reaped, the pid may belong to another process, so it must not be signalled. Killing
    // comes before the join because the reader runs until the output pipe's write end is closed.
    if (!mReaped && mPid > 0) {
        ::kill(mPid, SIGKILL);
        int status;
        while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    closeInput();
    if (mReader.joinable()) mReader.join();
}

void ChildProcess::readLoop(int fd) {
    char buffer[4096];
    for (;;) {
        // Reads without the lock, so that a silent child does not block those who ask for the
        // output so far.
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        std::lock_guard<std::mutex> guard(mLock);
        mOutput.append(buffer, static_cast<size_t>(n));
        mChanged.notify_all();
    }
    close(fd);
    std::lock_guard<std::mutex> guard(mLock);
    // Set after the last append, so whoever sees mEof also sees the complete output.
    mEof = true;
    mChanged.notify_all();
}

// The end of output also ends the wait, as more matches cannot come; hence the second count, which
// tells success from a child that stopped printing too early. The lock is still held there, so the
// text is the one the wait saw.
bool ChildProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout,
                                 size_t times) const {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] {
        return countOccurrences(mOutput, text) >= times || mEof;
    }) && countOccurrences(mOutput, text) >= times;
}

size_t ChildProcess::countOutput(const std::string& text) const {
    std::lock_guard<std::mutex> guard(mLock);
    return countOccurrences(mOutput, text);
}

// Reports the end of the output, not of the process: a child may close its output and run on.
bool ChildProcess::waitForEndOfOutput(std::chrono::milliseconds timeout) const {
    std::unique_lock<std::mutex> lock(mLock);
    return mChanged.wait_for(lock, timeout, [&] { return mEof; });
}

std::string ChildProcess::output() const {
    std::lock_guard<std::mutex> guard(mLock);
    return mOutput;
}

bool ChildProcess::writeLine(const std::string& line) {
    if (mStdin < 0) return false;
    std::string text = line + "\n";
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(mStdin, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        // A pipe may take part of the text: if 4 of 10 bytes went out, the next round sends the
        // other 6.
        p += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// The child reads end of file once it has consumed what was written. The -1 makes a second call
// harmless and lets writeLine() refuse.
void ChildProcess::closeInput() {
    if (mStdin >= 0) {
        close(mStdin);
        mStdin = -1;
    }
}

bool ChildProcess::kill(int signal) {
    return !mReaped && ::kill(mPid, signal) == 0;
}

// Gives the raw wait status, and gives it once: a later call returns nullopt, as do a timeout and
// a failed waitpid().
std::optional<int> ChildProcess::waitExit(std::chrono::milliseconds timeout) {
    if (mReaped) return std::nullopt;
    // A pidfd turns the end of the process into an event that poll can wait for.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, mPid, 0));
    if (pidfd >= 0) {
        pollfd pfd{pidfd, POLLIN, 0};
        int rc;
        do {
            rc = poll(&pfd, 1, static_cast<int>(timeout.count()));
        } while (rc < 0 && errno == EINTR);
        close(pidfd);
        // A result of 0 means that the time ran out. Nothing was reaped, so a later call can still
        // collect the status.
        if (rc == 0) return std::nullopt;
    }
    int status = 0;
    pid_t r;
    do {
        r = waitpid(mPid, &status, 0);
    } while (r < 0 && errno == EINTR);
    if (r != mPid) return std::nullopt;
    mReaped = true;
    return status;
}

// Folds both ways of ending into one number: exit(3) gives 3, death by SIGKILL gives -9. Exit
// codes are never negative, so the two cannot be confused.
std::optional<int> ChildProcess::waitExitCode(std::chrono::milliseconds timeout) {
    auto status = waitExit(timeout);
    if (!status) return std::nullopt;
    if (WIFEXITED(*status)) return WEXITSTATUS(*status);
    if (WIFSIGNALED(*status)) return -WTERMSIG(*status);
    return std::nullopt;
}

}  // namespace panelmode::testing
