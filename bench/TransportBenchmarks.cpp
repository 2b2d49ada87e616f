// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Reports crossing processes: one-way throughput counted at the host, and a report's round
// trip through the host's callback; each against the same traffic on a raw AF_UNIX
// SOCK_SEQPACKET socket between two processes.

#define LOG_TAG "PanelBench"

#include <stdint.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <vector>

#include <binder/IBinder.h>
#include <binder/IInterface.h>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelMode.h>
#include <panelmode/PanelNotify.h>

#include "AllocationCounter.h"
#include "Benchmarks.h"
#include "Peers.h"
#include "support/Datagram.h"

namespace panelmode::bench {

namespace {

// The view state each host of this process last heard of; both start off. Every report
// flips it, so that each one changes the combined state and runs the host's callback.
int sCountHostView = 0;
int sPanelHostView = 0;

// Waits for the acknowledgement that the peer has handled `expected` calls in all.
bool receiveAck(int fd, uint64_t expected) {
    uint64_t count = 0;
    return receiveDatagram(fd, &count, sizeof(count)) == static_cast<long>(sizeof(count)) &&
           count == expected;
}

// Items per second by the wall clock, over the timed loop.
class ItemRate {
public:
    ItemRate() : mStart(std::chrono::steady_clock::now()) {}
    void report(benchmark::State& state, size_t itemsPerIteration) const {
        const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - mStart).count();
        const double items =
                static_cast<double>(state.iterations()) * static_cast<double>(itemsPerIteration);
        state.counters["items_per_second"] = benchmark::Counter(seconds > 0 ? items / seconds : 0);
    }

private:
    std::chrono::steady_clock::time_point mStart;
};

// Drops whatever a peer sent that nobody read (nothing, unless an earlier run failed).
void drain(int fd) {
    uint8_t buffer[64 * 1024];
    while (recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
    }
}

}  // namespace

void BM_OneWaySetValue(benchmark::State& state) {
    android::sp<IPanelService> service;
    PeerLink* host = Peers::instance().countHost(kOneWayBatch, &service);
    if (host == nullptr) {
        state.SkipWithError("the counting host did not start");
        return;
    }
    static uint64_t sSent = 0;  // across runs: the host's count goes on
    uint64_t allocations = 0;
    ItemRate rate;
    {
        AllocationCount count;
        for (auto _ : state) {
            for (size_t i = 0; i < kOneWayBatch; ++i) {
                sCountHostView ^= 1;
                service->setValue(MSG_VIEW_VIDEO_STATE, sCountHostView);
            }
            sSent += kOneWayBatch;
            if (!receiveAck(host->socket.get(), sSent)) {
                state.SkipWithError("the host did not acknowledge the batch");
                break;
            }
        }
        allocations = count.count();
    }
    rate.report(state, kOneWayBatch);
    // Per call, on the sending thread.
    if (AllocationCount::available()) {
        state.counters["allocs_per_call"] =
                benchmark::Counter(static_cast<double>(allocations) / kOneWayBatch,
                                   benchmark::Counter::kAvgIterations);
    } else {
        state.SetLabel("allocations not counted in this build");
    }
}

void BM_Baseline_SeqpacketOneWay(benchmark::State& state) {
    PeerLink* sink = Peers::instance().rawSink(kOneWayBatch);
    if (sink == nullptr) {
        state.SkipWithError("the raw sink did not start");
        return;
    }
    static uint64_t sSent = 0;
    std::vector<uint8_t> message(Peers::instance().messageSize(), 0);
    ItemRate rate;
    for (auto _ : state) {
        for (size_t i = 0; i < kOneWayBatch; ++i) {
            if (!sendDatagram(sink->socket.get(), message.data(), message.size())) {
                state.SkipWithError("send failed");
                return;
            }
        }
        sSent += kOneWayBatch;
        if (!receiveAck(sink->socket.get(), sSent)) {
            state.SkipWithError("the sink did not acknowledge the batch");
            break;
        }
    }
    rate.report(state, kOneWayBatch);
}

void BM_ReportToCallback(benchmark::State& state) {
    PeerLink* host = Peers::instance().panelHost();
    if (host == nullptr) {
        state.SkipWithError("the panel host did not start");
        return;
    }
    const size_t size = Peers::instance().messageSize();
    std::vector<uint8_t> buffer(64 * 1024);
    drain(host->socket.get());
    for (auto _ : state) {
        sPanelHostView ^= 1;
        iPanelNotifyViewVideoState(sPanelHostView);
        int32_t value = -1;
        const long n = receiveDatagram(host->socket.get(), buffer.data(), buffer.size());
        if (n == static_cast<long>(size)) memcpy(&value, buffer.data(), sizeof(value));
        if (value != sPanelHostView) {
            state.SkipWithError("the host's callback did not report the new state");
            break;
        }
    }
}

void BM_Ping(benchmark::State& state) {
    android::sp<IPanelService> service;
    if (Peers::instance().countHost(kOneWayBatch, &service) == nullptr) {
        state.SkipWithError("the counting host did not start");
        return;
    }
    android::sp<android::IBinder> binder = android::IInterface::asBinder(service);
    for (auto _ : state) {
        if (binder->pingBinder() != android::NO_ERROR) {
            state.SkipWithError("the host did not answer the ping");
            break;
        }
    }
}

void BM_Baseline_SeqpacketPingPong(benchmark::State& state) {
    PeerLink* echo = Peers::instance().rawEcho();
    if (echo == nullptr) {
        state.SkipWithError("the raw echo did not start");
        return;
    }
    const size_t size = Peers::instance().messageSize();
    std::vector<uint8_t> message(size, 0);
    std::vector<uint8_t> buffer(64 * 1024);
    for (auto _ : state) {
        if (!sendDatagram(echo->socket.get(), message.data(), size) ||
            receiveDatagram(echo->socket.get(), buffer.data(), buffer.size()) !=
                    static_cast<long>(size)) {
            state.SkipWithError("the echo did not answer");
            break;
        }
    }
}

}  // namespace panelmode::bench
