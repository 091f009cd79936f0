// The sign-in server's costs: Argon2id at the cost new hashes get, and whole requests through the
// service (a password sign-in, which includes one hash check; a refresh, which includes none).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "server/common/Jwt.h"
#include "server/signin/SigninService.h"
#include "server/signin/UserStore.h"
#include "tests/support/TestEnv.h"
#include "util/Encoding.h"
#include "util/Json.h"

namespace {

// One signed-up account behind a live service: a temporary folder holding the user database and
// outbox, a freshly generated signing key, and the service built from both. The account's email
// and password match the form fields SignIn sends.
struct Server {
    std::string dir = testsupport::MakeTempDir();
    std::unique_ptr<signin::UserStore> store;
    std::unique_ptr<server::SigningKey> key = server::SigningKey::Generate();
    std::unique_ptr<signin::SigninService> service;

    Server() {
        std::string error;
        store = signin::UserStore::Open(dir + "/users.sqlite", error);
        signin::SigninConfig config;
        config.issuer = "http://127.0.0.1:1/";
        config.clientId = "bench-client";
        config.audience = "https://api.bench";
        config.outboxFolder = dir + "/outbox";
        // Attempt limits of 1e12 keep the limiter from refusing the thousands of sign-ins from one
        // address and one email in the timed loop.
        config.attempts.burstPerAddress = config.attempts.burstPerEmailAndAddress = 1e12;
        config.attempts.burstPerEmail = config.attempts.resetBurstPerEmail = 1e12;
        service = std::make_unique<signin::SigninService>(config, *store, *key);
        // The signup request registers the only account here; SignIn's URL-encoded username and
        // password decode to the same values.
        Post("/dbconnections/signup",
             R"({"client_id":"bench-client","connection":"Username-Password-Authentication",)"
             R"("email":"bench@example.com","password":"bench password"})");
    }
    // The service goes first because it was built from *store and *key; the folder is removed only
    // after both are released.
    ~Server() {
        service.reset();
        store.reset();
        testsupport::RemoveTree(dir);
    }
    server::HttpResponse Post(const std::string& path, const std::string& body) {
        server::HttpRequest request;
        request.method = "POST";
        request.path = path;
        request.peer = "127.0.0.1";
        request.body = body;
        return service->Handle(request);
    }
    server::HttpResponse SignIn() {
        return Post("/oauth/token", "grant_type=" + util::UrlEncode(signin::kPasswordRealmGrant) +
                                        "&client_id=bench-client&realm=Username-Password-Authentication"
                                        "&username=bench%40example.com&password=bench+password"
                                        "&scope=openid+profile+email+offline_access");
    }
};

void BM_HashPassword(benchmark::State& state) {
    signin::HashCost cost;
    // A default HashCost is hashed on every iteration, and DoNotOptimize keeps the result from
    // being discarded.
    for (auto _ : state) benchmark::DoNotOptimize(signin::HashPassword("bench password", cost));
}
BENCHMARK(BM_HashPassword)->Unit(benchmark::kMillisecond);

void BM_SignIn(benchmark::State& state) {
    Server server;
    for (auto _ : state) {
        if (server.SignIn().status != 200) state.SkipWithError("sign-in refused");
    }
}
BENCHMARK(BM_SignIn)->Unit(benchmark::kMillisecond);

void BM_Refresh(benchmark::State& state) {
    Server server;
    bool ok = false;
    // The first refresh token comes from one untimed password sign-in.
    std::string token = util::ParseJson(server.SignIn().body, ok)["refresh_token"].text;
    for (auto _ : state) {
        server::HttpResponse answer = server.Post(
            "/oauth/token", "grant_type=refresh_token&client_id=bench-client&refresh_token=" + token);
        // Each answer's refresh_token is sent by the next request, so every iteration refreshes
        // with the token from the previous response.
        token = util::ParseJson(answer.body, ok)["refresh_token"].text;
        if (answer.status != 200) state.SkipWithError("refresh refused");
    }
}
BENCHMARK(BM_Refresh)->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs the three registered benchmarks.
BENCHMARK_MAIN();
