// The catalog's panel navigation (strip, details buttons, top bar), clicks on tiles, buttons
// and top-bar items, and the two-step confirm states of the details.
#include <gtest/gtest.h>

#include "screens/GenrePicker.h"
#include "tests/screens/ScreensFixture.h"

namespace {

class Navigation : public ScreensFixture {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        SetCatalog({MakeGame("one", "One"), MakeGame("two", "Two", "Puzzle"), MakeGame("three", "Three")},
                   catalog::Status::Online);
        DetailLinks().play = [this](const Game& game) { played.push_back(game.id); };
    }
    void At(int32_t panel, int32_t index, int32_t selected = 0) {
        CatalogView().panel = panel;
        CatalogView().panelIndex = index;
        CatalogView().selected = selected;
    }
    std::vector<std::string> ButtonLabels() {
        std::vector<std::string> labels;
        for (const DetailButton& button : DetailButtons(*SelectedGame())) labels.push_back(button.label);
        return labels;
    }
    std::vector<std::string> played;
};

TEST_F(Navigation, PanelTable) {
    // Not installed: Download, Website, Rate, Share, Report (last index 4).
    struct Case {
        const char* what;
        int32_t panel, index, selected;
        NavAction action;
        int32_t wantPanel, wantIndex, wantSelected;
    } cases[] = {
        {"strip: left from the first game", 0, 0, 0, NavAction::Left, 0, 0, 0},
        {"strip: left", 0, 0, 2, NavAction::Left, 0, 0, 1},
        {"strip: right", 0, 0, 1, NavAction::Right, 0, 0, 2},
        {"strip: right from the last game", 0, 0, 2, NavAction::Right, 0, 0, 2},
        {"strip: up goes to Phone joystick", 0, 0, 1, NavAction::Up, 2, 2, 1},
        {"strip: down", 0, 5, 1, NavAction::Down, 1, 0, 1},
        {"strip: back without filters", 0, 0, 1, NavAction::Back, 0, 0, 1},
        {"buttons: left", 1, 3, 0, NavAction::Left, 1, 2, 0},
        {"buttons: left from the first", 1, 0, 0, NavAction::Left, 1, 0, 0},
        {"buttons: right", 1, 3, 0, NavAction::Right, 1, 4, 0},
        {"buttons: right from the last", 1, 4, 0, NavAction::Right, 1, 4, 0},
        {"buttons: up", 1, 3, 1, NavAction::Up, 0, 3, 1},
        {"buttons: down", 1, 3, 1, NavAction::Down, 1, 3, 1},
        {"buttons: back", 1, 2, 1, NavAction::Back, 0, 2, 1},
        {"top bar: left", 2, 2, 0, NavAction::Left, 2, 1, 0},
        {"top bar: left from the first", 2, 0, 0, NavAction::Left, 2, 0, 0},
        {"top bar: right", 2, 5, 0, NavAction::Right, 2, 6, 0},
        {"top bar: right from the last", 2, 6, 0, NavAction::Right, 2, 6, 0},
        {"top bar: up", 2, 3, 0, NavAction::Up, 2, 3, 0},
        {"top bar: down", 2, 3, 2, NavAction::Down, 0, 3, 2},
        {"top bar: back", 2, 3, 2, NavAction::Back, 0, 3, 2},
    };
    for (const Case& c : cases) {
        At(c.panel, c.index, c.selected);
        Navigate(c.action);
        EXPECT_EQ(CatalogView().panel, c.wantPanel) << c.what;
        EXPECT_EQ(CatalogView().selected, c.wantSelected) << c.what;
        if (c.wantPanel != 0) {
            EXPECT_EQ(CatalogView().panelIndex, c.wantIndex) << c.what;
        }
        EXPECT_EQ(Ui().mode, UiMode::Catalog) << c.what;
    }
}

TEST_F(Navigation, ConfirmOpensTheTopBarItemAndActivatesTheFirstButton) {
    At(2, 0);
    CatalogView().searchText = "tw";
    Navigate(NavAction::Confirm);
    EXPECT_EQ(Ui().mode, UiMode::Search);
    EXPECT_EQ(CatalogView().savedSearchText, "tw");

    SetMode(UiMode::Catalog, 0);
    CatalogView().searchText.clear();
    CatalogView().genre = "Puzzle";
    At(2, 1);
    Navigate(NavAction::Confirm);
    EXPECT_EQ(Ui().mode, UiMode::GenrePicker);
    EXPECT_EQ(Ui().focus, 2);  // "All genres", "Arcade", then "Puzzle"

    // Confirm on the strip activates button 0: here "Play" of the installed game.
    SetMode(UiMode::Catalog, 0);
    Install(CatalogView().games[2]);
    At(0, 0, 2);
    CatalogView().genre.clear();
    Navigate(NavAction::Confirm);
    EXPECT_EQ(CatalogView().panel, 1);
    EXPECT_EQ(CatalogView().panelIndex, 0);
    EXPECT_EQ(played, std::vector<std::string>{"three"});

    // A play request that waits for its memory card takes no second one.
    DetailLinks().playPending = [] { return true; };
    Navigate(NavAction::Confirm);
    EXPECT_EQ(played.size(), 1u);
}

TEST_F(Navigation, ConfirmOnTheStripWhileDownloadingCancels) {
    auto download = Downloading(CatalogView().games[0], 100);
    At(0, 0, 0);
    Navigate(NavAction::Confirm);
    EXPECT_TRUE(download->cancel);
    EXPECT_EQ(Details().downloads.size(), 1u);  // it stays until its worker finishes
}

TEST_F(Navigation, BackOnTheStripClearsBothFilters) {
    CatalogView().searchText = "zzz";
    CatalogView().genre = "Puzzle";
    ApplyFilter();
    ASSERT_TRUE(CatalogView().visible.empty());
    // With nothing shown there is no game for the details buttons.
    Navigate(NavAction::Down);
    EXPECT_EQ(CatalogView().panel, 0);
    Navigate(NavAction::Back);
    EXPECT_EQ(CatalogView().searchText, "");
    EXPECT_EQ(CatalogView().genre, "");
    EXPECT_EQ(VisibleIds(), (std::vector<std::string>{"one", "two", "three"}));
}

TEST_F(Navigation, DeleteAndClearCardAskTwice) {
    const Game& game = CatalogView().games[1];
    Install(game);
    SaveCard(game);
    At(1, 1, 1);
    EXPECT_EQ(ButtonLabels(), (std::vector<std::string>{"Play", "Delete", "Clear card", "Website",
                                                        "\xE2\x98\x85 Rate", "Share", "Report"}));
    Navigate(NavAction::Confirm);
    EXPECT_EQ(ButtonLabels()[1], "Delete? Select again");

    // Any other button disarms it: "Website" (whose page here opens nothing), "Clear card".
    ActivateDetail(3);
    EXPECT_EQ(ButtonLabels()[1], "Delete");
    ActivateDetail(1);
    ActivateDetail(2);
    EXPECT_EQ(ButtonLabels()[1], "Delete");
    EXPECT_EQ(ButtonLabels()[2], "Clear? Select again");

    // Moving to another game and back disarms both.
    CatalogView().panel = 0;
    Navigate(NavAction::Right);
    Navigate(NavAction::Left);
    EXPECT_EQ(ButtonLabels()[1], "Delete");
    EXPECT_EQ(ButtonLabels()[2], "Clear card");

    // Leaving the buttons disarms too.
    At(1, 1, 1);
    Navigate(NavAction::Confirm);
    Navigate(NavAction::Up);
    Navigate(NavAction::Down);
    EXPECT_EQ(ButtonLabels()[1], "Delete");

    // Twice in a row acts: the card goes, then the game, and the focus returns to button 0.
    At(1, 2, 1);
    Navigate(NavAction::Confirm);
    Navigate(NavAction::Confirm);
    EXPECT_FALSE(testsupport::Exists(CardPath(game)));
    EXPECT_EQ(CatalogView().panelIndex, 0);
    CatalogView().panelIndex = 1;
    Navigate(NavAction::Confirm);
    EXPECT_TRUE(testsupport::Exists(RomPath(game)));
    Navigate(NavAction::Confirm);
    EXPECT_FALSE(testsupport::Exists(RomPath(game)));
    EXPECT_FALSE(testsupport::Exists(ShaPath(game)));
    EXPECT_EQ(CatalogView().panelIndex, 0);
    EXPECT_EQ(ButtonLabels()[0], "Download  \xC2\xB7  1.5 MB");
}

TEST_F(Navigation, AFilterThatMovesTheSelectionDisarms) {
    // Ctrl+F leaves the details buttons focused; typing may put another game under them.
    for (const Game& game : CatalogView().games) Install(game);
    At(1, 1, 0);
    Navigate(NavAction::Confirm);
    ASSERT_TRUE(Details().deleteArmed);
    CatalogView().searchText = "tw";
    ApplyFilter();
    EXPECT_EQ(SelectedGame()->id, "two");
    EXPECT_FALSE(Details().deleteArmed);
}

TEST_F(Navigation, Clicks) {
    Install(CatalogView().games[0]);
    // A tile selects its game and gives the strip the focus, leaving the buttons disarmed.
    At(1, 1, 0);
    Navigate(NavAction::Confirm);
    CatalogView().statusLine = "Download failed: no connection.";
    RegisterClick(100, 100, 189, 148, kClickTile, 2);
    ClickAt(150, 150);
    EXPECT_EQ(CatalogView().panel, 0);
    EXPECT_EQ(CatalogView().selected, 2);
    EXPECT_EQ(CatalogView().statusLine, "");
    CatalogView().selected = 0;
    EXPECT_FALSE(Details().deleteArmed);

    // A details button focuses and activates it.
    ClearRegistries();
    RegisterClick(78, 482, 120, 38, kClickDetailsButton, 1);
    ClickAt(80, 490);
    EXPECT_EQ(CatalogView().panel, 1);
    EXPECT_EQ(CatalogView().panelIndex, 1);
    EXPECT_TRUE(Details().deleteArmed);

    // A top-bar item opens it and the armed button goes.
    ClearRegistries();
    RegisterClick(900, 36, 68, 32, kClickTopBar, 4);
    ClickAt(901, 36);
    EXPECT_EQ(CatalogView().panel, 2);
    EXPECT_EQ(Ui().mode, UiMode::Credits);
    EXPECT_FALSE(Details().deleteArmed);
}

TEST_F(Navigation, GenrePickerChoices) {
    struct Case {
        int32_t id;
        const char* genre;
        size_t visible;
    } cases[] = {{1, "Arcade", 2}, {2, "Puzzle", 1}, {0, "", 3}, {3, "", 3}, {-1, "", 3}};
    for (const Case& c : cases) {
        CatalogView().genre = "Arcade";
        SetMode(UiMode::GenrePicker, GenrePickerFocus());
        EXPECT_EQ(Ui().focus, 1);
        ActivateFocused(c.id);
        EXPECT_EQ(Ui().mode, UiMode::Catalog) << c.id;
        EXPECT_EQ(CatalogView().genre, c.genre) << c.id;
        EXPECT_EQ(CatalogView().visible.size(), c.visible) << c.id;
    }
    CatalogView().genre = "Shooter";  // a filter no game has any more
    EXPECT_EQ(GenrePickerFocus(), 0);
}

// The two overlays with rules of their own in the screen table.
TEST_F(Navigation, SearchConfirmKeepsAndBackRevertsCreditsScrollAndClose) {
    CatalogView().searchText = "tw";
    OpenTopBarItem(0);
    CatalogView().searchText = "twin";
    Navigate(NavAction::Left);
    Navigate(NavAction::Down);
    EXPECT_EQ(Ui().mode, UiMode::Search);
    Navigate(NavAction::Confirm);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(CatalogView().searchText, "twin");
    OpenTopBarItem(0);
    CatalogView().searchText = "x";
    Navigate(NavAction::Back);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(CatalogView().searchText, "twin");

    SetMode(UiMode::Credits, 0);
    Ui().contentHeight = 1000;  // at most 424 to scroll
    const std::pair<NavAction, float> steps[] = {
        {NavAction::Down, 140}, {NavAction::Left, 140}, {NavAction::Down, 280}, {NavAction::Up, 140}};
    for (const auto& [action, offset] : steps) {
        Navigate(action);
        EXPECT_FLOAT_EQ(Ui().scrollOffset, offset);
        EXPECT_EQ(Ui().mode, UiMode::Credits);
    }
    Navigate(NavAction::Confirm);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
}

}  // namespace
