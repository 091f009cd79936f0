// The whole road as a new user takes it: the real tessaron on the test display with a fresh
// storage folder, the demo catalog served by nginx, keys typed with xdotool, the window read
// back with Xlib and the game's sound recorded by SDL's disk audio driver.
// gtest and the JSON reader first: Xlib defines macros (None, Status, Bool) that clash with
// their names.
#include <gtest/gtest.h>

#include "util/Json.h"

#include <X11/Xlib.h>
#include <stb/stb_image.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ProgramWindow.h"
#include "tests/support/Nginx.h"
#include "tests/support/TestEnv.h"
#include "util/Files.h"

namespace {

using apptest::Eventually;
using apptest::Near;
using apptest::PaddleX;
using apptest::PictureMatch;
using apptest::Rgb;
using apptest::Shell;
using apptest::Shot;

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

class WholeProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (Shell("command -v xdotool").empty() || Shell("command -v Xvfb").empty())
            GTEST_SKIP() << "xdotool or Xvfb is missing";
        // A display of our own, so that no other test's window covers ours or takes the focus.
        ASSERT_TRUE(screen.Start(1920, 1080));
        setenv("DISPLAY", screen.Name().c_str(), 1);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_FALSE(data.empty());
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", apptest::ProgramPath(data + "/sound.raw").c_str(), 1);
        setenv("TESSARON_API", "http://127.0.0.1:9/", 1);  // no account server: nothing leaves the machine
        // Cartridges arrive slowly enough for the progress bar to be seen moving.
        site = std::make_unique<testsupport::Nginx>(SESSION_DEMO_CATALOG,
                                                    "location ~ \\.(zip|p32)$ { " + cartridgeRule + " }");
        ASSERT_TRUE(site->Running());
        catalogUrl = site->Url();
        setenv("TESSARON_CATALOG", catalogUrl.c_str(), 1);
        setenv("TESSARON_API", "http://127.0.0.1:9/", 1);  // ratings and events stay on this machine
    }

    void TearDown() override {
        program.Kill();
        if (display) XCloseDisplay(display);
    }

    // Held keys reach the game through the keyboard state, which needs the window focused.
    void Hold(const std::string& key, int ms) {
        Shell("xdotool windowfocus --sync " + program.WindowArg() + " keydown " + key);
        Sleep(ms);
        Shell("xdotool keyup " + key);
    }

    Shot Capture() const { return {apptest::ReadWindow(display, program.XWindow())}; }

    // Waits (bounded) for a capture that passes the check; the last capture stays in shot.
    template <typename Check>
    bool Shows(Check check, int seconds = 60) {
        return Eventually(
            [&] {
                shot = Capture();
                return check(shot);
            },
            seconds);
    }

    std::string cartridgeRule = "limit_rate 250k;";  // nginx's rule for cartridges
    apptest::PrivateDisplay screen;
    testsupport::TempStorage storage;
    const std::string data = storage.Home();
    std::string catalogUrl;
    std::unique_ptr<testsupport::Nginx> site;
    apptest::RunningProgram program{TESSARON_BINARY, data};
    Display* display = nullptr;
    Shot shot;
};

// The menus' colours.
constexpr Rgb kBarTrack{0x2D, 0x2A, 0x52}, kBarFill{0x8F, 0x86, 0xFF}, kReady{0x59, 0xD3, 0xA8},
    kOffline{0xFF, 0xB3, 0x5C};

TEST_F(WholeProgram, BrowseDownloadPlayAndPlayAgainOffline) {
    program.Launch();
    program.Key("Escape");  // closes the controls hint of a first start

    // The catalog with its covers: the three are fetched and the selected tile shows one.
    ASSERT_TRUE(site->WaitForLog("/images/bricks-cover.png")) << site->AccessLog();
    ASSERT_TRUE(Shows([](const Shot& s) {
        return s.CountNear(430, 110, 160, 90, {0, 0, 0}, 8) <
               160 * 90 / 2;  // not the black tile of a missing cover
    })) << "no cover on the selected tile";

    // Brick Bloom, the second tile: Confirm on the strip is its first button, "Download".
    program.Key("Right");
    program.Key("Return");
    ASSERT_TRUE(Shows([](const Shot& s) { return s.CountNear(78, 465, 572, 6, kBarTrack) > 200; }, 30))
        << "no progress bar";
    const int filledEarly = shot.CountNear(78, 465, 572, 6, kBarFill);
    ASSERT_TRUE(
        Shows([&](const Shot& s) { return s.CountNear(78, 465, 572, 6, kBarFill) > filledEarly + 300; }, 30))
        << "the progress bar did not move";
    ASSERT_TRUE(Eventually([&] { return util::FileSize(program.Storage("roms/bricks.p32.zip")) > 0; }));
    ASSERT_TRUE(Shows([](const Shot& s) { return s.CountNear(78, 443, 300, 16, kReady, 16) > 150; }))
        << "the game is not shown as downloaded";

    // Play: the title screen fills the window as the catalog's cover shows it.
    program.Key("Return");
    ASSERT_TRUE(Eventually([&] { return program.Log().find("\ngame ") != std::string::npos; }))
        << program.Log();
    int w = 0, h = 0, channels = 0;
    uint8_t* cover = stbi_load((std::string(SESSION_DEMO_CATALOG) + "/images/bricks-cover.png").c_str(), &w,
                               &h, &channels, 4);
    ASSERT_NE(cover, nullptr);
    const std::vector<uint8_t> reference(cover, cover + size_t(w) * h * 4);
    stbi_image_free(cover);
    ASSERT_EQ(w, 640);
    ASSERT_EQ(h, 360);
    Sleep(4200);  // past the hint banner
    ASSERT_TRUE(Shows([&](const Shot& s) { return PictureMatch(s, reference) > 0.97; }, 20))
        << "picture match " << PictureMatch(shot, reference);
    // Scaled to fit: black bars only where the window is wider or taller than 16:9.
    EXPECT_TRUE(Near(shot.Game(320, 2),
                     {reference[(2 * 640 + 320) * 4], reference[(2 * 640 + 320) * 4 + 1],
                      reference[(2 * 640 + 320) * 4 + 2]},
                     24));

    // Keys move the player: Start begins, Left slides the paddle to the wall.
    Hold("Return", 200);
    ASSERT_TRUE(Shows([](const Shot& s) { return PaddleX(s) > 250 && PaddleX(s) < 390; }, 20))
        << "the paddle did not appear in the middle: " << PaddleX(shot);
    const double middle = PaddleX(shot);
    Hold("Left", 1200);
    ASSERT_TRUE(Shows([&](const Shot& s) { return PaddleX(s) >= 0 && PaddleX(s) < middle - 100; }, 10))
        << "the paddle stayed at " << PaddleX(shot) << " from " << middle;

    // The game was heard.
    const std::string sound = testsupport::ReadBytes(data + "/sound.raw");
    size_t loud = 0;
    for (size_t i = 0; i + 1 < sound.size(); i += 2) {
        const int16_t sample = int16_t(uint8_t(sound[i]) | uint8_t(sound[i + 1]) << 8);
        if (std::abs(sample) > 256) ++loud;
    }
    EXPECT_GT(loud, 44100u / 10) << sound.size() << " bytes recorded";

    // Esc returns to the catalog; the memory card is on disk.
    program.Key("Escape");
    ASSERT_TRUE(Shows([](const Shot& s) { return s.CountNear(78, 443, 300, 16, kReady, 16) > 150; }, 20));
    EXPECT_GT(util::FileSize(program.Storage("saves/bricks.p32.memc")), 0);
    EXPECT_EQ(program.Quit(), 0);

    // Without the catalog server: the kept catalog, the offline banner, and the game plays.
    site.reset();
    program.Launch();
    program.Key("Escape");  // the controls hint again: it was closed, not turned off
    ASSERT_TRUE(Shows([](const Shot& s) { return s.CountNear(674, 451, 272, 14, kOffline, 24) > 40; }))
        << "no offline banner";
    // Leaving kept the game's state: Enter continues it, the paddle still at the wall where it
    // was left, not on the title screen.
    program.Key("Right");
    program.Key("Return");
    ASSERT_TRUE(Eventually([&] { return program.Log().find("\ngame ") != std::string::npos; }))
        << program.Log();
    Sleep(4200);
    EXPECT_TRUE(Shows([&](const Shot& s) { return PaddleX(s) >= 0 && PaddleX(s) < middle - 100; }, 20))
        << "the paddle is at " << PaddleX(shot) << ", picture match with the title "
        << PictureMatch(shot, reference);
    program.Key("Escape");
    EXPECT_EQ(program.Quit(), 0);
}

// An idle menu draws nothing new, yet every change still reaches the screen: a key, the pointer
// over a button, a download that finishes, a toast that comes and one that goes.
TEST_F(WholeProgram, AnIdleMenuStillShowsEveryChange) {
    program.Launch();
    program.Key("Escape");
    ASSERT_TRUE(site->WaitForLog("/images/bricks-cover.png")) << site->AccessLog();
    ASSERT_TRUE(Shows([](const Shot& s) {
        return s.CountNear(430, 110, 160, 90, {0, 0, 0}, 8) < 160 * 90 / 2;
    }));
    Sleep(1000);
    const Shot idle = Capture();
    Sleep(1000);  // long enough for the loop to stop presenting
    // The details' title, where Rock Drift's name stands until the selection moves.
    auto titleChanged = [&](const Shot& s) {
        int changed = 0;
        for (float y = 282; y < 310; y += 1)
            for (float x = 78; x < 300; x += 1) changed += !Near(s.Design(x, y), idle.Design(x, y), 24);
        return changed > 100;
    };
    ASSERT_FALSE(titleChanged(Capture()));
    program.Key("Right");  // Brick Bloom
    EXPECT_TRUE(Shows(titleChanged, 10)) << "the key did not show";

    // The pointer over the first details button lights it up; away again, it goes back.
    const Rgb primary{0x4A, 0x42, 0xB8}, hovered{0x8F, 0x86, 0xFF};
    ASSERT_GT(shot.CountNear(84, 486, 20, 8, primary, 16), 100);
    Sleep(1000);
    const float scale = std::min(shot.picture.width / 1024.0f, shot.picture.height / 576.0f);
    auto moveTo = [&](float x, float y) {
        Shell("xdotool mousemove --window " + program.WindowArg() + " " +
              std::to_string(int(x * scale + (shot.picture.width - 1024 * scale) / 2)) + " " +
              std::to_string(int(y * scale + (shot.picture.height - 576 * scale) / 2)));
    };
    moveTo(100, 500);
    EXPECT_TRUE(Shows([&](const Shot& s) { return s.CountNear(84, 486, 20, 8, hovered, 16) > 100; }, 10))
        << "the hover did not show";
    moveTo(1, 1);
    ASSERT_TRUE(Shows([&](const Shot& s) { return s.CountNear(84, 486, 20, 8, primary, 16) > 100; }, 10));

    // A download finishing while nothing else moves.
    program.Key("Return");
    ASSERT_TRUE(Eventually([&] { return util::FileSize(program.Storage("roms/bricks.p32.zip")) > 0; }));
    EXPECT_TRUE(Shows([](const Shot& s) { return s.CountNear(78, 443, 300, 16, kReady, 16) > 150; }, 10))
        << "the finished download did not show";

    // "Share" (after Play, Delete, Website and Rate) shows a toast, which goes after 3.5 s.
    Sleep(1000);
    program.Key("Right Right Right Right Return");
    auto toast = [](const Shot& s) { return s.CountNear(312, 544, 400, 18, kReady, 24) > 100; };
    EXPECT_TRUE(Shows(toast, 10)) << "the toast did not show";
    EXPECT_TRUE(Shows([&](const Shot& s) { return !toast(s); }, 20)) << "the toast did not go";
    EXPECT_EQ(program.Quit(), 0);
}

// Cartridges slow enough to quit in the middle of one; the rest of one, asked for with a range,
// comes at full speed.
class SlowDownload : public WholeProgram {
protected:
    SlowDownload() { cartridgeRule = "set $rate 24k; if ($http_range) { set $rate 0; } limit_rate $rate;"; }
    // Brick Bloom's entry in the demo catalog.
    static util::Json Bricks() {
        bool parsed = false;
        const util::Json catalog =
            util::ParseJson(util::ReadText(std::string(SESSION_DEMO_CATALOG) + "/catalog.json"), parsed);
        for (const util::Json& game : catalog["games"].items)
            if (game["id"].Text() == "bricks") return game;
        return {};
    }
};

// Quitting during a download keeps what came; the next start's download asks the server for the
// rest only, and the cartridge it ends with is the catalog's, byte for byte, its digest kept.
TEST_F(SlowDownload, QuittingDuringADownloadResumesItOnTheNextStart) {
    const std::string part = program.Storage("roms/bricks.zip.part");
    const std::string cartridge = program.Storage("roms/bricks.p32.zip");
    // Brick Bloom's "Download", once the catalog is in.
    auto download = [&] {
        program.Launch();
        program.Key("Escape");
        ASSERT_TRUE(Shows([](const Shot& s) { return s.CountNear(430, 110, 160, 90, {0, 0, 0}, 8) < 160 * 90 / 2; }))
            << "no catalog";
        program.Key("Right");
        program.Key("Return");
    };
    ASSERT_NO_FATAL_FAILURE(download());
    ASSERT_TRUE(Eventually([&] { return util::FileSize(part) >= 16384; }, 30)) << site->AccessLog();
    EXPECT_EQ(program.Quit(), 0);
    const int64_t kept = util::FileSize(part);
    ASSERT_GE(kept, 16384) << "the part that came was not kept";
    ASSERT_EQ(util::FileSize(cartridge), -1) << "the download ended before the quit";

    ASSERT_NO_FATAL_FAILURE(download());
    // The digest is written last, after the cartridge is in place.
    const std::string digest = program.Storage("roms/bricks.sha");
    ASSERT_TRUE(Eventually([&] { return util::FileSize(digest) > 0; }, 60)) << site->AccessLog();
    EXPECT_TRUE(site->WaitForLog("|bytes=" + std::to_string(kept) + "-|206")) << site->AccessLog();
    const util::Json bricks = Bricks();
    EXPECT_TRUE(util::ReadText(cartridge) ==
                util::ReadText(std::string(SESSION_DEMO_CATALOG) + "/" + bricks["download"].Text()))
        << "the resumed cartridge differs from the catalog's";
    EXPECT_EQ(util::ReadText(digest), bricks["sha256"].Text());
    EXPECT_TRUE(Shows([](const Shot& s) { return s.CountNear(78, 443, 300, 16, kReady, 16) > 150; }, 20))
        << "the game is not shown as downloaded";
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
