// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include <binder/IBinder.h>
#include <utils/Errors.h>
#include <utils/String16.h>

namespace android {

class IBinder;
class IPCThreadState;

namespace binder_internal {
class ParcelDescriptors;
}  // namespace binder_internal

// A buffer of flat data sent in a transaction. Values are written at the data position, which
// then moves past them; every value takes a multiple of 4 bytes (padding is zero). Reads never
// go past the end: the status forms return NOT_ENOUGH_DATA (BAD_VALUE for malformed data) and
// leave the position where it was, the value forms return 0 or an empty string.
//
// A parcel may also carry file descriptors: the data holds a marker and the descriptor's index
// in the parcel's list of descriptors, which travel with the transaction. Descriptors the
// parcel owns (taken over, duplicated, or received) are closed when the parcel is destroyed or
// its data replaced (setData(), freeData()). Binder objects cannot be carried.
class Parcel {
public:
    Parcel();
    ~Parcel();

    const uint8_t* data() const;
    size_t dataSize() const;
    size_t dataAvail() const;
    size_t dataPosition() const;
    size_t dataCapacity() const;

    status_t setDataSize(size_t size);
    void setDataPosition(size_t pos) const;
    status_t setDataCapacity(size_t size);

    // Replaces the contents with a copy of `buffer`, which carries no descriptors (those the
    // parcel held are released); the position goes back to 0.
    status_t setData(const uint8_t* buffer, size_t len);
    void freeData();

    // The interface token: an int32 strict-mode policy (0), an int32 work source (-1: unset),
    // an int32 header ('SYST', packed like a transaction code) and the descriptor as a String16.
    status_t writeInterfaceToken(const String16& interface);
    // True when the token at the data position names `interface` (logged when it does not).
    bool enforceInterface(const String16& interface, IPCThreadState* threadState = nullptr) const;
    // enforceInterface() with the descriptor of the binder the parcel was sent to.
    bool checkInterface(IBinder* binder) const;

    status_t write(const void* data, size_t len);
    void* writeInplace(size_t len);
    status_t writeInt32(int32_t val);
    status_t writeUint32(uint32_t val);
    status_t writeInt64(int64_t val);
    status_t writeUint64(uint64_t val);
    status_t writeBool(bool val);
    // An int32 length in UTF-16 units, the units, a NUL unit, padding. A null `str` writes the
    // length -1 (a null string).
    status_t writeString16(const String16& str);
    status_t writeString16(const char16_t* str, size_t len);
    // Writes a reference to the open descriptor `fd`. With `takeOwnership` the parcel closes
    // it when done (also when the write fails); otherwise the caller keeps it open until the
    // parcel has been sent or destroyed. BAD_VALUE (logged) when `fd` is not open.
    status_t writeFileDescriptor(int fd, bool takeOwnership = false);
    // Writes a duplicate of `fd` (close-on-exec), which the parcel owns.
    status_t writeDupFileDescriptor(int fd);

    status_t read(void* outData, size_t len) const;
    const void* readInplace(size_t len) const;
    int32_t readInt32() const;
    status_t readInt32(int32_t* pArg) const;
    uint32_t readUint32() const;
    status_t readUint32(uint32_t* pArg) const;
    int64_t readInt64() const;
    status_t readInt64(int64_t* pArg) const;
    uint64_t readUint64() const;
    status_t readUint64(uint64_t* pArg) const;
    bool readBool() const;
    status_t readBool(bool* pArg) const;
    String16 readString16() const;
    // UNEXPECTED_NULL for a null string, BAD_VALUE for a malformed one, NOT_ENOUGH_DATA when
    // the string runs past the end.
    status_t readString16(String16* pArg) const;
    // The string in place (NUL-terminated) and its length; null for a null, malformed or
    // truncated string.
    const char16_t* readString16Inplace(size_t* outLen) const;
    // The descriptor written at the position. It stays owned by the parcel: dup() it to keep
    // it. BAD_TYPE when the data there is not a descriptor of this parcel, or ends (the
    // position does not move).
    int readFileDescriptor() const;

    // True when the parcel holds descriptors.
    bool hasFileDescriptors() const;

private:
    friend class binder_internal::ParcelDescriptors;

    static constexpr int32_t kInterfaceTokenHeader = B_PACK_CHARS('S', 'Y', 'S', 'T');
    // Marks a descriptor in the data; the index in mFds follows.
    static constexpr int32_t kFileDescriptorMarker = B_PACK_CHARS('*', 'F', 'D', '*');

    struct FileDescriptor {
        int fd;
        bool owned;  // closed by the parcel
    };

    Parcel(const Parcel&) = delete;
    Parcel& operator=(const Parcel&) = delete;

    // Makes room for `len` bytes at the position, growing the data size as needed.
    status_t reserveAtPosition(size_t len);
    status_t growCapacity(size_t minCapacity);
    // writeInt32() and its kind: a value of 4 or 8 bytes, stored directly when it fits before
    // the capacity and leaves no gap, else by write().
    template <typename T>
    status_t writeAligned(T val);
    status_t readAligned(void* out, size_t len) const;
    // The units of the String16 at the position; UNEXPECTED_NULL, BAD_VALUE or NOT_ENOUGH_DATA
    // as readString16(String16*) (the position moves past a null string, not past a bad one).
    status_t readString16Units(const char16_t** outUnits, size_t* outLen) const;
    // Closes the owned descriptors and forgets them all.
    void releaseFileDescriptors();

    // Small parcels (most transactions) live in mInline: building one allocates nothing.
    static constexpr size_t kInlineCapacity = 128;

    bool isInline() const { return mData == mInline; }
    // The data is the transport's (a received message the parcel was handed to read): never
    // freed here, copied first when it must grow.
    bool mBorrowed = false;

    uint8_t* mData = nullptr;  // mInline, malloc'd or borrowed, mDataCapacity bytes
    size_t mDataSize = 0;
    size_t mDataCapacity = 0;
    mutable size_t mDataPos = 0;
    // In the order written; an entry stays until the data is replaced, even when the data
    // that referred to it has been overwritten, so that each owned descriptor is closed once.
    std::vector<FileDescriptor> mFds;
    alignas(8) uint8_t mInline[kInlineCapacity];
};

}  // namespace android
