/*
 * Answers every request under the base path. Handle picks a handler by route and method. Most
 * handlers check, in order, the token, the body, the fields, whether the game is in the catalog
 * and the rate limit, and only then reach storage. CheckHead makes the same refusals from the head
 * alone, for bodies not yet read. The games list is served from the GamesCache snapshot; rating
 * writes and account deletion call games_.Changed().
 */
#include "server/api/ApiService.h"

#include <cmath>

#include "server/common/ServerLog.h"
#include "util/Encoding.h"
#include "util/Http.h"
#include "util/Json.h"

namespace api {
namespace {

using server::HttpRequest;
using server::HttpResponse;

// Short: the deletion waits for it, and a sign-in server that does not answer must not hold it long.
constexpr int kSigninTimeoutMs = 5000;
constexpr char kBusy[] = "the server could not do it, please try later";

// Each error answer is the object {"error": text}, with the text quoted as a JSON string.
HttpResponse Error(int status, const std::string& text) {
    return HttpResponse::Json(status, "{\"error\":" + util::JsonQuote(text) + "}");
}

// Storage failures all get one generic 500, so no database detail reaches the client.
HttpResponse StorageFailed() {
    return Error(500, kBusy);
}

HttpResponse NotAllowed(const char* allow) {
    // A 405 carries Allow, listing the methods the route accepts.
    HttpResponse response = Error(405, "method not allowed");
    response.headers.emplace_back("Allow", allow);
    return response;
}

HttpResponse TooMany() {
    HttpResponse response = Error(429, "too many requests, please wait a moment");
    // Clients are told to wait 10 seconds before trying again.
    response.headers.emplace_back("Retry-After", "10");
    return response;
}

// The body as a JSON object, or false (with the 400 or 413 answer) when it is not one.
bool JsonBody(const HttpRequest& request, util::Json& body, HttpResponse& refusal) {
    // Checked here too because Handle may be called without the HTTP server and its body limit.
    if (request.body.size() > kMaxJsonBody) {
        refusal = Error(413, "the request body is too large");
        return false;
    }
    bool ok = false;
    body = util::ParseJson(request.body, ok);
    // A JSON array, string or number parses but is refused: only an object is accepted.
    if (!ok || body.kind != util::Json::Object) {
        refusal = Error(400, "the body must be a JSON object");
        return false;
    }
    return true;
}

// This counts characters (see Utf8Length), not bytes.
constexpr size_t kReportTextLimit = 280;

// Characters of valid UTF-8 text (the JSON reader has checked it): bytes that start one.
size_t Utf8Length(const std::string& text) {
    size_t count = 0;
    // Counts each byte that is not a continuation byte (10xxxxxx). "é" is C3 A9: C3 counts and A9
    // does not, so its length is 1.
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

bool IsReason(const std::string& reason) {
    return reason == "broken" || reason == "offensive" || reason == "copyright" || reason == "other";
}

bool IsEventType(const std::string& type) {
    return type == "play" || type == "download" || type == "share";
}

// The time stamp form the program sends: 2024-03-05T07:08:09.010Z.
bool IsCardTime(const std::string& text) {
    // Each 'd' stands for any digit and every other character must match exactly; the form is 24
    // characters long. Only the form is checked, so "9999-99-99T99:99:99.999Z" passes.
    static const char pattern[] = "dddd-dd-ddTdd:dd:dd.dddZ";
    if (text.size() != sizeof pattern - 1) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        bool digit = text[i] >= '0' && text[i] <= '9';
        if (pattern[i] == 'd' ? !digit : text[i] != pattern[i]) return false;
    }
    return true;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// The limiters read options_, not the moved-from options; this works because options_ is declared,
// and so built, before them. eventRepeats_ allows one token a minute with a burst of 1.
ApiService::ApiService(ApiOptions options, Storage& storage, const GameCatalog& catalog,
                       TokenVerifier& tokens)
    : options_(std::move(options)),
      storage_(storage),
      catalog_(catalog),
      tokens_(tokens),
      ratingLimit_(options_.ratingsPerMinute, options_.ratingsBurst),
      reportLimit_(options_.reportsPerMinute, options_.reportsBurst),
      uploadLimit_(options_.uploadsPerMinute, options_.uploadsBurst),
      eventLimit_(options_.eventsPerMinute, options_.eventsBurst),
      eventRepeats_(1, 1),
      games_(storage, catalog, options_.ratingsCheckMs) {}

size_t ApiService::BodyLimit(const HttpRequest& head) const {
    const std::string cards = options_.basePath + "cards/";
    // A prefix match on base + "cards/"; every other request keeps the 16 KiB JSON limit.
    if (head.method == "PUT" && head.path.compare(0, cards.size(), cards) == 0) return kMaxCardUpload;
    return kMaxJsonBody;
}

std::optional<HttpResponse> ApiService::CheckHead(const HttpRequest& head) {
    const std::string& base = options_.basePath;
    // Requests outside the base path get no early refusal here; Handle answers them with 404.
    if (head.path.size() <= base.size() || head.path.compare(0, base.size(), base) != 0) return std::nullopt;
    const std::string route = head.path.substr(base.size());
    std::string game;
    // For a card PUT, everything after "cards/" is the game id. GET and DELETE of cards have no
    // body and pass through.
    if (head.method == "PUT" && route.compare(0, 6, "cards/") == 0) {
        game = route.substr(6);
    } else if (route.compare(0, 6, "games/") == 0) {
        size_t slash = route.find('/', 6);
        if (slash == std::string::npos) return std::nullopt;
        const std::string action = route.substr(slash + 1);
        // Only rating PUTs and report POSTs carry bodies; DELETE of a rating and every other
        // method fall through to Handle.
        if (!(head.method == "PUT" && action == "rating") && !(head.method == "POST" && action == "report"))
            return std::nullopt;
        game = route.substr(6, slash - 6);
    } else {
        return std::nullopt;
    }
    // The order Handle answers in, without the body: who, which game, then how large.
    HttpResponse refusal;
    // This follows Handle's order: a bad id gives 400, then a token failure gives 401 or 503, then
    // an unknown game gives 404 or 503.
    if (!IsValidGameId(game)) return Error(400, "bad game id");
    if (User(head, refusal).empty()) return refusal;
    if (!KnownGame(game, refusal)) return refusal;
    if (const std::string* length = head.Header("Content-Length")) {
        // The length is used only when it is all digits and shorter than 12, so stoull cannot
        // throw or overflow. A rating PUT with "20000" gives 413; "abc" is left to the server.
        if (length->find_first_not_of("0123456789") == std::string::npos && length->size() < 12 &&
            std::stoull(*length) > BodyLimit(head))
            return Error(413, "the request body is too large");
    }
    return std::nullopt;
}

bool ApiService::WaitsOnSignin(const HttpRequest& head) const {
    return head.method == "DELETE" && head.path == options_.basePath + "account";
}

HttpResponse ApiService::Handle(const HttpRequest& request) {
    const std::string& base = options_.basePath;
    if (request.path.size() <= base.size() || request.path.compare(0, base.size(), base) != 0) {
        return Error(404, "no such resource");
    }
    const std::string route = request.path.substr(base.size());
    const std::string& method = request.method;

    // Exact routes come first. A wrong method gets 405 with Allow, before any token check.
    if (route == "games") return method == "GET" ? Games(request) : NotAllowed("GET");
    if (route == "account") return method == "DELETE" ? DeleteAccount(request) : NotAllowed("DELETE");
    if (route == "events") return method == "POST" ? Event(request) : NotAllowed("POST");
    if (route.compare(0, 6, "cards/") == 0) {
        // The method is checked before the id, so a bad method on a bad id gives 405, not 400.
        if (method != "GET" && method != "PUT" && method != "DELETE") return NotAllowed("GET, PUT, DELETE");
        std::string game = route.substr(6);
        if (!IsValidGameId(game)) return Error(400, "bad game id");
        return Card(request, game);
    }
    if (route.compare(0, 6, "games/") == 0) {
        // "games/x/rating" finds the slash at 7, giving game "x" and action "rating"; "games/x"
        // has no second slash and gives 404.
        size_t slash = route.find('/', 6);
        if (slash == std::string::npos) return Error(404, "no such resource");
        std::string game = route.substr(6, slash - 6), action = route.substr(slash + 1);
        if (action == "rating") {
            if (method != "PUT" && method != "DELETE") return NotAllowed("PUT, DELETE");
            if (!IsValidGameId(game)) return Error(400, "bad game id");
            return method == "PUT" ? Rate(request, game) : Unrate(request, game);
        }
        if (action == "report") {
            if (method != "POST") return NotAllowed("POST");
            if (!IsValidGameId(game)) return Error(400, "bad game id");
            return Report(request, game);
        }
    }
    return Error(404, "no such resource");
}

std::string ApiService::User(const HttpRequest& request, HttpResponse& refusal) {
    std::string token = BearerToken(request.Header("Authorization"));
    if (token.empty()) {
        refusal = Error(401, "sign in first");
        return "";
    }
    std::string why;
    bool unavailable = false;
    std::string user = tokens_.Subject(token, why, &unavailable);
    // "Unavailable" means the verifier had no keys. The answer is 503 with Retry-After 5 rather
    // than 401, so a signed-in client keeps its token.
    if (user.empty() && unavailable) {
        // Not the token's fault: the program must not take this for a sign-out.
        refusal = Error(503, "the sign-in keys are not available, please try later");
        refusal.headers.emplace_back("Retry-After", "5");
    } else if (user.empty()) {
        refusal = Error(401, "the access token is not valid");
    }
    // Empty on failure, with refusal set; callers test for empty and return refusal.
    return user;
}

bool ApiService::KnownGame(const std::string& game, HttpResponse& refusal) const {
    // Loading is tested first, so a game is not called unknown just because the catalog has not
    // been read yet.
    if (!catalog_.Loaded()) {
        refusal = Error(503, "the game catalog is not available yet, please try later");
        return false;
    }
    if (!catalog_.Has(game)) {
        refusal = Error(404, "this game is not in the catalog");
        return false;
    }
    return true;
}

HttpResponse ApiService::Games(const HttpRequest& request) {
    // Anyone may read the ratings; a token that does not verify only loses the "mine" members.
    std::string user;
    std::string token = BearerToken(request.Header("Authorization"));
    if (!token.empty()) {
        std::string why;
        // No unavailable flag is passed: any failure only leaves user empty, and the client gets
        // the anonymous answer.
        user = tokens_.Subject(token, why);
    }
    std::shared_ptr<const GamesSnapshot> games = games_.Current();
    // A null snapshot is taken as a storage failure.
    if (!games) return StorageFailed();
    const bool gzip = AcceptsGzip(request.Header("Accept-Encoding"));
    UserStars stars;
    if (!user.empty() && !storage_.StarsOf(user, stars)) return StorageFailed();
    // The anonymous ETag depends only on the snapshot and gzip; a signed-in user's ETag also
    // covers their own stars.
    const std::string etag = user.empty() ? games->Etag(gzip) : games->MineEtag(stars, gzip);

    HttpResponse response;
    // Kept by the client and asked again with If-None-Match; a user's own list by no one else.
    response.headers = {{"ETag", etag},
                        {"Cache-Control", user.empty() ? "no-cache" : "private, no-cache"},
                        {"Vary", "Accept-Encoding, Authorization"}};
    if (MatchesEtag(request.Header("If-None-Match"), etag)) {
        // The 304 keeps the ETag, Cache-Control and Vary headers but has no body and no
        // Content-Type.
        response.status = 304;
        return response;
    }
    response.headers.emplace_back("Content-Type", "application/json");
    if (gzip) response.headers.emplace_back("Content-Encoding", "gzip");
    if (user.empty()) {
        // Anonymous clients share the snapshot's prebuilt body; a signed-in user's body is built
        // per request from their stars.
        response.sharedBody = games->Body(gzip);
    } else {
        response.body = gzip ? games->MineGzip(stars) : games->MineBody(stars);
    }
    return response;
}

HttpResponse ApiService::Rate(const HttpRequest& request, const std::string& game) {
    HttpResponse refusal;
    std::string user = User(request, refusal);
    if (user.empty()) return refusal;
    util::Json body;
    if (!JsonBody(request, body, refusal)) return refusal;
    const util::Json& stars = body["stars"];
    // Accepts only a whole JSON number from 1 to 5: 3.5, 0, 6 and the string "4" are all refused.
    if (stars.kind != util::Json::Number || stars.number != std::floor(stars.number) || stars.number < 1 ||
        stars.number > 5) {
        return Error(400, "stars must be a whole number from 1 to 5");
    }
    // The rate limit is checked last, so requests refused for other reasons use up no token.
    if (!KnownGame(game, refusal)) return refusal;
    if (!ratingLimit_.Allow(user, server::SteadyMs())) return TooMany();
    GameRating rating;
    if (!storage_.Rate(user, game, static_cast<int>(stars.number), rating)) return StorageFailed();
    // Called only after a successful write, so the cached games answer is rebuilt.
    games_.Changed();
    return HttpResponse::Json(200, RatingJson(rating, true));
}

HttpResponse ApiService::Unrate(const HttpRequest& request, const std::string& game) {
    HttpResponse refusal;
    std::string user = User(request, refusal);
    if (user.empty()) return refusal;
    if (!KnownGame(game, refusal)) return refusal;
    if (!ratingLimit_.Allow(user, server::SteadyMs())) return TooMany();
    GameRating rating;
    if (!storage_.Unrate(user, game, rating)) return StorageFailed();
    games_.Changed();
    return HttpResponse::Json(200, RatingJson(rating, true));
}

HttpResponse ApiService::Report(const HttpRequest& request, const std::string& game) {
    HttpResponse refusal;
    std::string user = User(request, refusal);
    if (user.empty()) return refusal;
    util::Json body;
    if (!JsonBody(request, body, refusal)) return refusal;
    const util::Json& reason = body["reason"];
    if (reason.kind != util::Json::String || !IsReason(reason.text)) {
        return Error(400, "reason must be one of broken, offensive, copyright, other");
    }
    // The user's own words, for "other" above all; optional.
    const util::Json& text = body["text"];
    // A Null text is taken as no text; any other kind, or a string over 280 characters, is
    // refused.
    if (text.kind != util::Json::Null &&
        (text.kind != util::Json::String || Utf8Length(text.text) > kReportTextLimit)) {
        return Error(400,
                     "text must be a string of at most " + std::to_string(kReportTextLimit) + " characters");
    }
    if (!KnownGame(game, refusal)) return refusal;
    if (!reportLimit_.Allow(user, server::SteadyMs())) return TooMany();
    // The report is stored with the wall-clock time in milliseconds.
    if (!storage_.Report(user, game, reason.text, text.kind == util::Json::String ? text.text : "", NowMs()))
        return StorageFailed();
    return HttpResponse::Json(200, "{}");
}

HttpResponse ApiService::DeleteAccount(const HttpRequest& request) {
    HttpResponse refusal;
    std::string user = User(request, refusal);
    if (user.empty()) return refusal;
    // Local data is deleted first, so a later failure at the sign-in server still leaves it
    // deleted; a retry deletes again and asks again.
    if (!storage_.DeleteUser(user)) return StorageFailed();
    games_.Changed();
    // With no secret or no sign-in address, removal there is skipped, logged and answered as
    // success.
    if (options_.adminSecret.empty() || options_.signinUrl.empty()) {
        server::LogLine(
            "account data deleted; the sign-in server was not asked to remove the user (no admin secret)");
        return HttpResponse::Json(200, "{}");
    }
    std::string base = options_.signinUrl;
    // Any trailing slash is dropped, so the join below gives exactly one slash before "admin".
    if (!base.empty() && base.back() == '/') base.pop_back();
    // The user id is URL-encoded into the path, the admin secret goes as the bearer token, and the
    // call waits at most kSigninTimeoutMs.
    util::Response answer =
        util::Fetch("DELETE", base + "/admin/users/" + util::UrlEncode(user),
                    {"Authorization: Bearer " + options_.adminSecret}, nullptr, kSigninTimeoutMs, nullptr);
    // 404: the sign-in server no longer knows the user (an earlier attempt got that far).
    if (answer.status == 204 || answer.status == 200 || answer.status == 404)
        return HttpResponse::Json(200, "{}");
    server::LogLine("the sign-in server did not remove a deleted account: " +
                    (answer.status == 0 ? answer.error : "status " + std::to_string(answer.status)));
    return Error(502, "the sign-in server could not remove the account, please try later");
}

// Events need no sign-in; they are limited per client address (request.peer), not per user.
HttpResponse ApiService::Event(const HttpRequest& request) {
    HttpResponse refusal;
    util::Json body;
    if (!JsonBody(request, body, refusal)) return refusal;
    const util::Json& type = body["type"];
    const util::Json& game = body["game"];
    if (type.kind != util::Json::String || !IsEventType(type.text)) return Error(400, "unknown event type");
    if (game.kind != util::Json::String || !IsValidGameId(game.text)) return Error(400, "bad game id");
    // Only the catalog's games are counted, which keeps the table as small as the catalog.
    if (!KnownGame(game.text, refusal)) return refusal;
    const int64_t now = server::SteadyMs();
    if (!eventLimit_.Allow(request.peer, now)) return TooMany();
    HttpResponse response;
    response.status = 204;
    // The same event again within the minute is taken but not counted, so one address cannot
    // move the figures.
    if (!eventRepeats_.Allow(request.peer + "|" + game.text + "|" + type.text, now)) return response;
    if (!storage_.CountEvent(game.text, type.text)) return StorageFailed();
    return response;
}

HttpResponse ApiService::Card(const HttpRequest& request, const std::string& game) {
    HttpResponse refusal;
    std::string user = User(request, refusal);
    if (user.empty()) return refusal;

    if (request.method == "GET") {
        StoredCard card;
        bool found = false;
        if (!storage_.GetCard(user, game, card, found)) return StorageFailed();
        if (!found) return Error(404, "no card");
        HttpResponse response;
        // The card is sent back exactly as stored, with its hash and time in headers and caching
        // forbidden.
        response.headers = {{"Content-Type", "application/gzip"},
                            {"X-Card-Sha", card.sha},
                            {"X-Card-Updated", card.updated},
                            {"Cache-Control", "no-store"}};
        response.body = std::move(card.gzip);
        return response;
    }
    if (request.method == "DELETE") {
        bool found = false;
        if (!storage_.DeleteCard(user, game, found)) return StorageFailed();
        // Deleting a card that does not exist gives 404.
        return found ? HttpResponse::Json(200, "{}") : Error(404, "no card");
    }

    // An upload is checked in order: size, hash header, time header, catalog, rate limit, then the
    // content.
    if (request.body.size() > kMaxCardUpload) return Error(413, "the card is too large");
    const std::string* sha = request.Header("X-Card-Sha");
    const std::string* updated = request.Header("X-Card-Updated");
    if (!sha || !IsSha256Hex(*sha)) return Error(400, "X-Card-Sha must be 64 lower-case hex digits");
    if (!updated || !IsCardTime(*updated))
        return Error(400, "X-Card-Updated must be a UTC time with milliseconds");
    // A card only for a game of the catalog, so made-up ids cannot fill the database.
    if (!KnownGame(game, refusal)) return refusal;
    if (!uploadLimit_.Allow(user, server::SteadyMs())) return TooMany();
    // The content check inflates the card, so it runs only after every cheaper check has passed.
    CardCheck check = CheckCard(request.body, *sha);
    switch (check.verdict) {
        case CardVerdict::NotGzip:
            return Error(400, "the card is not valid gzip");
        case CardVerdict::TooLarge:
            return Error(413, "the card is larger than 8 MiB");
        case CardVerdict::WrongSha:
            return Error(400, "the card does not match X-Card-Sha");
        case CardVerdict::Good:
            break;
    }
    // The stored body is the gzip exactly as uploaded.
    if (!storage_.PutCard(user, game, StoredCard{request.body, *sha, *updated}, NowMs()))
        return StorageFailed();
    return HttpResponse::Json(200, "{}");
}

}  // namespace api
