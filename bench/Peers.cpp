// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelBench"

#include "Peers.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <utils/String16.h>

#include "BenchRoles.h"
#include "PanelMessage.h"
#include "PanelNodes.h"
#include "support/Datagram.h"

namespace panelmode::bench {

namespace {

// Bounds the wait for READY in startLink(); kReplyTimeout goes on each link's socket instead, for
// the waits after the start.
constexpr std::chrono::seconds kStartTimeout{20};
constexpr std::chrono::seconds kReplyTimeout{10};

}  // namespace

Peers& Peers::instance() {
    static Peers* const sInstance = new Peers();  // ended by shutdown(), never destroyed
    return *sInstance;
}

Peers::Peers()
    : mMessageSize(setValueDatagramSize()),
      mClientDir(std::make_unique<test::TempDir>("panelmode-bench-client")) {}

// Fills `*slot` only once the peer has printed READY. Each earlier return leaves the slot as it
// was, which is null for every caller here, so a failed start is not remembered and the next
// accessor call tries again.
PeerLink* Peers::startLink(std::unique_ptr<PeerLink>* slot, const char* role,
                           const std::vector<std::string>& args, const std::string& serviceDir) {
    auto link = std::make_unique<PeerLink>();
    UniqueFd theirs;
    // Only this process's end gets the receive timeout; the end the peer inherits is left as made.
    if (!makeSeqpacketPair(&link->socket, &theirs) ||
        !setReceiveTimeout(link->socket.get(), kReplyTimeout)) {
        fprintf(stderr, "%s: cannot make its socket: %s\n", role, strerror(errno));
        return nullptr;
    }
    // Its output carries READY only; what it has to say goes to this program's standard error.
    test::ChildProcess::Options options;
    options.env = {{"BINDER_SERVICE_DIR", serviceDir}};
    options.fds = {{theirs.get(), 3}};
    options.mergeStderr = false;
    link->peer = test::ChildProcess::spawnRole(role, args, options);
    if (link->peer == nullptr) {
        fprintf(stderr, "%s: cannot start: %s\n", role, strerror(errno));
        return nullptr;
    }
    if (!link->peer->waitForLine("READY", kStartTimeout)) {
        fprintf(stderr, "%s: not ready after %lld s\n", role,
                static_cast<long long>(kStartTimeout.count()));
        return nullptr;
    }
    *slot = std::move(link);
    return slot->get();
}

PeerLink* Peers::panelHost() {
    if (mPanelHost != nullptr) return mPanelHost.get();
    return startLink(&mPanelHost, kPanelHostRole, {std::to_string(mMessageSize)},
                     mClientDir->path());
}

// Reuses the running host only for the same batch size, since the host takes it as a start
// argument: asking for 16 and then 64 replaces the host, and pointers returned earlier dangle.
// `*service` is written on success only.
PeerLink* Peers::countHost(size_t batch, android::sp<IPanelService>* service) {
    if (mCountHost == nullptr || mCountBatch != batch) {
        // Host and proxy go together, because the proxy refers to an object in the process being
        // replaced. If the new start fails, both stay empty and the next call begins afresh.
        mCountHost.reset();
        mCountService.clear();
        auto dir = std::make_unique<test::TempDir>("panelmode-bench-count");
        if (dir->path().empty()) return nullptr;
        const std::string path = dir->path();
        if (startLink(&mCountHost, kCountHostRole, {std::to_string(batch)}, path) == nullptr) {
            return nullptr;
        }
        // startLink() creates the PeerLink itself, so the directory can be handed over only now;
        // until here the local `dir` keeps it alive. `path` was copied earlier because `dir` is
        // null after the move.
        mCountHost->dir = std::move(dir);
        mCountBatch = batch;
        // The count host registered under its own directory, not the one this process normally
        // uses, so the lookup has to run inside this scope.
        test::ScopedServiceDir scoped(path);
        android::sp<android::IBinder> binder = android::defaultServiceManager()->checkService(
                android::String16(kPanelServiceName));
        mCountService = IPanelService::asInterface(binder);
        // A host without a proxy must not stay in the slot: mCountBatch already matches, so the
        // next call would return it with a null service.
        if (mCountService == nullptr) {
            fprintf(stderr, "count-host: no '%s' in %s\n", kPanelServiceName, path.c_str());
            mCountHost.reset();
            return nullptr;
        }
    }
    *service = mCountService;
    return mCountHost.get();
}

PeerLink* Peers::rawEcho() {
    if (mRawEcho != nullptr) return mRawEcho.get();
    return startLink(&mRawEcho, kRawEchoRole, {std::to_string(mMessageSize)}, mClientDir->path());
}

// The batch is recorded before the start succeeds. That is enough, because reuse also requires a
// non-null mRawSink.
PeerLink* Peers::rawSink(size_t batch) {
    if (mRawSink != nullptr && mSinkBatch == batch) return mRawSink.get();
    mRawSink.reset();
    mSinkBatch = batch;
    return startLink(&mRawSink, kRawSinkRole, {std::to_string(mMessageSize), std::to_string(batch)},
                     mClientDir->path());
}

PanelMode* Peers::localPanel() {
    if (mLocalPanel != nullptr) return mLocalPanel;
    if (!makeModeNodes()) return nullptr;
    mLocalDir = std::make_unique<test::TempDir>("panelmode-bench-local");
    if (mLocalDir->path().empty()) return nullptr;
    // Must be in force before getInstance(), so that the registration lands in mLocalDir rather
    // than beside the panel host's.
    test::ScopedServiceDir scoped(mLocalDir->path());
    mLocalPanel = PanelMode::getInstance();
    for (const paramId_t id : {PARAM_HBM, PARAM_CABC, PARAM_ACL}) {
        if (!mLocalPanel->isParamSupported(id)) {
            fprintf(stderr, "node %s is not writable\n", nodePath(id).c_str());
            return nullptr;
        }
    }
    return mLocalPanel;
}

// Must be the last use of this object: mClientDir stays null afterwards, and clientServiceDir()
// and the accessors that start peers there dereference it.
void Peers::shutdown() {
    mCountService.clear();
    // The proxy is already released, so no reference to the count host's object outlives its
    // process here. Resetting each link also drops its socket and, for the count host, its service
    // directory.
    for (std::unique_ptr<PeerLink>* link : {&mPanelHost, &mCountHost, &mRawEcho, &mRawSink}) {
        if (*link != nullptr && (*link)->peer != nullptr) {
            (*link)->peer->stop(std::chrono::seconds(5));
        }
        link->reset();
    }
    if (mLocalPanel != nullptr) {
        PanelMode::freeInstance();
        mLocalPanel = nullptr;
        // The node directory is the build's, which tests and tools use too.
        removeModeNodes();
    }
    // The directories go last, after the peers and the local instance that registered in them.
    mLocalDir.reset();
    mClientDir.reset();
}

}  // namespace panelmode::bench
