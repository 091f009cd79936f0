#include <SDL2/SDL.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/Widgets.h"

namespace {

class Widgets : public ::testing::Test {
protected:
    void SetUp() override {
        Ui() = UiState();
        Hooks() = ScreenHooks();
        // Record what reaches the overlays instead of acting.
        for (int mode = 1; mode < kUiModeCount; ++mode) {
            Hooks().activate[mode] = [this, mode](int32_t id) { activated.push_back({mode, id}); };
        }
        Hooks().catalogNavigate = [this](NavAction a) { catalogActions.push_back(a); };
        Hooks().catalogClick = [this](int32_t kind, int32_t value) {
            catalogClicks.push_back({kind, value});
        };
    }
    // Registers buttons as a frame would have drawn them.
    void Controls(const std::vector<FocusEntry>& entries) {
        ClearRegistries();
        for (const FocusEntry& e : entries) RegisterControl(e.id, e.x, e.y, e.w, e.h, e.textField);
    }
    std::vector<std::pair<int, int32_t>> activated;
    std::vector<NavAction> catalogActions;
    std::vector<std::pair<int32_t, int32_t>> catalogClicks;
};

TEST_F(Widgets, FocusMovesToTheNearestControlInTheDirection) {
    struct Case {
        const char* name;
        std::vector<FocusEntry> controls;
        int32_t from;
        NavAction direction;
        int32_t to;
    };
    const std::vector<FocusEntry> row = {{0, 424, 444, 140, 38, false}, {1, 578, 444, 180, 38, false}};
    const std::vector<FocusEntry> column = {
        {0, 262, 100, 500, 40, false},
        {1, 400, 180, 100, 38, false},  // nearer below, offset sideways
        {2, 262, 240, 500, 40, false},  // farther below, aligned
    };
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
    for (const Case& c : cases) {
        Ui().mode = UiMode::ControlsHint;
        Ui().focus = c.from;
        Controls(c.controls);
        MoveFocus(c.direction);
        EXPECT_EQ(Ui().focus, c.to) << c.name;
    }
    ClearRegistries();
    Ui().focus = 3;
    MoveFocus(NavAction::Down);  // nothing drawn: nothing happens
    EXPECT_EQ(Ui().focus, 3);
}

TEST_F(Widgets, NavigateActsByMode) {
    Controls({{0, 424, 444, 140, 38, false}, {1, 578, 444, 180, 38, false}});
    SetMode(UiMode::ControlsHint, 0);
    Ui().pointerUsed = true;
    Navigate(NavAction::Right);
    EXPECT_FALSE(Ui().pointerUsed);
    EXPECT_EQ(Ui().focus, 1);
    Navigate(NavAction::Confirm);
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated[0], (std::pair<int, int32_t>{int(UiMode::ControlsHint), 1}));
    Navigate(NavAction::Back);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(Ui().focus, 1);  // closing keeps the focus id

    Navigate(NavAction::Up);  // the catalog's own rules
    Navigate(NavAction::Back);
    EXPECT_EQ(catalogActions, (std::vector<NavAction>{NavAction::Up, NavAction::Back}));
}

TEST_F(Widgets, SearchConfirmKeepsAndBackReverts) {
    int reverted = 0;
    Hooks().revertSearch = [&] { ++reverted; };
    SetMode(UiMode::Search, 0);
    Navigate(NavAction::Left);
    Navigate(NavAction::Down);
    EXPECT_EQ(Ui().mode, UiMode::Search);
    Navigate(NavAction::Confirm);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(reverted, 0);
    SetMode(UiMode::Search, 0);
    Navigate(NavAction::Back);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(reverted, 1);
}

TEST_F(Widgets, AccountBackLeavesForgotPasswordThenCloses) {
    int closed = 0;
    Hooks().accountClosed = [&] { ++closed; };
    SetMode(UiMode::Account, 201);
    Ui().accountPage = 2;
    Ui().message = "Done";
    Navigate(NavAction::Back);
    EXPECT_EQ(Ui().mode, UiMode::Account);
    EXPECT_EQ(Ui().accountPage, 0);
    EXPECT_TRUE(Ui().message.empty());
    EXPECT_EQ(closed, 0);
    Navigate(NavAction::Back);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(closed, 1);  // the password is forgotten

    SetMode(UiMode::GenrePicker, 0);
    Navigate(NavAction::Back);
    EXPECT_EQ(closed, 1);  // only the account panel has a password
}

TEST_F(Widgets, CreditsScrollWithinTheContent) {
    SetMode(UiMode::Credits, 0);
    Ui().creditsHeight = 1000;  // at most 424 to scroll
    struct Step {
        NavAction action;
        float offset;
    };
    const Step steps[] = {{NavAction::Up, 0},     {NavAction::Down, 140}, {NavAction::Down, 280},
                          {NavAction::Down, 420}, {NavAction::Down, 424}, {NavAction::Left, 424},
                          {NavAction::Up, 284}};
    for (const Step& s : steps) {
        Navigate(s.action);
        EXPECT_FLOAT_EQ(Ui().creditsScroll, s.offset);
    }
    ScrollBy(-10000);
    EXPECT_FLOAT_EQ(Ui().creditsScroll, 0);
    Ui().creditsHeight = 500;  // a page that fits never scrolls
    ScrollBy(400);
    EXPECT_FLOAT_EQ(Ui().creditsScroll, 0);
    Navigate(NavAction::Confirm);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
}

TEST_F(Widgets, TextInputRunsOnlyWhereTextIsTyped) {
    struct Case {
        UiMode mode;
        bool typing;
    };
    const Case cases[] = {{UiMode::Search, true},   {UiMode::Catalog, false},
                          {UiMode::Account, true},  {UiMode::ControlsHint, false},
                          {UiMode::Credits, false}, {UiMode::SignInPrompt, false}};
    for (const Case& c : cases) {
        SetMode(c.mode, 0);
        EXPECT_EQ(SDL_IsTextInputActive() == SDL_TRUE, c.typing) << int(c.mode);
    }
    SetMode(UiMode::Account, 0);
    CloseOverlay();
    EXPECT_FALSE(SDL_IsTextInputActive());
}

TEST_F(Widgets, SetModeResetsTheOverlayLine) {
    Ui().message = "Signing in";
    Ui().busy = true;
    SetMode(UiMode::Rate, 51);
    EXPECT_TRUE(Ui().message.empty());
    EXPECT_FALSE(Ui().busy);
    EXPECT_EQ(Ui().focus, 51);
    // A mode without an activation handler just closes.
    Hooks().activate[int(UiMode::Rate)] = nullptr;
    ActivateFocused(51);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
}

TEST_F(Widgets, ClickUsesTheTopmostRegionAndHalfOpenEdges) {
    SetMode(UiMode::Account, 0);
    ClearRegistries();
    RegisterControl(201, 262, 124, 500, 40, true);  // a text field
    RegisterControl(203, 262, 416, 110, 38, false);
    RegisterControl(206, 662, 416, 100, 38, false);
    RegisterControl(207, 700, 416, 50, 38, false);  // drawn over 206

    ClickAt(262, 124);  // top-left corner is inside: the field takes the focus, nothing runs
    EXPECT_EQ(Ui().focus, 201);
    EXPECT_TRUE(activated.empty());

    ClickAt(300, 430);  // a button is focused and activated
    EXPECT_EQ(Ui().focus, 203);
    ASSERT_EQ(activated.size(), 1u);
    EXPECT_EQ(activated.back().second, 203);

    ClickAt(710, 430);  // the later region wins
    EXPECT_EQ(activated.back().second, 207);

    ClickAt(372, 430);  // the right edge is outside; empty space in the account panel does nothing
    EXPECT_EQ(activated.size(), 2u);
    EXPECT_EQ(Ui().mode, UiMode::Account);
}

TEST_F(Widgets, ClickOnEmptySpaceClosesOnlySomeOverlays) {
    struct Case {
        UiMode mode;
        bool closes;
    };
    const Case cases[] = {{UiMode::ControlsHint, true}, {UiMode::Search, true},
                          {UiMode::GenrePicker, true},  {UiMode::Account, false},
                          {UiMode::PhonePad, false},    {UiMode::Rate, false}};
    for (const Case& c : cases) {
        SetMode(c.mode, 0);
        Controls({{0, 424, 444, 140, 38, false}});
        ClickAt(10, 10);
        EXPECT_EQ(Ui().mode == UiMode::Catalog, c.closes) << int(c.mode);
    }
    EXPECT_TRUE(activated.empty());
}

TEST_F(Widgets, CatalogRegionsSetThePanelAndReachTheCatalog) {
    ClearRegistries();
    RegisterClick(56, 100, 189, 148, kClickTile, 3);
    RegisterClick(600, 400, 120, 38, kClickDetailsButton, 1);
    RegisterClick(800, 36, 90, 32, kClickTopBar, 4);
    Ui().catalogPanel = 2;
    ClickAt(60, 110);
    EXPECT_EQ(Ui().catalogPanel, 0);
    ClickAt(610, 410);
    EXPECT_EQ(Ui().catalogPanel, 1);
    EXPECT_EQ(Ui().panelIndex, 1);
    ClickAt(810, 40);
    EXPECT_EQ(Ui().catalogPanel, 2);
    EXPECT_EQ(Ui().panelIndex, 4);
    const std::vector<std::pair<int32_t, int32_t>> expected = {{0, 3}, {1, 1}, {2, 4}};
    EXPECT_EQ(catalogClicks, expected);
}

TEST_F(Widgets, FocusedTextFieldIsOnlyARegisteredField) {
    SetMode(UiMode::Account, 202);
    ClearRegistries();
    RegisterControl(201, 262, 124, 500, 40, true);
    RegisterControl(202, 262, 196, 500, 40, true);
    RegisterControl(203, 262, 416, 110, 38, false);
    ASSERT_NE(FocusedTextField(), nullptr);
    EXPECT_EQ(FocusedTextField()->id, 202);
    Ui().focus = 203;
    EXPECT_EQ(FocusedTextField(), nullptr);
    Ui().focus = 209;
    EXPECT_EQ(FocusedTextField(), nullptr);
}

}  // namespace
