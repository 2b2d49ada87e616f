// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#define LOG_TAG "BinderTest"

#include <android/log.h>
#include <stdint.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <binder/Binder.h>
#include <binder/Parcel.h>
#include <utils/String16.h>

#include "LogCapture.h"

namespace {

using android::BAD_VALUE;
using android::BBinder;
using android::NO_ERROR;
using android::NOT_ENOUGH_DATA;
using android::Parcel;
using android::sp;
using android::status_t;
using android::String16;
using android::UNEXPECTED_NULL;
using panelmode::test::LogCapture;
using panelmode::test::LogLine;

// These tests pin down how Parcel lays values out in memory and what its reads do with bad data.
// The first ones write values, rewind with setDataPosition(0) and read back, since reads and
// writes share one position; others compare the raw bytes. A table of hostile parcels then checks
// the status and the position after each failed read. The last tests cover interface tokens: their
// exact bytes, the checks that accept them, and the log line for each kind of refusal.
constexpr int32_t kTokenHeader = 0x53595354;  // 'SYST'

// The vector dies when this returns, so it relies on setData() copying the bytes. Words go in as
// they lie in memory: {1, 2} gives 8 bytes. An empty vector gives a parcel of size 0.
void setWords(Parcel* parcel, std::vector<int32_t> words) {
    parcel->setData(reinterpret_cast<const uint8_t*>(words.data()), words.size() * sizeof(int32_t));
}

// The reads below must mirror the writes in type and order, because a read takes whatever bytes
// lie at the position.
TEST(ParcelTest, ValuesRoundTripInOrder) {
    Parcel parcel;
    const String16 text(u"caf\u00e9 \u2615");
    ASSERT_EQ(parcel.writeInt32(-7), NO_ERROR);
    ASSERT_EQ(parcel.writeUint32(0xfffffff0u), NO_ERROR);
    // The extremes are offset so that both halves of the 64 bits matter: INT64_MIN + 3 has
    // 0x80000000 in the upper word and 3 in the lower one, so a lost or swapped half shows.
    ASSERT_EQ(parcel.writeInt64(INT64_MIN + 3), NO_ERROR);
    ASSERT_EQ(parcel.writeUint64(UINT64_MAX - 1), NO_ERROR);
    ASSERT_EQ(parcel.writeBool(true), NO_ERROR);
    ASSERT_EQ(parcel.writeString16(text), NO_ERROR);
    // An empty string and a null one are different on the wire: the first reads back as NO_ERROR
    // with size 0, the second as UNEXPECTED_NULL.
    ASSERT_EQ(parcel.writeString16(String16()), NO_ERROR);
    ASSERT_EQ(parcel.writeString16(nullptr, 0), NO_ERROR);
    const uint8_t raw[3] = {1, 2, 3};
    ASSERT_EQ(parcel.write(raw, sizeof(raw)), NO_ERROR);

    parcel.setDataPosition(0);
    EXPECT_EQ(parcel.readInt32(), -7);
    EXPECT_EQ(parcel.readUint32(), 0xfffffff0u);
    EXPECT_EQ(parcel.readInt64(), INT64_MIN + 3);
    EXPECT_EQ(parcel.readUint64(), UINT64_MAX - 1);
    EXPECT_TRUE(parcel.readBool());
    EXPECT_EQ(parcel.readString16(), text);
    // Starts with text in it, so that a read that reported success without storing the empty
    // string would fail the size check.
    String16 empty(u"not empty");
    EXPECT_EQ(parcel.readString16(&empty), NO_ERROR);
    EXPECT_EQ(empty.size(), 0u);
    String16 null;
    // Despite the error status this read moves past the null string's length word; otherwise the
    // raw bytes after it would be read from the wrong place.
    EXPECT_EQ(parcel.readString16(&null), UNEXPECTED_NULL);
    uint8_t back[3] = {};
    EXPECT_EQ(parcel.read(back, sizeof(back)), NO_ERROR);
    EXPECT_EQ(memcmp(back, raw, sizeof(raw)), 0);
    // Only 3 raw bytes were asked for, yet nothing is left: the read also skips any padding that
    // the write added.
    EXPECT_EQ(parcel.dataAvail(), 0u);
    EXPECT_EQ(parcel.dataPosition(), parcel.dataSize());
}

TEST(ParcelTest, String16LayoutIsLengthUnitsNulAndPadding) {
    Parcel parcel;
    ASSERT_EQ(parcel.writeString16(String16("abc")), NO_ERROR);
    // Length 3, then 'a' 'b' 'c' NUL as UTF-16 units: 4 + 8 bytes, nothing to pad.
    const uint8_t abc[] = {3, 0, 0, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0};
    // The size is asserted first because memcmp() below reads that many bytes from the parcel.
    ASSERT_EQ(parcel.dataSize(), sizeof(abc));
    EXPECT_EQ(memcmp(parcel.data(), abc, sizeof(abc)), 0);

    Parcel padded;
    ASSERT_EQ(padded.writeString16(String16("ab")), NO_ERROR);
    // 'a' 'b' NUL take 6 bytes, padded with zeros to 8.
    const uint8_t ab[] = {2, 0, 0, 0, 'a', 0, 'b', 0, 0, 0, 0, 0};
    ASSERT_EQ(padded.dataSize(), sizeof(ab));
    EXPECT_EQ(memcmp(padded.data(), ab, sizeof(ab)), 0);

    Parcel null;
    ASSERT_EQ(null.writeString16(nullptr, 0), NO_ERROR);
    // A null string is its length word alone, -1, with no units and no NUL after it.
    ASSERT_EQ(null.dataSize(), 4u);
    null.setDataPosition(0);
    EXPECT_EQ(null.readInt32(), -1);
}

TEST(ParcelTest, WritesGoAtThePosition) {
    Parcel parcel;
    parcel.writeInt32(1);
    parcel.writeInt32(2);
    // Writing at an earlier position overwrites in place: the 9 replaces the 1, the 2 stays, and
    // the size remains 8 instead of shrinking to the new position.
    parcel.setDataPosition(0);
    parcel.writeInt32(9);
    EXPECT_EQ(parcel.dataSize(), 8u);
    // Past the end: the gap reads as zeros.
    parcel.setDataPosition(16);
    // The data ended at 8, so bytes 8 to 15 become two zero words and the 5 fills bytes 16 to 19.
    // That gives size 20 and the sequence 9, 2, 0, 0, 5.
    parcel.writeInt32(5);
    EXPECT_EQ(parcel.dataSize(), 20u);
    parcel.setDataPosition(0);
    for (int32_t expected : {9, 2, 0, 0, 5}) EXPECT_EQ(parcel.readInt32(), expected);

    parcel.freeData();
    EXPECT_EQ(parcel.dataSize(), 0u);
    EXPECT_EQ(parcel.dataPosition(), 0u);
    EXPECT_EQ(parcel.readInt32(), 0);
}

// A parcel starts in a small buffer of its own and moves to the heap as it grows: every value
// written before, across and after the move reads back, and a parcel emptied by freeData()
// starts over.
TEST(ParcelTest, ValuesSurviveGrowthPastTheFirstBuffer) {
    Parcel parcel;
    // The second round reuses the freed parcel. Adding `round` makes each integer differ from the
    // one at the same place before (0 then 1, 7 then 8), so leftovers of the first round cannot
    // pass for new data.
    for (int round = 0; round < 2; ++round) {
        for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(parcel.writeInt32(i * 7 + round), NO_ERROR);
        ASSERT_EQ(parcel.writeString16(String16("after the move")), NO_ERROR);
        EXPECT_GE(parcel.dataCapacity(), parcel.dataSize());
        parcel.setDataPosition(0);
        for (int32_t i = 0; i < 300; ++i) ASSERT_EQ(parcel.readInt32(), i * 7 + round) << i;
        EXPECT_EQ(parcel.readString16(), String16("after the move"));
        EXPECT_EQ(parcel.dataAvail(), 0u);
        parcel.freeData();
        EXPECT_EQ(parcel.dataSize(), 0u);
    }

    // setData() of more than the first buffer holds, then of less: the contents are the copy.
    std::vector<uint8_t> large(1000);
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<uint8_t>(i * 13);
    Parcel copied;
    // This word must disappear: setData() replaces the contents, so the size below is 1000 and not
    // 1004.
    copied.writeInt32(1);
    ASSERT_EQ(copied.setData(large.data(), large.size()), NO_ERROR);
    ASSERT_EQ(copied.dataSize(), large.size());
    EXPECT_EQ(std::memcmp(copied.data(), large.data(), large.size()), 0);
    // Nine bytes from an odd offset: setData() keeps the exact size without rounding up to a whole
    // word, and the source needs no alignment.
    ASSERT_EQ(copied.setData(large.data() + 1, 9), NO_ERROR);
    ASSERT_EQ(copied.dataSize(), 9u);
    EXPECT_EQ(std::memcmp(copied.data(), large.data() + 1, 9), 0);
}

// Found by parcel_fuzzer: a write of nothing into a parcel without a buffer passed a null
// pointer to memset (UBSan) and was reported as NO_MEMORY.
TEST(ParcelTest, WriteOfNothingSucceedsAlsoWithoutBuffer) {
    const uint8_t byte = 7;
    Parcel empty;
    EXPECT_EQ(empty.write(&byte, 0), NO_ERROR);
    EXPECT_EQ(empty.write(nullptr, 0), NO_ERROR);
    EXPECT_EQ(empty.dataSize(), 0u);

    Parcel filled;
    filled.writeInt32(1);
    EXPECT_EQ(filled.write(&byte, 0), NO_ERROR);
    EXPECT_EQ(filled.dataSize(), 4u);
    EXPECT_EQ(filled.dataPosition(), 4u);

    // Past the end, the write of nothing still extends the data to the position.
    filled.setDataPosition(12);
    EXPECT_EQ(filled.write(&byte, 0), NO_ERROR);
    EXPECT_EQ(filled.dataSize(), 12u);
}

// A parcel holding `words`, one read from position `position`, the status it must give and
// where it must leave the position.
struct HostileRead {
    // Also used as the generated test's name, so it must be unique in the table and hold only
    // letters, digits and underscores.
    const char* name;
    std::vector<int32_t> words;
    size_t position;
    std::function<status_t(const Parcel&)> read;
    status_t expected;
    // Equal to `position` for the failed reads in the table, except for the null string, which is
    // consumed: its read moves from 0 to 4.
    size_t positionAfter;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of a dump
// of the object's bytes.
void PrintTo(const HostileRead& c, std::ostream* os) {
    *os << c.name;
}

// These helpers pick the overloads that return a status, since the value-returning ones give no
// error. The value read is dropped, so it needs no initial value.
status_t readInt32(const Parcel& p) {
    int32_t v;
    return p.readInt32(&v);
}
status_t readInt64(const Parcel& p) {
    int64_t v;
    return p.readInt64(&v);
}
status_t readString(const Parcel& p) {
    String16 s;
    return p.readString16(&s);
}
status_t readBytes(const Parcel& p) {
    uint8_t bytes[12];
    return p.read(bytes, sizeof(bytes));
}

class ParcelHostileReadTest : public ::testing::TestWithParam<HostileRead> {};

TEST_P(ParcelHostileReadTest, FailsCleanly) {
    const HostileRead& c = GetParam();
    Parcel parcel;
    setWords(&parcel, c.words);
    // Setting a position beyond the data is accepted here; it is the read that must notice it.
    parcel.setDataPosition(c.position);
    EXPECT_EQ(c.read(parcel), c.expected);
    EXPECT_EQ(parcel.dataPosition(), c.positionAfter);
    EXPECT_EQ(parcel.dataSize(), c.words.size() * 4) << "a read never changes the data";
}

// 'a' and 'b' as UTF-16 units in one word.
constexpr int32_t kAb = 'a' | ('b' << 16);

// A string of n units needs 4 bytes for the length, then (n + 1) * 2 rounded up to a multiple of
// 4. {2, kAb, 'c'} has the full 12 bytes, but 'c' stands where the NUL belongs, hence BAD_VALUE.
// {5, kAb, 0} needs 12 bytes after the length and has 8. For INT32_MAX the byte count is 2^32,
// which would wrap to 0 in 32 bits, so it must still end in NOT_ENOUGH_DATA. The all-zero words at
// position 1 would pass as an empty string, so only the position is at fault.
INSTANTIATE_TEST_SUITE_P(
        Cases, ParcelHostileReadTest,
        ::testing::Values(
                HostileRead{"int32_from_nothing", {}, 0, readInt32, NOT_ENOUGH_DATA, 0},
                HostileRead{"int32_past_the_end", {1}, 4, readInt32, NOT_ENOUGH_DATA, 4},
                HostileRead{"int32_position_far_out",
                            {1},
                            1u << 30,
                            readInt32,
                            NOT_ENOUGH_DATA,
                            1u << 30},
                HostileRead{"int64_from_4_bytes", {1}, 0, readInt64, NOT_ENOUGH_DATA, 0},
                HostileRead{"bytes_past_the_end", {1, 2}, 0, readBytes, NOT_ENOUGH_DATA, 0},
                HostileRead{"string_null", {-1}, 0, readString, UNEXPECTED_NULL, 4},
                HostileRead{"string_negative_length", {-2, kAb, 0}, 0, readString, BAD_VALUE, 0},
                HostileRead{"string_most_negative_length",
                            {INT32_MIN, kAb},
                            0,
                            readString,
                            BAD_VALUE,
                            0},
                HostileRead{
                        "string_huge_length", {INT32_MAX, kAb}, 0, readString, NOT_ENOUGH_DATA, 0},
                HostileRead{"string_longer_than_the_data",
                            {5, kAb, 0},
                            0,
                            readString,
                            NOT_ENOUGH_DATA,
                            0},
                HostileRead{"string_without_its_nul", {2, kAb, 'c'}, 0, readString, BAD_VALUE, 0},
                HostileRead{"string_length_only", {3}, 0, readString, NOT_ENOUGH_DATA, 0},
                HostileRead{"string_at_odd_position", {0, 0, 0}, 1, readString, BAD_VALUE, 1}),
        [](const ::testing::TestParamInfo<HostileRead>& info) { return info.param.name; });

// The value-returning reads cannot report an error, so a caller cannot tell this zero from a
// stored one.
TEST(ParcelTest, ValueReadsPastTheEndGiveZero) {
    Parcel parcel;
    parcel.writeInt32(3);
    parcel.setDataPosition(4);
    EXPECT_EQ(parcel.readInt32(), 0);
    EXPECT_EQ(parcel.readUint32(), 0u);
    EXPECT_EQ(parcel.readInt64(), 0);
    EXPECT_EQ(parcel.readUint64(), 0u);
    EXPECT_FALSE(parcel.readBool());
    EXPECT_EQ(parcel.readString16().size(), 0u);
    // Preset to a nonzero value to prove that the failing call stores 0 itself.
    size_t length = 99;
    EXPECT_EQ(parcel.readString16Inplace(&length), nullptr);
    EXPECT_EQ(length, 0u);
    EXPECT_EQ(parcel.readInplace(4), nullptr);
    // None of the failed reads above moved the position.
    EXPECT_EQ(parcel.dataPosition(), 4u);
}

// Gives checkInterface() a binder whose descriptor matches the token; a plain BBinder serves as
// the mismatch.
class Described : public BBinder {
public:
    const String16& getInterfaceDescriptor() const override {
        // Created once and deliberately not deleted, so the returned reference stays valid
        // whatever happens to the object, even during static destruction at exit.
        static const String16* const sDescriptor = new String16("test.IDescribed");
        return *sDescriptor;
    }
};

TEST(ParcelTest, InterfaceTokenNamesTheInterface) {
    Parcel token;
    ASSERT_EQ(token.writeInterfaceToken(String16("test.IDescribed")), NO_ERROR);
    // Policy, work source, header, then the descriptor.
    token.setDataPosition(0);
    EXPECT_EQ(token.readInt32(), 0);
    EXPECT_EQ(token.readInt32(), -1);
    EXPECT_EQ(token.readInt32(), kTokenHeader);
    EXPECT_EQ(token.readString16(), String16("test.IDescribed"));

    // Each check reads the token from the current position, so the test rewinds before every one.
    token.setDataPosition(0);
    EXPECT_TRUE(token.enforceInterface(String16("test.IDescribed")));
    token.setDataPosition(0);
    sp<BBinder> described = new Described();
    EXPECT_TRUE(token.checkInterface(described.get()));
    token.setDataPosition(0);
    sp<BBinder> plain = new BBinder();
    EXPECT_FALSE(token.checkInterface(plain.get()));
}

// The token is the three words and the descriptor as writeInt32() and writeString16() write
// them, byte for byte: NUL and padding included, whatever the name's length and whatever the
// parcel held before.
TEST(ParcelTest, InterfaceTokenIsTheWordsAndTheStringByteForByte) {
    // The lengths alternate the padding: with its NUL, "" takes 2 bytes and "ab" 6, each padded by
    // 2, while "a" takes 4 and "abc" 8 and need none.
    for (const char* name : {"", "a", "ab", "abc", "test.IDescribed"}) {
        for (bool after : {false, true}) {
            SCOPED_TRACE(std::string("'") + name + "'" + (after ? " after a word" : ""));
            Parcel token;
            Parcel expected;
            // With a word in front, the token starts at offset 4, which catches code that assumes
            // it starts at 0.
            if (after) {
                token.writeInt32(7);
                expected.writeInt32(7);
            }
            ASSERT_EQ(token.writeInterfaceToken(String16(name)), NO_ERROR);
            expected.writeInt32(0);
            expected.writeInt32(-1);
            expected.writeInt32(kTokenHeader);
            expected.writeString16(String16(name));
            ASSERT_EQ(token.dataSize(), expected.dataSize());
            EXPECT_EQ(memcmp(token.data(), expected.data(), token.dataSize()), 0);
            EXPECT_EQ(token.dataPosition(), expected.dataPosition());
            token.writeInt32(9);  // what follows goes after the token
            // The size of `expected` is the offset just past the token. For "" with no word before
            // it, that is 12 + 8 = 20, where the 9 must be.
            token.setDataPosition(expected.dataSize());
            EXPECT_EQ(token.readInt32(), 9);
        }
    }
}

TEST(ParcelTest, BadInterfaceTokensAreRefusedAndLogged) {
    LogCapture& log = LogCapture::instance();
    // The captured log is shared by the process and is cleared only here, not between cases, so
    // each case needs a log line different from the others.
    log.clear();
    struct Case {
        const char* name;
        std::function<void(Parcel*)> write;
        LogLine line;
    };
    // A readable token that names another interface is a warning; one that cannot be read as a
    // token is an error. In the escaped case a newline becomes \x0a, and the backslash becomes
    // \x5c so that it cannot be mistaken for the start of an escape. The 500-unit name is cut to
    // 160 and marked with "...".
    const Case cases[] = {
            {"other interface",
             [](Parcel* p) { p->writeInterfaceToken(String16("test.IOther")); },
             {ANDROID_LOG_WARN, "HostBinder",
              "interface token names 'test.IOther': expected 'test.IWanted'"}},
            // Same length, other units; a prefix; a longer name: the whole name is compared.
            {"same length",
             [](Parcel* p) { p->writeInterfaceToken(String16("test.IWantee")); },
             {ANDROID_LOG_WARN, "HostBinder",
              "interface token names 'test.IWantee': expected 'test.IWanted'"}},
            {"prefix",
             [](Parcel* p) { p->writeInterfaceToken(String16("test.IWant")); },
             {ANDROID_LOG_WARN, "HostBinder",
              "interface token names 'test.IWant': expected 'test.IWanted'"}},
            {"longer",
             [](Parcel* p) { p->writeInterfaceToken(String16("test.IWanted2")); },
             {ANDROID_LOG_WARN, "HostBinder",
              "interface token names 'test.IWanted2': expected 'test.IWanted'"}},
            // The token is the peer's text: what is not printable is escaped, a long one cut.
            {"control bytes",
             [](Parcel* p) { p->writeInterfaceToken(String16("a\nb\x1b[2J\\c")); },
             {ANDROID_LOG_WARN, "HostBinder",
              "interface token names 'a\\x0ab\\x1b[2J\\x5cc': expected 'test.IWanted'"}},
            {"long",
             [](Parcel* p) { p->writeInterfaceToken(String16(std::string(500, 'x').c_str())); },
             {ANDROID_LOG_WARN, "HostBinder",
              "interface token names '" + std::string(160, 'x') + "...': expected 'test.IWanted'"}},
            {"bad header",
             [](Parcel* p) {
                 // Everything but the header is right, including the descriptor, so the refusal
                 // can only come from the header.
                 p->writeInt32(0);
                 p->writeInt32(-1);
                 p->writeInt32(0x12345678);
                 p->writeString16(String16("test.IWanted"));
             },
             {ANDROID_LOG_ERROR, "HostBinder",
              "interface token has header 0x12345678, not 0x53595354: expected 'test.IWanted'"}},
            {"truncated",
             [](Parcel* p) { p->writeInt32(0); },
             {ANDROID_LOG_ERROR, "HostBinder",
              "interface token truncated: expected 'test.IWanted'"}},
            {"null descriptor",
             [](Parcel* p) {
                 // The correct header lets the check get as far as the descriptor, whose null
                 // string supplies the UNEXPECTED_NULL shown in the log line.
                 p->writeInt32(0);
                 p->writeInt32(-1);
                 p->writeInt32(kTokenHeader);
                 p->writeString16(nullptr, 0);
             },
             {ANDROID_LOG_ERROR, "HostBinder",
              "interface token without a valid descriptor (UNEXPECTED_NULL): expected "
              "'test.IWanted'"}},
    };
    for (const Case& c : cases) {
        Parcel parcel;
        c.write(&parcel);
        // Writing left the position after the token; without the rewind the check would find no
        // data, and the cases would look truncated.
        parcel.setDataPosition(0);
        EXPECT_FALSE(parcel.enforceInterface(String16("test.IWanted"))) << c.name;
        // Exactly one line: a refusal must be logged, and not twice.
        EXPECT_EQ(log.count(c.line), 1u) << c.name;
    }
}

}  // namespace
