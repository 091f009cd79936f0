/*
 * Sends the screens' requests to the program's server. Each public call builds its path and JSON
 * body on the calling thread and hands OnWorker a lambda that holds copies of them. On a worker,
 * ApiRequest gets the answer, which is turned into a result and passed to done through
 * RunOnMainThread. When no worker starts, the refused lambda gives done a failure, so a call that
 * passes one gets done exactly once. Ratings alone shares state across calls: the kept entity tag
 * and list, under their mutex, let a 304 answer reuse the last list.
 */
#include "account/Social.h"

#include <mutex>
#include <utility>

#include "account/ApiRequest.h"
#include "platform/System.h"
#include "util/Http.h"
#include "util/Json.h"
#include "util/TaskQueue.h"
#include "util/Workers.h"

namespace social {

namespace {

// The timeout handed to util::Fetch for each anonymous event post, in milliseconds.
constexpr int kEventTimeoutMs = 15000;

// parsed is set by util::ParseJson, and every caller checks it before trusting anything read from
// the result.
util::Json ParseBody(const util::Response& answer, bool& parsed) {
    return util::ParseJson(std::string(answer.body.begin(), answer.body.end()), parsed);
}

// Runs request on a worker of the program; when no worker can start (the program is
// quitting), refused runs on the main thread instead, so done still runs once.
void OnWorker(const char* name, std::function<void()> request, std::function<void()> refused) {
    // The wrapper ignores the worker's stop flag, so a request that has started runs to its end.
    const bool started = util::ProgramWorkers().Start(name, [request](const util::StopFlag&) { request(); });
    // Without a refused callback, as in Track, a request that cannot start is simply dropped.
    if (!started && refused) RunOnMainThread(std::move(refused));
}

// The last list the server sent and its entity tag: asked for again with If-None-Match, and
// kept when the answer is 304. The tag stands for the whole answer ("mine" included), so a
// 304 is right whoever is signed in now.
struct KeptRatings {
    // Guards etag and table, which the workers of overlapping Ratings calls read and write.
    std::mutex lock;
    std::string etag;
    RatingsTable table;
};

// A function-local static: built on first use and shared by every Ratings call for the whole run.
KeptRatings& Kept() {
    static KeptRatings kept;
    return kept;
}

}  // namespace

// average and mine are read only when they are numbers, so anything else leaves the zero default.
// Example: {"rating":4.5,"ratings":12} gives average 4.5, count 12, mine 0.
Rating ReadRating(const util::Json& object) {
    Rating rating;
    const util::Json& average = object["rating"];
    if (average.kind == util::Json::Number) rating.average = average.number;
    rating.count = static_cast<int32_t>(object["ratings"].Int());
    const util::Json& mine = object["mine"];
    if (mine.kind == util::Json::Number) rating.mine = static_cast<int32_t>(mine.Int());
    return rating;
}

void Ratings(std::function<void(bool, RatingsTable)> done) {
    OnWorker(
        "social-ratings",
        [done] {
            KeptRatings& kept = Kept();
            // The tag is copied out under the lock, and the lock is released before the blocking
            // request, so the network never holds other calls up.
            std::string etag;
            {
                std::lock_guard<std::mutex> hold(kept.lock);
                etag = kept.etag;
            }
            std::vector<std::string> headers;
            // With no kept tag (first call, or the last 200 carried none) a plain GET is sent,
            // which cannot bring back a 304.
            if (!etag.empty()) headers.push_back("If-None-Match: " + etag);
            util::HeaderMap answerHeaders;
            const util::Response answer = ApiRequest("GET", "games", nullptr, false, headers, &answerHeaders);
            RatingsTable table;
            bool ok = false;
            // A 304 counts only when a tag was sent and there was no transport error. A 304
            // without a sent tag falls to the else branch, where the status check leaves ok false.
            if (answer.status == 304 && !etag.empty() && answer.error.empty()) {
                std::lock_guard<std::mutex> hold(kept.lock);
                // Another request may have replaced the kept list meanwhile; then this 304 is
                // about a list no longer here.
                ok = kept.etag == etag;
                if (ok) table = kept.table;
            } else {
                bool parsed = false;
                const util::Json body = ParseBody(answer, parsed);
                const util::Json& games = body["games"];
                // All three checks must hold. A 200 that is not JSON, or whose games member is not
                // an object, fails and leaves the kept tag and list as they were.
                ok = parsed && answer.status == 200 && games.kind == util::Json::Object;
                if (ok) {
                    // Each member's name is the game id, which becomes the table key.
                    for (const auto& [id, entry] : games.members) table[id] = ReadRating(entry);
                    std::lock_guard<std::mutex> hold(kept.lock);
                    auto tag = answerHeaders.find("etag");
                    // The header is looked up as lower-case "etag". A missing tag empties the kept
                    // one, so the next call sends a plain GET.
                    kept.etag = tag == answerHeaders.end() ? "" : tag->second;
                    // A list with no tag is not kept, since no later 304 can refer to it.
                    kept.table = kept.etag.empty() ? RatingsTable() : table;
                }
            }
            // On failure, done still gets an empty table, with ok false.
            RunOnMainThread([done, ok, table = std::move(table)]() mutable {
                if (done) done(ok, std::move(table));
            });
        },
        [done] {
            if (done) done(false, {});
        });
}

void Rate(const Game& game, int stars, std::function<void(Rating, std::string)> done) {
    const std::string path = "games/" + game.id + "/rating";
    // stars is an int, so it needs no quoting: 4 gives {"stars":4}.
    const std::string body = "{\"stars\":" + std::to_string(stars) + "}";
    OnWorker(
        "social-rate",
        [done, path, body] {
            const util::Response answer = ApiRequest("PUT", path, &body, true);
            bool parsed = false;
            const util::Json json = ParseBody(answer, parsed);
            // A reply that parses gives its rating even when the status is an error. Callers go by
            // error, which is empty only for a 200 that parsed.
            const Rating rating = parsed ? ReadRating(json) : Rating{};
            const std::string error = answer.status == 200 && parsed ? "" : ApiErrorText(answer);
            RunOnMainThread([done, rating, error] {
                if (done) done(rating, error);
            });
        },
        [done] {
            // The refused case sends nothing, so done gets a zero Rating and kNoConnection.
            if (done) done(Rating{}, kNoConnection);
        });
}

void Unrate(const Game& game, std::function<void(Rating, std::string)> done) {
    const std::string path = "games/" + game.id + "/rating";
    OnWorker(
        "social-unrate",
        [done, path] {
            const util::Response answer = ApiRequest("DELETE", path, nullptr, true);
            bool parsed = false;
            const util::Json json = ParseBody(answer, parsed);
            const Rating rating = parsed ? ReadRating(json) : Rating{};
            // Same rule as Rate: success needs both a 200 and a body that parses.
            const std::string error = answer.status == 200 && parsed ? "" : ApiErrorText(answer);
            RunOnMainThread([done, rating, error] {
                if (done) done(rating, error);
            });
        },
        [done] {
            if (done) done(Rating{}, kNoConnection);
        });
}

void Report(const Game& game, const std::string& reasonCode, std::function<void(std::string)> done) {
    // The short form passes empty text, which leaves the text member out of the body.
    Report(game, reasonCode, "", std::move(done));
}

void Report(const Game& game, const std::string& reasonCode, const std::string& text,
            std::function<void(std::string)> done) {
    const std::string path = "games/" + game.id + "/report";
    // JsonQuote is used for the caller's strings because they go straight into the body. Example:
    // reason "other" with text "hi" gives {"reason":"other","text":"hi"}.
    std::string body = "{\"reason\":" + util::JsonQuote(reasonCode);
    if (!text.empty()) body += ",\"text\":" + util::JsonQuote(text);
    body += "}";
    OnWorker(
        "social-report",
        [done, path, body] {
            const util::Response answer = ApiRequest("POST", path, &body, true);
            // Only the status counts here; the answer's body is not read.
            const std::string error = answer.status == 200 ? "" : ApiErrorText(answer);
            RunOnMainThread([done, error] {
                if (done) done(error);
            });
        },
        [done] {
            if (done) done(kNoConnection);
        });
}

void DeleteAccount(std::function<void(std::string)> done) {
    OnWorker(
        "social-delete",
        [done] {
            // Any status other than 200 or 404 takes its text from ApiErrorText.
            const util::Response answer = ApiRequest("DELETE", "account", nullptr, true);
            std::string error;
            // No game is involved here, so a missing route is the server's failure.
            if (answer.status == 404) {
                error = kServerCouldNot;
            } else if (answer.status != 200) {
                error = ApiErrorText(answer);
            }
            RunOnMainThread([done, error] {
                if (done) done(error);
            });
        },
        [done] {
            if (done) done(kNoConnection);
        });
}

void Track(const std::string& type, const Game& game) {
    const std::string body = "{\"type\":" + util::JsonQuote(type) + ",\"game\":" + util::JsonQuote(game.id) +
                             ",\"platform\":\"" + platform::kSystemId + "\"}";
    // The URL is built on the calling thread, from ApiBaseUrl followed by "events".
    const std::string url = ApiBaseUrl() + "events";
    OnWorker("social-event",
             [body, url] {
                 // Anonymous: no token, and the answer does not matter.
                 util::Fetch("POST", url, {"Content-Type: application/json"}, &body, kEventTimeoutMs,
                             nullptr);
             },
             {});
}

}  // namespace social
