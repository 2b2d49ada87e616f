// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <android/log.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <binder/Parcel.h>
#include <binder/Status.h>
#include <utils/Errors.h>
#include <utils/String16.h>
#include <utils/String8.h>

#include "LogCapture.h"

namespace {

using android::BAD_VALUE;
using android::DEAD_OBJECT;
using android::FAILED_TRANSACTION;
using android::NOT_ENOUGH_DATA;
using android::OK;
using android::Parcel;
using android::status_t;
using android::String16;
using android::String8;
using android::UNKNOWN_TRANSACTION;
using android::binder::Status;
using panelmode::test::LogCapture;
using panelmode::test::LogLine;

// One word of a parcel: an int32, or a String16 (null when `isNull`).
struct Word {
    // Neither constructor is explicit, so a table can write a parcel as {-1, u"denied", 0}. A
    // literal 0 is an exact match for the integer and is taken as a number, not as a null pointer.
    Word(int32_t value) : number(value) {}
    Word(const char16_t* text) : isText(true), text(text) {}
    // A null string needs its own maker: a null pointer cannot go through the text constructor,
    // which builds a std::u16string from it.
    static Word null() {
        Word word(0);
        word.isText = true;
        word.isNull = true;
        return word;
    }

    int32_t number = 0;
    bool isText = false;
    bool isNull = false;
    std::u16string text;
};

// Builds a parcel from plain parcel writes, without Status, so that the tests can hold Status
// against an independent layout.
void writeWords(Parcel* parcel, const std::vector<Word>& words) {
    for (const Word& word : words) {
        // Asked before isText, because a null word has both flags set and would otherwise be
        // written as an empty string, which is a different encoding.
        if (word.isNull) {
            parcel->writeString16(nullptr, 0);
        } else if (word.isText) {
            parcel->writeString16(word.text.data(), word.text.size());
        } else {
            parcel->writeInt32(word.number);
        }
    }
}

// Takes the bytes up to dataSize() from the start, wherever the read position stands.
std::vector<uint8_t> bytesOf(const Parcel& parcel) {
    return std::vector<uint8_t>(parcel.data(), parcel.data() + parcel.dataSize());
}

struct StatusCase {
    const char* name;
    // A maker rather than a Status, so that the status is built while its case runs.
    std::function<Status()> make;
    int32_t exception;
    // OK except for EX_TRANSACTION_FAILED, where it holds the error that broke the call.
    status_t transactionError;
    int32_t serviceSpecificError;
    std::string text;          // toString8()
    // For a failed transaction this is the transaction's own error, and the parcel stays empty.
    status_t written;          // what writeToParcel() returns
    std::vector<Word> parcel;  // what it writes
};

// The table is built at the first call and never deleted, so no destructor runs for it at exit and
// the reference stays valid.
const std::vector<StatusCase>& statusCases() {
    static const auto* cases = new std::vector<StatusCase>{
            {"ok", [] { return Status::ok(); }, Status::EX_NONE, OK, 0, "No error", OK, {0}},
            {"fromStatusT(OK)",
             [] { return Status::fromStatusT(OK); },
             Status::EX_NONE,
             OK,
             0,
             "No error",
             OK,
             {0}},
            {"fromStatusT(DEAD_OBJECT)",
             [] { return Status::fromStatusT(DEAD_OBJECT); },
             Status::EX_TRANSACTION_FAILED,
             DEAD_OBJECT,
             0,
             "Status(-129, EX_TRANSACTION_FAILED): 'DEAD_OBJECT: '",
             DEAD_OBJECT,
             {}},
            {"fromExceptionCode(EX_TRANSACTION_FAILED)",
             [] { return Status::fromExceptionCode(Status::EX_TRANSACTION_FAILED); },
             Status::EX_TRANSACTION_FAILED,
             FAILED_TRANSACTION,
             0,
             "Status(-129, EX_TRANSACTION_FAILED): 'FAILED_TRANSACTION: '",
             FAILED_TRANSACTION,
             {}},
            {"fromExceptionCode(EX_NONE) with a message",
             [] { return Status::fromExceptionCode(Status::EX_NONE, "dropped"); },
             Status::EX_NONE,
             OK,
             0,
             "No error",
             OK,
             {0}},
            {"fromExceptionCode(EX_SECURITY) with a message",
             [] { return Status::fromExceptionCode(Status::EX_SECURITY, String8("denied")); },
             Status::EX_SECURITY,
             OK,
             0,
             "Status(-1, EX_SECURITY): 'denied'",
             OK,
             {-1, u"denied", 0}},
            {"fromExceptionCode(EX_NULL_POINTER)",
             [] { return Status::fromExceptionCode(Status::EX_NULL_POINTER); },
             Status::EX_NULL_POINTER,
             OK,
             0,
             "Status(-4, EX_NULL_POINTER): ''",
             OK,
             {-4, u"", 0}},
            {"fromExceptionCode(an unknown code)",
             [] { return Status::fromExceptionCode(-77, "odd"); },
             -77,
             OK,
             0,
             "Status(-77, exception -77): 'odd'",
             OK,
             {-77, u"odd", 0}},
            {"fromServiceSpecificError",
             [] { return Status::fromServiceSpecificError(42, "busy"); },
             Status::EX_SERVICE_SPECIFIC,
             OK,
             42,
             "Status(-8, EX_SERVICE_SPECIFIC): '42: busy'",
             OK,
             {-8, u"busy", 0, 42}},
            {"fromExceptionCode(EX_PARCELABLE)",
             [] { return Status::fromExceptionCode(Status::EX_PARCELABLE, "p"); },
             Status::EX_PARCELABLE,
             OK,
             0,
             "Status(-9, EX_PARCELABLE): 'p'",
             OK,
             {-9, u"p", 0, 0}},
            {"setFromStatusT after an exception drops its message",
             [] {
                 // Starts with a code and a message so that leftovers would show: afterwards the
                 // code must be 0 and no "old" may follow the error's name.
                 Status status = Status::fromServiceSpecificError(3, "old");
                 status.setFromStatusT(UNKNOWN_TRANSACTION);
                 return status;
             },
             Status::EX_TRANSACTION_FAILED,
             UNKNOWN_TRANSACTION,
             0,
             "Status(-129, EX_TRANSACTION_FAILED): 'UNKNOWN_TRANSACTION: '",
             UNKNOWN_TRANSACTION,
             {}},
            {"setException(EX_ILLEGAL_STATE)",
             [] {
                 // Starts with service-specific code 3, which the new exception must reset to 0.
                 Status status = Status::fromServiceSpecificError(3);
                 status.setException(Status::EX_ILLEGAL_STATE, String8("late"));
                 return status;
             },
             Status::EX_ILLEGAL_STATE,
             OK,
             0,
             "Status(-5, EX_ILLEGAL_STATE): 'late'",
             OK,
             {-5, u"late", 0}},
    };
    return *cases;
}

TEST(StatusTest, AccessorsTextAndParcelOfEachKindOfStatus) {
    // Each case goes through the accessors, then the written bytes, then a read back into another
    // Status.
    for (const StatusCase& c : statusCases()) {
        SCOPED_TRACE(c.name);
        const Status status = c.make();
        EXPECT_EQ(c.exception, status.exceptionCode());
        EXPECT_EQ(c.exception == Status::EX_NONE, status.isOk());
        EXPECT_EQ(c.transactionError, status.transactionError());
        EXPECT_EQ(c.serviceSpecificError, status.serviceSpecificErrorCode());
        EXPECT_EQ(c.text, status.toString8().string());

        Parcel written;
        EXPECT_EQ(c.written, status.writeToParcel(&written));
        Parcel expected;
        writeWords(&expected, c.parcel);
        // Comparing bytes pins the layout itself, which a read back alone would not, as the writer
        // and the reader could change together. For code 42 the layout is -8, the message "busy",
        // a remote stack trace size of 0, then 42.
        EXPECT_EQ(bytesOf(expected), bytesOf(written));

        if (c.written != OK) continue;  // a failed transaction is carried by the transport
        // The target already holds an exception and a message, so a read that left either in place
        // would show. An ok status must turn it into "No error".
        Status read = Status::fromExceptionCode(Status::EX_SECURITY, "stale");
        // Writing leaves the position at the end of the data, so a read without this would find
        // nothing.
        written.setDataPosition(0);
        EXPECT_EQ(OK, read.readFromParcel(written));
        EXPECT_EQ(c.text, read.toString8().string()) << "read back";
        EXPECT_EQ(status.exceptionMessage(), read.exceptionMessage());
        // A status comes before the reply's own data, so reading a byte too few or too many would
        // shift everything after it.
        EXPECT_EQ(0u, written.dataAvail()) << "reads exactly what was written";
    }
}

struct ReadCase {
    const char* name;
    std::vector<Word> parcel;
    // What readFromParcel() returns. On a failure the status itself also turns into
    // EX_TRANSACTION_FAILED with the same error, as the texts show.
    status_t result;
    std::string text;  // toString8() after the read
    // On success, just past the status. When a field is refused as malformed, the start of that
    // field: a bad stack trace size after -1 and u"m" leaves it at 12.
    size_t position;   // the data position after the read, in bytes
};

// Positions follow from the parcel's layout: an int32 takes 4 bytes, and a String16 takes 4 for
// its length plus its characters and terminator, padded to 4. So {-1, u"no", 12, 1, 2} is 4 + (4 +
// 8) + 12 = 28. In {-128, 8, 5, 77} the block of 8 covers its size and the 5, which leaves the
// position at 12 with 77 as the reply. A block size of 0 is accepted and takes up only its own
// field, while 2 is refused.
TEST(StatusTest, ReadsWhatTheJavaSideWritesAndRefusesMalformedStatuses) {
    // Sizes of sized blocks count their own int32 field.
    const std::vector<ReadCase> cases = {
            {"reply header, then the reply", {-128, 8, 5, 77}, OK, "No error", 12},
            {"empty reply header", {-128, 0, 77}, OK, "No error", 8},
            {"null message", {-3, Word::null(), 0}, OK, "Status(-3, EX_ILLEGAL_ARGUMENT): ''", 12},
            {"remote stack trace skipped",
             {-1, u"no", 12, 1, 2},
             OK,
             "Status(-1, EX_SECURITY): 'no'",
             28},
            {"parcelable skipped", {-9, u"", 0, 8, 9}, OK, "Status(-9, EX_PARCELABLE): ''", 24},
            {"empty parcel",
             {},
             NOT_ENOUGH_DATA,
             "Status(-129, EX_TRANSACTION_FAILED): 'NOT_ENOUGH_DATA: '",
             0},
            {"service-specific code missing",
             {-8, u"m", 0},
             NOT_ENOUGH_DATA,
             "Status(-129, EX_TRANSACTION_FAILED): 'NOT_ENOUGH_DATA: '",
             16},
            {"stack trace past the end",
             {-1, u"m", 1000},
             BAD_VALUE,
             "Status(-129, EX_TRANSACTION_FAILED): 'BAD_VALUE: '",
             12},
            {"stack trace of negative size",
             {-1, u"m", -4, 0},
             BAD_VALUE,
             "Status(-129, EX_TRANSACTION_FAILED): 'BAD_VALUE: '",
             12},
            {"stack trace smaller than its size field",
             {-1, u"m", 2, 0},
             BAD_VALUE,
             "Status(-129, EX_TRANSACTION_FAILED): 'BAD_VALUE: '",
             12},
            {"reply header past the end",
             {-128, 12, 0},
             BAD_VALUE,
             "Status(-129, EX_TRANSACTION_FAILED): 'BAD_VALUE: '",
             4},
            {"malformed message",
             {-1, -5},
             BAD_VALUE,
             "Status(-129, EX_TRANSACTION_FAILED): 'BAD_VALUE: '",
             4},
            {"message past the end",
             {-1, 40, 0},
             NOT_ENOUGH_DATA,
             "Status(-129, EX_TRANSACTION_FAILED): 'NOT_ENOUGH_DATA: '",
             4},
    };
    // Two errors are kept apart here: a size or length that makes no sense, such as a string
    // length of -5, gives BAD_VALUE, while a field or string that the data runs out on gives
    // NOT_ENOUGH_DATA.
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Parcel parcel;
        writeWords(&parcel, c.parcel);
        parcel.setDataPosition(0);
        // Begins with code 9 and a message, so that each read, failed or not, must replace what
        // the status held.
        Status status = Status::fromServiceSpecificError(9, "stale");
        EXPECT_EQ(c.result, status.readFromParcel(parcel));
        EXPECT_EQ(c.text, status.toString8().string());
        // Checked after failures as well, since the caller's parcel is left at this place.
        EXPECT_EQ(c.position, parcel.dataPosition());
    }
}

TEST(StatusTest, BlockPastTheEndIsLogged) {
    Parcel parcel;
    // The parcel has 4 bytes for -1, 8 for u"m" and 4 for the size: 16 in all, with the size field
    // at offset 12. Both numbers appear in the expected line.
    writeWords(&parcel, {-1, u"m", 1000});
    parcel.setDataPosition(0);
    // Cleared just before the read, so that the single line counted below comes from it.
    LogCapture::instance().clear();
    Status status;
    EXPECT_EQ(BAD_VALUE, status.readFromParcel(parcel));
    // The line carries the claimed size, its offset and the parcel's size. If the count is wrong,
    // the captured lines are printed with the failure.
    EXPECT_EQ(1u, LogCapture::instance().count(LogLine{
                          ANDROID_LOG_ERROR, "HostBinder",
                          "status in a parcel: remote stack trace of 1000 bytes at offset 12 does "
                          "not fit the 16-byte parcel"}))
            << ::testing::PrintToString(LogCapture::instance().lines());
}

TEST(StatusTest, WritingToNoParcelFailsAndIsLogged) {
    LogCapture::instance().clear();
    // EX_NULL_POINTER is only the status being written and has no link to the null parcel. With a
    // real parcel this status is written and gives OK, so BAD_VALUE can come only from the missing
    // one.
    EXPECT_EQ(BAD_VALUE, Status::fromExceptionCode(Status::EX_NULL_POINTER).writeToParcel(nullptr));
    EXPECT_EQ(1u, LogCapture::instance().count(
                          LogLine{ANDROID_LOG_ERROR, "HostBinder",
                                  "writeToParcel() of Status(-4, EX_NULL_POINTER): '': no parcel"}))
            << ::testing::PrintToString(LogCapture::instance().lines());
}

}  // namespace
