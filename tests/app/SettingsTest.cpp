/*
 * Checks the controls-hint setting against a real settings file in a fresh folder for each test.
 * Hiding appends one line and is not repeated once the hint is hidden. Existing lines are kept,
 * and no .tmp file is left behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "app/Settings.h"
#include "util/Files.h"

namespace {

class SettingsTest : public ::testing::Test {
protected:
    // The folder name joins the process id and the test's name, so concurrent runs and tests never
    // share a folder. remove_all first clears anything a crashed run left.
    void SetUp() override {
        root = std::filesystem::temp_directory_path() /
               ("tessaron-settings-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(root);
        std::filesystem::create_directories(root);
        // The settings are pointed at root through XDG_DATA_HOME; the 1 overwrites any value
        // already set.
        setenv("XDG_DATA_HOME", root.c_str(), 1);
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::filesystem::path root;
};

TEST_F(SettingsTest, NoFileShowsHintAndHidingWritesOneLine) {
    EXPECT_FALSE(ControlsHintHidden());
    HideControlsHint();
    EXPECT_TRUE(ControlsHintHidden());
    // The second call finds the hint already hidden and adds nothing, so the file still holds
    // exactly one line.
    HideControlsHint();
    EXPECT_EQ(util::ReadText(SettingsPath()), "hide_controls_hint=1\n");
    // -1 here stands for no such file: no .tmp file is left beside the settings.
    EXPECT_EQ(util::FileSize(SettingsPath() + ".tmp"), -1);
}

TEST_F(SettingsTest, OtherLinesAndOtherValuesAreKept) {
    ASSERT_TRUE(util::WriteText(SettingsPath(), "volume=3\nhide_controls_hint=0\n"));
    EXPECT_FALSE(ControlsHintHidden());
    HideControlsHint();
    // The =0 line is neither changed nor removed; the new =1 line is appended after it, and
    // reading then reports the hint hidden.
    EXPECT_EQ(util::ReadText(SettingsPath()), "volume=3\nhide_controls_hint=0\nhide_controls_hint=1\n");
    EXPECT_TRUE(ControlsHintHidden());
}

}  // namespace
