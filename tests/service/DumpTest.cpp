// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// The host's dump, read in the host process: PanelService::dump() on a pipe, after modes,
// colours and reports.

#include "PanelService.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <panelmode/PanelMode.h>
#include <panelmode/PanelNotify.h>

#include "BinderDump.h"
#include "CallbackRecorder.h"
#include "ChildProcess.h"
#include "FakePanel.h"
#include "PanelLog.h"
#include "RefusedWrites.h"
#include "TempDir.h"

namespace panelmode {
namespace {

using android::sp;
using test::FakePanel;
using test::LogCapture;
using test::panelError;
using test::panelLog;
using ::testing::Contains;
using ::testing::IsSupersetOf;

// Calls dump() on the write end of a pipe and returns its status and the lines it wrote.
struct Dump {
    android::status_t status = android::UNKNOWN_ERROR;
    std::vector<std::string> lines;
};

Dump dumpOf(PanelService* service) {
    Dump dump;
    const test::BinderDump written = test::dumpThroughPipe(service);
    if (!written.piped) {
        ADD_FAILURE() << "pipe2: " << -written.status;
        return dump;
    }
    dump.status = written.status;
    const std::string& text = written.text;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) dump.lines.push_back(line);
    EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is complete";
    return dump;
}

class DumpTest : public ::testing::Test {
protected:
    void SetUp() override {
        mPanel.makeAllFiles();
        mMode = PanelMode::getInstance();
        mService = PanelService::current().get();
        ASSERT_NE(nullptr, mService);
    }

    test::ScopedServiceDir mServiceDir;
    FakePanel mPanel;
    PanelMode* mMode = nullptr;
    PanelService* mService = nullptr;
};

// What the host does before the dump, and lines that the dump must then hold.
struct DumpCase {
    const char* name;
    std::function<void(PanelMode*, FakePanel&)> before;
    std::vector<std::string> lines;
};

void PrintTo(const DumpCase& c, std::ostream* os) {
    *os << c.name;
}

class DumpCaseTest : public DumpTest, public ::testing::WithParamInterface<DumpCase> {};

TEST_P(DumpCaseTest, ShowsWhatTheHostBelieves) {
    GetParam().before(mMode, mPanel);
    Dump dump = dumpOf(mService);
    EXPECT_EQ(android::NO_ERROR, dump.status);
    EXPECT_THAT(dump.lines, IsSupersetOf(GetParam().lines));
}

std::string nodeLine(const char* key, bool supported) {
    return std::string("node ") + key + ": " + FakePanel::directory() + "/" + key +
           (supported ? " supported" : " unsupported");
}

INSTANTIATE_TEST_SUITE_P(
        Cases, DumpCaseTest,
        ::testing::Values(
                DumpCase{"FreshHost",
                         [](PanelMode*, FakePanel&) {},
                         {"video state: off", "view: off", "texture: off", "single layer: off",
                          "callback: none", "mode: unset", "color: unset", nodeLine("hbm", true),
                          nodeLine("cabc_mode", true), nodeLine("acl_mode", true),
                          nodeLine("color_profile", true), "reports view: 0", "reports texture: 0",
                          "reports single layer: 0", "conflicts: 0", "unknown kinds: 0",
                          "failed node writes: 0"}},
                DumpCase{"LastSuccessfulModeAndColor",
                         [](PanelMode* mode, FakePanel&) {
                             mode->setMode(PANEL_MODE_POWER_SAVING);
                             mode->setMode(PANEL_MODE_HIGH_BRIGHT);
                             mode->setColor(PANEL_COLOR_STANDARD);
                             mode->setMode(static_cast<panel_mode_type>(7));  // -EINVAL
                             mode->setColor(static_cast<panel_color_type>(-1));
                         },
                         {"mode: PANEL_MODE_HIGH_BRIGHT", "color: PANEL_COLOR_STANDARD",
                          "failed node writes: 0"}},
                DumpCase{"FailedWriteKeepsTheModeBefore",
                         [](PanelMode* mode, FakePanel& panel) {
                             mode->setMode(PANEL_MODE_NATIVE);
                             mode->setColor(PANEL_COLOR_VIBRANT);
                             panel.makeDirectory(PARAM_COLOR);
                             {
                                 test::RefusedWrites refused;       // refused at the flush
                                 mode->setMode(PANEL_MODE_NORMAL);  // all three
                             }
                             mode->setColor(PANEL_COLOR_STANDARD);  // the open fails
                         },
                         {"mode: PANEL_MODE_NATIVE", "color: PANEL_COLOR_VIBRANT",
                          "failed node writes: 4"}},
                DumpCase{"TextureWithSingleLayer",
                         [](PanelMode* mode, FakePanel&) {
                             mode->registerVideoCallback(test::recordVideoState);
                             iPanelNotifyTextureVideoState(1);
                             iPanelNotifySfSingleLayer(1);
                             iPanelNotifySfSingleLayer(1);
                         },
                         {"video state: on", "view: off", "texture: on", "single layer: on",
                          "callback: registered", "reports view: 0", "reports texture: 1",
                          "reports single layer: 2", "conflicts: 0"}},
                DumpCase{"ConflictAndUnknownKinds",
                         [](PanelMode* mode, FakePanel&) {
                             mode->msgHandler(MSG_TEXTURE_VIDEO_STATE, 1);
                             mode->msgHandler(MSG_VIEW_VIDEO_STATE, 1);
                             mode->msgHandler(MSG_TEXTURE_VIDEO_STATE, 1);
                             mode->msgHandler(3, 1);
                             mode->msgHandler(-1, 1);
                         },
                         {"video state: on", "view: on", "texture: off", "single layer: off",
                          "reports view: 1", "reports texture: 2", "conflicts: 2",
                          "unknown kinds: 2"}},
                DumpCase{"CallbackRemoved",
                         [](PanelMode* mode, FakePanel&) {
                             mode->registerVideoCallback(test::recordVideoState);
                             mode->registerVideoCallback(nullptr);
                         },
                         {"callback: none"}}),
        [](const auto& info) { return std::string(info.param.name); });

TEST(DumpNodesTest, NodeNotWritableAtStartIsUnsupported) {
    test::ScopedServiceDir serviceDir;
    FakePanel panel;
    panel.makeFile(PARAM_HBM);
    panel.makeFile(PARAM_COLOR);
    PanelMode::getInstance();

    Dump dump = dumpOf(PanelService::current().get());

    EXPECT_THAT(dump.lines,
                IsSupersetOf({nodeLine("hbm", true), nodeLine("cabc_mode", false),
                              nodeLine("acl_mode", false), nodeLine("color_profile", true)}));
}

TEST_F(DumpTest, EveryKeyOnceAndLinesComplete) {
    Dump dump = dumpOf(mService);
    std::vector<std::string> keys;
    for (const std::string& line : dump.lines) {
        size_t colon = line.find(": ");
        ASSERT_NE(std::string::npos, colon) << "not a \"key: value\" line: " << line;
        keys.push_back(line.substr(0, colon));
    }
    std::vector<std::string> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted.end(), std::adjacent_find(sorted.begin(), sorted.end()))
            << "a key appears twice";
    EXPECT_EQ(17u, keys.size());
}

TEST_F(DumpTest, UnlinkedObjectShowsTheCurrentPanel) {
    sp<PanelService> old = PanelService::current();
    PanelMode::freeInstance();
    PanelMode* rebuilt = PanelMode::getInstance();
    rebuilt->setColor(PANEL_COLOR_STANDARD);

    EXPECT_THAT(dumpOf(old.get()).lines, Contains("color: PANEL_COLOR_STANDARD"));

    PanelMode::freeInstance();
    EXPECT_THAT(dumpOf(old.get()).lines, IsSupersetOf({"mode: unset", "callback: none"}))
            << "no PanelMode at all: only what outlives it";
}

TEST_F(DumpTest, FailedWriteIsReturnedAndLogged) {
    struct Case {
        const char* name;
        std::function<int()> open;  // the descriptor handed to dump()
        android::status_t status;
    };
    const Case cases[] = {
            {"ReadOnlyDescriptor", [] { return open("/dev/null", O_RDONLY | O_CLOEXEC); }, -EBADF},
            {"ReaderGone",
             [] {
                 int fds[2];
                 if (pipe2(fds, O_CLOEXEC) != 0) return -1;
                 close(fds[0]);  // a write raises SIGPIPE, which must not end the host
                 return fds[1];
             },
             -EPIPE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int fd = c.open();
        ASSERT_GE(fd, 0);
        LogCapture::instance().clear();
        EXPECT_EQ(c.status, mService->dump(fd, {}));
        EXPECT_THAT(panelLog(), ::testing::ElementsAre(panelError(
                                        "dump: failed to write the state to fd " +
                                        std::to_string(fd) + ": " + strerror(-c.status))));
        close(fd);
    }
}

// A write that fails on one node leaves the mode shown as it was, whichever node failed.
INSTANTIATE_TEST_SUITE_P(
        FailedModeWrites, DumpCaseTest,
        ::testing::Values(DumpCase{"HbmRefused",
                                   [](PanelMode* mode, FakePanel& panel) {
                                       mode->setMode(PANEL_MODE_NATIVE);
                                       panel.makeDirectory(PARAM_HBM);
                                       // Only the HBM write fails (at the open).
                                       mode->setMode(PANEL_MODE_HIGH_BRIGHT);
                                   },
                                   {"mode: PANEL_MODE_NATIVE", "failed node writes: 1"}},
                          DumpCase{"CabcRefused",
                                   [](PanelMode* mode, FakePanel& panel) {
                                       mode->setMode(PANEL_MODE_NORMAL);
                                       panel.makeDirectory(PARAM_CABC);
                                       mode->setMode(PANEL_MODE_POWER_SAVING);
                                   },
                                   {"mode: PANEL_MODE_NORMAL", "failed node writes: 1"}}),
        [](const auto& info) { return std::string(info.param.name); });

// Fills `fd` (non-blocking) until it takes no more; returns the bytes it took.
size_t fillUntilFull(int fd, char byte) {
    const std::string chunk(256, byte);
    size_t filled = 0;
    for (;;) {
        const ssize_t n = write(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        filled += static_cast<size_t>(n);
    }
    return filled;
}

// A dump tool that stops reading, its pipe full: the dump gives up after a while and says that
// it failed, instead of waiting for ever or calling a dump that never arrived a success.
TEST_F(DumpTest, DumpIntoAFullPipeThatNobodyReadsFails) {
    int fds[2];
    ASSERT_EQ(0, pipe2(fds, O_CLOEXEC | O_NONBLOCK));
    test::UniqueFd readEnd(fds[0]);
    test::UniqueFd writeEnd(fds[1]);
    ASSERT_GT(fillUntilFull(writeEnd.get(), 'x'), 0u);
    LogCapture::instance().clear();

    const auto start = std::chrono::steady_clock::now();
    const android::status_t status = mService->dump(writeEnd.get(), {});
    const auto took = std::chrono::steady_clock::now() - start;

    EXPECT_NE(android::NO_ERROR, status) << "a dump that was never read reported success";
    EXPECT_LT(took, std::chrono::seconds(15)) << "the dump waited too long for its reader";
    const std::vector<test::LogLine> lines = panelLog();
    ASSERT_EQ(1u, lines.size()) << ::testing::PrintToString(lines);
    EXPECT_EQ(ANDROID_LOG_ERROR, lines[0].priority);
    EXPECT_EQ(0u, lines[0].message.rfind("dump: failed to write the state to fd " +
                                                 std::to_string(writeEnd.get()) + ": ",
                                         0))
            << lines[0].message;
}

// A dump into a stream socket that is full when the dump begins and is read a little at a
// time: the dump waits for room as often as it must and the reader gets the text once, whole,
// after what the socket held before.
TEST_F(DumpTest, DumpIntoASlowlyReadStreamSocketArrivesOnce) {
    const Dump reference = dumpOf(mService);
    ASSERT_EQ(android::NO_ERROR, reference.status);
    std::string expectedDump;
    for (const std::string& line : reference.lines) expectedDump += line + "\n";

    int fds[2];
    ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds));
    test::UniqueFd writer(fds[0]);
    test::UniqueFd reader(fds[1]);
    const int smallest = 1;  // raised by the kernel to its minimum
    ASSERT_EQ(0, setsockopt(writer.get(), SOL_SOCKET, SO_SNDBUF, &smallest, sizeof(smallest)));
    ASSERT_EQ(0, fcntl(writer.get(), F_SETFL, O_NONBLOCK));
    const size_t filled = fillUntilFull(writer.get(), 'x');
    ASSERT_GT(filled, 0u);

    std::string received;
    std::thread slowReader([&] {
        char buffer[64];
        for (;;) {
            const ssize_t n = read(reader.get(), buffer, sizeof(buffer));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    const android::status_t status = mService->dump(writer.get(), {});
    writer.reset();  // the reader sees the end once it has read everything
    slowReader.join();

    EXPECT_EQ(android::NO_ERROR, status);
    EXPECT_EQ(std::string(filled, 'x') + expectedDump, received);
}

// A descriptor whose reader never reads: the dump gives up at its deadline with -ETIMEDOUT,
// says so, and a dump after it is served again.
struct FullDescriptor {
    const char* name;
    int domainOrPipe;  // -1: a pipe; else a socket pair of this type
};

class DumpStallTest : public DumpTest, public ::testing::WithParamInterface<FullDescriptor> {};

// Fills the write end `fd` (non-blocking) until it takes no more.
void fill(int fd) {
    const int flags = fcntl(fd, F_GETFL);
    ASSERT_EQ(fcntl(fd, F_SETFL, flags | O_NONBLOCK), 0);
    const std::string chunk(4096, 'x');
    while (write(fd, chunk.data(), chunk.size()) > 0) {
    }
    // To the last byte: what room comes back then comes back a little at a time.
    while (write(fd, chunk.data(), 1) > 0) {
    }
    // Left blocking, as a caller hands it over: the dump must not wait on it anyway.
    ASSERT_EQ(fcntl(fd, F_SETFL, flags), 0);
}

TEST_P(DumpStallTest, FullDescriptorTimesOutAtTheDeadline) {
    int fds[2];
    if (GetParam().domainOrPipe < 0) {
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    } else {
        ASSERT_EQ(socketpair(AF_UNIX, GetParam().domainOrPipe | SOCK_CLOEXEC, 0, fds), 0);
        std::swap(fds[0], fds[1]);  // fds[1] is the end the dump writes
    }
    fill(fds[1]);
    LogCapture::instance().clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(-ETIMEDOUT, mService->dump(fds[1], {}));
    const auto took = std::chrono::steady_clock::now() - start;
    // 1 s by design; a machine that does not run the thread for a while may take longer.
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_GE(took, std::chrono::milliseconds(900)) << "gave up before the deadline";
    EXPECT_THAT(panelLog(), ::testing::ElementsAre(panelError(
                                    "dump: failed to write the state to fd " +
                                    std::to_string(fds[1]) + ": " + strerror(ETIMEDOUT))));
    close(fds[0]);
    close(fds[1]);
    EXPECT_EQ(android::NO_ERROR, dumpOf(mService).status);
}

INSTANTIATE_TEST_SUITE_P(Descriptors, DumpStallTest,
                         ::testing::Values(FullDescriptor{"Pipe", -1},
                                           FullDescriptor{"StreamSocket", SOCK_STREAM}),
                         [](const auto& info) { return std::string(info.param.name); });

// Dumps come one at a time: one asked for while another is being written is refused at once.
TEST_F(DumpTest, SecondDumpWhileOneIsWrittenIsRefusedAtOnce) {
    LogCapture::instance().clear();
    int stalled[2];
    ASSERT_EQ(pipe2(stalled, O_CLOEXEC), 0);
    fill(stalled[1]);
    std::atomic<bool> firstDone{false};
    std::thread first([&] {
        // Until it is the dump being written (the other thread's may come first).
        while (mService->dump(stalled[1], {}) == -EBUSY) {
        }
        firstDone = true;
    });
    // The first holds its thread for up to a second; a dump asked for meanwhile is refused.
    android::status_t second = android::NO_ERROR;
    int devNull = open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(devNull, 0);
    while (!firstDone && second != -EBUSY) {
        const auto start = std::chrono::steady_clock::now();
        second = mService->dump(devNull, {});
        if (second == -EBUSY) {
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500))
                    << "the refusal waited";
        }
    }
    first.join();
    close(devNull);
    close(stalled[0]);
    close(stalled[1]);
    EXPECT_EQ(-EBUSY, second) << "no dump was refused while the first was written";
    // The first refusal says so (each later one within a second is only counted).
    EXPECT_THAT(panelLog(),
                Contains(test::LogLine{ANDROID_LOG_WARN, "DisplayPanel",
                                       "dump: refused: another dump is being written (1 refused "
                                       "since the last such line)"}));
}

}  // namespace
}  // namespace panelmode
