#include <panelmode/PanelMode.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "FakePanel.h"
#include "PanelLog.h"

namespace panelmode {
namespace {

using ::testing::ElementsAre;
using testing::FakePanel;
using ::testing::IsEmpty;
using testing::LogCapture;
using testing::panelInfo;
using testing::panelLog;

TEST(PanelLifecycleTest, SecondGetInstanceReturnsSameObjectSilently) {
    FakePanel panel;
    panel.makeFile(PARAM_HBM);
    PanelMode* first = PanelMode::getInstance();
    LogCapture::instance().clear();

    EXPECT_EQ(first, PanelMode::getInstance());
    EXPECT_EQ(first, PanelMode::sPanelMode);
    EXPECT_PANEL_LOG(IsEmpty());
}

TEST(PanelLifecycleTest, FreeInstanceWithoutObjectDoesNothing) {
    PanelMode::freeInstance();
    EXPECT_EQ(nullptr, PanelMode::sPanelMode);
    PanelMode::getInstance();
    PanelMode::freeInstance();
    PanelMode::freeInstance();
    EXPECT_EQ(nullptr, PanelMode::sPanelMode);
}

TEST(PanelLifecycleTest, GetInstanceAfterFreeProbesAgain) {
    FakePanel panel;
    PanelMode::getInstance();
    PanelMode::freeInstance();
    panel.makeFile(PARAM_CABC);
    LogCapture::instance().clear();

    PanelMode* rebuilt = PanelMode::getInstance();

    EXPECT_NE(nullptr, rebuilt);
    EXPECT_TRUE(rebuilt->isParamSupported(PARAM_CABC)) << "a node that appeared is probed";
    EXPECT_PANEL_LOG(::testing::Contains(panelInfo("PanelMode: param CABC supported.")));
    EXPECT_PANEL_LOG(::testing::Contains(panelInfo("PanelMode: initialized successfully")));
}

}  // namespace
}  // namespace panelmode
