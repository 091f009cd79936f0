// The stored account: access tokens and their refresh, the race with a sign-out, display names,
// what counts as signed in, and tokens kept in the clear by an older file.
#include <string>
#include <thread>

#include "account/Account.h"
#include "tests/account/AccountFixture.h"

namespace {

using accounttest::MakeJwt;
using accounttest::Now;
using accounttest::OwnerOnly;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::Script;

class StoredAccount : public accounttest::AccountFixture {
protected:
    // A signed-in record whose access token ends in the given number of seconds.
    account::AccountRecord Stored(double expiresIn, const std::string& refresh = "refresh-1") {
        account::AccountRecord record;
        record.sub = "auth0|0123456789abcdef01234567";
        record.name = "Ann";
        record.email = "ann@example.com";
        record.id_token = MakeJwt(IdClaims());
        record.access_token = MakeJwt("{\"old\":1}");
        record.refresh_token = refresh;
        record.expires_at = Now() + expiresIn;
        EXPECT_TRUE(account::WriteAccount(record));
        return record;
    }
};

TEST_F(StoredAccount, ATokenWithMoreThanAMinuteLeftIsUsedAsItIs) {
    AnswerAll(200, "{\"access_token\":\"n.e.w\",\"expires_in\":86400}");
    const account::AccountRecord record = Stored(61);
    EXPECT_EQ(account::AccessToken(), record.access_token);
    EXPECT_EQ(server_->Requests().size(), 0u);
}

TEST_F(StoredAccount, ATokenWithLessThanAMinuteLeftIsRefreshedFirst) {
    AnswerAll(
        200,
        "{\"access_token\":\"n.e.w\",\"id_token\":\"i.d.2\",\"expires_in\":3600,\"token_type\":\"Bearer\"}");
    Stored(59);
    EXPECT_EQ(account::AccessToken(), "n.e.w");
    ASSERT_EQ(server_->Requests().size(), 1u);
    const HttpRequest request = server_->Requests()[0];
    EXPECT_EQ(request.path, "/oauth/token");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(request.body, "grant_type=refresh_token&client_id=" + util::UrlEncode(util::build::kClientId) +
                                "&refresh_token=refresh-1");

    account::AccountRecord after;
    ASSERT_TRUE(account::ReadAccount(after));
    EXPECT_EQ(after.access_token, "n.e.w");
    EXPECT_EQ(after.id_token, "i.d.2");
    EXPECT_EQ(after.refresh_token, "refresh-1");  // not in the answer: kept
    EXPECT_NEAR(after.expires_at, Now() + 3600, 5);
    EXPECT_EQ(after.name, "Ann");
    // The fresh token is now used without asking again.
    EXPECT_EQ(account::AccessToken(), "n.e.w");
    EXPECT_EQ(server_->Requests().size(), 1u);
}

TEST_F(StoredAccount, ARotatedRefreshTokenIsKept) {
    AnswerAll(200, "{\"access_token\":\"n.e.w\",\"refresh_token\":\"refresh-2\",\"expires_in\":3600}");
    Stored(-10);
    EXPECT_EQ(account::AccessToken(), "n.e.w");
    account::AccountRecord after;
    ASSERT_TRUE(account::ReadAccount(after));
    EXPECT_EQ(after.refresh_token, "refresh-2");
}

// An expiry past what the file's integer holds is kept as the largest it can hold.
TEST_F(StoredAccount, AnEndlessTokenStillFitsTheFile) {
    AnswerAll(200, "{\"access_token\":\"n.e.w\",\"expires_in\":1e300}");
    Stored(-10);
    EXPECT_EQ(account::AccessToken(), "n.e.w");
    account::AccountRecord after;
    ASSERT_TRUE(account::ReadAccount(after));
    EXPECT_GT(after.expires_at, 9e18);
    EXPECT_EQ(account::AccessToken(), "n.e.w");
    EXPECT_EQ(server_->Requests().size(), 1u);
}

// Each case yields no token and leaves the file byte for byte as it was.
TEST_F(StoredAccount, FailedRefreshesLeaveTheFileUntouched) {
    struct Case {
        const char* what;
        int status;
        std::string body;
    } cases[] = {
        {"no access token", 200, "{\"id_token\":\"i.d.t\",\"expires_in\":60}"},
        {"access token not a string", 200, "{\"access_token\":5}"},
        {"refused", 403,
         "{\"error\":\"invalid_grant\",\"error_description\":\"Unknown or invalid refresh token.\"}"},
        {"not JSON", 200, "access_token"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnswerAll(c.status, c.body);
        Stored(10);
        const std::string before = testsupport::ReadBytes(AccountPath());
        EXPECT_EQ(account::AccessToken(), "");
        EXPECT_EQ(testsupport::ReadBytes(AccountPath()), before);
    }
    // No answer at all.
    Stored(10);
    const std::string before = testsupport::ReadBytes(AccountPath());
    setenv("TESSARON_SIGNIN", ("http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort())).c_str(),
           1);
    EXPECT_EQ(account::AccessToken(), "");
    EXPECT_EQ(testsupport::ReadBytes(AccountPath()), before);
}

TEST_F(StoredAccount, NothingToUseOrRefresh) {
    AnswerAll(200, "{\"access_token\":\"n.e.w\",\"expires_in\":3600}");
    EXPECT_EQ(account::AccessToken(), "");  // signed out
    Stored(-10, "");
    EXPECT_EQ(account::AccessToken(), "");  // expired, nothing to refresh with
    account::AccountRecord record = Stored(3600);
    record.access_token = "opaque-token";  // not three parts
    ASSERT_TRUE(account::WriteAccount(record));
    EXPECT_EQ(account::AccessToken(), "");
    EXPECT_EQ(server_->Requests().size(), 0u);
}

// A sign-out, or a sign-in as someone else, while a refresh is under way wins over its answer.
TEST_F(StoredAccount, ARefreshAnsweredAfterTheAccountChangedIsDropped) {
    for (bool signInAgain : {false, true}) {
        SCOPED_TRACE(signInAgain ? "signed in again" : "signed out");
        testsupport::Gate gate;
        Answer([&gate](const HttpRequest&) -> Script {
            gate.Wait();
            return HttpReply{
                200, "{\"access_token\":\"n.e.w\",\"refresh_token\":\"refresh-9\",\"expires_in\":3600}"};
        });
        const size_t asked = server_->Requests().size();
        Stored(10);
        std::string token = "unset";
        std::thread worker([&token] { token = account::AccessToken(); });
        ASSERT_TRUE(server_->WaitForRequests(asked + 1));
        std::string after;
        if (signInAgain) {
            Stored(3600, "refresh-other");
            after = testsupport::ReadBytes(AccountPath());
        } else {
            account::SignOut();
        }
        gate.Open();
        worker.join();
        EXPECT_EQ(token, "");
        if (signInAgain) {
            EXPECT_EQ(testsupport::ReadBytes(AccountPath()), after);
        } else {
            EXPECT_FALSE(testsupport::Exists(AccountPath()));
        }
    }
}

TEST_F(StoredAccount, DisplayNames) {
    struct Case {
        const char* name;
        const char* nickname;
        const char* email;
        const char* shown;
    } cases[] = {
        {"Ann Example", "ann", "ann@example.com", "Ann Example"},
        {"ann@example.com", "ann", "ann@example.com", "ann"},
        {"ann@example.com", "", "ann@example.com", "ann@example.com"},
        {"", "ann", "ann@example.com", "ann"},
        {"", "", "ann@example.com", "ann@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        account::AccountRecord record;
        record.name = c.name;
        record.nickname = c.nickname;
        record.email = c.email;
        ASSERT_TRUE(account::WriteAccount(record));
        EXPECT_EQ(account::DisplayName(), c.shown);
    }
}

// Signed in exactly when the file parses and its "profile" is an object.
TEST_F(StoredAccount, WhatCountsAsSignedIn) {
    struct Case {
        std::string text;
        bool signedIn;
    } cases[] = {
        {"{\"profile\":{}}", true},
        {"{\"profile\":{\"email\":\"e@x\"},\"expires_at\":\"soon\"}", true},
        {"{\"profile\":\"ann\"}", false},
        {"{\"profile\":null}", false},
        {"{\"id_token\":\"a.b.c\"}", false},
        {"[{\"profile\":{}}]", false},
        {"{\"profile\":{}", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::WriteBytes(AccountPath(), c.text);
        std::string sub, name, nickname, email;
        EXPECT_EQ(account::Profile(sub, name, nickname, email), c.signedIn);
        EXPECT_EQ(account::AccessToken(), "");
    }
}

// A file from before the tokens were sealed (or written where no key could be made) still
// works, and the next save seals them and narrows the file to its owner.
TEST_F(StoredAccount, PlainTokensAreReadAndSealedOnTheNextSave) {
    AnswerAll(200, "{\"access_token\":\"n.e.w\",\"expires_in\":3600}");
    account::AccountRecord record;
    record.email = "ann@example.com";
    record.access_token = MakeJwt("{\"plain\":1}");
    record.refresh_token = "plain-refresh";
    record.expires_at = Now() + 3600;
    testsupport::WriteBytes(AccountPath(), account::AccountFileText(record));
    chmod(AccountPath().c_str(), 0644);
    EXPECT_EQ(account::AccessToken(), record.access_token);

    record.expires_at = Now() + 30;
    testsupport::WriteBytes(AccountPath(), account::AccountFileText(record));
    EXPECT_EQ(account::AccessToken(), "n.e.w");
    EXPECT_NE(server_->Requests()[0].body.find("refresh_token=plain-refresh"), std::string::npos);
    const std::string text = testsupport::ReadBytes(AccountPath());
    EXPECT_EQ(text.find("plain-refresh"), std::string::npos);
    EXPECT_EQ(text.find("n.e.w"), std::string::npos);
    EXPECT_TRUE(OwnerOnly(AccountPath()));
    account::AccountRecord after;
    ASSERT_TRUE(account::ReadAccount(after));
    EXPECT_EQ(after.refresh_token, "plain-refresh");
    EXPECT_EQ(after.access_token, "n.e.w");
}

// Sealed tokens open only with the key they were sealed with. (Windows seals with the user's
// data protection instead, tested in tests/windows.)
#ifndef _WIN32
TEST_F(StoredAccount, SealedTokensNeedTheirKey) {
    const account::AccountRecord record = Stored(3600);
    EXPECT_EQ(account::AccessToken(), record.access_token);
    testsupport::WriteBytes(KeyPath(), std::string(32, 'k'));
    account::AccountRecord after;
    ASSERT_TRUE(account::ReadAccount(after));
    EXPECT_NE(after.access_token, record.access_token);
    EXPECT_NE(after.refresh_token, record.refresh_token);
}
#endif

}  // namespace
