// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include "server/ListenerChannel.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <utility>

#include <log/log.h>

#include "runtime/IoLoop.h"
#include "server/ServerConnection.h"

namespace android::binder_internal {

namespace {

constexpr int kMaxAcceptsPerEvent = 16;

// One descriptor kept open for the moment the process has no other: closed to accept a
// connection that would otherwise wait forever (and wake the loop each time), then opened
// again. Used by the I/O thread only.
base::unique_fd& reserveDescriptor() {
    static base::unique_fd* const sReserve =
            new base::unique_fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    return *sReserve;
}

bool outOfDescriptors(int error) {
    return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

ListenerChannel::ListenerChannel(base::unique_fd fd, sp<BBinder> target, std::string serviceName)
    : mFd(std::move(fd)), mTarget(std::move(target)), mServiceName(std::move(serviceName)) {
    reserveDescriptor();
    // Ticks drive the retries after an exhaustion.
    IoLoop::instance().holdTicks();
}

ListenerChannel::~ListenerChannel() {
    IoLoop::instance().releaseTicks();
}

void ListenerChannel::onEvent(uint32_t /*epollEvents*/) {
    acceptWaiting();
}

void ListenerChannel::onTick(int64_t /*nowMs*/) {
    if (!mExhausted) return;
    if (mAcceptedInTick && !mFailedInTick) {
        // A whole tick of accepting without running out again: the episode is over. A process
        // that hovers at its limit (one descriptor freed, one connection accepted, out again)
        // stays in one episode instead of logging a pair of lines each time.
        ALOGI("accepting connections to '%s' again (%u refused while out of descriptors)",
              mServiceName.c_str(), mRefused);
        mExhausted = false;
        mRefused = 0;
        return;
    }
    mAcceptedInTick = false;
    mFailedInTick = false;
    IoLoop::instance().resume(channelId());
    acceptWaiting();
}

void ListenerChannel::acceptWaiting() {
    for (int i = 0; i < kMaxAcceptsPerEvent; ++i) {
        base::unique_fd connection(
                accept4(mFd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        if (!connection.ok()) {
            const int error = errno;
            if (error == EINTR || error == ECONNABORTED) continue;
            if (error == EAGAIN || error == EWOULDBLOCK) break;
            if (outOfDescriptors(error)) {
                refuseWaiting(error);
                return;
            }
            ALOGE("cannot accept a connection to '%s': %s", mServiceName.c_str(), strerror(error));
            return;
        }
        if (mExhausted) mAcceptedInTick = true;
        if (!reserveDescriptor().ok())
            reserveDescriptor().reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
        ucred credentials{};
        socklen_t length = sizeof(credentials);
        if (getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) {
            ALOGE("refusing a connection to '%s': no peer credentials: %s", mServiceName.c_str(),
                  strerror(errno));
            continue;
        }
        auto server = std::make_shared<ServerConnection>(
                std::move(connection), mTarget, mServiceName, credentials.pid, credentials.uid);
        server->start();
    }
}

void ListenerChannel::refuseWaiting(int error) {
    if (!mExhausted) {
        ALOGE("cannot accept connections to '%s': %s; refusing new clients until a descriptor "
              "is free",
              mServiceName.c_str(), strerror(error));
        mExhausted = true;
    }
    mFailedInTick = true;
    // With the reserve descriptor the waiting clients are told at once instead of waiting.
    base::unique_fd& reserve = reserveDescriptor();
    for (int i = 0; i < kMaxAcceptsPerEvent && reserve.ok(); ++i) {
        reserve.reset();
        base::unique_fd refused(accept4(mFd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        const bool took = refused.ok();
        refused.reset();
        reserve.reset(open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!took) break;
        ++mRefused;
    }
    // Until a descriptor frees, the socket is not watched: the next tick tries again.
    IoLoop::instance().pause(channelId());
}

}  // namespace android::binder_internal
