// Ratings, rating, reporting, deleting the account and usage events against a scripted server
// on loopback: what each call sends, and what every kind of answer becomes.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "account/Social.h"
#include "platform/System.h"
#include "tests/account/ApiFixture.h"
#include "tests/support/LoopbackServer.h"

using testsupport::HttpRequest;
using testsupport::LoopbackServer;
using testsupport::Reply;
using testsupport::Script;

namespace {

// The texts social calls hand back for a refused or missing session, no connection, an unknown
// game, and other failures.
const char kSession[] = "your session expired, please sign in again";
const char kNoConnection[] = "no connection to the server";
const char kNotInCatalog[] = "this game is not in the catalog any more";
const char kCouldNot[] = "the server could not do it, please try later";

// The id differs from the title, so request paths show that the id, not the title, is sent.
Game Bricks() {
    Game game;
    game.id = "brick-bloom";
    game.title = "Brick Bloom";
    return game;
}

// The names among ours, in the order they were sent.
std::vector<std::string> OurHeaders(const HttpRequest& request) {
    std::vector<std::string> ours;
    for (const std::string& name : request.headerNames) {
        if (name == "cache-control" || name == "authorization" || name == "content-type")
            ours.push_back(name);
    }
    return ours;
}

// Each wrapper starts one social call, waits with RunUntil for its callback, and returns what the
// callback delivered.
class SocialTest : public ApiFixture {
protected:
    struct RateResult {
        social::Rating rating;
        std::string error;
    };

    RateResult Rate(int stars) {
        bool arrived = false;
        RateResult result;
        social::Rate(Bricks(), stars, [&](social::Rating rating, std::string error) {
            result = {rating, error};
            arrived = true;
        });
        EXPECT_TRUE(RunUntil([&] { return arrived; }));
        return result;
    }

    std::string Report(const std::string& code) {
        bool arrived = false;
        std::string result;
        social::Report(Bricks(), code, [&](std::string error) {
            result = error;
            arrived = true;
        });
        EXPECT_TRUE(RunUntil([&] { return arrived; }));
        return result;
    }

    std::string DeleteAccount() {
        bool arrived = false;
        std::string result;
        social::DeleteAccount([&](std::string error) {
            result = error;
            arrived = true;
        });
        EXPECT_TRUE(RunUntil([&] { return arrived; }));
        return result;
    }

    // Returns the call's success flag; the table is overwritten with whatever arrived, even on
    // failure.
    bool Ratings(social::RatingsTable& table) {
        bool arrived = false, ok = false;
        social::Ratings([&](bool good, social::RatingsTable received) {
            ok = good;
            table = std::move(received);
            arrived = true;
        });
        EXPECT_TRUE(RunUntil([&] { return arrived; }));
        return ok;
    }
};

TEST_F(SocialTest, RatingsSignedOutSendNoTokenAndReadEveryMemberLeniently) {
    LoopbackServer server([](const HttpRequest&) -> Script {
        // Values are read leniently: "12" becomes count 12, 7.9 truncates to 7, the string "high"
        // gives average 0, the string "2" gives mine 0, and an empty object gives zeros.
        return Reply(200, R"({"games":{"brick-bloom":{"rating":4.25,"ratings":"12","mine":3},)"
                          R"("rock-drift":{"rating":"high","ratings":7.9,"mine":"2"},"serpent-arena":{}}})");
    });
    UseApi(server.Url("/api/tessaron/"));
    social::RatingsTable table;
    ASSERT_TRUE(Ratings(table));

    ASSERT_EQ(table.size(), 3u);
    EXPECT_DOUBLE_EQ(table["brick-bloom"].average, 4.25);
    EXPECT_EQ(table["brick-bloom"].count, 12);  // a string of digits still counts
    EXPECT_EQ(table["brick-bloom"].mine, 3);
    EXPECT_DOUBLE_EQ(table["rock-drift"].average, 0);
    EXPECT_EQ(table["rock-drift"].count, 7);
    EXPECT_EQ(table["rock-drift"].mine, 0);  // only a number is the user's own stars
    EXPECT_EQ(table["serpent-arena"].count, 0);

    ASSERT_EQ(server.Requests().size(), 1u);
    const HttpRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, "/api/tessaron/games");
    // Signed out, cache-control is the only one of our headers sent, with no authorization.
    EXPECT_EQ(OurHeaders(request), std::vector<std::string>{"cache-control"});
    EXPECT_EQ(request.headers.at("cache-control"), "no-cache");
}

TEST_F(SocialTest, RatingsSignedInSendTheToken) {
    // A signed-in call sends the stored token after "Bearer ".
    SignIn("plain.token.value");
    LoopbackServer server([](const HttpRequest&) -> Script { return Reply(200, R"({"games":{}})"); });
    UseApi(server.Url("/api/tessaron/"));
    social::RatingsTable table;
    EXPECT_TRUE(Ratings(table));
    EXPECT_TRUE(table.empty());
    ASSERT_EQ(server.Requests().size(), 1u);
    EXPECT_EQ(OurHeaders(server.Requests()[0]), (std::vector<std::string>{"cache-control", "authorization"}));
    EXPECT_EQ(server.Requests()[0].headers.at("authorization"), "Bearer plain.token.value");
}

TEST_F(SocialTest, RatingsFailWithAnEmptyTable) {
    struct Case {
        const char* name;
        int status;
        const char* body;
    } cases[] = {
        {"a server error with a good body", 500, R"({"games":{"a":{"rating":3}}})"},
        {"games that are no object", 200, R"({"games":[{"rating":3}]})"},
        {"a body that is no JSON", 200, "<html>busy</html>"},
        {"no games at all", 200, R"({"error":"later"})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const HttpRequest&) -> Script { return Reply(c.status, c.body); });
        UseApi(server.Url("/api/tessaron/"));
        social::RatingsTable table;
        EXPECT_FALSE(Ratings(table));
        EXPECT_TRUE(table.empty());
    }
    SCOPED_TRACE("no server");
    // A free port with nothing listening stands for an unreachable server.
    UseApi("http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/api/tessaron/");
    social::RatingsTable table;
    EXPECT_FALSE(Ratings(table));
}

TEST_F(SocialTest, RatingsAskWithTheLastTagAndA304KeepsTheListThatCameWithIt) {
    // The server's handler reads the version and the test changes it between calls, hence the
    // atomic.
    std::atomic<int> version{1};
    LoopbackServer server([&](const HttpRequest& request) -> Script {
        const std::string tag = "\"v" + std::to_string(version.load()) + "\"";
        auto asked = request.headers.find("if-none-match");
        if (version == 4) return Reply(500, "{}");
        if (version == 5) return Reply(200, R"({"games":{"c":{"rating":1,"ratings":1}}})");  // no tag
        // A 304 is sent only when the client's If-None-Match equals the current tag. Versions 4
        // and 5 skip that check.
        if (asked != request.headers.end() && asked->second == tag) return Reply(304, "", {"ETag: " + tag});
        const std::string games = version == 1 ? R"({"games":{"a":{"rating":4,"ratings":2,"mine":3}}})"
                                               : R"({"games":{"b":{"rating":2,"ratings":1}}})";
        return Reply(200, games, {"ETag: " + tag});
    });
    UseApi(server.Url("/api/tessaron/"));
    auto ids = [](const social::RatingsTable& table) {
        std::string text;
        for (const auto& [id, rating] : table) text += id + ":" + std::to_string(rating.mine) + " ";
        return text;
    };
    // The last request's If-None-Match, or "-" when none was sent.
    auto asked = [&] {
        const HttpRequest last = server.Requests().back();
        auto found = last.headers.find("if-none-match");
        return found == last.headers.end() ? std::string("-") : found->second;
    };
    social::RatingsTable table;
    // The first call may carry a tag an earlier test left: it is not this server's.
    ASSERT_TRUE(Ratings(table));
    EXPECT_EQ(ids(table), "a:3 ");
    ASSERT_TRUE(Ratings(table));  // 304: the same list
    EXPECT_EQ(asked(), "\"v1\"");
    EXPECT_EQ(ids(table), "a:3 ");
    version = 2;
    // The client still asks with "v1", which no longer matches, so it receives the b list and the
    // tag "v2".
    ASSERT_TRUE(Ratings(table));  // changed: the new list and its tag
    EXPECT_EQ(asked(), "\"v1\"");
    EXPECT_EQ(ids(table), "b:0 ");
    ASSERT_TRUE(Ratings(table));
    EXPECT_EQ(asked(), "\"v2\"");
    EXPECT_EQ(ids(table), "b:0 ");
    version = 4;  // a failure keeps the kept list for later
    EXPECT_FALSE(Ratings(table));
    // The failed call gives an empty table. The next call still asks with "v2", and the 304 brings
    // back the b list the client kept.
    EXPECT_TRUE(table.empty());
    version = 2;
    ASSERT_TRUE(Ratings(table));
    EXPECT_EQ(asked(), "\"v2\"");
    EXPECT_EQ(ids(table), "b:0 ");
    version = 5;  // an answer without a tag: nothing to ask with next time
    // The c list arrives without an ETag, so the following call at the same version sends no
    // If-None-Match.
    ASSERT_TRUE(Ratings(table));
    EXPECT_EQ(ids(table), "c:0 ");
    ASSERT_TRUE(Ratings(table));
    EXPECT_EQ(asked(), "-");
}

// Signed out, rating, reporting and deleting return the session text without sending any request,
// and the rating stays all zeros.
TEST_F(SocialTest, SignedOutCallsThatNeedTheAccountAskForNothing) {
    LoopbackServer server([](const HttpRequest&) -> Script { return Reply(200, "{}"); });
    UseApi(server.Url("/api/tessaron/"));
    const RateResult rated = Rate(4);
    EXPECT_EQ(rated.error, kSession);
    EXPECT_EQ(rated.rating.average, 0);
    EXPECT_EQ(rated.rating.count, 0);
    EXPECT_EQ(rated.rating.mine, 0);
    EXPECT_EQ(Report("broken"), kSession);
    EXPECT_EQ(DeleteAccount(), kSession);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(SocialTest, RateReportAndDeleteSendTheirRequests) {
    // The default sign-in token is the one the authorization header checks below expect.
    SignIn();
    LoopbackServer server([](const HttpRequest& request) -> Script {
        if (request.method == "PUT") return Reply(200, R"({"rating":4.5,"ratings":2,"mine":5})");
        return Reply(200, "{}");
    });
    UseApi(server.Url("/api/tessaron/"));

    const RateResult rated = Rate(5);
    EXPECT_EQ(rated.error, "");
    EXPECT_DOUBLE_EQ(rated.rating.average, 4.5);
    EXPECT_EQ(rated.rating.count, 2);
    EXPECT_EQ(rated.rating.mine, 5);
    EXPECT_EQ(Report("offensive"), "");
    EXPECT_EQ(DeleteAccount(), "");

    const std::vector<HttpRequest> requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    // Requests with a body send our three headers in this order.
    const std::vector<std::string> withBody = {"cache-control", "authorization", "content-type"};
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].path, "/api/tessaron/games/brick-bloom/rating");
    EXPECT_EQ(requests[0].body, R"({"stars":5})");
    EXPECT_EQ(OurHeaders(requests[0]), withBody);
    EXPECT_EQ(requests[0].headers.at("content-type"), "application/json");
    EXPECT_EQ(requests[0].headers.at("authorization"), "Bearer header.claims.ada");

    EXPECT_EQ(requests[1].method, "POST");
    EXPECT_EQ(requests[1].path, "/api/tessaron/games/brick-bloom/report");
    EXPECT_EQ(requests[1].body, R"({"reason":"offensive"})");
    EXPECT_EQ(OurHeaders(requests[1]), withBody);

    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_EQ(requests[2].path, "/api/tessaron/account");
    EXPECT_EQ(requests[2].body, "");
    // DELETE sends no body and therefore no content-type.
    EXPECT_EQ(OurHeaders(requests[2]), (std::vector<std::string>{"cache-control", "authorization"}));
}

// Every answer the three calls tell apart; a 404 means a game left the catalog, except for
// the account, which names no game.
TEST_F(SocialTest, FailedAnswersBecomeTheirTexts) {
    SignIn();
    struct Case {
        const char* name;
        int status;  // 0: nothing listens
        const char* body;
        const char* rateError;
        const char* reportError;
        const char* deleteError;
    } cases[] = {
        {"refused token", 401, R"({"error":"bad token"})", kSession, kSession, kSession},
        {"unknown", 404, "", kNotInCatalog, kNotInCatalog, kCouldNot},
        {"server error with its text", 500, R"({"error":"the database is resting"})",
         "the database is resting", "the database is resting", "the database is resting"},
        {"HTML error page", 502, "<html><body>Bad Gateway</body></html>", kCouldNot, kCouldNot, kCouldNot},
        {"error that is no text", 500, R"({"error":{"code":7}})", kCouldNot, kCouldNot, kCouldNot},
        {"empty error text", 429, R"({"error":""})", kCouldNot, kCouldNot, kCouldNot},
        {"success without JSON", 200, "<html>ok</html>", kCouldNot, "", ""},
        {"no connection", 0, "", kNoConnection, kNoConnection, kNoConnection},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackServer server([&](const HttpRequest&) -> Script { return Reply(c.status, c.body); });
        // Status 0 points the calls at a free port where nothing listens, so the server built
        // above gets no requests.
        UseApi(c.status == 0
                   ? "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/api/tessaron/"
                   : server.Url("/api/tessaron/"));
        const RateResult rated = Rate(3);
        EXPECT_EQ(rated.error, c.rateError);
        EXPECT_EQ(Report("copyright"), c.reportError);
        EXPECT_EQ(DeleteAccount(), c.deleteError);
    }
}

// The event is posted even though the answer is a 500, and no result is awaited; WaitForRequests
// blocks until it reaches the server. The body holds the type, the JSON-quoted game id and the
// platform id. No authorization is sent although a user is signed in.
TEST_F(SocialTest, EventsAreAnonymousAndSayWhichPlatform) {
    SignIn();
    LoopbackServer server([](const HttpRequest&) -> Script { return Reply(500, "<html>down</html>"); });
    UseApi(server.Url("/api/tessaron/"));
    Game game = Bricks();
    game.id = "rock \"drift\"";  // quoted, never pasted into the JSON as it stands
    social::Track("share", game);
    ASSERT_TRUE(server.WaitForRequests(1));
    const HttpRequest request = server.Requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/api/tessaron/events");
    EXPECT_EQ(request.body, std::string(R"({"type":"share","game":"rock \"drift\"","platform":")") +
                                platform::kSystemId + "\"}");
    EXPECT_EQ(OurHeaders(request), std::vector<std::string>{"content-type"});
    EXPECT_EQ(request.headers.at("content-type"), "application/json");
}

}  // namespace
