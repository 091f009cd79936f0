// What each demo draws, through the software rasteriser: every screen shows more than its
// background. With TESSARON_SCREENS set to a folder, the pictures are also written there as
// PNG files to be looked at.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "tests/games/GameRig.h"

namespace {

struct Shot {
    const char* name;
    std::function<bool(GameRig&)> reach;  // plays from power-on to the screen
    uint32_t background;                  // 0xRRGGBB of the clear colour
    int leastPixels;                      // pixels that must differ from it
};

void Check(const std::string& game, const std::vector<Shot>& shots) {
    for (const Shot& shot : shots) {
        SCOPED_TRACE(game + " " + shot.name);
        GameRig rig(GamePath(game, ".p32"));
        for (unsigned pad = 1; pad < 4; ++pad) rig.Console().SetGamepadConnected(pad, true);
        ASSERT_TRUE(rig.PowerOn()) << rig.Problem();
        ASSERT_TRUE(shot.reach(rig)) << rig.Problem();
        rig.Screen().SetDrawing(true);  // only the last frame is drawn: pixels are slow
        ASSERT_TRUE(rig.RunFrames(1)) << rig.Problem();
        EXPECT_GT(rig.Screen().PixelsUnlike(shot.background), shot.leastPixels);
        if (const char* folder = std::getenv("TESSARON_SCREENS")) {
            EXPECT_TRUE(rig.Screen().SavePng(std::string(folder) + "/" + game + "_" + shot.name + ".png"));
        }
    }
}

TEST(Screens, Bricks) {
    Check("bricks", {
                        {"title", [](GameRig& r) { return r.RunFrames(40); }, 0x101830, 5000},
                        {"play",
                         [](GameRig& r) {
                             return r.Tap(0, P32::ButtonStart) && r.Tap(0, P32::ButtonA) && r.RunFrames(50);
                         },
                         0x101830, 40000},
                        {"scores",
                         [](GameRig& r) {
                             // Paddle parked at the wall: every ball is lost.
                             if (!r.Tap(0, P32::ButtonStart)) return false;
                             r.Hold(0, P32::ButtonLeft, true);
                             for (int i = 0; i < 400 && r.Ram(0x1000) != 3; ++i)
                                 if (!r.Tap(0, P32::ButtonA) || !r.RunFrames(30)) return false;
                             return r.Ram(0x1000) == 3 && r.RunFrames(100) && r.Tap(0, P32::ButtonStart);
                         },
                         0x101830, 5000},
                    });
}

TEST(Screens, Rocks) {
    Check("rocks", {
                       {"title", [](GameRig& r) { return r.RunFrames(40); }, 0x000000, 100000},
                       {"play",
                        [](GameRig& r) {
                            r.Hold(0, P32::ButtonUp, true);
                            r.Hold(0, P32::ButtonB, true);
                            return r.Tap(0, P32::ButtonStart) && r.RunFrames(126);
                        },
                        0x000000, 100000},
                   });
}

TEST(Screens, Arena) {
    auto fourPlayers = [](GameRig& r) {
        for (unsigned pad = 1; pad < 4; ++pad)
            if (!r.Tap(pad, P32::ButtonA)) return false;
        return r.Tap(0, P32::ButtonStart);
    };
    Check(
        "arena",
        {
            {"lobby", [](GameRig& r) { return r.Tap(1, P32::ButtonA) && r.RunFrames(40); }, 0x000000, 150000},
            {"play", [&](GameRig& r) { return fourPlayers(r) && r.RunFrames(200); }, 0x000000, 150000},
            {"scores", [&](GameRig& r) { return fourPlayers(r) && r.RunFrames(500); }, 0x000000, 150000},
        });
}

}  // namespace
