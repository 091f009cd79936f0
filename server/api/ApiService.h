// The API server's requests and answers: ratings, reports, account deletion, usage events and
// memory cards under one base path. Handle is the whole logic (the HTTP server, the tests and
// the fuzz target call it alike); it keeps nothing between calls but the rate limiters and the
// GET games answer (checked against the database), so any number of processes can share one
// database.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "server/api/CardCheck.h"
#include "server/api/GameCatalog.h"
#include "server/api/GamesCache.h"
#include "server/api/Storage.h"
#include "server/api/TokenVerifier.h"
#include "server/common/HttpServer.h"
#include "server/common/RateLimiter.h"

namespace api {

constexpr size_t kMaxJsonBody = 16 * 1024;
// The gzip of an 8 MiB card that does not compress at all, with room for its header.
constexpr size_t kMaxCardUpload = kMaxCardBytes + 64 * 1024;

struct ApiOptions {
    std::string basePath = "/api/tessaron/";
    // The sign-in server's base address and the admin secret, for removing a deleted account
    // there too; without a secret that step is skipped (and logged).
    std::string signinUrl;
    std::string adminSecret;
    // Per user: sustained rate per minute and burst.
    double ratingsPerMinute = 30, ratingsBurst = 10;
    double reportsPerMinute = 10, reportsBurst = 5;
    double uploadsPerMinute = 30, uploadsBurst = 10;
    // Anonymous usage events per client address.
    double eventsPerMinute = 30, eventsBurst = 30;
    // How often the kept GET games answer is checked against the database's change counter,
    // which is how changes made by other processes are noticed (0: on every request).
    int ratingsCheckMs = 500;
};

class ApiService {
public:
    ApiService(ApiOptions options, Storage& storage, const GameCatalog& catalog, TokenVerifier& tokens);

    server::HttpResponse Handle(const server::HttpRequest& request);
    // How large a body the request's head allows (the HTTP server's bodyLimit).
    size_t BodyLimit(const server::HttpRequest& head) const;
    // The refusal a request with a body gets from its head alone (a missing or bad token, an
    // unknown game, a body too large), before the body is read: the HTTP server's checkHead.
    std::optional<server::HttpResponse> CheckHead(const server::HttpRequest& head);
    // Whether the request waits on the sign-in server (the HTTP server's waitsOnOthers).
    bool WaitsOnSignin(const server::HttpRequest& head) const;

private:
    server::HttpResponse Games(const server::HttpRequest& request);
    server::HttpResponse Rate(const server::HttpRequest& request, const std::string& game);
    server::HttpResponse Unrate(const server::HttpRequest& request, const std::string& game);
    server::HttpResponse Report(const server::HttpRequest& request, const std::string& game);
    server::HttpResponse DeleteAccount(const server::HttpRequest& request);
    server::HttpResponse Event(const server::HttpRequest& request);
    server::HttpResponse Card(const server::HttpRequest& request, const std::string& game);
    // The signed-in user, or the 401 answer (503 when the sign-in keys cannot be had) in refusal.
    std::string User(const server::HttpRequest& request, server::HttpResponse& refusal);
    // False with a 404 (not in the catalog) or 503 (no catalog yet) in refusal.
    bool KnownGame(const std::string& game, server::HttpResponse& refusal) const;

    ApiOptions options_;
    Storage& storage_;
    const GameCatalog& catalog_;
    TokenVerifier& tokens_;
    server::RateLimiter ratingLimit_, reportLimit_, uploadLimit_, eventLimit_;
    // One token a minute per address, game and event type: repeats within the minute are not counted.
    server::RateLimiter eventRepeats_;
    GamesCache games_;
};

}  // namespace api
