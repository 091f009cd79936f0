// The sign-in service's request handling: the input is one request as text ("METHOD TARGET",
// header lines, a blank line, the body), handed to Handle() on a database in a temporary folder
// that holds one known user. Every answer must have a real status, and every JSON answer must parse.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "server/common/HttpServer.h"
#include "server/common/Jwt.h"
#include "server/signin/SigninService.h"
#include "server/signin/UserStore.h"
#include "util/Json.h"

namespace {

// Aborting makes the fuzzer keep the input as a crash.
void Check(bool condition) {
    if (!condition) std::abort();
}

// State shared by every input; the service refers to the store and key, so all three live together
// for the whole run.
struct World {
    std::string folder;
    std::unique_ptr<signin::UserStore> store;
    std::unique_ptr<server::SigningKey> key;
    std::unique_ptr<signin::SigninService> service;
};

// Built once on the first input and never freed, so the database keeps what earlier inputs wrote.
World& TheWorld() {
    static World* world = [] {
        auto* made = new World;
        // mkdtemp rewrites the XXXXXX in place, which is why the pattern is passed as writable
        // data.
        std::string pattern = (std::filesystem::temp_directory_path() / "signin-fuzz-XXXXXX").string();
        Check(mkdtemp(pattern.data()) != nullptr);
        made->folder = pattern;
        std::atexit([] { std::filesystem::remove_all(TheWorld().folder); });
        std::string error;
        made->store = signin::UserStore::Open(made->folder + "/users.sqlite", error);
        made->key = server::SigningKey::Generate();
        Check(made->store && made->key);
        signin::SigninConfig config;
        config.issuer = "http://127.0.0.1:1/";
        config.clientId = "fuzz-client";
        config.audience = "https://api.fuzz";
        config.outboxFolder = made->folder + "/outbox";
        config.adminSecret = "fuzz-secret";
        config.hashCost = {1, 8, 1};
        // The limits would soon answer everything with 429 and hide the paths behind them.
        config.attempts.burstPerAddress = config.attempts.burstPerEmailAndAddress = 1e12;
        config.attempts.burstPerEmail = config.attempts.resetBurstPerEmail = 1e12;
        made->service = std::make_unique<signin::SigninService>(config, *made->store, *made->key);
        // Signs up one known user so that sign-in and reset paths can reach an existing account;
        // the answer is not checked.
        server::HttpRequest signup;
        signup.method = "POST";
        signup.path = "/dbconnections/signup";
        signup.body = R"({"client_id":"fuzz-client","connection":"Username-Password-Authentication",)"
                      R"("email":"known@example.com","password":"known password"})";
        made->service->Handle(signup);
        return made;
    }();
    return *world;
}

// Takes up to the next newline and drops one trailing carriage return. Given "GET /x\r\nA: b" it
// returns "GET /x" and leaves "A: b"; with no newline it takes everything and leaves rest empty.
std::string_view NextLine(std::string_view& rest) {
    size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& world = TheWorld();
    std::string_view rest(reinterpret_cast<const char*>(data), size);
    server::HttpRequest request;
    std::string_view first = NextLine(rest);
    // "GET /authorize?x=1" gives method "GET", path "/authorize" and query "x=1"; a line with no
    // space becomes the whole method and an empty path.
    size_t space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    std::string target(space == std::string_view::npos ? "" : first.substr(space + 1));
    size_t question = target.find('?');
    request.path = target.substr(0, question);
    if (question != std::string::npos) request.query = target.substr(question + 1);
    // Headers end at the first empty line or at the end of input; a line without a colon becomes a
    // name with an empty value.
    for (std::string_view line = NextLine(rest); !line.empty(); line = NextLine(rest)) {
        size_t colon = line.find(':');
        std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
        request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    request.body = std::string(rest);
    // Every input comes from the same address, which is why the per-address limits above are
    // raised.
    request.peer = "127.0.0.1";

    server::HttpResponse response = world.service->Handle(request);
    Check(response.status >= 200 && response.status <= 599);
    // A healthy database never makes the service fail.
    Check(response.status != 500);
    // Only a header named exactly Content-Type with the exact value application/json makes the
    // body be parsed.
    for (const auto& [name, value] : response.headers) {
        if (name == "Content-Type" && value == "application/json") {
            bool ok = false;
            util::ParseJson(response.body, ok);
            Check(ok);
        }
    }
    return 0;
}
