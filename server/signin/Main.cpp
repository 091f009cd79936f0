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
#include "server/common/MetricsServer.h"
#include "server/common/ServerLog.h"
#include "server/signin/Outbox.h"
#include "server/signin/SigninService.h"
#include "server/signin/UserStore.h"
#include "util/BuildSettings.h"
#include "util/Files.h"

namespace {

// Every setup failure after parsing comes through here: one line on standard error and exit status
// 1. Option-parsing errors use 2 instead.
int Fail(const std::string& text) {
    std::fprintf(stderr, "tessaron-signin: %s\n", text.c_str());
    return 1;
}

// Strips trailing line feeds, carriage returns, spaces and tabs, so a secret file ending in a
// newline yields the secret without it. Leading whitespace is kept.
std::string TrimEnd(std::string text) {
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
        text.pop_back();
    return text;
}

// The metrics' name for a request: its route, one of a few.
std::string RouteOf(const server::HttpRequest& request) {
    // Only exact matches count, so "/oauth/token/" falls to "other". The admin route is the one
    // prefix match, its 13 characters being "/admin/users/". The small fixed set keeps the number
    // of metric labels bounded however many paths clients try.
    const std::string& path = request.path;
    if (path == "/oauth/token") return "token";
    if (path == "/dbconnections/signup") return "signup";
    if (path == "/dbconnections/change_password") return "change_password";
    if (path == "/reset" || path == "/reset.js") return "reset";
    if (path == "/.well-known/jwks.json") return "jwks";
    if (path.compare(0, 13, "/admin/users/") == 0) return "admin";
    return "other";
}

}  // namespace

int main(int argc, char** argv) {
    server::HoldStopSignals();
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
    options.Add("mail-command", "",
                "a sendmail-compatible command the mails go to instead (\"/usr/sbin/sendmail -t -i\")");
    options.Add("admin-secret-file", "",
                "file holding the admin route's secret (without it the route is off)");
    server::AddProxyOptions(options);
    server::AddMetricsOptions(options);
    std::string error;
    // Parse errors exit with status 2, with a blank line between the error and the usage.
    if (!options.Parse(argc, argv, error)) {
        std::fprintf(stderr, "tessaron-signin: %s\n\n%s", error.c_str(), options.Usage().c_str());
        return 2;
    }
    if (options.HelpWanted()) {
        std::fputs(options.Usage().c_str(), stdout);
        return 0;
    }
    uint16_t port = 0;
    // Port 0 is accepted: Listen then picks a free port, which http.Port() reports afterwards.
    if (!options.Port("port", port)) return Fail("--port must be a number from 0 to 65535");

    signin::SigninConfig config;
    config.clientId = options.Get("client-id");
    config.audience = options.Get("audience");
    config.outboxFolder = options.Get("outbox");
    config.mailCommand = options.Get("mail-command");
    // A bad quote is caught at start-up rather than at the first mail.
    if (!config.mailCommand.empty() && signin::SplitCommand(config.mailCommand).empty())
        return Fail("--mail-command has an unbalanced quote");
    if (config.clientId.empty() || config.audience.empty())
        return Fail("--client-id and --audience must not be empty");
    if (const std::string& secretFile = options.Get("admin-secret-file"); !secretFile.empty()) {
        // A file holding only whitespace trims to empty and is refused just like a missing file.
        config.adminSecret = TrimEnd(util::ReadText(secretFile));
        if (config.adminSecret.empty())
            return Fail("the admin secret file " + secretFile + " is missing or empty");
    }
    std::error_code folderError;
    // The error code keeps create_directories from throwing. Success is judged afterwards by
    // is_directory, which also accepts a folder that already existed.
    std::filesystem::create_directories(config.outboxFolder, folderError);
    if (!std::filesystem::is_directory(config.outboxFolder)) {
        return Fail("cannot make the outbox folder " + config.outboxFolder);
    }

    // The database opens first, then the signing key. A failure of either ends the start with the
    // message it set in error.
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
    server::Metrics metrics;
    // service is still null here. Requests reach the handler only after Start below, and service
    // is set before that, so the handler always dereferences a made service.
    server::HttpServer http(
        [&service](const server::HttpRequest& request) { return service->Handle(request); }, limits);
    const std::string databasePath = options.Get("database");
    // The readiness probe: empty text means ready. A lookup of the sub "readyz" that finds no user
    // still counts as an answer; only Failed marks the database as down.
    http.SetProbes([&store, &key, databasePath]() -> std::string {
        signin::User user;
        // An open SQLite file answers even once it is deleted; the next start would begin empty.
        std::error_code ignored;
        if (!std::filesystem::exists(databasePath, ignored) ||
            store->FindBySub("readyz", user) == signin::StoreResult::Failed)
            return "the database does not answer";
        if (!key) return "no signing key";
        return "";
    });
    // Request metrics are labelled through RouteOf, so every path maps to one of its few names.
    http.SetMetrics(metrics, RouteOf);
    // Listen comes before the issuer is worked out, because a default issuer needs the port that
    // Listen chose.
    std::string listenError = http.Listen(options.Get("address"), port);
    if (!listenError.empty()) return Fail(listenError);

    config.issuer = options.Get("issuer");
    if (config.issuer.empty()) {
        config.issuer = "http://" + options.Get("address") + ":" + std::to_string(http.Port()) + "/";
    } else if (config.issuer.back() != '/') {
        config.issuer += '/';
    }
    // Copied before config is moved into the service, for the log line below.
    std::string issuer = config.issuer;
    service = std::make_unique<signin::SigninService>(std::move(config), *store, *key);

    std::unique_ptr<server::HttpServer> metricsServer;
    if (std::string why = server::ServeMetrics(metrics, options.Get("metrics-address"),
                                               options.Get("metrics-port"), metricsServer);
        !why.empty())
        return Fail(why);
    // Serving starts only now, with service set and the metrics server up. Any failure before this
    // point left no request handled.
    http.Start();
    server::LogLine("tessaron-signin listening on " + options.Get("address") + ":" +
                    std::to_string(http.Port()) + ", issuer " + issuer);
    server::WaitForStopSignal();
    server::LogLine("tessaron-signin stopping: requests in flight get up to 10 s");
    // Waits up to 10 seconds for requests in flight. The metrics server is stopped after that.
    http.Shutdown(10);
    if (metricsServer) metricsServer->Stop();
    server::LogLine("tessaron-signin stopped");
    return 0;
}
