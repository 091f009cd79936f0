// The whole road as a new user takes it: the real tessaron on the test display with a fresh
// storage folder, the demo catalog served by nginx, keys typed with xdotool, the window read
// back with Xlib and the game's sound recorded by SDL's disk audio driver.
// gtest first: Xlib defines macros (None, Status) that clash with its names.
#include <gtest/gtest.h>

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

using apptest::Shell;

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Polls (bounded) until done holds.
template <typename Done>
bool Eventually(Done done, int seconds = 60) {
    for (int i = 0; i < seconds * 20; ++i) {
        if (done()) return true;
        Sleep(50);
    }
    return false;
}

struct Rgb {
    int r, g, b;
};

// One capture of the program's window, with design-canvas and game-picture coordinates.
struct Shot {
    int width = 0, height = 0;
    std::vector<Rgb> pixels;

    Rgb At(int x, int y) const {
        if (x < 0 || y < 0 || x >= width || y >= height) return {-1, -1, -1};
        return pixels[size_t(y) * width + x];
    }
    // A point of the 1024 x 576 design canvas that the menus use.
    Rgb Design(float x, float y) const {
        const float s = std::min(width / 1024.0f, height / 576.0f);
        return At(int(x * s + (width - 1024 * s) / 2), int(y * s + (height - 576 * s) / 2));
    }
    // A point of the console's 640 x 360 picture, scaled to fit as the session draws it.
    Rgb Game(int x, int y) const {
        const float s = std::min(height / 360.0f, width / 640.0f);
        const int w = int(640 * s), h = int(360 * s);
        return At((width - w) / 2 + int((x + 0.5f) * s), (height - h) / 2 + int((y + 0.5f) * s));
    }
    // How many pixels of a design rectangle are close to a colour.
    int CountNear(float x, float y, float w, float h, Rgb colour, int tolerance = 24) const {
        int count = 0;
        for (float py = y; py < y + h; py += 1)
            for (float px = x; px < x + w; px += 1) {
                const Rgb p = Design(px, py);
                if (std::abs(p.r - colour.r) <= tolerance && std::abs(p.g - colour.g) <= tolerance &&
                    std::abs(p.b - colour.b) <= tolerance)
                    ++count;
            }
        return count;
    }
};

bool Near(Rgb a, Rgb b, int tolerance) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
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
        setenv("SDL_DISKAUDIOFILE", (data + "/sound.raw").c_str(), 1);
        setenv("TESSARON_API", "http://127.0.0.1:9/", 1);  // no account server: nothing leaves the machine
        // Cartridges arrive slowly enough for the progress bar to be seen moving.
        site = std::make_unique<testsupport::Nginx>(SESSION_DEMO_CATALOG,
                                                    "location ~ \\.(zip|p32)$ { limit_rate 250k; }");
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

    Shot Capture() const {
        const apptest::Picture picture = apptest::ReadWindow(display, program.XWindow());
        Shot shot;
        shot.width = picture.width;
        shot.height = picture.height;
        shot.pixels.reserve(size_t(shot.width) * shot.height);
        for (int y = 0; y < shot.height; ++y)
            for (int x = 0; x < shot.width; ++x) {
                const uint32_t p = picture.At(x, y);
                shot.pixels.push_back({int(p >> 16 & 0xFF), int(p >> 8 & 0xFF), int(p & 0xFF)});
            }
        return shot;
    }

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

// Share of sampled points of the game picture that match the reference (640 x 360 RGBA).
double PictureMatch(const Shot& shot, const std::vector<uint8_t>& reference) {
    int matched = 0, sampled = 0;
    for (int y = 2; y < 360; y += 7)
        for (int x = 2; x < 640; x += 7) {
            const uint8_t* r = &reference[(size_t(y) * 640 + x) * 4];
            ++sampled;
            if (Near(shot.Game(x, y), {r[0], r[1], r[2]}, 24)) ++matched;
        }
    return double(matched) / sampled;
}

// The horizontal middle of the paddle's bright pixels on Brick Bloom's bottom rows.
double PaddleX(const Shot& shot) {
    double sum = 0;
    int count = 0;
    for (int y = 325; y < 350; ++y)
        for (int x = 30; x < 610; ++x) {
            const Rgb p = shot.Game(x, y);
            if (p.r + p.g + p.b > 400) {
                sum += x;
                ++count;
            }
        }
    return count ? sum / count : -1;
}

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
    program.Key("Right");
    program.Key("Return");
    ASSERT_TRUE(Eventually([&] { return program.Log().find("\ngame ") != std::string::npos; }))
        << program.Log();
    Sleep(4200);
    EXPECT_TRUE(Shows([&](const Shot& s) { return PictureMatch(s, reference) > 0.97; }, 20))
        << "picture match " << PictureMatch(shot, reference);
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
    const float scale = std::min(shot.width / 1024.0f, shot.height / 576.0f);
    auto moveTo = [&](float x, float y) {
        Shell("xdotool mousemove --window " + program.WindowArg() + " " +
              std::to_string(int(x * scale + (shot.width - 1024 * scale) / 2)) + " " +
              std::to_string(int(y * scale + (shot.height - 576 * scale) / 2)));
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

}  // namespace
