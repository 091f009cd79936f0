// The account dialog and the sign-in prompt driven through the real activation and navigation
// code, against a scripted sign-in server on loopback; results come back through the
// main-thread queue as in the program.
#include <gtest/gtest.h>

#include <atomic>

#include "account/Account.h"
#include "account/AccountFile.h"
#include "screens/AccountDialog.h"
#include "tests/screens/ScreensFixture.h"
#include "tests/support/LoopbackServer.h"
#include "ui/Renderer.h"
#include "util/BuildSettings.h"
#include "util/Encoding.h"
#include "util/Json.h"
#include "util/TaskQueue.h"

namespace {

using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::Script;

// Passing true makes util::Base64 produce the URL-safe form, which the id token's dot-separated
// parts use.
std::string Base64Url(const std::string& text) {
    return util::Base64(text.data(), text.size(), true);
}

// Resets the global dialog state, isolates the config directory, and starts a loopback server
// standing in for both the sign-in service and the program's API, with environment variables
// pointing the code at it.
class AccountDialogTest : public ScreensFixture {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        // AccountDialog() returns shared state that outlives a test, so it is reset both here and
        // in TearDown to keep tests independent.
        AccountDialog() = AccountDialogState();
        config_ = testsupport::MakeTempDir();
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        // The handler answers by path alone. A token request succeeds only when the form body
        // holds password=right-password; any other gets 403 with an error_description that the
        // dialog shows word for word.
        server_ = std::make_unique<testsupport::LoopbackServer>([this](const HttpRequest& request) -> Script {
            if (request.path == "/oauth/token" &&
                request.body.find("password=right-password") != std::string::npos)
                return HttpReply{200, TokenAnswer()};
            if (request.path == "/oauth/token")
                return HttpReply{
                    403, "{\"error\":\"invalid_grant\",\"error_description\":\"Wrong email or password.\"}"};
            if (request.path == "/dbconnections/change_password") return HttpReply{200, "\"sent\""};
            // The program's server, deleting the account.
            if (request.path == "/api/account" && request.method == "DELETE")
                return deleteWorks_ ? HttpReply{200, "{}"} : HttpReply{503, "<html>busy</html>"};
            return HttpReply{404, "{}"};
        });
        // Both URLs include the server's port, so they can only be set once the server is running.
        setenv("TESSARON_SIGNIN", server_->Url("").c_str(), 1);
        setenv("TESSARON_API", server_->Url("/api/").c_str(), 1);
    }
    void TearDown() override {
        // The server goes first, then the environment is restored and the config directory
        // removed.
        server_.reset();
        unsetenv("TESSARON_SIGNIN");
        unsetenv("TESSARON_API");
        unsetenv("XDG_CONFIG_HOME");
        testsupport::RemoveTree(config_);
        AccountDialog() = AccountDialogState();
        ScreensFixture::TearDown();
    }

    // The id token is three dot-separated parts: an empty header, the claims, and a placeholder
    // signature. The issuer is the loopback URL and the audience is the build's client id; the
    // name claim is what the toast and the top bar show after signing in.
    std::string TokenAnswer() const {
        const std::string claims = "{\"iss\":" + util::JsonQuote(server_->Url("/")) +
                                   ",\"aud\":" + util::JsonQuote(util::build::kClientId) +
                                   ",\"sub\":\"auth0|1\",\"name\":\"Ann Example\",\"nickname\":\"ann\","
                                   "\"email\":\"ann@example.com\"}";
        const std::string idToken = Base64Url("{}") + "." + Base64Url(claims) + ".sig";
        // expires_in is in seconds: 86400 is one day.
        return "{\"access_token\":\"a.b.c\",\"refresh_token\":\"r\",\"id_token\":" +
               util::JsonQuote(idToken) + ",\"expires_in\":86400}";
    }

    void OpenDialog(AccountPage page, const std::string& email, const std::string& password,
                    const std::string& name = "") {
        // Opens the dialog focused on the email field, then writes the texts straight into the
        // state instead of typing them.
        SetMode(UiMode::Account, kAccountEmail);
        AccountDialog().page = page;
        AccountDialog().email = email;
        AccountDialog().password = password;
        AccountDialog().name = name;
    }
    // A frame as the program draws it, only recorded: the registries fill as the screen draws.
    static void DrawFrame() {
        // Focus order and the drawn fields come from registries filled while drawing, so TabFocus
        // and DrawnField need a frame drawn first.
        BeginRecordedFrame(1024, 576);
        DrawOpenScreens();
        EndRecordedFrame();
    }
    // Runs main-thread tasks until the pending request's result has been taken.
    void AwaitResult() {
        // Results come back as main-thread tasks, so the loop must run them; busy clears only once
        // the result has been handled.
        ASSERT_TRUE(testsupport::WaitUntil([] {
            RunMainThreadTasks();
            return !Ui().busy;
        }));
    }
    static void SignInLocally(const std::string& name, const std::string& email) {
        account::AccountRecord record;
        record.name = name;
        record.email = email;
        // expires_at lies far in the future, so the access token is used as it is.
        record.access_token = "a.b.c";  // valid for decades: no refresh
        record.expires_at = 4102444800;
        ASSERT_TRUE(account::WriteAccount(record));
    }

    std::atomic<bool> deleteWorks_{false};
    std::string config_;
    std::unique_ptr<testsupport::LoopbackServer> server_;
};

// Submitting the form from each page: what the checks stop, and what reaches the server.
TEST_F(AccountDialogTest, SubmitChecksBeforeAnyRequest) {
    // Seven bytes is one short of the minimum for creating an account, while signing in does no
    // length check and sends the request.
    const std::string shortPassword = "1234567";
    struct Case {
        const char* what;
        AccountPage page;
        std::string email, password;
        int32_t pressed;
        std::string message;
        uint32_t colour;
        int32_t focus;
        bool busy;
    } cases[] = {
        {"no @ in the email", AccountPage::SignIn, "ann.example.com", "right-password", kAccountSubmit,
         "Type your email.", colours::kError, kAccountEmail, false},
        {"no @ when asking for the email", AccountPage::Forgot, "ann", "", kAccountSubmit, "Type your email.",
         colours::kError, kAccountEmail, false},
        {"no password", AccountPage::SignIn, "ann@example.com", "", kAccountSubmit, "Type the password.",
         colours::kError, kAccountPassword, false},
        {"7 bytes to create", AccountPage::Create, "ann@example.com", shortPassword, kAccountSubmit,
         "The password must have at least 8 characters.", colours::kError, kAccountPassword, false},
        {"7 bytes to sign in", AccountPage::SignIn, "ann@example.com", shortPassword, kAccountSubmit,
         "Signing in\xE2\x80\xA6", colours::kSecondary, kAccountSubmit, true},
        {"confirm in the password field submits", AccountPage::SignIn, "ann@example.com", shortPassword,
         kAccountPassword, "Signing in\xE2\x80\xA6", colours::kSecondary, kAccountSubmit, true},
        {"8 bytes to create", AccountPage::Create, "ann@example.com", "12345678", kAccountSubmit,
         "Creating the account\xE2\x80\xA6", colours::kSecondary, kAccountSubmit, true},
        {"asking for the email", AccountPage::Forgot, "ann@example.com", "", kAccountSubmit, "",
         colours::kError, kAccountSubmit, true},
    };
    // The server keeps every request across cases, so the count is cumulative: it is still 0 after
    // the first four cases, 1 after the fifth, and 4 after the last.
    size_t expectedRequests = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenDialog(c.page, c.email, c.password);
        // The focused control is what Confirm acts on: on the submit button it submits, and on the
        // sign-in page's password field it submits too.
        Ui().focus = c.pressed;
        Navigate(NavAction::Confirm);
        EXPECT_EQ(Ui().message, c.message);
        EXPECT_EQ(AccountDialog().messageColour, c.colour);
        EXPECT_EQ(Ui().focus, c.focus);
        EXPECT_EQ(Ui().busy, c.busy);
        if (c.busy) {
            ++expectedRequests;
            // A second press while the first request runs sends nothing more.
            ActivateFocused(kAccountSubmit);
            AwaitResult();
        }
        EXPECT_EQ(server_->Requests().size(), expectedRequests);
    }
}

TEST_F(AccountDialogTest, FieldsMoveTheFocusOnConfirm) {
    // Confirm in a field moves the focus to the next one without checking anything, so no message
    // appears; on the forgot page the email field leads straight to the submit button.
    struct Case {
        AccountPage page;
        int32_t from, to;
    } cases[] = {
        {AccountPage::Create, kAccountName, kAccountEmail},
        {AccountPage::Create, kAccountEmail, kAccountPassword},
        {AccountPage::SignIn, kAccountEmail, kAccountPassword},
        {AccountPage::Forgot, kAccountEmail, kAccountSubmit},
    };
    for (const Case& c : cases) {
        OpenDialog(c.page, "ann@example.com", "");
        Ui().focus = c.from;
        Navigate(NavAction::Confirm);
        EXPECT_EQ(Ui().focus, c.to);
        EXPECT_TRUE(Ui().message.empty());
    }
}

TEST_F(AccountDialogTest, SwitchingPagesKeepsTheTextsAndEmptiesTheMessage) {
    OpenDialog(AccountPage::SignIn, "ann@example.com", "secret", "Ann");
    Ui().message = "Type the password.";
    // Switching between signing in and creating puts the focus on the new page's first field: the
    // name when creating, the email when signing in.
    ActivateFocused(kAccountOtherPage);
    EXPECT_EQ(AccountDialog().page, AccountPage::Create);
    EXPECT_EQ(Ui().focus, kAccountName);
    EXPECT_EQ(Ui().message, "");
    Ui().message = "Type your email.";
    ActivateFocused(kAccountOtherPage);
    EXPECT_EQ(AccountDialog().page, AccountPage::SignIn);
    EXPECT_EQ(Ui().focus, kAccountEmail);
    EXPECT_EQ(Ui().message, "");
    Ui().message = "x";
    ActivateFocused(kAccountForgot);
    EXPECT_EQ(AccountDialog().page, AccountPage::Forgot);
    EXPECT_EQ(Ui().message, "");
    EXPECT_EQ(AccountDialog().email, "ann@example.com");
    EXPECT_EQ(AccountDialog().name, "Ann");
    EXPECT_EQ(AccountDialog().password, "secret");

    // Back on the forgot page goes back to signing in; elsewhere it closes and forgets the password.
    Ui().message = "x";
    // Back first leaves the forgot page while the dialog stays open; the second Back closes it,
    // clearing the password but keeping the email.
    Navigate(NavAction::Back);
    EXPECT_EQ(Ui().mode, UiMode::Account);
    EXPECT_EQ(AccountDialog().page, AccountPage::SignIn);
    EXPECT_EQ(Ui().message, "");
    Navigate(NavAction::Back);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(AccountDialog().password, "");
    EXPECT_EQ(AccountDialog().email, "ann@example.com");

    // Cancel does the same, and the page survives reopening.
    OpenTopBarItem(3);
    EXPECT_EQ(AccountDialog().page, AccountPage::SignIn);
    AccountDialog().password = "secret";
    ActivateFocused(kAccountCancel);
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(AccountDialog().password, "");
}

TEST_F(AccountDialogTest, SigningInClosesWithAToastAndTheNameInTheTopBar) {
    EXPECT_EQ(TopBarLabel(3), "Sign in");
    OpenDialog(AccountPage::SignIn, " ann@example.com", "wrong-password");
    ActivateFocused(kAccountSubmit);
    AwaitResult();
    // A refused sign-in keeps the dialog open and shows the server's description in the error
    // colour.
    EXPECT_EQ(Ui().mode, UiMode::Account);
    EXPECT_EQ(Ui().message, "Wrong email or password.");
    EXPECT_EQ(AccountDialog().messageColour, colours::kError);

    AccountDialog().password = "right-password";
    ActivateFocused(kAccountSubmit);
    AwaitResult();
    // Success closes the dialog, clears the password, and takes the name from the id token's
    // claims for both the toast and the top bar.
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(Ui().toast.text, "Signed in as Ann Example.");
    EXPECT_EQ(AccountDialog().password, "");
    EXPECT_EQ(TopBarLabel(3), "Ann Example");
}

TEST_F(AccountDialogTest, AFailedSignInSelectsThePasswordToTypeItAgain) {
    OpenDialog(AccountPage::SignIn, "ann@example.com", "wrong-password");
    ActivateFocused(kAccountSubmit);
    AwaitResult();
    EXPECT_EQ(Ui().focus, kAccountPassword);
    // The selection running from 0 to the password's size covers all of it, so the next typing
    // replaces it.
    const TextCursor& cursor = FieldCursor(kAccountPassword, AccountDialog().password);
    EXPECT_EQ(cursor.Start(), 0u);
    EXPECT_EQ(cursor.End(), AccountDialog().password.size()) << "the whole password is selected";
}

TEST_F(AccountDialogTest, SigningInFromThePromptLeadsOnToTheDialogAskedFor) {
    SetCatalog({MakeGame("one", "One")}, catalog::Status::Online);
    // Each round signs out first because the previous one signed in. RateReport().kind records
    // which dialog the prompt was for, and a successful sign-in opens that dialog.
    for (DialogKind kind : {DialogKind::Rate, DialogKind::Report}) {
        account::SignOut();
        RateReport().kind = kind;
        SetMode(UiMode::SignInPrompt, 0);
        ActivateFocused(0);  // "Sign in"
        AccountDialog().email = "ann@example.com";
        AccountDialog().password = "right-password";
        ActivateFocused(kAccountSubmit);
        AwaitResult();
        EXPECT_EQ(Ui().mode, kind == DialogKind::Rate ? UiMode::Rate : UiMode::Report);
        EXPECT_EQ(Ui().toast.text, "Signed in as Ann Example.");
    }
    // Opened from the top bar, or after the prompt's dialog was cancelled, it leads nowhere.
    account::SignOut();
    SetMode(UiMode::SignInPrompt, 0);
    ActivateFocused(0);
    ActivateFocused(kAccountCancel);
    OpenTopBarItem(3);
    AccountDialog().email = "ann@example.com";
    AccountDialog().password = "right-password";
    ActivateFocused(kAccountSubmit);
    AwaitResult();
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
}

TEST_F(AccountDialogTest, TabGoesThroughTheFormInReadingOrderAndWraps) {
    // Each page lists its controls in reading order. Tabbing once per control visits them all and
    // wraps, so the expected list is the order plus its first item again: on the forgot page,
    // email, submit, other page, cancel, email.
    struct Case {
        AccountPage page;
        std::vector<int32_t> order;
    } cases[] = {
        {AccountPage::SignIn,
         {kAccountEmail, kAccountPassword, kAccountSubmit, kAccountForgot, kAccountOtherPage,
          kAccountCancel}},
        {AccountPage::Create,
         {kAccountName, kAccountEmail, kAccountPassword, kAccountSubmit, kAccountOtherPage, kAccountCancel}},
        {AccountPage::Forgot, {kAccountEmail, kAccountSubmit, kAccountOtherPage, kAccountCancel}},
    };
    for (const Case& c : cases) {
        OpenDialog(c.page, "", "");
        Ui().focus = c.order.front();
        // Drawn first so the tab order registry matches this page.
        DrawFrame();
        std::vector<int32_t> seen = {Ui().focus};
        for (size_t i = 0; i < c.order.size(); ++i) {
            TabFocus(true);
            seen.push_back(Ui().focus);
        }
        std::vector<int32_t> expected = c.order;
        expected.push_back(c.order.front());
        EXPECT_EQ(seen, expected) << static_cast<int>(c.page);
    }
}

TEST_F(AccountDialogTest, TheShowTogglePassesThePasswordInTheClear) {
    OpenDialog(AccountPage::SignIn, "ann@example.com", "secret");
    DrawFrame();
    ASSERT_NE(DrawnField(kAccountPassword), nullptr);
    EXPECT_TRUE(DrawnField(kAccountPassword)->secret);
    // The first frame drew the password as secret. This click at (730, 305) in the 1024 by 576
    // frame turns the toggle on and focuses the field, so the next frame draws the password in the
    // clear.
    ClickAt(730, 305);  // the password field's right end, where "Show" is
    EXPECT_TRUE(AccountDialog().passwordShown);
    EXPECT_EQ(Ui().focus, kAccountPassword);
    DrawFrame();
    EXPECT_FALSE(DrawnField(kAccountPassword)->secret);
    Navigate(NavAction::Back);
    EXPECT_FALSE(AccountDialog().passwordShown) << "closing hides it again";
}

TEST_F(AccountDialogTest, AskingForTheEmailReturnsToSigningIn) {
    // The request goes only to the change-password path; its result puts the dialog back on the
    // sign-in page with a success message.
    OpenDialog(AccountPage::Forgot, "ann@example.com", "");
    ActivateFocused(kAccountSubmit);
    AwaitResult();
    EXPECT_EQ(AccountDialog().page, AccountPage::SignIn);
    EXPECT_EQ(Ui().message, "Done: check your email for the link.");
    EXPECT_EQ(AccountDialog().messageColour, colours::kSuccess);
    EXPECT_EQ(server_->Paths(), std::vector<std::string>{"/dbconnections/change_password"});
}

// A result that arrives after the dialog was closed changes the account, not the screen.
TEST_F(AccountDialogTest, AResultAfterClosingLeavesOtherOverlaysAlone) {
    // The dialog is closed while the request is still running and another overlay is opened. The
    // wait is on the toast, not on busy, and the credits must still be showing afterwards.
    OpenDialog(AccountPage::SignIn, "ann@example.com", "right-password");
    ActivateFocused(kAccountSubmit);
    Navigate(NavAction::Back);
    OpenTopBarItem(4);  // the credits
    ASSERT_TRUE(testsupport::WaitUntil([] {
        RunMainThreadTasks();
        return !Ui().toast.text.empty();
    }));
    EXPECT_EQ(Ui().mode, UiMode::Credits);
    EXPECT_EQ(Ui().toast.text, "Signed in as Ann Example.");
}

TEST_F(AccountDialogTest, DeletingTakesTwoPressesOfTheSameButton) {
    // The first press on delete arms it and sends nothing. Any other button in between disarms it:
    // sign out ends the first round signed out, and close ends the second still signed in, so each
    // round signs in locally first.
    for (int32_t between : {kAccountSignOut, kAccountClose}) {
        SignInLocally("Ann", "ann@example.com");
        OpenTopBarItem(3);
        ActivateFocused(kAccountDelete);
        EXPECT_TRUE(AccountDialog().deleteArmed);
        ActivateFocused(between);
        EXPECT_FALSE(AccountDialog().deleteArmed);
        EXPECT_EQ(Ui().mode, UiMode::Catalog);
    }
    // Closing in the second round set no toast of its own, so the one from signing out is still
    // shown.
    EXPECT_EQ(Ui().toast.text, "Signed out.");  // from the first round
    EXPECT_TRUE(SignedIn());

    OpenTopBarItem(3);
    ActivateFocused(kAccountDelete);
    EXPECT_FALSE(Ui().busy);
    // Only the second press in a row sends the delete request.
    ActivateFocused(kAccountDelete);
    EXPECT_TRUE(Ui().busy);
    EXPECT_EQ(Ui().message, "Deleting\xE2\x80\xA6");
    AwaitResult();
    // The server could not: the account stays, and the dialog says so.
    EXPECT_EQ(Ui().message, "Could not delete it: the server could not do it, please try later");
    EXPECT_EQ(AccountDialog().messageColour, colours::kError);
    EXPECT_FALSE(AccountDialog().deleteArmed);
    EXPECT_TRUE(SignedIn());

    // With the server now accepting, two presses delete the account: the user is signed out and
    // the dialog closes with a toast.
    deleteWorks_ = true;
    ActivateFocused(kAccountDelete);
    ActivateFocused(kAccountDelete);
    AwaitResult();
    EXPECT_FALSE(SignedIn());
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(Ui().toast.text, "Your account and everything in it were deleted.");
}

TEST_F(AccountDialogTest, SigningOut) {
    SignInLocally("Ann", "ann@example.com");
    // The top bar shows the name stored in the local record.
    EXPECT_EQ(TopBarLabel(3), "Ann");
    OpenTopBarItem(3);
    ActivateFocused(kAccountSignOut);
    EXPECT_FALSE(SignedIn());
    EXPECT_EQ(Ui().mode, UiMode::Catalog);
    EXPECT_EQ(Ui().toast.text, "Signed out.");
    EXPECT_EQ(TopBarLabel(3), "Sign in");
}

TEST_F(AccountDialogTest, ThePromptOpensTheSignInPage) {
    SetCatalog({MakeGame("one", "One")}, catalog::Status::Online);
    // The page is left on account creation on purpose: the prompt's "Sign in" must still open the
    // sign-in page, focused on the email field.
    AccountDialog().page = AccountPage::Create;
    // Panel 1 is where the detail buttons act; each button's index is looked up by its action,
    // because the positions are not fixed.
    CatalogView().panel = 1;
    const std::vector<DetailButton> buttons = DetailButtons(*SelectedGame());
    for (DetailAction action : {DetailAction::Rate, DetailAction::Report}) {
        int32_t index = -1;
        for (size_t i = 0; i < buttons.size(); ++i)
            if (buttons[i].action == action) index = static_cast<int32_t>(i);
        ASSERT_GE(index, 0);
        ActivateDetail(index);
        EXPECT_EQ(Ui().mode, UiMode::SignInPrompt);
        EXPECT_EQ(RateReport().kind, action == DetailAction::Rate ? DialogKind::Rate : DialogKind::Report);
        ActivateFocused(1);  // "Not now"
        EXPECT_EQ(Ui().mode, UiMode::Catalog);
    }
    // The last detail button must also open the prompt, since the test goes on to choose "Sign in"
    // in it.
    ActivateDetail(static_cast<int32_t>(buttons.size()) - 1);
    ActivateFocused(0);  // "Sign in"
    EXPECT_EQ(Ui().mode, UiMode::Account);
    EXPECT_EQ(Ui().focus, kAccountEmail);
    EXPECT_EQ(AccountDialog().page, AccountPage::SignIn);
}

}  // namespace
