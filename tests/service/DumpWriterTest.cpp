// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The dump's writer on its own, with texts far larger than a pipe or a socket takes at once, so
// that its writes are cut short again and again.

#include "DumpWriter.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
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

// Once the deadline has passed, a write fails even when the reader has room: a dump cut at its
// deadline must never read as complete.
TEST_P(DumpWriterTest, WriteAfterTheDeadlineFails) {
    const auto deadline = DumpWriter::Clock::now();
    DumpWriter writer(mWriteEnd, deadline);
    while (DumpWriter::Clock::now() <= deadline) {
    }
    const std::string text = "mode: PANEL_MODE_NATIVE\n";
    EXPECT_EQ(-ETIMEDOUT, writer.write(text.data(), text.size()));
}

// A reader that went away fails the write with EPIPE, in a process whose SIGPIPE has its
// default action (which would end it): the writer keeps the signal from it. The test programs
// ignore SIGPIPE, so the write runs in a child that sets the default back.
TEST_P(DumpWriterTest, ReaderGoneFailsTheWriteInsteadOfEndingTheProcess) {
    close(mReadEnd);
    mReadEnd = -1;
    EXPECT_EXIT(
            {
                signal(SIGPIPE, SIG_DFL);
                DumpWriter writer(mWriteEnd, DumpWriter::Clock::now() + std::chrono::seconds(20));
                const std::string text = "mode: PANEL_MODE_NATIVE\n";
                const int status = writer.write(text.data(), text.size());
                fprintf(stderr, "write: %d\n", status);
                sigset_t pending;
                sigemptyset(&pending);
                const bool leftPending =
                        sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
                _exit(status == -EPIPE && !leftPending ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "write: " + std::to_string(-EPIPE) + "\n");
}

INSTANTIATE_TEST_SUITE_P(Channels, DumpWriterTest,
                         ::testing::Values(Channel{"Pipe", 0},
                                           Channel{"StreamSocket", SOCK_STREAM}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace panelmode
