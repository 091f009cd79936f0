// What the tests of the real program share: shell commands (xdotool, xwininfo), a private
// Xvfb screen of a chosen size, the program itself started, driven and ended, and the program
// window's pixels read back through Xlib, with design points mapped into the window the way the
// renderer maps them.
// The program is this build's own unless TESSARON_TEST_PROGRAM names another, started through
// TESSARON_TEST_LAUNCHER when that is set: the Windows build's tessaron.exe under Wine runs the
// same tests (tests/windows registers them), its storage folder moved with APPDATA instead of
// XDG_DATA_HOME and the paths it is given on Wine's Z: drive.
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace apptest {

// Runs a command through the shell and returns its standard output.
std::string Shell(const std::string& command);
// The complete lines of a text, without their line breaks.
std::vector<std::string> Lines(const std::string& text);

// Whether the program under test is a Windows program (run under Wine).
bool WindowsProgram();
// The system the program's log names in its first line: "Linux" or "Windows".
std::string ProgramSystem();
// An absolute path of this machine as the program under test must be given it: as it is for
// a Linux program, on Wine's Z: drive (which maps the root folder) for a Windows one.
std::string ProgramPath(const std::string& path);

// A window picture, top row first, three bytes per pixel.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    uint32_t At(int x, int y) const;  // 0xRRGGBB
};

// Polls, bounded, until done holds; whether it did within the time.
template <typename Done>
bool Eventually(Done done, int seconds = 60) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < limit) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

struct Rgb {
    int r, g, b;
};
bool Near(Rgb a, Rgb b, int tolerance);

// One capture of the window, read at points of the 1024 x 576 design canvas or of the console's
// 640 x 360 picture, each scaled to fit and centred as the program draws it.
struct Shot {
    Picture picture;

    Rgb At(int x, int y) const;  // {-1, -1, -1} outside the window
    Rgb Design(float x, float y) const;
    Rgb Game(int x, int y) const;
    // How many pixels of a design rectangle are close to a colour.
    int CountNear(float x, float y, float w, float h, Rgb colour, int tolerance = 24) const;
};
// The horizontal middle of the paddle's bright pixels on Brick Bloom's bottom rows; -1 without.
double PaddleX(const Shot& shot);
// Share of sampled points of the game picture that match a 640 x 360 RGBA reference.
double PictureMatch(const Shot& shot, const std::vector<uint8_t>& reference);

// The whole window as it is on the screen now; empty when it cannot be read.
Picture ReadWindow(Display* display, Window window);
// One window pixel at a point of the 1024 x 576 design canvas, as 0xRRGGBB (0 when unreadable).
uint32_t ReadDesignPixel(Display* display, Window window, float x, float y);

// Loads a PNG as a picture; empty when the file is missing or unreadable.
Picture LoadPng(const std::string& path);
bool SavePng(const Picture& picture, const std::string& path);
// The number of pixels where some channel differs by more than the tolerance; every pixel
// when the sizes differ.
size_t PixelsOff(const Picture& picture, const Picture& reference, int tolerance, int* worst = nullptr);

// The real program run by a test with the test's environment, its storage folder under a home
// such as testsupport::TempStorage makes. Waits are bounded; a program still running when this
// ends is killed.
class RunningProgram {
public:
    static constexpr const char* kOpenGlLine = "\nOpenGL: ";

    RunningProgram(std::string binary, const std::string& home);
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    // Starts the program; its standard error goes to stderrPath when one is given. Fails the
    // test when it cannot be started.
    void Start(const std::string& stderrPath = {});
    // Starts it afresh and waits until its log holds readyLine and its window shows; the
    // pointer then rests in the window's corner, away from every button. The last run's log
    // goes first, so that its lines cannot pass for this run's.
    void Launch(const std::string& readyLine = kOpenGlLine);
    bool WaitForLog(const std::string& text, int seconds = 60) const;
    // Its visible window, once it shows (waiting up to 30 s); 0 when it does not.
    Window FindWindow();

    // Its storage folder, and a file in it.
    const std::string& Folder() const { return folder_; }
    std::string Storage(const std::string& name) const { return folder_ + "/" + name; }
    std::string Log() const;
    Window XWindow() const { return window_; }
    std::string WindowArg() const { return std::to_string(window_); }  // for xdotool
    void Key(const std::string& keys) const;

    // Asks it to quit the way a desktop does and returns its exit status (-1 when it did not
    // exit by itself within a minute).
    int Quit();
    // Waits, bounded, for it to end by itself: its exit status (-1 when a signal ended it), or
    // nothing when it still runs.
    std::optional<int> WaitForExit(int seconds = 30);
    void Kill();

private:
    std::vector<std::string> command_;
    std::string folder_;
    std::string prefix_;  // a Windows program's own Wine prefix
    bool serverKept_ = false;
    pid_t pid_ = -1;
    Window window_ = 0;
};

// A private Xvfb screen; Start waits until it accepts clients. Extra arguments go to Xvfb.
class PrivateDisplay {
public:
    bool Start(int width, int height, const std::vector<std::string>& extra = {});
    std::string Name() const { return name_; }  // ":N"
    ~PrivateDisplay();

private:
    pid_t pid_ = -1;
    std::string name_;
};

}  // namespace apptest
