// A phone as a joystick, end to end: the real tessaron on a private Xvfb screen against the demo
// catalog on a local nginx, its pad server kept on loopback, and headless Chromium as the phone
// (tests/app/phone_browser.py). Ctrl+J opens the phone screen and starts the server, the browser
// loads the pad page from it and takes P1, a demo game is downloaded and started from its
// details, and a touch on the phone's D-pad moves the player.
// gtest and the WebSocket client first: Xlib defines macros (None, Status) that clash with
// their names.
#include <gtest/gtest.h>

#include "tests/support/WebSocketClient.h"
#include "util/Json.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stb/stb_image.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ProgramWindow.h"
#include "tests/support/Nginx.h"
#include "tests/support/TestEnv.h"
#include "util/Files.h"

extern char** environ;

namespace {

using apptest::Eventually;
using apptest::PaddleX;
using apptest::PictureMatch;
using apptest::Rgb;
using apptest::Shell;
using apptest::Shot;

void Sleep(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// The browser phone as a child process, one command and one answer a line.
class BrowserPhone {
public:
    bool Start() {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(PHONE_BROWSER), nullptr};
        const bool spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        toChild_ = in[1];
        fromChild_ = out[0];
        return spawned;
    }
    ~BrowserPhone() {
        if (toChild_ >= 0) {
            Send("quit");
            close(toChild_);
        }
        if (pid_ > 0) {
            // Chromium takes a moment to shut down; past that, it is ended.
            for (int i = 0; i < 100 && waitpid(pid_, nullptr, WNOHANG) == 0; ++i) Sleep(50);
            if (waitpid(pid_, nullptr, WNOHANG) == 0) {
                kill(pid_, SIGKILL);
                waitpid(pid_, nullptr, 0);
            }
        }
        if (fromChild_ >= 0) close(fromChild_);
    }
    // The next line the phone writes; empty when none came in time.
    std::string ReadLine(int seconds = 60) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            const size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                std::string line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                limit - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            pollfd ready{fromChild_, POLLIN, 0};
            if (poll(&ready, 1, int(left.count())) <= 0) return {};
            char chunk[512];
            const ssize_t got = read(fromChild_, chunk, sizeof chunk);
            if (got <= 0) return {};
            buffer_.append(chunk, size_t(got));
        }
    }
    std::string Ask(const std::string& command) {
        Send(command);
        return ReadLine();
    }

private:
    void Send(const std::string& line) {
        const std::string text = line + "\n";
        if (write(toChild_, text.data(), text.size()) < 0) return;
    }

    pid_t pid_ = -1;
    int toChild_ = -1, fromChild_ = -1;
    std::string buffer_;
};

constexpr Rgb kPhoneOutline{0x8F, 0x8C, 0xB3}, kFreeSlot{0x14, 0x12, 0x28}, kTakenSlot{0x1E, 0x1C, 0x3A},
    kReady{0x59, 0xD3, 0xA8};

class PhoneJoystick : public ::testing::Test {
protected:
    void SetUp() override {
        if (Shell("command -v xdotool").empty() || Shell("command -v Xvfb").empty())
            GTEST_SKIP() << "xdotool or Xvfb is missing";
        phone = std::make_unique<BrowserPhone>();
        ASSERT_TRUE(phone->Start());
        const std::string first = phone->ReadLine();
        if (first.starts_with("SKIP")) GTEST_SKIP() << first;
        ASSERT_EQ(first, "ready");

        ASSERT_TRUE(screen.Start(1920, 1080));
        setenv("DISPLAY", screen.Name().c_str(), 1);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
        ASSERT_FALSE(data.empty());
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        setenv("TESSARON_API", "http://127.0.0.1:9/", 1);  // nothing leaves the machine
        setenv("TESSARON_PAD_LISTEN", "127.0.0.1", 1);
        setenv("TESSARON_NO_RELAY", "1", 1);
        site = std::make_unique<testsupport::Nginx>(PHONE_DEMO_CATALOG);
        ASSERT_TRUE(site->Running());
        setenv("TESSARON_CATALOG", site->Url().c_str(), 1);
    }
    void TearDown() override {
        phone.reset();
        program.Kill();
        if (display) XCloseDisplay(display);
    }

    template <typename Check>
    bool Shows(Check check, int seconds = 60) {
        return Eventually(
            [&] {
                shot.picture = apptest::ReadWindow(display, program.XWindow());
                return check(shot);
            },
            seconds);
    }

    // Saves a capture for a failure message and returns where it went.
    static std::string Keep(const Shot& capture, const std::string& name) {
        const std::string path = testsupport::MakeTempDir() + "/" + name;
        apptest::SavePng(capture.picture, path);
        return path;
    }

    // The port of the server that holds this key: the one that takes its WebSocket.
    static int PadPort(const std::string& key) {
        for (int port = 8732; port <= 8741; ++port) {
            testsupport::WebSocketClient probe;
            if (probe.Open(uint16_t(port), "/ws?k=" + key)) return port;
        }
        return 0;
    }

    std::unique_ptr<BrowserPhone> phone;
    apptest::PrivateDisplay screen;
    testsupport::TempStorage storage;
    const std::string data = storage.Home();
    std::unique_ptr<testsupport::Nginx> site;
    apptest::RunningProgram program{TESSARON_BINARY, data};
    Display* display = nullptr;
    Shot shot;
};

TEST_F(PhoneJoystick, APhoneJoinsFromTheScreenAndMovesThePlayer) {
    program.Launch();
    program.Key("Escape");  // the controls hint of a first start

    // Ctrl+J: the screen opens, with its help first when this machine has a pairing address;
    // past the help, four free slots. The server starts and says so on disk.
    program.Key("ctrl+j");
    auto mainPage = [](const Shot& s) { return s.CountNear(340, 342, 120, 30, kFreeSlot, 2) > 3000; };
    auto helpPage = [](const Shot& s) { return s.CountNear(276, 120, 2, 40, kPhoneOutline, 6) == 80; };
    ASSERT_TRUE(Shows([&](const Shot& s) { return mainPage(s) || helpPage(s); }, 30))
        << "the phone screen did not open, see " << Keep(shot, "phone-screen.png");
    if (helpPage(shot)) {
        program.Key("Return");  // "Show the QR code"
        ASSERT_TRUE(Shows(mainPage, 10)) << "no slots after the help, see " << Keep(shot, "phone-screen.png");
    }
    std::string stateText;
    ASSERT_TRUE(Eventually([&] {
        stateText = util::ReadText(program.Storage("phonepad.json"));
        return stateText.find("\"on\":true") != std::string::npos;
    })) << stateText;
    bool parsed = false;
    const std::string key = util::ParseJson(stateText, parsed)["key"].Text();
    ASSERT_TRUE(parsed) << stateText;
    const int port = PadPort(key);
    ASSERT_NE(port, 0) << "no pad server takes the key " << key;
    EXPECT_TRUE(testsupport::ListensOnLoopbackOnly(port));

    // The browser loads the pad page from the program and takes the first slot, which the
    // screen shows taken.
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/#" + key;
    ASSERT_EQ(phone->Ask("open " + url), "P1") << program.Log();
    ASSERT_TRUE(Shows([](const Shot& s) { return s.CountNear(340, 342, 120, 30, kTakenSlot, 6) > 3000; }, 10))
        << "the screen does not show the phone in P1, see " << Keep(shot, "phone-screen.png");

    // Brick Bloom, downloaded and started from its details with the keyboard.
    program.Key("Escape");
    program.Key("Right");
    program.Key("Return");
    ASSERT_TRUE(Eventually([&] { return util::FileSize(program.Storage("roms/bricks.p32.zip")) > 0; }));
    ASSERT_TRUE(Shows([](const Shot& s) { return s.CountNear(78, 443, 300, 16, kReady, 16) > 150; }))
        << "the game is not shown as downloaded";
    program.Key("Return");
    ASSERT_TRUE(Eventually([&] { return program.Log().find("\ngame ") != std::string::npos; }))
        << program.Log();
    int w = 0, h = 0, channels = 0;
    uint8_t* cover = stbi_load((std::string(PHONE_DEMO_CATALOG) + "/images/bricks-cover.png").c_str(), &w, &h,
                               &channels, 4);
    ASSERT_NE(cover, nullptr);
    const std::vector<uint8_t> title(cover, cover + size_t(w) * h * 4);
    stbi_image_free(cover);
    ASSERT_TRUE(Shows([&](const Shot& s) { return PictureMatch(s, title) > 0.97; }, 30))
        << "no title screen: match " << PictureMatch(shot, title);

    // The phone's Start begins the game; the paddle waits in the middle.
    ASSERT_EQ(phone->Ask("tap btnStart"), "ok");
    ASSERT_TRUE(Shows([](const Shot& s) { return PaddleX(s) > 250 && PaddleX(s) < 390; }, 20))
        << "the phone's Start did not begin the game: paddle at " << PaddleX(shot);
    const double before = PaddleX(shot);

    // Left held on the phone's D-pad slides the paddle towards the wall.
    ASSERT_EQ(phone->Ask("press btnLeft"), "ok");
    EXPECT_TRUE(Shows([&](const Shot& s) { return PaddleX(s) >= 0 && PaddleX(s) < before - 100; }, 10))
        << "the paddle stayed at " << PaddleX(shot) << " from " << before;
    ASSERT_EQ(phone->Ask("release"), "ok");

    program.Key("Escape");
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
