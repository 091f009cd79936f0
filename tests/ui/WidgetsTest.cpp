/*
 * Drives the widget layer through a table of five screens whose callbacks record into file-level
 * vectors. Each test calls the public entry points, such as SetMode, PushOverlay, Navigate,
 * ClickAt, MoveFocus, TabFocus and DrawOpenScreens, and then inspects Ui() and those vectors. The
 * fixture's SetUp resets the shared UI state, reinstalls the table and empties every record, and
 * the table-driven overlay test calls it again for each case. Controls imitates a drawn frame by
 * clearing the registries and then registering rectangles, so the focus and click logic sees only
 * what the latest frame registered. The file also checks button label colours against a contrast
 * threshold.
 */
#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "ui/Widgets.h"

namespace {

// Screens as the UI sees them, without any real screen: a plain overlay, one that takes text
// and closes on a click outside, one with navigation of its own, and one without an
// activation handler. What reaches them is recorded; drawing registers a region each (the
// overlays a control each, in places of their own).
constexpr UiMode kBase = kBaseScreen;
// Modes 1 to 4 each get a screen in TestTable; mode 5 gets none, so SetMode and PushOverlay refuse
// it.
constexpr UiMode kDialog = static_cast<UiMode>(1);
constexpr UiMode kTyping = static_cast<UiMode>(2);
constexpr UiMode kOwnKeys = static_cast<UiMode>(3);
constexpr UiMode kNoHandler = static_cast<UiMode>(4);
constexpr UiMode kUnlisted = static_cast<UiMode>(5);

// Filled by the screens' callbacks; SetUp empties all of them before each test.
std::vector<std::pair<UiMode, int32_t>> activated;
std::vector<NavAction> baseActions, ownActions;
std::vector<std::pair<int32_t, int32_t>> baseClicks;
std::vector<std::pair<UiMode, int32_t>> drawn;  // the mode and focus each draw saw

// Every overlay registers one 100x40 control at y 100 but at a different x (100, 300, 500), so a
// click at (x+10, 110) lands on exactly one of them. It records Ui().mode and Ui().focus at the
// moment of drawing, which shows the mode each screen is drawn under.
void DrawnAs(int32_t control, float x) {
    drawn.push_back({Ui().mode, Ui().focus});
    RegisterControl(control, x, 100, 100, 40, false);
}

// Built anew by SetUp for each test. The base screen's draw records -1 as its focus and registers
// one click region (kind 0, value 3) covering the point (510,310) that later tests click. The
// dialog has only activate, so arrow keys fall to the generic focus movement. The typing screen
// also takes text, closes on an outside click and leaves the base screen's regions clickable. The
// own screen has navigate, so it receives every action itself, and noHandler has neither.
std::vector<Screen> TestTable() {
    Screen base{kBase};
    base.draw = [] {
        drawn.push_back({kBase, -1});
        RegisterClick(500, 300, 100, 40, 0, 3);
    };
    base.navigate = [](NavAction a) { baseActions.push_back(a); };
    base.click = [](int32_t kind, int32_t value) { baseClicks.push_back({kind, value}); };
    Screen dialog{kDialog};
    dialog.draw = [] { DrawnAs(10, 100); };
    dialog.activate = [](int32_t id) { activated.push_back({kDialog, id}); };
    Screen typing{kTyping};
    typing.draw = [] { DrawnAs(20, 300); };
    typing.activate = [](int32_t id) { activated.push_back({kTyping, id}); };
    typing.takesText = true;
    typing.closesOnClickOutside = true;
    typing.keepsBackdropClicks = true;
    Screen own{kOwnKeys};
    own.draw = [] { DrawnAs(30, 500); };
    own.navigate = [](NavAction a) { ownActions.push_back(a); };
    Screen noHandler{kNoHandler};
    noHandler.draw = [] {};
    return {base, dialog, typing, own, noHandler};
}

class Widgets : public ::testing::Test {
protected:
    // Assigning a fresh UiState wipes the mode, focus, covered stack and registries left by the
    // previous test, since the shared context lives for the whole program.
    void SetUp() override {
        Ui() = UiState();
        SetScreenTable(TestTable());
        activated.clear();
        baseActions.clear();
        ownActions.clear();
        baseClicks.clear();
        drawn.clear();
    }
    // Registers buttons as a frame would have drawn them.
    void Controls(const std::vector<FocusEntry>& entries) {
        // Clearing first matches the start of a new frame, so controls from an earlier case never
        // join the candidates.
        ClearRegistries();
        for (const FocusEntry& e : entries) RegisterControl(e.id, e.x, e.y, e.w, e.h, e.textField);
    }
};

TEST_F(Widgets, FocusMovesToTheNearestControlInTheDirection) {
    struct Case {
        const char* name;
        std::vector<FocusEntry> controls;
        int32_t from;
        NavAction direction;
        int32_t to;
    };
    // Two buttons side by side at y 444: control 0 spans x 424 to 564 and control 1 starts at 578,
    // so neither has anything above or below it.
    const std::vector<FocusEntry> row = {{0, 424, 444, 140, 38, false}, {1, 578, 444, 180, 38, false}};
    const std::vector<FocusEntry> column = {
        {0, 262, 100, 500, 40, false},
        {1, 400, 180, 100, 38, false},  // nearer below, offset sideways
        {2, 262, 240, 500, 40, false},  // farther below, aligned
    };
    // From 5, centred at (125,115), both 6 and 7 lie 100 to the right and 40 off vertically
    // (centres at y 75 and y 155). Their scores therefore match, and registration order decides.
    const std::vector<FocusEntry> tie = {
        {5, 100, 100, 50, 30, false}, {6, 200, 60, 50, 30, false}, {7, 200, 140, 50, 30, false}};
    const Case cases[] = {
        {"right along a row", row, 0, NavAction::Right, 1},
        {"left along a row", row, 1, NavAction::Left, 0},
        {"down from a row: nothing", row, 0, NavAction::Down, 0},
        {"up from a row: nothing", row, 1, NavAction::Up, 1},
        {"down picks the nearer", column, 0, NavAction::Down, 1},
        {"up from the bottom", column, 2, NavAction::Up, 1},
        {"equal scores: first registered", tie, 5, NavAction::Right, 6},
        {"unknown focus: the first control", row, 42, NavAction::Right, 0},
        {"unknown focus, any direction", column, 42, NavAction::Up, 0},
    };
    // Each case sets a plain dialog so that MoveFocus uses geometry rather than a screen's own
    // navigation.
    for (const Case& c : cases) {
        Ui().mode = kDialog;
        Ui().focus = c.from;
        Controls(c.controls);
        MoveFocus(c.direction);
        EXPECT_EQ(Ui().focus, c.to) << c.name;
    }
    // With no controls registered, even an unknown focus is left as it is. The unknown-focus cases
    // above instead jump to the first control.
    ClearRegistries();
    Ui().focus = 3;
    MoveFocus(NavAction::Down);  // nothing drawn: nothing happens
    EXPECT_EQ(Ui().focus, 3);
}

TEST_F(Widgets, NavigateActsByMode) {
    Controls({{0, 424, 444, 140, 38, false}, {1, 578, 444, 180, 38, false}});
    SetMode(kDialog, 0);
    // Any navigation action switches back to keyboard use, which shows as pointerUsed turning
    // false.
    Ui().pointerUsed = true;
    Navigate(NavAction::Right);
    EXPECT_FALSE(Ui().pointerUsed);
    EXPECT_EQ(Ui().focus, 1);
    // Confirm activates the focused id, 1 after the move right, through the dialog's activate
    // callback.
    Navigate(NavAction::Confirm);
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0], (std::pair<UiMode, int32_t>{kDialog, 1}));
    Navigate(NavAction::Back);
    EXPECT_EQ(Ui().mode, kBase);
    EXPECT_EQ(Ui().focus, 1);  // closing keeps the focus id

    // Back on the dialog has already returned to the base screen, so these two actions go to its
    // navigate callback instead of moving focus or closing anything.
    Navigate(NavAction::Up);  // the base screen's own rules
    Navigate(NavAction::Back);
    EXPECT_EQ(baseActions, (std::vector<NavAction>{NavAction::Up, NavAction::Back}));
}

TEST_F(Widgets, AScreenWithItsOwnNavigationGetsEveryAction) {
    Controls({{0, 424, 444, 140, 38, false}, {1, 578, 444, 180, 38, false}});
    // Even Right, which has a control to move to, and Back leave focus and mode alone, because the
    // screen's navigate takes every action.
    SetMode(kOwnKeys, 0);
    for (NavAction a : {NavAction::Right, NavAction::Confirm, NavAction::Back}) Navigate(a);
    EXPECT_EQ(ownActions, (std::vector<NavAction>{NavAction::Right, NavAction::Confirm, NavAction::Back}));
    EXPECT_EQ(Ui().mode, kOwnKeys);  // it decides when to close
    EXPECT_EQ(Ui().focus, 0);
    EXPECT_TRUE(activated.empty());
}

TEST_F(Widgets, AModeWithoutAScreenIsNeverOpened) {
    // The later refusal must keep not only mode and focus but also the message, which a successful
    // SetMode clears.
    SetMode(kDialog, 7);
    Ui().message = "Saving";
    SetMode(kUnlisted, 3);
    EXPECT_EQ(Ui().mode, kDialog);
    EXPECT_EQ(Ui().focus, 7);
    EXPECT_EQ(Ui().message, "Saving");
}

TEST_F(Widgets, ScrollStaysWithinTheContent) {
    // The steps trace as follows: -140 from 0 stays at 0, three steps of 140 reach 420, the next
    // is clamped to 424, and -140 brings it to 284.
    Ui().contentHeight = 1000;  // at most 424 to scroll
    const float steps[][2] = {{-140, 0}, {140, 140}, {140, 280}, {140, 420}, {140, 424}, {-140, 284}};
    for (const auto& step : steps) {
        ScrollBy(step[0]);
        EXPECT_FLOAT_EQ(Ui().scrollOffset, step[1]);
    }
    ScrollBy(-10000);
    EXPECT_FLOAT_EQ(Ui().scrollOffset, 0);
    Ui().contentHeight = 500;  // a page that fits never scrolls
    // Content 500 high leaves a scroll range of zero, so even 400 clamps back to 0.
    ScrollBy(400);
    EXPECT_FLOAT_EQ(Ui().scrollOffset, 0);
}

TEST_F(Widgets, TextInputRunsOnlyWhereTextIsTyped) {
    struct Case {
        UiMode mode;
        bool typing;
    };
    // kTyping comes back after kBase to show that text input starts again, not only the first
    // time.
    const Case cases[] = {
        {kTyping, true}, {kBase, false}, {kTyping, true}, {kDialog, false}, {kOwnKeys, false}};
    for (const Case& c : cases) {
        SetMode(c.mode, 0);
        EXPECT_EQ(SDL_IsTextInputActive() == SDL_TRUE, c.typing) << int(c.mode);
    }
    // Closing the text overlay back to the base screen must stop text input as well.
    SetMode(kTyping, 0);
    CloseOverlay();
    EXPECT_FALSE(SDL_IsTextInputActive());
}

TEST_F(Widgets, SetModeResetsTheOverlayLine) {
    // Both fields are set first so the test can see SetMode clear them.
    Ui().message = "Signing in";
    Ui().busy = true;
    SetMode(kNoHandler, 51);
    EXPECT_TRUE(Ui().message.empty());
    EXPECT_FALSE(Ui().busy);
    EXPECT_EQ(Ui().focus, 51);
    // A screen without an activation handler just closes.
    ActivateFocused(51);
    EXPECT_EQ(Ui().mode, kBase);
}

TEST_F(Widgets, ClickUsesTheTopmostRegionAndHalfOpenEdges) {
    SetMode(kDialog, 0);
    ClearRegistries();
    // Field 201 spans 262..762 by 124..164, and button 203 spans 262..372 by 416..454. Button 207
    // lies inside 206's x range 662..762, on top of it.
    RegisterControl(201, 262, 124, 500, 40, true);  // a text field
    RegisterControl(203, 262, 416, 110, 38, false);
    RegisterControl(206, 662, 416, 100, 38, false);
    RegisterControl(207, 700, 416, 50, 38, false);  // drawn over 206

    // Clicking a text field only focuses it for typing; activation is kept for buttons.
    ClickAt(262, 124);  // top-left corner is inside: the field takes the focus, nothing runs
    EXPECT_EQ(Ui().focus, 201);
    EXPECT_TRUE(activated.empty());

    ClickAt(300, 430);  // a button is focused and activated
    EXPECT_EQ(Ui().focus, 203);
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated.back().second, 203);

    ClickAt(710, 430);  // the later region wins
    EXPECT_EQ(activated.back().second, 207);

    // 372 = 262 + 110 is the first x past button 203, so this click misses every region.
    ClickAt(372, 430);  // the right edge is outside; empty space in a plain dialog does nothing
    EXPECT_EQ(activated.size(), 2u);
    EXPECT_EQ(Ui().mode, kDialog);
}

TEST_F(Widgets, ClickOnEmptySpaceClosesOnlySomeOverlays) {
    struct Case {
        UiMode mode;
        bool closes;
    };
    // Only kTyping sets closesOnClickOutside. kNoHandler also stays open, so lacking an activate
    // handler does not make an outside click close a screen.
    const Case cases[] = {{kTyping, true}, {kDialog, false}, {kOwnKeys, false}, {kNoHandler, false}};
    for (const Case& c : cases) {
        SetMode(c.mode, 0);
        // The only control is far from (10,10), so the click lands on empty space in every mode.
        Controls({{0, 424, 444, 140, 38, false}});
        ClickAt(10, 10);
        EXPECT_EQ(Ui().mode == kBase, c.closes) << int(c.mode);
    }
    EXPECT_TRUE(activated.empty());
}

TEST_F(Widgets, OtherRegionsReachTheBaseScreenAlsoUnderAnOverlay) {
    ClearRegistries();
    // Two base regions with different kinds and values, so the recorded pairs show which one was
    // hit.
    RegisterClick(56, 100, 189, 148, 0, 3);
    RegisterClick(600, 400, 120, 38, 1, 1);
    ClickAt(60, 110);
    // kTyping sets keepsBackdropClicks, which is why the second click still reaches the base
    // screen.
    SetMode(kTyping, 0);  // an overlay that left them clickable
    ClickAt(610, 410);
    const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 3}, {1, 1}};
    EXPECT_EQ(baseClicks, expected);
    EXPECT_TRUE(activated.empty());
}

TEST_F(Widgets, FocusedTextFieldIsOnlyARegisteredField) {
    // Focus 202 names the second field, so the lookup must return that field and not merely the
    // first one registered.
    SetMode(kTyping, 202);
    ClearRegistries();
    RegisterControl(201, 262, 124, 500, 40, true);
    RegisterControl(202, 262, 196, 500, 40, true);
    RegisterControl(203, 262, 416, 110, 38, false);
    ASSERT_NE(FocusedTextField(), nullptr);
    EXPECT_EQ(FocusedTextField()->id, 202);
    // 203 is registered but is not a text field, and 209 is not registered at all; both give null.
    Ui().focus = 203;
    EXPECT_EQ(FocusedTextField(), nullptr);
    Ui().focus = 209;
    EXPECT_EQ(FocusedTextField(), nullptr);
}

// The typing overlay (focus 20, with a status line) under the dialog (focus 10).
void OpenTwo() {
    // The message is set after SetMode because SetMode clears it. The expected results then show
    // the message and text input returning once the dialog above is closed.
    SetMode(kTyping, 20);
    Ui().message = "Checking";
    PushOverlay(kDialog, 10);
}

TEST_F(Widgets, OverlaysStackAndCloseFromTheTop) {
    struct Case {
        const char* name;
        std::function<void()> act;
        UiMode mode;
        int32_t focus;
        size_t covered;
        const char* message;
        bool typing;
    };
    // covered counts the overlays beneath the top one, not the base screen, so two open overlays
    // give 1.
    const Case cases[] = {
        {"two open", [] {}, kDialog, 10, 1, "", false},
        {"Back gives the lower one its input back", [] { Navigate(NavAction::Back); }, kTyping, 20, 0,
         "Checking", true},
        {"Back twice returns to the base screen",
         [] {
             Navigate(NavAction::Back);
             Navigate(NavAction::Back);
         },
         kBase, 20, 0, "", false},
        {"a third", [] { PushOverlay(kOwnKeys, 7); }, kOwnKeys, 7, 2, "", false},
        {"a third, closed",
         [] {
             PushOverlay(kOwnKeys, 7);
             CloseOverlay();
         },
         kDialog, 10, 1, "", false},
        {"a mode without a screen is not pushed", [] { PushOverlay(kUnlisted, 3); }, kDialog, 10, 1, "",
         false},
        {"SetMode replaces only the top", [] { SetMode(kOwnKeys, 4); }, kOwnKeys, 4, 1, "", false},
        {"SetMode, then Back",
         [] {
             SetMode(kOwnKeys, 4);
             CloseOverlay();
         },
         kTyping, 20, 0, "Checking", true},
        {"SetMode to the base screen closes them all", [] { SetMode(kBase, 0); }, kBase, 0, 0, "", false},
        {"the base screen pushed closes them all", [] { PushOverlay(kBase, 0); }, kBase, 0, 0, "", false},
        {"an activation without a handler closes the top",
         [] {
             PushOverlay(kNoHandler, 5);
             ActivateFocused(5);
         },
         kDialog, 10, 1, "", false},
    };
    for (const Case& c : cases) {
        // Each case restarts from fresh state with the same two overlays, so no case affects
        // another.
        SetUp();
        OpenTwo();
        c.act();
        EXPECT_EQ(Ui().mode, c.mode) << c.name;
        EXPECT_EQ(Ui().focus, c.focus) << c.name;
        EXPECT_EQ(Ui().covered.size(), c.covered) << c.name;
        EXPECT_EQ(Ui().message, c.message) << c.name;
        // Text input must follow whichever screen is on top, and turn on again when the typing
        // overlay is uncovered.
        EXPECT_EQ(SDL_IsTextInputActive() == SDL_TRUE, c.typing) << c.name;
    }
    // Over the base screen a push opens the first overlay.
    SetUp();
    // Over the base screen nothing is covered, so the push leaves covered empty.
    PushOverlay(kDialog, 2);
    EXPECT_EQ(Ui().mode, kDialog);
    EXPECT_TRUE(Ui().covered.empty());
    Navigate(NavAction::Back);
    EXPECT_EQ(Ui().mode, kBase);
}

TEST_F(Widgets, EveryOverlayDrawsButOnlyTheTopTakesInput) {
    OpenTwo();
    PushOverlay(kOwnKeys, 30);
    // The recorded pairs show each open screen drawn from the bottom up under its own mode and
    // focus. Afterwards the top screen's mode, focus and message are current again.
    DrawOpenScreens();
    // Bottom to top, each with the focus it keeps.
    const std::vector<std::pair<UiMode, int32_t>> order = {
        {kBase, -1}, {kTyping, 20}, {kDialog, 10}, {kOwnKeys, 30}};
    EXPECT_EQ(drawn, order);
    EXPECT_EQ(Ui().mode, kOwnKeys);
    EXPECT_EQ(Ui().focus, 30);
    EXPECT_EQ(Ui().message, "");
    // Three overlays registered a control each while drawing, but only the top one's stays. The
    // base screen's region is still kept and is counted in clicks.
    ASSERT_EQ(Ui().controls.size(), 1u);
    EXPECT_EQ(Ui().controls[0].id, 30);
    ASSERT_EQ(Ui().clicks.size(), 1u);

    // The covered controls and the base screen's region take no click and no focus.
    ClickAt(110, 110);
    ClickAt(310, 110);
    ClickAt(510, 310);
    // With the top screen's single control as the only candidate, focus cannot move in either
    // direction.
    for (NavAction a : {NavAction::Left, NavAction::Right}) MoveFocus(a);
    EXPECT_EQ(Ui().focus, 30);
    EXPECT_TRUE(activated.empty());
    EXPECT_TRUE(baseClicks.empty());
    EXPECT_EQ(Ui().mode, kOwnKeys);

    // The typing overlay on top leaves the base screen's region clickable, not the dialog's control.
    CloseOverlay();
    // The typing overlay is pushed a second time, so the stack holds two typing entries that keep
    // separate focus ids, 20 and 21.
    PushOverlay(kTyping, 21);
    drawn.clear();
    DrawOpenScreens();
    EXPECT_EQ(drawn, (std::vector<std::pair<UiMode, int32_t>>{
                         {kBase, -1}, {kTyping, 20}, {kDialog, 10}, {kTyping, 21}}));
    ClickAt(510, 310);
    EXPECT_EQ(baseClicks, (std::vector<std::pair<int32_t, int32_t>>{{0, 3}}));
    // kTyping closes on an outside click, so this pops only the top overlay and reveals the dialog
    // with its kept focus 10.
    ClickAt(110, 110);  // where the covered dialog's control is: outside, so only the top closes
    EXPECT_TRUE(activated.empty());
    EXPECT_EQ(Ui().mode, kDialog);
    EXPECT_EQ(Ui().focus, 10);
}

}  // namespace

namespace {

// WCAG's relative luminance and contrast ratio of two opaque colours.
double Luminance(uint32_t colour) {
    // Each channel is taken from 0xRRGGBB (red at bit 16, green at 8, blue at 0), scaled to 0..1
    // and linearised before weighting. White 0xFFFFFF gives 1 and black gives 0.
    double sum = 0;
    const double weights[] = {0.2126, 0.7152, 0.0722};
    for (int i = 0; i < 3; ++i) {
        const double c = ((colour >> (16 - 8 * i)) & 0xFF) / 255.0;
        sum += weights[i] * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4));
    }
    return sum;
}

double Contrast(uint32_t a, uint32_t b) {
    const double la = Luminance(a), lb = Luminance(b);
    // The lighter colour goes over the darker, with 0.05 added to each. White on black gives 1.05
    // / 0.05 = 21, the highest possible ratio, and two identical colours give 1.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

}  // namespace

TEST(ButtonLabels, AreReadableOnEveryFace) {
    const uint32_t faces[] = {colours::kFace,           colours::kFaceFocused, colours::kPrimary,
                              colours::kPrimaryFocused, colours::kDanger,      colours::kDangerHovered};
    for (uint32_t face : faces) {
        // Each face is paired with whatever LabelColourOn picks for it and must reach at least
        // 4.5. std::hex prints a failing face as a colour value.
        EXPECT_GE(Contrast(LabelColourOn(face), face), 4.5) << std::hex << face;
    }
}

TEST_F(Widgets, TabFollowsReadingOrderAndWraps) {
    SetMode(kDialog, 0);
    // Registered out of reading order: the row below first, its right button before its left.
    Controls({{3, 400, 300, 100, 38, false},
              {2, 262, 300, 100, 38, false},
              {1, 262, 200, 500, 40, true},
              {0, 262, 120, 500, 40, true},
              {4, 600, 305, 100, 30, false}});  // a smaller button in the same row
    std::vector<int32_t> seen;
    // Six presses from focus 0 go to 1, then 2, 3 and 4 across the y 300 row from left to right,
    // wrap to 0 and reach 1 again. Control 4, at y 305 and 30 high, still counts as part of that
    // row.
    for (int i = 0; i < 6; ++i) {
        TabFocus(true);
        seen.push_back(Ui().focus);
    }
    EXPECT_EQ(seen, (std::vector<int32_t>{1, 2, 3, 4, 0, 1}));
    // From 1, two backward presses go to 0 and then wrap to 4, the last control in reading order.
    TabFocus(false);
    TabFocus(false);
    EXPECT_EQ(Ui().focus, 4) << "Shift+Tab wraps backwards";

    Ui().focus = 99;  // gone
    // An id that is no longer drawn starts Tab at the first control in reading order.
    TabFocus(true);
    EXPECT_EQ(Ui().focus, 0);

    SetTabOrder({0, 1, 3, 2, 77});  // a screen's own order; ids it did not draw are skipped
    Ui().focus = 1;
    // In the given order 1 is followed by 3. The next two presses go to 2 and then, skipping the
    // undrawn 77, wrap to 0.
    TabFocus(true);
    EXPECT_EQ(Ui().focus, 3);
    TabFocus(true);
    TabFocus(true);
    EXPECT_EQ(Ui().focus, 0);
    ClearRegistries();
    EXPECT_TRUE(Ui().tabOrder.empty()) << "the order lives for one frame";
}

TEST_F(Widgets, ThePointerTakesTheFocusExceptFromATextField) {
    SetMode(kDialog, 0);
    // Field 0 spans y 100..140, and buttons 1 and 2 span y 200..238 and 250..288.
    Controls({{0, 262, 100, 500, 40, true}, {1, 262, 200, 500, 38, false}, {2, 262, 250, 500, 38, false}});
    Ui().pointerUsed = true;
    Ui().focus = 1;
    // The pointer at (300,260) lies over button 2 only.
    Ui().pointerX = 300;
    Ui().pointerY = 260;
    FocusHovered();
    EXPECT_EQ(Ui().focus, 2) << "hover and focus are the same row";
    Ui().pointerY = 120;
    FocusHovered();
    EXPECT_EQ(Ui().focus, 2) << "hovering a field does not focus it";
    Ui().focus = 0;
    // y 210 is over button 1, but the focus stays on field 0.
    Ui().pointerY = 210;
    FocusHovered();
    EXPECT_EQ(Ui().focus, 0) << "typing goes on in the focused field";
    SetMode(kBase, 1);
    // The base screen leaves the focus at 1 even with the pointer in use.
    Ui().pointerUsed = true;
    FocusHovered();
    EXPECT_EQ(Ui().focus, 1) << "the base screen has its own panels";
}
