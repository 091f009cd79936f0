/*
 * Builds a sign-in service over a user store in a fresh temporary directory and drives it by
 * calling its Handle method directly, with no socket in between. SetUp creates the store, takes
 * the process-wide signing key and fills the config, then Restart creates the service from them;
 * TearDown releases them in reverse order. The helpers write the JSON bodies for sign-up and reset
 * and the form bodies for the token endpoint, then send them through Post.
 */
#include "SigninFixture.h"

#include "tests/support/TestEnv.h"
#include "util/Encoding.h"

namespace signintest {

std::string Form(std::initializer_list<std::pair<std::string, std::string>> pairs) {
    std::string body;
    for (const auto& [name, value] : pairs) {
        // Only the first pair goes without a leading "&": {{"a","1"},{"b","2"}} gives "a=1&b=2",
        // with names and values URL-encoded.
        body += (body.empty() ? "" : "&") + util::UrlEncode(name) + "=" + util::UrlEncode(value);
    }
    return body;
}

util::Json ParseBody(const server::HttpResponse& response) {
    // Whether the parse succeeded is not checked; tests read fields from whatever ParseJson
    // returns.
    bool ok = false;
    return util::ParseJson(response.body, ok);
}

namespace {
// Making an RSA key takes a while; one serves every test.
const server::SigningKey& SharedKey() {
    // Generated on the first call; C++ makes this static's initialisation happen once, even across
    // threads, and the key lives until the program exits.
    static const std::unique_ptr<server::SigningKey> key = server::SigningKey::Generate();
    return *key;
}
}  // namespace

void SigninFixture::SetUp() {
    // Each test gets its own directory, so database and outbox files never carry over from one
    // test to the next.
    dir_ = testsupport::MakeTempDir();
    std::string error;
    store_ = signin::UserStore::Open(dir_ + "/users.sqlite", error);
    ASSERT_TRUE(store_) << error;
    key_ = &SharedKey();
    config_.issuer = kIssuer;
    config_.clientId = kClientId;
    config_.audience = kAudience;
    config_.outboxFolder = dir_ + "/outbox";
    config_.adminSecret = "admin-secret-for-tests";
    config_.hashCost = {1, 64, 1};  // cheap: the tests hash many times
    // The clock reads now_ each time it is called, so a test moves time by changing now_, with no
    // Restart needed.
    config_.clock = [this] { return now_; };
    config_.pause = [](int64_t) {};  // a slowed sign-in goes on at once
    // Called last, once the store, the key and the whole config are in place.
    Restart();
}

void SigninFixture::TearDown() {
    // The service goes first, then the store it was given, then the files they used.
    service_.reset();
    store_.reset();
    testsupport::RemoveTree(dir_);
}

void SigninFixture::Restart() {
    service_ = std::make_unique<signin::SigninService>(config_, *store_, *key_);
}

server::HttpResponse SigninFixture::Post(const std::string& path, const std::string& contentType,
                                         const std::string& body, const std::string& peer) {
    server::HttpRequest request;
    request.method = "POST";
    request.path = path;
    // An empty type sends no Content-Type header at all, which lets tests send requests that lack
    // one.
    if (!contentType.empty()) request.headers.emplace_back("Content-Type", contentType);
    request.body = body;
    request.peer = peer;
    // peer is the client address the service sees; the header's defaults make it 127.0.0.1.
    return service_->Handle(request);
}

server::HttpResponse SigninFixture::SignUp(const std::string& email, const std::string& password,
                                           const std::string& name, const std::string& peer) {
    std::string body =
        "{\"client_id\":" + util::JsonQuote(kClientId) +
        ",\"connection\":\"Username-Password-Authentication\",\"email\":" + util::JsonQuote(email) +
        ",\"password\":" + util::JsonQuote(password);
    // The name field is added only when one is given; the closing brace follows in the Post call.
    if (!name.empty()) body += ",\"name\":" + util::JsonQuote(name);
    return Post("/dbconnections/signup", "application/json", body + "}", peer);
}

server::HttpResponse SigninFixture::SignIn(const std::string& email, const std::string& password,
                                           const std::string& scope, const std::string& peer) {
    return Post("/oauth/token", "application/x-www-form-urlencoded",
                Form({{"grant_type", signin::kPasswordRealmGrant},
                      {"client_id", kClientId},
                      {"realm", signin::kConnection},
                      {"username", email},
                      {"password", password},
                      {"scope", scope},
                      {"audience", kAudience}}),
                peer);
}

server::HttpResponse SigninFixture::Refresh(const std::string& refreshToken) {
    return Post(
        "/oauth/token", "application/x-www-form-urlencoded",
        Form({{"grant_type", "refresh_token"}, {"client_id", kClientId}, {"refresh_token", refreshToken}}));
}

server::HttpResponse SigninFixture::ResetRequest(const std::string& email, const std::string& peer) {
    return Post(
        "/dbconnections/change_password", "application/json",
        "{\"client_id\":" + util::JsonQuote(kClientId) +
            ",\"connection\":\"Username-Password-Authentication\",\"email\":" + util::JsonQuote(email) + "}",
        peer);
}

util::Json SigninFixture::NewSignedInUser(const std::string& email) {
    // EXPECT rather than ASSERT: a failed sign-up is recorded and the sign-in is still tried, and
    // its answer is returned either way.
    EXPECT_EQ(SignUp(email, kPassword).status, 200);
    server::HttpResponse answer = SignIn(email, kPassword);
    EXPECT_EQ(answer.status, 200) << answer.body;
    return ParseBody(answer);
}

}  // namespace signintest
