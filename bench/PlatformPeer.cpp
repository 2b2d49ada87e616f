// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelBench"

#include "PlatformPeer.h"

#include <errno.h>
#include <string.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "PanelMessage.h"
#include "support/Datagram.h"

namespace panelmode::bench {

using namespace platform_peer;

#ifdef PANELMODE_PLATFORM_PEER
namespace {

// Applies to each of the three processes separately, as start() waits for one READY before it
// spawns the next.
constexpr std::chrono::seconds kStartTimeout{20};
// Has to cover a whole batch, not one call: run() gets a single answer after the driver has done
// all `count` operations.
constexpr std::chrono::seconds kCommandTimeout{30};

}  // namespace
#endif

PlatformPeer& PlatformPeer::instance() {
    static PlatformPeer* const sInstance = new PlatformPeer();  // ended by shutdown()
    return *sInstance;
}

// Decided at build time. Without PANELMODE_PLATFORM_PEER, start() returns false and so does every
// run().
bool PlatformPeer::available() {
#ifdef PANELMODE_PLATFORM_PEER
    return true;
#else
    return false;
#endif
}

// Starts the two hosts first and the driver last, so both have announced themselves before the
// process that calls them exists. Called through run(), which remembers the outcome.
bool PlatformPeer::start() {
#ifdef PANELMODE_PLATFORM_PEER
    const std::string program = PANELMODE_PLATFORM_PEER;
    mCountDir = std::make_unique<test::TempDir>("panelmode-bench-rpc-count");
    mPanelDir = std::make_unique<test::TempDir>("panelmode-bench-rpc-panel");
    if (mCountDir->path().empty() || mPanelDir->path().empty()) return false;
    // Only the first pair links this process with the driver. The other two join the driver
    // directly to the count host and the panel host, so acknowledgements and callbacks do not pass
    // through here; their ends are mere locals, needed until the children have inherited them.
    UniqueFd commandsTheirs, ackOurs, ackTheirs, callbackOurs, callbackTheirs;
    if (!makeSeqpacketPair(&mCommands, &commandsTheirs) ||
        !makeSeqpacketPair(&ackOurs, &ackTheirs) ||
        !makeSeqpacketPair(&callbackOurs, &callbackTheirs) ||
        !setReceiveTimeout(mCommands.get(), kCommandTimeout)) {
        fprintf(stderr, "platform peer: cannot make its sockets: %s\n", strerror(errno));
        return false;
    }
    // The peer is a separate executable, so the role travels on its command line: the count host
    // gets "--role", its role name and then the batch size. Returns null, after a message, unless
    // the child prints READY in time.
    auto spawnRole =
            [&](const char* role, const std::vector<std::string>& args, const std::string& dir,
                std::vector<std::pair<int, int>> fds) -> std::unique_ptr<test::ChildProcess> {
        test::ChildProcess::Options options;
        options.env = {{"BINDER_SERVICE_DIR", dir}};
        options.fds = std::move(fds);
        options.mergeStderr = false;
        std::vector<std::string> argv = {"--role", role};
        argv.insert(argv.end(), args.begin(), args.end());
        auto child = test::ChildProcess::spawn(program, argv, options);
        if (child == nullptr) {
            fprintf(stderr, "%s: cannot start %s: %s\n", role, program.c_str(), strerror(errno));
            return nullptr;
        }
        if (!child->waitForLine("READY", kStartTimeout)) {
            fprintf(stderr, "%s: not ready after %lld s\n", role,
                    static_cast<long long>(kStartTimeout.count()));
            return nullptr;
        }
        return child;
    };
    mCountHost = spawnRole(kCountHostRole, {std::to_string(kCountBatch)}, mCountDir->path(),
                           {{ackTheirs.get(), 3}});
    if (mCountHost == nullptr) return false;
    mPanelHost = spawnRole(kPanelHostRole, {std::to_string(setValueDatagramSize())},
                           mPanelDir->path(), {{callbackTheirs.get(), 3}});
    if (mPanelHost == nullptr) return false;
    // The driver needs both hosts, but BINDER_SERVICE_DIR names one directory: the panel host's
    // goes in the environment and the count host's as an argument.
    mDriver = spawnRole(kDriverRole, {mCountDir->path()}, mPanelDir->path(),
                        {{commandsTheirs.get(), kCommandFd},
                         {ackOurs.get(), kAckFd},
                         {callbackOurs.get(), kCallbackFd}});
    return mDriver != nullptr;
#else
    return false;
#endif
}

// Blocks until the driver answers for the whole batch. `elapsedNs` may be null and is written only
// on success.
bool PlatformPeer::run(Operation operation, uint32_t count, uint64_t* elapsedNs) {
    // The first call starts the processes. A failure is kept in mFailed, so later calls return
    // false at once instead of waiting through the start timeouts again.
    if (!mStarted && !mFailed) {
        mStarted = start();
        mFailed = !mStarted;
    }
    if (!mStarted) return false;
    // Command and Result cross the socket as raw struct bytes, so both programs must be built with
    // the same layout for them.
    const Command command{operation, count};
    Result result{};
    // Comparing with the full size makes a timeout, a closed socket and a short datagram all count
    // as no answer.
    if (!sendDatagram(mCommands.get(), &command, sizeof(command)) ||
        receiveDatagram(mCommands.get(), &result, sizeof(result)) !=
                static_cast<long>(sizeof(result))) {
        fprintf(stderr, "platform peer: the driver did not answer\n");
        return false;
    }
    if (result.status != 0) {
        fprintf(stderr, "platform peer: operation %u failed: %d\n", operation, result.status);
        return false;
    }
    if (elapsedNs != nullptr) *elapsedNs = result.elapsedNs;
    return true;
}

// Stops the driver before the hosts it calls, and removes the directories once no process uses
// them. With mStarted cleared, a later run() would start everything again, unless an earlier start
// had failed.
void PlatformPeer::shutdown() {
    for (std::unique_ptr<test::ChildProcess>* child : {&mDriver, &mPanelHost, &mCountHost}) {
        if (*child != nullptr) (*child)->stop(std::chrono::seconds(5));
        child->reset();
    }
    mCommands.reset();
    mCountDir.reset();
    mPanelDir.reset();
    mStarted = false;
}

}  // namespace panelmode::bench
