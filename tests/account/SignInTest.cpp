// Sign-in, sign-up and password reset against a scripted sign-in server.
#include <string>
#include <vector>

#include "account/Account.h"
#include "tests/account/AccountFixture.h"

namespace {

using accounttest::Await;
using accounttest::Base64Url;
using accounttest::MakeJwt;
using accounttest::Mode;
using accounttest::OwnerOnly;
using testsupport::HttpReply;
using testsupport::HttpRequest;
using testsupport::Script;

// The texts the account code gives when no server answers, when a token in the answer fails its
// checks, and when the answer has an unknown shape.
constexpr char kUnreachable[] = "Could not reach the sign in server. Check the internet connection.";
constexpr char kInvalid[] = "the sign in answer was not valid";
constexpr char kUnexpected[] = "the sign in server did not answer as expected";

class SignIn : public accounttest::AccountFixture {
protected:
    std::string SignInAs(const std::string& email, const std::string& password) {
        return Await([&](auto done) { account::SignIn(email, password, done); });
    }
    std::string SignUpAs(const std::string& email, const std::string& password, const std::string& name) {
        return Await([&](auto done) { account::SignUp(email, password, name, done); });
    }
    // Signed in means a profile can be read from the stored account.
    bool SignedIn() {
        std::string sub, name, nickname, email;
        return account::Profile(sub, name, nickname, email);
    }
};

TEST_F(SignIn, SendsThePasswordRealmFormWithTheTrimmedEmailAndKeepsTheProfile) {
    // The id token uses the default claims, the access token carries {"n":1}, the refresh token is
    // refresh-1, and the lifetime is 86400 seconds.
    const std::string answer = TokenAnswer(MakeJwt(IdClaims()), MakeJwt("{\"n\":1}"), "refresh-1", 86400);
    AnswerAll(200, answer);
    // Taken before the call, so the stored expiry can be checked as before + 86400, give or take 5
    // seconds.
    const double before = accounttest::Now();
    // The email's spaces, tab, CR and LF are trimmed, but the password is sent unchanged. Its
    // spaces, & and = are URL-encoded as %20, %26 and %3D.
    EXPECT_EQ(SignInAs(" \tann@example.com \r\n", " pass word&= "), "");

    ASSERT_EQ(server_->Count("/oauth/token"), 1u);
    const HttpRequest request = server_->Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.headers.at("content-type"), "application/x-www-form-urlencoded");
    // The fields must come in this exact order, using the password-realm grant. The scope includes
    // offline_access, which asks for the refresh token.
    EXPECT_EQ(
        request.body,
        "grant_type=http%3A%2F%2Fauth0.com%2Foauth%2Fgrant-type%2Fpassword-realm&client_id=" +
            util::UrlEncode(util::build::kClientId) +
            "&realm=Username-Password-Authentication&username=ann%40example.com"
            "&password=%20pass%20word%26%3D%20&scope=openid%20profile%20email%20offline_access&audience=" +
            util::UrlEncode(util::build::kApiAudience));

    std::string sub, name, nickname, email;
    ASSERT_TRUE(account::Profile(sub, name, nickname, email));
    EXPECT_EQ(sub, "auth0|0123456789abcdef01234567");
    EXPECT_EQ(name, "Ann Example");
    EXPECT_EQ(nickname, "ann");
    EXPECT_EQ(email, "ann@example.com");
    EXPECT_EQ(account::DisplayName(), "Ann Example");

    // The file: members in order, tokens sealed, readable by the user alone.
    const std::string text = testsupport::ReadBytes(AccountPath());
    bool ok = false;
    const util::Json file = util::ParseJson(text, ok);
    ASSERT_TRUE(ok);
    std::vector<std::string> order;
    for (const auto& member : file.members) order.push_back(member.first);
    EXPECT_EQ(order, (std::vector<std::string>{"profile", "id_token", "access_token", "refresh_token",
                                               "expires_at"}));
    // The id token is stored as received. The refresh and access tokens must not appear anywhere
    // in the file text.
    EXPECT_EQ(file["id_token"].text, MakeJwt(IdClaims()));
    EXPECT_EQ(text.find("refresh-1"), std::string::npos);
    EXPECT_EQ(text.find(MakeJwt("{\"n\":1}")), std::string::npos);
    EXPECT_NEAR(file["expires_at"].number, before + 86400, 5);
    // expires_at must be a whole number of seconds.
    EXPECT_EQ(file["expires_at"].number, static_cast<double>(file["expires_at"].Int()));
    EXPECT_TRUE(OwnerOnly(AccountPath()));
    // Linux seals with a key file of its own; Windows with the user's data protection.
#ifndef _WIN32
    EXPECT_EQ(Mode(KeyPath()), 0600);
    // On Linux the sealing key is a 32-byte file readable and writable only by its owner.
    EXPECT_EQ(testsupport::ReadBytes(KeyPath()).size(), 32u);
#endif

    // The sealed tokens open again to what the server sent.
    EXPECT_EQ(account::AccessToken(), MakeJwt("{\"n\":1}"));
    account::AccountRecord record;
    ASSERT_TRUE(account::ReadAccount(record));
    EXPECT_EQ(record.refresh_token, "refresh-1");

    account::SignOut();
    // Signing out deletes the account file, so neither profile nor display name remains.
    EXPECT_FALSE(testsupport::Exists(AccountPath()));
    EXPECT_FALSE(SignedIn());
    EXPECT_EQ(account::DisplayName(), "");
}

// An audience given as an array passes as long as one entry is the client id.
TEST_F(SignIn, AnAudienceArrayHoldingTheClientIsAccepted) {
    AnswerAll(200,
              TokenAnswer(MakeJwt(IdClaims("[\"other\"," + util::JsonQuote(util::build::kClientId) + "]"))));
    EXPECT_EQ(SignInAs("ann@example.com", "secret-pass"), "");
    EXPECT_TRUE(SignedIn());
}

// Each answer leaves the user signed out with the given text.
TEST_F(SignIn, AnswersThatDoNotSignIn) {
    // base_ is the scripted server's own base. The "other issuer" case puts it in iss and expects
    // the token to be refused.
    const std::string base = base_;
    const std::string goodPayload = Base64Url(IdClaims());
    struct Case {
        const char* what;
        int status;
        std::string body;
        std::string error;
    } cases[] = {
        {"three dots", 200, TokenAnswer("h." + goodPayload + ".s.x"), kInvalid},
        {"one dot", 200, TokenAnswer("h." + goodPayload), kInvalid},
        {"payload not JSON", 200, TokenAnswer("h." + Base64Url("not json") + ".s"), kInvalid},
        {"other issuer", 200,
         TokenAnswer(MakeJwt("{\"iss\":" + util::JsonQuote(base) +
                             ",\"aud\":" + util::JsonQuote(util::build::kClientId) + "}")),
         kInvalid},
        {"audience array without the client", 200, TokenAnswer(MakeJwt(IdClaims("[\"other\",\"more\"]"))),
         kInvalid},
        {"audience of another client", 200, TokenAnswer(MakeJwt(IdClaims("\"other\""))), kInvalid},
        {"audience a number", 200, TokenAnswer(MakeJwt(IdClaims("7"))), kInvalid},
        {"wrong password", 403,
         "{\"error\":\"invalid_grant\",\"error_description\":\"Wrong email or password.\"}",
         "Wrong email or password."},
        {"error description beside a non-string id token", 403,
         "{\"id_token\":5,\"error_description\":\"Blocked.\"}", "Blocked."},
        {"no id token, no description", 200, "{\"access_token\":\"a.b.c\"}", kUnexpected},
        {"description not a string", 401, "{\"error_description\":7}", kUnexpected},
        {"not JSON", 502, "<html>Bad gateway</html>", kUnexpected},
    };
    // Each case also checks that no account file was written, so a failure never leaves a
    // half-kept sign-in.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        AnswerAll(c.status, c.body);
        EXPECT_EQ(SignInAs("ann@example.com", "secret-pass"), c.error);
        EXPECT_FALSE(SignedIn());
        EXPECT_FALSE(testsupport::Exists(AccountPath()));
    }
}

// A sign-in whose account cannot be kept is not reported as done.
TEST_F(SignIn, AnAccountThatCannotBeSavedIsAFailure) {
    // The path names a folder that does not exist, so writing the account fails after a good
    // answer. The sign-in must report that and stay signed out.
    setenv("TESSARON_ACCOUNT", (config_ + "/missing-folder/account.json").c_str(), 1);
    AnswerAll(200, GoodTokenAnswer());
    EXPECT_EQ(SignInAs("ann@example.com", "secret-pass"), "could not save the account");
    EXPECT_FALSE(SignedIn());
}

TEST_F(SignIn, NoAnswerIsReportedAsUnreachable) {
    // The port comes from FreeLoopbackPort, and all three kinds of call are expected to report the
    // same unreachable text.
    setenv("TESSARON_SIGNIN", ("http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort())).c_str(),
           1);
    EXPECT_EQ(SignInAs("ann@example.com", "secret-pass"), kUnreachable);
    EXPECT_EQ(SignUpAs("ann@example.com", "secret-pass", "Ann"), kUnreachable);
    EXPECT_EQ(Await([](auto done) { account::ResetPassword("ann@example.com", done); }), kUnreachable);
    EXPECT_FALSE(SignedIn());
}

TEST_F(SignIn, SignUpSendsTheAccountThenSignsIn) {
    // The signup path answers with a created user; every other request gets a good token answer.
    Answer([this](const HttpRequest& request) -> Script {
        if (request.path == "/dbconnections/signup") return HttpReply{200, "{\"_id\":\"x\",\"email\":\"e\"}"};
        return HttpReply{200, GoodTokenAnswer()};
    });
    // Email and name are trimmed, and the password goes out as given.
    EXPECT_EQ(SignUpAs("  ann@example.com ", "12345678", "\tAnn Example "), "");
    // The sign-up request comes first, then one token request that signs in.
    EXPECT_EQ(server_->Paths(), (std::vector<std::string>{"/dbconnections/signup", "/oauth/token"}));
    const auto requests = server_->Requests();
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].body,
              "{\"client_id\":" + util::JsonQuote(util::build::kClientId) +
                  ",\"connection\":\"Username-Password-Authentication\",\"email\":\"ann@example.com\","
                  "\"password\":\"12345678\",\"name\":\"Ann Example\"}");
    // The sign-in after sign-up reuses the trimmed email and the same password.
    EXPECT_NE(requests[1].body.find("&username=ann%40example.com&password=12345678&"), std::string::npos);
    EXPECT_TRUE(SignedIn());
}

TEST_F(SignIn, SignUpWithABlankNameSendsNoName) {
    // Both an empty name and a whitespace-only one count as blank. Each attempt is refused with
    // 400 so that only the sign-up request is sent.
    for (const char* name : {"", " \t "}) {
        Answer([](const HttpRequest&) -> Script { return HttpReply{400, "{\"code\":\"other\"}"}; });
        SignUpAs("ann@example.com", "12345678", name);
    }
    for (const auto& request : server_->Requests())
        EXPECT_EQ(request.body.find("\"name\""), std::string::npos);
    // One sign-up request per name and nothing else, as a refused sign-up does not go on to sign
    // in.
    EXPECT_EQ(server_->Count("/dbconnections/signup"), 2u);
}

TEST_F(SignIn, SignUpErrors) {
    const std::string exists =
        "There is already an account with this email (or it can't be used). Try signing in.";
    // A code of invalid_password maps to the length text, and invalid_signup or user_exists (as
    // code, or as error with 409) map to the exists text. An empty code falls back to the error
    // member. A string description wins over message, a non-string description yields to message,
    // and an answer with neither falls back to the generic text.
    struct Case {
        int status;
        std::string body;
        std::string error;
    } cases[] = {
        {400, "{\"code\":\"invalid_password\",\"description\":\"Password is too weak\"}",
         "The password must have at least 8 characters."},
        {400, "{\"code\":\"invalid_signup\",\"description\":\"Invalid sign up\"}", exists},
        {400, "{\"code\":\"user_exists\"}", exists},
        {409, "{\"error\":\"user_exists\",\"message\":\"m\"}", exists},
        {400, "{\"code\":\"\",\"error\":\"invalid_password\"}",
         "The password must have at least 8 characters."},
        {400, "{\"code\":\"bad_email\",\"message\":\"The email is not valid.\"}", "The email is not valid."},
        {400, "{\"code\":\"bad_email\",\"description\":\"Described.\",\"message\":\"m\"}", "Described."},
        {400, "{\"code\":\"x\",\"description\":{\"rules\":[]},\"message\":\"From the message.\"}",
         "From the message."},
        {500, "{}", "Could not create the account."},
        {503, "busy", "Could not create the account."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        AnswerAll(c.status, c.body);
        EXPECT_EQ(SignUpAs("ann@example.com", "12345678", "Ann"), c.error);
        EXPECT_FALSE(SignedIn());
    }
    // A refused sign-up never tries to sign in.
    EXPECT_EQ(server_->Count("/oauth/token"), 0u);
}

// A 200 whose body is only a JSON string is a success. A 400 shows its error_description, while an
// empty description or a non-JSON body gives the generic text.
TEST_F(SignIn, PasswordReset) {
    struct Case {
        int status;
        std::string body;
        std::string error;
    } cases[] = {
        {200, "\"We've just sent you an email to reset your password.\"", ""},
        {400, "{\"error\":\"bad.email\",\"error_description\":\"Enter a valid email.\"}",
         "Enter a valid email."},
        {429, "{\"error_description\":\"\"}", "Could not send the email."},
        {500, "oops", "Could not send the email."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        AnswerAll(c.status, c.body);
        // The email carries surrounding whitespace, which the request body must not contain.
        EXPECT_EQ(Await([](auto done) { account::ResetPassword(" ann@example.com\n", done); }), c.error);
    }
    // requests[0] comes from the first case, and every case sends the same trimmed request.
    const auto requests = server_->Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].path, "/dbconnections/change_password");
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].body,
              "{\"client_id\":" + util::JsonQuote(util::build::kClientId) +
                  ",\"connection\":\"Username-Password-Authentication\",\"email\":\"ann@example.com\"}");
}

// TESSARON_ACCOUNT names the account file itself, not a folder; the default path stays untouched.
TEST_F(SignIn, TessaronAccountNamesTheWholePath) {
    const std::string folder = testsupport::MakeTempDir();
    const std::string path = folder + "/elsewhere.json";
    setenv("TESSARON_ACCOUNT", path.c_str(), 1);
    AnswerAll(200, GoodTokenAnswer());
    EXPECT_EQ(SignInAs("ann@example.com", "secret-pass"), "");
    EXPECT_TRUE(testsupport::Exists(path));
    EXPECT_TRUE(OwnerOnly(path));
    EXPECT_FALSE(testsupport::Exists(AccountPath()));
    EXPECT_EQ(account::DisplayName(), "Ann Example");

    // An account.json in the storage folder is not looked at.
    account::SignOut();
    // With the variable unset, WriteAccount writes to the default AccountPath.
    account::AccountRecord other;
    other.email = "other@example.com";
    unsetenv("TESSARON_ACCOUNT");
    ASSERT_TRUE(account::WriteAccount(other));
    setenv("TESSARON_ACCOUNT", path.c_str(), 1);
    // The earlier sign-out removed the file at the variable's path. With the variable back, the
    // account in the default file is ignored, so the user reads as signed out.
    EXPECT_FALSE(testsupport::Exists(path));
    EXPECT_FALSE(SignedIn());
    testsupport::RemoveTree(folder);
}

}  // namespace
