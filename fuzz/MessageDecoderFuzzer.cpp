// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The host binder layer's receiving path for one connection: decodeDatagram() on each datagram,
// then MessageAssembler, as a server (transactions) or a client (replies) reads them. A
// datagram is either raw bytes or a header built from fuzzed fields with a payload of a fuzzed
// length, so that the checks behind the magic and the multi-fragment paths are reached from
// small inputs. Each datagram comes with file descriptors, as many as it declares or a fuzzed
// number: they must reach the message exactly when the declaration matches, and none may be
// left open once the input is done.

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include <android-base/unique_fd.h>

#include "FuzzSupport.h"
#include "wire/MessageAssembler.h"
#include "wire/MessageDecoder.h"
#include "wire/WireFormat.h"

using android::binder_internal::Datagram;
using android::binder_internal::DatagramHeader;
using android::binder_internal::DecodeError;
using android::binder_internal::kHeaderSize;
using android::binder_internal::kMaxDatagramSize;
using android::binder_internal::kMaxDataSize;
using android::binder_internal::kMaxFileDescriptors;
using android::binder_internal::kMaxFragmentPayload;
using android::binder_internal::kWireMagic;
using android::binder_internal::kWireVersion;
using android::binder_internal::Message;
using android::binder_internal::MessageAssembler;
using android::binder_internal::MessageKind;
using UniqueFd = android::base::unique_fd;

namespace {

// Sizes near the fragment layout's edges, plus any.
uint32_t consumeSize(FuzzedDataProvider& provider) {
    switch (provider.ConsumeIntegralInRange<int>(0, 3)) {
        case 0:
            return provider.ConsumeIntegralInRange<uint32_t>(0, 64);
        case 1: {
            const uint32_t fragments = provider.ConsumeIntegralInRange<uint32_t>(0, 17);
            const uint32_t step = provider.ConsumeIntegralInRange<uint32_t>(0, 2);
            return static_cast<uint32_t>(kMaxFragmentPayload) * fragments + step - 1;
        }
        case 2:
            return static_cast<uint32_t>(kMaxDataSize) +
                   provider.ConsumeIntegralInRange<uint32_t>(0, 2) - 1;
        default:
            return provider.ConsumeIntegral<uint32_t>();
    }
}

std::vector<uint8_t> makeDatagram(FuzzedDataProvider& provider) {
    if (provider.ConsumeBool()) {
        return provider.ConsumeBytes<uint8_t>(
                provider.ConsumeIntegralInRange<size_t>(0, kMaxDatagramSize + 1));
    }
    DatagramHeader header{};
    header.magic = provider.ConsumeIntegralInRange<int>(0, 15) != 0
                           ? kWireMagic
                           : provider.ConsumeIntegral<uint32_t>();
    header.version = provider.ConsumeIntegralInRange<int>(0, 15) != 0
                             ? kWireVersion
                             : provider.ConsumeIntegral<uint16_t>();
    header.kind = provider.ConsumeIntegralInRange<uint8_t>(0, 4);
    header.fdCount = provider.ConsumeIntegralInRange<int>(0, 3) != 0
                             ? provider.ConsumeIntegralInRange<uint8_t>(0, 2)
                             : provider.ConsumeIntegral<uint8_t>();
    header.flags = provider.ConsumeIntegralInRange<int>(0, 3) != 0
                           ? provider.ConsumeIntegralInRange<uint32_t>(0, 1)
                           : provider.ConsumeIntegral<uint32_t>();
    header.codeOrStatus = provider.ConsumeBool() ? 0 : provider.ConsumeIntegral<int32_t>();
    header.sequence = provider.ConsumeIntegralInRange<uint32_t>(0, 3);
    header.totalSize = consumeSize(provider);
    header.offset = provider.ConsumeBool() ? 0 : consumeSize(provider);
    const uint32_t payload = provider.ConsumeBool()
                                     ? consumeSize(provider)
                                     : provider.ConsumeIntegralInRange<uint32_t>(0, 64);
    header.payloadSize = provider.ConsumeBool() ? payload : consumeSize(provider);

    // The payload's bytes are one fuzzed value repeated: only its length matters to the
    // checks, and a 64 KiB fragment then costs a few input bytes.
    const size_t length = std::min<size_t>(payload, kMaxDatagramSize + 1 - kHeaderSize);
    std::vector<uint8_t> datagram(kHeaderSize + length, provider.ConsumeIntegral<uint8_t>());
    memcpy(datagram.data(), &header, kHeaderSize);
    return datagram;
}

// The lowest descriptor number not in use: it comes back to where it was once every descriptor
// opened since has been closed.
int lowestFreeDescriptor() {
    const int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    close(fd);
    return fd;
}

// What the receive would hand over with a datagram: `count` descriptors, the first few real
// (duplicates of one kept open), the rest placeholders, as only their number and ownership
// matter to the code under test.
std::vector<UniqueFd> receivedDescriptors(size_t count) {
    static const int sNull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(sNull >= 0);
    std::vector<UniqueFd> fds;
    for (size_t i = 0; i < count; ++i) {
        fds.emplace_back(i < 4 ? fcntl(sNull, F_DUPFD_CLOEXEC, 0) : -1);
        FUZZ_CHECK(i >= 4 || fds.back().ok());
    }
    return fds;
}

// The descriptor count the datagram's header declares, if it has a header.
size_t declaredDescriptors(const std::vector<uint8_t>& datagram) {
    if (datagram.size() < kHeaderSize) return 0;
    DatagramHeader header;
    memcpy(&header, datagram.data(), kHeaderSize);
    return header.fdCount;
}

void fuzzConnection(FuzzedDataProvider& provider);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider provider(data, size);
    receivedDescriptors(0);
    const int lowestFree = lowestFreeDescriptor();
    fuzzConnection(provider);
    FUZZ_CHECK(lowestFreeDescriptor() == lowestFree);
    return 0;
}

namespace {

void fuzzConnection(FuzzedDataProvider& provider) {
    const MessageKind expected =
            provider.ConsumeBool() ? MessageKind::kTransaction : MessageKind::kReply;
    MessageAssembler assembler(expected);
    std::vector<uint8_t> joined;  // the payloads of the message in progress, as received
    size_t joinedFds = 0;         // the descriptors its first datagram came with

    while (provider.remaining_bytes() > 0) {
        const std::vector<uint8_t> datagram = makeDatagram(provider);
        const size_t declared = declaredDescriptors(datagram);
        std::vector<UniqueFd> fds = receivedDescriptors(
                provider.ConsumeBool() ? provider.ConsumeIntegralInRange<size_t>(0, 5) : declared);
        Datagram decoded;
        DecodeError error = decodeDatagram(datagram.data(), datagram.size(), fds.size(), &decoded);
        if (error != DecodeError::kNone) {
            FUZZ_CHECK(android::binder_internal::describeDecodeError(error) != nullptr);
            return;  // the connection is closed; `fds` closes what came with the datagram
        }
        FUZZ_CHECK(decoded.header.fdCount == fds.size());
        FUZZ_CHECK(fds.size() <= kMaxFileDescriptors);
        const DatagramHeader& header = decoded.header;
        FUZZ_CHECK(decoded.payload == datagram.data() + kHeaderSize);
        FUZZ_CHECK(datagram.size() == kHeaderSize + header.payloadSize);
        FUZZ_CHECK(header.payloadSize <= kMaxFragmentPayload);
        FUZZ_CHECK(header.totalSize <= kMaxDataSize);
        FUZZ_CHECK(header.offset % kMaxFragmentPayload == 0);
        FUZZ_CHECK(header.offset + header.payloadSize <= header.totalSize ||
                   (header.totalSize == 0 && header.payloadSize == 0));

        const bool wasInProgress = assembler.inProgress();
        const size_t received = fds.size();
        bool complete = false;
        error = assembler.add(decoded, &fds, &complete);
        if (error != DecodeError::kNone) {
            FUZZ_CHECK(fds.size() == received);  // still the caller's, to be closed
            return;
        }
        FUZZ_CHECK(fds.empty());
        if (!wasInProgress) joinedFds = received;

        if (!wasInProgress) joined.clear();
        joined.insert(joined.end(), decoded.payload, decoded.payload + header.payloadSize);
        FUZZ_CHECK(complete != assembler.inProgress());
        if (complete) {
            const Message message = assembler.take();
            FUZZ_CHECK(message.kind == expected);
            FUZZ_CHECK(message.data.size() <= kMaxDataSize);
            FUZZ_CHECK(message.data == joined);
            FUZZ_CHECK(message.fds.size() == joinedFds);
        }
    }
}

}  // namespace
