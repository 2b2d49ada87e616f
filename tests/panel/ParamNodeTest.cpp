#include <panelmode/PanelMode.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <panelmode/IPanelService.h>
#include "FakePanel.h"
#include "PanelLog.h"

namespace panelmode {
namespace {

using ::testing::ElementsAre;
using testing::FakePanel;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::panelDebug;
using testing::panelError;
using testing::panelInfo;
using testing::panelLog;

// Building the object brings the service up, which logs its registration last.
const auto kRegistered = panelDebug(std::string("getInstance: service (") +
                                    panelmode::kPanelServiceName + ") added successfully");

class ParamNodeTest : public ::testing::Test {
protected:
    void SetUp() override { LogCapture::instance().clear(); }

    // Builds the process's object over the nodes as they are now, and forgets its lines.
    PanelMode* build() {
        PanelMode* mode = PanelMode::getInstance();
        LogCapture::instance().clear();
        return mode;
    }

    FakePanel mPanel;
};

TEST_F(ParamNodeTest, ProbeLogsEachWritableNodeInIdOrder) {
    mPanel.makeFile(PARAM_COLOR);
    mPanel.makeFile(PARAM_HBM);
    mPanel.makeDirectory(PARAM_ACL);  // writable for root: the probe only asks access()

    PanelMode* mode = PanelMode::getInstance();

    EXPECT_PANEL_LOG(ElementsAre(panelInfo("PanelMode: param HBM supported."),
                                 panelInfo("PanelMode: param ACL supported."),
                                 panelInfo("PanelMode: param COLOR supported."),
                                 panelInfo("PanelMode: initialized successfully"), kRegistered));
    EXPECT_TRUE(mode->isParamSupported(PARAM_HBM));
    EXPECT_FALSE(mode->isParamSupported(PARAM_CABC));
    EXPECT_TRUE(mode->isParamSupported(PARAM_ACL));
    EXPECT_TRUE(mode->isParamSupported(PARAM_COLOR));
}

TEST_F(ParamNodeTest, ProbeWithoutNodesLogsOnlyInitialization) {
    PanelMode* mode = PanelMode::getInstance();

    EXPECT_PANEL_LOG(ElementsAre(panelInfo("PanelMode: initialized successfully"), kRegistered));
    for (int id = PARAM_HBM; id <= PARAM_COLOR; ++id) {
        EXPECT_FALSE(mode->isParamSupported(static_cast<paramId_t>(id))) << "id " << id;
    }
}

struct WriteCase {
    paramId_t id;
    const char* name;
};

void PrintTo(const WriteCase& c, std::ostream* os) {
    *os << c.name;
}

class ParamWriteTest : public ParamNodeTest, public ::testing::WithParamInterface<WriteCase> {};

TEST_P(ParamWriteTest, WritesExactTextAndLogsIt) {
    const WriteCase& c = GetParam();
    mPanel.makeFile(c.id, "previous contents");
    PanelMode* mode = build();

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

    EXPECT_EQ("", mPanel.contents(PARAM_HBM));
    EXPECT_EQ("<missing>", mPanel.contents(PARAM_CABC));
    EXPECT_PANEL_LOG(IsEmpty());
}

TEST_F(ParamNodeTest, EmptyValueTruncatesNodeAndSucceeds) {
    mPanel.makeFile(PARAM_ACL, "1");
    PanelMode* mode = build();

    EXPECT_EQ(0, mode->setParam(PARAM_ACL, ""));

    EXPECT_EQ("", mPanel.contents(PARAM_ACL));
    EXPECT_PANEL_LOG(ElementsAre(panelInfo("setParam: ACL = ")));
}

TEST_F(ParamNodeTest, OpenFailureNamesPathAndReturnsErrno) {
    mPanel.makeDirectory(PARAM_CABC);
    PanelMode* mode = build();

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
    mPanel.makeFull(PARAM_COLOR);
    PanelMode* mode = build();

    EXPECT_EQ(ENOSPC, mode->setParam(PARAM_COLOR, "VBT"));

    EXPECT_PANEL_LOG(ElementsAre(panelError(std::string("setParam: Failed to set COLOR to "
                                                        "VBT, err = ") +
                                            strerror(ENOSPC))))
            << "the INFO line must not be logged for a refused value";
}

TEST_F(ParamNodeTest, SupportOutlivesTheObject) {
    mPanel.makeFile(PARAM_HBM);
    PanelMode::getInstance();
    PanelMode::freeInstance();
    mPanel.remove(PARAM_HBM);
    LogCapture::instance().clear();

    PanelMode* rebuilt = PanelMode::getInstance();

    EXPECT_TRUE(rebuilt->isParamSupported(PARAM_HBM));
    EXPECT_PANEL_LOG(ElementsAre(panelInfo("PanelMode: initialized successfully"), kRegistered))
            << "the second probe logs nothing for a node that it cannot write";
    EXPECT_EQ(0, rebuilt->setParam(PARAM_HBM, "1")) << "fopen(\"w\") recreates the file";
    EXPECT_EQ("1", mPanel.contents(PARAM_HBM));
}

}  // namespace
}  // namespace panelmode
