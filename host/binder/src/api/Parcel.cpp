// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include <binder/Parcel.h>

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <binder/IBinder.h>
#include <log/log.h>

#include <utils/String8.h>
#include "api/PrintableText.h"
#include "api/StatusText.h"

namespace android {

namespace {

// Sizes and positions stay within what an int32 length field can describe.
constexpr size_t kMaxParcelSize = INT32_MAX;

constexpr int32_t kStrictModePolicy = 0;
constexpr int32_t kUnsetWorkSource = -1;

// `n` rounded up to a multiple of 4 (callers pass sizes far below SIZE_MAX).
size_t pad4(size_t n) {
    return (n + 3) & ~static_cast<size_t>(3);
}

}  // namespace

Parcel::Parcel() = default;

Parcel::~Parcel() {
    releaseFileDescriptors();
    if (!isInline() && !mBorrowed) free(mData);
}

void Parcel::releaseFileDescriptors() {
    for (const FileDescriptor& entry : mFds) {
        if (entry.owned) close(entry.fd);
    }
    mFds.clear();
}

const uint8_t* Parcel::data() const {
    return mData;
}

size_t Parcel::dataSize() const {
    return mDataSize;
}

size_t Parcel::dataAvail() const {
    return mDataPos < mDataSize ? mDataSize - mDataPos : 0;
}

size_t Parcel::dataPosition() const {
    return mDataPos;
}

size_t Parcel::dataCapacity() const {
    return mDataCapacity;
}

status_t Parcel::growCapacity(size_t minCapacity) {
    if (minCapacity <= mDataCapacity) return NO_ERROR;
    if (minCapacity > kMaxParcelSize) return BAD_VALUE;
    const size_t grown = std::min(kMaxParcelSize, mDataCapacity + mDataCapacity / 2 + 64);
    // The first buffer of a small parcel is the inline one.
    if (mData == nullptr && minCapacity <= kInlineCapacity) {
        mData = mInline;
        mDataCapacity = kInlineCapacity;
        return NO_ERROR;
    }
    const size_t capacity = std::max(minCapacity, grown);
    if (isInline() || mBorrowed) {
        auto* data = static_cast<uint8_t*>(malloc(capacity));
        if (data == nullptr) return NO_MEMORY;
        if (mDataSize > 0) memcpy(data, mData, mDataSize);
        mData = data;
        mBorrowed = false;
    } else {
        void* data = realloc(mData, capacity);
        if (data == nullptr) return NO_MEMORY;
        mData = static_cast<uint8_t*>(data);
    }
    mDataCapacity = capacity;
    return NO_ERROR;
}

status_t Parcel::setDataSize(size_t size) {
    status_t status = growCapacity(mBorrowed ? std::max(size, mDataCapacity + 1) : size);
    if (status != NO_ERROR) return status;
    if (size > mDataSize) memset(mData + mDataSize, 0, size - mDataSize);
    mDataSize = size;
    if (mDataPos > mDataSize) mDataPos = mDataSize;
    return NO_ERROR;
}

void Parcel::setDataPosition(size_t pos) const {
    mDataPos = pos;
}

status_t Parcel::setDataCapacity(size_t size) {
    return growCapacity(size);
}

status_t Parcel::setData(const uint8_t* buffer, size_t len) {
    if (len > kMaxParcelSize || (len > 0 && buffer == nullptr)) return BAD_VALUE;
    // Borrowed data is never written: the parcel takes a buffer of its own first.
    if (mBorrowed) freeData();
    status_t status = growCapacity(len);
    if (status != NO_ERROR) return status;
    releaseFileDescriptors();
    if (len > 0) memcpy(mData, buffer, len);
    mDataSize = len;
    mDataPos = 0;
    return NO_ERROR;
}

void Parcel::freeData() {
    releaseFileDescriptors();
    if (!isInline() && !mBorrowed) free(mData);
    mBorrowed = false;
    mData = nullptr;
    mDataSize = 0;
    mDataCapacity = 0;
    mDataPos = 0;
}

status_t Parcel::reserveAtPosition(size_t len) {
    if (mDataPos > kMaxParcelSize || len > kMaxParcelSize - mDataPos) return BAD_VALUE;
    const size_t end = mDataPos + len;
    if (end > mDataCapacity || mBorrowed) {
        // Borrowed data is never written: the parcel takes a buffer of its own first.
        status_t status = growCapacity(std::max(end, mDataCapacity + 1));
        if (status != NO_ERROR) return status;
    }
    // A position set past the end leaves a gap: it reads as zeros.
    if (mDataPos > mDataSize) memset(mData + mDataSize, 0, mDataPos - mDataSize);
    if (end > mDataSize) mDataSize = end;
    return NO_ERROR;
}

void* Parcel::writeInplace(size_t len) {
    if (len > kMaxParcelSize) return nullptr;
    const size_t padded = pad4(len);
    if (reserveAtPosition(padded) != NO_ERROR) return nullptr;
    // Null for a write of nothing into a parcel that has no buffer yet, as on the platform.
    uint8_t* start = mData + mDataPos;
    if (padded > len) memset(start + len, 0, padded - len);
    mDataPos += padded;
    return start;
}

status_t Parcel::write(const void* data, size_t len) {
    if (len > 0 && data == nullptr) return BAD_VALUE;
    if (len > kMaxParcelSize) return BAD_VALUE;
    // Reserved first, so that the status is the reservation's own and a write of nothing
    // succeeds even where there is no buffer to point at.
    const size_t padded = pad4(len);
    status_t status = reserveAtPosition(padded);
    if (status != NO_ERROR) return status;
    if (len > 0) {
        uint8_t* destination = mData + mDataPos;
        memcpy(destination, data, len);
        if (padded > len) memset(destination + len, 0, padded - len);
    }
    mDataPos += padded;
    return NO_ERROR;
}

template <typename T>
status_t Parcel::writeAligned(T val) {
    static_assert(sizeof(T) % 4 == 0, "values take whole 4-byte units");
    // Most writes append to a parcel that has room: a store and two updates.
    if (mDataPos <= mDataSize && mDataCapacity - mDataPos >= sizeof(T) && mData != nullptr) {
        memcpy(mData + mDataPos, &val, sizeof(T));
        mDataPos += sizeof(T);
        if (mDataPos > mDataSize) mDataSize = mDataPos;
        return NO_ERROR;
    }
    return write(&val, sizeof(val));
}

status_t Parcel::writeInt32(int32_t val) {
    return writeAligned(val);
}

status_t Parcel::writeUint32(uint32_t val) {
    return writeAligned(val);
}

status_t Parcel::writeInt64(int64_t val) {
    return writeAligned(val);
}

status_t Parcel::writeUint64(uint64_t val) {
    return writeAligned(val);
}

status_t Parcel::writeBool(bool val) {
    return writeInt32(val ? 1 : 0);
}

status_t Parcel::writeString16(const String16& str) {
    return writeString16(str.string(), str.size());
}

status_t Parcel::writeString16(const char16_t* str, size_t len) {
    if (str == nullptr) return writeInt32(-1);
    // The length, the units and the NUL unit must be describable by an int32 byte count.
    if (len >= kMaxParcelSize / sizeof(char16_t)) return BAD_VALUE;
    const size_t start = mDataPos;
    status_t status = writeInt32(static_cast<int32_t>(len));
    if (status != NO_ERROR) return status;
    const size_t bytes = len * sizeof(char16_t);
    auto* destination = static_cast<uint8_t*>(writeInplace(bytes + sizeof(char16_t)));
    if (destination == nullptr) {
        mDataPos = start;
        return NO_MEMORY;
    }
    if (bytes > 0) memcpy(destination, str, bytes);
    memset(destination + bytes, 0, sizeof(char16_t));
    return NO_ERROR;
}

status_t Parcel::writeFileDescriptor(int fd, bool takeOwnership) {
    // Refused here rather than when sent, so that the caller sees which write was wrong.
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
        ALOGE("writeFileDescriptor: %d is not an open file descriptor", fd);
        return BAD_VALUE;
    }
    const size_t start = mDataPos;
    const size_t index = mFds.size();
    status_t status = NO_ERROR;
    if (index >= static_cast<size_t>(INT32_MAX)) status = BAD_VALUE;
    if (status == NO_ERROR) status = writeInt32(kFileDescriptorMarker);
    if (status == NO_ERROR) status = writeInt32(static_cast<int32_t>(index));
    if (status == NO_ERROR) {
        mFds.push_back(FileDescriptor{fd, takeOwnership});
        return NO_ERROR;
    }
    mDataPos = start;
    if (takeOwnership) close(fd);
    return status;
}

status_t Parcel::writeDupFileDescriptor(int fd) {
    if (fd < 0 || fcntl(fd, F_GETFD) < 0) {
        ALOGE("writeDupFileDescriptor: %d is not an open file descriptor", fd);
        return BAD_VALUE;
    }
    const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (copy < 0) {
        const int error = errno;
        ALOGE("writeDupFileDescriptor: cannot duplicate %d: %s", fd, strerror(error));
        return -error;
    }
    return writeFileDescriptor(copy, true);
}

int Parcel::readFileDescriptor() const {
    const size_t start = mDataPos;
    int32_t marker = 0;
    int32_t index = -1;
    if (readInt32(&marker) != NO_ERROR || marker != kFileDescriptorMarker ||
        readInt32(&index) != NO_ERROR || index < 0 || static_cast<size_t>(index) >= mFds.size()) {
        mDataPos = start;
        return BAD_TYPE;
    }
    return mFds[static_cast<size_t>(index)].fd;
}

bool Parcel::hasFileDescriptors() const {
    return !mFds.empty();
}

status_t Parcel::writeInterfaceToken(const String16& interface) {
    // Written as writeInt32() three times and writeString16() would write it, in one piece: it
    // begins every call a proxy makes.
    const size_t length = interface.size();
    if (length >= kMaxParcelSize / sizeof(char16_t)) return BAD_VALUE;
    const size_t unitBytes = length * sizeof(char16_t);
    const int32_t words[] = {kStrictModePolicy, kUnsetWorkSource, kInterfaceTokenHeader,
                             static_cast<int32_t>(length)};
    // The units, their NUL and the padding after it.
    const size_t stringBytes = pad4(unitBytes + sizeof(char16_t));
    if (stringBytes > kMaxParcelSize - sizeof(words)) return BAD_VALUE;
    auto* destination = static_cast<uint8_t*>(writeInplace(sizeof(words) + stringBytes));
    if (destination == nullptr) return NO_MEMORY;
    memcpy(destination, words, sizeof(words));
    destination += sizeof(words);
    if (unitBytes > 0) memcpy(destination, interface.string(), unitBytes);
    memset(destination + unitBytes, 0, stringBytes - unitBytes);
    return NO_ERROR;
}

const void* Parcel::readInplace(size_t len) const {
    if (len > kMaxParcelSize) return nullptr;
    const size_t padded = pad4(len);
    if (mDataPos > mDataSize || padded > mDataSize - mDataPos) return nullptr;
    const uint8_t* start = mData + mDataPos;
    mDataPos += padded;
    return start;
}

status_t Parcel::read(void* outData, size_t len) const {
    if (len > kMaxParcelSize) return BAD_VALUE;
    const void* source = readInplace(len);
    if (source == nullptr) return NOT_ENOUGH_DATA;
    if (len > 0) memcpy(outData, source, len);
    return NO_ERROR;
}

status_t Parcel::readAligned(void* out, size_t len) const {
    if (mDataPos > mDataSize || len > mDataSize - mDataPos) return NOT_ENOUGH_DATA;
    // Callers read 4 or 8 bytes: copies of a constant size are a load and a store.
    if (len == sizeof(uint32_t)) {
        memcpy(out, mData + mDataPos, sizeof(uint32_t));
    } else if (len == sizeof(uint64_t)) {
        memcpy(out, mData + mDataPos, sizeof(uint64_t));
    } else {
        memcpy(out, mData + mDataPos, len);
    }
    mDataPos += len;
    return NO_ERROR;
}

int32_t Parcel::readInt32() const {
    int32_t value = 0;
    readAligned(&value, sizeof(value));
    return value;
}

status_t Parcel::readInt32(int32_t* pArg) const {
    return readAligned(pArg, sizeof(*pArg));
}

uint32_t Parcel::readUint32() const {
    uint32_t value = 0;
    readAligned(&value, sizeof(value));
    return value;
}

status_t Parcel::readUint32(uint32_t* pArg) const {
    return readAligned(pArg, sizeof(*pArg));
}

int64_t Parcel::readInt64() const {
    int64_t value = 0;
    readAligned(&value, sizeof(value));
    return value;
}

status_t Parcel::readInt64(int64_t* pArg) const {
    return readAligned(pArg, sizeof(*pArg));
}

uint64_t Parcel::readUint64() const {
    uint64_t value = 0;
    readAligned(&value, sizeof(value));
    return value;
}

status_t Parcel::readUint64(uint64_t* pArg) const {
    return readAligned(pArg, sizeof(*pArg));
}

bool Parcel::readBool() const {
    return readInt32() != 0;
}

status_t Parcel::readBool(bool* pArg) const {
    int32_t value = 0;
    status_t status = readInt32(&value);
    if (status == NO_ERROR) *pArg = value != 0;
    return status;
}

status_t Parcel::readString16Units(const char16_t** outUnits, size_t* outLen) const {
    const size_t start = mDataPos;
    int32_t length = 0;
    status_t status = readInt32(&length);
    if (status != NO_ERROR) return status;
    if (length == -1) return UNEXPECTED_NULL;
    if (length < 0) {
        mDataPos = start;
        return BAD_VALUE;
    }
    // Units in place must be aligned for char16_t; the buffer itself is (malloc, or the aligned
    // inline buffer).
    if ((mDataPos & 1) != 0) {
        mDataPos = start;
        return BAD_VALUE;
    }
    const size_t bytes = (static_cast<size_t>(length) + 1) * sizeof(char16_t);
    const size_t padded = pad4(bytes);
    if (mDataPos > mDataSize || padded > mDataSize - mDataPos) {
        mDataPos = start;
        return NOT_ENOUGH_DATA;
    }
    const uint8_t* units = mData + mDataPos;
    char16_t terminator;
    memcpy(&terminator, units + bytes - sizeof(char16_t), sizeof(terminator));
    if (terminator != 0) {
        mDataPos = start;
        return BAD_VALUE;
    }
    mDataPos += padded;
    *outUnits = reinterpret_cast<const char16_t*>(units);
    *outLen = static_cast<size_t>(length);
    return NO_ERROR;
}

const char16_t* Parcel::readString16Inplace(size_t* outLen) const {
    const char16_t* units = nullptr;
    size_t length = 0;
    if (readString16Units(&units, &length) != NO_ERROR) {
        *outLen = 0;
        return nullptr;
    }
    *outLen = length;
    return units;
}

status_t Parcel::readString16(String16* pArg) const {
    const char16_t* units = nullptr;
    size_t length = 0;
    status_t status = readString16Units(&units, &length);
    if (status == NO_ERROR) *pArg = String16(units, length);
    return status;
}

String16 Parcel::readString16() const {
    String16 value;
    readString16(&value);
    return value;
}

bool Parcel::enforceInterface(const String16& interface, IPCThreadState* /*threadState*/) const {
    int32_t policy = 0;
    int32_t workSource = 0;
    int32_t header = 0;
    if (readInt32(&policy) != NO_ERROR || readInt32(&workSource) != NO_ERROR ||
        readInt32(&header) != NO_ERROR) {
        ALOGE("interface token truncated: expected '%s'", String8(interface).string());
        return false;
    }
    if (header != kInterfaceTokenHeader) {
        ALOGE("interface token has header 0x%08x, not 0x%08x: expected '%s'",
              static_cast<unsigned>(header), static_cast<unsigned>(kInterfaceTokenHeader),
              String8(interface).string());
        return false;
    }
    // The units are compared where they lie: no String16 is built for a token that matches.
    const char16_t* units = nullptr;
    size_t length = 0;
    status_t status = readString16Units(&units, &length);
    if (status != NO_ERROR) {
        ALOGE("interface token without a valid descriptor (%s): expected '%s'",
              binder_internal::statusText(status).c_str(), String8(interface).string());
        return false;
    }
    // Compared in place. The descriptor is a static of the interface's code: a process's exit
    // destroys it only after the calls that are running have returned (ExitGate).
    if (length != interface.size() ||
        memcmp(units, interface.string(), length * sizeof(char16_t)) != 0) {
        // The token is the peer's text: escaped and cut, so that it cannot forge log lines.
        ALOGW("interface token names '%s': expected '%s'",
              binder_internal::printableText(String16(units, length)).c_str(),
              String8(interface).string());
        return false;
    }
    return true;
}

bool Parcel::checkInterface(IBinder* binder) const {
    if (binder == nullptr) return false;
    return enforceInterface(binder->getInterfaceDescriptor());
}

}  // namespace android
