// tessaron-signin: the sign-in server. Parses its options, opens the user database, the signing
// key and the outbox, and serves the sign-in service over HTTP until SIGINT or SIGTERM.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "server/common/CommandLine.h"
#include "server/common/HttpServer.h"
#include "server/common/Jwt.h"
#include "server/common/ServerLog.h"
#include "server/signin/SigninService.h"
#include "server/signin/UserStore.h"
#include "util/BuildSettings.h"
#include "util/Files.h"

namespace {

int Fail(const std::string& text) {
    std::fprintf(stderr, "tessaron-signin: %s\n", text.c_str());
    return 1;
}

std::string TrimEnd(std::string text) {
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    server::CommandLine options("tessaron-signin",
                                "The Tessaron sign-in server: accounts, sign-in tokens and password resets.");
    options.Add("address", "127.0.0.1", "address to listen on");
    options.Add("port", "8781", "port to listen on (0: any free one)");
    options.Add("database", "signin.sqlite", "SQLite file of the users and their tokens (made when missing)");
    options.Add("issuer", "", "the server's public base URL + \"/\" (default: http://ADDRESS:PORT/)");
    options.Add("client-id", util::build::kClientId, "the program's client identifier");
    options.Add("audience", util::build::kApiAudience, "the API audience put in access tokens");
    options.Add("key-file", "signin-key.pem", "PEM file of the token signing key (made when missing)");
    options.Add("outbox", "outbox", "folder the password-reset mails are written to, one file each");
    options.Add("admin-secret-file", "",
                "file holding the admin route's secret (without it the route is off)");
    server::AddProxyOptions(options);
    std::string error;
    if (!options.Parse(argc, argv, error)) {
        std::fprintf(stderr, "tessaron-signin: %s\n\n%s", error.c_str(), options.Usage().c_str());
        return 2;
    }
    if (options.HelpWanted()) {
        std::fputs(options.Usage().c_str(), stdout);
        return 0;
    }
    uint16_t port = 0;
    if (!options.Port("port", port)) return Fail("--port must be a number from 0 to 65535");

    signin::SigninConfig config;
    config.clientId = options.Get("client-id");
    config.audience = options.Get("audience");
    config.outboxFolder = options.Get("outbox");
    if (config.clientId.empty() || config.audience.empty())
        return Fail("--client-id and --audience must not be empty");
    if (const std::string& secretFile = options.Get("admin-secret-file"); !secretFile.empty()) {
        config.adminSecret = TrimEnd(util::ReadText(secretFile));
        if (config.adminSecret.empty())
            return Fail("the admin secret file " + secretFile + " is missing or empty");
    }
    std::error_code folderError;
    std::filesystem::create_directories(config.outboxFolder, folderError);
    if (!std::filesystem::is_directory(config.outboxFolder)) {
        return Fail("cannot make the outbox folder " + config.outboxFolder);
    }

    auto store = signin::UserStore::Open(options.Get("database"), error);
    if (!store) return Fail(error);
    auto key = server::SigningKey::LoadOrCreate(options.Get("key-file"), error);
    if (!key) return Fail(error);

    server::HttpLimits limits;
    if (std::string why = server::ApplyProxyOptions(options, limits); !why.empty()) return Fail(why);
    if (std::string why = server::RaiseDescriptorLimit(); !why.empty()) server::LogLine(why);
    // Password hashing holds a worker for a while; a few more keep other requests moving.
    limits.workers = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 8u));
    // The service needs the issuer, which may need the port that Listen picks: it is made after Listen
    // and reached through this pointer, set before the server starts serving.
    std::unique_ptr<signin::SigninService> service;
    server::HttpServer http(
        [&service](const server::HttpRequest& request) { return service->Handle(request); }, limits);
    std::string listenError = http.Listen(options.Get("address"), port);
    if (!listenError.empty()) return Fail(listenError);

    config.issuer = options.Get("issuer");
    if (config.issuer.empty()) {
        config.issuer = "http://" + options.Get("address") + ":" + std::to_string(http.Port()) + "/";
    } else if (config.issuer.back() != '/') {
        config.issuer += '/';
    }
    std::string issuer = config.issuer;
    service = std::make_unique<signin::SigninService>(std::move(config), *store, *key);

    http.Start();
    server::LogLine("tessaron-signin listening on " + options.Get("address") + ":" +
                    std::to_string(http.Port()) + ", issuer " + issuer);
    server::WaitForStopSignal();
    http.Stop();
    server::LogLine("tessaron-signin stopped");
    return 0;
}
