// Rock Drift in the console: it starts, the ship answers gamepad 1, rocks break and score,
// and the score table reaches the memory card. Addresses are the game's RAM layout (rocks.asm).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/games/GameRig.h"

namespace {

constexpr uint32_t State = 0x1000, Score = 0x1001, Lives = 0x1002, Wave = 0x1003, ShipX = 0x1006,
                   ShipVX = 0x1008, ShipVY = 0x1009, ShipAngle = 0x100A, ShipAlive = 0x100B,
                   RocksLeft = 0x1017, Bullets = 0x1100;
constexpr uint32_t Title = 0, Play = 1, Over = 2;
constexpr uint32_t Scores = 0x0E00;  // demo_scores.asm
constexpr int EngineChannel = 0;

struct RocksTest : testing::Test {
    GameRig rig{GamePath("rocks", ".p32")};
};

TEST_F(RocksTest, TitleFieldDriftsThenStartBeginsTheFirstWave) {
    ASSERT_TRUE(rig.PowerOn()) << rig.Problem();
    ASSERT_TRUE(rig.RunFrames(300)) << rig.Problem();
    EXPECT_EQ(rig.Ram(State), Title);
    EXPECT_EQ(rig.Ram(RocksLeft), 6u);
    EXPECT_EQ(rig.Ram(ShipAlive), 0u);

    ASSERT_TRUE(rig.Tap(0, P32::ButtonStart)) << rig.Problem();
    EXPECT_EQ(rig.Ram(State), Play);
    EXPECT_EQ(rig.Ram(Wave), 1u);
    EXPECT_EQ(rig.Ram(RocksLeft), 3u);
    EXPECT_EQ(rig.Ram(Lives), 3u);
    EXPECT_EQ(rig.Ram(ShipAlive), 1u);
}

TEST_F(RocksTest, ShipTurnsThrustsAndFires) {
    ASSERT_TRUE(rig.PowerOn()) << rig.Problem();
    ASSERT_TRUE(rig.Tap(0, P32::ButtonStart)) << rig.Problem();

    ASSERT_TRUE(rig.Tap(0, P32::ButtonRight, 10)) << rig.Problem();
    EXPECT_NEAR(rig.RamFloat(ShipAngle), 0.7f, 0.01f);  // 0.07 a frame, clockwise
    ASSERT_TRUE(rig.Tap(0, P32::ButtonLeft, 5)) << rig.Problem();
    EXPECT_NEAR(rig.RamFloat(ShipAngle), 0.35f, 0.01f);

    // Thrust pushes the ship along its heading (right and up) and opens the engine's hum.
    float x = rig.RamFloat(ShipX);
    rig.Hold(0, P32::ButtonUp, true);
    ASSERT_TRUE(rig.RunFrames(20)) << rig.Problem();
    EXPECT_GT(rig.RamFloat(ShipVX), 0.5f);
    EXPECT_LT(rig.RamFloat(ShipVY), -1.0f);
    EXPECT_GT(rig.RamFloat(ShipX), x);
    const P32::P32SPUChannel& engine = rig.Console().SPU.Channels[EngineChannel];
    EXPECT_EQ(engine.ChannelState, P32::ChannelState::Playing);
    EXPECT_EQ(engine.ChannelLoops, 1);
    EXPECT_GT(engine.ChannelVolume, 0.3f);
    EXPECT_GT(engine.ChannelSpeed, 0.8f);
    rig.Hold(0, P32::ButtonUp, false);
    ASSERT_TRUE(rig.RunFrames(60)) << rig.Problem();
    EXPECT_LT(engine.ChannelVolume, 0.01f);

    // One press, one shot; holding B fires every ten frames. A shot is a bullet slot in its
    // first frame (55 frames of life, one already gone); bullets may vanish into rocks later.
    auto shotsDuring = [&](int frames) {
        int shots = 0;
        for (int f = 0; f < frames; ++f) {
            EXPECT_TRUE(rig.RunFrames(1)) << rig.Problem();
            for (uint32_t b = 0; b < 8; ++b) shots += rig.Ram(Bullets + b * 5) == 54;
        }
        return shots;
    };
    rig.Hold(0, P32::ButtonB, true);
    EXPECT_EQ(shotsDuring(1), 1);
    rig.Hold(0, P32::ButtonB, false);
    EXPECT_EQ(shotsDuring(5), 0);
    rig.Hold(0, P32::ButtonX, true);
    EXPECT_EQ(shotsDuring(30), 3);
}

TEST(RocksCard, AGameEndsWithItsScoreOnTheCard) {
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "tessaron_rocks_card";
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    std::string card = (folder / "rocks.memc").string();
    uint32_t score = 0;
    {
        GameRig rig(GamePath("rocks", ".p32"));
        rig.InsertCard(card);
        ASSERT_TRUE(rig.PowerOn()) << rig.Problem();
        ASSERT_TRUE(rig.Tap(0, P32::ButtonStart)) << rig.Problem();
        // Spin, fire and fly: rocks break, and sooner or later they win.
        rig.Hold(0, P32::ButtonRight, true);
        rig.Hold(0, P32::ButtonB, true);
        rig.Hold(0, P32::ButtonUp, true);
        for (int second = 0; second < 600 && rig.Ram(State) != Over; ++second)
            ASSERT_TRUE(rig.RunFrames(60)) << rig.Problem();
        ASSERT_EQ(rig.Ram(State), Over);
        score = rig.Ram(Score);
        ASSERT_GT(score, 0u);
        ASSERT_TRUE(rig.RunFrames(1)) << rig.Problem();
    }
    GameRig again(GamePath("rocks", ".p32"));
    again.InsertCard(card);
    ASSERT_TRUE(again.PowerOn()) << again.Problem();
    ASSERT_TRUE(again.RunFrames(2)) << again.Problem();
    EXPECT_EQ(again.Ram(Scores), score);
    std::filesystem::remove_all(folder);
}

}  // namespace
