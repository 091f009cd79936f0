/*
 * Tests the loop's input and start-up helpers. PhoneMenuActions turns each polled phone button
 * mask and time into menu actions, acting on new presses and repeating held directions, and
 * LoopState carries the held buttons and repeat timing between calls. BackHoldEndsGame counts
 * frames of a held Back. The HintAndSettings tests check the controls hint and the settings file
 * that remembers it, in a temporary storage folder of their own.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "app/LoopState.h"
#include "app/MainLoop.h"
#include "app/PhoneMenu.h"
#include "screens/Modes.h"
#include "screens/ScreenTable.h"
#include "tests/support/TestEnv.h"
#include "ui/Widgets.h"
#include "util/Files.h"
#include "util/Settings.h"

namespace {

// Single-bit masks for the phone buttons these tests press, placed where PhoneMenuActions reads
// them.
constexpr uint32_t kB = 1u << 0, kStart = 1u << 3, kUp = 1u << 4, kDown = 1u << 5, kLeft = 1u << 6,
                   kRight = 1u << 7, kA = 1u << 8, kLeave = 1u << 15;

TEST(PhoneMenu, NewButtonsActAndHeldDirectionsRepeat) {
    using A = NavAction;
    struct Step {
        uint32_t mask, now;
        std::vector<NavAction> actions;
    };
    // Times are in milliseconds. A new direction acts at once, repeats first 400 ms later and then
    // every 120 ms. At 1950 the actions come in a fixed table order, not bit order: Start's
    // Confirm comes before the Backs from B and Leave, though kB is the lowest bit.
    const Step steps[] = {
        {kUp | kA, 1000, {A::Up, A::Confirm}},  // both new, in table order
        {kUp, 1100, {}},                        // held, before the 400 ms deadline
        {kUp, 1399, {}},
        {kUp, 1400, {A::Up}},  // at the deadline
        {kUp, 1519, {}},
        {kUp, 1520, {A::Up}},            // then every 120 ms
        {kUp | kDown, 1530, {A::Down}},  // a new direction acts and resets the wait
        {kUp | kDown, 1930, {A::Up}},    // both held: Up wins
        {0, 1940, {}},
        {kB | kStart | kLeave, 1950, {A::Confirm, A::Back, A::Back}},
        {kLeft | kRight, 1960, {A::Left, A::Right}},
        {kLeft | kRight, 2360, {A::Left}},
    };
    LoopState loop;
    // One LoopState for all steps, so each step sees the buttons held and the repeat deadline left
    // by the one before.
    for (const Step& s : steps) EXPECT_EQ(PhoneMenuActions(loop, s.mask, s.now), s.actions) << "at " << s.now;
}

TEST(PhoneMenu, ButtonsHeldAsAGameEndsAreNoNewPresses) {
    LoopState loop;
    PhoneMenuActions(loop, 0, 1000);
    PhoneButtonsTakenByGame(loop);  // a game frame; the phone's "Leave game" ends it
    // A and Leave both count as held from the game frame, so neither is new here.
    EXPECT_EQ(PhoneMenuActions(loop, kLeave | kA, 1010), std::vector<NavAction>{}) << "still held";
    // Leave is released but A is still held, so A is still no new press.
    EXPECT_EQ(PhoneMenuActions(loop, kA, 1020), std::vector<NavAction>{});
    EXPECT_EQ(PhoneMenuActions(loop, 0, 1030), std::vector<NavAction>{});
    // The release at 1030 cleared A, so this press is new.
    EXPECT_EQ(PhoneMenuActions(loop, kA, 1040), std::vector<NavAction>{NavAction::Confirm})
        << "pressed again";
}

TEST(BackHold, TwentyOneFramesEndTheGame) {
    LoopState loop;
    for (int frame = 1; frame <= 20; ++frame) EXPECT_FALSE(BackHoldEndsGame(loop, true, false)) << frame;
    EXPECT_TRUE(BackHoldEndsGame(loop, true, false));
    // The 21st frame ends the game and resets the counter, so the next hold needs 21 frames again.
    EXPECT_EQ(loop.backHold, 0);

    for (int frame = 1; frame <= 15; ++frame) BackHoldEndsGame(loop, true, false);
    EXPECT_FALSE(BackHoldEndsGame(loop, false, false));  // a release starts over
    EXPECT_EQ(loop.backHold, 0);
    // A phone's leave request ends the game at once, even with Back not held and the counter at
    // zero.
    EXPECT_TRUE(BackHoldEndsGame(loop, false, true));  // a phone's leave request at once
}

class HintAndSettings : public ::testing::Test {
protected:
    void SetUp() override {
        Ui() = UiState();
        // Each test starts from a fresh UiState and the program's screens; storage_ keeps the
        // settings file out of real user storage.
        InstallScreens();
    }
    // The hint's two buttons as the hint draws them.
    void DrawnHintButtons() {
        ClearRegistries();
        // Button 0 covers x 424 to 564 and button 1 covers x 578 to 758, both at y 444 to 482, so
        // x 570 falls in the gap between them.
        RegisterControl(0, 424, 444, 140, 38, false);
        RegisterControl(1, 578, 444, 180, 38, false);
    }
    testsupport::TempStorage storage_;
};

TEST_F(HintAndSettings, DontShowAgainHidesTheHintForGood) {
    OpenControlsHintUnlessHidden();  // no settings file
    EXPECT_EQ(Ui().mode, UiMode::ControlsHint);
    EXPECT_EQ(Ui().focus, 0);
    DrawnHintButtons();
    // Focus starts on button 0, so Right moves it to button 1, and confirming that button writes
    // the setting.
    Navigate(NavAction::Right);
    Navigate(NavAction::Confirm);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(util::ReadText(util::SettingsPath()), "hide_controls_hint=1\n");

    Ui() = UiState();  // the next start
    OpenControlsHintUnlessHidden();
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
}

TEST_F(HintAndSettings, GotItAndClicksBesideCloseWithoutWriting) {
    OpenControlsHintUnlessHidden();
    DrawnHintButtons();
    ClickAt(570, 460);  // between the buttons
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    OpenControlsHintUnlessHidden();
    ClickAt(430, 450);  // "Got it"
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    // A size of -1 means no settings file was written.
    EXPECT_EQ(util::FileSize(util::SettingsPath()), -1);
    OpenControlsHintUnlessHidden();
    EXPECT_EQ(Ui().mode, UiMode::ControlsHint);
}

TEST_F(HintAndSettings, AGamepadClosesTheHintOnceAfterStart) {
    struct Case {
        const char* name;
        UiMode mode;
        int gamepads;
        UiMode after;
    };
    const Case cases[] = {
        {"no gamepad: stays", UiMode::ControlsHint, 0, UiMode::ControlsHint},
        {"a gamepad: closes", UiMode::ControlsHint, 1, UiMode::Catalog},
        {"another overlay stays", UiMode::Credits, 2, UiMode::Credits},
    };
    for (const Case& c : cases) {
        LoopState loop;
        SetMode(c.mode, 1);
        // At 1500 ms nothing happens and hintCheckDone stays false; the check first acts at 1501.
        CheckControlsHint(loop, 1500, c.gamepads);  // not yet past 1.5 s
        EXPECT_EQ(Ui().mode, c.mode) << c.name;
        EXPECT_FALSE(loop.hintCheckDone);
        CheckControlsHint(loop, 1501, c.gamepads);
        EXPECT_EQ(Ui().mode, c.after) << c.name;
        EXPECT_EQ(Ui().focus, 1) << c.name;  // closing leaves the focus alone
        EXPECT_TRUE(loop.hintCheckDone);
        // Only once: a hint opened later stays even with a gamepad.
        SetMode(UiMode::ControlsHint, 0);
        CheckControlsHint(loop, 9000, 1);
        EXPECT_EQ(Ui().mode, UiMode::ControlsHint) << c.name;
    }
}

}  // namespace
