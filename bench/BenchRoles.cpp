// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "PanelBench"

#include "BenchRoles.h"

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include <binder/ProcessState.h>
#include <log/log.h>

#include <panelmode/PanelMode.h>

#include <LogHook.h>
#include <RoleIo.h>
#include <TestRoles.h>

#include "support/Datagram.h"

namespace panelmode::bench {

namespace {

using test::announceReady;
using test::exitWhenInputCloses;
using test::waitUntilExit;

constexpr int kPeerFd = 3;
// Both the largest number parseSize() accepts and the size of the raw roles' receive buffers, so a
// datagram of any accepted SIZE fits whole.
constexpr size_t kMaxDatagram = 64 * 1024;

// Reads args[index] as a decimal number from 1 to kMaxDatagram and leaves *out alone on failure.
// The end pointer catches text without digits and trailing characters ("12x" stops at the x).
// Refusing 0 matters for the batch arguments, which are used as divisors; a number too big for
// strtoull comes back as its maximum and fails the range check.
bool parseSize(const std::vector<std::string>& args, size_t index, size_t* out) {
    if (index >= args.size()) return false;
    char* end = nullptr;
    const unsigned long long value = strtoull(args[index].c_str(), &end, 10);
    if (end == args[index].c_str() || *end != '\0' || value == 0 || value > kMaxDatagram) {
        return false;
    }
    *out = static_cast<size_t>(value);
    return true;
}

// What the callbacks of a host role use; set before the callback is registered. The arbiter
// runs one callback at a time, so the notification buffer is never shared.
std::vector<uint8_t> sNotification;
// Set by countHost() before the callback is registered, and not zero by then: countCallback()
// divides by it.
size_t sBatch = 0;
std::atomic<uint64_t> sCallbacks{0};

// panel-host: the new state goes to the benchmark process at once.
void notifyClient(int state) {
    // The copy fills the first four bytes in a fixed width; the rest of the datagram stays zero,
    // as panelHost() filled it.
    const int32_t value = state;
    memcpy(sNotification.data(), &value, sizeof(value));
    if (!sendDatagram(kPeerFd, sNotification.data(), sNotification.size())) {
        ALOGE("cannot tell the client: %d", state);
    }
}

// count-host: one acknowledgement per batch.
void countCallback(int /*state*/) {
    // fetch_add() returns the old value, so adding 1 gives this callback's own number. The count
    // runs on across batches: with a batch of 256 the acknowledgements carry 256, 512, 768.
    const uint64_t count = sCallbacks.fetch_add(1) + 1;
    if (count % sBatch == 0 && !sendDatagram(kPeerFd, &count, sizeof(count))) {
        ALOGE("cannot acknowledge %llu callbacks", static_cast<unsigned long long>(count));
    }
}

// The callback's settings must be in place before this is called. Registration comes before the
// thread pool and READY, so a client that waits for READY cannot report to a host without a
// callback.
int serveAsHost(VideoCallback callback) {
    test::discardLogLines(ANDROID_LOG_DEBUG);
    exitWhenInputCloses();
    PanelMode* panel = PanelMode::getInstance();
    panel->registerVideoCallback(callback);
    android::ProcessState::self()->startThreadPool();
    announceReady();
    waitUntilExit();
}

int panelHost(const std::vector<std::string>& args) {
    size_t size = 0;
    // A smaller buffer would be overrun by the state that notifyClient() copies into it.
    if (!parseSize(args, 0, &size) || size < sizeof(int32_t)) return 2;
    sNotification.assign(size, 0);
    return serveAsHost(notifyClient);
}

int countHost(const std::vector<std::string>& args) {
    if (!parseSize(args, 0, &sBatch)) return 2;
    return serveAsHost(countCallback);
}

int rawEcho(const std::vector<std::string>& args) {
    size_t size = 0;
    if (!parseSize(args, 0, &size)) return 2;
    exitWhenInputCloses();
    announceReady();
    std::vector<uint8_t> buffer(kMaxDatagram);
    for (;;) {
        const long n = receiveDatagram(kPeerFd, buffer.data(), buffer.size());
        if (n <= 0) return n == 0 ? 0 : 1;
        // The size is checked before echoing, so a round trip carries exactly SIZE bytes each way;
        // another length ends the role with 1.
        if (static_cast<size_t>(n) != size || !sendDatagram(kPeerFd, buffer.data(), size)) {
            return 1;
        }
    }
}

int rawSink(const std::vector<std::string>& args) {
    size_t size = 0;
    size_t batch = 0;
    if (!parseSize(args, 0, &size) || !parseSize(args, 1, &batch)) return 2;
    exitWhenInputCloses();
    announceReady();
    std::vector<uint8_t> buffer(kMaxDatagram);
    uint64_t count = 0;
    for (;;) {
        const long n = receiveDatagram(kPeerFd, buffer.data(), buffer.size());
        if (n <= 0) return n == 0 ? 0 : 1;
        if (static_cast<size_t>(n) != size) return 1;
        // The running total is sent, not the batch size, in the same form as count-host's
        // acknowledgement.
        if (++count % batch == 0 && !sendDatagram(kPeerFd, &count, sizeof(count))) return 1;
    }
}

const test::RoleRegistrar kRoles[] = {
        {kPanelHostRole, panelHost},
        {kCountHostRole, countHost},
        {kRawEchoRole, rawEcho},
        {kRawSinkRole, rawSink},
};

}  // namespace

}  // namespace panelmode::bench
