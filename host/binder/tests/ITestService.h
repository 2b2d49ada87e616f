// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <binder/IBinder.h>
#include <binder/IInterface.h>
#include <binder/Parcel.h>
#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/StrongPointer.h>

namespace panelmode::test {

// The interface the layer's tests talk to across processes. Written by hand, the way the
// library writes its own interfaces. Every call starts with the interface token.
class ITestService : public android::IInterface {
public:
    enum {
        // int32 value, String16 text -> int32 value + 1, the text
        ECHO = android::IBinder::FIRST_CALL_TRANSACTION,
        // -> int32 pid of the serving process
        GET_PID,
        // -> int32 pid, int32 uid: the calling identity the handler saw
        GET_CALLER,
        // one-way: int32 sender, int32 sequence; recorded by the server
        RECORD,
        // int32 status -> that status
        FAIL_WITH,
        // int32 size, size bytes -> the same
        ECHO_BLOB,
        // int32 size -> a reply of that many bytes
        BIG_REPLY,
        // String16 name -> int32: GET_PID of the service `name`, asked from the handler
        CALL_SERVICE,
        // -> int32 number of open file descriptors of the serving process
        FD_COUNT,
        // blocks the handler until the server releases it (bounded); sent one-way
        HOLD,
        // String16 text, int32 count, that many descriptors -> writes "<text> <i>\n" to the
        // i-th descriptor
        WRITE_FDS,
        // int32 count -> that many descriptors, each the read end of a pipe holding
        // "pipe <i>\n"
        PIPES,
        // int32 kind -> throws, never returns: kind 0 a std::runtime_error whose what() is
        // kThrownWhat, any other kind an int
        THROW,
    };

    // What THROW's std::runtime_error says.
    static constexpr const char* kThrownWhat = "the test object's call failed";

    static const android::String16 descriptor;
    static android::sp<ITestService> asInterface(const android::sp<android::IBinder>& binder);
    virtual const android::String16& getInterfaceDescriptor() const;

    virtual android::status_t echo(int32_t value, const android::String16& text, int32_t* outValue,
                                   android::String16* outText) = 0;
    virtual android::status_t getPid(int32_t* outPid) = 0;

protected:
    ITestService() = default;
    ~ITestService() override = default;
};

class BnTestService : public android::BnInterface<ITestService> {
public:
    android::status_t onTransact(uint32_t code, const android::Parcel& data, android::Parcel* reply,
                                 uint32_t flags = 0) override;

protected:
    // The codes other than ECHO and GET_PID, after the token was checked.
    virtual android::status_t onTestTransact(uint32_t code, const android::Parcel& data,
                                             android::Parcel* reply) = 0;
};

class BpTestService : public android::BpInterface<ITestService> {
public:
    explicit BpTestService(const android::sp<android::IBinder>& remote);

    android::status_t echo(int32_t value, const android::String16& text, int32_t* outValue,
                           android::String16* outText) override;
    android::status_t getPid(int32_t* outPid) override;
};

}  // namespace panelmode::test
