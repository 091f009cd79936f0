// The rate and report dialog: what a choice sends, what each answer does to the dialog, the
// ratings and the toast, and pictures of both variants and of an error at two window sizes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "screens/RateReportDialog.h"
#include "tests/screens/ScreensFixture.h"
#include "tests/support/LoopbackServer.h"
#include "tests/ui/GlWindow.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "util/TaskQueue.h"

using testsupport::HttpRequest;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::Script;

namespace {

// Appended to the busy texts ("Saving", "Sending", "Removing") so each expectation spells the
// whole message the dialog shows while waiting.
const char* const kEllipsis = "\xE2\x80\xA6";

// A signed-in user (a plain token value of three parts counts as the token) and the API on a test server.
class RateReportTest : public ScreensFixture {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        config_ = testsupport::MakeTempDir();
        // The config folder and the account file both point into a fresh temporary folder, so the
        // account written below is the one these variables name, and each test starts from it.
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        setenv("TESSARON_ACCOUNT", (config_ + "/account.json").c_str(), 1);
        // The access token has three dot-separated parts, which the class comment says is enough
        // to count as a token; no sign-in server is involved.
        testsupport::WriteBytes(
            config_ + "/account.json",
            "{\"profile\":{\"sub\":\"auth0|0123456789abcdef01234567\",\"name\":\"Ada\","
            "\"nickname\":\"ada\",\"email\":\"ada@example.com\"},\"id_token\":\"id\","
            "\"access_token\":\"dialog.token.value\",\"refresh_token\":\"r\",\"expires_at\":4102444800}");
        // The dialogs here act on the first game, so every expected path uses "bloom" and every
        // toast names "Brick Bloom"; "drift" is there for the test that selects a second game.
        SetCatalog({MakeGame("bloom", "Brick Bloom"), MakeGame("drift", "Rock Drift")},
                   catalog::Status::Online);
    }
    // The server goes first, before the variables it relied on are cleared and the folder is
    // removed; the base fixture's reset comes last.
    void TearDown() override {
        server_.reset();
        unsetenv("TESSARON_API");
        unsetenv("TESSARON_ACCOUNT");
        unsetenv("XDG_CONFIG_HOME");
        testsupport::RemoveTree(config_);
        ScreensFixture::TearDown();
    }

    // Each call replaces the previous server, so a loop that calls it per case starts every case
    // with an empty request log; the API variable is set to the new server's "/api/" URL, which is
    // why the paths checked start with "/api/".
    void Serve(LoopbackServer::Handler handler) {
        server_ = std::make_unique<LoopbackServer>(std::move(handler));
        setenv("TESSARON_API", server_->Url("/api/").c_str(), 1);
    }
    // The dialog's answer comes back as a main-thread task, so each poll runs the queued tasks
    // before it tests the condition; the result is what the callers' ASSERT_TRUE checks.
    static bool RunUntil(const std::function<bool()>& done) {
        return testsupport::WaitUntil([&] {
            RunMainThreadTasks();
            return done();
        });
    }
    static bool Busy() { return Ui().busy; }

    std::string config_;
    std::unique_ptr<LoopbackServer> server_;
};

TEST_F(RateReportTest, ChosenStarsAreSavedShownAndThanked) {
    // Control ids 0 to 4 are the five stars. The server replies with the chosen count as "mine",
    // and the test checks the request body and the toast's singular or plural wording.
    struct Case {
        int32_t id;
        const char* body;
        const char* toast;
    } cases[] = {
        {0, R"({"stars":1})", "Thanks! You gave Brick Bloom 1 star."},
        {3, R"({"stars":4})", "Thanks! You gave Brick Bloom 4 stars."},
        {4, R"({"stars":5})", "Thanks! You gave Brick Bloom 5 stars."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toast);
        // For id 3, mine is 4: the reply carries "mine":4 and the Rate button below must show 4.
        const int mine = c.id + 1;
        Serve([mine](const HttpRequest&) -> Script {
            return Reply(200, R"({"rating":3.5,"ratings":8,"mine":)" + std::to_string(mine) + "}");
        });
        // Cleared so the "bloom" entry read below can only come from this case's answer.
        Details().ratings.clear();
        SetMode(UiMode::Rate, 4);
        // Picking a star sends at once, with no confirmation step, so the waiting message is
        // already set.
        ActivateFocused(c.id);
        EXPECT_EQ(Ui().message, std::string("Saving") + kEllipsis);
        // The colour used while waiting, which differs from the error colour checked in the error
        // test.
        EXPECT_EQ(RateReport().messageColour, 0xFF8F8CB3u);
        // The single request asserted below is what shows this second activation sent nothing.
        ActivateFocused(1);  // busy: ignored
        ASSERT_TRUE(RunUntil([] { return Ui().mode == UiMode::Catalog; }));

        // Exactly one request per case, since Serve made a new server for this case.
        ASSERT_EQ(server_->Requests().size(), 1u);
        EXPECT_EQ(server_->Requests()[0].path, "/api/games/bloom/rating");
        EXPECT_EQ(server_->Requests()[0].body, c.body);
        EXPECT_EQ(Ui().toast.text, c.toast);
        EXPECT_TRUE(Ui().message.empty());
        EXPECT_FALSE(Ui().busy);
        // The cached rating takes the server's average and count as they are (3.5 over 8), not a
        // local recount from the star just sent.
        const social::Rating rating = Details().ratings.at("bloom");
        EXPECT_DOUBLE_EQ(rating.average, 3.5);
        EXPECT_EQ(rating.count, 8);
        // The details' Rate button is found by its action; its label ends in the user's own count
        // from the reply's "mine".
        std::string rateLabel;
        for (const DetailButton& button : DetailButtons(CatalogView().games[0])) {
            if (button.action == DetailAction::Rate) rateLabel = button.label;
        }
        EXPECT_EQ(rateLabel, "Yours \xE2\x98\x85" + std::to_string(mine));
    }
}

TEST_F(RateReportTest, ReportsSendTheReasonsCode) {
    const char* codes[] = {"broken", "offensive", "copyright", "other"};
    for (int32_t id = 0; id < 4; ++id) {
        SCOPED_TRACE(codes[id]);
        Serve([](const HttpRequest&) -> Script { return Reply(200, "{}"); });
        SetMode(UiMode::Report, 0);
        ActivateFocused(id);
        EXPECT_FALSE(Busy()) << "a reason is confirmed before it is sent";
        // For "other", activating 61 next still sends, and the body then carries only the reason,
        // with no text member.
        EXPECT_EQ(Ui().focus, id == 3 ? 60 : 61)
            << "the text field for \"Something else\", else \"Send report\"";
        ActivateFocused(61);
        EXPECT_EQ(Ui().message, std::string("Sending") + kEllipsis);
        ASSERT_TRUE(RunUntil([] { return Ui().mode == UiMode::Catalog; }));
        ASSERT_EQ(server_->Requests().size(), 1u);
        EXPECT_EQ(server_->Requests()[0].path, "/api/games/bloom/report");
        // The reason goes as a fixed code, not the label the dialog shows.
        EXPECT_EQ(server_->Requests()[0].body, std::string("{\"reason\":\"") + codes[id] + "\"}");
        EXPECT_EQ(Ui().toast.text, "Thanks, we will review Brick Bloom.");
    }
}

// A 500 with a JSON error has its text passed through after the prefix; 401, 404 and 502 get fixed
// wording, and a non-JSON body is not shown.
TEST_F(RateReportTest, ErrorsStayInTheDialogWithTheirPrefix) {
    struct Case {
        UiMode mode;
        int status;
        const char* body;
        const char* message;
    } cases[] = {
        {UiMode::Rate, 500, R"({"error":"ratings are resting"})", "Could not save it: ratings are resting"},
        {UiMode::Rate, 401, "", "Could not save it: your session expired, please sign in again"},
        {UiMode::Report, 404, "", "Could not send it: this game is not in the catalog any more"},
        {UiMode::Report, 502, "<html>Bad Gateway</html>",
         "Could not send it: the server could not do it, please try later"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Serve([&](const HttpRequest&) -> Script { return Reply(c.status, c.body); });
        // Ratings and toast are emptied so the checks below show that a failed answer sets
        // neither.
        Details().ratings.clear();
        Ui().toast = Toast();
        SetMode(c.mode, 0);
        // A star is sent at once; a reason once confirmed.
        const int32_t send = c.mode == UiMode::Rate ? 2 : 61;
        // A report first needs a reason picked (2 here); 61 then confirms it.
        if (c.mode == UiMode::Report) ActivateFocused(2);
        ActivateFocused(send);
        // The dialog stays open on failure, so the wait is for the end of busy rather than for the
        // catalog.
        ASSERT_TRUE(RunUntil([] { return !Busy(); }));
        EXPECT_EQ(Ui().mode, c.mode);
        EXPECT_EQ(Ui().message, c.message);
        // The error colour, which replaces the waiting colour on failure.
        EXPECT_EQ(RateReport().messageColour, 0xFFFF7A7Au);
        EXPECT_TRUE(Details().ratings.empty());
        EXPECT_TRUE(Ui().toast.text.empty());
        // The same dialog can try again.
        ActivateFocused(send);
        EXPECT_TRUE(Busy());
        ASSERT_TRUE(RunUntil([] { return !Busy(); }));
    }
}

TEST_F(RateReportTest, AConfirmationGoesBackAndSomethingElseTakesWords) {
    Serve([](const HttpRequest&) -> Script { return Reply(200, "{}"); });
    SetMode(UiMode::Report, 0);
    // Reason 1 only opens its confirmation; nothing is sent yet.
    ActivateFocused(1);
    Navigate(NavAction::Back);
    EXPECT_EQ(Ui().mode, UiMode::Report) << "Back leaves the confirmation, not the dialog";
    // Focus comes back to the reason that was confirmed, not to the first control.
    EXPECT_EQ(Ui().focus, 1);
    // Reason 3 opens its text field; its own "Back" control, 62, returns focus to reason 3 in the
    // same way.
    ActivateFocused(3);
    ActivateFocused(62);  // "Back"
    EXPECT_EQ(Ui().focus, 3);
    ActivateFocused(3);
    // The field's text is reached through a pointer and typed into directly; the null check guards
    // against the field not existing.
    ASSERT_NE(RateReportFieldText(60), nullptr);
    *RateReportFieldText(60) = "The music \"stops\"";
    Navigate(NavAction::Confirm);  // Confirm in the text field sends
    ASSERT_TRUE(RunUntil([] { return Ui().mode == UiMode::Catalog; }));
    ASSERT_EQ(server_->Requests().size(), 1u);
    // The quotes typed into the field come out escaped in the JSON body.
    EXPECT_EQ(server_->Requests()[0].body, R"({"reason":"other","text":"The music \"stops\""})");
    EXPECT_EQ(Ui().toast.text, "Thanks, we will review Brick Bloom.");
    // Back in the catalog after the report stays in the catalog.
    Navigate(NavAction::Back);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
}

TEST_F(RateReportTest, AnOwnRatingCanBeRemoved) {
    // Only a DELETE succeeds; any other method gets 500, so a successful removal shows the dialog
    // used DELETE.
    Serve([](const HttpRequest& request) -> Script {
        if (request.method == "DELETE") return Reply(200, R"({"rating":2,"ratings":1,"mine":0})");
        return Reply(500, "{}");
    });
    // A stored rating that includes an own rating, so there is something to remove.
    Details().ratings["bloom"] = {3.5, 2, 5};
    SetMode(UiMode::Rate, 4);
    // Control 51 removes the own rating.
    ActivateFocused(51);
    EXPECT_EQ(Ui().message, std::string("Removing") + kEllipsis);
    ASSERT_TRUE(RunUntil([] { return Ui().mode == UiMode::Catalog; }));
    ASSERT_EQ(server_->Requests().size(), 1u);
    EXPECT_EQ(server_->Requests()[0].method, "DELETE");
    EXPECT_EQ(server_->Requests()[0].path, "/api/games/bloom/rating");
    // The server's answer replaces the cached entry: own rating 0 and count 1, as the reply gives
    // them.
    EXPECT_EQ(Details().ratings.at("bloom").mine, 0);
    EXPECT_EQ(Details().ratings.at("bloom").count, 1);
    EXPECT_EQ(Ui().toast.text, "Your rating of Brick Bloom was removed.");

    // With the own rating now 0, reopening and pressing 51 does nothing: not busy, and still one
    // request.
    SetMode(UiMode::Rate, 4);
    ActivateFocused(51);  // nothing left to remove
    EXPECT_FALSE(Busy());
    EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(RateReportTest, ClosingWhileWaitingStillTakesTheRating) {
    // The gate holds the server's thread inside the handler until the test opens it, so the answer
    // arrives only after the dialog has been closed and another opened.
    testsupport::Gate answer;
    Serve([&](const HttpRequest&) -> Script {
        answer.Wait();
        return Reply(200, R"({"rating":5,"ratings":1,"mine":5})");
    });
    SetMode(UiMode::Rate, 4);
    ActivateFocused(4);
    // The existing comment's point is checked at once: the mode is back to the catalog without
    // waiting for the answer.
    Navigate(NavAction::Back);  // closes even while busy
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    // Another dialog opens meanwhile; the late answer must not close it.
    SelectGame(1);
    SetMode(UiMode::Report, 0);
    // The generation counter is raised by hand so that the pending answer belongs to an older
    // generation than the dialog now open.
    ++RateReport().generation;
    answer.Open();
    // The late answer is still applied to "bloom": its rating is cached and its toast shown, while
    // the Report dialog opened meanwhile stays open.
    ASSERT_TRUE(RunUntil([] { return Details().ratings.count("bloom") == 1; }));
    EXPECT_EQ(Details().ratings.at("bloom").mine, 5);
    EXPECT_EQ(Ui().toast.text, "Thanks! You gave Brick Bloom 5 stars.");
    EXPECT_EQ(Ui().mode, UiMode::Report);
}

// A server that takes the request and never answers: the request's own time-out (20 s) ends
// the wait with the error, rather than "Saving…" forever.
TEST_F(RateReportTest, ASilentServerEndsInAnErrorAfterTheTimeOut) {
    // Shared between the handler on the server's thread and the guard below, so the gate lives as
    // long as either needs it.
    auto never = std::make_shared<testsupport::Gate>();
    struct OpenAtTheEnd {  // so the server's thread can end whatever the test's outcome
        std::shared_ptr<testsupport::Gate> gate;
        ~OpenAtTheEnd() { gate->Open(); }
    } openAtTheEnd{never};
    // The handler blocks until the guard opens the gate at the end of the test, long after the
    // client's own time-out.
    Serve([never](const HttpRequest&) -> Script {
        never->Wait();
        return Reply(200, "{}");
    });
    SetMode(UiMode::Rate, 4);
    ActivateFocused(4);
    ASSERT_TRUE(RunUntil([] { return !Busy(); })) << "still waiting after a minute";
    // The time-out ends in the dialog like any other failure, with the connection wording.
    EXPECT_EQ(Ui().mode, UiMode::Rate);
    EXPECT_EQ(Ui().message, "Could not save it: no connection to the server");
}

TEST_F(RateReportTest, CancelClosesWithoutAsking) {
    Serve([](const HttpRequest&) -> Script { return Reply(200, "{}"); });
    for (UiMode mode : {UiMode::Rate, UiMode::Report}) {
        // Control 50 is Cancel in both dialogs; it closes at once and sends nothing, as the empty
        // request log at the end shows.
        SetMode(mode, 50);
        ActivateFocused(50);
        EXPECT_EQ(Ui().mode, UiMode::Catalog);
    }
    // Focus 4 points past the last reason, ids 0 to 3, so activating it starts nothing.
    SetMode(UiMode::Report, 4);
    ActivateFocused(4);  // no fifth reason
    EXPECT_FALSE(Busy());
    EXPECT_TRUE(server_->Requests().empty());
}

// The dialogs drawn for real over the catalog, at the design size and at full HD.
class RateReportPictures : public ScreensFixture, public ::testing::WithParamInterface<std::pair<int, int>> {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        // The window size comes from the parameter; without a GL window the test is skipped rather
        // than failed.
        OPEN_GL_WINDOW_OR_SKIP(window_, GetParam().first, GetParam().second);
        // The window shares one context with every other picture test; a swap makes Mesa
        // take the window's new size for the back buffer.
        SDL_PumpEvents();
        SDL_GL_SwapWindow(SDL_GL_GetCurrentWindow());
        // Real fonts and the logo are loaded, because the pictures are compared with stored
        // images.
        ASSERT_NO_FATAL_FAILURE(LoadFontsAndLogo(TESSARON_ASSETS "/logo.png"));
        Game game = MakeGame("bloom", "Brick Bloom", "Arcade",
                             "Knock out walls of glowing bricks with a bouncing ball.");
        SetCatalog({game, MakeGame("drift", "Rock Drift", "Shooter")}, catalog::Status::Online);
        // The game has ratings to show but no own rating.
        Details().ratings["bloom"] = {4.2, 12, 0};
    }
    // Draws one full frame at the window's size and reads the pixels back.
    Picture Draw() {
        BeginFrame(GetParam().first, GetParam().second);
        DrawScreen();
        return window_.Read();
    }
    // The file name includes the width, so each window size is compared with its own stored
    // picture.
    std::string Name(const std::string& what) const {
        return "screens/" + what + "_" + std::to_string(GetParam().first) + ".png";
    }
    GlWindow window_;
};

TEST_P(RateReportPictures, RateWithTheFourthStarFocused) {
    SetMode(UiMode::Rate, 3);
    // The last argument is the allowed difference passed to the comparison.
    ExpectMatchesFixture(Draw(), Name("rate_fourth_star"), 8);
    // Five stars in a row and "Cancel", all of them controls.
    ASSERT_EQ(Ui().controls.size(), 6u);
    // The fifth star is expected at x 608 (352 + 4 × 64) at both window sizes.
    EXPECT_FLOAT_EQ(Ui().controls[4].x, 352 + 4 * 64);
    // Cancel comes after the five stars with id 50, the same id CancelClosesWithoutAsking
    // activates.
    EXPECT_EQ(Ui().controls[5].id, 50);
}

TEST_P(RateReportPictures, ReportWithAHoveredReason) {
    SetMode(UiMode::Report, 0);
    // The pointer must count as used for the hover to be drawn; the position is in the coordinates
    // the dialog lays out in.
    Ui().pointerUsed = true;
    Ui().pointerX = 500, Ui().pointerY = 300;  // over the third reason
    ExpectMatchesFixture(Draw(), Name("report"), 8);
}

TEST_P(RateReportPictures, AnErrorUnderTheStars) {
    SetMode(UiMode::Rate, 50);  // "Cancel" focused: every star dark, no label
    Ui().message = "Could not save it: the server could not do it, please try later";
    // The message and its colour are set directly, so no server is needed to draw the error state.
    RateReport().messageColour = colours::kError;
    ExpectMatchesFixture(Draw(), Name("rate_error"), 8);
}

// Tests are named by width, such as 1024 and 1920, matching the picture file names.
INSTANTIATE_TEST_SUITE_P(Sizes, RateReportPictures,
                         ::testing::Values(std::make_pair(1024, 576), std::make_pair(1920, 1080)),
                         [](const auto& info) { return std::to_string(info.param.first); });

}  // namespace
