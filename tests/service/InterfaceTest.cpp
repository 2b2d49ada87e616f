// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include <panelmode/IPanelService.h>

#include <binder/Binder.h>
#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <utility>
#include <vector>

#include "PanelLog.h"

namespace panelmode {
namespace {

using android::BBinder;
using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using test::LogCapture;
using test::panelError;
using test::panelLog;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A binder that keeps every transaction it receives, to see what a proxy sends.
class RecordingBinder : public BBinder {
public:
    // The bytes are copied because the sender's Parcel need not outlive the call; a test rebuilds
    // a Parcel from them later.
    struct Transaction {
        uint32_t code;
        std::vector<uint8_t> data;
        uint32_t flags;
    };

    // Accepts whatever code reaches it and leaves the reply untouched. It does not hand on to
    // BBinder::onTransact(), so no default handling gets between the proxy and the record.
    status_t onTransact(uint32_t code, const Parcel& data, Parcel* /*reply*/,
                        uint32_t flags) override {
        mTransactions.push_back({code, {data.data(), data.data() + data.dataSize()}, flags});
        return android::NO_ERROR;
    }

    std::vector<Transaction> mTransactions;
};

// A stub whose setValue() only records its arguments.
class RecordingStub : public BnPanelService {
public:
    void setValue(int kind, int state) override { mCalls.emplace_back(kind, state); }
    std::vector<std::pair<int, int>> mCalls;
};

// Name and code are spelled out as literals, so that a change to the constants fails here: client
// and service must agree on both.
TEST(PanelInterfaceTest, DescriptorIsTheWireName) {
    EXPECT_EQ(String16("android.display.IPanelModeService"), IPanelService::descriptor);
    sp<RecordingStub> stub = new RecordingStub();
    EXPECT_EQ(IPanelService::descriptor, stub->getInterfaceDescriptor());
    EXPECT_EQ(1u, static_cast<uint32_t>(IPanelService::SET_VALUE));
}

// Covers the three outcomes of asInterface(): null for null, the object itself when the binder
// implements the interface in this process, and a proxy for other binders.
TEST(PanelInterfaceTest, AsInterfaceGivesNullLocalObjectOrNewProxy) {
    EXPECT_EQ(nullptr, IPanelService::asInterface(nullptr));

    sp<RecordingStub> stub = new RecordingStub();
    sp<IPanelService> local = IPanelService::asInterface(stub);
    // The cast picks the IPanelService part of the stub, whose address may differ from that of the
    // whole object.
    EXPECT_EQ(static_cast<IPanelService*>(stub.get()), local.get()) << "no proxy for a local";
    local->setValue(2, 1);
    EXPECT_THAT(stub->mCalls, ElementsAre(std::make_pair(2, 1))) << "a direct call";

    // A binder of another interface gets a proxy, a new one on every call.
    sp<RecordingBinder> other = new RecordingBinder();
    sp<IPanelService> first = IPanelService::asInterface(other);
    sp<IPanelService> second = IPanelService::asInterface(other);
    // Fatal, because the lines below need a real proxy. Two distinct addresses while both
    // references are held prove that the proxies are not shared.
    ASSERT_NE(nullptr, first);
    EXPECT_NE(first.get(), second.get());
    // A proxy's binder is the remote it wraps, so the original object comes back.
    EXPECT_EQ(other.get(), android::IInterface::asBinder(first).get());
}

struct ProxyCase {
    int kind;
    int state;
};

class ProxyWireTest : public ::testing::TestWithParam<ProxyCase> {};

// Checks the proxy's half of the wire format by reading the recorded bytes in the order a stub
// would: the interface token, then kind, then state.
TEST_P(ProxyWireTest, SendsTokenAndTwoIntsOneWay) {
    sp<RecordingBinder> remote = new RecordingBinder();
    sp<BpPanelService> proxy = new BpPanelService(remote);

    proxy->setValue(GetParam().kind, GetParam().state);

    ASSERT_EQ(1u, remote->mTransactions.size());
    const auto& t = remote->mTransactions[0];
    EXPECT_EQ(static_cast<uint32_t>(IPanelService::SET_VALUE), t.code);
    // Compared for equality, not as a bit test, so a further flag would fail too.
    EXPECT_EQ(static_cast<uint32_t>(IBinder::FLAG_ONEWAY), t.flags);

    Parcel data;
    data.setData(t.data.data(), t.data.size());
    data.setDataPosition(0);
    // Must come before the integer reads: it consumes the token and leaves the position at kind.
    EXPECT_TRUE(data.enforceInterface(IPanelService::descriptor));
    EXPECT_EQ(GetParam().kind, data.readInt32());
    EXPECT_EQ(GetParam().state, data.readInt32());
    EXPECT_EQ(0u, data.dataAvail()) << "nothing follows the two integers";
}

// The values go beyond plain 0 and 1 to show that the proxy neither checks nor changes them: {7,
// -3} must be read back as 7 and then -3, and 2147483647 is the largest 32-bit int.
INSTANTIATE_TEST_SUITE_P(Values, ProxyWireTest,
                         ::testing::Values(ProxyCase{1, 1}, ProxyCase{0, 0}, ProxyCase{7, -3},
                                           ProxyCase{-1, 2147483647}));

// Transactions delivered to the stub as a binder thread would deliver them.
class StubTest : public ::testing::Test {
protected:
    // The log capture is one shared instance, so lines from an earlier test would otherwise count
    // in this one.
    void SetUp() override {
        mStub = new RecordingStub();
        LogCapture::instance().clear();
    }

    // Goes through transact() rather than onTransact(), so that the handling in BBinder, such as
    // the answer to a ping, takes part as well.
    status_t deliver(uint32_t code, const Parcel& data, Parcel* reply, uint32_t flags) {
        return mStub->transact(code, data, reply, flags);
    }

    // Lays out a request as the proxy does, but with a free choice of token and number of
    // integers: {7, -3} makes a whole request, {1} one that lacks its state. The position is left
    // at the start, where a receiver begins to read.
    static void fillSetValue(Parcel* p, const String16& token, std::vector<int32_t> ints) {
        p->writeInterfaceToken(token);
        for (int32_t v : ints) p->writeInt32(v);
        p->setDataPosition(0);
    }

    sp<RecordingStub> mStub;
};

// The stub only unpacks: 7 and -3 arrive as sent, so judging the values is left to the
// implementation.
TEST_F(StubTest, SetValueReachesImplementationUnchecked) {
    Parcel reply;
    Parcel data;
    fillSetValue(&data, IPanelService::descriptor, {7, -3});
    EXPECT_EQ(android::NO_ERROR,
              deliver(IPanelService::SET_VALUE, data, &reply, IBinder::FLAG_ONEWAY));
    EXPECT_THAT(mStub->mCalls, ElementsAre(std::make_pair(7, -3)));
}

// Flags of 0 make this a two-way call. The stub serves it like a one-way one and writes nothing to
// the reply.
TEST_F(StubTest, TwoWaySetValueIsServedWithEmptyReply) {
    Parcel reply;
    Parcel data;
    fillSetValue(&data, IPanelService::descriptor, {1, 1});
    EXPECT_EQ(android::NO_ERROR, deliver(IPanelService::SET_VALUE, data, &reply, 0));
    EXPECT_THAT(mStub->mCalls, ElementsAre(std::make_pair(1, 1)));
    EXPECT_EQ(0u, reply.dataSize());
}

TEST_F(StubTest, ForeignTokenIsRefusedAndLogged) {
    Parcel reply;
    Parcel data;
    fillSetValue(&data, String16("android.display.ISomethingElse"), {1, 1});
    EXPECT_EQ(android::PERMISSION_DENIED, deliver(IPanelService::SET_VALUE, data, &reply, 0));
    // Pins the number itself, since a status crosses the process boundary as an integer.
    EXPECT_EQ(-1, android::PERMISSION_DENIED);
    EXPECT_THAT(mStub->mCalls, IsEmpty());
    // The call is made in this process, so the caller's pid in the log line is our own.
    EXPECT_PANEL_LOG(ElementsAre(test::foreignTokenLog(std::to_string(getpid()))));
}

TEST_F(StubTest, TruncatedParcelIsRefusedAndLogged) {
    struct Case {
        std::vector<int32_t> ints;
        size_t missing;
    };
    // The first case lacks both integers, the second has a kind but no state.
    for (const Case& c : {Case{{}, 2}, Case{{1}, 1}}) {
        // Cleared on each round, or the second would find the first one's line as well and
        // ElementsAre() would fail.
        LogCapture::instance().clear();
        Parcel reply;
        Parcel data;
        fillSetValue(&data, IPanelService::descriptor, c.ints);
        EXPECT_EQ(android::BAD_VALUE,
                  deliver(IPanelService::SET_VALUE, data, &reply, IBinder::FLAG_ONEWAY))
                << c.missing << " integer(s) missing";
        // The expected line carries the parcel's size, which differs between the two cases.
        EXPECT_PANEL_LOG(
                ElementsAre(test::truncatedSetValueLog(data.dataSize(), std::to_string(getpid()))));
    }
    EXPECT_THAT(mStub->mCalls, IsEmpty()) << "a short parcel must not become a report";
}

TEST_F(StubTest, OtherCodesGetDefaultHandling) {
    Parcel reply;
    Parcel data;
    fillSetValue(&data, IPanelService::descriptor, {1, 1});
    // Code 2 is the first after SET_VALUE. Token and integers are valid, so the code alone is the
    // reason for the refusal.
    EXPECT_EQ(android::UNKNOWN_TRANSACTION, deliver(2, data, &reply, 0));

    // Ping and the descriptor query are answered for binders in general and need no interface
    // token, so an empty parcel will do.
    Parcel empty;
    EXPECT_EQ(android::NO_ERROR, deliver(IBinder::PING_TRANSACTION, empty, &reply, 0));

    Parcel descriptorReply;
    EXPECT_EQ(android::NO_ERROR,
              deliver(IBinder::INTERFACE_TRANSACTION, empty, &descriptorReply, 0));
    descriptorReply.setDataPosition(0);
    EXPECT_EQ(IPanelService::descriptor, descriptorReply.readString16());

    EXPECT_THAT(mStub->mCalls, IsEmpty());
}

}  // namespace
}  // namespace panelmode
