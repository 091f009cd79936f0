// The account dialog's pages and the sign-in prompt drawn for real over the catalog, at the
// design size and at 1920 x 1080, compared with references made once from this renderer and
// checked by eye against the dialog's geometry.
#include <gtest/gtest.h>

#include <SDL2/SDL.h>

#include <functional>

#include "account/AccountFile.h"
#include "screens/AccountDialog.h"
#include "tests/screens/ScreensFixture.h"
#include "tests/ui/GlWindow.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"

namespace {

constexpr int kTolerance = 8;

struct Size {
    int width, height;
    const char* suffix;
};
constexpr Size kSizes[] = {{1024, 576, ""}, {1920, 1080, "_1920"}};

class AccountPictures : public ScreensFixture {
protected:
    void SetUp() override {
        ScreensFixture::SetUp();
        AccountDialog() = AccountDialogState();
        config_ = testsupport::MakeTempDir();
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        SetCatalog({MakeGame("one", "Brick Bloom"), MakeGame("two", "Rock Drift", "Shooter")},
                   catalog::Status::Online);
    }
    void TearDown() override {
        AccountDialog() = AccountDialogState();
        unsetenv("XDG_CONFIG_HOME");
        testsupport::RemoveTree(config_);
        ScreensFixture::TearDown();
    }

    // Draws the state that prepare sets up at both sizes. A text field's caret blinks every
    // half second: each picture is drawn within a half second in which it shows.
    void ExpectPictures(const std::string& name, const std::function<void()>& prepare) {
        for (const Size& size : kSizes) {
            SCOPED_TRACE(size.width);
            GlWindow window;
            OPEN_GL_WINDOW_OR_SKIP(window, size.width, size.height);
            ASSERT_NO_FATAL_FAILURE(LoadFontsAndLogo(TESSARON_ASSETS "/logo.png"));
            prepare();
            // A first frame fixes the focus as the dialog registers its controls; showing it
            // also lets the window's buffers take the new size.
            BeginFrame(size.width, size.height);
            DrawScreen();
            SDL_GL_SwapWindow(SDL_GL_GetCurrentWindow());
            SDL_PumpEvents();
            Picture picture;
            for (;;) {
                while ((SDL_GetTicks() / 500) % 2 != 0) SDL_Delay(5);
                const uint32_t start = SDL_GetTicks();
                BeginFrame(size.width, size.height);
                DrawScreen();
                picture = window.Read();
                if (start / 500 == SDL_GetTicks() / 500) break;
            }
            ExpectMatchesFixture(picture, "screens/" + name + size.suffix + ".png", kTolerance);
        }
    }

    static void Open(AccountPage page) {
        SetMode(UiMode::Account, 0);
        AccountDialog().page = page;
        AccountDialog().email = "ann@example.com";
        AccountDialog().password = "secret-pass";
        AccountDialog().name = "Ann Example";
    }

    std::string config_;
};

TEST_F(AccountPictures, SignInPage) {
    ExpectPictures("account_sign_in", [] { Open(AccountPage::SignIn); });
    EXPECT_EQ(Ui().focus, kAccountEmail);
}

TEST_F(AccountPictures, CreatePageWithAMessage) {
    ExpectPictures("account_create_error", [] {
        Open(AccountPage::Create);
        AccountDialog().password = "short";
        Ui().focus = kAccountPassword;
        ActivateFocused(kAccountSubmit);  // too short: the message, the focus on the password
    });
    EXPECT_EQ(Ui().message, "The password must have at least 8 characters.");
    EXPECT_EQ(Ui().focus, kAccountPassword);
}

TEST_F(AccountPictures, ForgotPageWhileBusy) {
    ExpectPictures("account_forgot_busy", [] {
        Open(AccountPage::Forgot);
        Ui().busy = true;  // "Wait…" on the main button
        Ui().focus = kAccountSubmit;
    });
}

TEST_F(AccountPictures, SignedInWithDeleteArmed) {
    account::AccountRecord record;
    record.name = "Ann Example";
    record.email = "ann@example.com";
    ASSERT_TRUE(account::WriteAccount(record));
    ExpectPictures("account_signed_in", [] {
        SetMode(UiMode::Account, 0);
        ActivateFocused(kAccountDelete);
        Ui().focus = kAccountDelete;
    });
}

TEST_F(AccountPictures, SignInPromptForAReport) {
    ExpectPictures("sign_in_prompt", [] {
        RateReport().kind = DialogKind::Report;
        SetMode(UiMode::SignInPrompt, 0);
    });
}

// A name equal to the email is not shown twice: the page looks as with no name at all.
TEST_F(AccountPictures, ANameEqualToTheEmailShowsOnlyTheEmail) {
    GlWindow window;
    OPEN_GL_WINDOW_OR_SKIP(window, 1024, 576);
    ASSERT_NO_FATAL_FAILURE(LoadFontsAndLogo(TESSARON_ASSETS "/logo.png"));
    auto draw = [&window](const std::string& name) {
        account::AccountRecord record;
        record.name = name;
        record.email = "ann@example.com";
        EXPECT_TRUE(account::WriteAccount(record));
        SetMode(UiMode::Account, kAccountClose);
        BeginFrame(1024, 576);
        DrawScreen();
        return window.Read();
    };
    const Picture same = draw("ann@example.com");
    const Picture none = draw("");
    const Picture named = draw("Ann Example");
    EXPECT_EQ(same.rgba, none.rgba);
    EXPECT_NE(named.rgba, none.rgba);
}

}  // namespace
