// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The processes of panelmode_platform_peer (PlatformPeerProtocol.h): the library's hosts and a
// reporting client on the platform's own libbinder, the services registered with the stand-in
// service manager (RpcServer over unix sockets, RpcSession clients).

#define LOG_TAG "PanelBench"

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <log/log.h>
#include <utils/String16.h>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelMode.h>
#include <panelmode/PanelNotify.h>

#include "PlatformPeerProtocol.h"
#include "RoleIo.h"
#include "TempDir.h"
#include "TestRoles.h"
#include "support/Datagram.h"

namespace panelmode::bench {

namespace {

using namespace platform_peer;
using test::announceReady;
using test::exitWhenInputCloses;
using test::waitUntilExit;

constexpr int kHostFd = 3;  // a host's socket to the driver
constexpr size_t kMaxDatagram = 64 * 1024;

bool parseSize(const std::vector<std::string>& args, size_t index, size_t* out) {
    if (index >= args.size()) return false;
    char* end = nullptr;
    const unsigned long long value = strtoull(args[index].c_str(), &end, 10);
    if (end == args[index].c_str() || *end != '\0' || value == 0 || value > kMaxDatagram) {
        return false;
    }
    *out = static_cast<size_t>(value);
    return true;
}

// What the callbacks of a host use; set before the callback is registered. The arbiter runs one
// callback at a time.
std::vector<uint8_t> sNotification;
size_t sBatch = 0;
std::atomic<uint64_t> sCallbacks{0};

void notifyDriver(int state) {
    const int32_t value = state;
    memcpy(sNotification.data(), &value, sizeof(value));
    if (!sendDatagram(kHostFd, sNotification.data(), sNotification.size())) {
        ALOGE("cannot tell the driver: %d", state);
    }
}

void countReport(int /*state*/) {
    const uint64_t count = sCallbacks.fetch_add(1) + 1;
    if (count % sBatch == 0 && !sendDatagram(kHostFd, &count, sizeof(count))) {
        ALOGE("cannot acknowledge %llu reports", static_cast<unsigned long long>(count));
    }
}

// The RpcServer that the stand-in starts for the registration serves the reports: no thread
// pool to start.
[[noreturn]] void serveAsHost(VideoCallback callback) {
    exitWhenInputCloses();
    PanelMode* panel = PanelMode::getInstance();
    panel->registerVideoCallback(callback);
    announceReady();
    waitUntilExit();
}

int countHost(const std::vector<std::string>& args) {
    if (!parseSize(args, 0, &sBatch)) return 2;
    serveAsHost(countReport);
}

int panelHost(const std::vector<std::string>& args) {
    size_t size = 0;
    if (!parseSize(args, 0, &size) || size < sizeof(int32_t)) return 2;
    sNotification.assign(size, 0);
    serveAsHost(notifyDriver);
}

// The driver's state: the count host's service and what has been sent to it.
struct Driver {
    android::sp<android::IBinder> countBinder;
    android::sp<IPanelService> countService;
    uint64_t countSent = 0;
    int countView = 0;
    int panelView = 0;
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kMaxDatagram);

    int32_t oneWay(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            countView ^= 1;
            countService->setValue(MSG_VIEW_VIDEO_STATE, countView);
        }
        countSent += count;
        uint64_t acknowledged = 0;
        // One acknowledgement per batch of the host's: the last one counts them all.
        while (acknowledged < countSent) {
            if (receiveDatagram(kAckFd, &acknowledged, sizeof(acknowledged)) !=
                static_cast<long>(sizeof(acknowledged))) {
                return -1;
            }
        }
        return acknowledged == countSent ? 0 : -1;
    }

    int32_t reportToCallback(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            panelView ^= 1;
            iPanelNotifyViewVideoState(panelView);
            int32_t value = -1;
            const long n = receiveDatagram(kCallbackFd, buffer.data(), buffer.size());
            if (n >= static_cast<long>(sizeof(value))) memcpy(&value, buffer.data(), sizeof(value));
            if (value != panelView) return -1;
        }
        return 0;
    }

    int32_t ping(uint32_t count) {
        for (uint32_t i = 0; i < count; ++i) {
            const android::status_t status = countBinder->pingBinder();
            if (status != android::OK) return status;
        }
        return 0;
    }
};

int driver(const std::vector<std::string>& args) {
    if (args.empty()) return 2;
    exitWhenInputCloses();
    Driver state;
    {
        test::ScopedServiceDir countDir(args[0]);
        state.countBinder = android::defaultServiceManager()->checkService(
                android::String16(kPanelServiceName));
    }
    state.countService = IPanelService::asInterface(state.countBinder);
    if (state.countService == nullptr) {
        ALOGE("no count host in %s", args[0].c_str());
        return 1;
    }
    // The library's connection to the panel host, made before the first timed report.
    iPanelNotifySfSingleLayer(0);
    setReceiveTimeout(kAckFd, std::chrono::seconds(10));
    setReceiveTimeout(kCallbackFd, std::chrono::seconds(10));
    announceReady();
    for (;;) {
        Command command{};
        const long n = receiveDatagram(kCommandFd, &command, sizeof(command));
        if (n <= 0) waitUntilExit();
        Result result{};
        const auto start = std::chrono::steady_clock::now();
        switch (command.operation) {
            case kOneWaySetValue:
                result.status = state.oneWay(command.count);
                break;
            case kReportToCallback:
                result.status = state.reportToCallback(command.count);
                break;
            case kPing:
                result.status = state.ping(command.count);
                break;
            default:
                result.status = android::BAD_VALUE;
        }
        result.elapsedNs =
                static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - start)
                                              .count());
        if (!sendDatagram(kCommandFd, &result, sizeof(result))) return 1;
    }
}

const test::RoleRegistrar kRoles[] = {
        {kCountHostRole, countHost},
        {kPanelHostRole, panelHost},
        {kDriverRole, driver},
};

}  // namespace

}  // namespace panelmode::bench
