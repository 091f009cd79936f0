// The account against the project's own sign-in server, started as a program on loopback:
// sign up, sign in, a wrong password, a refresh with rotation.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "account/Account.h"
#include "tests/account/AccountFixture.h"
#include "util/Http.h"

extern char** environ;

namespace {

using accounttest::Await;

class RealServer : public ::testing::Test {
protected:
    void SetUp() override {
        work_ = testsupport::MakeTempDir();
        setenv("XDG_CONFIG_HOME", work_.c_str(), 1);
        util::DataDir();
        // A port free a moment ago may be taken before the server binds it: try a few.
        for (int attempt = 0; attempt < 5 && base_.empty(); ++attempt) {
            const std::string port = std::to_string(testsupport::FreeLoopbackPort());
            const std::string database = work_ + "/users.sqlite", key = work_ + "/key.pem",
                              outbox = work_ + "/outbox";
            const char* argv[] = {SIGNIN_BINARY,
                                  "--port",
                                  port.c_str(),
                                  "--database",
                                  database.c_str(),
                                  "--key-file",
                                  key.c_str(),
                                  "--outbox",
                                  outbox.c_str(),
                                  "--client-id",
                                  util::build::kClientId,
                                  "--audience",
                                  util::build::kApiAudience,
                                  nullptr};
            ASSERT_EQ(posix_spawn(&pid_, SIGNIN_BINARY, nullptr, nullptr, const_cast<char**>(argv), environ),
                      0);
            const std::string candidate = "http://127.0.0.1:" + port;
            const bool up = testsupport::WaitUntil([&] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) == pid_) return true;  // ended: the port was taken
                return util::Get(candidate + "/.well-known/jwks.json", 2000).status == 200;
            });
            if (up && kill(pid_, 0) == 0) {
                base_ = candidate;
            } else {
                Stop();
            }
        }
        ASSERT_FALSE(base_.empty()) << "the sign-in server did not start";
        setenv("TESSARON_SIGNIN", base_.c_str(), 1);
    }
    void TearDown() override {
        Stop();
        unsetenv("TESSARON_SIGNIN");
        unsetenv("XDG_CONFIG_HOME");
        testsupport::RemoveTree(work_);
    }
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    testsupport::TempStorage storage_;
    std::string work_, base_;
    pid_t pid_ = -1;
};

TEST_F(RealServer, SignUpSignInAndRefresh) {
    const std::string email = "ann@example.com";
    EXPECT_EQ(Await([&](auto done) { account::SignUp(" " + email, "12345", "Ann", done); }),
              "The password must have at least 8 characters.");
    EXPECT_EQ(Await([&](auto done) { account::SignUp(" " + email, "correct horse", " Ann Example ", done); }),
              "");
    std::string sub, name, nickname, mail;
    ASSERT_TRUE(account::Profile(sub, name, nickname, mail));
    EXPECT_EQ(sub.rfind("auth0|", 0), 0u) << sub;
    EXPECT_EQ(name, "Ann Example");
    EXPECT_EQ(mail, email);
    EXPECT_EQ(account::DisplayName(), "Ann Example");
    EXPECT_EQ(Await([&](auto done) { account::SignUp(email, "correct horse", "", done); }),
              "There is already an account with this email (or it can't be used). Try signing in.");

    account::SignOut();
    EXPECT_EQ(Await([&](auto done) { account::SignIn(email, "wrong horse", done); }),
              "Wrong email or password.");
    EXPECT_EQ(account::DisplayName(), "");
    EXPECT_EQ(Await([&](auto done) { account::SignIn(email + "\t", "correct horse", done); }), "");
    EXPECT_EQ(account::DisplayName(), "Ann Example");
    EXPECT_EQ(Await([&](auto done) { account::ResetPassword(email, done); }), "");

    // A token close to its end is refreshed; the refresh token rotates and the used one is refused.
    account::AccountRecord before;
    ASSERT_TRUE(account::ReadAccount(before));
    const std::string current = account::AccessToken();
    EXPECT_EQ(current, before.access_token);
    ASSERT_TRUE(account::UpdateAccount([](account::AccountRecord& record) {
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
    EXPECT_GT(after.expires_at, accounttest::Now() + 3600);

    before.expires_at = accounttest::Now() - 1;
    ASSERT_TRUE(account::WriteAccount(before));
    EXPECT_EQ(account::AccessToken(), "");
}

}  // namespace
