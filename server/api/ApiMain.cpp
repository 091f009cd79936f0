// tessaron-api: ratings, reports, account deletion, usage events and memory cards for the
// program, on SQLite (one file) or PostgreSQL (several processes behind nginx).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "server/api/ApiService.h"
#include "server/api/OpenStorage.h"
#include "server/common/CommandLine.h"
#include "server/common/HttpServer.h"
#include "server/common/MetricsServer.h"
#include "server/common/ServerLog.h"
#include "util/BuildSettings.h"
#include "util/Files.h"

namespace {

// Removes only trailing newlines, carriage returns and spaces; leading ones stay. The admin secret
// read from a file goes through this, so a final newline does not become part of the secret.
std::string Trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    return text;
}

int Positive(const std::string& text, int fallback) {
    // atoi gives 0 for text that is not a number, so "abc", "0" and "-3" all give the fallback,
    // and "6" gives 6.
    int value = std::atoi(text.c_str());
    return value > 0 ? value : fallback;
}

// The metrics' name for a request: a few fixed routes, never the game or anything else sent.
std::string RouteOf(const std::string& base, const server::HttpRequest& request) {
    // With base "/api/tessaron/", the path "/api/tessaron/games/x/rating" leaves "games/x/rating".
    // rfind finds the slash at 7, which is past 6, so this gives "rating". "games//rating" has its
    // slash at 6 and gives "other".
    if (request.path.compare(0, base.size(), base) != 0) return "other";
    const std::string route = request.path.substr(base.size());
    if (route == "games" || route == "events" || route == "account") return route;
    // Every card path gives the single name "cards", so game ids never become metric labels.
    if (route.compare(0, 6, "cards/") == 0) return "cards";
    if (route.compare(0, 6, "games/") == 0) {
        const size_t slash = route.rfind('/');
        const std::string action = route.substr(slash + 1);
        if (slash > 6 && (action == "rating" || action == "report")) return action;
    }
    return "other";
}

}  // namespace

int main(int argc, char** argv) {
    server::HoldStopSignals();
    server::CommandLine line(
        "tessaron-api",
        "Keeps the program's ratings, reports, usage events and memory cards, for the users "
        "of the sign-in server.");
    line.Add("address", "127.0.0.1", "address to listen on");
    line.Add("port", "8790", "port to listen on (0: any free one)");
    line.Add("base-path", "/api/tessaron/", "path the routes live under, with a slash at both ends");
    line.Add("database", "tessaron-api.sqlite", "a SQLite file, or a postgresql:// URL");
    line.Add("issuer", "",
             "the access tokens' issuer: the sign-in server's base address and \"/\" (required)");
    line.Add("audience", util::build::kApiAudience, "the access tokens' audience");
    line.Add("jwks", "",
             "address of the sign-in server's JWKS (default: the issuer + .well-known/jwks.json)");
    line.Add("signin", "",
             "base address of the sign-in server, for removing deleted accounts (default: the issuer)");
    line.Add("admin-secret-file", "", "file holding the sign-in server's admin secret");
    line.Add("catalog", "", "address of the catalog document (catalog.json)");
    line.Add("catalog-refresh", "300", "seconds between catalog refreshes");
    line.Add("threads", "4", "threads running requests");
    line.Add("connections", "8", "database connections");
    line.Add("ratings-check-ms", "500",
             "milliseconds between checks of the database for ratings changed by other processes (0: every "
             "request)");
    server::AddProxyOptions(line);
    server::AddMetricsOptions(line);

    std::string error;
    // Exit code 2 means bad command-line input; later failures at run time (storage, listening,
    // metrics) exit with 1.
    if (!line.Parse(argc, argv, error)) {
        std::fprintf(stderr, "tessaron-api: %s\n\n%s", error.c_str(), line.Usage().c_str());
        return 2;
    }
    if (line.HelpWanted()) {
        std::fputs(line.Usage().c_str(), stdout);
        return 0;
    }
    uint16_t port = 0;
    if (!line.Port("port", port)) {
        std::fprintf(stderr, "tessaron-api: --port is not a port number\n");
        return 2;
    }
    const std::string issuer = line.Get("issuer");
    if (issuer.empty()) {
        std::fprintf(stderr, "tessaron-api: --issuer is required\n\n%s", line.Usage().c_str());
        return 2;
    }
    // A slash is added when the issuer lacks one. This base (not the raw issuer) is the issuer the
    // tokens are checked against, and it prefixes the default JWKS path and the sign-in address.
    const std::string base = issuer.back() == '/' ? issuer : issuer + "/";
    const std::string jwks = line.Get("jwks").empty() ? base + ".well-known/jwks.json" : line.Get("jwks");

    api::ApiOptions options;
    options.basePath = line.Get("base-path");
    // Routes are found by stripping this prefix and comparing what remains ("games", "cards/x"),
    // so the prefix must be bounded by slashes.
    if (options.basePath.empty() || options.basePath.front() != '/' || options.basePath.back() != '/') {
        std::fprintf(stderr, "tessaron-api: --base-path must begin and end with \"/\"\n");
        return 2;
    }
    options.signinUrl = line.Get("signin").empty() ? base : line.Get("signin");
    // Negative input is clamped to 0, which the option's help text gives as checking on every
    // request.
    options.ratingsCheckMs = std::max(0, std::atoi(line.Get("ratings-check-ms").c_str()));
    // The secret is optional. When a file is named but reading and trimming leave nothing, the
    // start stops, so account removal at the sign-in server is not skipped without notice.
    if (!line.Get("admin-secret-file").empty()) {
        options.adminSecret = Trimmed(util::ReadText(line.Get("admin-secret-file")));
        if (options.adminSecret.empty()) {
            std::fprintf(stderr, "tessaron-api: the admin secret file is missing or empty\n");
            return 2;
        }
    }

    server::HttpLimits limits;
    error = server::ApplyProxyOptions(line, limits);
    if (!error.empty()) {
        std::fprintf(stderr, "tessaron-api: %s\n", error.c_str());
        return 2;
    }
    // Failing to raise the descriptor limit is only logged; the server still starts.
    if (std::string why = server::RaiseDescriptorLimit(); !why.empty()) server::LogLine(why);

    const int threads = Positive(line.Get("threads"), 4);
    std::unique_ptr<api::Storage> storage =
        api::OpenStorage(line.Get("database"), Positive(line.Get("connections"), 8), error);
    if (!storage) {
        std::fprintf(stderr, "tessaron-api: %s\n", error.c_str());
        return 1;
    }

    // The server starts even when the catalog cannot be read: a failed first refresh is only
    // logged, and background refreshing starts anyway. KnownGame answers 503 until the catalog is
    // loaded.
    api::GameCatalog catalog(line.Get("catalog"));
    if (line.Get("catalog").empty()) {
        server::LogLine("no --catalog: every rating, report and card upload is refused until one is given");
    } else {
        std::string why = catalog.Refresh();
        if (!why.empty()) server::LogLine("cannot read the catalog yet (" + why + "); trying again later");
        catalog.StartRefreshing(Positive(line.Get("catalog-refresh"), 300));
    }
    api::TokenVerifier tokens(jwks, base, line.Get("audience"));
    api::ApiService service(options, *storage, catalog, tokens);

    // The head callbacks below let the service answer before a body is read. bodyLimit raises the
    // limit to kMaxCardUpload for card PUTs only.
    limits.maxBodyBytes = api::kMaxJsonBody;
    limits.bodyLimit = [&service](const server::HttpRequest& head) { return service.BodyLimit(head); };
    limits.checkHead = [&service](const server::HttpRequest& head) { return service.CheckHead(head); };
    // Only DELETE of the account calls the sign-in server.
    limits.waitsOnOthers = [&service](const server::HttpRequest& head) {
        return service.WaitsOnSignin(head);
    };
    limits.workers = threads;
    server::Metrics metrics;
    server::HttpServer http(
        [&service](const server::HttpRequest& request) { return service.Handle(request); }, limits);
    const std::string database = line.Get("database");
    // rfind with position 0 is a starts-with test: a "postgres…" value is PostgreSQL, and anything
    // else is taken as a SQLite file path.
    const bool onFile = database.rfind("postgres", 0) != 0;
    // An empty string means ready; otherwise the first failing check (database, catalog, keys) is
    // the reason. The probe holds storage, catalog and tokens by reference; they live in main past
    // Shutdown.
    http.SetProbes([&storage, &catalog, &tokens, database, onFile]() -> std::string {
        int64_t count = 0;
        // An open SQLite file answers even once it is deleted; the next start would begin empty.
        std::error_code ignored;
        if ((onFile && !std::filesystem::exists(database, ignored)) ||
            !storage->EventCount("readyz", "play", count))
            return "the database does not answer";
        if (!catalog.Loaded()) return "the catalog has not been read";
        if (!tokens.HasKeys()) return "no sign-in keys";
        return "";
    });
    http.SetMetrics(metrics, [base = options.basePath](const server::HttpRequest& request) {
        return RouteOf(base, request);
    });
    // Port 0 lets the system choose. http.Port() gives the port actually bound, which the line
    // below prints.
    error = http.Listen(line.Get("address"), port);
    if (!error.empty()) {
        std::fprintf(stderr, "tessaron-api: %s\n", error.c_str());
        return 1;
    }
    // Scripts and tests that asked for any free port read it from this line.
    std::printf("listening on %s:%u\n", line.Get("address").c_str(), static_cast<unsigned>(http.Port()));
    // Flushed at once, because stdout is fully buffered when it goes to a pipe and the reader
    // would otherwise wait.
    std::fflush(stdout);
    server::LogLine("tessaron-api serving " + options.basePath + " on " + line.Get("address") + ":" +
                    std::to_string(http.Port()));
    std::unique_ptr<server::HttpServer> metricsServer;
    // The metrics server is started before http.Start, so a failure here exits without having
    // served any request.
    error =
        server::ServeMetrics(metrics, line.Get("metrics-address"), line.Get("metrics-port"), metricsServer);
    if (!error.empty()) {
        std::fprintf(stderr, "tessaron-api: %s\n", error.c_str());
        return 1;
    }
    http.Start();
    server::WaitForStopSignal();
    server::LogLine("tessaron-api stopping: requests in flight get up to 10 s");
    // In-flight requests get up to 10 seconds. The metrics server is stopped only after that, so
    // it can still be read while the main server drains.
    http.Shutdown(10);
    if (metricsServer) metricsServer->Stop();
    return 0;
}
