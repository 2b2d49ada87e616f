// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

// Panel nodes that break while the host runs: a node that becomes a directory (the open
// fails), one that refuses the value when it is flushed (a link to /dev/full), and one that is
// gone and cannot be made again (a link into a directory that does not exist, as a sysfs node
// that went away: writing never creates a node there). Every failure is logged with its errno
// and returned, never reported as success, and the host goes on: through PanelMode in this
// process while another process streams reports to it, and through panelmode-hostd's mode and
// color commands.

#include <gtest/gtest.h>
#include <unistd.h>

#include <binder/ProcessState.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <panelmode/PanelMode.h>

#include "CallbackRecorder.h"
#include "ChildProcess.h"
#include "FakePanel.h"
#include "PanelLog.h"
#include "RoleProtocol.h"
#include "TempDir.h"

namespace panelmode::test {
namespace {

constexpr std::chrono::seconds kTimeout(30);

enum class Fault { kDirectory, kFull, kGone };

struct FaultKind {
    Fault fault;
    const char* name;
    int error;
};

const FaultKind kFaults[] = {
        {Fault::kDirectory, "became a directory", EISDIR},
        {Fault::kFull, "refuses the value when flushed", ENOSPC},
        {Fault::kGone, "is gone", ENOENT},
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

void apply(FakePanel& panel, paramId_t id, Fault fault) {
    switch (fault) {
        case Fault::kDirectory:
            panel.makeDirectory(id);
            break;
        case Fault::kFull:
            panel.makeFull(id);
            break;
        case Fault::kGone: {
            panel.remove(id);
            const std::string path = FakePanel::path(id);
            const std::string target =
                    FakePanel::directory() + "/.gone/" + path.substr(path.rfind('/') + 1);
            ASSERT_EQ(0, symlink(target.c_str(), path.c_str())) << strerror(errno);
            break;
        }
    }
}

// The message of the error line that the failed write logs.
std::string failureText(const NodeWrite& write, const FaultKind& fault) {
    if (fault.fault == Fault::kFull) {
        return std::string("setParam: Failed to set ") + write.name + " to " + write.value +
               ", err = " + strerror(fault.error);
    }
    return "setParam: Failed to open " + FakePanel::path(write.id) +
           ", err = " + strerror(fault.error);
}

std::string successText(const NodeWrite& write) {
    return std::string("setParam: ") + write.name + " = " + write.value;
}

class SysfsFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        LogCapture::instance();  // before the first line is logged
        mPanel.makeAllFiles();
    }

    test::ScopedServiceDir mServiceDir;
    FakePanel mPanel;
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
            apply(mPanel, write.id, fault.fault);
            LogCapture::instance().clear();
            const int result = write.color ? mode->setColor(PANEL_COLOR_STANDARD)
                                           : mode->setMode(PANEL_MODE_HIGH_BRIGHT);
            EXPECT_EQ(fault.error, result);
            EXPECT_EQ(1u, LogCapture::instance().count(panelError(failureText(write, fault))));
            EXPECT_EQ(0u, LogCapture::instance().count(panelInfo(successText(write))))
                    << "a failed write logged as done";
            for (const NodeWrite& other : kWrites) {
                if (other.color != write.color || other.id == write.id) continue;
                EXPECT_EQ(other.value, mPanel.contents(other.id)) << other.name;
            }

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
    auto daemon = ChildProcess::start(HOSTD_PATH, {});
    ASSERT_NE(nullptr, daemon);
    ASSERT_TRUE(daemon->waitForOutput("panelmode-hostd: ready\n", kTimeout)) << daemon->output();

    for (const NodeWrite& write : kWrites) {
        for (const FaultKind& fault : kFaults) {
            SCOPED_TRACE(std::string(write.name) + " " + fault.name);
            const std::string command = write.color ? "color standard" : "mode high-bright";
            const std::string refusal = std::string("error: ") +
                                        (write.color ? "setColor" : "setMode") +
                                        " failed: " + strerror(fault.error) + "\n";
            apply(mPanel, write.id, fault.fault);
            const size_t refusals = daemon->countOutput(refusal);
            ASSERT_TRUE(daemon->writeLine(command));
            ASSERT_TRUE(daemon->waitForOutput(refusal, kTimeout, refusals + 1)) << daemon->output();
            EXPECT_TRUE(hasErrorLine(daemon->output(), failureText(write, fault)))
                    << daemon->output();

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
