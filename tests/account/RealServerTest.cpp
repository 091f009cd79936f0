// The account against the project's own sign-in server, started as a program on loopback:
// sign up, sign in, a wrong password, a refresh with rotation.
#include <chrono>
#include <string>
#include <thread>

#include "account/Account.h"
#include "tests/account/AccountFixture.h"
#include "tests/support/SigninProcess.h"

namespace {

using accounttest::Await;

// Each test runs its own sign-in server from a temp folder. XDG_CONFIG_HOME and TESSARON_SIGNIN
// point the account code at that folder and that server.
class RealServer : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = testsupport::MakeTempDir();
        // The config home is replaced, overwriting any value, before the server starts, so the
        // account file lands in the temp folder.
        setenv("XDG_CONFIG_HOME", work_.c_str(), 1);
        // The server is started with the build's own client id and API audience, the same ones the
        // account code sends.
        ASSERT_TRUE(server_.Start(SIGNIN_BINARY, work_, util::build::kClientId, util::build::kApiAudience))
            << "the sign-in server did not start";
        setenv("TESSARON_SIGNIN", server_.Base().c_str(), 1);
    }
    // Undoes SetUp in reverse: stops the server, clears both variables, then removes the folder.
    void TearDown() override {
        server_.Stop();
        unsetenv("TESSARON_SIGNIN");
        unsetenv("XDG_CONFIG_HOME");
        testsupport::RemoveTree(work_);
    }

    testsupport::TempStorage storage_;
    std::string work_;
    testsupport::SigninProcess server_;
};

TEST_F(RealServer, SignUpSignInAndRefresh) {
    const std::string email = "ann@example.com";
    // The email carries a leading space and the password has 5 characters, below the 8 the server
    // demands.
    EXPECT_EQ(Await([&](auto done) { account::SignUp(" " + email, "12345", "Ann", done); }),
              "The password must have at least 8 characters.");
    // The email's space and the name's outer spaces are trimmed, as the profile checks below show.
    EXPECT_EQ(Await([&](auto done) { account::SignUp(" " + email, "correct horse", " Ann Example ", done); }),
              "");
    std::string sub, name, nickname, mail;
    ASSERT_TRUE(account::Profile(sub, name, nickname, mail));
    // rfind with start 0 only matches at position 0, so this checks that sub starts with auth0|.
    EXPECT_EQ(sub.rfind("auth0|", 0), 0u) << sub;
    EXPECT_EQ(name, "Ann Example");
    EXPECT_EQ(mail, email);
    EXPECT_EQ(account::DisplayName(), "Ann Example");
    // The same email again, even untrimmed, is refused as already existing.
    EXPECT_EQ(Await([&](auto done) { account::SignUp(email, "correct horse", "", done); }),
              "There is already an account with this email (or it can't be used). Try signing in.");

    account::SignOut();
    EXPECT_EQ(Await([&](auto done) { account::SignIn(email, "wrong horse", done); }),
              "Wrong email or password.");
    EXPECT_EQ(account::DisplayName(), "");
    // A trailing tab on the email is trimmed, so this signs in to the same account.
    EXPECT_EQ(Await([&](auto done) { account::SignIn(email + "\t", "correct horse", done); }), "");
    EXPECT_EQ(account::DisplayName(), "Ann Example");
    EXPECT_EQ(Await([&](auto done) { account::ResetPassword(email, done); }), "");

    // A token close to its end is refreshed; the refresh token rotates and the used one is refused.
    account::AccountRecord before;
    ASSERT_TRUE(account::ReadAccount(before));
    const std::string current = account::AccessToken();
    EXPECT_EQ(current, before.access_token);
    ASSERT_TRUE(account::UpdateAccount([](account::AccountRecord& record) {
        // An expiry 30 seconds away counts as close to its end, so the next AccessToken call must
        // refresh.
        record.expires_at = accounttest::Now() + 30;
        return true;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later "iat" makes a new token
    const std::string refreshed = account::AccessToken();
    EXPECT_FALSE(refreshed.empty());
    EXPECT_NE(refreshed, current);
    account::AccountRecord after;
    ASSERT_TRUE(account::ReadAccount(after));
    EXPECT_NE(after.refresh_token, before.refresh_token);
    // The new expiry lies more than an hour ahead, measured from now.
    EXPECT_GT(after.expires_at, accounttest::Now() + 3600);

    // Writes back the old record with an expiry in the past. Its refresh token was already used,
    // so the refresh is refused and no token is returned.
    before.expires_at = accounttest::Now() - 1;
    ASSERT_TRUE(account::WriteAccount(before));
    EXPECT_EQ(account::AccessToken(), "");
}

}  // namespace
