// Ratings and memory cards through the real program window, with every server local: the demo
// catalog on nginx, the project's sign-in and API servers on loopback (data in a temporary
// folder). An account is made in the dialog, Brick Bloom is rated and played until its high
// score lands on the card, the card reaches the account, a fresh storage folder gets it back,
// and deleting the account in the dialog removes the user from both servers.
// Before Xlib, whose Bool macro would break the JSON value's kinds.
#include "util/Json.h"

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ProgramWindow.h"
#include "tests/server/api/ApiProcess.h"
#include "tests/support/Nginx.h"
#include "tests/support/SigninProcess.h"
#include "tests/support/TestEnv.h"
#include "util/BuildSettings.h"
#include "util/Files.h"

namespace {

using apptest::Shell;

constexpr uint32_t kDialogFill = 0x17152B;
// The demo games' score table on the card starts with "SCOR" as a little-endian word.
const std::string kScoreMagic = "ROCS";

bool Eventually(const std::function<bool()>& done, int seconds = 60) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < limit) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return done();
}

// An HTTP exchange through curl: the status code, and the body in a file.
int Curl(const std::string& options, const std::string& url, const std::string& bodyFile) {
    const std::string code =
        Shell("curl -s -m 10 -o '" + bodyFile + "' -w '%{http_code}' " + options + " '" + url + "'");
    return code.empty() ? 0 : std::atoi(code.c_str());
}

class AccountPlay : public ::testing::Test {
protected:
    void SetUp() override {
        if (Shell("command -v xdotool").empty() || Shell("command -v Xvfb").empty() ||
            Shell("command -v curl").empty())
            GTEST_SKIP() << "xdotool, Xvfb or curl is missing";
        work = testsupport::MakeTempDir();
        site = std::make_unique<testsupport::Nginx>(ACCOUNT_DEMO_CATALOG);
        if (!site->Running()) GTEST_SKIP() << "nginx is missing or did not start";

        secretFile = work + "/admin-secret";
        std::ofstream(secretFile) << "an admin secret for this test only\n";
        std::filesystem::permissions(
            secretFile, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
        ASSERT_TRUE(signin.Start(SIGNIN_BINARY, work, util::build::kClientId, util::build::kApiAudience,
                                 {"--admin-secret-file", secretFile}))
            << "the sign-in server did not start";
        api = std::make_unique<apitest::ApiProcess>(
            std::vector<std::string>{"--database", work + "/api.sqlite", "--issuer", signin.Base() + "/",
                                     "--audience", util::build::kApiAudience, "--catalog",
                                     site->Url() + "catalog.json", "--admin-secret-file", secretFile});
        ASSERT_TRUE(api->Running()) << "the API server did not start";
        // The API server reads the catalog at start: ratings wait for it.
        ASSERT_TRUE(
            Eventually([this] { return Curl("", api->Base() + "games", work + "/games.json") == 200; }));

        ASSERT_TRUE(screen.Start(1280, 720)) << "Xvfb did not start";
        setenv("DISPLAY", screen.Name().c_str(), 1);
        setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        setenv("TESSARON_LOG_FIRST_FRAME", "1", 1);
        setenv("TESSARON_NO_RELAY", "1", 1);
        setenv("TESSARON_CATALOG", site->Url().c_str(), 1);
        setenv("TESSARON_SIGNIN", signin.Base().c_str(), 1);
        setenv("TESSARON_API", api->Base().c_str(), 1);
        // Outside the storage folder, so that the account outlives its removal.
        setenv("TESSARON_ACCOUNT", apptest::ProgramPath(work + "/account.json").c_str(), 1);
        setenv("XDG_CONFIG_HOME", work.c_str(), 1);
        display = XOpenDisplay(nullptr);
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (program.XWindow()) Shell("xdotool keyup --window " + WindowId() + " Left 2>/dev/null");
        program.Kill();
        if (display) XCloseDisplay(display);
        api.reset();
        signin.Stop();
        site.reset();
        for (const char* name : {"TESSARON_LOG_FIRST_FRAME", "TESSARON_NO_RELAY", "TESSARON_CATALOG",
                                 "TESSARON_SIGNIN", "TESSARON_API", "TESSARON_ACCOUNT", "XDG_CONFIG_HOME"})
            unsetenv(name);
        if (!work.empty()) testsupport::RemoveTree(work);
    }

    std::filesystem::path Folder() const { return program.Folder(); }
    std::string LogText() const { return util::ReadText((Folder() / "log.txt").string()); }
    std::string CardBytes() const { return util::ReadText((Folder() / "saves/bricks.p32.memc").string()); }
    std::string AccountText() const { return util::ReadText(work + "/account.json"); }
    util::Json Profile() const {
        bool ok = false;
        return util::ParseJson(AccountText(), ok)["profile"];
    }
    // An access token of the user's own, from the sign-in server: the program keeps its tokens
    // sealed in the account file. Empty when the sign-in is refused; status gets the code.
    std::string SignInToken(int* status = nullptr) {
        const std::string file = work + "/token.json";
        const int code = Curl(
            std::string("--data-urlencode 'grant_type=http://auth0.com/oauth/grant-type/password-realm'") +
                " --data-urlencode 'client_id=" + util::build::kClientId + "'" +
                " --data-urlencode 'realm=" + util::build::kSigninConnection + "'" +
                " --data-urlencode 'username=ann@example.com' --data-urlencode 'password=correct horse'" +
                " --data-urlencode 'scope=openid profile email offline_access'" +
                " --data-urlencode 'audience=" + util::build::kApiAudience + "'",
            signin.Base() + "/oauth/token", file);
        if (status) *status = code;
        bool ok = false;
        return code == 200 ? util::ParseJson(util::ReadText(file), ok)["access_token"].Text() : "";
    }
    std::string Bearer(const std::string& token) const { return "-H 'Authorization: Bearer " + token + "'"; }
    // The API server's GET games answer, as the signed-in user sees it.
    util::Json Games(const std::string& token) {
        const std::string file = work + "/games.json";
        if (Curl(Bearer(token), api->Base() + "games", file) != 200) return {};
        bool ok = false;
        return util::ParseJson(util::ReadText(file), ok)["games"];
    }
    // The account's copy of the card, inflated; the status code of the answer.
    int AccountCard(const std::string& token, std::string& bytes) {
        const std::string file = work + "/card.gz";
        const int status = Curl(Bearer(token), api->Base() + "cards/bricks", file);
        bytes = status == 200 && Shell("gunzip -c '" + file + "' > '" + file + ".raw' && echo ok") == "ok\n"
                    ? util::ReadText(file + ".raw")
                    : "";
        return status;
    }

    void Launch() { program.Launch("first frame after"); }
    void Key(const std::string& keys) {
        Shell("xdotool key --delay 80 --window " + WindowId() + " " + keys);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    void Type(const std::string& text) {
        Shell("xdotool type --delay 40 --window " + WindowId() + " '" + text + "'");
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
    }
    uint32_t At(float x, float y) { return apptest::ReadDesignPixel(display, program.XWindow(), x, y); }
    std::string WindowId() const { return program.WindowArg(); }
    size_t GameStarts() const {
        size_t count = 0;
        const std::string log = LogText();
        for (size_t at = log.find("\ngame "); at != std::string::npos; at = log.find("\ngame ", at + 1))
            ++count;
        return count;
    }

    // Brick Bloom is the strip's second game. Its primary button downloads it and then plays it;
    // a press while the download ends may land on "Cancel", so presses repeat until it runs.
    void DownloadAndPlayBricks() {
        const size_t before = GameStarts();
        Key("Right Return");
        ASSERT_TRUE(Eventually([this] { return std::filesystem::exists(Folder() / "roms/bricks.sha"); }, 120))
            << LogText();
        ASSERT_TRUE(Eventually(
            [&] {
                if (GameStarts() > before) return true;
                Key("Return");
                return Eventually([&] { return GameStarts() > before; }, 5);
            },
            120))
            << LogText();
    }

    testsupport::TempStorage storage;
    std::string work, secretFile;
    std::unique_ptr<testsupport::Nginx> site;
    testsupport::SigninProcess signin;
    std::unique_ptr<apitest::ApiProcess> api;
    apptest::PrivateDisplay screen;
    Display* display = nullptr;
    apptest::RunningProgram program{TESSARON_BINARY, storage.Home()};
};

TEST_F(AccountPlay, RateAndPlayThenTheCardFollowsTheAccountUntilItIsDeleted) {
    // Sign up through the dialog: the top bar's account item, its create page, three fields.
    ASSERT_NO_FATAL_FAILURE(Launch());
    Key("Escape");  // the controls hint of a first start
    Key("Up Right Return");
    ASSERT_TRUE(Eventually([this] { return At(240, 110) == kDialogFill; })) << std::hex << At(240, 110);
    Key("Down Down Left Return");
    ASSERT_TRUE(Eventually([this] { return At(240, 80) == kDialogFill; }));
    Type("Ann Example");
    Key("Return");
    Type("ann@example.com ");
    Key("Return");
    Type("correct horse");
    Key("Return");
    ASSERT_TRUE(Eventually([this] { return !AccountText().empty(); })) << LogText();
    ASSERT_TRUE(Eventually([this] { return At(240, 110) != kDialogFill; }));
    const std::string sub = Profile()["sub"].Text();
    ASSERT_FALSE(sub.empty()) << AccountText();
    const std::string token = SignInToken();
    ASSERT_FALSE(token.empty()) << util::ReadText(work + "/token.json");

    // Rate Brick Bloom 4 stars from its details, before it is downloaded: down from the strip
    // to "Download", two right to "★ Rate"; the dialog opens on the fifth star.
    Key("Down Right Down Right Right Return");
    Key("Left Return");
    ASSERT_TRUE(Eventually([&] { return Games(token)["bricks"]["mine"].Int() == 4; }))
        << util::ReadText(work + "/games.json") << "\n"
        << LogText();
    const util::Json rated = Games("")["bricks"];
    EXPECT_DOUBLE_EQ(rated["rating"].number, 4.0);
    EXPECT_EQ(rated["ratings"].Int(), 1);
    EXPECT_TRUE(rated["mine"].IsNull()) << "an anonymous read shows no own stars";

    // Play: A leaves the title and serves; with Left held the paddle leaves the ball, so three
    // lost balls end the game and its score enters the table on the card.
    Key("Up Left");  // back to the strip's first game, where a fresh start has it
    ASSERT_NO_FATAL_FAILURE(DownloadAndPlayBricks());
    ASSERT_TRUE(Eventually(
        [this] {
            Shell("xdotool keyup --window " + WindowId() + " Left");
            Key("x");
            Shell("xdotool keydown --window " + WindowId() + " Left");
            return Eventually([this] { return CardBytes().find(kScoreMagic) != std::string::npos; }, 3);
        },
        240))
        << "no high score on the card";
    Shell("xdotool keyup --window " + WindowId() + " Left");
    Key("Escape");  // ends the session: the card goes to the account

    std::string uploaded;
    ASSERT_TRUE(Eventually([&] { return AccountCard(token, uploaded) == 200; }, 60)) << LogText();
    const std::string card = CardBytes();
    ASSERT_NE(card.find(kScoreMagic), std::string::npos);
    EXPECT_TRUE(uploaded == card) << uploaded.size() << " bytes uploaded, " << card.size() << " on the card";
    EXPECT_EQ(program.Quit(), 0);

    // A fresh storage folder, still signed in: the download and first start bring the card back.
    testsupport::RemoveTree(Folder().string());
    ASSERT_FALSE(std::filesystem::exists(Folder()));
    ASSERT_NO_FATAL_FAILURE(Launch());
    Key("Escape");  // the controls hint again, as on any first start
    ASSERT_NO_FATAL_FAILURE(DownloadAndPlayBricks());
    EXPECT_TRUE(Eventually([&] { return CardBytes() == card; }, 30))
        << CardBytes().size() << " bytes restored";
    Key("Escape");

    // Delete the account: up to the top bar's account item; from "Close", one left is
    // "Delete account", which asks to be selected again.
    Key("Up Up Right Return");
    ASSERT_TRUE(Eventually([this] { return At(240, 160) == kDialogFill; }));
    Key("Left Return");
    Key("Return");
    ASSERT_TRUE(Eventually([this] { return !std::filesystem::exists(work + "/account.json"); })) << LogText();
    std::string left;
    EXPECT_EQ(AccountCard(token, left), 404);
    EXPECT_TRUE(Games("")["bricks"].IsNull()) << util::ReadText(work + "/games.json");
    int status = 0;
    EXPECT_EQ(SignInToken(&status), "");
    EXPECT_EQ(status, 403) << util::ReadText(work + "/token.json");
    EXPECT_EQ(Curl("-X DELETE -H 'Authorization: Bearer an admin secret for this test only'",
                   signin.Base() + "/admin/users/" + sub, work + "/admin.json"),
              404)
        << "the sign-in server still knows " << sub;
    EXPECT_EQ(program.Quit(), 0);
}

}  // namespace
