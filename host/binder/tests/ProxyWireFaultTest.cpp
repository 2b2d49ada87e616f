// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

// Bad input on the wire, sent to a client: a fake server (a raw socket in the service
// directory) takes the client's connection as a real one does, then sends what no server
// sends. The client closes the connection with a log line and treats the proxy as dead: its
// recipients hear of it once, and later calls fail with DEAD_OBJECT.

#include <android/log.h>
#include <string.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <android-base/unique_fd.h>
#include <binder/IBinder.h>
#include <utils/RefBase.h>

#include "BinderTestUtil.h"
#include "DeathLatch.h"
#include "LogCapture.h"
#include "RawWire.h"
#include "TempDir.h"
#include "wire/WireFormat.h"

namespace panelmode::test {
namespace {

using android::DEAD_OBJECT;
using android::IBinder;
using android::NO_ERROR;
using android::sp;
using android::status_t;
using android::wp;
using android::binder_internal::DatagramHeader;
using android::binder_internal::kHeaderSize;
using android::binder_internal::MessageKind;
using UniqueFd = android::base::unique_fd;

using Bytes = RawBytes;

constexpr const char* kName = "fake";

Bytes header(MessageKind kind, uint32_t sequence) {
    return rawHeader(static_cast<uint16_t>(kind), sequence);
}

struct BadInput {
    const char* name;
    // What the fake server sends; during a call the reply's sequence is the call's plus one.
    Bytes datagram;
    // Sent while a two-way call waits for its reply, which must then fail too.
    bool duringCall;
    // The reason the client logs.
    const char* reason;
};

void PrintTo(const BadInput& input, std::ostream* os) {
    *os << input.name;
}

const BadInput kBadInputs[] = {
        {"StrayReply", header(MessageKind::kReply, 4242), false, "reply to no pending call"},
        {"ReplyToAnotherCall", header(MessageKind::kReply, 0), true, "reply to no pending call"},
        {"ShortGarbage", Bytes{'h', 'e', 'l', 'l', 'o'}, false, "datagram shorter than a header"},
        {"BadMagic", rawHeader(static_cast<uint16_t>(MessageKind::kReply), 0, 0x12345678), false,
         "bad magic"},
        {"TransactionToClient", header(MessageKind::kTransaction, 1), false,
         "unexpected message kind"},
        {"UnknownKind", rawHeader(9, 1), false, "unknown message kind"},
};

class ProxyWireFaultTest : public ::testing::TestWithParam<BadInput> {
protected:
    void SetUp() override {
        LogCapture::instance().clear();
        mListener = listenRaw(mServiceDir.path() + "/" + kName);
        ASSERT_TRUE(mListener.ok()) << strerror(errno);
    }

    // Looks the fake service up, taking the connection as a server does; the server's end of
    // it goes to `outServer`.
    sp<IBinder> connect(UniqueFd* outServer) {
        auto accepted =
                std::async(std::launch::async, [this] { return acceptRaw(mListener.get()); });
        sp<IBinder> proxy = lookUp(kName);
        if (accepted.wait_for(kWait) != std::future_status::ready) {
            ADD_FAILURE() << "the lookup never connected";
            shutdown(mListener.get(), SHUT_RDWR);  // ends the accept
            return nullptr;
        }
        *outServer = accepted.get();
        return proxy;
    }

    ScopedServiceDir mServiceDir;
    UniqueFd mListener;
};

TEST_P(ProxyWireFaultTest, ClientClosesConnectionAndReportsDeathOnce) {
    const BadInput& input = GetParam();
    // Declared before the proxy and the server's end, so that a call still waiting when the
    // test ends sees the connection close before its thread is joined.
    std::future<status_t> call;
    UniqueFd server;
    sp<IBinder> proxy = connect(&server);
    ASSERT_NE(proxy, nullptr);
    ASSERT_TRUE(server.ok());
    sp<DeathLatch> recipient = new DeathLatch();
    ASSERT_EQ(proxy->linkToDeath(recipient), NO_ERROR);

    Bytes datagram = input.datagram;
    if (input.duringCall) {
        call = std::async(std::launch::async, [proxy] { return proxy->pingBinder(); });
        DatagramHeader request{};
        ASSERT_TRUE(receiveRawHeader(server.get(), &request, kWait)) << "the call never arrived";
        DatagramHeader reply{};
        memcpy(&reply, datagram.data(), kHeaderSize);
        reply.sequence = request.sequence + 1;
        memcpy(datagram.data(), &reply, kHeaderSize);
    }
    ASSERT_TRUE(sendRawDatagram(server.get(), datagram));

    const LogLine closing{ANDROID_LOG_ERROR, "HostBinder",
                          std::string("closing connection to '") + kName + "': " + input.reason};
    ASSERT_TRUE(LogCapture::instance().waitFor(closing, kWait))
            << "expected: " << closing << "\nlogged:\n"
            << ::testing::PrintToString(LogCapture::instance().lines());
    ASSERT_TRUE(recipient->waitForDeath(kWait)) << "the proxy was not reported dead";
    if (input.duringCall) {
        ASSERT_EQ(call.wait_for(kWait), std::future_status::ready)
                << "the waiting call never ended";
        EXPECT_EQ(call.get(), DEAD_OBJECT);
    }

    EXPECT_FALSE(proxy->isBinderAlive());
    EXPECT_EQ(proxy->pingBinder(), DEAD_OBJECT);
    EXPECT_EQ(proxy->linkToDeath(new DeathLatch()), DEAD_OBJECT);
    // The server's end closing afterwards is no second death.
    server.reset();
    EXPECT_EQ(proxy->pingBinder(), DEAD_OBJECT);
    EXPECT_EQ(recipient->count(), 1);
    EXPECT_EQ(LogCapture::instance().count(closing), 1u);
}

INSTANTIATE_TEST_SUITE_P(BadInputs, ProxyWireFaultTest, ::testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace panelmode::test
