// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Wire compatibility between the hand-written IPanelService and the C++ that the AIDL compiler
// generates from aidl/android/display/IPanelModeService.aidl, across real processes: a device
// may replace either side with the generated one without breaking the other, because both
// proxies send the same transaction.

#include <stdint.h>

#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <binder/IBinder.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include "ChildProcess.h"
#include "TempDir.h"

namespace panelmode {
namespace {

using android::IBinder;
using android::Parcel;
using android::String16;
using test::ChildProcess;
using ::testing::ElementsAre;

constexpr std::chrono::seconds kTimeout(20);

// The rest of every line of the child's output that starts with `prefix`, in order.
std::vector<std::string> linesAfter(const ChildProcess& child, const std::string& prefix) {
    std::vector<std::string> found;
    std::istringstream in(child.output());
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) found.push_back(line.substr(prefix.size()));
    }
    return found;
}

// The value of a lower-case hex digit, or -1.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// The bytes of a lower-case hex string; false when it is not one.
bool decodeHex(const std::string& hex, std::vector<uint8_t>* bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes->clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        int high = hexDigit(hex[i]);
        int low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<uint8_t>(high << 4 | low));
    }
    return true;
}

class AidlWireTest : public ::testing::Test {
protected:
    std::unique_ptr<ChildProcess> start(const char* role) {
        auto child = ChildProcess::startRole(role);
        EXPECT_NE(nullptr, child) << role;
        if (child != nullptr) {
            EXPECT_TRUE(child->waitForOutput("READY\n", kTimeout)) << role << ":\n"
                                                                   << child->output();
        }
        return child;
    }

    // Sends a command and waits until the child has carried it out.
    static void run(ChildProcess& child, const std::string& command) {
        const std::string done = "DONE " + command + "\n";
        size_t before = child.countOutput(done);
        ASSERT_TRUE(child.writeLine(command));
        ASSERT_TRUE(child.waitForOutput(done, kTimeout, before + 1)) << child.output();
    }

    static void quit(ChildProcess& child) {
        ASSERT_TRUE(child.writeLine("quit"));
        EXPECT_EQ(0, child.waitExitCode(kTimeout)) << child.output();
    }

    test::ScopedServiceDir mServiceDir;  // private to this test and its children
};

TEST_F(AidlWireTest, GeneratedProxyReachesHandWrittenService) {
    auto host = start("host");  // PanelMode with its PanelService and a thread pool
    auto client = start("aidl_client");
    ASSERT_TRUE(host && client);

    run(*client, "set 1 1");  // texture video on
    run(*client, "set 2 1");  // single layer on: the combined state is on
    ASSERT_TRUE(host->waitForOutput("CALLBACK 1\n", kTimeout)) << host->output();
    run(*client, "set 2 0");
    ASSERT_TRUE(host->waitForOutput("CALLBACK 0\n", kTimeout)) << host->output();

    EXPECT_THAT(linesAfter(*host, "CALLBACK "), ElementsAre("1", "0")) << host->output();
    EXPECT_THAT(linesAfter(*client, "STATUS "), ElementsAre("No error", "No error", "No error"));
    quit(*client);
    quit(*host);
}

TEST_F(AidlWireTest, HandWrittenProxyReachesGeneratedService) {
    auto host = start("aidl_host");  // a BnPanelModeService printing "SET_VALUE kind state"
    auto client = start("client");   // the three notification functions
    ASSERT_TRUE(host && client);

    for (const char* command : {"view 1", "view 0", "texture 1", "texture 1", "single 1",
                                "texture 0", "single 0", "view -3"}) {
        run(*client, command);
    }
    // One-way calls of one sender are delivered in order: once the last has arrived, all have.
    ASSERT_TRUE(host->waitForOutput("SET_VALUE 0 -3\n", kTimeout)) << host->output();

    EXPECT_THAT(linesAfter(*host, "SET_VALUE "),
                ElementsAre("0 1", "0 0", "1 1", "2 1", "1 0", "2 0", "0 -3"))
            << "every report but the repeated texture one, with its kind and state unchanged";
    quit(*client);
    quit(*host);
}

TEST_F(AidlWireTest, BothProxiesSendTheSameTransaction) {
    struct Call {
        int32_t kind;
        int32_t state;
    };
    const std::vector<Call> kCalls = {
            {0, 0}, {1, 1}, {2, 7}, {0, -1}, {-1, 1}, {3, 0}, {INT32_MIN, INT32_MAX},
    };

    auto recorder = start("recorder");  // prints "TX code flags data-in-hex" per transaction
    auto client = start("both_proxies");
    ASSERT_TRUE(recorder && client);

    for (const Call& call : kCalls) {
        run(*client, "pair " + std::to_string(call.kind) + " " + std::to_string(call.state));
    }
    ASSERT_TRUE(recorder->waitForOutput("TX ", kTimeout, 2 * kCalls.size())) << recorder->output();
    std::vector<std::string> received = linesAfter(*recorder, "TX ");
    ASSERT_EQ(2 * kCalls.size(), received.size()) << recorder->output();

    for (size_t i = 0; i < kCalls.size(); ++i) {
        const Call& call = kCalls[i];
        SCOPED_TRACE("setValue(" + std::to_string(call.kind) + ", " + std::to_string(call.state) +
                     ")");
        // The client sends each call through the generated proxy first, then through ours.
        const std::string& generated = received[2 * i];
        const std::string& handWritten = received[2 * i + 1];
        EXPECT_EQ(generated, handWritten) << "code, flags and data of both proxies";

        // What both sent: SET_VALUE, one-way, the token and the two values, nothing more.
        std::istringstream fields(generated);
        uint32_t code = 0;
        uint32_t flags = 0;
        std::string hex;
        ASSERT_TRUE(fields >> code >> flags >> hex) << generated;
        EXPECT_EQ(static_cast<uint32_t>(IBinder::FIRST_CALL_TRANSACTION), code);
        EXPECT_EQ(static_cast<uint32_t>(IBinder::FLAG_ONEWAY), flags);
        std::vector<uint8_t> bytes;
        ASSERT_TRUE(decodeHex(hex, &bytes)) << hex;
        Parcel data;
        ASSERT_EQ(android::NO_ERROR, data.setData(bytes.data(), bytes.size()));
        EXPECT_TRUE(data.enforceInterface(String16("android.display.IPanelModeService")));
        int32_t kind = 0;
        int32_t state = 0;
        EXPECT_EQ(android::NO_ERROR, data.readInt32(&kind));
        EXPECT_EQ(android::NO_ERROR, data.readInt32(&state));
        EXPECT_EQ(call.kind, kind);
        EXPECT_EQ(call.state, state);
        EXPECT_EQ(0u, data.dataAvail());
    }
    quit(*client);
    quit(*recorder);
}

}  // namespace
}  // namespace panelmode
