// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Large one-way calls crossing processes: 1 MiB calls through the host binder layer to a host
// whose handler only counts them, against the same bytes sent in 64 KiB datagrams on a raw
// AF_UNIX SOCK_SEQPACKET socket to a process that counts them. Both peers acknowledge every
// kLargeBatch calls on their fd 3, and are this program again in a role of this file:
//   bulk-host BATCH        registers a counting object as "bulk" in its BINDER_SERVICE_DIR
//   raw-bulk-sink BATCH    counts the 1 MiB messages (16 datagrams each) of fd 3

#define LOG_TAG "PanelBench"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

#include <ChildProcess.h>
#include <LogHook.h>
#include <RoleIo.h>
#include <TempDir.h>
#include <TestRoles.h>

#include "Benchmarks.h"
#include "support/Datagram.h"

namespace panelmode::bench {

namespace {

constexpr int kPeerFd = 3;
constexpr char kBulkHostRole[] = "bulk-host";
constexpr char kRawBulkSinkRole[] = "raw-bulk-sink";
constexpr char kBulkService[] = "bulk";
// A call of the largest size a message may have, and the datagrams the wire cuts it into.
constexpr size_t kLargeCall = 1024 * 1024;
constexpr size_t kDatagram = 64 * 1024;
constexpr size_t kDatagramsPerCall = kLargeCall / kDatagram;
constexpr size_t kLargeBatch = 16;
constexpr std::chrono::seconds kStartTimeout{20};
constexpr std::chrono::seconds kReplyTimeout{10};

size_t batchArgument(const std::vector<std::string>& args) {
    return args.size() == 1 ? static_cast<size_t>(strtoull(args[0].c_str(), nullptr, 10)) : 0;
}

// bulk-host: counts the calls it runs, with nothing else to do per call.
class CountingObject : public android::BBinder {
public:
    explicit CountingObject(size_t batch) : mBatch(batch) {}

protected:
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags) override {
        if (code != android::IBinder::FIRST_CALL_TRANSACTION) {
            return BBinder::onTransact(code, data, reply, flags);
        }
        const uint64_t count = mCount.fetch_add(1) + 1;
        if (count % mBatch == 0) sendDatagram(kPeerFd, &count, sizeof(count));
        return android::NO_ERROR;
    }

private:
    const size_t mBatch;
    std::atomic<uint64_t> mCount{0};
};

int bulkHost(const std::vector<std::string>& args) {
    const size_t batch = batchArgument(args);
    if (batch == 0) return 2;
    test::discardLogLines(ANDROID_LOG_DEBUG);
    test::exitWhenInputCloses();
    android::sp<CountingObject> object = new CountingObject(batch);
    if (android::defaultServiceManager()->addService(android::String16(kBulkService), object) !=
        android::NO_ERROR) {
        return 1;
    }
    android::ProcessState::self()->startThreadPool();
    test::announceReady();
    test::waitUntilExit();
}

int rawBulkSink(const std::vector<std::string>& args) {
    const size_t batch = batchArgument(args);
    if (batch == 0) return 2;
    test::exitWhenInputCloses();
    test::announceReady();
    std::vector<uint8_t> buffer(kDatagram + 64);
    uint64_t datagrams = 0;
    for (;;) {
        const long n = receiveDatagram(kPeerFd, buffer.data(), buffer.size());
        if (n <= 0) return n == 0 ? 0 : 1;
        if (++datagrams % (kDatagramsPerCall * batch) == 0) {
            const uint64_t calls = datagrams / kDatagramsPerCall;
            if (!sendDatagram(kPeerFd, &calls, sizeof(calls))) return 1;
        }
    }
}

const test::RoleRegistrar kRoles[] = {
        {kBulkHostRole, bulkHost},
        {kRawBulkSinkRole, rawBulkSink},
};

// One peer of this file's benchmarks, started on first use and kept for the program's life.
struct LargePeer {
    std::unique_ptr<test::TempDir> dir;
    std::unique_ptr<test::ChildProcess> process;
    UniqueFd socket;
    android::sp<android::IBinder> service;  // bulk-host's object
};

std::unique_ptr<LargePeer> startPeer(const char* role) {
    auto peer = std::make_unique<LargePeer>();
    peer->dir = std::make_unique<test::TempDir>("panelmode-bench-large");
    UniqueFd theirs;
    if (peer->dir->path().empty() || !makeSeqpacketPair(&peer->socket, &theirs) ||
        !setReceiveTimeout(peer->socket.get(), kReplyTimeout)) {
        return nullptr;
    }
    test::ChildProcess::Options options;
    options.env = {{"BINDER_SERVICE_DIR", peer->dir->path()}};
    options.fds = {{theirs.get(), 3}};
    options.mergeStderr = false;
    peer->process = test::ChildProcess::spawnRole(role, {std::to_string(kLargeBatch)}, options);
    if (peer->process == nullptr || !peer->process->waitForLine("READY", kStartTimeout)) {
        fprintf(stderr, "%s: did not start\n", role);
        return nullptr;
    }
    if (strcmp(role, kBulkHostRole) == 0) {
        test::ScopedServiceDir scoped(peer->dir->path());
        peer->service =
                android::defaultServiceManager()->checkService(android::String16(kBulkService));
        if (peer->service == nullptr) return nullptr;
    }
    return peer;
}

LargePeer* peer(const char* role) {
    static std::unique_ptr<LargePeer> sHost;  // never destroyed: the program _exits its peers
    static std::unique_ptr<LargePeer> sSink;
    std::unique_ptr<LargePeer>& slot = strcmp(role, kBulkHostRole) == 0 ? sHost : sSink;
    if (slot == nullptr) slot = startPeer(role);
    return slot.get();
}

bool receiveCount(int fd, uint64_t expected) {
    uint64_t count = 0;
    return receiveDatagram(fd, &count, sizeof(count)) == static_cast<long>(sizeof(count)) &&
           count == expected;
}

// Calls (MiB) per second by the wall clock, over the timed loop.
void reportRate(benchmark::State& state, std::chrono::steady_clock::time_point start) {
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double calls = static_cast<double>(state.iterations()) * kLargeBatch;
    state.counters["items_per_second"] = benchmark::Counter(seconds > 0 ? calls / seconds : 0);
}

}  // namespace

void BM_OneWayLargeCalls(benchmark::State& state) {
    LargePeer* host = peer(kBulkHostRole);
    if (host == nullptr) {
        state.SkipWithError("the bulk host did not start");
        return;
    }
    static uint64_t sSent = 0;
    std::vector<uint8_t> payload(kLargeCall, 0x5a);
    android::Parcel data;
    data.write(payload.data(), payload.size());
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t i = 0; i < kLargeBatch; ++i) {
            // A full outgoing queue fails the call at once (as the driver fails one when the
            // receiver's space is used up): the sender tries again once the host has taken some.
            while (host->service->transact(android::IBinder::FIRST_CALL_TRANSACTION, data, nullptr,
                                           android::IBinder::FLAG_ONEWAY) != android::NO_ERROR) {
                std::this_thread::sleep_for(std::chrono::microseconds(50));
            }
        }
        sSent += kLargeBatch;
        if (!receiveCount(host->socket.get(), sSent)) {
            state.SkipWithError("the host did not acknowledge the batch");
            break;
        }
    }
    reportRate(state, start);
}

void BM_Baseline_SeqpacketLargeOneWay(benchmark::State& state) {
    LargePeer* sink = peer(kRawBulkSinkRole);
    if (sink == nullptr) {
        state.SkipWithError("the raw sink did not start");
        return;
    }
    static uint64_t sSent = 0;
    std::vector<uint8_t> datagram(kDatagram, 0x5a);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t i = 0; i < kLargeBatch * kDatagramsPerCall; ++i) {
            if (!sendDatagram(sink->socket.get(), datagram.data(), datagram.size())) {
                state.SkipWithError("send failed");
                return;
            }
        }
        sSent += kLargeBatch;
        if (!receiveCount(sink->socket.get(), sSent)) {
            state.SkipWithError("the sink did not acknowledge the batch");
            break;
        }
    }
    reportRate(state, start);
}

}  // namespace panelmode::bench
