// The account through the real program window, driven with xdotool against the project's
// sign-in server on loopback (a scripted stand-in when the build has none): create an account
// in the dialog, see the toast, quit, start again still signed in, and sign out.
// Before Xlib, whose Bool macro would break the JSON value's kinds.
#include "util/Json.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "tests/app/ProgramWindow.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SigninProcess.h"
#include "tests/support/TestEnv.h"
#include "util/BuildSettings.h"
#include "util/Encoding.h"
#include "util/Files.h"

namespace {

using apptest::Shell;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::Script;

constexpr uint32_t kDialogFill = 0x17152B;

std::string Base64Url(const std::string& text) {
    return util::Base64(text.data(), text.size(), true);
}

bool Near(uint32_t colour, uint32_t expected, int tolerance) {
    for (int shift = 0; shift <= 16; shift += 8) {
        const int a = (colour >> shift) & 0xFF, b = (expected >> shift) & 0xFF;
        if (std::abs(a - b) > tolerance) return false;
    }
    return true;
}

bool Eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 400; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// A stand-in sign-in server that keeps the account made through it in memory.
class ScriptedSignIn {
public:
    ScriptedSignIn()
        : server_([this](const HttpRequest& request) -> Script {
              if (request.path == "/dbconnections/signup") {
                  bool ok = false;
                  const util::Json body = util::ParseJson(request.body, ok);
                  std::lock_guard<std::mutex> hold(lock_);
                  email_ = body["email"].text;
                  name_ = body["name"].text;
                  password_ = body["password"].text;
                  return HttpReply{200, "{\"email\":" + util::JsonQuote(email_) + "}"};
              }
              if (request.path == "/oauth/token") {
                  std::lock_guard<std::mutex> hold(lock_);
                  if (email_.empty() ||
                      request.body.find("&password=" + util::UrlEncode(password_) + "&") == std::string::npos)
                      return HttpReply{403,
                                       "{\"error\":\"invalid_grant\",\"error_description\":\"Wrong email or "
                                       "password.\"}"};
                  const std::string claims =
                      "{\"iss\":" + util::JsonQuote(server_.Url("/")) +
                      ",\"aud\":" + util::JsonQuote(util::build::kClientId) +
                      ",\"sub\":\"auth0|0123456789abcdef01234567\",\"name\":" + util::JsonQuote(name_) +
                      ",\"nickname\":\"ann\",\"email\":" + util::JsonQuote(email_) + "}";
                  const std::string idToken =
                      Base64Url("{\"alg\":\"RS256\"}") + "." + Base64Url(claims) + ".sig";
                  return HttpReply{200, "{\"access_token\":\"a.b.c\",\"refresh_token\":\"r\",\"id_token\":" +
                                            util::JsonQuote(idToken) + ",\"expires_in\":86400}"};
              }
              return HttpReply{404, "{}"};
          }) {}
    std::string Base() const { return server_.Url(""); }

private:
    std::mutex lock_;
    std::string email_, name_, password_;
    testsupport::LoopbackServer server_;
};

class AccountWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display for the program window";
        ASSERT_TRUE(screen.Start(1280, 720)) << "Xvfb did not start";
        setenv("DISPLAY", screen.Name().c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("TESSARON_LOG_FIRST_FRAME", "1", 1);
        setenv("TESSARON_CATALOG", "http://127.0.0.1:9/", 1);
        setenv("TESSARON_API", "http://127.0.0.1:9/", 1);  // ratings and events stay on this machine
        config = testsupport::MakeTempDir();
        setenv("XDG_CONFIG_HOME", config.c_str(), 1);
#ifdef SIGNIN_BINARY
        ASSERT_TRUE(signin.Start(SIGNIN_BINARY, config, util::build::kClientId, util::build::kApiAudience));
#endif
        setenv("TESSARON_SIGNIN", signin.Base().c_str(), 1);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        program.Kill();
        if (display) XCloseDisplay(display);
#ifdef SIGNIN_BINARY
        signin.Stop();
#endif
        for (const char* name : {"TESSARON_LOG_FIRST_FRAME", "TESSARON_CATALOG", "TESSARON_API",
                                 "TESSARON_SIGNIN", "XDG_CONFIG_HOME"})
            unsetenv(name);
        testsupport::RemoveTree(config);
    }

    std::filesystem::path Folder() const {
        return std::filesystem::path(storage.Home()) / "Tessaron";
    }
    std::string LogText() const {
        return program.Log();
    }
    std::string AccountText() const {
        return util::ReadText((Folder() / "account.json").string());
    }

    void Launch() {
        program.Launch("first frame after");
    }
    void Key(const std::string& keys) {
        Shell("xdotool key --delay 80 --window " + program.WindowArg() + " " + keys);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    void Type(const std::string& text) {
        Shell("xdotool type --delay 40 --window " + program.WindowArg() + " '" + text + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    uint32_t At(float x, float y) {
        return apptest::ReadDesignPixel(display, program.XWindow(), x, y);
    }
    // The top bar's account item: up from the strip lands on "Phone joystick", one to its right.
    void OpenAccountDialog() {
        Key("Up Right Return");
    }

    apptest::PrivateDisplay screen;
    testsupport::TempStorage storage;
#ifdef SIGNIN_BINARY
    testsupport::SigninProcess signin;
#else
    ScriptedSignIn signin;
#endif
    std::string config;
    apptest::RunningProgram program{TESSARON_BINARY, storage.Home()};
    Display* display = nullptr;
};

TEST_F(AccountWindow, CreateAnAccountStaySignedInAndSignOut) {
    ASSERT_NO_FATAL_FAILURE(Launch());
    Key("Escape");  // the controls hint of a first start
    OpenAccountDialog();
    // The sign-in page: its box reaches up to y 98.
    ASSERT_TRUE(Eventually([this] { return At(240, 110) == kDialogFill; })) << std::hex << At(240, 110);

    // To the create page: the email field has the focus; down to the password, down to the
    // nearest button below ("Forgot?"), left to "Create account".
    Key("Down Down Left Return");
    ASSERT_TRUE(Eventually([this] { return At(240, 80) == kDialogFill; }));  // the create page reaches y 68
    Type("Ann Example");
    Key("Return");
    Type("ann@example.com ");
    Key("Return");
    Type("correct horse");
    Key("Return");

    ASSERT_TRUE(Eventually([this] { return !AccountText().empty(); })) << LogText();
    EXPECT_NE(AccountText().find("\"email\":\"ann@example.com\""), std::string::npos) << AccountText();
    EXPECT_NE(AccountText().find("\"name\":\"Ann Example\""), std::string::npos);
    // The dialog closed and the toast "Signed in as Ann Example." shows at the bottom.
    EXPECT_TRUE(Eventually([this] {
        return At(240, 110) != kDialogFill && Near(At(512, 541), 0x221F45, 16);
    })) << std::hex
        << At(512, 541);
    EXPECT_EQ(program.Quit(), 0);

    // A new start is still signed in: the dialog opens on the signed-in page (top at y 148).
    ASSERT_NO_FATAL_FAILURE(Launch());
    Key("Escape");  // the controls hint shows on every start until it is turned off
    OpenAccountDialog();
    ASSERT_TRUE(Eventually([this] { return At(240, 160) == kDialogFill; }));
    EXPECT_NE(At(240, 120), kDialogFill);
    // From "Close", two to the left is "Sign out".
    Key("Left Left Return");
    EXPECT_TRUE(Eventually([this] { return !std::filesystem::exists(Folder() / "account.json"); }));
    EXPECT_TRUE(Eventually([this] { return At(240, 160) != kDialogFill; }));
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
