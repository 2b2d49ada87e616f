// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

// File descriptors in a parcel: who owns them, how they read back, what is refused.

#include <android/log.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <android-base/unique_fd.h>
#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <utils/String16.h>
#include <utils/Vector.h>

#include "LogCapture.h"
#include "api/ParcelDescriptors.h"

namespace {

using android::BAD_TYPE;
using android::BAD_VALUE;
using android::BBinder;
using android::IBinder;
using android::NO_ERROR;
using android::NOT_ENOUGH_DATA;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using android::Vector;
using android::binder_internal::ParcelDescriptors;
using UniqueFd = android::base::unique_fd;
using panelmode::test::LogCapture;
using panelmode::test::LogLine;

// F_GETFD fails on a number that is not open. The kernel reuses closed numbers, so the answer
// about a closed descriptor holds only until something else is opened; callers ask before opening
// more.
bool isOpen(int fd) {
    return fcntl(fd, F_GETFD) >= 0;
}

// A failure is reported with EXPECT because ASSERT returns without a value and cannot be used in a
// function that returns one.
UniqueFd openNull() {
    UniqueFd fd(open("/dev/null", O_RDONLY | O_CLOEXEC));
    EXPECT_TRUE(fd.ok()) << strerror(errno);
    return fd;
}

// How a descriptor is put into a parcel, and whether the parcel then owns the one it holds.
struct OwnershipCase {
    // This also becomes the last part of the test's name, so it may hold only characters that
    // gtest accepts there.
    const char* name;
    // When this is set, takeOwnership plays no part in the write.
    bool duplicate;      // writeDupFileDescriptor
    bool takeOwnership;  // writeFileDescriptor's flag
};

class ParcelOwnershipTest : public ::testing::TestWithParam<OwnershipCase> {};

TEST_P(ParcelOwnershipTest, ParcelClosesExactlyWhatItOwns) {
    // A null function stands for destruction: nothing is called, and the parcel goes at the end of
    // the inner scope.
    const OwnershipCase& c = GetParam();
    // Each way the parcel lets go of its descriptors.
    const std::vector<std::pair<const char*, void (*)(Parcel*)>> releases = {
            {"destruction", nullptr},
            {"freeData", [](Parcel* p) { p->freeData(); }},
            {"setData", [](Parcel* p) { p->setData(nullptr, 0); }},
    };
    for (const auto& [how, release] : releases) {
        SCOPED_TRACE(how);
        // Each round needs a descriptor of its own, since the parcel closes the one handed over in
        // the round before.
        UniqueFd original = openNull();
        int held = -1;
        {
            Parcel parcel;
            // The int32 takes the first four bytes, so the descriptor starts at offset 4, where
            // the read below is positioned.
            ASSERT_EQ(parcel.writeInt32(7), NO_ERROR);
            const status_t status =
                    c.duplicate ? parcel.writeDupFileDescriptor(original.get())
                                : parcel.writeFileDescriptor(original.get(), c.takeOwnership);
            ASSERT_EQ(status, NO_ERROR);
            ASSERT_TRUE(parcel.hasFileDescriptors());
            parcel.setDataPosition(4);
            held = parcel.readFileDescriptor();
            ASSERT_GE(held, 0);
            // A duplicate has a number of its own; borrowed and handed-over descriptors read back
            // as the caller's number.
            EXPECT_EQ(held == original.get(), !c.duplicate);
            EXPECT_NE(fcntl(held, F_GETFD) & FD_CLOEXEC, 0) << "close-on-exec";
            if (release != nullptr) {
                release(&parcel);
                EXPECT_FALSE(parcel.hasFileDescriptors());
            }
        }
        // Borrowed leaves the original open, HandedOver closes it, and Duplicated closes the
        // duplicate while the original stays open.
        const bool owned = c.duplicate || c.takeOwnership;
        if (c.duplicate) {
            EXPECT_FALSE(isOpen(held)) << "the duplicate is closed";
        }
        EXPECT_EQ(isOpen(original.get()), !owned || c.duplicate)
                << "the caller's descriptor is closed only when handed over";
        // Without the release, the destructor of original would close the same number a second
        // time.
        if (c.takeOwnership) {
            [[maybe_unused]] const int closedByParcel = original.release();  // closed already
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, ParcelOwnershipTest,
                         ::testing::Values(OwnershipCase{"Borrowed", false, false},
                                           OwnershipCase{"HandedOver", false, true},
                                           OwnershipCase{"Duplicated", true, false}),
                         [](const ::testing::TestParamInfo<OwnershipCase>& info) {
                             return info.param.name;
                         });

// The first descriptor is written twice on purpose: the list has one entry per write, in order of
// writing, and does not merge equal numbers. The parcel only borrows here, so the two UniqueFd
// objects still do the closing.
TEST(ParcelDescriptorTest, DescriptorsReadBackInOrderAmongOtherValues) {
    UniqueFd first = openNull();
    UniqueFd second = openNull();
    Parcel parcel;
    ASSERT_EQ(parcel.writeInt32(1), NO_ERROR);
    ASSERT_EQ(parcel.writeFileDescriptor(first.get()), NO_ERROR);
    ASSERT_EQ(parcel.writeString16(String16("between")), NO_ERROR);
    ASSERT_EQ(parcel.writeFileDescriptor(second.get()), NO_ERROR);
    ASSERT_EQ(parcel.writeFileDescriptor(first.get()), NO_ERROR);
    ASSERT_EQ(parcel.writeInt32(2), NO_ERROR);
    EXPECT_EQ(ParcelDescriptors::list(parcel),
              (std::vector<int>{first.get(), second.get(), first.get()}));

    parcel.setDataPosition(0);
    EXPECT_EQ(parcel.readInt32(), 1);
    EXPECT_EQ(parcel.readFileDescriptor(), first.get());
    EXPECT_EQ(parcel.readString16(), String16("between"));
    EXPECT_EQ(parcel.readFileDescriptor(), second.get());
    EXPECT_EQ(parcel.readFileDescriptor(), first.get());
    EXPECT_EQ(parcel.readInt32(), 2);
    EXPECT_EQ(parcel.dataAvail(), 0u);
}

TEST(ParcelDescriptorTest, DescriptorsThatAreNotOpenAreRefusedAtWriteTime) {
    int closed = -1;
    {
        UniqueFd fd = openNull();
        closed = fd.get();
    }
    LogCapture::instance().clear();
    // These are a negative number, one that was open a moment ago, and 1048576, far above the
    // numbers in use. Nothing may be opened between the close above and this loop, or the second
    // could be valid again.
    for (int fd : {-1, closed, 1 << 20}) {
        SCOPED_TRACE(fd);
        for (bool dup : {false, true}) {
            Parcel parcel;
            parcel.writeInt32(5);
            EXPECT_EQ(
                    dup ? parcel.writeDupFileDescriptor(fd) : parcel.writeFileDescriptor(fd, true),
                    BAD_VALUE);
            // The four bytes are the int32 written before, so a refused write leaves the earlier
            // content and the position as they were.
            EXPECT_EQ(parcel.dataSize(), 4u) << "nothing was written";
            EXPECT_EQ(parcel.dataPosition(), 4u);
            EXPECT_FALSE(parcel.hasFileDescriptors());
            const std::string call = dup ? "writeDupFileDescriptor" : "writeFileDescriptor";
            // The log is cleared once, before the loops. The count is still 1 each time because
            // the six messages differ in the call's name or in the number.
            EXPECT_EQ(LogCapture::instance().count({ANDROID_LOG_ERROR, "HostBinder",
                                                    call + ": " + std::to_string(fd) +
                                                            " is not an open file descriptor"}),
                      1u);
        }
    }
}

// Data at the read position that is not a descriptor of this parcel.
struct NotADescriptorCase {
    const char* name;
    std::vector<int32_t> words;
    // Counted from the end of the real descriptor, which takes the first 8 bytes of the parcel.
    size_t position;
};

TEST(ParcelDescriptorTest, ReadingADescriptorWhereThereIsNoneFailsCleanly) {
    // A descriptor is stored as two words, this marker and an index into the parcel's own
    // descriptors, so the cases can imitate one with plain int32s.
    constexpr int32_t kMarker = B_PACK_CHARS('*', 'F', 'D', '*');
    const NotADescriptorCase cases[] = {
            {"empty parcel", {}, 0},
            {"plain int32s", {3, 0}, 0},
            {"marker without an index", {kMarker}, 0},
            {"index past the descriptors", {kMarker, 1}, 0},
            {"negative index", {kMarker, -1}, 0},
            {"position past the end", {kMarker, 0}, 12},
            {"inside the descriptor", {kMarker, 0, kMarker, 0}, 4},
    };
    UniqueFd fd = openNull();
    for (const NotADescriptorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // One real descriptor at index 0, so that only its own position reads as one.
        Parcel parcel;
        ASSERT_EQ(parcel.writeFileDescriptor(fd.get()), NO_ERROR);
        parcel.setDataPosition(8);
        for (int32_t word : c.words) parcel.writeInt32(word);
        // For "position past the end", 8 + 12 gives 20 in a parcel of 16 bytes. For "inside the
        // descriptor", 8 + 4 gives 12, where the word is an index of 0 and not the marker.
        parcel.setDataPosition(8 + c.position);
        // The error comes back through the same int as a descriptor would; it is negative, so the
        // two cannot be confused.
        EXPECT_EQ(parcel.readFileDescriptor(), BAD_TYPE);
        EXPECT_EQ(parcel.dataPosition(), 8 + c.position) << "the position does not move";
    }

    // A copy of the bytes carries no descriptor.
    Parcel original;
    ASSERT_EQ(original.writeFileDescriptor(fd.get()), NO_ERROR);
    Parcel copy;
    // The marker and index 0 are copied with the bytes, but the descriptors they refer to are kept
    // outside the data.
    ASSERT_EQ(copy.setData(original.data(), original.dataSize()), NO_ERROR);
    EXPECT_FALSE(copy.hasFileDescriptors());
    EXPECT_EQ(copy.readFileDescriptor(), BAD_TYPE);
}

TEST(ParcelDescriptorTest, AdoptedDescriptorsBelongToTheParcel) {
    UniqueFd data = openNull();
    std::vector<UniqueFd> received;
    received.push_back(openNull());
    received.push_back(openNull());
    // The numbers are saved now because the vector is moved away before they are checked.
    const int first = received[0].get();
    const int second = received[1].get();
    // This parcel only supplies bytes that refer to descriptors 0 and 1. It borrows them, so the
    // adopting parcel is the one that closes them.
    Parcel source;
    source.writeFileDescriptor(first);
    source.writeFileDescriptor(second);
    {
        Parcel parcel;
        ASSERT_EQ(ParcelDescriptors::adopt(&parcel, source.data(), source.dataSize(),
                                           std::move(received)),
                  NO_ERROR);
        EXPECT_EQ(parcel.readFileDescriptor(), first);
        EXPECT_EQ(parcel.readFileDescriptor(), second);
        // Reading a descriptor does not hand it to the reader; the parcel keeps it until its scope
        // ends.
        EXPECT_TRUE(isOpen(first) && isOpen(second));
    }
    EXPECT_FALSE(isOpen(first));
    EXPECT_FALSE(isOpen(second));

    // Data that cannot be taken leaves nothing open either.
    std::vector<UniqueFd> more;
    more.push_back(openNull());
    const int third = more[0].get();
    Parcel parcel;
    // Null data with a size of 8 is refused. The vector was passed by move, so its descriptor must
    // be closed even though the call failed.
    EXPECT_EQ(ParcelDescriptors::adopt(&parcel, nullptr, 8, std::move(more)), BAD_VALUE);
    EXPECT_FALSE(isOpen(third));
}

// Records what dump() was given.
class DumpRecorder : public BBinder {
public:
    status_t dump(int fd, const Vector<String16>& args) override {
        mFd = fd;
        mArgs = args;
        return NO_ERROR;
    }
    // No open descriptor is negative, so -1 shows that dump() was not called.
    int mFd = -1;
    Vector<String16> mArgs;
};

// A dump transaction's data after the descriptor.
struct DumpDataCase {
    const char* name;
    bool descriptor;
    // The first word is the number of arguments that should follow.
    std::vector<int32_t> words;  // written as they are
    std::vector<const char*> strings;
    status_t status;
};

TEST(ParcelDescriptorTest, DumpTransactionsAreCheckedBeforeDumpIsCalled) {
    // The two wrong counts fail at different points. The string "x" takes 8 bytes, which cannot
    // hold 1000 arguments, so the count itself is refused. The string "abcdef" takes 20 bytes,
    // enough for a count of 2 to look possible, and the error comes when the second argument is
    // read.
    const DumpDataCase cases[] = {
            {"well formed", true, {2}, {"-a", "b"}, NO_ERROR},
            {"no arguments", true, {0}, {}, NO_ERROR},
            {"no descriptor", false, {0}, {}, BAD_TYPE},
            {"no count", true, {}, {}, NOT_ENOUGH_DATA},
            {"negative count", true, {-1}, {}, BAD_VALUE},
            {"count beyond the data", true, {1000}, {"x"}, BAD_VALUE},
            {"fewer arguments than counted", true, {2}, {"abcdef"}, NOT_ENOUGH_DATA},
    };
    UniqueFd fd = openNull();
    for (const DumpDataCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new recorder for each case starts with mFd at -1, so an earlier successful dump cannot
        // hide a missing or unwanted call.
        sp<DumpRecorder> recorder = new DumpRecorder();
        Parcel data;
        if (c.descriptor) {
            ASSERT_EQ(data.writeFileDescriptor(fd.get()), NO_ERROR);
        }
        for (int32_t word : c.words) data.writeInt32(word);
        for (const char* s : c.strings) data.writeString16(String16(s));
        Parcel reply;
        // The position of data is still at its end after the writes, so the transaction has to be
        // read from the start.
        EXPECT_EQ(recorder->transact(IBinder::DUMP_TRANSACTION, data, &reply), c.status);
        if (c.status == NO_ERROR) {
            // The call stays in this process and the parcel borrows fd, so dump() sees the same
            // number and not a duplicate.
            EXPECT_EQ(recorder->mFd, fd.get());
            ASSERT_EQ(recorder->mArgs.size(), c.strings.size());
            for (size_t i = 0; i < c.strings.size(); ++i) {
                EXPECT_EQ(recorder->mArgs[i], String16(c.strings[i]));
            }
        } else {
            EXPECT_EQ(recorder->mFd, -1) << "dump() is not called";
        }
    }
    // An object that does not dump writes nothing and succeeds.
    sp<BBinder> plain = new BBinder();
    EXPECT_EQ(plain->dump(fd.get(), Vector<String16>()), NO_ERROR);
}

}  // namespace
