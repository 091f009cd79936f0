// Brick Bloom in the console: it starts, reacts to gamepad 1, and keeps its high scores on
// the memory card across a power cycle. Addresses are the game's RAM layout (bricks.asm).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/games/GameRig.h"
#include "util/Files.h"

namespace {

constexpr uint32_t State = 0x1000, Score = 0x1001, Lives = 0x1002, Level = 0x1003, PaddleX = 0x1004,
                   BallY = 0x1006, Grid = 0x1100;
constexpr uint32_t Title = 0, Serve = 1, Play = 2, Over = 3;
constexpr uint32_t Scores = 0x0E00, ScoreLast = 0x0E20;  // demo_scores.asm
constexpr uint32_t ScoreMagic = 0x53434F52;

struct BricksTest : testing::Test {
    GameRig rig{GamePath("bricks", ".p32")};
};

TEST_F(BricksTest, StartsOnTheTitleAndServesAfterStart) {
    ASSERT_TRUE(rig.PowerOn()) << rig.Problem();
    ASSERT_TRUE(rig.RunFrames(120)) << rig.Problem();
    EXPECT_EQ(rig.Ram(State), Title);
    // Music loops from the end of its intro.
    const P32::P32SPUChannel& music = rig.Console().SPU.Channels[0];
    EXPECT_EQ(music.ChannelState, P32::ChannelState::Playing);
    EXPECT_EQ(music.ChannelLoops, 1);
    EXPECT_EQ(rig.Console().SPU.CartridgeSounds[3].SoundLoopStart, 88200);

    ASSERT_TRUE(rig.Tap(0, P32::ButtonStart)) << rig.Problem();
    EXPECT_EQ(rig.Ram(State), Serve);
    EXPECT_EQ(rig.Ram(Lives), 3u);
    EXPECT_EQ(rig.Ram(Level), 1u);
    for (uint32_t i = 0; i < 72; ++i) ASSERT_EQ(rig.Ram(Grid + i), 1u) << i;
}

TEST_F(BricksTest, PaddleFollowsTheDirectionsAndALaunchesTheBall) {
    ASSERT_TRUE(rig.PowerOn()) << rig.Problem();
    ASSERT_TRUE(rig.Tap(0, P32::ButtonStart)) << rig.Problem();
    int32_t start = rig.RamInt(PaddleX);
    ASSERT_TRUE(rig.Tap(0, P32::ButtonRight, 10)) << rig.Problem();
    int32_t right = rig.RamInt(PaddleX);
    EXPECT_GT(right, start + 30);  // held longer, moved faster than 3 pixels a frame
    ASSERT_TRUE(rig.Tap(0, P32::ButtonLeft, 200)) << rig.Problem();
    EXPECT_EQ(rig.RamInt(PaddleX), 16 + 32);  // stopped by the left wall

    float resting = rig.RamFloat(BallY);
    ASSERT_TRUE(rig.Tap(0, P32::ButtonA)) << rig.Problem();
    EXPECT_EQ(rig.Ram(State), Play);
    ASSERT_TRUE(rig.RunFrames(5)) << rig.Problem();
    EXPECT_LT(rig.RamFloat(BallY), resting);
}

// Plays badly on purpose (paddle parked at the left wall) until the game is over.
uint32_t PlayOneGame(GameRig& rig) {
    EXPECT_TRUE(rig.Tap(0, P32::ButtonStart)) << rig.Problem();
    rig.Hold(0, P32::ButtonLeft, true);
    for (int round = 0; round < 400 && rig.Ram(State) != Over; ++round) {
        if (rig.Ram(State) == Serve) {
            EXPECT_TRUE(rig.Tap(0, P32::ButtonA)) << rig.Problem();
        }
        if (!rig.RunFrames(30)) {
            ADD_FAILURE() << rig.Problem();
            break;
        }
    }
    rig.Hold(0, P32::ButtonLeft, false);
    EXPECT_EQ(rig.Ram(State), Over);
    return rig.Ram(Score);
}

TEST(BricksCard, HighScoreSurvivesAPowerCycle) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "tessaron_bricks_card";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string card = (folder / "bricks.memc").string();
    uint32_t score = 0;
    {
        GameRig rig(GamePath("bricks", ".p32"));
        rig.InsertCard(card);
        ASSERT_TRUE(rig.PowerOn()) << rig.Problem();
        score = PlayOneGame(rig);
        ASSERT_GT(score, 0u);
        EXPECT_EQ(rig.RamInt(ScoreLast), 0);
        EXPECT_EQ(rig.Ram(Scores), score);
        ASSERT_TRUE(rig.RunFrames(1)) << rig.Problem();  // the frame's end saves the card
        rig.Console().SetPower(false);
    }
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(util::ReadFile(card, bytes));
    ASSERT_EQ(bytes.size(), 8u + 1048576u);
    auto word = [&](size_t index) {
        const uint8_t* p = &bytes[8 + index * 4];
        return static_cast<uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24);
    };
    EXPECT_EQ(word(0), ScoreMagic);
    EXPECT_EQ(word(2), score);
    EXPECT_EQ(word(3), 2026u << 16 | 346u);

    // A new console reads the table back from the card file and beats it only with more.
    GameRig again(GamePath("bricks", ".p32"));
    again.InsertCard(card);
    ASSERT_TRUE(again.PowerOn()) << again.Problem();
    ASSERT_TRUE(again.RunFrames(2)) << again.Problem();
    EXPECT_EQ(again.Ram(Scores), score);
    EXPECT_EQ(again.Ram(Scores + 1), 2026u << 16 | 346u);
    EXPECT_EQ(again.Ram(Scores + 4), 0u);  // one entry only
    std::filesystem::remove_all(folder);
}

TEST(BricksCard, PlaysWithoutACard) {
    GameRig rig(GamePath("bricks", ".p32"));
    ASSERT_TRUE(rig.PowerOn()) << rig.Problem();
    uint32_t score = PlayOneGame(rig);
    EXPECT_EQ(rig.Ram(Scores), score);  // kept in RAM; nothing touched the absent card
}

}  // namespace
