// The real tessaron-signin on 127.0.0.1, reached through the program's own HTTP client.
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "server/common/Jwt.h"
#include "tests/support/TestEnv.h"
#include "util/Encoding.h"
#include "util/Http.h"
#include "util/Json.h"

// posix_spawn needs an explicit environment; passing environ gives each child the test's own
// environment.
extern char** environ;

namespace {

constexpr char kClientId[] = "ProcessClient0123456789abcdefghi";
constexpr char kAudience[] = "https://api.process.test";
// Written to the admin-secret file, and later sent as the bearer token of the delete requests.
constexpr char kSecret[] = "a secret only the API server knows";
// Used both as the connection name in JSON bodies and as the realm in form bodies.
constexpr char kRealm[] = "Username-Password-Authentication";

std::string Text(const util::Response& response) {
    return std::string(response.body.begin(), response.body.end());
}

// Parse failures are not checked; a test then sees empty fields and its comparisons fail.
util::Json Parse(const util::Response& response) {
    bool ok = false;
    return util::ParseJson(Text(response), ok);
}

// Runs the program with arguments; returns its exit status (or -1).
int RunToEnd(const std::vector<std::string>& arguments) {
    // argv holds pointers into program and copies; both outlive the posix_spawn call. The copies
    // exist because data() on a const string gives only a const pointer.
    std::vector<char*> argv;
    std::string program = SIGNIN_PROGRAM;
    argv.push_back(program.data());
    std::vector<std::string> copies = arguments;
    for (auto& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Standard output and standard error go to /dev/null, so help text and error messages do not
    // mix with the test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns an error number instead of setting errno; any nonzero value means no
    // child was started.
    if (spawned != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed by a signal also gives -1, the same as a failed spawn.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each test runs the real program as a child process with its files in a temporary directory and
// talks to it over HTTP on loopback. A test changes options by calling Stop, setting extra_ (and
// keepPort_), then calling Start again; the database, key file and log stay in the same directory
// across restarts.
class SigninProcess : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::MakeTempDir();
        // The file has a trailing newline, while the delete requests send the secret without one
        // and are still accepted.
        testsupport::WriteBytes(dir_ + "/admin-secret", std::string(kSecret) + "\n");
        Start();
    }
    void TearDown() override {
        Stop();
        testsupport::RemoveTree(dir_);
    }
    void Start() {
        // Without keepPort_ each Start takes a fresh port, which also changes base_ and so the
        // issuer the tokens carry.
        if (!keepPort_) port_ = testsupport::FreeLoopbackPort();
        base_ = "http://127.0.0.1:" + std::to_string(port_);
        // The first entry is the program path itself, which the child sees as argv[0].
        std::vector<std::string> arguments = {SIGNIN_PROGRAM,
                                              "--port=" + std::to_string(port_),
                                              "--database",
                                              dir_ + "/users.sqlite",
                                              "--key-file",
                                              dir_ + "/key.pem",
                                              "--outbox",
                                              dir_ + "/outbox",
                                              "--client-id",
                                              kClientId,
                                              "--audience",
                                              kAudience,
                                              "--admin-secret-file",
                                              dir_ + "/admin-secret"};
        // Options from extra_ come after the fixed ones.
        arguments.insert(arguments.end(), extra_.begin(), extra_.end());
        std::vector<char*> argv;
        // The pointers point into arguments, which stays alive until posix_spawn has returned.
        for (auto& argument : arguments) argv.push_back(argument.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        std::string log = dir_ + "/server.log";
        // Standard error is appended to server.log, so the log of every run in the directory stays
        // in one file, which the log checks read.
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        // An ASSERT inside a helper returns only from Start; the test that called it goes on.
        ASSERT_EQ(posix_spawn(&pid_, SIGNIN_PROGRAM, &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The process listens only some time after it is spawned, so Start polls the key-set
        // endpoint until it answers 200, and shows the log if it never does.
        ASSERT_TRUE(testsupport::WaitUntil([this] { return Get("/.well-known/jwks.json").status == 200; }))
            << testsupport::ReadBytes(log);
    }
    // Stops the server as a service manager would; its exit status.
    int Stop() {
        // pid_ is -1 once stopped, so a second Stop, such as the one in TearDown after a test
        // stopped the server itself, returns -1 and signals nothing.
        if (pid_ <= 0) return -1;
        // SIGTERM is how a service manager stops it; the tests expect exit status 0 from this.
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // A status of 0 is what the tests read as no answer at all.
    util::Response Get(const std::string& path) { return util::Get(base_ + path, 2000); }
    util::Response Send(const std::string& method, const std::string& path, const std::string& type,
                        const std::string& body, const std::vector<std::string>& headers = {}) {
        std::vector<std::string> all = headers;
        if (!type.empty()) all.push_back("Content-Type: " + type);
        return util::Fetch(method, base_ + path, all, &body, 30000, nullptr);
    }
    util::Response SignUp(const std::string& email, const std::string& password) {
        return Send("POST", "/dbconnections/signup", "application/json",
                    "{\"client_id\":\"" + std::string(kClientId) + "\",\"connection\":\"" + kRealm +
                        "\",\"email\":" + util::JsonQuote(email) +
                        ",\"password\":" + util::JsonQuote(password) + "}");
    }
    // The client id and realm go in unencoded; they contain only letters, digits and hyphens.
    util::Response SignIn(const std::string& email, const std::string& password) {
        return Send("POST", "/oauth/token", "application/x-www-form-urlencoded",
                    "grant_type=" + util::UrlEncode("http://auth0.com/oauth/grant-type/password-realm") +
                        "&client_id=" + kClientId + "&realm=" + kRealm +
                        "&username=" + util::UrlEncode(email) + "&password=" + util::UrlEncode(password) +
                        "&scope=" + util::UrlEncode("openid profile email offline_access") +
                        "&audience=" + util::UrlEncode(kAudience));
    }
    util::Response Refresh(const std::string& token) {
        return Send("POST", "/oauth/token", "application/x-www-form-urlencoded",
                    "grant_type=refresh_token&client_id=" + std::string(kClientId) +
                        "&refresh_token=" + util::UrlEncode(token));
    }

    std::string dir_, base_;
    std::vector<std::string> extra_;  // more options for the next Start
    bool keepPort_ = false;           // the next Start listens on the same port
    int port_ = 0;
    pid_t pid_ = -1;
};

TEST_F(SigninProcess, AccountLifeOverHttp) {
    util::Response created = SignUp("pat@example.com", "long enough");
    ASSERT_EQ(created.status, 200) << Text(created);
    // A second sign-up with the same email is refused with 400.
    EXPECT_EQ(SignUp("pat@example.com", "long enough").status, 400);
    EXPECT_EQ(Parse(SignUp("quinn@example.com", "short"))["code"].text, "invalid_password");

    util::Response wrong = SignIn("pat@example.com", "not it at all");
    EXPECT_EQ(wrong.status, 403);
    EXPECT_EQ(Parse(wrong)["error_description"].text, "Wrong email or password.");
    // An unknown email gets the same 403 as a wrong password.
    EXPECT_EQ(SignIn("nobody@example.com", "long enough").status, 403);

    util::Response signedIn = SignIn("pat@example.com", "long enough");
    ASSERT_EQ(signedIn.status, 200) << Text(signedIn);
    util::Json tokens = Parse(signedIn);

    // The tokens verify against the published key set, with the issuer the program expects.
    server::KeySet keys;
    // Load returns an empty string on success.
    ASSERT_EQ(keys.Load(Text(Get("/.well-known/jwks.json"))), "");
    util::Json id, access;
    // The real process runs on its own clock, so the tokens are checked against the wall clock.
    int64_t now = time(nullptr);
    // The issuer is the base URL with a trailing slash; the ID token's audience is the client id,
    // the access token's is the API audience.
    ASSERT_EQ(server::VerifyJwt(tokens["id_token"].text, keys, base_ + "/", kClientId, now, id), "");
    EXPECT_EQ(id["email"].text, "pat@example.com");
    ASSERT_EQ(server::VerifyJwt(tokens["access_token"].text, keys, base_ + "/", kAudience, now, access), "");
    EXPECT_EQ(access["sub"].text, id["sub"].text);
    // The subject has 30 characters: 6 followed by 24.
    ASSERT_EQ(id["sub"].text.size(), 6u + 24u);

    util::Response refreshed = Refresh(tokens["refresh_token"].text);
    ASSERT_EQ(refreshed.status, 200) << Text(refreshed);
    // The same refresh token used a second time is refused, because the first refresh replaced it.
    EXPECT_EQ(Refresh(tokens["refresh_token"].text).status, 403);

    util::Response reset = Send("POST", "/dbconnections/change_password", "application/json",
                                "{\"client_id\":\"" + std::string(kClientId) + "\",\"connection\":\"" +
                                    kRealm + "\",\"email\":\"pat@example.com\"}");
    EXPECT_EQ(reset.status, 200);
    // The same text is given whether or not the account exists, as the mail test further down also
    // shows.
    EXPECT_EQ(Text(reset), "We've just sent you an email to reset your password.");

    // The API server's call when the account is deleted.
    std::string path = "/admin/users/" + util::UrlEncode(id["sub"].text);
    // A wrong bearer gives 401, the right one 204 the first time, then 404 once the account is
    // gone.
    EXPECT_EQ(Send("DELETE", path, "", "", {"Authorization: Bearer wrong"}).status, 401);
    EXPECT_EQ(Send("DELETE", path, "", "", {"Authorization: Bearer " + std::string(kSecret)}).status, 204);
    EXPECT_EQ(Send("DELETE", path, "", "", {"Authorization: Bearer " + std::string(kSecret)}).status, 404);
    // The refresh token issued by the refresh above stops working once the account is deleted.
    EXPECT_EQ(Refresh(Parse(refreshed)["refresh_token"].text).status, 403);
    EXPECT_EQ(SignIn("pat@example.com", "long enough").status, 403);

    // Stopping first makes sure the whole log has been written before it is searched.
    EXPECT_EQ(Stop(), 0);
    // Secrets never reach the log.
    std::string log = testsupport::ReadBytes(dir_ + "/server.log");
    EXPECT_NE(log.find("listening"), std::string::npos);
    // The password, the admin secret, a refresh token and the email address must all be absent
    // from the log.
    for (const std::string& secret : {std::string("long enough"), std::string(kSecret),
                                      tokens["refresh_token"].text, std::string("pat@example.com")}) {
        EXPECT_EQ(log.find(secret), std::string::npos) << secret;
    }
}

// Checks an RS256 token with OpenSSL alone, from the n and e of the published key.
bool VerifiedWithOpenSsl(const std::string& token, const util::Json& jwk) {
    // n and e are decoded into raw big-endian bytes, which BN_bin2bn turns into numbers.
    std::string n = util::Base64Decode(jwk["n"].text), e = util::Base64Decode(jwk["e"].text);
    BIGNUM* modulus =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(n.data()), static_cast<int>(n.size()), nullptr);
    BIGNUM* exponent =
        BN_bin2bn(reinterpret_cast<const unsigned char*>(e.data()), static_cast<int>(e.size()), nullptr);
    // OpenSSL 3 builds a key from parameters: the modulus and exponent are turned into an
    // OSSL_PARAM array for EVP_PKEY_fromdata.
    OSSL_PARAM_BLD* builder = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_N, modulus);
    OSSL_PARAM_BLD_push_BN(builder, OSSL_PKEY_PARAM_RSA_E, exponent);
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(builder);
    EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
    EVP_PKEY* key = nullptr;
    // If any step fails, made is false, key stays null and the signature is never checked.
    bool made = keyContext && EVP_PKEY_fromdata_init(keyContext) == 1 &&
                EVP_PKEY_fromdata(keyContext, &key, EVP_PKEY_PUBLIC_KEY, params) == 1;
    // The signature is the part after the last dot; everything before it, header and payload, is
    // what was signed.
    size_t lastDot = token.rfind('.');
    std::string signedPart = token.substr(0, lastDot);
    std::string signature = util::Base64Decode(token.substr(lastDot + 1));
    EVP_MD_CTX* digest = EVP_MD_CTX_new();
    // For an RSA key, this checks a PKCS#1 v1.5 signature over the SHA-256 digest, which is what
    // RS256 names.
    bool verified =
        made && EVP_DigestVerifyInit(digest, nullptr, EVP_sha256(), nullptr, key) == 1 &&
        EVP_DigestVerify(digest, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(signedPart.data()), signedPart.size()) == 1;
    // Every object is freed on both paths; these OpenSSL free functions accept null, which covers
    // the steps that failed.
    EVP_MD_CTX_free(digest);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(keyContext);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(builder);
    BN_free(modulus);
    BN_free(exponent);
    return verified;
}

TEST_F(SigninProcess, TokensVerifyWithOpenSslFromTheKeySetAndSurviveARestart) {
    ASSERT_EQ(SignUp("rio@example.com", "long enough").status, 200);
    util::Json tokens = Parse(SignIn("rio@example.com", "long enough"));
    util::Json jwks = Parse(Get("/.well-known/jwks.json"));
    // Exactly one key is published.
    ASSERT_EQ(jwks["keys"].Size(), 1u);
    const util::Json& jwk = jwks["keys"][0];
    EXPECT_EQ(jwk["kty"].text, "RSA");
    EXPECT_EQ(jwk["alg"].text, "RS256");
    // The kid in the token's header names the published key.
    EXPECT_EQ(jwk["kid"].text, server::JwtKeyId(tokens["id_token"].text));
    EXPECT_TRUE(VerifiedWithOpenSsl(tokens["id_token"].text, jwk));
    EXPECT_TRUE(VerifiedWithOpenSsl(tokens["access_token"].text, jwk));
    // One changed byte of the payload breaks the signature.
    std::string forged = tokens["id_token"].text;
    size_t firstDot = forged.find('.');
    // firstDot + 5 is inside the payload; the character becomes 'B' if it was 'A' and 'A'
    // otherwise, so it always changes.
    forged[firstDot + 5] = forged[firstDot + 5] == 'A' ? 'B' : 'A';
    EXPECT_FALSE(VerifiedWithOpenSsl(forged, jwk));

    // A restart keeps the key (tokens out there stay valid) and the accounts.
    ASSERT_EQ(Stop(), 0);
    // Same directory, database and key file, but a new port.
    Start();
    // Two fetches give the same text, so the key set is stable from one request to the next.
    EXPECT_EQ(Text(Get("/.well-known/jwks.json")), Text(Get("/.well-known/jwks.json")));
    // The modulus matches the one from before the restart: the key was read back from the key
    // file, not made anew.
    EXPECT_EQ(Parse(Get("/.well-known/jwks.json"))["keys"][0]["n"].text, jwk["n"].text);
    // A refresh token from before the restart still works, so refresh tokens outlive the process.
    EXPECT_EQ(Refresh(tokens["refresh_token"].text).status, 200);
}

TEST_F(SigninProcess, TheRealAddressHeaderCountsOnlyFromATrustedProxy) {
    // Wrong passwords, each from "another address" by the header and for another account.
    auto rotating = [this](int attempts) {
        int refused = 0;
        for (int i = 0; i < attempts; ++i) {
            // Each attempt claims a different address and names a different account, so only a
            // limit on the real client address can refuse them.
            const std::string address = "203.0.113." + std::to_string(i + 1);
            util::Response answer =
                Send("POST", "/oauth/token", "application/x-www-form-urlencoded",
                     "grant_type=" + util::UrlEncode("http://auth0.com/oauth/grant-type/password-realm") +
                         "&client_id=" + kClientId + "&realm=" + kRealm + "&username=u" + std::to_string(i) +
                         "%40example.com&password=wrong&audience=" + util::UrlEncode(kAudience),
                     {"X-Real-IP: " + address});
            if (answer.status == 429) ++refused;
        }
        return refused;
    };
    // This client is not the proxy named: its header is ignored and its own address is limited.
    Stop();
    extra_ = {"--real-ip-header", "X-Real-IP", "--trusted-proxy", "10.0.0.1"};
    Start();
    EXPECT_GT(rotating(40), 0);
    // Loopback is trusted by default: each request counts for the address it names.
    Stop();
    // Without --trusted-proxy, loopback's header is believed, each attempt counts for a different
    // address, and none is refused.
    extra_ = {"--real-ip-header", "X-Real-IP"};
    Start();
    EXPECT_EQ(rotating(40), 0);
}

// A stand-in for sendmail: each run adds its arguments and the mail it was given to the record,
// then exits with the given status.
std::string Recorder(const std::string& dir, const std::string& name, int status) {
    const std::string path = dir + "/" + name;
    // Each run appends "args:" with its arguments, then the mail it read on standard input, a
    // blank line and END, to the record file beside the script.
    testsupport::WriteBytes(path, "#!/bin/sh\n{ echo \"args: $*\"; cat; echo; echo END; } >> '" + path +
                                      ".record'\nexit " + std::to_string(status) + "\n");
    // The script must be executable for the server to run it.
    chmod(path.c_str(), 0755);
    return path;
}

TEST_F(SigninProcess, ResetMailsGoThroughTheMailCommandAndItsFailuresAreOnlyLogged) {
    const struct {
        const char* name;
        int status;
        const char* logged;
    } cases[] = {
        {"sendmail", 0, "handed to"},
        {"failing-sendmail", 75, "failing-sendmail exited with status 75"},
    };
    // The database persists across the restarts, so each case signs up a new address.
    int n = 0;
    for (const auto& c : cases) {
        const std::string command = Recorder(dir_, c.name, c.status);
        const std::string email = "pat" + std::to_string(++n) + "@example.com";
        Stop();
        // The command and its two options are given as one string; the record shows them arriving
        // as the arguments -t -i.
        extra_ = {"--mail-command", command + " -t -i"};
        Start();
        ASSERT_EQ(SignUp(email, "long enough").status, 200);
        // Both the existing account and an unknown address get the same 200 answer.
        for (const std::string& who : {email, std::string("nobody@example.com")}) {
            util::Response reset =
                Send("POST", "/dbconnections/change_password", "application/json",
                     "{\"client_id\":\"" + std::string(kClientId) + "\",\"connection\":\"" + kRealm +
                         "\",\"email\":\"" + who + "\"}");
            EXPECT_EQ(reset.status, 200) << c.name;
            EXPECT_EQ(Text(reset), "We've just sent you an email to reset your password.") << c.name;
        }
        const std::string log = dir_ + "/server.log";
        // The log line may come after the HTTP answer, so the test polls for it rather than
        // reading once.
        ASSERT_TRUE(testsupport::WaitUntil([&] {
            return testsupport::ReadBytes(log).find(c.logged) != std::string::npos;
        })) << c.name
            << "\n"
            << testsupport::ReadBytes(log);
        // One mail, for the account that exists; the address only in the mail, never an argument.
        const std::string record = testsupport::ReadBytes(command + ".record");
        // The record starts with the arguments and then the mail's To and Subject headers, with
        // CRLF line ends, so the address appears only inside the mail.
        EXPECT_EQ(record.find("args: -t -i\nTo: " + email + "\r\nSubject: Reset your Tessaron password\r\n"),
                  0u)
            << record;
        EXPECT_NE(record.find(base_ + "/reset#token="), std::string::npos) << record;
        // The first and last END are the same one, so the command ran only once; the unknown
        // address produced no mail.
        EXPECT_EQ(record.find("END"), record.rfind("END")) << "one mail only: " << record;
        EXPECT_EQ(testsupport::ReadBytes(log).find(email), std::string::npos)
            << "the log never names the address";
    }
    // With a mail command set, no mail is written to the outbox, not even when the command fails.
    EXPECT_TRUE(std::filesystem::is_empty(dir_ + "/outbox")) << "nothing went to the outbox";
}

// A sign-up waits for the database, held by another writer, while the server is told to stop:
// it takes no new connection, and the sign-up still gets its answer before the process ends.
TEST_F(SigninProcess, SigtermLetsTheRequestInFlightFinish) {
    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/users.sqlite").c_str(), &holder), SQLITE_OK);
    // The exclusive transaction holds the database lock, so the sign-up's write has to wait.
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    util::Response signedUp;
    std::thread signUp([&] { signedUp = SignUp("late@example.com", "long enough"); });
    // Gives the sign-up time to reach the server and start waiting before the stop signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = -1;
    // Stop runs on its own thread because waitpid blocks until the process ends, which cannot
    // happen while the lock is still held.
    std::thread stopping([&] { status = Stop(); });
    // A status of 0 means the health probe got no answer: the server stopped accepting
    // connections.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return Get("/healthz").status == 0; }));
    // The lock is held a little longer, so the sign-up is still waiting after the listener has
    // closed.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Rolling back releases the lock, and the waiting sign-up can finish.
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    signUp.join();
    stopping.join();
    EXPECT_EQ(signedUp.status, 200) << "the answer came before the process ended";
    EXPECT_EQ(status, 0);
}

TEST_F(SigninProcess, ReadinessFollowsTheDatabaseAndHealthOnlyThatItRuns) {
    EXPECT_EQ(Get("/healthz").status, 200);
    util::Response ready = Get("/readyz");
    EXPECT_EQ(ready.status, 200);
    EXPECT_EQ(Text(ready), "ready\n");
    // The database file and its WAL and shared-memory files are deleted from under the running
    // process.
    for (const char* suffix : {"", "-wal", "-shm"}) unlink((dir_ + "/users.sqlite" + suffix).c_str());
    ready = Get("/readyz");
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(Text(ready), "not ready: the database does not answer\n");
    EXPECT_EQ(Get("/healthz").status, 200);
    EXPECT_EQ(testsupport::ReadBytes(dir_ + "/server.log").find("readyz"), std::string::npos)
        << "probes are not logged";
}

// nginx with the shipped configuration in front of the process (TLS left out): its limit per
// client address holds across a restart of the process, which forgets its own.
TEST_F(SigninProcess, NginxHoldsTheLimitPerAddressAcrossARestart) {
    Stop();
    // The process takes the client address from X-Real-IP, and nginx connects from loopback, which
    // is trusted by default.
    extra_ = {"--real-ip-header", "X-Real-IP"};
    Start();
    std::string site = testsupport::ReadBytes(SIGNIN_NGINX_CONF);
    const int front = testsupport::FreeLoopbackPort();
    // The site listens on a free loopback port without TLS and forwards to this process's port;
    // each text being replaced must still be in the shipped file.
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>>{
             {"listen 443 ssl;", "listen 127.0.0.1:" + std::to_string(front) + ";"},
             {"server 127.0.0.1:8781;", "server 127.0.0.1:" + std::to_string(port_) + ";"}}) {
        const size_t at = site.find(from);
        ASSERT_NE(at, std::string::npos) << "the shipped configuration no longer holds: " << from;
        site.replace(at, from.size(), to);
    }
    // Every ssl_ directive is dropped along with TLS.
    site = std::regex_replace(site, std::regex("\n *ssl_[a-z_]+ [^\n]*;"), "");
    testsupport::WriteBytes(dir_ + "/signin.conf", site);
    // nginx stays in the foreground as one process, with its pid file and error log in the
    // temporary directory.
    std::string main = "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir_ +
                       "/nginx.pid;\nerror_log " + dir_ +
                       "/error.log;\nevents { worker_connections 64; }\nhttp {\n";
    // The temporary paths also go into the directory, so nginx writes nothing outside it.
    for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"})
        main += std::string("  ") + temp + "_temp_path " + dir_ + "/" + temp + ";\n";
    main += "  access_log off;\n  include " + dir_ + "/signin.conf;\n}\n";
    testsupport::WriteBytes(dir_ + "/nginx.conf", main);
    std::vector<std::string> args = {"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf"};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t nginx = -1;
    // posix_spawnp finds nginx on the PATH.
    ASSERT_EQ(posix_spawnp(&nginx, "nginx", nullptr, nullptr, argv.data(), environ), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(front) + "/dbconnections/change_password";
    const auto reset = [&](int i) {
        const std::string body = "{\"client_id\":\"" + std::string(kClientId) + "\",\"connection\":\"" +
                                 kRealm + "\",\"email\":\"nobody" + std::to_string(i) + "@example.com\"}";
        return util::Fetch("POST", url, {"Content-Type: application/json"}, &body, 5000, nullptr);
    };
    // nginx is ready once the URL gives any answer at all.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return util::Get(url, 1000).status != 0; }));
    // The process alone would allow 31 before and 31 more after its restart.
    int ok = 0;
    for (int i = 0; i < 60; ++i) {
        // After 20 requests the process restarts on the same port, which nginx's upstream still
        // names, and forgets its own counts.
        if (i == 20) {
            Stop();
            keepPort_ = true;
            Start();
        }
        util::Response answer = reset(i);
        if (answer.status == 200) {
            ++ok;
        } else {
            // Any refusal must be a 429 with the error too_many_attempts.
            EXPECT_EQ(answer.status, 429);
            EXPECT_EQ(Parse(answer)["error"].text, "too_many_attempts");
        }
    }
    kill(nginx, SIGTERM);
    waitpid(nginx, nullptr, 0);
    // A burst of 30 and one more, refilled at one every two seconds while the process restarts.
    EXPECT_GE(ok, 31);
    // The process alone would have let through all 20 before its restart and up to 31 after, so an
    // upper bound of 35 shows that nginx's limit held across the restart.
    EXPECT_LE(ok, 35);
}

TEST(SigninProgram, HelpAndBadOptions) {
    // --help exits 0, an unknown option 2, and a port of 70000 or a prefix length of 40 exits 1.
    EXPECT_EQ(RunToEnd({"--help"}), 0);
    EXPECT_EQ(RunToEnd({"--no-such-option", "1"}), 2);
    EXPECT_EQ(RunToEnd({"--port", "70000"}), 1);
    EXPECT_EQ(RunToEnd({"--trusted-proxy", "10.0.0.0/40"}), 1);
    std::string dir = testsupport::MakeTempDir();
    // A missing admin-secret file stops start-up with status 1.
    EXPECT_EQ(RunToEnd({"--port", "0", "--database", dir + "/db", "--key-file", dir + "/k.pem", "--outbox",
                        dir + "/out", "--admin-secret-file", dir + "/missing"}),
              1);
    testsupport::RemoveTree(dir);
}

}  // namespace
