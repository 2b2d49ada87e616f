// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#pragma once

#include <stdint.h>

#include <ostream>
#include <string>

#include <utils/Errors.h>
#include <utils/String8.h>

namespace android {

class Parcel;

namespace binder {

// The outcome of a call through an AIDL interface: success, an exception that the callee
// reports to the caller (sent back in the reply parcel), or a failed transaction (a status_t of
// the transport, never sent).
//
// Invariants: EX_NONE has no error code and no message; EX_TRANSACTION_FAILED always carries a
// status other than OK.
//
// In a reply parcel an exception is an int32 code; EX_NONE ends there. Any other exception
// continues with its message (a String16, null read as empty) and a remote stack trace, then
// EX_SERVICE_SPECIFIC with its int32 error code and EX_PARCELABLE with its parcelable. A reply
// that starts with EX_HAS_REPLY_HEADER succeeded and has a header before its data. Stack traces,
// parcelables and headers are sized blocks: an int32 size that counts the size field itself,
// then the block; a size of 0 means that no block follows. This side writes none (sizes 0) and
// skips the ones it reads.
class Status final {
public:
    enum Exception {
        EX_NONE = 0,
        EX_SECURITY = -1,
        EX_BAD_PARCELABLE = -2,
        EX_ILLEGAL_ARGUMENT = -3,
        EX_NULL_POINTER = -4,
        EX_ILLEGAL_STATE = -5,
        EX_NETWORK_MAIN_THREAD = -6,
        EX_UNSUPPORTED_OPERATION = -7,
        EX_SERVICE_SPECIFIC = -8,
        EX_PARCELABLE = -9,
        // Written by the Java side in front of a reply that has a header; means no exception.
        EX_HAS_REPLY_HEADER = -128,
        // Never on the wire: the transaction itself failed with transactionError().
        EX_TRANSACTION_FAILED = -129,
    };

    static Status ok();
    // EX_NONE gives ok(); EX_TRANSACTION_FAILED gives a failed transaction with
    // FAILED_TRANSACTION.
    static Status fromExceptionCode(int32_t exceptionCode);
    static Status fromExceptionCode(int32_t exceptionCode, const String8& message);
    static Status fromExceptionCode(int32_t exceptionCode, const char* message);
    static Status fromServiceSpecificError(int32_t serviceSpecificErrorCode);
    static Status fromServiceSpecificError(int32_t serviceSpecificErrorCode,
                                           const String8& message);
    static Status fromServiceSpecificError(int32_t serviceSpecificErrorCode, const char* message);
    // OK gives ok(); anything else a failed transaction with that status.
    static Status fromStatusT(status_t status);

    // The name of an exception code ("EX_SECURITY"), or its number when it has none.
    static std::string exceptionToString(int32_t exceptionCode);

    Status() = default;
    ~Status() = default;
    Status(const Status&) = default;
    Status(Status&&) = default;
    Status& operator=(const Status&) = default;
    Status& operator=(Status&&) = default;

    // Reads a status written by writeToParcel() (or by the Java side) at the data position.
    // On a malformed one the status becomes a failed transaction with the parcel's error, which
    // is returned too.
    status_t readFromParcel(const Parcel& parcel);
    // Writes the status at the data position of `parcel`. A failed transaction writes nothing
    // and returns its status, so that the transaction carries it instead.
    status_t writeToParcel(Parcel* parcel) const;

    void setException(int32_t exceptionCode, const String8& message);
    void setServiceSpecificError(int32_t errorCode, const String8& message);
    void setFromStatusT(status_t status);

    int32_t exceptionCode() const { return mException; }
    const String8& exceptionMessage() const { return mMessage; }
    // The transport's status for EX_TRANSACTION_FAILED, OK otherwise.
    status_t transactionError() const {
        return mException == EX_TRANSACTION_FAILED ? mErrorCode : OK;
    }
    // The callee's error code for EX_SERVICE_SPECIFIC, 0 otherwise.
    int32_t serviceSpecificErrorCode() const {
        return mException == EX_SERVICE_SPECIFIC ? mErrorCode : 0;
    }

    bool isOk() const { return mException == EX_NONE; }

    // "No error", or "Status(<code>, <name>): '<details>'" where the details are the message,
    // after "<error code>: " for EX_SERVICE_SPECIFIC and "<status name>: " for
    // EX_TRANSACTION_FAILED.
    String8 toString8() const;

private:
    Status(int32_t exceptionCode, int32_t errorCode, const String8& message);

    int32_t mException = EX_NONE;
    // EX_SERVICE_SPECIFIC: the callee's code; EX_TRANSACTION_FAILED: the status_t; else 0.
    int32_t mErrorCode = 0;
    String8 mMessage;
};

std::ostream& operator<<(std::ostream& stream, const Status& status);

}  // namespace binder
}  // namespace android
