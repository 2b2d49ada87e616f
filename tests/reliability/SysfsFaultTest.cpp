// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Panel nodes that break while the host runs: a node that becomes a directory (the open
// fails), one that refuses the value when it is flushed (the process's file size limit is 0),
// one that becomes a symbolic link to a file outside the node directory, and one that becomes
// a FIFO with no reader. Every failure is logged with its errno and returned, never reported as
// success, nothing is written through a link and nothing waits for a FIFO, and the host goes
// on: through PanelMode in this process while another process streams reports to it, and
// through panelmode-hostd's mode and color commands.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <binder/ProcessState.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <panelmode/PanelMode.h>

#include "CallbackRecorder.h"
#include "ChildProcess.h"
#include "FakePanel.h"
#include "PanelLog.h"
#include "RefusedWrites.h"
#include "RoleProtocol.h"
#include "TempDir.h"

namespace panelmode::test {
namespace {

constexpr std::chrono::seconds kTimeout(30);

enum class Fault { kDirectory, kRefusedAtFlush, kLink, kFifo };

struct FaultKind {
    Fault fault;
    const char* name;
    int error;
};

const FaultKind kFaults[] = {
        {Fault::kDirectory, "became a directory", EISDIR},
        {Fault::kRefusedAtFlush, "refuses the value when flushed", EFBIG},
        {Fault::kLink, "became a link to a file outside", ELOOP},
        {Fault::kFifo, "became a FIFO", ENXIO},
};

// The node each operation writes, with the value: setMode(PANEL_MODE_HIGH_BRIGHT) for the
// first three, setColor(PANEL_COLOR_STANDARD) for the last.
struct NodeWrite {
    paramId_t id;
    const char* name;
    const char* value;
    bool color;
};

const NodeWrite kWrites[] = {
        {PARAM_HBM, "HBM", "1", false},
        {PARAM_CABC, "CABC", "DIS", false},
        {PARAM_ACL, "ACL", "0", false},
        {PARAM_COLOR, "COLOR", "STD", true},
};

constexpr char kOutsideContents[] = "outside, never written";

// The file that a node turned link points to, outside the node directory.
std::string outsidePath(const test::TempDir& outside) {
    return outside.path() + "/target";
}

// Turns the node into the fault; a refusal at the flush comes from the file size limit that the
// caller sets around the write instead.
void apply(FakePanel& panel, const NodeWrite& write, Fault fault, const test::TempDir& outside) {
    switch (fault) {
        case Fault::kDirectory:
            panel.makeDirectory(write.id);
            break;
        case Fault::kRefusedAtFlush:
            break;
        case Fault::kLink:
            panel.makeLink(write.id, outsidePath(outside));
            break;
        case Fault::kFifo:
            panel.makeFifo(write.id);
            break;
    }
}

// The message of the error line that the failed write of `write` logs.
std::string failureText(const NodeWrite& write, const FaultKind& fault) {
    switch (fault.fault) {
        case Fault::kRefusedAtFlush:
            return std::string("setParam: Failed to set ") + write.name + " to " + write.value +
                   ", err = " + strerror(fault.error);
        case Fault::kLink:
            return "setParam: Refused " + FakePanel::path(write.id) +
                   ": it is a symbolic link, not a regular file";
        case Fault::kFifo:
            return "setParam: Refused " + FakePanel::path(write.id) +
                   ": it is a FIFO, not a regular file";
        case Fault::kDirectory:
            break;
    }
    return "setParam: Failed to open " + FakePanel::path(write.id) +
           ", err = " + strerror(fault.error);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string successText(const NodeWrite& write) {
    return std::string("setParam: ") + write.name + " = " + write.value;
}

class SysfsFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::instance();  // before the first line is logged
        mPanel.makeAllFiles();
        std::ofstream(outsidePath(mOutside), std::ios::binary) << kOutsideContents;
    }

    test::ScopedServiceDir mServiceDir;
    FakePanel mPanel;
    test::TempDir mOutside{"panel-outside"};
};

TEST_F(SysfsFaultTest, FailuresWhileServingReportsAreLoggedAndReturned) {
    PanelMode* mode = PanelMode::getInstance();
    mode->registerVideoCallback(test::recordVideoState);
    android::ProcessState::self()->startThreadPool();
    auto reporter = ChildProcess::startRole("reporter", {"0"});
    ASSERT_NE(nullptr, reporter);
    ASSERT_TRUE(reporter->waitForOutput(said(kReady), kTimeout));

    for (const NodeWrite& write : kWrites) {
        for (const FaultKind& fault : kFaults) {
            SCOPED_TRACE(std::string(write.name) + " " + fault.name);
            apply(mPanel, write, fault.fault, mOutside);
            LogCapture::instance().clear();
            int result;
            {
                std::optional<RefusedWrites> refused;
                if (fault.fault == Fault::kRefusedAtFlush) {
                    refused.emplace();
                    ASSERT_TRUE(refused->ok()) << strerror(errno);
                }
                result = write.color ? mode->setColor(PANEL_COLOR_STANDARD)
                                     : mode->setMode(PANEL_MODE_HIGH_BRIGHT);
            }
            EXPECT_EQ(fault.error, result);
            EXPECT_EQ(1u, LogCapture::instance().count(panelError(failureText(write, fault))));
            EXPECT_EQ(0u, LogCapture::instance().count(panelInfo(successText(write))))
                    << "a failed write logged as done";
            for (const NodeWrite& other : kWrites) {
                if (other.color != write.color || other.id == write.id) continue;
                // A refusal at the flush is the process's: it hits every node of the operation.
                if (fault.fault == Fault::kRefusedAtFlush) {
                    EXPECT_EQ(1u,
                              LogCapture::instance().count(panelError(failureText(other, fault))))
                            << other.name;
                } else {
                    EXPECT_EQ(other.value, mPanel.contents(other.id)) << other.name;
                }
            }
            EXPECT_EQ(kOutsideContents, readFile(outsidePath(mOutside)))
                    << "written through a link";

            // Repaired, the same object writes the node again.
            mPanel.makeFile(write.id);
            LogCapture::instance().clear();
            EXPECT_EQ(0, write.color ? mode->setColor(PANEL_COLOR_STANDARD)
                                     : mode->setMode(PANEL_MODE_HIGH_BRIGHT));
            EXPECT_EQ(write.value, mPanel.contents(write.id));
            EXPECT_EQ(1u, LogCapture::instance().count(panelInfo(successText(write))));
        }
    }

    // The reports kept being served: the reporter's marker, sent after everything above, comes
    // through, and the callback values alternate from the first to the last. The marker waits
    // for 12 reports at least, so that the stream has turned the video on and off again however
    // few it made during the writes (a slow machine, an emulator): a report of every source
    // goes off and on in turn, so the first 12 change the combined state three times.
    ASSERT_TRUE(reporter->writeLine("mark 1 12"));
    EXPECT_TRUE(LogCapture::instance().waitFor(test::unsupportedKindLog(markerKind(1, 0, 0)),
                                               kTimeout));
    ASSERT_TRUE(reporter->writeLine("pause"));
    ASSERT_TRUE(reporter->waitForOutput(said(kPaused), kTimeout));
    const std::vector<int> states = test::recordedVideoStates();
    EXPECT_GE(states.size(), 3u) << "the first 12 reports turn the video on, off and on";
    for (size_t i = 0; i < states.size(); ++i) {
        ASSERT_EQ(i % 2 == 0 ? 1 : 0, states[i]) << "callback " << i;
    }
    ASSERT_TRUE(reporter->writeLine("quit"));
    EXPECT_EQ(0, reporter->waitExitCode(kTimeout).value_or(-1000)) << reporter->output();
}

// Whether the daemon's standard error holds `message` as an error line of the library.
bool hasErrorLine(const std::string& output, const std::string& message) {
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("DisplayPanel E ", 0) == 0 && line.size() >= message.size() &&
            line.compare(line.size() - message.size(), message.size(), message) == 0) {
            return true;
        }
    }
    return false;
}

TEST_F(SysfsFaultTest, HostDaemonAnswersEveryFailedCommandWithItsError) {
    // The daemon ignores SIGXFSZ as this process does, so that a write beyond its file size
    // limit fails with EFBIG instead of ending it.
    signal(SIGXFSZ, SIG_IGN);
    ChildProcess::Options options;
    options.keepIgnored = {SIGXFSZ};
    auto daemon = ChildProcess::spawn(HOSTD_PATH, {}, options);
    ASSERT_NE(nullptr, daemon);
    ASSERT_TRUE(daemon->waitForOutput("panelmode-hostd: ready\n", kTimeout)) << daemon->output();

    for (const NodeWrite& write : kWrites) {
        for (const FaultKind& fault : kFaults) {
            SCOPED_TRACE(std::string(write.name) + " " + fault.name);
            const std::string command = write.color ? "color standard" : "mode high-bright";
            const std::string refusal = std::string("error: ") +
                                        (write.color ? "setColor" : "setMode") +
                                        " failed: " + strerror(fault.error) + "\n";
            apply(mPanel, write, fault.fault, mOutside);
            const size_t refusals = daemon->countOutput(refusal);
            {
                std::optional<RefusedWrites> refused;
                if (fault.fault == Fault::kRefusedAtFlush) {
                    refused.emplace(daemon->pid());
                    ASSERT_TRUE(refused->ok()) << strerror(errno);
                }
                ASSERT_TRUE(daemon->writeLine(command));
                // A daemon that waited for the FIFO's reader would never answer.
                ASSERT_TRUE(daemon->waitForOutput(refusal, kTimeout, refusals + 1))
                        << daemon->output();
            }
            EXPECT_TRUE(hasErrorLine(daemon->output(), failureText(write, fault)))
                    << daemon->output();
            EXPECT_EQ(kOutsideContents, readFile(outsidePath(mOutside)))
                    << "written through a link";

            mPanel.makeFile(write.id);
            const size_t successes = daemon->countOutput("\nok\n");
            ASSERT_TRUE(daemon->writeLine(command));
            ASSERT_TRUE(daemon->waitForOutput("\nok\n", kTimeout, successes + 1))
                    << daemon->output();
            EXPECT_EQ(write.value, mPanel.contents(write.id));
        }
    }
    ASSERT_TRUE(daemon->writeLine("quit"));
    EXPECT_EQ(0, daemon->waitExitCode(kTimeout).value_or(-1000)) << daemon->output();
}

}  // namespace
}  // namespace panelmode::test
