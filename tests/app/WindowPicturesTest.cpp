// The real program on a private Xvfb screen, sized so that its window comes out 1024 x 576 (the
// design canvas at scale 1) or 1920 x 1080 (scale 1.875), compared whole with references in
// tests/fixtures/app that were made once from this program and checked by eye against the
// screens' geometry and colours. Driven with xdotool, read back with Xlib.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <thread>

#include "tests/app/ProgramWindow.h"
#include "tests/support/Nginx.h"
#include "tests/support/TestEnv.h"
#include "util/Files.h"

namespace {

using apptest::Picture;
using apptest::Shell;

constexpr int kTolerance = 8;
constexpr uint32_t kBackground = 0x0C0B16, kDialog = 0x17152B;

struct WindowCase {
    int width, height;              // the window the program should open
    int screenWidth, screenHeight;  // a screen whose usable area gives exactly that window
    const char* name;
};

void PrintTo(const WindowCase& windowCase, std::ostream* out) {
    *out << windowCase.name;
}

// The window is 80 % of the usable area at 16:9, so these screens give exactly these windows.
const WindowCase kCases[] = {
    {1024, 576, 1280, 720, "1024x576"},
    {1920, 1080, 2400, 1350, "1920x1080"},
};

class WindowPictures : public ::testing::TestWithParam<WindowCase> {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the program window";
        ASSERT_TRUE(screen.Start(GetParam().screenWidth, GetParam().screenHeight)) << "Xvfb did not start";
        setenv("DISPLAY", screen.Name().c_str(), 1);
        ASSERT_FALSE(data.empty());
        // A port nobody listens on: the catalog fails at once, and nothing leaves the machine.
        const std::string closed =
            "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/";
        setenv("TESSARON_CATALOG", closed.c_str(), 1);
        setenv("TESSARON_API", closed.c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("TESSARON_LOG_FIRST_FRAME", "1", 1);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        // The pointer waits off the window, so nothing is ever hovered.
        Shell("xdotool mousemove 0 0");
    }
    void TearDown() override {
        program.Kill();
        if (display) XCloseDisplay(display);
    }

    void HideHint() {
        std::filesystem::create_directories(program.Folder());
        ASSERT_TRUE(util::WriteText(program.Storage("settings.ini"), "hide_controls_hint=1\n"));
    }
    // Starts the program, waits for its first frame, and checks the window's size.
    void Launch() {
        ASSERT_NO_FATAL_FAILURE(program.Launch("first frame after"));
        window = program.XWindow();
        Shell("xdotool mousemove 0 0");  // back off the window
        XWindowAttributes attributes{};
        ASSERT_TRUE(XGetWindowAttributes(display, window, &attributes));
        ASSERT_EQ(attributes.width, GetParam().width);
        ASSERT_EQ(attributes.height, GetParam().height);
    }
    void Keys(const std::string& keys) { program.Key(keys); }
    bool WaitForDesignPixel(float x, float y, uint32_t colour) {
        return testsupport::WaitUntil(
            [&] { return apptest::ReadDesignPixel(display, window, x, y) == colour; });
    }

    // Waits, bounded, for the window to match the reference. With TESSARON_WRITE_FIXTURES set it
    // lets the program settle and writes the reference instead.
    void ExpectPicture(const std::string& what) {
        const std::string name = what + "_" + GetParam().name + ".png";
        const std::string path = std::string(TESSARON_FIXTURES) + "/app/" + name;
        if (std::getenv("TESSARON_WRITE_FIXTURES")) {
            std::this_thread::sleep_for(std::chrono::seconds(3));
            ASSERT_TRUE(apptest::SavePng(apptest::ReadWindow(display, window), path));
            return;
        }
        const Picture reference = apptest::LoadPng(path);
        ASSERT_GT(reference.width, 0) << "missing reference " << path;
        Picture shown;
        size_t off = 0;
        int worst = 0;
        // A whole window is costly to read, so it is looked at ten times a second, for a minute at most.
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        do {
            shown = apptest::ReadWindow(display, window);
            off = apptest::PixelsOff(shown, reference, kTolerance, &worst);
            if (off == 0) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        } while (std::chrono::steady_clock::now() < limit);
        const std::string actual = (std::filesystem::temp_directory_path() / ("actual-" + name)).string();
        apptest::SavePng(shown, actual);
        ADD_FAILURE() << off << " pixels differ from " << path << " (worst " << worst << "), see " << actual;
    }

    apptest::PrivateDisplay screen;
    testsupport::TempStorage storage;
    const std::string data = storage.Home();
    apptest::RunningProgram program{TESSARON_BINARY, storage.Home()};
    Display* display = nullptr;
    Window window = 0;
};

// A fresh start opens the hint over the catalog, the focus on "Got it".
TEST_P(WindowPictures, ControlsHint) {
    Launch();
    ASSERT_TRUE(WaitForDesignPixel(160, 300, kDialog));
    ExpectPicture("controls_hint");
}

// The credits, opened from the top bar by keyboard and paged down past their end.
TEST_P(WindowPictures, CreditsScrolledToTheEnd) {
    HideHint();
    Launch();
    Keys("Up Right Right Return");  // the top bar's "Credits"
    // The credits cover the top bar; they know their height only once they are drawn.
    ASSERT_TRUE(WaitForDesignPixel(918, 38, kBackground));
    Keys("--repeat 10 Page_Down");  // 4,000 units, more than the page is long
    ExpectPicture("credits_end");
}

// No catalog server: the catalog fails at once and the empty screen says so.
TEST_P(WindowPictures, CatalogThatCouldNotLoad) {
    HideHint();
    Launch();
    ExpectPicture("catalog_failed");
}

// Once nothing changes the program stops drawing; what stays on the screen must still be the
// whole picture, taken once after a wait rather than polled for.
TEST_P(WindowPictures, IdleCatalogKeepsItsPicture) {
    if (std::getenv("TESSARON_WRITE_FIXTURES")) GTEST_SKIP() << "uses the catalog_failed reference";
    HideHint();
    Launch();
    ExpectPicture("catalog_failed");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string path =
        std::string(TESSARON_FIXTURES) + "/app/catalog_failed_" + GetParam().name + ".png";
    int worst = 0;
    EXPECT_EQ(
        apptest::PixelsOff(apptest::ReadWindow(display, window), apptest::LoadPng(path), kTolerance, &worst),
        0u)
        << "worst " << worst;
}

#ifdef PICTURES_DEMO_CATALOG
// The demo catalog served by nginx: the strip with its covers over the first game's details,
// then Brick Bloom's details with the focus on its first button.
TEST_P(WindowPictures, DemoCatalogAndDetails) {
    testsupport::Nginx site(PICTURES_DEMO_CATALOG);
    ASSERT_TRUE(site.Running());
    setenv("TESSARON_CATALOG", site.Url().c_str(), 1);
    HideHint();
    Launch();
    ExpectPicture("demo_catalog");
    Keys("Right Down");
    ExpectPicture("demo_details");
}
#endif

INSTANTIATE_TEST_SUITE_P(Sizes, WindowPictures, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<WindowCase>& info) {
                             return std::string("Window") + info.param.name;
                         });

}  // namespace
