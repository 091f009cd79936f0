// Fuzz target: the API server's request handling through ApiService::Handle on a temporary
// SQLite database. The input is the request as text: a method line, a path line, header lines
// up to an empty line, then the body. "$TOKEN" in a header becomes a valid access token, so
// the routes behind sign-in are reached too; the sign-in keys come from a loopback server.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "server/api/ApiService.h"
#include "server/api/OpenStorage.h"
#include "tests/server/api/ApiTestKit.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "util/Json.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

struct World {
    std::unique_ptr<server::SigningKey> key = server::SigningKey::Generate();
    testsupport::LoopbackServer signin{
        [this](const testsupport::HttpRequest&) { return testsupport::Reply(200, key->Jwks()); }};
    std::string dir = testsupport::MakeTempDir();
    std::unique_ptr<api::Storage> storage;
    api::GameCatalog catalog;
    std::unique_ptr<api::TokenVerifier> tokens;
    std::unique_ptr<api::ApiService> service;
    std::string token;

    World() {
        std::string error;
        storage = api::OpenStorage(dir + "/fuzz.sqlite", 1, error);
        Check(storage != nullptr);
        catalog.Replace({"rocket", "maze", "a"});
        tokens = std::make_unique<api::TokenVerifier>(signin.Url("/jwks.json"), apitest::kIssuer,
                                                      apitest::kAudience);
        api::ApiOptions options;  // no admin secret: deleting an account asks no one
        // Limits that a fuzzing run does not reach, so every input gets past them.
        options.ratingsPerMinute = options.reportsPerMinute = options.uploadsPerMinute = 1e9;
        options.ratingsBurst = options.reportsBurst = options.uploadsBurst = 1e9;
        service = std::make_unique<api::ApiService>(options, *storage, catalog, *tokens);
        token = apitest::AccessToken(*key, "auth0|fuzz", int64_t{10} * 365 * 86400);
    }
    ~World() { testsupport::RemoveTree(dir); }
};

std::string TakeLine(const std::string& text, size_t& at) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end < text.size() ? end + 1 : end;
    return line;
}

bool IsJsonError(const std::string& body) {
    bool ok = false;
    util::Json json = util::ParseJson(body, ok);
    return ok && json["error"].kind == util::Json::String;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static World world;
    const std::string text(reinterpret_cast<const char*>(data), size);
    size_t at = 0;
    server::HttpRequest request;
    request.method = TakeLine(text, at);
    request.path = TakeLine(text, at);
    request.peer = "127.0.0.1";
    for (std::string line = TakeLine(text, at); !line.empty(); line = TakeLine(text, at)) {
        size_t colon = line.find(':');
        std::string name = line.substr(0, colon),
                    value = colon == std::string::npos ? "" : line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ') value.erase(0, 1);
        for (size_t found = value.find("$TOKEN"); found != std::string::npos; found = value.find("$TOKEN")) {
            value.replace(found, 6, world.token);
        }
        request.headers.emplace_back(name, value);
        if (at >= text.size()) break;
    }
    request.body = text.substr(at);
    if (request.body.size() > world.service->BodyLimit(request)) return 0;  // the HTTP server refuses those

    server::HttpResponse response = world.service->Handle(request);
    // A kept answer travels in sharedBody instead of body.
    const std::string& body = response.sharedBody ? *response.sharedBody : response.body;
    Check(response.status >= 200 && response.status <= 599);
    if (response.status >= 400) Check(IsJsonError(body));
    const bool gzipped = [&] {
        for (const auto& [name, value] : response.headers)
            if (server::SameName(name, "Content-Encoding")) return true;
        return false;
    }();
    if (response.status == 200 && request.method == "GET" && request.path == "/api/tessaron/games" &&
        !gzipped) {
        bool ok = false;
        util::Json json = util::ParseJson(body, ok);
        Check(ok && json["games"].kind == util::Json::Object);
    }
    if (response.status == 200 && request.method == "GET" &&
        request.path.rfind("/api/tessaron/cards/", 0) == 0) {
        bool hasSha = false;
        for (const auto& [name, value] : response.headers)
            hasSha |= name == "X-Card-Sha" && api::IsSha256Hex(value);
        Check(hasSha);
    }
    return 0;
}
