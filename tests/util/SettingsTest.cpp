/*
 * Checks the controls-hint flag kept as key=value lines in the settings file, each test running in
 * fresh temporary storage.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/TestEnv.h"
#include "util/Files.h"
#include "util/Settings.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    testsupport::TempStorage storage_;
};

TEST_F(SettingsTest, NoFileShowsHintAndHidingWritesOneLine) {
    EXPECT_FALSE(util::ControlsHintHidden());
    util::HideControlsHint();
    EXPECT_TRUE(util::ControlsHintHidden());
    // A second hide still leaves a single line, and no .tmp file remains after writing.
    util::HideControlsHint();
    EXPECT_EQ(util::ReadText(util::SettingsPath()), "hide_controls_hint=1\n");
    EXPECT_EQ(util::FileSize(util::SettingsPath() + ".tmp"), -1);
}

TEST_F(SettingsTest, OtherLinesAndOtherValuesAreKept) {
    ASSERT_TRUE(util::WriteText(util::SettingsPath(), "volume=3\nhide_controls_hint=0\n"));
    EXPECT_FALSE(util::ControlsHintHidden());
    util::HideControlsHint();
    // Hiding appends a line instead of rewriting hide_controls_hint=0, and the flag then reads as
    // hidden.
    EXPECT_EQ(util::ReadText(util::SettingsPath()), "volume=3\nhide_controls_hint=0\nhide_controls_hint=1\n");
    EXPECT_TRUE(util::ControlsHintHidden());
}

}  // namespace
