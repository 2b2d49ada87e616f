// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The processes of the kernel suite, on the platform's libbinder over the kernel's binder
// driver: a host that owns the panel and serves the service on its binder thread pool, a
// reporting client with or without a thread pool of its own, the permission controller that a
// host's dump asks, a process that dumps the host as a given uid, and a probe that tells when a
// servicemanager has become the context manager. They take commands on standard input and say
// what happens on standard output ("READY", "CALLBACK <value>", "DONE <command>"), their log
// lines mirrored there.

#define LOG_TAG "PanelTest"

#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/ProcessState.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <panelmode/PanelKinds.h>
#include <panelmode/PanelMode.h>
#include <panelmode/PanelNotify.h>

#include "LogCapture.h"
#include "PanelModeService.h"
#include "RoleIo.h"
#include "SelfUidPermissionController.h"
#include "TestRoles.h"

namespace {

using android::sp;
using android::String16;
using panelmode::test::commandLoop;
using panelmode::test::say;

// A kind that the host refuses with a log line of its own: once that line is out, the host has
// handled every report of the same client before it (one-way calls from one process to one
// object are delivered in order).
constexpr int kSyncKind = 99;

void printCallback(int value) {
    say("CALLBACK " + std::to_string(value));
}

bool notify(const std::string& source, int state) {
    if (source == "view") {
        panelmode::iPanelNotifyViewVideoState(state);
    } else if (source == "texture") {
        panelmode::iPanelNotifyTextureVideoState(state);
    } else if (source == "single") {
        panelmode::iPanelNotifySfSingleLayer(state);
    } else {
        return false;
    }
    return true;
}

// Forks; the child runs `child` and exits with 0 through exit(), so that the library's exit
// handler runs in it. Says "CHILD <exit code>", "CHILD SIGNAL <n>" or "CHILD HUNG" (after 20 s,
// when the child is killed).
bool forkAndWait(void (*child)()) {
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        child();
        exit(0);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) break;
        if (done < 0 || std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            say("CHILD HUNG");
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(status)) {
        say("CHILD " + std::to_string(WEXITSTATUS(status)));
    } else {
        say("CHILD SIGNAL " + std::to_string(WTERMSIG(status)));
    }
    return true;
}

}  // namespace

// Succeeds once a servicemanager is the driver's context manager. A process that reached for
// the context manager while none was there keeps it as dead, so every try is a process of its
// own.
TEST_ROLE(kernel_sm_probe) {
    sp<android::IBinder> manager = android::ProcessState::self()->getContextObject(nullptr);
    return manager != nullptr && manager->pingBinder() == android::NO_ERROR ? 0 : 1;
}

TEST_ROLE(kernel_permission) {
    panelmode::test::exitWhenInputCloses();
    const android::status_t added = android::defaultServiceManager()->addService(
            String16("permission"), sp<panelmode::test::SelfUidPermissionController>::make());
    if (added != android::NO_ERROR) {
        say("FAILED " + std::to_string(added));
        return 1;
    }
    android::ProcessState::self()->startThreadPool();
    say("READY");
    panelmode::test::waitUntilExit();
}

TEST_ROLE(kernel_host) {
    panelmode::test::LogCapture::instance().mirrorTo(STDOUT_FILENO);
    panelmode::PanelMode* mode = panelmode::PanelMode::getInstance();
    mode->registerVideoCallback(printCallback);
    android::ProcessState::self()->startThreadPool();
    say("READY");
    return commandLoop([&](const std::string& line) {
        std::istringstream in(line);
        std::string verb, source;
        int state = 0;
        in >> verb;
        if (verb == "notify" && in >> source >> state) return notify(source, state);
        return false;
    });
}

// kernel_client pool|nopool: a reporting process, with a binder thread pool or without one
// (the README's reporter: a process that only reports).
TEST_ROLE(kernel_client) {
    if (args.size() != 1 || (args[0] != "pool" && args[0] != "nopool")) return 64;
    panelmode::test::LogCapture::instance().mirrorTo(STDOUT_FILENO);
    if (args[0] == "pool") android::ProcessState::self()->startThreadPool();
    say("READY");
    return commandLoop([](const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        in >> verb;
        if (verb == "sync") {
            if (PanelModeService::waitForPendingReports(20000) !=
                PanelModeService::ReportOutcome::kSent) {
                return false;
            }
            sp<panelmode::IPanelService> service = PanelModeService::getPanelModeService();
            if (service == nullptr) return false;
            service->setValue(kSyncKind, 0);
            return true;
        }
        if (verb == "burst") {
            // "burst N": N view reports, on and off by turns, starting with on.
            int count = 0;
            if (!(in >> count) || count <= 0) return false;
            for (int i = 0; i < count; ++i) panelmode::iPanelNotifyViewVideoState(i % 2 == 0);
            return true;
        }
        if (verb == "report-and-exit") {
            std::string source;
            int state = 0;
            if (!(in >> source >> state) || !notify(source, state)) return false;
            exit(0);
        }
        if (verb == "fork-report") {
            // Not the parent's state: should it reach the host, the host's state shows it.
            return forkAndWait([] { panelmode::iPanelNotifyTextureVideoState(0); });
        }
        if (verb == "fork-exit") {
            return forkAndWait([] {});
        }
        std::string source = verb;
        int state = 0;
        return in >> state && notify(source, state);
    });
}

// kernel_dumper UID: dumps the host's service as UID and prints what it got, then
// "STATUS <status>".
TEST_ROLE(kernel_dumper) {
    if (args.size() != 1) return 64;
    const uid_t uid = static_cast<uid_t>(std::stoul(args[0]));
    if (setgid(uid) != 0 || setuid(uid) != 0) {
        say("FAILED setuid");
        return 1;
    }
    sp<android::IBinder> binder =
            android::defaultServiceManager()->checkService(String16(panelmode::kPanelServiceName));
    if (binder == nullptr) {
        say("FAILED no service");
        return 1;
    }
    int fds[2];
    if (pipe(fds) != 0) return 1;
    android::Vector<String16> noArguments;
    const android::status_t status = binder->dump(fds[1], noArguments);
    close(fds[1]);
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t got = read(fds[0], buffer, sizeof(buffer));
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    close(fds[0]);
    panelmode::test::writeAll(STDOUT_FILENO, text);
    say("STATUS " + std::to_string(status));
    return 0;
}
