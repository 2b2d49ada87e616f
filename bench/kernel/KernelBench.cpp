// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelBench"

// The library on the kernel's binder driver, in the kernel suite's guest, against a bare
// hand-written one-way BBinder service on the same driver, and with the figures that the host
// binder layer's panelmode_bench measures on the same paths (see bench/README.md):
//   BM_Kernel_Bare_OneWay          one-way calls (interface token, two int32) to a BBinder that
//                                  counts them; batches of 256, each acknowledged on a socket
//   BM_Kernel_LibraryOneWay        iPanelNotifyViewVideoState() to a panel host whose callback
//                                  counts (each report flips the state); acknowledged the same
//   BM_Kernel_OneWaySetValue       BpPanelService::setValue() to the same host (the path of
//                                  panelmode_bench's BM_OneWaySetValue)
//   BM_Kernel_Bare_ReportToCallback  one call until the BBinder has told this process
//   BM_Kernel_ReportToCallback     one report until the host's callback has told this process
//   BM_Kernel_Ping                 pingBinder() on the host's service
// The hosts are this program again in a role; a servicemanager must be the driver's context
// manager already.

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include <panelmode/IPanelService.h>
#include <panelmode/PanelKinds.h>
#include <panelmode/PanelMode.h>
#include <panelmode/PanelNotify.h>

#include "ChildProcess.h"
#include "LogHook.h"
#include "PanelModeService.h"
#include "RoleIo.h"
#include "TestRoles.h"
#include "support/Datagram.h"

namespace {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::String16;
using panelmode::test::ChildProcess;
using panelmode::test::UniqueFd;

constexpr int kPeerFd = 3;
constexpr size_t kBatch = 256;
constexpr char kBareName[] = "panelmode_bench_bare";
constexpr char kBareInterface[] = "panelmode.bench.IBare";
constexpr std::chrono::seconds kTimeout(30);

// How a host acknowledges: every `batch` calls, with the count so far.
std::atomic<uint64_t> sBatch{kBatch};
std::atomic<uint64_t> sCount{0};

void acknowledge() {
    const uint64_t count = sCount.fetch_add(1) + 1;
    if (count % sBatch.load() == 0) {
        panelmode::bench::sendDatagram(kPeerFd, &count, sizeof(count));
    }
}

// The bare service: what a one-way service written by hand on libbinder does at least.
class BareService : public android::BBinder {
protected:
    android::status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply,
                                 uint32_t flags) override {
        if (code != FIRST_CALL_TRANSACTION) return BBinder::onTransact(code, data, reply, flags);
        if (!data.enforceInterface(String16(kBareInterface))) return android::PERMISSION_DENIED;
        int32_t kind = 0;
        int32_t state = 0;
        if (data.readInt32(&kind) != android::NO_ERROR ||
            data.readInt32(&state) != android::NO_ERROR) {
            return android::BAD_VALUE;
        }
        acknowledge();
        return android::NO_ERROR;
    }
};

// Both hosts take "batch N" (acknowledge every N calls from now on, counting from 0).
int serve() {
    android::ProcessState::self()->startThreadPool();
    panelmode::test::say("READY");
    return panelmode::test::commandLoop([](const std::string& line) {
        std::istringstream in(line);
        std::string verb;
        uint64_t batch = 0;
        if (!(in >> verb >> batch) || verb != "batch" || batch == 0) return false;
        sBatch.store(batch);
        sCount.store(0);
        return true;
    });
}

}  // namespace

TEST_ROLE(kbench_bare) {
    panelmode::test::discardLogLines(ANDROID_LOG_DEBUG);
    if (android::defaultServiceManager()->addService(
                String16(kBareName), sp<BareService>::make()) != android::NO_ERROR) {
        return 1;
    }
    return serve();
}

TEST_ROLE(kbench_host) {
    panelmode::test::discardLogLines(ANDROID_LOG_DEBUG);
    panelmode::PanelMode::getInstance()->registerVideoCallback([](int) { acknowledge(); });
    return serve();
}

namespace {

struct Peer {
    std::unique_ptr<ChildProcess> process;
    UniqueFd socket;
    sp<IBinder> binder;
};

std::unique_ptr<Peer> startPeer(const char* role, const char* name) {
    auto peer = std::make_unique<Peer>();
    UniqueFd theirs;
    if (!panelmode::bench::makeSeqpacketPair(&peer->socket, &theirs)) return nullptr;
    ChildProcess::Options options;
    options.fds = {{theirs.get(), kPeerFd}};
    peer->process = ChildProcess::spawnRole(role, {}, options);
    if (peer->process == nullptr || !peer->process->waitForOutput("READY\n", kTimeout)) {
        return nullptr;
    }
    panelmode::bench::setReceiveTimeout(peer->socket.get(), kTimeout);
    peer->binder = android::defaultServiceManager()->checkService(String16(name));
    return peer->binder != nullptr ? std::move(peer) : nullptr;
}

Peer* bare() {
    static std::unique_ptr<Peer> peer = startPeer("kbench_bare", kBareName);
    return peer.get();
}

Peer* host() {
    static std::unique_ptr<Peer> peer = startPeer("kbench_host", panelmode::kPanelServiceName);
    return peer.get();
}

// Sets the peer's batch (its count starts again from 0).
bool setBatch(Peer* peer, uint64_t batch) {
    const std::string command = "batch " + std::to_string(batch);
    const size_t before = peer->process->countOutput("DONE " + command + "\n");
    return peer->process->writeLine(command) &&
           peer->process->waitForOutput("DONE " + command + "\n", kTimeout, before + 1);
}

// Waits for the acknowledgement of `expected` calls in all; says what came instead.
bool receiveAck(benchmark::State& state, int fd, uint64_t expected) {
    uint64_t count = 0;
    const long got = panelmode::bench::receiveDatagram(fd, &count, sizeof(count));
    if (got == static_cast<long>(sizeof(count)) && count == expected) return true;
    const std::string error =
            got == static_cast<long>(sizeof(count))
                    ? "the peer acknowledged " + std::to_string(count) + " calls, not " +
                              std::to_string(expected)
                    : "no acknowledgement of " + std::to_string(expected) + " calls";
    state.SkipWithError(error.c_str());
    return false;
}

int sView = 0;       // the view state the host last heard of
int sBareState = 0;  // what the bare service was sent last (only to send what the host gets)

void bareCall(IBinder* binder) {
    Parcel data;
    data.writeInterfaceToken(String16(kBareInterface));
    data.writeInt32(panelmode::MSG_VIEW_VIDEO_STATE);
    data.writeInt32(sBareState ^= 1);
    binder->transact(IBinder::FIRST_CALL_TRANSACTION, data, nullptr, IBinder::FLAG_ONEWAY);
}

// Batches of one-way calls, each acknowledged; items per second by the wall clock.
template <typename Call>
void oneWay(benchmark::State& state, Peer* peer, Call call) {
    if (peer == nullptr || !setBatch(peer, kBatch)) {
        state.SkipWithError("the peer did not start");
        return;
    }
    uint64_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t i = 0; i < kBatch; ++i) call();
        sent += kBatch;
        if (!receiveAck(state, peer->socket.get(), sent)) return;
    }
    const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.counters["items_per_second"] = benchmark::Counter(
            seconds > 0 ? static_cast<double>(state.iterations() * kBatch) / seconds : 0);
}

template <typename Call>
void roundTrip(benchmark::State& state, Peer* peer, Call call) {
    if (peer == nullptr || !setBatch(peer, 1)) {
        state.SkipWithError("the peer did not start");
        return;
    }
    uint64_t sent = 0;
    for (auto _ : state) {
        call();
        if (!receiveAck(state, peer->socket.get(), ++sent)) return;
    }
}

void BM_Kernel_Bare_OneWay(benchmark::State& state) {
    Peer* peer = bare();
    oneWay(state, peer, [&] { bareCall(peer->binder.get()); });
}

void BM_Kernel_LibraryOneWay(benchmark::State& state) {
    oneWay(state, host(), [] { panelmode::iPanelNotifyViewVideoState(sView ^= 1); });
}

void BM_Kernel_OneWaySetValue(benchmark::State& state) {
    Peer* peer = host();
    sp<panelmode::IPanelService> service =
            peer != nullptr ? panelmode::IPanelService::asInterface(peer->binder) : nullptr;
    oneWay(state, peer, [&] { service->setValue(panelmode::MSG_VIEW_VIDEO_STATE, sView ^= 1); });
}

void BM_Kernel_Bare_ReportToCallback(benchmark::State& state) {
    Peer* peer = bare();
    roundTrip(state, peer, [&] { bareCall(peer->binder.get()); });
}

void BM_Kernel_ReportToCallback(benchmark::State& state) {
    roundTrip(state, host(), [] { panelmode::iPanelNotifyViewVideoState(sView ^= 1); });
}

void BM_Kernel_Ping(benchmark::State& state) {
    Peer* peer = host();
    if (peer == nullptr) {
        state.SkipWithError("the host did not start");
        return;
    }
    for (auto _ : state) {
        if (peer->binder->pingBinder() != android::NO_ERROR) {
            state.SkipWithError("ping failed");
            return;
        }
    }
}

}  // namespace

// The library's view state and the host's start off; the first report of each benchmark that
// reports flips it, as every later one does.
int main(int argc, char** argv) {
    signal(SIGPIPE, SIG_IGN);
    int exitCode = 0;
    if (panelmode::test::runRoleFromCommandLine(argc, argv, &exitCode)) _exit(exitCode);
    panelmode::test::discardLogLines(ANDROID_LOG_DEBUG);
    benchmark::RegisterBenchmark("BM_Kernel_Bare_OneWay", BM_Kernel_Bare_OneWay);
    benchmark::RegisterBenchmark("BM_Kernel_LibraryOneWay", BM_Kernel_LibraryOneWay);
    benchmark::RegisterBenchmark("BM_Kernel_OneWaySetValue", BM_Kernel_OneWaySetValue);
    benchmark::RegisterBenchmark("BM_Kernel_Bare_ReportToCallback",
                                 BM_Kernel_Bare_ReportToCallback);
    benchmark::RegisterBenchmark("BM_Kernel_ReportToCallback", BM_Kernel_ReportToCallback);
    benchmark::RegisterBenchmark("BM_Kernel_Ping", BM_Kernel_Ping);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fflush(stdout);
    _exit(0);
}
