#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ProgramWindow.h"
#include "tests/support/TestEnv.h"
#include "util/BuildSettings.h"
#include "util/Files.h"

namespace {

using apptest::Lines;
using apptest::Shell;

// Starts the real program with its storage in a temporary folder, on a screen of its own: windows
// of tests running at the same time would otherwise cover it and its read-back pixels.
class Program : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the program window";
        ASSERT_TRUE(screen.Start(1920, 1080)) << "Xvfb did not start";
        setenv("DISPLAY", screen.Name().c_str(), 1);
        ASSERT_FALSE(data.empty());
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("TESSARON_API", "http://127.0.0.1:9/", 1);  // ratings and events stay on this machine
    }
    void TearDown() override { program.Kill(); }
    std::string LogText() { return program.Log(); }
    int Quit() { return program.Quit(); }
    apptest::PrivateDisplay screen;
    testsupport::TempStorage storage;
    const std::filesystem::path data = storage.Home();
    apptest::RunningProgram program{TESSARON_BINARY, storage.Home()};
};

TEST_F(Program, StartsLogsAndQuitsCleanly) {
    std::filesystem::create_directories(program.Folder());
    ASSERT_TRUE(util::WriteText(program.Storage("log.txt"), "a line of the previous run\n"));
    program.Start();
    ASSERT_TRUE(program.WaitForLog(apptest::RunningProgram::kOpenGlLine)) << LogText();

    // The window is up, titled, and sized from the display.
    ASSERT_NE(program.FindWindow(), 0u);
    int displayW = 0, displayH = 0, w = 0, h = 0;
    ASSERT_EQ(sscanf(Shell("xdotool getdisplaygeometry").c_str(), "%d %d", &displayW, &displayH), 2);
    const std::string geometry = Shell("xdotool getwindowgeometry " + program.WindowArg());
    const size_t at = geometry.find("Geometry: ");
    ASSERT_NE(at, std::string::npos) << geometry;
    ASSERT_EQ(sscanf(geometry.c_str() + at, "Geometry: %dx%d", &w, &h), 2);
    EXPECT_EQ(w, std::max(std::min(((displayH * 8 / 10) * 16) / 9, displayW * 8 / 10), 640));
    EXPECT_EQ(w * 9 / 16, h);

    // Real input reaches it: Escape closes the controls hint, then the program quits normally.
    Shell("xdotool mousemove --window " + program.WindowArg() + " 100 100 key Escape");
    EXPECT_EQ(Quit(), 0);

    const std::vector<std::string> lines = Lines(LogText());
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], std::string("Tessaron ") + util::build::kVersion + " for " +
                            apptest::ProgramSystem());  // the previous run's line is gone
    EXPECT_EQ(lines[1].rfind("OpenGL: ", 0), 0u) << lines[1];
    EXPECT_NE(lines[1].find(" / "), std::string::npos);
}

// The controls hint in the real window, driven with xdotool and read back from the screen at
// points inside its dialog and its two buttons.
class HintWindow : public Program {
protected:
    static constexpr uint32_t kDialog = 0x17152B, kBackground = 0x0C0B16, kPrimary = 0x4A42B8,
                              kPrimaryFocused = 0x8F86FF, kFace = 0x1E1C3A, kFaceFocused = 0x2D2A52;

    void SetUp() override {
        Program::SetUp();
        if (IsSkipped()) return;
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        setenv("TESSARON_LOG_FIRST_FRAME", "1", 1);
    }
    void TearDown() override {
        unsetenv("TESSARON_LOG_FIRST_FRAME");
        if (display) XCloseDisplay(display);
        Program::TearDown();
    }
    // Starts the program and waits for its first frame and its window.
    void Launch() { program.Launch("first frame after"); }
    void Xdotool(const std::string& command) { Shell("xdotool " + command); }
    void Key(const std::string& key) { program.Key(key); }
    // The window pixel at a design point, as 0xRRGGBB.
    uint32_t At(float x, float y) { return apptest::ReadDesignPixel(display, program.XWindow(), x, y); }
    // Waits, bounded, for the next frames to show the expected colours.
    bool Shows(uint32_t dialog, uint32_t gotIt, uint32_t dontShow) {
        for (int i = 0; i < 200; ++i) {
            if (At(160, 300) == dialog &&
                (dialog != kDialog || (At(432, 463) == gotIt && At(586, 463) == dontShow)))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        return false;
    }
    bool HintWithFocusOn(int id) {
        return id == 0 ? Shows(kDialog, kPrimaryFocused, kFace) : Shows(kDialog, kPrimary, kFaceFocused);
    }
    bool HintClosed() { return Shows(kBackground, 0, 0); }
    void QuitAndRestart() {
        ASSERT_EQ(Quit(), 0);
        Launch();
    }
    Display* display = nullptr;
};

TEST_F(HintWindow, KeysAndClicksAnswerAndDontShowAgainLasts) {
    Launch();
    ASSERT_TRUE(HintWithFocusOn(0)) << "the hint opens with the focus on Got it";
    Key("Tab");  // reading order, then around again
    EXPECT_TRUE(HintWithFocusOn(1));
    Key("Tab");
    EXPECT_TRUE(HintWithFocusOn(0));
    Key("Right");
    EXPECT_TRUE(HintWithFocusOn(1));
    Key("Left");
    EXPECT_TRUE(HintWithFocusOn(0));
    Key("Return");  // Got it
    EXPECT_TRUE(HintClosed());
    EXPECT_EQ(util::FileSize(program.Storage("settings.ini")), -1);

    QuitAndRestart();
    ASSERT_TRUE(HintWithFocusOn(0)) << "Got it does not hide the hint for good";
    Xdotool("mousemove --window " + program.WindowArg() + " 5 5 click 1");  // outside the dialog
    EXPECT_TRUE(HintClosed());
    EXPECT_EQ(util::FileSize(program.Storage("settings.ini")), -1);

    QuitAndRestart();
    ASSERT_TRUE(HintWithFocusOn(0));
    Key("Right");
    ASSERT_TRUE(HintWithFocusOn(1));
    Key("Return");  // Don't show again
    EXPECT_TRUE(HintClosed());
    EXPECT_EQ(util::ReadText(program.Storage("settings.ini")), "hide_controls_hint=1\n");

    QuitAndRestart();
    EXPECT_TRUE(HintClosed()) << "the next start shows no hint";
    EXPECT_EQ(Quit(), 0);
}

// Mesa told to offer OpenGL 3.0 only: no attempt gets a context, the failure box shows the
// reason, and closing it ends the program with exit code 1.
TEST_F(Program, WithoutOpenGl32ItExplainsAndExitsWithOne) {
    setenv("MESA_GL_VERSION_OVERRIDE", "3.0", 1);
    program.Start();
    unsetenv("MESA_GL_VERSION_OVERRIDE");
    std::string box;
    for (int i = 0; i < 600 && box.empty(); ++i) {
        if (LogText().find("\nOpenGL: ") != std::string::npos)
            GTEST_SKIP() << "this driver ignores the override";
        // The message box is a "Tessaron" window without a class, unlike the program window.
        for (const std::string& line : Lines(Shell("xwininfo -root -tree"))) {
            if (line.find("\"Tessaron\": ()") != std::string::npos) box = line.substr(line.find("0x"), 10);
        }
        if (box.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_FALSE(box.empty()) << LogText();
    // The driver's own words close the details.
    const std::string log = LogText();
    const std::string expected =
        std::string("Tessaron ") + util::build::kVersion + " for " + apptest::ProgramSystem() +
        "\n"
        "Tessaron needs OpenGL 3.2. Please update the graphics driver of this PC.\n\n"
        "Details: no OpenGL 3.2 context (";
    EXPECT_EQ(log.substr(0, expected.size()), expected);
    EXPECT_EQ(log.substr(log.size() - 2), ")\n");
    EXPECT_EQ(Lines(log).size(), 4u);
    Shell("xdotool key --window " + box.substr(0, box.find(' ')) + " Return");
    EXPECT_EQ(program.WaitForExit(), 1);
}

// A second copy on the same storage folder says so in a box and ends without touching the
// first one's files: its log stays whole and nothing is written beside it.
TEST_F(Program, ASecondCopyOnOneStorageFolderSaysItIsRunningAndLeaves) {
    program.Launch();
    const std::string firstLog = LogText();
    apptest::RunningProgram second{TESSARON_BINARY, storage.Home()};
    const std::string errPath = (data / "second-stderr.txt").string();
    second.Start(errPath);
    std::string box;
    ASSERT_TRUE(apptest::Eventually([&] {
        for (const std::string& line : Lines(Shell("xwininfo -root -tree"))) {
            if (line.find("\"Tessaron\": ()") != std::string::npos) box = line.substr(line.find("0x"), 10);
        }
        return !box.empty();
    })) << "no box; the second copy's stderr: "
        << util::ReadText(errPath);
    Shell("xdotool key --window " + box.substr(0, box.find(' ')) + " Return");
    EXPECT_EQ(second.WaitForExit(), 1);
    EXPECT_EQ(util::ReadText(errPath).rfind("Tessaron is already running.\n", 0), 0u)
        << util::ReadText(errPath);
    EXPECT_EQ(LogText().substr(0, firstLog.size()), firstLog) << "the first copy's log was cut";
    EXPECT_EQ(Quit(), 0);
}

// A box that cannot appear must still reach the user: the program exits with 1, the text goes to
// the stderr it was started with, and the log says why the box failed. Two real ways to lose
// the box: no X server at all, with SDL held to X11 (otherwise it falls back to drawing off
// screen), so SDL cannot start and its error is the text; and an X server
// whose font path holds only the server's built-in fonts, none of which SDL's box can draw
// with: the state of a machine without the X core fonts.
TEST_F(Program, ABoxThatCannotShowLeavesItsTextOnStderr) {
    apptest::PrivateDisplay builtInFontsOnly;
    ASSERT_TRUE(builtInFontsOnly.Start(1024, 768, {"-fp", "built-ins"})) << "Xvfb did not start";
    struct Case {
        const char* name;
        std::string display;
        const char* videoDriver;
        const char* glOverride;
        std::string firstLogLine;  // after the version line; the text shown is taken from it
    };
    const Case cases[] = {
        {"no X server", ":4095", "x11", nullptr, "SDL: "},
        {"no fonts for the box", builtInFontsOnly.Name(), nullptr, "3.0",
         "Tessaron needs OpenGL 3.2. Please update the graphics driver of this PC."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string errPath = (data / "stderr.txt").string();
        setenv("DISPLAY", c.display.c_str(), 1);
        if (c.videoDriver) setenv("SDL_VIDEODRIVER", c.videoDriver, 1);
        if (c.glOverride) setenv("MESA_GL_VERSION_OVERRIDE", c.glOverride, 1);
        ASSERT_NO_FATAL_FAILURE(program.Start(errPath));
        unsetenv("SDL_VIDEODRIVER");
        unsetenv("MESA_GL_VERSION_OVERRIDE");
        setenv("DISPLAY", screen.Name().c_str(), 1);

        const std::optional<int> exitStatus = program.WaitForExit();
        ASSERT_TRUE(exitStatus) << "still running: did a box appear after all?\n" << LogText();
        EXPECT_EQ(*exitStatus, 1);

        const std::string log = LogText();
        const size_t first = log.find('\n') + 1;
        ASSERT_EQ(log.compare(first, c.firstLogLine.size(), c.firstLogLine), 0) << log;
        // The text is what the box would have shown: the SDL error, or the whole explanation.
        const std::string text = c.firstLogLine == "SDL: "
                                     ? Lines(log).at(1).substr(5)
                                     : log.substr(first, log.find("\nmessage box: ") - first);
        EXPECT_EQ(util::ReadText(errPath), text + "\n");
        EXPECT_NE(log.find("\nmessage box: "), std::string::npos) << log;
    }
}

}  // namespace
