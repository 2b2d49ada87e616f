// Copyright (C) 2026 The libpanelmode Authors
// SPDX-License-Identifier: Apache-2.0

#include <panelmode/PanelMode.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <panelmode/IPanelService.h>

#include "ChildProcess.h"
#include "FakePanel.h"
#include "PanelLog.h"
#include "RefusedWrites.h"
#include "TempDir.h"
#include "TraversableForAll.h"

namespace panelmode {
namespace {

using test::ChildProcess;
using test::FakePanel;
using test::formatLogLine;
using test::LogCapture;
using test::panelDebug;
using test::panelError;
using test::panelInfo;
using test::panelLog;
using test::panelWarn;
using test::TraversableForAll;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Building the object brings the service up, which logs its registration last.
using test::kInitializedLog;
using test::kRegisteredLog;

// Tests lay out the node files through mPanel before they ask for the object, because building the
// object is what probes them. Tests of the probe call getInstance() directly and match its lines,
// while tests of setParam() use build() to drop them. The expected lines hold only if no object
// exists when a test starts and no node is remembered as supported, and freeInstance() alone does
// not forget support.
class ParamNodeTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    // Builds the process's object over the nodes as they are now, and forgets its lines.
    PanelMode* build() {
        PanelMode* mode = PanelMode::getInstance();
        // Cleared after the build, not before: ElementsAre matches the complete log, so leftover
        // probe and registration lines would fail the tests that expect a single setParam() line.
        LogCapture::instance().clear();
        return mode;
    }

    FakePanel mPanel;
};

TEST_F(ParamNodeTest, ProbeLogsEachWritableNodeInIdOrder) {
    // The files are made with COLOR first, so the id order expected below cannot come from the
    // order of creation.
    mPanel.makeFile(PARAM_COLOR);
    mPanel.makeFile(PARAM_HBM);
    mPanel.makeFile(PARAM_ACL);

    PanelMode* mode = PanelMode::getInstance();

    // CABC has no file, and a missing node costs no line: ACL follows HBM directly.
    EXPECT_PANEL_LOG(ElementsAre(panelInfo("PanelMode: param HBM supported."),
                                 panelInfo("PanelMode: param ACL supported."),
                                 panelInfo("PanelMode: param COLOR supported."), kInitializedLog,
                                 kRegisteredLog));
    EXPECT_TRUE(mode->isParamSupported(PARAM_HBM));
    EXPECT_FALSE(mode->isParamSupported(PARAM_CABC));
    EXPECT_TRUE(mode->isParamSupported(PARAM_ACL));
    EXPECT_TRUE(mode->isParamSupported(PARAM_COLOR));
}

// A directory passes access(W_OK) (for root, or its owner), but it is no node: the probe warns
// about it among the lines of the others, in id order, and leaves it unsupported.
TEST_F(ParamNodeTest, ProbeWarnsAboutWritableNodeThatIsNoFile) {
    mPanel.makeFile(PARAM_HBM);
    mPanel.makeDirectory(PARAM_CABC);
    mPanel.makeFile(PARAM_COLOR);
    // Without write permission the probe would skip the directory silently, and the warning
    // expected below would not come.
    if (access(FakePanel::path(PARAM_CABC).c_str(), W_OK) != 0) {
        GTEST_SKIP() << "this user may not write the directory it made";
    }

    PanelMode* mode = PanelMode::getInstance();

    EXPECT_PANEL_LOG(ElementsAre(
            panelInfo("PanelMode: param HBM supported."),
            panelWarn("PanelMode: param CABC not supported: " + FakePanel::path(PARAM_CABC) +
                      " is a directory, not a regular file"),
            panelInfo("PanelMode: param COLOR supported."), kInitializedLog, kRegisteredLog));
    EXPECT_FALSE(mode->isParamSupported(PARAM_CABC));
    // A skipped node returns 0 just as a written one does, so a caller learns the difference from
    // isParamSupported(), not from this result.
    EXPECT_EQ(0, mode->setParam(PARAM_CABC, "UI")) << "an unsupported node is skipped";
}

TEST_F(ParamNodeTest, ProbeWithoutNodesLogsOnlyInitialization) {
    PanelMode* mode = PanelMode::getInstance();

    EXPECT_PANEL_LOG(ElementsAre(kInitializedLog, kRegisteredLog));
    for (int id = PARAM_HBM; id <= PARAM_COLOR; ++id) {
        EXPECT_FALSE(mode->isParamSupported(static_cast<paramId_t>(id))) << "id " << id;
    }
}

// The name serves twice: it is the text expected in the log line and the suffix of the generated
// test name, so it must be unique and a valid test name.
struct WriteCase {
    paramId_t id;
    const char* name;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// WriteCase; failures then show the name instead of raw bytes.
void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class ParamWriteTest : public ParamNodeTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ParamWriteTest, WritesExactTextAndLogsIt) {
    const WriteCase& c = GetParam();
    // The old text is longer than the new one on purpose: overwriting without truncation would
    // leave "MVevious contents".
    mPanel.makeFile(c.id, "previous contents");
    PanelMode* mode = build();

    // The same text goes to the four nodes in turn, so setParam() must pass a value through
    // without checking that it suits the node.
    EXPECT_EQ(0, mode->setParam(c.id, "MV"));

    EXPECT_EQ("MV", mPanel.contents(c.id)) << "no NUL, no line end, old contents truncated";
    EXPECT_PANEL_LOG(ElementsAre(panelInfo(std::string("setParam: ") + c.name + " = MV")));
}

INSTANTIATE_TEST_SUITE_P(EveryNode, ParamWriteTest,
                         ::testing::Values(WriteCase{PARAM_HBM, "HBM"},
                                           WriteCase{PARAM_CABC, "CABC"},
                                           WriteCase{PARAM_ACL, "ACL"},
                                           WriteCase{PARAM_COLOR, "COLOR"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamNodeTest, IdsOutsideTableAreSkippedSilently) {
    mPanel.makeAllFiles();
    PanelMode* mode = build();

    // The table ends with id 3, so 4 is the first id past it and -1 the last one before it. The
    // files all exist, so an id mapped onto a real node by mistake would show up as a setParam
    // line.
    for (int id : {4, -1, 1000}) {
        EXPECT_EQ(0, mode->setParam(static_cast<paramId_t>(id), "1")) << "id " << id;
        EXPECT_FALSE(mode->isParamSupported(static_cast<paramId_t>(id))) << "id " << id;
    }
    EXPECT_PANEL_LOG(IsEmpty());
}

TEST_F(ParamNodeTest, NodeMissingAtProbeIsSkippedAndNeverCreated) {
    PanelMode* mode = build();
    mPanel.makeFile(PARAM_HBM);  // appears after the probe: not used until the next probe
    mPanel.remove(PARAM_CABC);

    EXPECT_EQ(0, mode->setParam(PARAM_HBM, "1"));
    EXPECT_EQ(0, mode->setParam(PARAM_CABC, "UI"));

    // The late file is still empty and the absent one was not created, although opening with "w"
    // would have created it: support is checked before the open.
    EXPECT_EQ("", mPanel.contents(PARAM_HBM));
    EXPECT_EQ("<missing>", mPanel.contents(PARAM_CABC));
    EXPECT_PANEL_LOG(IsEmpty());
}

TEST_F(ParamNodeTest, EmptyValueTruncatesNodeAndSucceeds) {
    // The node starts with text in it, so that an empty write can be told from a write that was
    // left out.
    mPanel.makeFile(PARAM_ACL, "1");
    PanelMode* mode = build();

    EXPECT_EQ(0, mode->setParam(PARAM_ACL, ""));

    EXPECT_EQ("", mPanel.contents(PARAM_ACL));
    EXPECT_PANEL_LOG(ElementsAre(panelInfo("setParam: ACL = ")));
}

TEST_F(ParamNodeTest, OpenFailureNamesPathAndReturnsErrno) {
    mPanel.makeFile(PARAM_CABC);
    PanelMode* mode = build();
    // Replaces the probed file with a directory at the same path. Opening a directory for writing
    // fails even for root, so the test does not depend on the user who runs it.
    mPanel.makeDirectory(PARAM_CABC);

    // setParam() returns errno as a positive number, unlike msgHandler(), which returns a negated
    // one.
    EXPECT_EQ(EISDIR, mode->setParam(PARAM_CABC, "UI"));

    EXPECT_PANEL_LOG(
            ElementsAre(panelError("setParam: Failed to open " + FakePanel::path(PARAM_CABC) +
                                   ", err = " + strerror(EISDIR))));
}

TEST_F(ParamNodeTest, NodeThatStopsBeingOpenableFailsWithItsErrno) {
    mPanel.makeFile(PARAM_HBM);
    PanelMode* mode = build();
    mPanel.makeDirectory(PARAM_HBM);

    EXPECT_EQ(EISDIR, mode->setParam(PARAM_HBM, "0"));
    EXPECT_TRUE(mode->isParamSupported(PARAM_HBM)) << "a failed write never clears support";
}

TEST_F(ParamNodeTest, ValueRefusedAtFlushIsFailureNotSuccess) {
    mPanel.makeFile(PARAM_COLOR, "STD");
    PanelMode* mode = build();

    // Declared outside the block because the refusal must end before the expectations run, and the
    // result has to outlive it.
    int result;
    {
        test::RefusedWrites refused;
        ASSERT_TRUE(refused.ok()) << strerror(errno);
        // Three characters fit in the stdio buffer, so the write itself appears to succeed and the
        // error surfaces only when the buffer is flushed. Leaving that step unchecked would return
        // 0 here instead of EFBIG.
        result = mode->setParam(PARAM_COLOR, "VBT");
    }

    EXPECT_EQ(EFBIG, result);
    EXPECT_PANEL_LOG(ElementsAre(panelError(std::string("setParam: Failed to set COLOR to "
                                                        "VBT, err = ") +
                                            strerror(EFBIG))))
            << "the INFO line must not be logged for a refused value";
    // A failed write does not bring the old "STD" back, since opening the node had already emptied
    // it.
    EXPECT_EQ("", mPanel.contents(PARAM_COLOR)) << "truncated, and nothing written";
}

TEST_F(ParamNodeTest, SupportOutlivesTheObject) {
    mPanel.makeFile(PARAM_HBM);
    PanelMode::getInstance();
    PanelMode::freeInstance();
    // Removed between the two objects, so the second probe finds nothing and a true answer below
    // can only be remembered from the first.
    mPanel.remove(PARAM_HBM);
    LogCapture::instance().clear();

    PanelMode* rebuilt = PanelMode::getInstance();

    EXPECT_TRUE(rebuilt->isParamSupported(PARAM_HBM));
    EXPECT_PANEL_LOG(ElementsAre(kInitializedLog, kRegisteredLog))
            << "the second probe logs nothing for a node that it cannot write";
    EXPECT_EQ(0, rebuilt->setParam(PARAM_HBM, "1")) << "fopen(\"w\") recreates the file";
    EXPECT_EQ("1", mPanel.contents(PARAM_HBM));
}

// On a device the node directory, /sys/class/graphics/fb0, is itself a symbolic link: only a
// node may not be one. Here the compiled-in directory is made a link to a real one for the test.
TEST_F(ParamNodeTest, NodeDirectoryReachedThroughALinkIsUsed) {
    const std::string directory = FakePanel::directory();
    const std::string real = directory + ".real";
    // Clears what an interrupted run may have left, as rename() fails when the target is a
    // directory with entries.
    test::removeTree(real);
    ASSERT_EQ(0, rename(directory.c_str(), real.c_str())) << strerror(errno);
    ASSERT_EQ(0, symlink(real.c_str(), directory.c_str())) << strerror(errno);
    // Undoes the swap on each way out of the test, failed assertions included. The link must be
    // unlinked first, because a directory cannot be renamed onto a symbolic link. As a local it is
    // destroyed before the fixture's mPanel, which therefore finds a real directory again.
    struct Restored {
        std::string directory, real;
        ~Restored() {
            unlink(directory.c_str());
            rename(real.c_str(), directory.c_str());
        }
    } restored{directory, real};
    // Made only after the swap, so the file is created through the link and lands in the real
    // directory.
    mPanel.makeFile(PARAM_HBM, "0");

    PanelMode* mode = PanelMode::getInstance();
    EXPECT_TRUE(mode->isParamSupported(PARAM_HBM));
    LogCapture::instance().clear();
    EXPECT_EQ(0, mode->setParam(PARAM_HBM, "1"));

    EXPECT_EQ("1", mPanel.contents(PARAM_HBM));
    EXPECT_PANEL_LOG(ElementsAre(panelInfo("setParam: HBM = 1")));
}

// The probe asks for write access. A host that may read a node but not write it (the init
// script gave the node to another user) skips it silently, as it skips a missing one. Root may
// write any file, so the host here is a process that gave root up first.
TEST_F(ParamNodeTest, NodeReadableButNotWritableIsSkippedSilently) {
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root, to start a host under another uid that cannot write a node "
                        "root owns";
    }
    constexpr uid_t kNobody = 65534;
    mPanel.makeFile(PARAM_HBM, "hbm before");
    mPanel.makeFile(PARAM_CABC, "cabc before");
    mPanel.makeFile(PARAM_ACL, "acl before");
    // Seen from another uid, 0644 may only be read, 0666 may be written and 0444 may only be read.
    // With COLOR never made, this gives the "SUPPORTED 0 1 0 0" expected below, in id order.
    ASSERT_EQ(0, chmod(FakePanel::path(PARAM_HBM).c_str(), 0644));
    ASSERT_EQ(0, chmod(FakePanel::path(PARAM_CABC).c_str(), 0666));
    ASSERT_EQ(0, chmod(FakePanel::path(PARAM_ACL).c_str(), 0444));
    // The child also needs search permission on the directories along the path; without it even
    // the 0666 node would be out of reach and count as unsupported.
    TraversableForAll traversable(FakePanel::directory());

    auto host = ChildProcess::startRole("unprivileged_host", {std::to_string(kNobody)});
    ASSERT_NE(host, nullptr);
    ASSERT_EQ(host->waitExitCode(std::chrono::seconds(30)), 0) << host->output();
    // Exit alone is not enough: output may still be on its way when the process is gone, and the
    // counts of zero below would then prove nothing.
    ASSERT_TRUE(host->waitForEndOfOutput(std::chrono::seconds(30)));
    const std::string output = host->output();

    EXPECT_EQ(1u, host->countOutput("SUPPORTED 0 1 0 0\n"))
            << "only the node it may write counts as supported; output:\n"
            << output;
    EXPECT_EQ(1u, host->countOutput("SETMODE 0\n")) << output;
    EXPECT_EQ(1u, host->countOutput(formatLogLine(panelInfo("setParam: CABC = MV")) + "\n"))
            << output;
    // A node the probe skipped must not be tried later either, so not even a failed open may be
    // logged.
    EXPECT_EQ(0u, host->countOutput("Failed to open")) << output;
    EXPECT_EQ(0u, host->countOutput("param HBM supported")) << output;
    EXPECT_EQ(0u, host->countOutput("param ACL supported")) << output;
    EXPECT_EQ("hbm before", mPanel.contents(PARAM_HBM));
    EXPECT_EQ("MV", mPanel.contents(PARAM_CABC));
    EXPECT_EQ("acl before", mPanel.contents(PARAM_ACL));
}

}  // namespace
}  // namespace panelmode
