#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/Settings.h"
#include "tests/support/TestEnv.h"
#include "util/Files.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    testsupport::TempStorage storage_;
};

TEST_F(SettingsTest, NoFileShowsHintAndHidingWritesOneLine) {
    EXPECT_FALSE(ControlsHintHidden());
    HideControlsHint();
    EXPECT_TRUE(ControlsHintHidden());
    HideControlsHint();
    EXPECT_EQ(util::ReadText(SettingsPath()), "hide_controls_hint=1\n");
    EXPECT_EQ(util::FileSize(SettingsPath() + ".tmp"), -1);
}

TEST_F(SettingsTest, OtherLinesAndOtherValuesAreKept) {
    ASSERT_TRUE(util::WriteText(SettingsPath(), "volume=3\nhide_controls_hint=0\n"));
    EXPECT_FALSE(ControlsHintHidden());
    HideControlsHint();
    EXPECT_EQ(util::ReadText(SettingsPath()), "volume=3\nhide_controls_hint=0\nhide_controls_hint=1\n");
    EXPECT_TRUE(ControlsHintHidden());
}

}  // namespace
