// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "panelmode-hostd"

#include "HostDaemon.h"

#include <binder/HostServiceDirectory.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/signalfd.h>
#include <time.h>
#include <unistd.h>
#include <utils/String16.h>
#include <utils/Vector.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include <panelmode/IPanelService.h>

#include "LineReader.h"
#include "PanelNames.h"

namespace panelmode::tools {

namespace {

// The last video state the callback heard: -1 before the first change.
std::atomic<int> sLastVideoState{-1};

// Where the callback's lines go: set by start() before the callback is registered, cleared by
// stop() after the library is down.
std::atomic<OutputQueue*> sOutput{nullptr};

// How long stop() lets queued output drain before it gives up on a reader that does not read.
constexpr std::chrono::milliseconds kDrainTimeout(1000);

void writeOut(const std::string& text) {
    OutputQueue* output = sOutput.load();
    if (output != nullptr) output->post(text);
}

// Runs on the thread that delivered the report: a binder thread, or a host thread.
void onVideoStateChanged(int state) {
    sLastVideoState = state;
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    tm local;
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof(stamp), "%H:%M:%S", &local);
    char line[96];
    snprintf(line, sizeof(line), "%s.%03ld video state: %s\n", stamp, now.tv_nsec / 1000000,
             state ? "ON" : "OFF");
    writeOut(line);
}

const char* kNodeNames[] = {"HBM", "CABC", "ACL", "COLOR"};

}  // namespace

HostDaemon::HostDaemon() : mOutput(STDOUT_FILENO) {
    sOutput = &mOutput;
}

HostDaemon::~HostDaemon() {
    sOutput = nullptr;
}

bool HostDaemon::start() {
    // SIGTERM and SIGINT arrive through a descriptor, so that shutdown runs on this thread, after
    // the current command. Blocked before any thread starts, so that every thread inherits it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    if (pthread_sigmask(SIG_BLOCK, &signals, nullptr) != 0) return false;
    mSignalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    if (mSignalFd < 0) {
        fprintf(stderr, "panelmode-hostd: signalfd: %s\n", strerror(errno));
        return false;
    }

    mMode = panelmode::PanelMode::getInstance();
    if (mMode == nullptr) {
        fprintf(stderr, "panelmode-hostd: the panel controller could not be created\n");
        return false;
    }
    // getInstance() logs a failed registration and goes on; a host that nobody can reach is of
    // no use, so the daemon stops here rather than report "ready".
    android::sp<android::IBinder> registered = android::defaultServiceManager()->checkService(
            android::String16(panelmode::kPanelServiceName));
    if (registered == nullptr || registered->localBinder() == nullptr) {
        fprintf(stderr,
                "panelmode-hostd: could not register the service \"%s\" (service directory %s); "
                "see the log above\n",
                panelmode::kPanelServiceName, android::host_binder::serviceDirectory().c_str());
        return false;
    }
    mMode->registerVideoCallback(onVideoStateChanged);
    android::ProcessState::self()->startThreadPool();
    return true;
}

bool HostDaemon::applyMode(const std::string& name) {
    auto mode = panelModeFromName(name);
    if (!mode) {
        writeOut("error: unknown mode '" + name + "' (" + panelModeNames() + ")\n");
        return false;
    }
    int result = mMode->setMode(*mode);
    writeOut(result == 0 ? "ok\n"
                         : "error: setMode failed: " + std::string(strerror(result)) + "\n");
    return result == 0;
}

bool HostDaemon::applyColor(const std::string& name) {
    auto color = panelColorFromName(name);
    if (!color) {
        writeOut("error: unknown color '" + name + "' (" + panelColorNames() + ")\n");
        return false;
    }
    int result = mMode->setColor(*color);
    writeOut(result == 0 ? "ok\n"
                         : "error: setColor failed: " + std::string(strerror(result)) + "\n");
    return result == 0;
}

void HostDaemon::printState() {
    std::ostringstream out;
    out << "nodes:";
    for (int id = panelmode::PARAM_HBM; id <= panelmode::PARAM_COLOR; ++id) {
        out << " " << kNodeNames[id] << "="
            << (mMode->isParamSupported(static_cast<panelmode::paramId_t>(id)) ? "supported"
                                                                               : "unsupported");
    }
    int video = sLastVideoState.load();
    out << "\nvideo: " << (video < 0 ? "none reported" : video ? "ON" : "OFF") << "\n";
    out << dumpService();
    writeOut(out.str());
}

std::string HostDaemon::dumpService() {
    // The service's own account of its state, as `dumpsys` would show it: a local call on the
    // binder this process registered, into a memory file read back afterwards (dump() writes
    // synchronously, so a pipe read by this same thread could fill up).
    android::sp<android::IBinder> binder = android::defaultServiceManager()->checkService(
            android::String16(panelmode::kPanelServiceName));
    if (binder == nullptr) return "dump: the service is not registered\n";
    int fd = memfd_create("panelmode-hostd-state", MFD_CLOEXEC);
    if (fd < 0) return std::string("dump: memfd_create: ") + strerror(errno) + "\n";
    android::status_t status = binder->dump(fd, android::Vector<android::String16>());
    std::string text;
    if (status != android::NO_ERROR) {
        text = "dump: status " + std::to_string(status) + "\n";
    } else {
        char buffer[4096];
        off_t offset = 0;
        for (;;) {
            ssize_t n = pread(fd, buffer, sizeof(buffer), offset);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            text.append(buffer, static_cast<size_t>(n));
            offset += n;
        }
        if (!text.empty() && text.back() != '\n') text += '\n';
    }
    close(fd);
    return text;
}

bool HostDaemon::handleCommand(const std::string& line) {
    std::istringstream in(line);
    std::string verb, argument, extra;
    in >> verb >> argument >> extra;
    if (verb.empty()) return true;
    if (verb == "quit" && argument.empty()) return false;
    if (verb == "state" && argument.empty()) {
        printState();
    } else if (verb == "mode" && !argument.empty() && extra.empty()) {
        applyMode(argument);
    } else if (verb == "color" && !argument.empty() && extra.empty()) {
        applyColor(argument);
    } else {
        writeOut("error: unknown command '" + line + "' (mode NAME, color NAME, state, quit)\n");
    }
    return true;
}

void HostDaemon::run() {
    // After the modes given on the command line, so that whoever waits for this line sees them.
    writeOut("panelmode-hostd: ready\n");
    LineReader input(STDIN_FILENO);
    bool inputOpen = true;
    for (;;) {
        pollfd fds[2] = {{mSignalFd, POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
        int rc = poll(fds, inputOpen ? 2 : 1, -1);
        if (rc < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[0].revents & POLLIN) {
            signalfd_siginfo info;
            if (read(mSignalFd, &info, sizeof(info)) == sizeof(info)) {
                fprintf(stderr, "panelmode-hostd: %s, stopping\n", strsignal(info.ssi_signo));
            }
            return;
        }
        if (inputOpen && (fds[1].revents & (POLLIN | POLLHUP))) {
            if (!input.readSome()) {
                // End of input: keep serving until a signal, as a daemon started without a
                // terminal would.
                inputOpen = false;
                continue;
            }
            std::string line;
            while (input.takeLine(&line)) {
                if (!handleCommand(line)) return;
            }
        }
    }
}

void HostDaemon::stop() {
    panelmode::PanelMode::freeInstance();
    mMode = nullptr;
    if (mSignalFd >= 0) close(mSignalFd);
    mSignalFd = -1;
    writeOut("panelmode-hostd: stopped\n");
    // Bounded: an output that nobody reads never holds the daemon up.
    mOutput.close(kDrainTimeout);
}

}  // namespace panelmode::tools
