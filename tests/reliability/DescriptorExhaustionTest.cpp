// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// A host that runs out of descriptors (RLIMIT_NOFILE), seen by its clients on raw connections:
// every client that comes while no descriptor is free is told at once (its connection ends
// without the server's first message), the episode is one pair of log lines however quiet it
// is, and once descriptors are free again new clients are taken at once, not by the listener's
// periodic retry.

#include <gtest/gtest.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <android-base/unique_fd.h>

#include "ChildProcess.h"
#include "HostileProtocol.h"
#include "RawWire.h"
#include "TempDir.h"
#include "wire/WireFormat.h"

namespace panelmode::test {
namespace {

using namespace std::chrono_literals;
using android::binder_internal::DatagramHeader;
using android::binder_internal::kHeaderSize;
using android::binder_internal::MessageKind;
using UniqueFd = android::base::unique_fd;
using Clock = std::chrono::steady_clock;

constexpr auto kTimeout = 20s;
// The listener's periodic retry while out of descriptors.
constexpr auto kTick = 250ms;

const std::string kExhaustedLine =
        "LOG 6 HostBinder: cannot accept connections to 'hostile': Too many open files; "
        "refusing new clients until a descriptor is free\n";
const std::string kAgainLine = "LOG 4 HostBinder: accepting connections to 'hostile' again (";

enum class Outcome { kAccepted, kRefused, kNoAnswer, kNoConnection };

const char* describe(Outcome outcome) {
    switch (outcome) {
        case Outcome::kAccepted:
            return "accepted";
        case Outcome::kRefused:
            return "refused";
        case Outcome::kNoAnswer:
            return "neither accepted nor refused";
        case Outcome::kNoConnection:
            return "cannot connect";
    }
    return "?";
}

// A raw connection to the hostile host and what the host did with it: its first message
// (accepted) or the end of the connection (refused), within `timeout`.
struct Client {
    UniqueFd fd;
    Outcome outcome = Outcome::kNoConnection;
};

Client connectClient(const std::string& serviceDir, std::chrono::milliseconds timeout = kTimeout) {
    Client client;
    client.fd = connectRaw(serviceDir + "/" + kHostileName);
    if (!client.fd.ok()) return client;
    client.outcome = Outcome::kNoAnswer;
    pollfd readable{client.fd.get(), POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(timeout.count())) != 1) return client;
    uint8_t buffer[kHeaderSize];
    const ssize_t n = recv(client.fd.get(), buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n == static_cast<ssize_t>(kHeaderSize)) {
        DatagramHeader header{};
        memcpy(&header, buffer, sizeof(header));
        if (header.kind == static_cast<uint8_t>(MessageKind::kAccepted)) {
            client.outcome = Outcome::kAccepted;
        }
    } else if (n <= 0) {
        client.outcome = Outcome::kRefused;  // the end of the connection, or a reset
    }
    return client;
}

class DescriptorExhaustionTest : public ::testing::Test {
protected:
    void SetUp() override {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
        // With no descriptor left, UBSan's type checks of the host's standard input report an
        // invalid vptr, which ends the host before the layer is checked.
        GTEST_SKIP() << "UBSan's checks fail in a process without a free descriptor";
#endif
#endif
        mHost = ChildProcess::startRole("hostile_host", {"nofile=48"});
        ASSERT_NE(mHost, nullptr);
        ASSERT_TRUE(mHost->waitForOutput(kHostReady, kTimeout)) << mHost->output();
    }

    // Connects idle clients, kept in mHeld, until the host refuses one: the host is then out of
    // descriptors. That client must be told, as every refused one.
    void exhaust() {
        for (int i = 0; i < 200; ++i) {
            Client client = connectClient(mServiceDir.path());
            ASSERT_NE(client.outcome, Outcome::kNoConnection);
            ASSERT_NE(client.outcome, Outcome::kNoAnswer)
                    << "a client that came as the host ran out of descriptors was never told; "
                       "output:\n"
                    << mHost->output();
            if (client.outcome == Outcome::kRefused) {
                ASSERT_TRUE(mHost->waitForOutput(kExhaustedLine, kTimeout)) << mHost->output();
                return;
            }
            mHeld.push_back(std::move(client.fd));
        }
        FAIL() << "the host never ran out of descriptors";
    }

    // Closes the idle clients, then connects until one is accepted again (the host may take a
    // moment to close their connections); returns the clients refused meanwhile.
    int freeDescriptors() {
        mHeld.clear();
        int refused = 0;
        for (int i = 0; i < 100; ++i) {
            Client client = connectClient(mServiceDir.path());
            if (client.outcome == Outcome::kAccepted) return refused;
            if (client.outcome != Outcome::kRefused) {
                ADD_FAILURE() << "a client after the idle ones have gone: "
                              << describe(client.outcome) << "; output:\n"
                              << mHost->output();
                return refused;
            }
            ++refused;
            std::this_thread::sleep_for(20ms);
        }
        ADD_FAILURE() << "no client is accepted once the idle ones have gone";
        return refused;
    }

    ScopedServiceDir mServiceDir;
    std::unique_ptr<ChildProcess> mHost;
    std::vector<UniqueFd> mHeld;
};

// While out of descriptors, clients come one at a time with quiet ticks in between: each is
// told at once, the host stays in one episode (one line when it begins, none in between), and
// when descriptors are free the one line that ends it counts every client refused.
TEST_F(DescriptorExhaustionTest, EveryRefusedClientIsToldAndAQuietEpisodeStaysOne) {
    exhaust();
    if (HasFatalFailure()) return;
    int refused = 1;
    for (int i = 0; i < 3; ++i) {
        std::this_thread::sleep_for(3 * kTick);  // quiet: no client for a few ticks
        Client client = connectClient(mServiceDir.path());
        ASSERT_EQ(client.outcome, Outcome::kRefused)
                << "client " << i << " during the exhaustion: " << describe(client.outcome)
                << "; output:\n"
                << mHost->output();
        ++refused;
    }
    EXPECT_EQ(mHost->countOutput(kAgainLine), 0u)
            << "the episode was declared over while still out of descriptors:\n"
            << mHost->output();

    refused += freeDescriptors();
    ASSERT_TRUE(mHost->waitForOutput(kAgainLine, kTimeout)) << mHost->output();
    EXPECT_EQ(mHost->countOutput(kExhaustedLine), 1u) << mHost->output();
    EXPECT_EQ(mHost->countOutput(kAgainLine), 1u) << mHost->output();
    EXPECT_EQ(mHost->countOutput(kAgainLine + std::to_string(refused) +
                                 " refused while out of descriptors)\n"),
              1u)
            << "expected " << refused << " refused; output:\n"
            << mHost->output();
}

// After an episode, the listening socket is watched again: new clients, one after the other,
// are each taken as soon as they come, well within one of the listener's periodic retries.
TEST_F(DescriptorExhaustionTest, AfterAnEpisodeNewClientsAreTakenAtOnce) {
    exhaust();
    if (HasFatalFailure()) return;
    freeDescriptors();
    ASSERT_TRUE(mHost->waitForOutput(kAgainLine, kTimeout)) << mHost->output();

    constexpr int kClients = 9;
    std::vector<std::chrono::milliseconds> waits;
    std::vector<UniqueFd> clients;  // kept open: each a connection the host holds
    for (int i = 0; i < kClients; ++i) {
        const auto start = Clock::now();
        Client client = connectClient(mServiceDir.path());
        ASSERT_EQ(client.outcome, Outcome::kAccepted) << describe(client.outcome);
        waits.push_back(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
        clients.push_back(std::move(client.fd));
    }
    std::sort(waits.begin(), waits.end());
    const auto median = waits[kClients / 2];
    RecordProperty("median_accept_ms", static_cast<int>(median.count()));
    EXPECT_LT(median, kTick / 2) << "clients wait for the listener's periodic retry: median "
                                 << median.count() << " ms";
}

}  // namespace
}  // namespace panelmode::test
