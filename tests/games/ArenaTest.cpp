// Serpent Arena in the console: players join with their own gamepads, snakes answer their
// pads, and rounds end the way the rules say. Addresses are the game's RAM layout (arena.asm).
#include <gtest/gtest.h>

#include "tests/games/GameRig.h"

namespace {

constexpr uint32_t State = 0x1000, Alive = 0x1004, Winner = 0x1005, Joined = 0x1006, Players = 0x1100,
                   Grid = 0x1800;
constexpr uint32_t Lobby = 0, Round = 1, Over = 2;
constexpr uint32_t PJoined = 0, PAlive = 1, PDir = 2, PNext = 3, PWins = 8, Words = 16;
constexpr uint32_t Up = 0, Right = 1, Down = 2;
constexpr uint32_t Columns = 40;

uint32_t Player(unsigned p, uint32_t field) {
    return Players + p * Words + field;
}

struct ArenaTest : testing::Test {
    GameRig rig{GamePath("arena", ".p32")};

    void SetUp() override {
        rig.Console().SetGamepadConnected(1, true);
        rig.Console().SetGamepadConnected(2, true);
        ASSERT_TRUE(rig.PowerOn()) << rig.Problem();
        ASSERT_TRUE(rig.RunFrames(10)) << rig.Problem();
    }
    // The cell a player's head is on: the grid holds player + 1 there, and the head is the
    // cell just stepped onto.
    int CountCells(uint32_t mark) {
        int count = 0;
        for (uint32_t c = 0; c < Columns * 21; ++c) count += rig.Ram(Grid + c) == mark;
        return count;
    }
};

TEST_F(ArenaTest, PlayersJoinAndLeaveWithTheirOwnPads) {
    EXPECT_EQ(rig.Ram(State), Lobby);
    ASSERT_TRUE(rig.Tap(1, P32::ButtonA)) << rig.Problem();
    ASSERT_TRUE(rig.Tap(2, P32::ButtonA)) << rig.Problem();
    ASSERT_TRUE(rig.Tap(3, P32::ButtonA)) << rig.Problem();  // not connected: nobody joins
    EXPECT_EQ(rig.Ram(Player(0, PJoined)), 0u);
    EXPECT_EQ(rig.Ram(Player(1, PJoined)), 1u);
    EXPECT_EQ(rig.Ram(Player(2, PJoined)), 1u);
    EXPECT_EQ(rig.Ram(Player(3, PJoined)), 0u);
    ASSERT_TRUE(rig.Tap(2, P32::ButtonA)) << rig.Problem();
    EXPECT_EQ(rig.Ram(Player(2, PJoined)), 0u);

    // Start on pad 1 takes player 1 in as well and begins the round.
    ASSERT_TRUE(rig.Tap(0, P32::ButtonStart)) << rig.Problem();
    EXPECT_EQ(rig.Ram(State), Round);
    EXPECT_EQ(rig.Ram(Joined), 2u);
    EXPECT_EQ(rig.Ram(Alive), 2u);
    EXPECT_EQ(CountCells(1), 1);
    EXPECT_EQ(CountCells(2), 1);
    EXPECT_EQ(CountCells(3), 0);
    EXPECT_EQ(CountCells(9), 3);  // fruit
}

TEST_F(ArenaTest, EachSnakeFollowsItsOwnPadButNeverReverses) {
    ASSERT_TRUE(rig.Tap(1, P32::ButtonA)) << rig.Problem();
    ASSERT_TRUE(rig.Tap(0, P32::ButtonStart)) << rig.Problem();
    EXPECT_EQ(rig.Ram(Player(0, PDir)), Right);
    // Player 1 heads right: Left would reverse and is ignored; Down turns.
    ASSERT_TRUE(rig.Tap(0, P32::ButtonLeft)) << rig.Problem();
    EXPECT_EQ(rig.Ram(Player(0, PNext)), Right);
    ASSERT_TRUE(rig.Tap(0, P32::ButtonDown)) << rig.Problem();
    EXPECT_EQ(rig.Ram(Player(0, PNext)), Down);
    // Player 2 heads left; its Up is its own.
    ASSERT_TRUE(rig.Tap(1, P32::ButtonUp)) << rig.Problem();
    EXPECT_EQ(rig.Ram(Player(1, PNext)), Up);
    EXPECT_EQ(rig.Ram(Player(0, PNext)), Down);

    ASSERT_TRUE(rig.RunFrames(60)) << rig.Problem();
    EXPECT_EQ(rig.Ram(Player(0, PDir)), Down);
    EXPECT_EQ(rig.Ram(Player(1, PDir)), Up);
    // Snakes grow from one cell to four.
    EXPECT_EQ(CountCells(1), 4);
    EXPECT_EQ(CountCells(2), 4);
}

TEST_F(ArenaTest, FourPlayersRaceUntilOneIsLeft) {
    rig.Console().SetGamepadConnected(3, true);
    for (unsigned pad = 1; pad < 4; ++pad) ASSERT_TRUE(rig.Tap(pad, P32::ButtonA)) << rig.Problem();
    ASSERT_TRUE(rig.Tap(0, P32::ButtonStart)) << rig.Problem();
    EXPECT_EQ(rig.Ram(Joined), 4u);
    // Nobody steers: every snake runs into a wall or another snake.
    for (int second = 0; second < 30 && rig.Ram(State) == Round; ++second)
        ASSERT_TRUE(rig.RunFrames(60)) << rig.Problem();
    ASSERT_EQ(rig.Ram(State), Over);
    int32_t winner = rig.RamInt(Winner);
    uint32_t wins = 0;
    for (unsigned p = 0; p < 4; ++p) wins += rig.Ram(Player(p, PWins));
    if (winner >= 0) {
        EXPECT_EQ(rig.Ram(Player(winner, PAlive)), 1u);
        EXPECT_EQ(wins, 1u);
    } else {
        EXPECT_EQ(wins, 0u);
    }
    EXPECT_LE(rig.Ram(Alive), 1u);
    // After a moment, Start brings everyone back to the lobby, still joined.
    ASSERT_TRUE(rig.RunFrames(90)) << rig.Problem();
    ASSERT_TRUE(rig.Tap(2, P32::ButtonStart)) << rig.Problem();
    EXPECT_EQ(rig.Ram(State), Lobby);
    EXPECT_EQ(rig.Ram(Player(3, PJoined)), 1u);
}

TEST_F(ArenaTest, ALonePlayerPlaysUntilTheWall) {
    ASSERT_TRUE(rig.Tap(0, P32::ButtonStart)) << rig.Problem();
    EXPECT_EQ(rig.Ram(Joined), 1u);
    // From column 4 heading right, the wall is 36 steps away: under six seconds.
    for (int second = 0; second < 10 && rig.Ram(State) == Round; ++second)
        ASSERT_TRUE(rig.RunFrames(60)) << rig.Problem();
    EXPECT_EQ(rig.Ram(State), Over);
    EXPECT_EQ(rig.RamInt(Winner), -1);
    EXPECT_EQ(CountCells(1), 0);  // the crashed snake left the field
}

}  // namespace
