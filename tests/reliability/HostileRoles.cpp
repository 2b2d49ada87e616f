// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The processes of the hostile-peer suite (HostilePeerTest.cpp):
// - hostile_host KEY=VALUE...: registers a counting object as "hostile" and serves it; mirrors
//   its log lines to its output. Keys: slow_ms (each call sleeps so long), memory (the host's
//   incoming memory bound, set with the host-only call), nofile (RLIMIT_NOFILE), as_mb
//   (RLIMIT_AS). Commands: "stats" (says "STATS reports=R bulk=B violations=V hwm_kb=H
//   rss_kb=S cpu_ms=C"), "quit".
// - reporter SENDER: a well-behaved client. "send COUNT INTERVAL_MS" looks the service up if
//   it has no proxy yet, then sends COUNT one-way reports, timing each call, and says
//   "RESULT ok=O failed=F max_call_us=M lookup_us=L"; "quit".
// - bulk_flooder COUNT: sends COUNT one-way calls of 1 MiB each as fast as the layer takes
//   them and says "RESULT ok=O failed=F max_call_us=M"; then waits for "quit".
// - raw_peer MODE COUNT: misbehaves on raw sockets to the service and holds them until "quit":
//   unread_pings (one connection, COUNT two-way pings whose replies it never reads),
//   incomplete (COUNT connections, each sends 15 of the 16 datagrams of a 1 MiB message),
//   idle (COUNT connections that send nothing), flood (COUNT connections that send one-way
//   reports as fast as the host takes them, each its own sender numbered from 100).
//   Says "HELD n" once its connections are made and the sending is done (flood: started).

#define LOG_TAG "HostileRoles"

#include <binder/Binder.h>
#include <binder/HostBinderLimits.h>
#include <binder/IBinder.h>
#include <binder/IPCThreadState.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HostileProtocol.h"
#include "LogCapture.h"
#include "RawWire.h"
#include "RoleIo.h"
#include "TestRoles.h"
#include "UniqueFd.h"
#include "WireFormat.h"

namespace panelmode::test {
namespace {

using android::BBinder;
using android::IBinder;
using android::NO_ERROR;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using android::binder_internal::kMaxDataSize;
using android::binder_internal::kMaxFragmentPayload;
using android::binder_internal::MessageKind;
using android::binder_internal::UniqueFd;

int64_t monotonicMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// A line of /proc/self/status, in kB.
long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const size_t length = strlen(field);
    while (std::getline(status, line)) {
        if (line.compare(0, length, field) == 0) return std::atol(line.c_str() + length + 1);
    }
    return -1;
}

long cpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000L +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000L;
}

std::map<std::string, long> options(const std::vector<std::string>& args) {
    std::map<std::string, long> result;
    for (const std::string& arg : args) {
        const size_t equals = arg.find('=');
        if (equals != std::string::npos) {
            result[arg.substr(0, equals)] = std::atol(arg.c_str() + equals + 1);
        }
    }
    return result;
}

// hostile_host ----------------------------------------------------------------------------------

class CountingTarget : public BBinder {
public:
    explicit CountingTarget(long slowMs) : mSlowMs(slowMs) {}

    const String16& getInterfaceDescriptor() const override {
        static const String16* const sDescriptor = new String16(kHostileDescriptor);
        return *sDescriptor;
    }

    std::string stats() {
        std::lock_guard<std::mutex> guard(mLock);
        std::ostringstream out;
        out << "STATS reports=" << mReports << " bulk=" << mBulk << " violations=" << mViolations
            << " hwm_kb=" << statusKb("VmHWM:") << " rss_kb=" << statusKb("VmRSS:")
            << " cpu_ms=" << cpuMs() << "\n";
        return out.str();
    }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code == kReportCode) {
            const int32_t sender = data.readInt32();
            const int32_t sequence = data.readInt32();
            if (mSlowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(mSlowMs));
            std::lock_guard<std::mutex> guard(mLock);
            ++mReports;
            auto [it, first] = mNext.try_emplace(sender, 0);
            if (sequence != it->second) ++mViolations;
            it->second = sequence + 1;
            if (sender < kFirstFloodSender) {
                // Without allocating: this host may be out of memory on purpose.
                char line[96];
                const int length = snprintf(line, sizeof(line), "GOOD %d %d %lld\n", sender,
                                            sequence, static_cast<long long>(monotonicMs()));
                ssize_t written;
                do {
                    written = write(STDOUT_FILENO, line, static_cast<size_t>(length));
                } while (written < 0 && errno == EINTR);
            }
            return NO_ERROR;
        }
        if (code == kBulkCode) {
            if (mSlowMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(mSlowMs));
            std::lock_guard<std::mutex> guard(mLock);
            ++mBulk;
            return NO_ERROR;
        }
        return BBinder::onTransact(code, data, reply, flags);
    }

private:
    const long mSlowMs;
    std::mutex mLock;
    long mReports = 0;                 // guarded by mLock
    long mBulk = 0;                    // guarded by mLock
    long mViolations = 0;              // guarded by mLock
    std::map<int32_t, int32_t> mNext;  // guarded by mLock: the sequence due per sender
};

TEST_ROLE(hostile_host) {
    auto opts = options(args);
    if (opts.count("nofile") != 0) {
        rlimit limit{static_cast<rlim_t>(opts["nofile"]), static_cast<rlim_t>(opts["nofile"])};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
    }
    if (opts.count("as_mb") != 0) {
        const rlim_t bytes = static_cast<rlim_t>(opts["as_mb"]) * 1024 * 1024;
        rlimit limit{bytes, bytes};
        if (setrlimit(RLIMIT_AS, &limit) != 0) return 3;
    }
    test::LogCapture::instance().mirrorOnlyTo(STDOUT_FILENO);
    if (opts.count("memory") != 0) {
        android::host_binder::setIncomingMemoryLimit(static_cast<size_t>(opts["memory"]));
    }
    sp<CountingTarget> target = new CountingTarget(opts.count("slow_ms") ? opts["slow_ms"] : 0);
    if (android::defaultServiceManager()->addService(String16(kHostileName), target) != NO_ERROR) {
        return 2;
    }
    android::ProcessState::self()->startThreadPool();
    say(std::string(kHostReady) +
        " limit=" + std::to_string(android::host_binder::incomingMemoryLimit()) +
        " incomplete_ms=" + std::to_string(android::host_binder::incompleteMessageTimeout()) +
        "\n");
    return test::commandLoop([&](const std::string& command) {
        if (command != "stats") return false;
        say(target->stats());
        return true;
    });
}

// reporter --------------------------------------------------------------------------------------

TEST_ROLE(reporter) {
    if (args.size() != 1) return 64;
    const int32_t sender = std::atoi(args[0].c_str());
    sp<IBinder> service;
    int64_t lookupUs = 0;
    int32_t sequence = 0;
    return test::commandLoop([&](const std::string& command) {
        std::istringstream in(command);
        std::string verb;
        int count = 0;
        int intervalMs = 0;
        in >> verb >> count >> intervalMs;
        if (verb != "send") return false;
        long ok = 0;
        long failed = 0;
        int64_t maxCallUs = 0;
        for (int i = 0; i < count; ++i) {
            const auto start = std::chrono::steady_clock::now();
            if (service == nullptr) {
                service = android::defaultServiceManager()->checkService(String16(kHostileName));
                lookupUs = std::chrono::duration_cast<std::chrono::microseconds>(
                                   std::chrono::steady_clock::now() - start)
                                   .count();
            }
            status_t status = android::NO_INIT;
            if (service != nullptr) {
                Parcel data;
                data.writeInt32(sender);
                data.writeInt32(sequence);
                status = service->transact(kReportCode, data, nullptr, IBinder::FLAG_ONEWAY);
            }
            const int64_t us = std::chrono::duration_cast<std::chrono::microseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
            maxCallUs = std::max(maxCallUs, us);
            if (status == NO_ERROR) {
                ++ok;
                say("SENT " + std::to_string(sequence) + " " + std::to_string(monotonicMs()) +
                    "\n");
                ++sequence;
            } else {
                ++failed;
            }
            if (intervalMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
        }
        say("RESULT ok=" + std::to_string(ok) + " failed=" + std::to_string(failed) +
            " max_call_us=" + std::to_string(maxCallUs) + " lookup_us=" + std::to_string(lookupUs) +
            "\n");
        return true;
    });
}

// bulk_flooder ----------------------------------------------------------------------------------

TEST_ROLE(bulk_flooder) {
    if (args.size() != 1) return 64;
    const int count = std::atoi(args[0].c_str());
    sp<IBinder> service = android::defaultServiceManager()->checkService(String16(kHostileName));
    if (service == nullptr) return 2;
    std::vector<uint8_t> payload(kMaxDataSize - 64, 0x5a);
    long ok = 0;
    long failed = 0;
    int64_t maxCallUs = 0;
    for (int i = 0; i < count; ++i) {
        Parcel data;
        data.write(payload.data(), payload.size());
        const auto start = std::chrono::steady_clock::now();
        const status_t status = service->transact(kBulkCode, data, nullptr, IBinder::FLAG_ONEWAY);
        maxCallUs =
                std::max<int64_t>(maxCallUs, std::chrono::duration_cast<std::chrono::microseconds>(
                                                     std::chrono::steady_clock::now() - start)
                                                     .count());
        if (status == NO_ERROR) {
            ++ok;
        } else {
            // The connection's queue is full: the host takes its calls slower than they come.
            ++failed;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    say("RESULT ok=" + std::to_string(ok) + " failed=" + std::to_string(failed) +
        " max_call_us=" + std::to_string(maxCallUs) + "\n");
    return test::commandLoop([](const std::string&) { return false; });
}

// raw_peer --------------------------------------------------------------------------------------

UniqueFd connectRaw() {
    const char* directory = getenv("BINDER_SERVICE_DIR");
    if (directory == nullptr) return UniqueFd();
    return test::connectRaw(std::string(directory) + "/" + kHostileName, SOCK_NONBLOCK);
}

std::vector<uint8_t> datagram(MessageKind kind, uint32_t flags, uint32_t code, uint32_t sequence,
                              uint32_t total, uint32_t offset, const std::vector<uint8_t>& data) {
    return rawDatagram(static_cast<uint16_t>(kind), flags, code, sequence, total, offset,
                       static_cast<uint32_t>(data.size()), data);
}

// Sends without waiting: true when the datagram went out.
bool sendNow(int fd, const std::vector<uint8_t>& bytes) {
    ssize_t sent;
    do {
        sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    } while (sent < 0 && errno == EINTR);
    return sent == static_cast<ssize_t>(bytes.size());
}

// A one-way report of `sender`, in a datagram of its own.
std::vector<uint8_t> reportDatagram(int32_t sender, int32_t sequence) {
    Parcel data;
    data.writeInt32(sender);
    data.writeInt32(sequence);
    std::vector<uint8_t> bytes(data.data(), data.data() + data.dataSize());
    return datagram(MessageKind::kTransaction, IBinder::FLAG_ONEWAY, kReportCode,
                    static_cast<uint32_t>(sequence + 1), static_cast<uint32_t>(bytes.size()), 0,
                    bytes);
}

TEST_ROLE(raw_peer) {
    if (args.size() != 2) return 64;
    const std::string mode = args[0];
    const int count = std::atoi(args[1].c_str());
    std::vector<UniqueFd> connections;
    std::atomic<bool> stop{false};
    std::thread flooding;
    if (mode == "unread_pings") {
        UniqueFd fd = connectRaw();
        if (!fd.ok()) return 2;
        int sent = 0;
        for (int i = 0; i < count; ++i) {
            pollfd writable{fd.get(), POLLOUT, 0};
            if (poll(&writable, 1, 2000) != 1 || (writable.revents & POLLOUT) == 0) break;
            if (!sendNow(fd.get(), datagram(MessageKind::kTransaction, 0, IBinder::PING_TRANSACTION,
                                            static_cast<uint32_t>(i + 1), 0, 0, {}))) {
                break;
            }
            ++sent;
        }
        say("SENT " + std::to_string(sent) + "\n");
        connections.push_back(std::move(fd));
    } else if (mode == "incomplete") {
        const std::vector<uint8_t> chunk(kMaxFragmentPayload, 0x33);
        for (int c = 0; c < count; ++c) {
            UniqueFd fd = connectRaw();
            if (!fd.ok()) continue;
            // 15 of the 16 datagrams of a 1 MiB one-way call; the socket takes what it can.
            for (uint32_t i = 0; i < 15; ++i) {
                const MessageKind kind =
                        i == 0 ? MessageKind::kTransaction : MessageKind::kFragment;
                const uint32_t flags = i == 0 ? IBinder::FLAG_ONEWAY : 0;
                const uint32_t code = i == 0 ? kBulkCode : 0;
                if (!sendNow(fd.get(), datagram(kind, flags, code, 1, kMaxDataSize,
                                                i * kMaxFragmentPayload, chunk))) {
                    break;
                }
            }
            connections.push_back(std::move(fd));
        }
    } else if (mode == "idle") {
        for (int c = 0; c < count; ++c) {
            UniqueFd fd = connectRaw();
            if (fd.ok()) connections.push_back(std::move(fd));
        }
    } else if (mode == "flood") {
        for (int c = 0; c < count; ++c) {
            UniqueFd fd = connectRaw();
            if (fd.ok()) connections.push_back(std::move(fd));
        }
        flooding = std::thread([&] {
            std::vector<int32_t> next(connections.size(), 0);
            while (!stop.load()) {
                std::vector<pollfd> ready;
                for (const UniqueFd& fd : connections) ready.push_back({fd.get(), POLLOUT, 0});
                if (poll(ready.data(), ready.size(), 100) <= 0) continue;
                for (size_t i = 0; i < ready.size(); ++i) {
                    if ((ready[i].revents & POLLOUT) == 0) continue;
                    const int32_t sender = kFirstFloodSender + static_cast<int32_t>(i);
                    while (sendNow(ready[i].fd, reportDatagram(sender, next[i]))) ++next[i];
                }
            }
        });
    } else {
        return 64;
    }
    say("HELD " + std::to_string(connections.size()) + "\n");
    const int rc = test::commandLoop([](const std::string&) { return false; });
    stop.store(true);
    if (flooding.joinable()) flooding.join();
    return rc;
}

}  // namespace
}  // namespace panelmode::test
