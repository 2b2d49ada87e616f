// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The dump's writer on its own, with texts far larger than a pipe or a socket takes at once, so
// that its writes are cut short again and again.

#include "DumpWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

namespace panelmode {
namespace {

struct Channel {
    const char* name;
    int socketType;  // 0: a pipe
};

class DumpWriterTest : public ::testing::TestWithParam<Channel> {
protected:
    void SetUp() override {
        int fds[2];
        if (GetParam().socketType == 0) {
            ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        } else {
            ASSERT_EQ(socketpair(AF_UNIX, GetParam().socketType | SOCK_CLOEXEC, 0, fds), 0);
        }
        mReadEnd = fds[0];
        mWriteEnd = fds[1];
    }
    void TearDown() override {
        if (mReadEnd >= 0) close(mReadEnd);
        if (mWriteEnd >= 0) close(mWriteEnd);
    }

    int mReadEnd = -1;
    int mWriteEnd = -1;
};

// Every short write goes on where it stopped: the reader gets the text once, whole.
TEST_P(DumpWriterTest, ShortWritesGoOnWhereTheyStopped) {
    std::string text;
    for (int i = 0; text.size() < 1024 * 1024; ++i) text += "line " + std::to_string(i) + "\n";
    std::string received;
    std::thread reader([&] {
        char buffer[1000];  // a little at a time
        ssize_t n;
        while ((n = read(mReadEnd, buffer, sizeof(buffer))) > 0) {
            received.append(buffer, static_cast<size_t>(n));
            if (received.size() > text.size()) break;  // more than was written: stop here
        }
        close(mReadEnd);  // a writer that goes on gets EPIPE
        mReadEnd = -1;
    });
    {
        // Its own handle of a pipe is closed with it, before the reader waits for the end.
        DumpWriter writer(mWriteEnd, DumpWriter::Clock::now() + std::chrono::seconds(20));
        EXPECT_EQ(0, writer.write(text.data(), text.size()));
    }
    close(mWriteEnd);
    mWriteEnd = -1;
    reader.join();
    EXPECT_EQ(text.size(), received.size());
    EXPECT_TRUE(text == received) << "the text arrived changed";
}

// A reader that never reads: the writer gives up at the deadline, however much it has left.
TEST_P(DumpWriterTest, ReaderThatNeverReadsEndsAtTheDeadline) {
    const std::string text(1024 * 1024, 'x');
    const auto start = DumpWriter::Clock::now();
    DumpWriter writer(mWriteEnd, start + std::chrono::milliseconds(300));
    EXPECT_EQ(-ETIMEDOUT, writer.write(text.data(), text.size()));
    EXPECT_GE(DumpWriter::Clock::now() - start, std::chrono::milliseconds(250));
    EXPECT_LT(DumpWriter::Clock::now() - start, std::chrono::seconds(5)) << "it waited on";
}

INSTANTIATE_TEST_SUITE_P(Channels, DumpWriterTest,
                         ::testing::Values(Channel{"Pipe", 0},
                                           Channel{"StreamSocket", SOCK_STREAM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace panelmode
