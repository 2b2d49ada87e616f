// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "HostBinder"

#include <binder/Status.h>

#include <binder/Parcel.h>
#include <log/log.h>
#include <utils/String16.h>

#include "api/StatusText.h"

namespace android::binder {

namespace {

// Skips a block that starts at the data position with its int32 size, the size counting the
// size field itself (the way the Java side writes stack traces, parcelables and reply headers).
// A size of 0 means that no block follows the field.
status_t skipSizedBlock(const Parcel& parcel, const char* what) {
    // The block's end is counted from here, as its size includes the size field: a field at offset
    // 8 that holds 12 moves the position to 20, past 8 bytes of content.
    const size_t start = parcel.dataPosition();
    int32_t size = 0;
    status_t status = parcel.readInt32(&size);
    if (status != OK) return status;
    if (size == 0) return OK;
    // Negative sizes and 1 to 3 are refused before the cast to size_t, where a negative would turn
    // huge. The field has already been read, so its 4 bytes are taken off before comparing with
    // what is left.
    if (size < static_cast<int32_t>(sizeof(int32_t)) ||
        static_cast<size_t>(size) - sizeof(int32_t) > parcel.dataAvail()) {
        ALOGE("status in a parcel: %s of %d bytes at offset %zu does not fit the %zu-byte parcel",
              what, size, start, parcel.dataSize());
        parcel.setDataPosition(start);
        return BAD_VALUE;
    }
    parcel.setDataPosition(start + static_cast<size_t>(size));
    return OK;
}

}  // namespace

// Brings the three fields into agreement, which the other methods rely on: EX_NONE has neither
// code nor message, EX_TRANSACTION_FAILED never holds OK, and an error code survives only for it
// and EX_SERVICE_SPECIFIC. The factories and setters build their values through here.
Status::Status(int32_t exceptionCode, int32_t errorCode, const String8& message)
    : mException(exceptionCode), mErrorCode(errorCode), mMessage(message) {
    switch (mException) {
        case EX_NONE:
            mErrorCode = 0;
            mMessage.clear();
            break;
        case EX_TRANSACTION_FAILED:
            // fromExceptionCode() passes 0 for the code. If that stayed, writeToParcel() would
            // return OK for a failed call without having written anything.
            if (mErrorCode == OK) mErrorCode = FAILED_TRANSACTION;
            break;
        case EX_SERVICE_SPECIFIC:
            break;
        default:
            mErrorCode = 0;
            break;
    }
}

Status Status::ok() {
    return Status();
}

Status Status::fromExceptionCode(int32_t exceptionCode) {
    return Status(exceptionCode, 0, String8());
}

Status Status::fromExceptionCode(int32_t exceptionCode, const String8& message) {
    return Status(exceptionCode, 0, message);
}

Status Status::fromExceptionCode(int32_t exceptionCode, const char* message) {
    // A null message becomes an empty one, so callers may pass either.
    return Status(exceptionCode, 0, String8(message != nullptr ? message : ""));
}

Status Status::fromServiceSpecificError(int32_t serviceSpecificErrorCode) {
    return Status(EX_SERVICE_SPECIFIC, serviceSpecificErrorCode, String8());
}

Status Status::fromServiceSpecificError(int32_t serviceSpecificErrorCode, const String8& message) {
    return Status(EX_SERVICE_SPECIFIC, serviceSpecificErrorCode, message);
}

Status Status::fromServiceSpecificError(int32_t serviceSpecificErrorCode, const char* message) {
    return Status(EX_SERVICE_SPECIFIC, serviceSpecificErrorCode,
                  String8(message != nullptr ? message : ""));
}

Status Status::fromStatusT(status_t status) {
    Status result;
    result.setFromStatusT(status);
    return result;
}

// A code without a name here is still shown by number: 42 gives "exception 42".
std::string Status::exceptionToString(int32_t exceptionCode) {
    switch (exceptionCode) {
        case EX_NONE:
            return "EX_NONE";
        case EX_SECURITY:
            return "EX_SECURITY";
        case EX_BAD_PARCELABLE:
            return "EX_BAD_PARCELABLE";
        case EX_ILLEGAL_ARGUMENT:
            return "EX_ILLEGAL_ARGUMENT";
        case EX_NULL_POINTER:
            return "EX_NULL_POINTER";
        case EX_ILLEGAL_STATE:
            return "EX_ILLEGAL_STATE";
        case EX_NETWORK_MAIN_THREAD:
            return "EX_NETWORK_MAIN_THREAD";
        case EX_UNSUPPORTED_OPERATION:
            return "EX_UNSUPPORTED_OPERATION";
        case EX_SERVICE_SPECIFIC:
            return "EX_SERVICE_SPECIFIC";
        case EX_PARCELABLE:
            return "EX_PARCELABLE";
        case EX_HAS_REPLY_HEADER:
            return "EX_HAS_REPLY_HEADER";
        case EX_TRANSACTION_FAILED:
            return "EX_TRANSACTION_FAILED";
        default:
            return "exception " + std::to_string(exceptionCode);
    }
}

void Status::setException(int32_t exceptionCode, const String8& message) {
    *this = Status(exceptionCode, 0, message);
}

void Status::setServiceSpecificError(int32_t errorCode, const String8& message) {
    *this = Status(EX_SERVICE_SPECIFIC, errorCode, message);
}

// Replaces the whole status, so OK also clears an earlier error and its message.
void Status::setFromStatusT(status_t status) {
    *this = status == OK ? Status() : Status(EX_TRANSACTION_FAILED, status, String8());
}

// Reads the exception code, then the message, the stack trace block and whatever the code adds, in
// the order writeToParcel() writes them. The result tells only whether the parcel could be read: a
// remote exception that was read in full returns OK and is found in this object.
status_t Status::readFromParcel(const Parcel& parcel) {
    int32_t exception = EX_NONE;
    status_t status = parcel.readInt32(&exception);
    if (status == OK && exception == EX_HAS_REPLY_HEADER) {
        // The call succeeded; its reply follows the header.
        status = skipSizedBlock(parcel, "reply header");
        // Set even if the skip failed; the check of `status` below keeps that from passing as
        // success.
        exception = EX_NONE;
    }
    // On success the position is left at the first value of the reply, for the caller to read on
    // from.
    if (status == OK && exception == EX_NONE) {
        *this = Status();
        return OK;
    }

    String16 message;
    int32_t errorCode = 0;
    if (status == OK) {
        status = parcel.readString16(&message);
        // The Java side writes a null message for an exception that has none.
        if (status == UNEXPECTED_NULL) status = OK;
    }
    // The trace is not kept, but it must be stepped over, because the service-specific code or the
    // parcelable lies behind it.
    if (status == OK) status = skipSizedBlock(parcel, "remote stack trace");
    if (status == OK && exception == EX_SERVICE_SPECIFIC) status = parcel.readInt32(&errorCode);
    if (status == OK && exception == EX_PARCELABLE) status = skipSizedBlock(parcel, "parcelable");
    if (status != OK) {
        // A parcel that cannot be read also replaces this status with EX_TRANSACTION_FAILED, so a
        // caller that looks only at the object still sees a failure.
        setFromStatusT(status);
        return status;
    }
    *this = Status(exception, errorCode, String8(message));
    return OK;
}

status_t Status::writeToParcel(Parcel* parcel) const {
    if (parcel == nullptr) {
        ALOGE("writeToParcel() of %s: no parcel", toString8().string());
        return BAD_VALUE;
    }
    // A transaction failure is not put in the parcel: it goes back as the return value, which the
    // constructor has made sure is not OK.
    if (mException == EX_TRANSACTION_FAILED) return mErrorCode;

    status_t status = parcel->writeInt32(mException);
    // Success is this single int32, with the reply's values directly after it.
    if (status != OK || mException == EX_NONE) return status;
    status = parcel->writeString16(String16(mMessage));
    // A block size of 0, which skipSizedBlock() takes as no block; the field itself must be there
    // or the reader would take the next value for a size.
    if (status == OK) status = parcel->writeInt32(0);  // no remote stack trace
    if (status == OK && mException == EX_SERVICE_SPECIFIC) status = parcel->writeInt32(mErrorCode);
    if (status == OK && mException == EX_PARCELABLE) status = parcel->writeInt32(0);  // none
    return status;
}

// The code stands inside the quotes, before the message: service-specific error 7 with "disk full"
// ends in '7: disk full'. A transaction failure shows the text of its status there instead of the
// number.
String8 Status::toString8() const {
    if (mException == EX_NONE) return String8("No error");
    std::string text =
            "Status(" + std::to_string(mException) + ", " + exceptionToString(mException) + "): '";
    if (mException == EX_SERVICE_SPECIFIC) {
        text += std::to_string(mErrorCode) + ": ";
    } else if (mException == EX_TRANSACTION_FAILED) {
        text += binder_internal::statusText(mErrorCode) + ": ";
    }
    text.append(mMessage.string(), mMessage.size());
    text += "'";
    return String8(text.c_str(), text.size());
}

std::ostream& operator<<(std::ostream& stream, const Status& status) {
    return stream << status.toString8().string();
}

}  // namespace android::binder
