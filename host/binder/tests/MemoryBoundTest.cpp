// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The memory held for incoming messages, seen from the connections of a server that runs in this
// process (raw clients on its socket): what the process has taken from its sockets is counted
// against the bound until it has run, and given back afterwards, so that the bound can be filled
// again as far as the first time; connections that meet the bound are all served; a message of
// several datagrams that has arrived whole leaves nothing that times out.

#define LOG_TAG "BinderTest"

#include <gtest/gtest.h>
#include <linux/sockios.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>
#include <binder/Binder.h>
#include <binder/HostBinderLimits.h>
#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <binder/ProcessState.h>
#include <utils/String16.h>

#include "LogCapture.h"
#include "RawWire.h"
#include "TempDir.h"
#include "runtime/IncomingBounds.h"
#include "wire/MessageDecoder.h"
#include "wire/SocketIo.h"
#include "wire/WireFormat.h"

namespace android::binder_internal {
namespace {

using UniqueFd = base::unique_fd;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kWait = 20s;
constexpr char kName[] = "bounded";

// Counted; one-way or two-way.
constexpr uint32_t kCountCode = IBinder::FIRST_CALL_TRANSACTION;
// Two-way: stays inside until the test releases it.
constexpr uint32_t kHoldCode = IBinder::FIRST_CALL_TRANSACTION + 1;

class CountingObject : public BBinder {
public:
    bool waitForCalls(size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return mCalls >= count; });
    }
    size_t calls() {
        std::lock_guard<std::mutex> guard(mLock);
        return mCalls;
    }
    bool waitForHeld(std::chrono::milliseconds timeout) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, timeout, [&] { return mHeld; });
    }
    void release() {
        std::lock_guard<std::mutex> guard(mLock);
        mReleased = true;
        mChanged.notify_all();
    }

protected:
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) override {
        if (code == kCountCode) {
            std::lock_guard<std::mutex> guard(mLock);
            ++mCalls;
            mChanged.notify_all();
            return NO_ERROR;
        }
        if (code == kHoldCode) {
            std::unique_lock<std::mutex> lock(mLock);
            mHeld = true;
            mChanged.notify_all();
            mChanged.wait_for(lock, kWait, [this] { return mReleased; });
            return NO_ERROR;
        }
        return BBinder::onTransact(code, data, reply, flags);
    }

private:
    std::mutex mLock;
    std::condition_variable mChanged;
    size_t mCalls = 0;       // guarded by mLock
    bool mHeld = false;      // guarded by mLock
    bool mReleased = false;  // guarded by mLock
};

size_t memoryHeld() {
    return IncomingBounds::memory().used();
}

// Waits until this process holds no memory for incoming messages.
bool waitForNoMemoryHeld(std::chrono::milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (memoryHeld() != 0) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Sends a whole message on a non-blocking raw socket, waiting at most `timeout` for room.
status_t sendWithin(int fd, uint32_t flags, uint32_t code, uint32_t sequence,
                    const std::vector<uint8_t>& data, std::chrono::milliseconds timeout = kWait) {
    const auto deadline = Clock::now() + timeout;
    const MessageHeader header{MessageKind::kTransaction, flags, static_cast<int32_t>(code),
                               sequence};
    size_t next = 0;
    for (;;) {
        const status_t status = sendDatagrams(fd, header, data.data(), data.size(), &next);
        if (status != WOULD_BLOCK) return status;
        const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        pollfd writable{fd, POLLOUT, 0};
        if (left.count() <= 0 || poll(&writable, 1, static_cast<int>(left.count())) <= 0) {
            return TIMED_OUT;
        }
    }
}

// Waits for the next datagram on a raw socket and decodes it: false when none comes within
// `timeout`, the connection ends or the datagram is not one of the layer's.
bool receiveWithin(int fd, DatagramHeader* header, std::chrono::milliseconds timeout = kWait) {
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return false;
    std::vector<uint8_t> buffer(kMaxDatagramSize);
    size_t size = 0;
    if (receiveDatagram(fd, buffer.data(), buffer.size(), &size) != ReceiveResult::kDatagram) {
        return false;
    }
    Datagram datagram;
    if (decodeDatagram(buffer.data(), size, &datagram) != DecodeError::kNone) return false;
    *header = datagram.header;
    return true;
}

// The status of the reply to call `sequence`; UNKNOWN_ERROR when no such reply comes.
status_t replyStatus(int fd, uint32_t sequence, std::chrono::milliseconds timeout = kWait) {
    DatagramHeader header{};
    if (!receiveWithin(fd, &header, timeout)) return UNKNOWN_ERROR;
    if (header.kind != static_cast<uint8_t>(MessageKind::kReply) || header.sequence != sequence) {
        return UNKNOWN_ERROR;
    }
    return header.codeOrStatus;
}

// A raw client connection to a service in `dir`, once the server has taken it (its first
// message came); not valid otherwise.
UniqueFd connectToService(const std::string& dir) {
    UniqueFd fd = panelmode::test::connectRaw(dir + "/" + kName, SOCK_NONBLOCK);
    if (!fd.ok()) return UniqueFd();
    DatagramHeader accepted{};
    if (!receiveWithin(fd.get(), &accepted) ||
        accepted.kind != static_cast<uint8_t>(MessageKind::kAccepted)) {
        return UniqueFd();
    }
    return fd;
}

class MemoryBoundTest : public ::testing::Test {
protected:
    void SetUp() override {
        mObject = new CountingObject();
        ASSERT_EQ(defaultServiceManager()->addService(String16(kName), mObject), NO_ERROR);
    }

    panelmode::test::ScopedServiceDir mServiceDir;
    sp<CountingObject> mObject;
};

// One binder thread, held by a two-way call, with one-way calls behind it on the same
// connection: while they wait, each of their bytes is either still in the socket or counted
// against the bound (a process that holds uncounted data can exceed its bound). Once they have
// run, nothing stays counted for the connection, which is still open, and the smallest bound
// still takes a message of the largest size.
TEST_F(MemoryBoundTest, CallsTakenFromTheSocketAreCountedUntilTheyRunThenGivenBack) {
    host_binder::setIncomingMemoryLimit(0);  // raised to the smallest bound that works
    ASSERT_EQ(ProcessState::self()->setThreadPoolMaxThreadCount(0), NO_ERROR);
    UniqueFd client = connectToService(mServiceDir.path());
    ASSERT_TRUE(client.ok());

    // All in the socket before the one binder thread starts.
    constexpr uint32_t kWaiting = 7;
    const std::vector<uint8_t> payload(16 * 1024, 0x5a);
    ASSERT_EQ(sendWithin(client.get(), 0, kHoldCode, 1, {}), NO_ERROR);
    for (uint32_t sequence = 2; sequence < 2 + kWaiting; ++sequence) {
        ASSERT_EQ(sendWithin(client.get(), IBinder::FLAG_ONEWAY, kCountCode, sequence, payload),
                  NO_ERROR);
    }
    ProcessState::self()->startThreadPool();
    ASSERT_TRUE(mObject->waitForHeld(kWait));

    int unread = 0;  // bytes the server has not taken from the socket
    ASSERT_EQ(ioctl(client.get(), SIOCOUTQ, &unread), 0);
    const size_t held = memoryHeld();
    EXPECT_GE(held + static_cast<size_t>(unread), kWaiting * payload.size())
            << "one-way calls waiting behind a running call: " << held << " bytes counted, "
            << unread << " still in the socket";
    EXPECT_EQ(mObject->calls(), 0u) << "a one-way call ran while the only binder thread was held";

    mObject->release();
    EXPECT_EQ(replyStatus(client.get(), 1), NO_ERROR);
    ASSERT_TRUE(mObject->waitForCalls(kWaiting, kWait));
    EXPECT_TRUE(waitForNoMemoryHeld(5s))
            << memoryHeld() << " bytes still counted for calls that have run";

    const std::vector<uint8_t> largest(kMaxDataSize, 0x33);
    ASSERT_EQ(sendWithin(client.get(), IBinder::FLAG_ONEWAY, kCountCode, 100, largest), NO_ERROR)
            << "the server no longer takes a message of the largest size";
    EXPECT_TRUE(mObject->waitForCalls(kWaiting + 1, kWait))
            << "a message of the largest size no longer gets through at the smallest bound";
    EXPECT_TRUE(waitForNoMemoryHeld(5s)) << memoryHeld() << " bytes still counted";
}

// Clients whose two-way calls of several datagrams each need a good part of the smallest bound:
// readers park and resume all the time, on several binder threads at once, and every call is
// answered. Afterwards nothing stays counted. Eight clients, more than the bound holds messages
// of that size at once: a reader that begins a message never waits for memory in the middle of
// it, so none of them can hold part of a message while the others hold the rest (which stalled
// them all until the incomplete-message timeout closed them).
TEST_F(MemoryBoundTest, ConnectionsThatMeetTheBoundAreAllServed) {
    host_binder::setIncomingMemoryLimit(0);
    ProcessState::self()->startThreadPool();
    constexpr int kClients = 8;
    constexpr uint32_t kCalls = 40;
    const std::vector<uint8_t> payload(300 * 1024, 0x11);  // 5 datagrams
    std::atomic<int> answered{0};
    std::vector<std::string> failures(kClients);
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&, c] {
            UniqueFd fd = connectToService(mServiceDir.path());
            if (!fd.ok()) {
                failures[c] = "cannot connect";
                return;
            }
            for (uint32_t sequence = 1; sequence <= kCalls; ++sequence) {
                if (sendWithin(fd.get(), 0, kCountCode, sequence, payload) != NO_ERROR) {
                    failures[c] = "call " + std::to_string(sequence) + " not taken";
                    return;
                }
                const status_t status = replyStatus(fd.get(), sequence);
                if (status != NO_ERROR) {
                    failures[c] = "call " + std::to_string(sequence) + " answered " +
                                  std::to_string(status);
                    return;
                }
                ++answered;
            }
        });
    }
    for (std::thread& client : clients) client.join();
    for (int c = 0; c < kClients; ++c) EXPECT_EQ(failures[c], "") << "client " << c;
    EXPECT_EQ(answered.load(), kClients * static_cast<int>(kCalls));
    EXPECT_TRUE(waitForNoMemoryHeld(5s)) << memoryHeld() << " bytes still counted";
}

// A message of several datagrams that arrived whole is not "incomplete" any more: the
// connection that carried it idles past the incomplete-message timeout, a few ticks of the
// I/O thread, and is still served.
struct WholeMessageCase {
    const char* name;
    uint32_t flags;
    size_t size;
};

class WholeMessageTest : public MemoryBoundTest,
                         public ::testing::WithParamInterface<WholeMessageCase> {};

TEST_P(WholeMessageTest, ConnectionThatCarriedItOutlivesTheIncompleteTimeout) {
    constexpr int64_t kTimeoutMs = 200;
    host_binder::setIncompleteMessageTimeout(kTimeoutMs);
    ProcessState::self()->startThreadPool();
    UniqueFd client = connectToService(mServiceDir.path());
    ASSERT_TRUE(client.ok());
    panelmode::test::LogCapture::instance().clear();

    const std::vector<uint8_t> big(GetParam().size, 0x42);
    ASSERT_EQ(sendWithin(client.get(), GetParam().flags, kCountCode, 1, big), NO_ERROR);
    if ((GetParam().flags & IBinder::FLAG_ONEWAY) == 0) {
        EXPECT_EQ(replyStatus(client.get(), 1), NO_ERROR);
    }
    ASSERT_TRUE(mObject->waitForCalls(1, kWait));

    // Idle for five times the timeout: the I/O thread checks every connection each tick.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 * kTimeoutMs));

    ASSERT_EQ(sendWithin(client.get(), 0, IBinder::PING_TRANSACTION, 2, {}), NO_ERROR);
    EXPECT_EQ(replyStatus(client.get(), 2), NO_ERROR)
            << "the connection was closed after it carried a whole message";
    for (const panelmode::test::LogLine& line :
         panelmode::test::LogCapture::instance().linesWithTag("HostBinder")) {
        EXPECT_EQ(line.message.find("left incomplete"), std::string::npos) << line.message;
    }
}

INSTANTIATE_TEST_SUITE_P(Messages, WholeMessageTest,
                         ::testing::Values(WholeMessageCase{"OneWayOfTwoDatagrams",
                                                            IBinder::FLAG_ONEWAY, 100 * 1024},
                                           WholeMessageCase{"TwoWayOfTwoDatagrams", 0, 100 * 1024},
                                           WholeMessageCase{"OneWayOfTheLargestSize",
                                                            IBinder::FLAG_ONEWAY, kMaxDataSize}),
                         [](const auto& info) { return std::string(info.param.name); });

// A release that makes room for several parked readers resumes each of them that fits, in the
// order they parked, with its room reserved; not just the first (the others would stay parked
// with memory free until something else is released).
TEST(IncomingMemoryTest, ReleaseThatMakesRoomForSeveralResumesEachOfThem) {
    IncomingBounds::Memory& memory = IncomingBounds::memory();
    host_binder::setIncomingMemoryLimit(0);
    const size_t limit = host_binder::incomingMemoryLimit();
    ASSERT_TRUE(memory.tryReserve(limit - 100));

    std::vector<int> resumed;
    for (int waiter = 1; waiter <= 4; ++waiter) {
        EXPECT_FALSE(memory.reserveOrPark(200, 0, static_cast<uint64_t>(waiter),
                                          [&resumed, waiter] { resumed.push_back(waiter); }));
    }
    memory.release(600);  // room for three of the four
    EXPECT_EQ(resumed, (std::vector<int>{1, 2, 3}));
    memory.release(200);
    EXPECT_EQ(resumed, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_EQ(memory.used(), limit - 100 - 600 - 200 + 4 * 200);
    memory.release(memory.used());
    EXPECT_EQ(memory.used(), 0u);
}

}  // namespace
}  // namespace android::binder_internal
