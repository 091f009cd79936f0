// What the social and card tests share: a temporary storage folder, an account file named
// through TESSARON_ACCOUNT (written to sign in, removed to sign out), the API address pointed
// at a test server, and running the main thread's queue until a result arrives.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>

#include "tests/support/TestEnv.h"
#include "util/TaskQueue.h"

class ApiFixture : public ::testing::Test {
protected:
    void SetUp() override {
        config_ = testsupport::MakeTempDir();
        ASSERT_FALSE(config_.empty());
        accountFile_ = config_ + "/account.json";
        // The token key lives in the config folder: keep the user's own out of reach.
        setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
        setenv("TESSARON_ACCOUNT", accountFile_.c_str(), 1);
    }

    void TearDown() override {
        unsetenv("TESSARON_API");
        unsetenv("TESSARON_ACCOUNT");
        unsetenv("XDG_CONFIG_HOME");
        testsupport::RemoveTree(config_);
    }

    // base must end in "/".
    void UseApi(const std::string& base) { setenv("TESSARON_API", base.c_str(), 1); }

    // An account whose token stays valid for secondsLeft (decades unless told); a plain token value (three
    // dot-separated parts, as access tokens are) is taken as it stands.
    void SignIn(const std::string& token = "header.claims.ada", int64_t secondsLeft = 2'000'000'000) {
        const int64_t expiresAt = static_cast<int64_t>(std::time(nullptr)) + secondsLeft;
        testsupport::WriteBytes(
            accountFile_,
            "{\"profile\":{\"sub\":\"auth0|0123456789abcdef01234567\",\"name\":\"Ada\","
            "\"nickname\":\"ada\",\"email\":\"ada@example.com\"},\"id_token\":\"id\","
            "\"access_token\":\"" +
                token + "\",\"refresh_token\":\"refresh\",\"expires_at\":" + std::to_string(expiresAt) + "}");
    }
    void SignOut() { std::remove(accountFile_.c_str()); }

    // Runs posted closures until done holds (bounded).
    static bool RunUntil(const std::function<bool()>& done) {
        return testsupport::WaitUntil([&] {
            RunMainThreadTasks();
            return done();
        });
    }

    testsupport::TempStorage storage_;
    std::string config_;
    std::string accountFile_;
};
