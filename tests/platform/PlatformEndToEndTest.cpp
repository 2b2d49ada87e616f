// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The library on the platform's own libbinder, across real processes: the reports travel as
// one-way calls over RPC sessions (unix sockets) to the host's RpcServer, the host's death
// reaches the clients through their sessions, and the dump's descriptor passes over the socket.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <binder/IBinder.h>
#include <binder/IServiceManager.h>
#include <binder/Parcel.h>
#include <utils/String16.h>
#include <utils/Vector.h>

#include <panelmode/IPanelService.h>

#include "ChildProcess.h"
#include "PanelLog.h"
#include "RefusedTransactionCases.h"
#include "TempDir.h"

namespace panelmode {
namespace {

using android::IBinder;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using test::ChildProcess;
using test::formatLogLine;
using test::LogLine;

constexpr std::chrono::seconds kTimeout(20);

const LogLine kSynced = test::unsupportedKindLog(99);
const std::string kDeathPrefix = formatLogLine(test::panelWarn(test::kServiceDiedText));

std::string logText(const LogLine& line) {
    return formatLogLine(line) + "\n";
}

class PlatformEndToEndTest : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> start(const char* role) {
        auto child = ChildProcess::startRole(role);
        EXPECT_NE(nullptr, child);
        if (child != nullptr) {
            EXPECT_TRUE(child->waitForOutput("READY\n", kTimeout)) << child->output();
        }
        return child;
    }
    std::unique_ptr<ChildProcess> startHost() { return start("platform_host"); }
    std::unique_ptr<ChildProcess> startClient() { return start("platform_client"); }

    // Sends a command and waits until the child has carried it out.
    static void run(ChildProcess& child, const std::string& command) {
        const std::string done = "DONE " + command + "\n";
        const size_t before = child.countOutput(done);
        ASSERT_TRUE(child.writeLine(command));
        ASSERT_TRUE(child.waitForOutput(done, kTimeout, before + 1)) << child.output();
    }

    static void expectOutput(const ChildProcess& child, const std::string& text, size_t times = 1) {
        EXPECT_TRUE(child.waitForOutput(text, kTimeout, times))
                << "waiting for \"" << text << "\" in:\n"
                << child.output();
    }

    // Waits until `host` has handled every report that `client` sent before now.
    static void sync(ChildProcess& client, const ChildProcess& host) {
        const size_t before = host.countOutput(logText(kSynced));
        run(client, "sync");
        expectOutput(host, logText(kSynced), before + 1);
    }

    // Kills `host` and waits until it is gone and, where `client` can hear deaths, until the
    // client was told.
    static void killHost(ChildProcess& host, const ChildProcess* client) {
        ASSERT_TRUE(host.kill(SIGKILL));
        ASSERT_TRUE(host.waitExit(kTimeout));
        if (client != nullptr) expectOutput(*client, kDeathPrefix);
    }

    // The client's lines for re-sending texture 1 and single layer 1 to a new host.
    static void expectTextureAndSingleLayerResent(const ChildProcess& client) {
        expectOutput(client, logText(test::resentLog("iPanelNotifyTextureVideoState", 1)));
        expectOutput(client, logText(test::resentLog("iPanelNotifySfSingleLayer", 1)));
    }

    static std::vector<int> callbacksOf(const ChildProcess& host) {
        std::vector<int> values;
        std::istringstream in(host.output());
        std::string text;
        while (std::getline(in, text)) {
            if (text.rfind("CALLBACK ", 0) == 0) values.push_back(std::stoi(text.substr(9)));
        }
        return values;
    }

    // The host's service as this process reaches it: a proxy over an RPC session.
    static sp<IBinder> service() {
        return android::defaultServiceManager()->checkService(String16(kPanelServiceName));
    }

    test::ScopedServiceDir mServiceDir;  // private to this test and its children
};

TEST_F(PlatformEndToEndTest, ReportsReachTheArbiterAndTheCallback) {
    auto host = startHost();
    auto client = startClient();

    run(*client, "texture 1");
    run(*client, "single 1");
    expectOutput(*host, "CALLBACK 1\n");
    expectOutput(*host, logText(test::kVideoOnLog));

    run(*client, "texture 0");
    expectOutput(*host, "CALLBACK 0\n");
    expectOutput(*host, logText(test::kVideoOffLog));
    expectOutput(*client, logText(test::notifyLog("iPanelNotifyTextureVideoState", 0)));
}

TEST_F(PlatformEndToEndTest, RepeatedTextureReportIsNotSent) {
    auto host = startHost();
    auto client = startClient();

    run(*client, "view 1");
    run(*client, "texture 1");  // refused by the host: one conflict line
    run(*client, "texture 1");  // a repeat: not sent, so no second conflict line
    run(*client, "view 0");
    expectOutput(*host, "CALLBACK 0\n");
    sync(*client, *host);

    EXPECT_EQ(1u, host->countOutput(logText(test::kConflictLog))) << host->output();
    EXPECT_EQ(1u,
              client->countOutput(logText(test::notifyLog("iPanelNotifyTextureVideoState", 1))));
}

TEST_F(PlatformEndToEndTest, ViewWhileTextureOnIsTheConflict) {
    auto host = startHost();
    auto client = startClient();

    run(*client, "texture 1");
    run(*client, "view 1");
    expectOutput(*host, "CALLBACK 1\n");
    expectOutput(*host, logText(test::kConflictLog));
    // The texture flag was cleared: with the view off, the single layer alone turns nothing on.
    run(*client, "view 0");
    run(*client, "single 1");
    sync(*client, *host);
    EXPECT_EQ((std::vector<int>{1, 0}), callbacksOf(*host)) << host->output();
}

TEST_F(PlatformEndToEndTest, HostsOwnReportRunsOnItsLocalObject) {
    auto host = startHost();
    run(*host, "notify view 1");
    expectOutput(*host, "CALLBACK 1\n");
    EXPECT_EQ(1u, host->countOutput(logText(test::notifyLog("iPanelNotifyViewVideoState", 1))));
}

using test::RefusedCase;

class RefusedTransactionTest : public PlatformEndToEndTest,
                               public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedTransactionTest, IsRefusedWithALineAndTheHostGoesOn) {
    const RefusedCase& c = GetParam();
    auto host = startHost();
    sp<IBinder> binder = service();
    ASSERT_NE(nullptr, binder);
    ASSERT_EQ(nullptr, binder->localBinder()) << "a proxy over an RPC session";

    Parcel data;
    data.markForBinder(binder);
    if (c.token) data.writeInterfaceToken(String16(c.interface));
    for (int i = 0; i < c.integers; ++i) data.writeInt32(1);
    Parcel reply;
    EXPECT_EQ(c.status, binder->transact(c.code, data, &reply, 0));
    EXPECT_EQ(0u, reply.dataSize());

    if (c.code == IPanelService::SET_VALUE) {
        const LogLine expected =
                c.truncatedLine ? test::panelError("onTransact: truncated SET_VALUE transaction (" +
                                                   std::to_string(data.dataSize()) +
                                                   " bytes) from an RPC session refused")
                                : test::panelError(
                                          "onTransact: SET_VALUE with a foreign interface token "
                                          "from an RPC session refused");
        expectOutput(*host, logText(expected));
    }
    // Nothing reached the arbiter, and the host still serves.
    auto client = startClient();
    run(*client, "view 1");
    expectOutput(*host, "CALLBACK 1\n");
    EXPECT_EQ((std::vector<int>{1}), callbacksOf(*host)) << host->output();
}

INSTANTIATE_TEST_SUITE_P(Cases, RefusedTransactionTest, ::testing::ValuesIn(test::kRefusedCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformEndToEndTest, KilledHostIsHeardDeadAndTheClientReconnects) {
    auto host = startHost();
    auto client = startClient();
    run(*client, "view 1");
    expectOutput(*host, "CALLBACK 1\n");

    // The client's session has an incoming thread: the death reaches its recipient.
    ASSERT_NO_FATAL_FAILURE(killHost(*host, client.get()));

    auto restarted = startHost();
    run(*client, "view 1");
    expectOutput(*restarted, "CALLBACK 1\n");
    EXPECT_EQ(1u, client->countOutput(kDeathPrefix)) << "one death, one notification";
}

TEST_F(PlatformEndToEndTest, NewHostIsBroughtUpToDate) {
    auto host = startHost();
    auto client = startClient();
    run(*client, "texture 1");
    run(*client, "single 1");
    expectOutput(*host, "CALLBACK 1\n");

    ASSERT_NO_FATAL_FAILURE(killHost(*host, client.get()));

    // The new host's flags start off: what the client remembers turns it on with a report of
    // another kind.
    auto restarted = startHost();
    run(*client, "view 0");
    sync(*client, *restarted);
    EXPECT_EQ((std::vector<int>{1}), callbacksOf(*restarted)) << restarted->output();
    expectTextureAndSingleLayerResent(*client);
}

// The library's own thread looks for the service once the client heard its host's death: a
// quiet reporter brings a restarted host to its states without another report, and so do
// reports made before any host existed.
TEST_F(PlatformEndToEndTest, QuietReporterBringsARestartedHostUpToDateOnItsOwn) {
    auto host = startHost();
    auto client = startClient();
    run(*client, "texture 1");
    run(*client, "single 1");
    expectOutput(*host, "CALLBACK 1\n");

    ASSERT_NO_FATAL_FAILURE(killHost(*host, client.get()));

    auto restarted = startHost();
    expectOutput(*restarted, "CALLBACK 1\n");  // no command was sent to the client
    expectTextureAndSingleLayerResent(*client);
}

TEST_F(PlatformEndToEndTest, ReportsMadeBeforeAnyHostReachTheFirstOne) {
    auto client = startClient();
    run(*client, "texture 1");
    run(*client, "single 1");

    auto host = startHost();
    expectOutput(*host, "CALLBACK 1\n");
    EXPECT_EQ((std::vector<int>{1}), callbacksOf(*host)) << host->output();
}

// Sessions without an incoming thread cannot hear a death (linkToDeath() fails): such a
// connection is not kept, so every report looks the service up again and reaches the host that
// holds the name now, the new one after a restart included; the failure is logged once.
TEST_F(PlatformEndToEndTest, ReportsOfAClientThatCannotHearDeathsReachTheCurrentHost) {
    auto host = startHost();
    auto client = ChildProcess::startRole("platform_client", {},
                                          {{"PANELMODE_STANDIN_INCOMING_THREADS", "0"}});
    ASSERT_NE(nullptr, client);
    ASSERT_TRUE(client->waitForOutput("READY\n", kTimeout)) << client->output();
    run(*client, "texture 1");
    run(*client, "single 1");
    expectOutput(*host, "CALLBACK 1\n");

    ASSERT_NO_FATAL_FAILURE(killHost(*host, nullptr));
    auto restarted = startHost();
    run(*client, "view 0");
    expectOutput(*restarted, "CALLBACK 1\n");
    EXPECT_EQ(0u, client->countOutput(kDeathPrefix)) << "no death can be heard here";
    EXPECT_EQ(1u, client->countOutput("cannot follow the death of service")) << client->output();
}

// A client that runs no thread to serve incoming calls (its sessions have no incoming thread,
// as a process without a binder thread pool): the reports it made before any host existed
// reach the first host with no further report, delivered by the library's own thread.
TEST_F(PlatformEndToEndTest, ReportsOfAClientWithoutIncomingThreadsReachTheFirstHost) {
    auto client = ChildProcess::startRole("platform_client", {},
                                          {{"PANELMODE_STANDIN_INCOMING_THREADS", "0"}});
    ASSERT_NE(nullptr, client);
    ASSERT_TRUE(client->waitForOutput("READY\n", kTimeout)) << client->output();
    run(*client, "texture 1");
    run(*client, "single 1");

    auto host = startHost();
    expectOutput(*host, "CALLBACK 1\n");  // no command was sent to the client
    expectTextureAndSingleLayerResent(*client);
}

TEST_F(PlatformEndToEndTest, DumpWritesTheStateToADescriptorPassedOverTheSession) {
    auto host = startHost();
    auto client = startClient();
    run(*client, "texture 1");
    run(*client, "single 1");
    expectOutput(*host, "CALLBACK 1\n");

    sp<IBinder> binder = service();
    ASSERT_NE(nullptr, binder);
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    test::UniqueFd readEnd(fds[0]);
    {
        // The dump request as BpBinder::dump() writes it, on a parcel marked for the session:
        // the platform's BpBinder::dump() leaves its parcel unmarked, which a libbinder without
        // the kernel driver refuses.
        test::UniqueFd writeEnd(fds[1]);
        Parcel request;
        request.markForBinder(binder);
        ASSERT_EQ(android::NO_ERROR, request.writeFileDescriptor(writeEnd.get()));
        request.writeInt32(0);  // no arguments
        Parcel reply;
        EXPECT_EQ(android::NO_ERROR, binder->transact(IBinder::DUMP_TRANSACTION, request, &reply));
    }  // the host held its own copy of the descriptor, closed once the dump was done
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t got = read(readEnd.get(), buffer, sizeof(buffer));
        if (got <= 0) break;
        text.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_THAT(text, ::testing::HasSubstr("video state: on\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("texture: on\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("single layer: on\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("reports texture: 1\n"));
    EXPECT_THAT(text, ::testing::HasSubstr("callback: registered\n"));
}

}  // namespace
}  // namespace panelmode
