// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The processes of the hostile-peer suite (HostilePeerTest.cpp):
// - hostile_host KEY=VALUE...: registers a counting object as "hostile" and serves it; mirrors
//   its log lines to its output. Keys: slow_ms (each call sleeps so long), memory (the host's
//   incoming memory bound, set with the host-only call), nofile (RLIMIT_NOFILE), as_mb
//   (RLIMIT_AS), panel (1: also a PanelMode, whose service registers under its usual name).
//   Commands: "stats" (says "STATS reports=R bulk=B violations=V hwm_kb=H rss_kb=S cpu_ms=C
//   fds=F"), "mode" (panel: setMode(PANEL_MODE_NORMAL), says "MODE <status>"), "quit".
// - reporter SENDER: a well-behaved client. "send COUNT INTERVAL_MS" looks the service up if
//   it has no proxy yet, then sends COUNT one-way reports, timing each call, and says
//   "RESULT ok=O failed=F max_call_us=M lookup_us=L"; "quit".
// - bulk_flooder COUNT: sends COUNT one-way calls of 1 MiB each as fast as the layer takes
//   them and says "RESULT ok=O failed=F max_call_us=M"; then waits for "quit".
// - raw_peer MODE COUNT: misbehaves on raw sockets to the service and holds them until "quit":
//   unread_pings (one connection, COUNT two-way pings whose replies it never reads),
//   incomplete (COUNT connections, each sends 15 of the 16 datagrams of a 1 MiB message),
//   idle (COUNT connections that send nothing), flood (COUNT connections that send one-way
//   reports as fast as the host takes them, each its own sender numbered from 100),
//   bulk_flood (COUNT connections that send one-way calls of 1 MiB as fast as the host takes
//   them), loris (COUNT connections that each send 15 of the 16 datagrams of a 1 MiB call, and
//   connect again and do the same whenever the host closes them), hoard (COUNT connections
//   that each send the first datagram of a two-datagram call with 112 descriptors attached, or
//   the third argument's number),
//   dump_stall (COUNT connections to the panel service that ask for dumps again and again, each
//   with a pipe that is full; "quit" then says "DUMPS n=N ok=O busy=B timed_out=T other=X
//   max_ms=M").
//   Says "HELD n" once its connections are made and the sending is done (floods: started).
// - dump_as UID: becomes user UID, asks the panel service for a dump on a raw connection with a
//   pipe, and says "DUMPED status=S" and "TEXT <what the pipe got>" (escapes: \n).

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
#include <malloc.h>
#include <poll.h>
#include <stddef.h>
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

#include <android-base/unique_fd.h>
#include <panelmode/IPanelService.h>
#include <panelmode/PanelMode.h>

#include "HostileProtocol.h"
#include "LogCapture.h"
#include "ProcessCounts.h"
#include "RawWire.h"
#include "RoleIo.h"
#include "TestRoles.h"
#include "api/ParcelDescriptors.h"
#include "wire/MessageDecoder.h"
#include "wire/SocketIo.h"
#include "wire/WireFormat.h"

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
using UniqueFd = android::base::unique_fd;
using panelmode::kPanelServiceName;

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
            << " cpu_ms=" << cpuMs() << " fds=" << countOpenFds() << "\n";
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
        // glibc gives each thread that allocates an arena of its own, each reserving 64 MiB of
        // address space: with the pool grown to its 15 binder threads those reservations take
        // whatever the limit leaves, and then any allocation, however small, may fail (the
        // host's thread-local set-up ends the process, a good client's connection is closed for
        // want of memory). Two arenas leave the limit to what the layer itself holds, which is
        // what the case measures.
        if (mallopt(M_ARENA_MAX, 2) != 1) return 3;
    }
    test::LogCapture::instance().mirrorOnlyTo(STDOUT_FILENO);
    if (opts.count("memory") != 0) {
        android::host_binder::setIncomingMemoryLimit(static_cast<size_t>(opts["memory"]));
    }
    sp<CountingTarget> target = new CountingTarget(opts.count("slow_ms") ? opts["slow_ms"] : 0);
    if (android::defaultServiceManager()->addService(String16(kHostileName), target) != NO_ERROR) {
        return 2;
    }
    PanelMode* panel = opts["panel"] != 0 ? PanelMode::getInstance() : nullptr;
    android::ProcessState::self()->startThreadPool();
    say(std::string(kHostReady) +
        " limit=" + std::to_string(android::host_binder::incomingMemoryLimit()) +
        " incomplete_ms=" + std::to_string(android::host_binder::incompleteMessageTimeout()) +
        "\n");
    return test::commandLoop([&](const std::string& command) {
        if (command == "mode" && panel != nullptr) {
            say("MODE " + std::to_string(panel->setMode(PANEL_MODE_NORMAL)) + "\n");
            return true;
        }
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

UniqueFd connectRaw(const char* service = kHostileName, int flags = SOCK_NONBLOCK) {
    const char* directory = getenv("BINDER_SERVICE_DIR");
    if (directory == nullptr) return UniqueFd();
    return test::connectRaw(std::string(directory) + "/" + service, flags);
}

std::vector<uint8_t> datagram(MessageKind kind, uint32_t flags, uint32_t code, uint32_t sequence,
                              uint32_t total, uint32_t offset, const std::vector<uint8_t>& data) {
    return rawDatagram(static_cast<uint16_t>(kind), flags, code, sequence, total, offset,
                       static_cast<uint32_t>(data.size()), data);
}

// Sends without waiting: true when the datagram went out.
bool sendNow(int fd, const std::vector<uint8_t>& bytes) {
    return test::sendRawDatagram(fd, bytes, {}, MSG_DONTWAIT);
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

// The 16 datagrams of a one-way BULK call of 1 MiB.
std::vector<std::vector<uint8_t>> bulkDatagrams() {
    const std::vector<uint8_t> chunk(kMaxFragmentPayload, 0x5a);
    std::vector<std::vector<uint8_t>> datagrams;
    for (uint32_t i = 0; i < kMaxDataSize / kMaxFragmentPayload; ++i) {
        const bool first = i == 0;
        datagrams.push_back(datagram(first ? MessageKind::kTransaction : MessageKind::kFragment,
                                     first ? IBinder::FLAG_ONEWAY : 0, first ? kBulkCode : 0, 1,
                                     kMaxDataSize, i * kMaxFragmentPayload, chunk));
    }
    return datagrams;
}

// Sends `bytes` with `count` copies of `fd` attached, without waiting.
bool sendWithDescriptors(int socket, std::vector<uint8_t> bytes, int fd, size_t count) {
    test::declareDescriptors(&bytes, static_cast<uint8_t>(count));
    return test::sendRawDatagram(socket, bytes, std::vector<int>(count, fd), MSG_DONTWAIT);
}

// Asks for a dump on `socket` with `fd` as the descriptor to write to.
bool sendDump(int socket, int fd, uint32_t sequence) {
    Parcel data;
    if (data.writeFileDescriptor(fd) != NO_ERROR || data.writeInt32(0) != NO_ERROR) return false;
    const std::vector<int> fds = android::binder_internal::ParcelDescriptors::list(data);
    return android::binder_internal::sendMessage(
                   socket, MessageKind::kTransaction, 0, IBinder::DUMP_TRANSACTION, sequence,
                   data.data(), data.dataSize(), fds.data(), fds.size()) == NO_ERROR;
}

// The next reply on `socket` (the "accepted" message skipped), waiting for it: true with its
// status.
bool takeReply(int socket, status_t* status) {
    std::vector<uint8_t> buffer(android::binder_internal::kMaxDatagramSize);
    for (;;) {
        pollfd readable{socket, POLLIN, 0};
        if (poll(&readable, 1, 20000) != 1) return false;
        size_t size = 0;
        const auto result = android::binder_internal::receiveDatagram(socket, buffer.data(),
                                                                      buffer.size(), &size);
        if (result != android::binder_internal::ReceiveResult::kDatagram) return false;
        android::binder_internal::Datagram datagram;
        if (android::binder_internal::decodeDatagram(buffer.data(), size, &datagram) !=
            android::binder_internal::DecodeError::kNone) {
            return false;
        }
        if (datagram.header.kind == static_cast<uint8_t>(MessageKind::kReply)) {
            *status = datagram.header.codeOrStatus;
            return true;
        }
    }
}

// A pipe whose buffer is full: a writer that blocks on it waits for ever.
struct FullPipe {
    UniqueFd readEnd;
    UniqueFd writeEnd;
};

FullPipe fullPipe() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return {};
    FullPipe p{UniqueFd(fds[0]), UniqueFd(fds[1])};
    const std::string chunk(4096, 'x');
    while (write(p.writeEnd.get(), chunk.data(), chunk.size()) > 0) {
    }
    // Handed over blocking, as a dump tool hands its output.
    fcntl(p.writeEnd.get(), F_SETFL, 0);
    return p;
}

// What the dump_stall connections saw.
struct DumpTally {
    std::mutex lock;
    long count = 0;
    long ok = 0;
    long busy = 0;
    long timedOut = 0;
    long other = 0;
    int64_t maxMs = 0;
};

void stallDumps(std::vector<UniqueFd>* connections, const std::atomic<bool>& stop,
                DumpTally* tally) {
    struct Asking {
        FullPipe pipe;
        uint32_t sequence = 0;
        int64_t sentMs = 0;
    };
    std::vector<Asking> asking(connections->size());
    for (size_t i = 0; i < connections->size(); ++i) {
        asking[i].pipe = fullPipe();
        asking[i].sentMs = monotonicMs();
        sendDump((*connections)[i].get(), asking[i].pipe.writeEnd.get(), ++asking[i].sequence);
    }
    while (!stop.load()) {
        std::vector<pollfd> ready;
        for (const UniqueFd& fd : *connections) ready.push_back({fd.get(), POLLIN, 0});
        if (poll(ready.data(), ready.size(), 100) <= 0) continue;
        for (size_t i = 0; i < ready.size(); ++i) {
            if ((ready[i].revents & POLLIN) == 0) continue;
            status_t status = NO_ERROR;
            if (!takeReply(ready[i].fd, &status)) continue;
            const int64_t ms = monotonicMs() - asking[i].sentMs;
            {
                std::lock_guard<std::mutex> guard(tally->lock);
                ++tally->count;
                tally->maxMs = std::max(tally->maxMs, ms);
                if (status == NO_ERROR) {
                    ++tally->ok;
                } else if (status == -EBUSY) {
                    ++tally->busy;
                } else if (status == -ETIMEDOUT) {
                    ++tally->timedOut;
                } else {
                    ++tally->other;
                }
            }
            asking[i].sentMs = monotonicMs();
            sendDump(ready[i].fd, asking[i].pipe.writeEnd.get(), ++asking[i].sequence);
        }
    }
}

// Keeps `count` connections each with 15 of the 16 datagrams of a 1 MiB call sent, connecting
// again whenever the host closes one.
void keepIncomplete(size_t count, const std::atomic<bool>& stop, std::atomic<long>* reconnects) {
    const std::vector<std::vector<uint8_t>> datagrams = bulkDatagrams();
    constexpr size_t kSent = 15;
    std::vector<UniqueFd> connections(count);
    std::vector<size_t> next(count, 0);
    for (size_t i = 0; i < count; ++i) connections[i] = connectRaw();
    while (!stop.load()) {
        std::vector<pollfd> ready;
        for (size_t i = 0; i < count; ++i) {
            const short events = static_cast<short>(POLLRDHUP | (next[i] < kSent ? POLLOUT : 0));
            ready.push_back({connections[i].get(), events, 0});
        }
        if (poll(ready.data(), ready.size(), 100) <= 0) continue;
        for (size_t i = 0; i < count; ++i) {
            if ((ready[i].revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0) {
                connections[i] = connectRaw();
                next[i] = 0;
                reconnects->fetch_add(1);
                continue;
            }
            while (next[i] < kSent && sendNow(connections[i].get(), datagrams[next[i]])) ++next[i];
        }
    }
}

TEST_ROLE(dump_as) {
    if (args.size() != 1) return 64;
    const uid_t uid = static_cast<uid_t>(std::atol(args[0].c_str()));
    if (setgid(uid) != 0 || setuid(uid) != 0) return 3;
    UniqueFd socket = connectRaw(kPanelServiceName, 0);
    if (!socket.ok()) {
        say("CONNECT failed: " + std::string(strerror(errno)) + "\n");
        return 2;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return 2;
    UniqueFd readEnd(fds[0]);
    UniqueFd writeEnd(fds[1]);
    status_t status = NO_ERROR;
    if (!sendDump(socket.get(), writeEnd.get(), 1) || !takeReply(socket.get(), &status)) return 2;
    writeEnd.reset();
    std::string text;
    char buffer[256];
    ssize_t n;
    while ((n = read(readEnd.get(), buffer, sizeof(buffer))) > 0) {
        text.append(buffer, static_cast<size_t>(n));
    }
    std::string escaped;
    for (char c : text) escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    say("DUMPED status=" + std::to_string(status) + "\n");
    say("TEXT " + escaped + "\n");
    return test::commandLoop([](const std::string&) { return false; });
}

TEST_ROLE(raw_peer) {
    if (args.size() != 2 && !(args.size() == 3 && args[0] == "hoard")) return 64;
    const std::string mode = args[0];
    const int count = std::atoi(args[1].c_str());
    const size_t hoarded =
            args.size() == 3 ? std::strtoul(args[2].c_str(), nullptr, 10) : kHoardedPerConnection;
    std::vector<UniqueFd> connections;
    std::atomic<bool> stop{false};
    std::atomic<long> reconnects{0};
    DumpTally dumps;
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
    } else if (mode == "bulk_flood") {
        for (int c = 0; c < count; ++c) {
            UniqueFd fd = connectRaw();
            if (fd.ok()) connections.push_back(std::move(fd));
        }
        flooding = std::thread([&] {
            const std::vector<std::vector<uint8_t>> datagrams = bulkDatagrams();
            std::vector<size_t> next(connections.size(), 0);
            while (!stop.load()) {
                std::vector<pollfd> ready;
                for (const UniqueFd& fd : connections) ready.push_back({fd.get(), POLLOUT, 0});
                if (poll(ready.data(), ready.size(), 100) <= 0) continue;
                for (size_t i = 0; i < ready.size(); ++i) {
                    if ((ready[i].revents & POLLOUT) == 0) continue;
                    while (sendNow(ready[i].fd, datagrams[next[i]])) {
                        next[i] = (next[i] + 1) % datagrams.size();
                    }
                }
            }
        });
    } else if (mode == "loris") {
        flooding =
                std::thread([&] { keepIncomplete(static_cast<size_t>(count), stop, &reconnects); });
        say("HELD " + std::to_string(count) + "\n");
    } else if (mode == "hoard") {
        UniqueFd devNull(open("/dev/null", O_RDONLY | O_CLOEXEC));
        const std::vector<uint8_t> chunk(kMaxFragmentPayload, 0x44);
        for (int c = 0; c < count; ++c) {
            UniqueFd fd = connectRaw();
            if (!fd.ok()) continue;
            // The first of two datagrams: the message never completes, its descriptors stay.
            sendWithDescriptors(fd.get(),
                                datagram(MessageKind::kTransaction, IBinder::FLAG_ONEWAY, kBulkCode,
                                         1, kMaxFragmentPayload + 8, 0, chunk),
                                devNull.get(), hoarded);
            connections.push_back(std::move(fd));
        }
    } else if (mode == "dump_stall") {
        for (int c = 0; c < count; ++c) {
            UniqueFd fd = connectRaw(kPanelServiceName);
            if (fd.ok()) connections.push_back(std::move(fd));
        }
        flooding = std::thread([&] { stallDumps(&connections, stop, &dumps); });
    } else {
        return 64;
    }
    if (mode != "loris") say("HELD " + std::to_string(connections.size()) + "\n");
    const int rc = test::commandLoop([](const std::string&) { return false; });
    stop.store(true);
    if (flooding.joinable()) flooding.join();
    if (mode == "dump_stall") {
        std::lock_guard<std::mutex> guard(dumps.lock);
        say("DUMPS n=" + std::to_string(dumps.count) + " ok=" + std::to_string(dumps.ok) +
            " busy=" + std::to_string(dumps.busy) + " timed_out=" + std::to_string(dumps.timedOut) +
            " other=" + std::to_string(dumps.other) + " max_ms=" + std::to_string(dumps.maxMs) +
            "\n");
    }
    if (mode == "loris") say("RECONNECTS " + std::to_string(reconnects.load()) + "\n");
    return rc;
}

}  // namespace
}  // namespace panelmode::test
