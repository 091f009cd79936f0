// Accent folding, the search and genre filter, the genre list, and the selection following the
// selected game through every rebuild of the visible list.
#include <gtest/gtest.h>

#include "catalog/PlayRecord.h"
#include "screens/CatalogFilter.h"
#include "screens/GenrePicker.h"
#include "tests/screens/ScreensFixture.h"

namespace {

TEST(FoldForSearch, FoldsAccentsAndCaseOnly) {
    struct Case {
        const char* text;
        const char* folded;
    } cases[] = {
        {"Caf\xC3\xA9 NOIR", "cafe noir"},
        {"\xC3\x81\xC3\x89\xC3\x8D\xC3\x93\xC3\x9A\xC3\x9C\xC3\x91\xC3\x87", "aeiouunc"},  // ÁÉÍÓÚÜÑÇ
        {"\xC3\xA0\xC3\xA4\xC3\xA2\xC3\xA3\xC3\xA8\xC3\xAB\xC3\xAA\xC3\xAC\xC3\xAF\xC3\xAE", "aaaaeeeiii"},
        {"\xC3\xB2\xC3\xB6\xC3\xB4\xC3\xB5\xC3\xB9\xC3\xBB\xC3\xA7\xC3\xB1", "oooouucn"},
        // Letters outside the table stay as they are: ß, À (upper-case grave), and a lone lead byte.
        {"Stra\xC3\x9F"
         "e \xC3\x80 end\xC3",
         "stra\xC3\x9F"
         "e \xC3\x80 end\xC3"},
        // A lead byte before a space does not swallow the space.
        {"x\xC3 Y", "x\xC3 y"},
        {"\xE2\x98\x85 \xC3\xA9", "\xE2\x98\x85 e"},  // other UTF-8 passes through
    };
    for (const Case& c : cases) EXPECT_EQ(FoldForSearch(c.text), c.folded) << c.text;
}

TEST(SearchWords, SplitsAtSpacesAndDropsEmptyWords) {
    EXPECT_EQ(SearchWords("  Brick   BL\xC3\x93OM "), (std::vector<std::string>{"brick", "bloom"}));
    EXPECT_TRUE(SearchWords("   ").empty());
}

TEST(GenreList, DistinctNonEmptyGenresInByteOrderWithCounts) {
    const std::vector<Game> games = {MakeGame("a", "A", "arcade"), MakeGame("b", "B", "Puzzle"),
                                     MakeGame("c", "C", ""),       MakeGame("d", "D", "\xC3\x89nigme"),
                                     MakeGame("e", "E", "Puzzle"), MakeGame("f", "F", "Arcade")};
    const std::vector<std::pair<std::string, int>> expected = {
        {"Arcade", 1}, {"Puzzle", 2}, {"arcade", 1}, {"\xC3\x89nigme", 1}};
    EXPECT_EQ(GenreList(games), expected);
}

class Filter : public ScreensFixture {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        SetCatalog({MakeGame("bloom", "Brick Bloom", "Arcade", "Knock out walls of glowing bricks."),
                    MakeGame("drift", "Rock Drift", "Shooter", "A tiny ship in a nebula of rocks."),
                    MakeGame("cafe", "Night Shift", "Puzzle", "Serve coffee in a busy caf\xC3\xA9 at night."),
                    MakeGame("arena", "Serpent Arena", "Arcade", "Snakes share a walled garden."),
                    MakeGame("quiz", "Quiz Night", "puzzle", "Questions, bricks and a clock.")},
                   catalog::Status::Online);
    }
    void Search(const std::string& text, const std::string& genre = "") {
        CatalogView().searchText = text;
        CatalogView().genre = genre;
        ApplyFilter();
    }
};

TEST_F(Filter, SearchAndGenreTable) {
    struct Case {
        const char* search;
        const char* genre;
        std::vector<std::string> ids;
    } cases[] = {
        {"", "", {"bloom", "drift", "cafe", "arena", "quiz"}},
        {"cafe", "", {"cafe"}},           // the description has it with an accented e
        {"CAF\xC3\x89", "", {"cafe"}},    // and the other way round
        {"night", "", {"cafe", "quiz"}},  // in a title or a description
        {"bricks clock", "", {"quiz"}},   // every word, in any order and place
        {"clock bricks", "", {"quiz"}},
        {"bricks   ", "", {"bloom", "quiz"}},                           // empty words are ignored
        {"tessaron", "", {"bloom", "drift", "cafe", "arena", "quiz"}},  // the author counts
        {"shooter", "", {"drift"}},                                     // and the genre
        {"", "Arcade", {"bloom", "arena"}},
        {"", "Puzzle", {"cafe"}},       // a genre matches byte for byte
        {"night", "Puzzle", {"cafe"}},  // genre plus search
        {"bricks", "Puzzle", {}},
        {"brickbloom", "", {}},
    };
    for (const Case& c : cases) {
        Search(c.search, c.genre);
        EXPECT_EQ(VisibleIds(), c.ids) << "search \"" << c.search << "\" genre \"" << c.genre << "\"";
    }
}

TEST_F(Filter, SelectionFollowsTheGameById) {
    SelectGame(3);  // arena
    CatalogView().scroll = 300;
    Search("a");  // every game has an "a": arena keeps the selection at the same place
    EXPECT_EQ(CatalogView().games[CatalogView().visible[CatalogView().selected]].id, "arena");
    Search("", "Arcade");
    EXPECT_EQ(CatalogView().selected, 1);  // bloom, arena
    EXPECT_EQ(CatalogView().scroll, 0);

    // A new catalog keeps the selection on the same game wherever it moved.
    std::vector<Game> games = CatalogView().games;
    std::swap(games[0], games[3]);
    SetCatalog(games, catalog::Status::Online);
    EXPECT_EQ(SelectedGame()->id, "arena");
    EXPECT_EQ(CatalogView().selected, 0);

    // When an update removes the selected game, the selection goes to the first game.
    games.erase(games.begin());
    CatalogView().statusLine = "Download failed: no connection.";
    SetCatalog(games, catalog::Status::Online);
    EXPECT_EQ(CatalogView().selected, 0);
    EXPECT_EQ(SelectedGame()->id, "bloom");
    EXPECT_EQ(CatalogView().statusLine, "");  // it belonged to the game that went
}

TEST_F(Filter, TheFoldedTextsFollowANewCatalog) {
    Search("rock");
    EXPECT_EQ(VisibleIds(), std::vector<std::string>{"drift"});
    std::vector<Game> games = CatalogView().games;
    games[1].title = "Comet Drift";
    games[1].description = "";
    games[0].description = "Rock solid bricks.";
    SetCatalog(games, catalog::Status::Online);
    EXPECT_EQ(VisibleIds(), std::vector<std::string>{"bloom"});
}

}  // namespace

namespace {

// "Recently played" puts the games played last first and keeps the rest in catalog order;
// it is a switch in the genre picker that shows once a game of the catalog was played.
TEST_F(Filter, RecentlyPlayedLeadsTheRowWhenChosen) {
    SetCatalog({MakeGame("a", "A", "Arcade"), MakeGame("b", "B", "Puzzle"), MakeGame("c", "C", "Arcade"),
                MakeGame("d", "D", "Arcade")},
               catalog::Status::Online);
    const std::vector<std::string> catalogOrder = {"a", "b", "c", "d"};
    EXPECT_EQ(VisibleIds(), catalogOrder);
    // No game played: the picker has no ordering row, and its last id stays "all genres".
    ChooseGenre(3);
    EXPECT_FALSE(CatalogView().recentFirst);

    bool written = false;
    RecordPlay("c", 1000, 5'000, written);
    RecordPlay("b", 1000, 9'000, written);
    RecordPlay("elsewhere", 1000, 20'000, written);  // not in this catalog
    ForgetPlayRecords();
    ApplyFilter();
    EXPECT_EQ(VisibleIds(), catalogOrder);  // the default order stays the catalog's

    SelectGame(3);   // "d"
    ChooseGenre(3);  // two genres, so 3 is the ordering row
    ASSERT_TRUE(CatalogView().recentFirst);
    EXPECT_EQ(VisibleIds(), (std::vector<std::string>{"b", "c", "a", "d"}));
    EXPECT_EQ(SelectedGame()->id, "d");  // the selection follows the game

    CatalogView().genre = "Arcade";
    ApplyFilter();
    EXPECT_EQ(VisibleIds(), (std::vector<std::string>{"c", "a", "d"}));

    RecordPlay("d", 1000, 30'000, written);  // a game just ended
    ForgetPlayRecords();
    ApplyFilter();
    EXPECT_EQ(VisibleIds(), (std::vector<std::string>{"d", "c", "a"}));

    ChooseGenre(3);  // switched off again; the genre stays
    EXPECT_FALSE(CatalogView().recentFirst);
    EXPECT_EQ(CatalogView().genre, "Arcade");
    EXPECT_EQ(VisibleIds(), (std::vector<std::string>{"a", "c", "d"}));
}

}  // namespace
