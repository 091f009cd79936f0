// The sign-in service through Handle(): the program's requests and every answer it tells apart.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "SigninFixture.h"
#include "server/signin/RequestFields.h"
#include "tests/support/TestEnv.h"

namespace signintest {
namespace {

using server::HttpResponse;

// Returns the full path of each entry in the folder. The error_code overload makes a missing or
// unreadable folder give an empty list rather than throw, so an outbox that was never created
// counts as holding no mail.
std::vector<std::string> Files(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
        names.push_back(entry.path().string());
    }
    return names;
}

// Builds a key set from the fixture key's JWKS text. An empty string from Load counts as success;
// a failure is recorded but the set is still returned, so the caller's own verification fails
// next.
server::KeySet Keys(const server::SigningKey& key) {
    server::KeySet keys;
    EXPECT_EQ(keys.Load(key.Jwks()), "");
    return keys;
}

// Signs up with a mixed-case email and signs in with another casing. It then checks the token
// answer and verifies the id token against the client id and the access token against the API
// audience. Both must carry the same subject, built from the new account's id.
TEST_F(SigninFixture, SignUpThenSignInGivesTokensThatVerifyAgainstTheKeySet) {
    HttpResponse signup = SignUp("Ann.Lee@Example.com", kPassword, "Ann");
    ASSERT_EQ(signup.status, 200) << signup.body;
    util::Json created = ParseBody(signup);
    EXPECT_EQ(created["email"].text, "ann.lee@example.com");
    // Asserted rather than expected, because the subject check further down appends this id to
    // "auth0|".
    ASSERT_EQ(created["_id"].text.size(), 24u);

    // The email is matched whatever its case.
    HttpResponse answer = SignIn("ann.lee@EXAMPLE.com", kPassword);
    ASSERT_EQ(answer.status, 200) << answer.body;
    util::Json tokens = ParseBody(answer);
    EXPECT_EQ(tokens["token_type"].text, "Bearer");
    EXPECT_EQ(tokens["scope"].text, "openid profile email offline_access");
    // The access token lives 86400 seconds, and its exp minus iat must give the same span.
    EXPECT_EQ(tokens["expires_in"].Int(), 86400);
    EXPECT_EQ(tokens["refresh_token"].kind, util::Json::String);

    server::KeySet keys = Keys(*key_);
    util::Json id;
    // VerifyJwt returns an empty string when the signature, issuer, audience and time all check
    // out at now_, and fills the claims into its last argument.
    ASSERT_EQ(server::VerifyJwt(tokens["id_token"].text, keys, kIssuer, kClientId, now_, id), "");
    EXPECT_EQ(id["sub"].text, "auth0|" + created["_id"].text);
    EXPECT_EQ(id["name"].text, "Ann");
    EXPECT_EQ(id["nickname"].text, "ann.lee");
    EXPECT_EQ(id["email"].text, "ann.lee@example.com");

    util::Json access;
    ASSERT_EQ(server::VerifyJwt(tokens["access_token"].text, keys, kIssuer, kAudience, now_, access), "");
    EXPECT_EQ(access["sub"].text, id["sub"].text);
    EXPECT_EQ(access["exp"].Int() - access["iat"].Int(), 86400);
    // The token's key id must be the fixture key's, so a verifier holding the whole key set can
    // pick the right key.
    EXPECT_EQ(server::JwtKeyId(tokens["access_token"].text), key_->KeyId());
    // The access token is for the API, not for the program's client id.
    EXPECT_NE(server::VerifyJwt(tokens["access_token"].text, keys, kIssuer, kClientId, now_, access), "");
}

// Signs up with no name and asks for two narrower scopes. Without "offline_access" no refresh
// token comes back. Without "openid" no id token comes back, and the unknown word "bogus" is
// dropped from the scope echoed in the answer.
TEST_F(SigninFixture, NameDefaultsToTheEmailAndScopeDecidesWhichTokensCome) {
    ASSERT_EQ(SignUp("bo@example.com", kPassword).status, 200);

    util::Json plain = ParseBody(SignIn("bo@example.com", kPassword, "openid profile email"));
    EXPECT_EQ(plain["refresh_token"].kind, util::Json::Null);
    util::Json id;
    ASSERT_EQ(server::VerifyJwt(plain["id_token"].text, Keys(*key_), kIssuer, kClientId, now_, id), "");
    EXPECT_EQ(id["name"].text, "bo@example.com");
    EXPECT_EQ(id["nickname"].text, "bo");

    util::Json accessOnly = ParseBody(SignIn("bo@example.com", kPassword, "offline_access bogus"));
    EXPECT_EQ(accessOnly["id_token"].kind, util::Json::Null);
    EXPECT_EQ(accessOnly["access_token"].kind, util::Json::String);
    EXPECT_EQ(accessOnly["scope"].text, "offline_access");
}

// The token endpoint also reads a JSON body. A content type carrying a charset parameter still
// counts as JSON, and the realm is written out as the connection's literal name.
TEST_F(SigninFixture, TokenRequestsMayComeAsJson) {
    ASSERT_EQ(SignUp("cy@example.com", kPassword).status, 200);
    HttpResponse answer = Post(
        "/oauth/token", "application/json; charset=utf-8",
        std::string("{\"grant_type\":\"") + signin::kPasswordRealmGrant + "\",\"client_id\":\"" + kClientId +
            "\",\"realm\":\"Username-Password-Authentication\",\"username\":\"cy@example.com\","
            "\"password\":\"" +
            kPassword + "\",\"scope\":\"openid\"}");
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(ParseBody(answer)["id_token"].kind, util::Json::String);
}

// Each case posts a form and expects a status and an error code, and every refusal carries an
// error_description string. That text is compared only when the case gives one, and no refusal may
// contain an access token.
TEST_F(SigninFixture, RefusedTokenRequests) {
    ASSERT_EQ(SignUp("dee@example.com", kPassword).status, 200);
    const std::string grant = signin::kPasswordRealmGrant;
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string error;
        std::string description;  // empty: any, but present
    };
    // A wrong password, an unknown email and a password in the wrong case all get the same 403 and
    // the same text, so the answer never tells which emails have accounts. A wrong client id is
    // 401, while a missing parameter is 400 and names the parameter.
    const Case cases[] = {
        {"wrong password",
         Form({{"grant_type", grant},
               {"client_id", kClientId},
               {"realm", signin::kConnection},
               {"username", "dee@example.com"},
               {"password", "not the password"}}),
         403, "invalid_grant", "Wrong email or password."},
        {"unknown user",
         Form({{"grant_type", grant},
               {"client_id", kClientId},
               {"realm", signin::kConnection},
               {"username", "nobody@example.com"},
               {"password", kPassword}}),
         403, "invalid_grant", "Wrong email or password."},
        {"password of another case",
         Form({{"grant_type", grant},
               {"client_id", kClientId},
               {"realm", signin::kConnection},
               {"username", "dee@example.com"},
               {"password", "CORRECT HORSE"}}),
         403, "invalid_grant", "Wrong email or password."},
        {"bad client id",
         Form({{"grant_type", grant},
               {"client_id", "someone-else"},
               {"realm", signin::kConnection},
               {"username", "dee@example.com"},
               {"password", kPassword}}),
         401, "access_denied", ""},
        {"no client id",
         Form({{"grant_type", grant}, {"username", "dee@example.com"}, {"password", kPassword}}), 400,
         "invalid_request", "Missing required parameter: client_id"},
        {"no password",
         Form({{"grant_type", grant},
               {"client_id", kClientId},
               {"realm", signin::kConnection},
               {"username", "dee@example.com"}}),
         400, "invalid_request", "Missing required parameter: password"},
        {"no grant type", Form({{"client_id", kClientId}}), 400, "invalid_request",
         "Missing required parameter: grant_type"},
        {"other grant type", Form({{"grant_type", "client_credentials"}, {"client_id", kClientId}}), 403,
         "unsupported_grant_type", ""},
        {"other realm",
         Form({{"grant_type", grant},
               {"client_id", kClientId},
               {"realm", "Other"},
               {"username", "dee@example.com"},
               {"password", kPassword}}),
         403, "unauthorized_client", ""},
        {"other audience",
         Form({{"grant_type", grant},
               {"client_id", kClientId},
               {"realm", signin::kConnection},
               {"username", "dee@example.com"},
               {"password", kPassword},
               {"audience", "https://elsewhere"}}),
         403, "access_denied", "Service not found: https://elsewhere"},
        {"no refresh token", Form({{"grant_type", "refresh_token"}, {"client_id", kClientId}}), 400,
         "invalid_request", "Missing required parameter: refresh_token"},
        {"unknown refresh token",
         Form({{"grant_type", "refresh_token"}, {"client_id", kClientId}, {"refresh_token", "made-up"}}), 403,
         "invalid_grant", "Unknown or invalid refresh token."},
    };
    // All cases share one signed-up account, and none of them may change it; a refusal that did
    // would show up in the cases after it.
    for (const Case& c : cases) {
        HttpResponse answer = Post("/oauth/token", "application/x-www-form-urlencoded", c.body);
        util::Json body = ParseBody(answer);
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        EXPECT_EQ(body["error"].text, c.error) << c.what;
        // A missing member reads as Null, so this demands that the description is present even
        // where its wording is left open.
        EXPECT_EQ(body["error_description"].kind, util::Json::String) << c.what;
        if (!c.description.empty()) {
            EXPECT_EQ(body["error_description"].text, c.description) << c.what;
        }
        EXPECT_EQ(body["access_token"].kind, util::Json::Null) << c.what;
    }
    // A truncated JSON body is refused as an invalid request and still answered with a parseable
    // JSON error.
    HttpResponse broken = Post("/oauth/token", "application/json", "{\"grant_type\":");
    EXPECT_EQ(broken.status, 400);
    EXPECT_EQ(ParseBody(broken)["error"].text, "invalid_request");
}

// Posts sign-up bodies that must each be refused without creating an account. Afterwards it checks
// that the refusals left the existing account as it was.
TEST_F(SigninFixture, RefusedSignUps) {
    ASSERT_EQ(SignUp("eve@example.com", kPassword).status, 200);
    struct Case {
        const char* what;
        std::string body;
        int status;
        std::string code;  // "code", or "error" when the answer has no code
    };
    // JsonQuote escapes the values, so an email holding "\r\n" arrives as valid JSON and reaches
    // the email check instead of failing as a broken body.
    auto body = [](const std::string& clientId, const std::string& email, const std::string& password) {
        return "{\"client_id\":" + util::JsonQuote(clientId) +
               ",\"connection\":\"Username-Password-Authentication\",\"email\":" + util::JsonQuote(email) +
               ",\"password\":" + util::JsonQuote(password) + "}";
    };
    const Case cases[] = {
        {"existing email", body(kClientId, "eve@example.com", kPassword), 400, "invalid_signup"},
        {"existing email in capitals", body(kClientId, "EVE@example.com", "another password"), 400,
         "invalid_signup"},
        {"seven characters", body(kClientId, "new1@example.com", "1234567"), 400, "invalid_password"},
        // Seven characters of two bytes each: fourteen bytes, still too short.
        {"seven wide characters",
         body(kClientId, "new2@example.com", "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"), 400,
         "invalid_password"},
        {"no at sign", body(kClientId, "new3.example.com", kPassword), 400, "invalid_email"},
        {"line break in the email", body(kClientId, "new4@example.com\r\nBcc: x@y.z", kPassword), 400,
         "invalid_email"},
        {"bad client id", body("someone-else", "new5@example.com", kPassword), 401, "access_denied"},
        {"no password",
         "{\"client_id\":\"" + std::string(kClientId) +
             "\",\"connection\":\"Username-Password-Authentication\",\"email\":\"new6@example.com\"}",
         400, "invalid_body"},
        {"other connection",
         "{\"client_id\":\"" + std::string(kClientId) +
             "\",\"connection\":\"Other\",\"email\":\"new7@example.com\",\"password\":\"" + kPassword + "\"}",
         400, "invalid_connection"},
    };
    for (const Case& c : cases) {
        HttpResponse answer = Post("/dbconnections/signup", "application/json", c.body);
        util::Json parsed = ParseBody(answer);
        // Some refusals answer with "code" and others with "error", so the code is taken from
        // whichever is set.
        std::string code = parsed["code"].text.empty() ? parsed["error"].text : parsed["code"].text;
        EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
        EXPECT_EQ(code, c.code) << c.what;
        // An answer without "_id" means no account was stored for that case.
        EXPECT_EQ(parsed["_id"].kind, util::Json::Null) << c.what;
    }
    // The first account is untouched by the refused second sign-up.
    EXPECT_EQ(SignIn("eve@example.com", kPassword).status, 200);
    // The refused sign-up in capitals with "another password" did not overwrite the stored
    // password.
    EXPECT_EQ(SignIn("eve@example.com", "another password").status, 403);
    // A duplicate sign-up gets the same generic description whatever email is used.
    EXPECT_EQ(ParseBody(SignUp("eve@example.com", kPassword))["description"].text, "Invalid sign up");
    // Eight characters are enough.
    EXPECT_EQ(SignUp("new8@example.com", "12345678").status, 200);
}

// Every address in the refused list must fail sign-up with invalid_email. It covers lists, display
// names, comments, quoted or bracketed parts, doubled or edge dots, a bare host name and a tab.
// Plain addresses, including non-ASCII ones, must pass.
TEST_F(SigninFixture, OnlyOnePlainAddressIsAnEmail) {
    // Each of these would put other recipients, or a mangled one, into the reset mail's "To:" line.
    const char* refused[] = {
        "root,attacker@x.test",
        "x<victim@y.test>",
        "Victim <victim@y.test>",
        "victim@y.test, attacker@x.test",
        "victim@y.test;attacker@x.test",
        "\"a,b\"@x.test",
        "(comment)victim@y.test",
        "victim@y.test(comment)",
        "group: victim@y.test;",
        "a@b@x.test",
        "victim@[127.0.0.1]",
        "a\\b@x.test",
        ".victim@y.test",
        "victim.@y.test",
        "vic..tim@y.test",
        "victim@y..test",
        "victim@-y.test",
        "victim@y.test.",
        "victim@localhost",
        "victim@y.test\tx",
        "@y.test",
    };
    // Each refused email is signed up with a valid password, so the email check alone decides the
    // 400.
    for (const char* email : refused) {
        HttpResponse answer = SignUp(email, kPassword);
        EXPECT_EQ(answer.status, 400) << email;
        EXPECT_EQ(ParseBody(answer)["code"].text, "invalid_email") << email;
    }
    // Plus tags, an apostrophe, hyphens, subdomains and non-ASCII bytes in both the local part and
    // the domain are all accepted.
    const char* accepted[] = {"first.last+tag@mail.example.com", "o'neil@x-y.example", "a_b-c@sub.d.example",
                              "\xc3\xa9l\xc3\xa8ve@\xc3\xa9"
                              "cole.example"};
    for (const char* email : accepted) EXPECT_EQ(SignUp(email, kPassword).status, 200) << email;

    // An account stored before the check gets no reset mail for its list of recipients.
    const signin::User old{"auth0|0123456789abcdef01234567", "root,attacker@x.test", "Old", "old", "x"};
    ASSERT_EQ(store_->AddUser(old, now_), signin::StoreResult::Done);
    // The reset request still answers 200, as for any email, but no mail file is written for that
    // address.
    EXPECT_EQ(ResetRequest("root,attacker@x.test").status, 200);
    EXPECT_TRUE(Files(config_.outboxFolder).empty());
}

// Uses a refresh token an hour after sign-in and checks that a new token replaces it. The old
// token stops working at once, and each replacement works exactly once.
TEST_F(SigninFixture, RefreshTokensAreRotatedOnUse) {
    util::Json first = NewSignedInUser("fay@example.com");
    std::string oldToken = first["refresh_token"].text;

    now_ += 3600;
    HttpResponse answer = Refresh(oldToken);
    ASSERT_EQ(answer.status, 200) << answer.body;
    util::Json refreshed = ParseBody(answer);
    std::string newToken = refreshed["refresh_token"].text;
    EXPECT_FALSE(newToken.empty());
    EXPECT_NE(newToken, oldToken);
    EXPECT_EQ(refreshed["scope"].text, "openid profile email offline_access");
    util::Json access;
    ASSERT_EQ(
        server::VerifyJwt(refreshed["access_token"].text, Keys(*key_), kIssuer, kAudience, now_, access), "");
    EXPECT_EQ(access["iat"].Int(), now_);
    EXPECT_EQ(refreshed["id_token"].kind, util::Json::String);

    // The used token is spent; its replacement works once in turn.
    HttpResponse again = Refresh(oldToken);
    EXPECT_EQ(again.status, 403);
    EXPECT_EQ(ParseBody(again)["error"].text, "invalid_grant");
    EXPECT_EQ(Refresh(newToken).status, 200);
    EXPECT_EQ(Refresh(newToken).status, 403);
}

// Signs in twice, giving two families, and rotates the first family twice. An immediate repeat is
// only refused. A repeat after the grace period ends the whole family, including its newest token,
// while the other sign-in keeps working.
TEST_F(SigninFixture, AUsedRefreshTokenThatComesBackEndsItsWholeFamily) {
    util::Json device = NewSignedInUser("fay2@example.com");
    util::Json otherDevice = ParseBody(SignIn("fay2@example.com", kPassword));
    const std::string first = device["refresh_token"].text;
    const std::string second = ParseBody(Refresh(first))["refresh_token"].text;
    ASSERT_FALSE(second.empty());
    // The same token twice at once (two of the program's threads): refused, nothing else.
    EXPECT_EQ(Refresh(first).status, 403);
    // One second past the grace period, so the next return of "first" counts as reuse and not as a
    // near-simultaneous duplicate.
    now_ += config_.refreshReuseGrace + 1;
    const std::string third = ParseBody(Refresh(second))["refresh_token"].text;
    ASSERT_FALSE(third.empty());

    // Later a copy of the first one comes back: a thief or the victim holds the newest token, and
    // neither keeps it.
    HttpResponse reused = Refresh(first);
    EXPECT_EQ(reused.status, 403);
    EXPECT_EQ(ParseBody(reused)["error"].text, "invalid_grant");
    EXPECT_EQ(Refresh(third).status, 403);
    // A sign-in elsewhere is a family of its own.
    EXPECT_EQ(Refresh(otherDevice["refresh_token"].text).status, 200);
}

TEST_F(SigninFixture, RefreshTokensExpireUnused) {
    util::Json tokens = NewSignedInUser("gus@example.com");
    // Exactly refreshLifetime later the token is already refused, so the lifetime's end is not
    // inclusive.
    now_ += config_.refreshLifetime;
    EXPECT_EQ(Refresh(tokens["refresh_token"].text).status, 403);
}

// Sets tight burst sizes and near-zero refill rates, so no bucket refills during the test, and
// records pauses instead of sleeping. It then checks that guessing from one address, or from many,
// never keeps the right password out for good.
TEST_F(SigninFixture, GuessingPasswordsNeverLocksTheOwnerOut) {
    std::vector<int64_t> pauses;
    // Records each slow-down in milliseconds instead of waiting, so the test runs fast and can
    // count them.
    config_.pause = [&pauses](int64_t ms) { pauses.push_back(ms); };
    config_.attempts.perMinutePerAddress = config_.attempts.perMinutePerEmailAndAddress =
        config_.attempts.perMinutePerEmail = 0.001;
    config_.attempts.burstPerAddress = 30;
    config_.attempts.burstPerEmailAndAddress = 10;
    config_.attempts.burstPerEmail = 10;
    // Restart rebuilds the service so the changed config takes effect.
    Restart();
    ASSERT_EQ(SignUp("hal@example.com", kPassword, "", "10.0.0.9").status, 200);

    // One address guessing: its own limit for this email stops it.
    std::vector<int> statuses;
    for (int i = 0; i < 45; ++i)
        statuses.push_back(
            SignIn("hal@example.com", "guess " + std::to_string(i), "openid", "10.0.0.1").status);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 403), 10);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 429), 35);
    // Once that address is limited for this email, even the right password gets 429.
    HttpResponse limited = SignIn("hal@example.com", kPassword, "openid", "10.0.0.1");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(ParseBody(limited)["error"].text, "too_many_attempts");
    EXPECT_FALSE(ParseBody(limited)["error_description"].text.empty());

    // The email's own limit is spent, but it only slows down the owner on another address.
    EXPECT_EQ(SignIn("hal@example.com", kPassword, "openid", "10.0.0.4").status, 200);
    // The email's own bucket is also spent, so the owner on a fresh address gets in after exactly
    // one pause of slowSignInMs.
    EXPECT_EQ(pauses, std::vector<int64_t>{config_.slowSignInMs});
    // Guessers spread over addresses get one slowed guess each, then wait with the rest.
    EXPECT_EQ(SignIn("hal@example.com", "guess", "openid", "10.0.2.1").status, 403);
    EXPECT_EQ(SignIn("hal@example.com", kPassword, "openid", "10.0.2.1").status, 429);
    EXPECT_EQ(pauses.size(), 2u);
    EXPECT_EQ(SignIn("hal@example.com", kPassword, "openid", "10.0.0.5").status, 200);

    // One address trying many emails runs out too, while another address still gets through.
    config_.attempts.burstPerAddress = 5;
    Restart();
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(SignIn("user" + std::to_string(i) + "@example.com", "x", "openid", "10.0.0.7").status, 403);
    }
    EXPECT_EQ(SignIn("other@example.com", "x", "openid", "10.0.0.7").status, 429);
    EXPECT_EQ(SignIn("other@example.com", "x", "openid", "10.0.0.8").status, 403);
}

// Deletes a user through the admin route after a run of refused attempts that must change nothing.
// It checks that the user's refresh tokens go with the account, that other users keep theirs, and
// that without a secret the route answers 404.
TEST_F(SigninFixture, AdminRouteDeletesTheUserAndTheirTokens) {
    util::Json tokens = NewSignedInUser("ida@example.com");
    util::Json other = NewSignedInUser("jo@example.com");
    util::Json claims;
    ASSERT_EQ(server::VerifyJwt(tokens["id_token"].text, Keys(*key_), kIssuer, kClientId, now_, claims), "");
    std::string sub = claims["sub"].text;
    // Drops the six characters "auth0|" and writes the bar as "%7C"; the path decoding tested in
    // FormDecode turns it back into "auth0|...".
    std::string encodedSub = "auth0%7C" + sub.substr(6);
    ASSERT_EQ(store_->CountRefreshTokens(sub), 1);

    // Sends a DELETE straight to Handle, from the local peer, with an Authorization header only
    // when one is given.
    auto remove = [this](const std::string& encoded, const char* authorization) {
        server::HttpRequest request;
        request.method = "DELETE";
        request.path = "/admin/users/" + encoded;
        request.peer = "127.0.0.1";
        if (authorization) request.headers.emplace_back("Authorization", authorization);
        return service_->Handle(request).status;
    };
    // A missing header, a wrong secret, a prefix of the secret, a longer string and the wrong
    // scheme are all refused alike with 401.
    EXPECT_EQ(remove(encodedSub, nullptr), 401);
    EXPECT_EQ(remove(encodedSub, "Bearer wrong-secret"), 401);
    EXPECT_EQ(remove(encodedSub, "Bearer admin-secret-for-test"), 401);    // a prefix of it
    EXPECT_EQ(remove(encodedSub, "Bearer admin-secret-for-testss"), 401);  // longer
    EXPECT_EQ(remove(encodedSub, "Basic admin-secret-for-tests"), 401);
    EXPECT_EQ(SignIn("ida@example.com", kPassword).status, 200);  // the refusals changed nothing

    // 204 on success. A second delete of the same subject is 404, and the deleted email now fails
    // sign-in with the same 403 as a wrong password.
    EXPECT_EQ(remove(encodedSub, "Bearer admin-secret-for-tests"), 204);
    EXPECT_EQ(store_->CountRefreshTokens(sub), 0);
    EXPECT_EQ(Refresh(tokens["refresh_token"].text).status, 403);
    EXPECT_EQ(SignIn("ida@example.com", kPassword).status, 403);
    EXPECT_EQ(remove(encodedSub, "Bearer admin-secret-for-tests"), 404);
    // Other users keep their account and sessions; the email is free for a new account.
    EXPECT_EQ(Refresh(other["refresh_token"].text).status, 200);
    EXPECT_EQ(SignUp("ida@example.com", kPassword).status, 200);

    // Without a configured secret the route does not exist.
    config_.adminSecret.clear();
    Restart();
    // With the secret cleared, even an empty bearer value gets 404, so an empty secret matches
    // nothing.
    EXPECT_EQ(remove("auth0%7Cabc", "Bearer "), 404);
}

// Follows a reset mail from request to new password. It checks the mail file, the token's form,
// the page and script that carry the token, the form's refusals, and that the change ends old
// sessions and works only once.
TEST_F(SigninFixture, PasswordResetMailLeadsToANewPassword) {
    util::Json tokens = NewSignedInUser("kim@example.com");
    // The email is matched regardless of case, and an unknown email gets the identical answer;
    // only one mail is written, for the known account.
    HttpResponse known = ResetRequest("KIM@example.com");
    HttpResponse unknown = ResetRequest("nobody@example.com");
    EXPECT_EQ(known.status, 200);
    EXPECT_EQ(known.body, "We've just sent you an email to reset your password.");
    // The same answer either way, so the form cannot be used to find out who has an account.
    EXPECT_EQ(unknown.status, known.status);
    EXPECT_EQ(unknown.body, known.body);

    std::vector<std::string> mails = Files(config_.outboxFolder);
    ASSERT_EQ(mails.size(), 1u);
    struct stat info {};
    ASSERT_EQ(stat(mails[0].c_str(), &info), 0);
    // The mail file is readable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::string mail = testsupport::ReadBytes(mails[0]);
    // rfind with position 0 only tests for a prefix: the mail must begin with this exact "To:"
    // line.
    EXPECT_EQ(mail.rfind("To: kim@example.com\r\n", 0), 0u) << mail;
    // The token travels after "#", which no request, and so no access log, ever carries.
    std::string linkStart = std::string(kIssuer) + "reset#token=";
    size_t at = mail.find(linkStart);
    ASSERT_NE(at, std::string::npos) << mail;
    std::string token = mail.substr(at + linkStart.size(), 43);
    ASSERT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);

    auto page = [this](const std::string& query) {
        server::HttpRequest request;
        request.method = "GET";
        request.path = "/reset";
        request.query = query;
        return service_->Handle(request);
    };
    // The link opens a page whose own script (the only one it may run) posts the token...
    HttpResponse opening = page("");
    EXPECT_EQ(opening.status, 200);
    EXPECT_NE(opening.body.find("<script src=\"reset.js\">"), std::string::npos);
    EXPECT_EQ(opening.body.find(token), std::string::npos);
    auto header = [](const HttpResponse& response, const std::string& name) {
        for (const auto& [key, value] : response.headers)
            if (key == name) return value;
        return std::string();
    };
    EXPECT_NE(header(opening, "Content-Security-Policy").find("script-src 'self'"), std::string::npos);
    server::HttpRequest script;
    script.method = "GET";
    script.path = "/reset.js";
    HttpResponse scriptAnswer = service_->Handle(script);
    EXPECT_EQ(scriptAnswer.status, 200);
    // The script reads the token from location.hash, which the page cannot see on its own.
    EXPECT_NE(scriptAnswer.body.find("location.hash"), std::string::npos);
    // ...and the answer is the form, for a link that still works.
    HttpResponse form = Post("/reset", "application/x-www-form-urlencoded", Form({{"token", token}}));
    EXPECT_EQ(form.status, 200);
    EXPECT_NE(form.body.find("value=\"" + token + "\""), std::string::npos);
    EXPECT_EQ(header(form, "Content-Security-Policy").find("script-src"), std::string::npos);
    EXPECT_EQ(Post("/reset", "application/x-www-form-urlencoded", Form({{"token", token + "x"}})).status,
              400);
    // Links mailed with the token in the query still open the form.
    EXPECT_EQ(page("token=" + token).status, 200);
    EXPECT_EQ(page("token=" + token + "x").status, 400);

    auto post = [this, &token](const std::string& password, const std::string& confirm) {
        return Post("/reset", "application/x-www-form-urlencoded",
                    Form({{"token", token}, {"password", password}, {"confirm", confirm}}));
    };
    // A seven-character password and two passwords that differ are each refused with 400, and the
    // old password still works afterwards.
    HttpResponse shortOne = post("1234567", "1234567");
    EXPECT_EQ(shortOne.status, 400);
    EXPECT_NE(shortOne.body.find("at least 8 characters"), std::string::npos);
    EXPECT_EQ(post("new password 1", "new password 2").status, 400);
    EXPECT_EQ(SignIn("kim@example.com", kPassword).status, 200);  // nothing changed yet

    // After the change, the old password fails, the new one works, and the refresh token from
    // before the reset is refused.
    EXPECT_EQ(post("new password", "new password").status, 200);
    EXPECT_EQ(SignIn("kim@example.com", kPassword).status, 403);
    EXPECT_EQ(SignIn("kim@example.com", "new password").status, 200);
    // Sessions made with the old password end with it.
    EXPECT_EQ(Refresh(tokens["refresh_token"].text).status, 403);
    // The link works once.
    EXPECT_EQ(post("third password", "third password").status, 400);
    EXPECT_EQ(SignIn("kim@example.com", "new password").status, 200);
}

// Asks for two reset mails for one account. Only the newer link sets the password, and only once.
TEST_F(SigninFixture, OnlyTheNewestResetLinkSetsThePassword) {
    NewSignedInUser("ned@example.com");
    // Takes the 43 token characters after the first "token=", which is six characters long.
    auto tokenOf = [](const std::string& mail) { return mail.substr(mail.find("token=") + 6, 43); };
    ASSERT_EQ(ResetRequest("ned@example.com").status, 200);
    ASSERT_EQ(Files(config_.outboxFolder).size(), 1u);
    const std::string older = tokenOf(testsupport::ReadBytes(Files(config_.outboxFolder)[0]));
    ASSERT_EQ(ResetRequest("ned@example.com").status, 200);
    std::string newer;
    // Two mail files now exist; the one whose token differs from "older" belongs to the second
    // request.
    for (const std::string& file : Files(config_.outboxFolder)) {
        if (tokenOf(testsupport::ReadBytes(file)) != older) newer = tokenOf(testsupport::ReadBytes(file));
    }
    ASSERT_EQ(newer.size(), 43u);
    auto post = [this](const std::string& token, const std::string& password) {
        return Post("/reset", "application/x-www-form-urlencoded",
                    Form({{"token", token}, {"password", password}, {"confirm", password}}))
            .status;
    };
    // Whoever holds the older mail can no longer use it.
    EXPECT_EQ(post(older, "older password"), 400);
    EXPECT_EQ(post(newer, "newer password"), 200);
    EXPECT_EQ(post(newer, "third password"), 400);
    EXPECT_EQ(SignIn("ned@example.com", "newer password").status, 200);
    EXPECT_EQ(SignIn("ned@example.com", "older password").status, 403);
}

TEST_F(SigninFixture, PasswordResetLinksExpire) {
    NewSignedInUser("lou@example.com");
    ASSERT_EQ(ResetRequest("lou@example.com").status, 200);
    std::vector<std::string> mails = Files(config_.outboxFolder);
    ASSERT_EQ(mails.size(), 1u);
    std::string mail = testsupport::ReadBytes(mails[0]);
    std::string token = mail.substr(mail.find("token=") + 6, 43);
    // Exactly resetLifetime later the link is refused and the password is unchanged.
    now_ += config_.resetLifetime;
    HttpResponse answer =
        Post("/reset", "application/x-www-form-urlencoded",
             Form({{"token", token}, {"password", "new password"}, {"confirm", "new password"}}));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(SignIn("lou@example.com", kPassword).status, 200);
}

TEST_F(SigninFixture, ResetRequestsAreCheckedAndLimited) {
    // Gives resets a burst of two per email and sign-in a burst of one, both with near-zero
    // refill, so the two limits can be seen apart.
    config_.attempts.resetBurstPerEmail = 2;
    config_.attempts.resetsPerMinutePerEmail = 0.001;
    config_.attempts.burstPerEmail = 1;
    config_.attempts.perMinutePerEmail = 0.001;
    Restart();
    NewSignedInUser("max@example.com");
    // Wrong passwords for the email do not stop its owner from asking for a reset.
    EXPECT_EQ(SignIn("max@example.com", "guess", "openid", "10.0.0.3").status, 403);
    EXPECT_EQ(SignIn("max@example.com", "guess", "openid", "10.0.0.3").status, 429);
    // A wrong client id is refused with 401 and a missing email with 400 and a description;
    // neither writes mail.
    HttpResponse badClient = Post("/dbconnections/change_password", "application/json",
                                  "{\"client_id\":\"x\",\"connection\":\"Username-Password-Authentication\","
                                  "\"email\":\"max@example.com\"}");
    EXPECT_EQ(badClient.status, 401);
    HttpResponse noEmail = Post("/dbconnections/change_password", "application/json",
                                "{\"client_id\":\"" + std::string(kClientId) +
                                    "\",\"connection\":\"Username-Password-Authentication\"}");
    EXPECT_EQ(noEmail.status, 400);
    EXPECT_FALSE(ParseBody(noEmail)["error_description"].text.empty());

    EXPECT_EQ(ResetRequest("max@example.com").status, 200);
    EXPECT_EQ(ResetRequest("max@example.com").status, 200);
    // The third reset for the email is limited, and only the first two produced mail files.
    HttpResponse limited = ResetRequest("max@example.com");
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(ParseBody(limited)["error"].text, "too_many_attempts");
    EXPECT_EQ(Files(config_.outboxFolder).size(), 2u);
}

TEST_F(SigninFixture, PasswordsAreStoredOnlyAsArgon2idHashes) {
    const std::string password = "Unmistakable-Password-42";
    ASSERT_EQ(SignUp("ned@example.com", password).status, 200);
    util::Json tokens = ParseBody(SignIn("ned@example.com", password));
    store_.reset();  // closes the database, folding its journal back in
    std::string stored;
    // Reads every file in the data folder, journal files included, and searches the bytes for the
    // password, the hash prefix and the refresh token.
    for (const std::string& path : Files(dir_)) stored += testsupport::ReadBytes(path);
    EXPECT_EQ(stored.find(password), std::string::npos);
    EXPECT_NE(stored.find("$argon2id$"), std::string::npos);
    // Refresh tokens are kept as digests only.
    EXPECT_EQ(stored.find(tokens["refresh_token"].text), std::string::npos);
    std::string error;
    // Opens the database again at the same path and fails the test if it does not open.
    store_ = signin::UserStore::Open(dir_ + "/users.sqlite", error);
    ASSERT_TRUE(store_) << error;
}

TEST_F(SigninFixture, KeySetAndUnknownRoutes) {
    server::HttpRequest request;
    request.method = "GET";
    request.path = "/.well-known/jwks.json";
    HttpResponse jwks = service_->Handle(request);
    EXPECT_EQ(jwks.status, 200);
    // The key set endpoint serves exactly the fixture key's JWKS text.
    EXPECT_EQ(jwks.body, key_->Jwks());

    request.path = "/oauth/token";
    // A known path with the wrong method gets 405, and an unknown path gets 404.
    EXPECT_EQ(service_->Handle(request).status, 405);
    request.path = "/nothing/here";
    EXPECT_EQ(service_->Handle(request).status, 404);
}

// FormDecode and PercentDecode differ only on "+", which a form turns into a space while a path
// keeps it. Hex digits of either case decode, and a "%" not followed by two hex digits stays as
// written.
TEST(FormDecode, DecodesPercentAndPlus) {
    struct Case {
        const char* in;
        const char* form;
        const char* path;
    };
    const Case cases[] = {
        {"a+b%20c", "a b c", "a+b c"}, {"auth0%7Cabc", "auth0|abc", "auth0|abc"},
        {"%2B%2b", "++", "++"},        {"100%", "100%", "100%"},
        {"%zz%4", "%zz%4", "%zz%4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(signin::FormDecode(c.in), c.form) << c.in;
        EXPECT_EQ(signin::PercentDecode(c.in), c.path) << c.in;
    }
    // "%00" decodes to a NUL byte that stays inside the string; the expected value is built with
    // length 2 because a plain literal would end at the NUL.
    EXPECT_EQ(signin::FormDecode("%00x"), std::string("\0x", 2));
}

TEST(RequestFields, ReadsFormsAndJsonObjects) {
    signin::RequestFields form;
    // A repeated name keeps its first value, "%26" decodes inside a value, a name without "=" is
    // present, and a pair with an empty name is accepted.
    ASSERT_TRUE(form.Read("application/x-www-form-urlencoded", "a=1&b=x%26y&a=2&flag&=empty"));
    EXPECT_EQ(form.Get("a"), "1");  // the first of a repeated name
    EXPECT_EQ(form.Get("b"), "x&y");
    EXPECT_TRUE(form.Has("flag"));
    EXPECT_FALSE(form.Has("c"));

    signin::RequestFields json;
    // With no content type, a body that begins with "{" after spaces is read as JSON; only members
    // with string values become fields.
    ASSERT_TRUE(json.Read("", " {\"a\":\"1\",\"n\":5,\"o\":{}}"));
    EXPECT_EQ(json.Get("a"), "1");
    EXPECT_FALSE(json.Has("n"));  // only text values count

    signin::RequestFields broken;
    // A top-level array is refused. So is a truncated object, even with the content type in
    // capitals and with a charset.
    EXPECT_FALSE(broken.Read("application/json", "[\"a\"]"));
    EXPECT_FALSE(broken.Read("Application/JSON; charset=utf-8", "{"));
}

}  // namespace
}  // namespace signintest
