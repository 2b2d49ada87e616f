// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Parcel reads of every type over fuzzed data, interleaved with position moves and a few
// writes, as a stub reads a transaction it was sent. Every read must stay inside the data, and
// a status read that fails must leave the position where it was. Descriptors are written,
// duplicated and read among the rest: a read gives one the parcel holds or fails in place, and
// once the parcel is gone no descriptor it owned is left open.

#include <fuzzer/FuzzedDataProvider.h>

#include <fcntl.h>
#include <stddef.h>
#include <stdint.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>
#include <utils/String16.h>

#include "FuzzSupport.h"

using android::NO_ERROR;
using android::Parcel;
using android::status_t;
using android::String16;

namespace {

// What the stub of the panel service answers to INTERFACE_TRANSACTION, for checkInterface().
class DescriptorBinder : public android::BBinder {
public:
    const String16& getInterfaceDescriptor() const override { return mDescriptor; }

private:
    const String16 mDescriptor{"android.display.IPanelModeService"};
};

// The largest data size and position the fuzzer sets: enough to cross every boundary without
// asking for memory the way a broken caller would.
constexpr size_t kMaxFuzzedSize = 64 * 1024;

// Checks a status read: on success the position moved forward by at most `maxMove` bytes and
// stays inside the data; on failure it did not move.
void checkStatusRead(const Parcel& parcel, size_t before, status_t status, size_t maxMove) {
    if (status == NO_ERROR) {
        FUZZ_CHECK(parcel.dataPosition() > before || maxMove == 0);
        FUZZ_CHECK(parcel.dataPosition() - before <= maxMove);
        FUZZ_CHECK(parcel.dataPosition() <= parcel.dataSize());
    } else {
        FUZZ_CHECK(parcel.dataPosition() == before);
    }
}

// A string16 read in place must lie inside the data and be terminated there.
void checkInplaceString(const Parcel& parcel, const char16_t* units, size_t length) {
    if (units == nullptr) {
        FUZZ_CHECK(length == 0);
        return;
    }
    const auto* begin = reinterpret_cast<const uint8_t*>(units);
    const uint8_t* data = parcel.data();
    FUZZ_CHECK(begin >= data);
    FUZZ_CHECK(static_cast<size_t>(begin - data) + (length + 1) * sizeof(char16_t) <=
               parcel.dataSize());
    FUZZ_CHECK(units[length] == 0);
}

// The lowest descriptor number not in use: it comes back to where it was once every descriptor
// opened since has been closed.
int lowestFreeDescriptor() {
    const int fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    close(fd);
    return fd;
}

// A descriptor the parcel borrows or duplicates; open for the whole run.
int nullDescriptor() {
    static const int sFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(sFd >= 0);
    return sFd;
}

void fuzzParcel(FuzzedDataProvider& provider);

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    panelmode::fuzz::discardLogLines();
    FuzzedDataProvider provider(data, size);
    nullDescriptor();
    const int lowestFree = lowestFreeDescriptor();
    fuzzParcel(provider);
    FUZZ_CHECK(lowestFreeDescriptor() == lowestFree);
    return 0;
}

namespace {

void fuzzParcel(FuzzedDataProvider& provider) {
    Parcel parcel;
    const std::vector<uint8_t> bytes =
            provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 4096));
    FUZZ_CHECK(parcel.setData(bytes.data(), bytes.size()) == NO_ERROR);
    FUZZ_CHECK(parcel.dataSize() == bytes.size() && parcel.dataPosition() == 0);

    static const android::sp<DescriptorBinder> sBinder = new DescriptorBinder();
    while (provider.remaining_bytes() > 0) {
        const size_t before = parcel.dataPosition();
        switch (provider.ConsumeIntegralInRange<int>(0, 25)) {
            case 0: {
                int32_t value;
                checkStatusRead(parcel, before, parcel.readInt32(&value), sizeof(value));
                break;
            }
            case 1: {
                uint32_t value;
                checkStatusRead(parcel, before, parcel.readUint32(&value), sizeof(value));
                break;
            }
            case 2: {
                int64_t value;
                checkStatusRead(parcel, before, parcel.readInt64(&value), sizeof(value));
                break;
            }
            case 3: {
                uint64_t value;
                checkStatusRead(parcel, before, parcel.readUint64(&value), sizeof(value));
                break;
            }
            case 4: {
                bool value;
                checkStatusRead(parcel, before, parcel.readBool(&value), sizeof(int32_t));
                break;
            }
            case 5:
                parcel.readInt32();
                parcel.readUint32();
                parcel.readInt64();
                parcel.readUint64();
                parcel.readBool();
                FUZZ_CHECK(parcel.dataPosition() >= before);
                break;
            case 6: {
                String16 value;
                status_t status = parcel.readString16(&value);
                // A null string moves past its length; any other failure does not move.
                if (status != android::UNEXPECTED_NULL) {
                    checkStatusRead(parcel, before, status, parcel.dataSize());
                } else {
                    FUZZ_CHECK(parcel.dataPosition() == before + sizeof(int32_t));
                }
                break;
            }
            case 7:
                parcel.readString16();
                FUZZ_CHECK(parcel.dataPosition() <= std::max(before, parcel.dataSize()));
                break;
            case 8: {
                size_t length = 1;
                const char16_t* units = parcel.readString16Inplace(&length);
                checkInplaceString(parcel, units, length);
                break;
            }
            case 9: {
                std::vector<uint8_t> out(provider.ConsumeIntegralInRange<size_t>(0, 512));
                checkStatusRead(parcel, before, parcel.read(out.data(), out.size()),
                                (out.size() + 3) & ~static_cast<size_t>(3));
                break;
            }
            case 10: {
                const size_t length = provider.ConsumeIntegralInRange<size_t>(0, 512);
                const void* inplace = parcel.readInplace(length);
                if (inplace != nullptr) {
                    const auto* begin = static_cast<const uint8_t*>(inplace);
                    FUZZ_CHECK(begin >= parcel.data() &&
                               static_cast<size_t>(begin - parcel.data()) + length <=
                                       parcel.dataSize());
                } else {
                    FUZZ_CHECK(parcel.dataPosition() == before);
                }
                break;
            }
            case 11:
                parcel.enforceInterface(String16("android.display.IPanelModeService"));
                break;
            case 12:
                parcel.checkInterface(sBinder.get());
                break;
            case 13:
                parcel.setDataPosition(provider.ConsumeIntegralInRange<size_t>(
                        0, std::min(parcel.dataSize() + 16, kMaxFuzzedSize)));
                break;
            case 14: {
                // A position anywhere past the end: reads fail there and do not move it. It is
                // put back inside afterwards, so that later writes stay small.
                const size_t far = parcel.dataSize() + 1 + provider.ConsumeIntegral<uint32_t>();
                parcel.setDataPosition(far);
                int32_t value;
                FUZZ_CHECK(parcel.readInt32(&value) == android::NOT_ENOUGH_DATA);
                FUZZ_CHECK(parcel.readInt32() == 0 && parcel.dataPosition() == far);
                FUZZ_CHECK(parcel.dataAvail() == 0);
                parcel.setDataPosition(parcel.dataSize());
                break;
            }
            case 15:
                parcel.writeInt32(provider.ConsumeIntegral<int32_t>());
                break;
            case 16:
                parcel.writeInt64(provider.ConsumeIntegral<int64_t>());
                break;
            case 17: {
                const std::string text = provider.ConsumeRandomLengthString(64);
                parcel.writeString16(String16(text.c_str(), text.size()));
                break;
            }
            case 18:
                parcel.writeInterfaceToken(String16("android.display.IPanelModeService"));
                break;
            case 19: {
                const std::vector<uint8_t> raw = provider.ConsumeBytes<uint8_t>(
                        provider.ConsumeIntegralInRange<size_t>(0, 64));
                FUZZ_CHECK(parcel.write(raw.data(), raw.size()) == NO_ERROR);
                break;
            }
            case 20:
                FUZZ_CHECK(parcel.setDataSize(provider.ConsumeIntegralInRange<size_t>(
                                   0, kMaxFuzzedSize)) == NO_ERROR);
                FUZZ_CHECK(parcel.dataPosition() <= parcel.dataSize());
                break;
            case 22:
                FUZZ_CHECK(parcel.writeFileDescriptor(nullDescriptor()) == NO_ERROR);
                FUZZ_CHECK(parcel.hasFileDescriptors());
                break;
            case 23: {
                status_t status;
                if (provider.ConsumeBool()) {
                    status = parcel.writeDupFileDescriptor(nullDescriptor());
                } else {
                    const int copy = fcntl(nullDescriptor(), F_DUPFD_CLOEXEC, 0);
                    FUZZ_CHECK(copy >= 0);
                    status = parcel.writeFileDescriptor(copy, true);
                }
                FUZZ_CHECK(status == NO_ERROR && parcel.hasFileDescriptors());
                break;
            }
            case 24: {
                const int fd = parcel.readFileDescriptor();
                if (fd >= 0) {
                    FUZZ_CHECK(parcel.hasFileDescriptors());
                    FUZZ_CHECK(fcntl(fd, F_GETFD) >= 0);
                    FUZZ_CHECK(parcel.dataPosition() == before + 2 * sizeof(int32_t));
                } else {
                    FUZZ_CHECK(fd == android::BAD_TYPE);
                    FUZZ_CHECK(parcel.dataPosition() == before);
                }
                break;
            }
            case 25: {
                // Never open: refused, nothing written.
                const size_t sizeBefore = parcel.dataSize();
                const bool hadDescriptors = parcel.hasFileDescriptors();
                const int fd = provider.ConsumeBool() ? -1 : (1 << 20);
                FUZZ_CHECK(parcel.writeFileDescriptor(fd, provider.ConsumeBool()) ==
                           android::BAD_VALUE);
                FUZZ_CHECK(parcel.dataSize() == sizeBefore && parcel.dataPosition() == before);
                FUZZ_CHECK(parcel.hasFileDescriptors() == hadDescriptors);
                break;
            }
            default:
                parcel.setDataPosition(0);
                break;
        }
        FUZZ_CHECK(parcel.dataSize() <= parcel.dataCapacity() || parcel.dataSize() == 0);
        FUZZ_CHECK(parcel.dataAvail() <= parcel.dataSize());
    }
}

}  // namespace
