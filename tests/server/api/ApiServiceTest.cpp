// The API server's requests and answers through Handle(), on a SQLite store, with tokens made
// here and the sign-in server's JWKS and admin route served on loopback.
#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>

#include "server/api/ApiService.h"
#include "server/api/OpenStorage.h"
#include "tests/server/api/ApiTestKit.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "util/Encoding.h"
#include "util/Json.h"

namespace {

using server::HttpRequest;
using server::HttpResponse;

constexpr char kSecret[] = "admin-secret-for-tests";

class ApiServiceTest : public testing::Test {
protected:
    ApiServiceTest()
        : key_(server::SigningKey::Generate()),
          signin_([this](const testsupport::HttpRequest& request) -> testsupport::Script {
              if (request.path == "/.well-known/jwks.json") {
                  // The delay and status are atomics that the server thread reads on every key
                  // fetch, so a test can set them before calling Start. The delay keeps a fetch in
                  // flight long enough for several callers to reach a fresh verifier at once.
                  std::this_thread::sleep_for(std::chrono::milliseconds(jwksDelayMs_.load()));
                  // Any status but 200 comes with an empty body, so a verifier built while
                  // jwksStatus_ is 500 never gets a key set.
                  if (jwksStatus_ != 200) return testsupport::Reply(jwksStatus_, "");
                  return testsupport::Reply(200, Jwks());
              }
              // Every other path, including the admin user-deletion route, is answered with
              // adminStatus_ and no body. The deletion test changes that status to see how the
              // service reacts to each answer.
              return testsupport::Reply(adminStatus_, "");
          }) {}

    void SetUp() override {
        // Each test gets its own temporary directory, so the SQLite file starts empty and is not
        // shared between tests.
        dir_ = testsupport::MakeTempDir();
        std::string error;
        // On failure OpenStorage leaves the pointer empty and fills error. The assert then stops
        // the test with that message before any member uses the store.
        storage_ = api::OpenStorage(dir_ + "/api.sqlite", 2, error);
        ASSERT_TRUE(storage_) << error;
        // Only these two ids are in the catalog. That is why "unknown", "nothere" and "Rocket"
        // fail the catalog or id checks further down.
        catalog_.Replace({"rocket", "maze"});
        Start(api::ApiOptions{});
    }
    void TearDown() override {
        // The service is released before the store it was built on, and the store before its
        // directory is removed, so the database file is let go before RemoveTree deletes it.
        service_.reset();
        storage_.reset();
        testsupport::RemoveTree(dir_);
    }

    void Start(api::ApiOptions options, bool withSecret = true, int refetchSeconds = 5) {
        // The options are taken by value and the sign-in address is written here, so every service
        // points at this fixture's loopback server whatever the caller set.
        options.signinUrl = signin_.Url("/");
        // Passing withSecret false leaves adminSecret as the caller gave it. The no-secret test
        // relies on this to leave it unset.
        if (withSecret) options.adminSecret = kSecret;
        // The old service goes before the verifier it was built with is replaced. Otherwise it
        // would briefly refer to a destroyed verifier.
        service_.reset();
        // Each Start makes a new verifier with no keys cached, so the first token check after it
        // fetches the key set again. The tests that count fetches depend on this. refetchSeconds
        // is passed through as the verifier's spacing between refetches.
        tokens_ = std::make_unique<api::TokenVerifier>(signin_.Url("/.well-known/jwks.json"),
                                                       apitest::kIssuer, apitest::kAudience, refetchSeconds);
        service_ = std::make_unique<api::ApiService>(options, *storage_, catalog_, *tokens_);
    }

    std::string Jwks() {
        // The lock keeps the server thread from reading jwks_ while the rotation test is writing
        // it.
        std::lock_guard<std::mutex> lock(jwksLock_);
        // An empty jwks_ means no override has been set, so the fixture key's public set is
        // served.
        return jwks_.empty() ? key_->Jwks() : jwks_;
    }

    HttpResponse Call(const std::string& method, const std::string& route, const std::string& body = "",
                      const std::string& token = "",
                      std::vector<std::pair<std::string, std::string>> headers = {}) {
        HttpRequest request;
        request.method = method;
        // Call always adds the API prefix. Requests outside it, or ones that only go to CheckHead,
        // are built by hand further down.
        request.path = "/api/tessaron/" + route;
        request.body = body;
        request.peer = peer_;
        // An empty token adds no Authorization header, which is how anonymous calls are made. The
        // bearer header goes after any headers the caller passed.
        if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
        request.headers = std::move(headers);
        // Handle runs on the calling thread. The concurrent-fetch test calls this from four
        // threads against one service.
        HttpResponse response = service_->Handle(request);
        // A kept answer's bytes, where the others have theirs.
        if (response.sharedBody) response.body = *response.sharedBody;
        return response;
    }

    // Signed by the fixture key with the kit's default lifetime, so the verifier accepts it once
    // it has fetched key_'s set.
    std::string Token(const std::string& sub) { return apitest::AccessToken(*key_, sub); }

    // Sends the gzip bytes with a claimed SHA-256 and update time. The default time is a
    // well-formed UTC timestamp, and the refusal test passes another value to see it rejected.
    HttpResponse PutCard(const std::string& user, const std::string& game, const std::string& gzip,
                         const std::string& sha, const std::string& updated = "2024-03-05T07:08:09.010Z") {
        return Call("PUT", "cards/" + game, gzip, Token(user),
                    {{"Content-Type", "application/gzip"}, {"X-Card-Sha", sha}, {"X-Card-Updated", updated}});
    }

    // The name match is exact and case-sensitive, and the first match wins. A missing header and
    // an empty one both come back as "".
    static std::string HeaderOf(const HttpResponse& response, const std::string& name) {
        for (const auto& [key, value] : response.headers) {
            if (key == name) return value;
        }
        return "";
    }

    // key_ is declared before signin_, so it is constructed first, because the server's handler
    // reads it. It is also destroyed after the server.
    std::unique_ptr<server::SigningKey> key_;
    std::mutex jwksLock_;
    // Empty until the rotation test stores another key's set; read and written only under
    // jwksLock_.
    std::string jwks_;
    // The status the loopback server gives the admin route. 204 means the sign-in server accepted
    // the deletion.
    std::atomic<int> adminStatus_{204};
    std::atomic<int> jwksStatus_{200}, jwksDelayMs_{0};
    // The address Call puts on each request. The event tests change it to act as a second client
    // with its own duplicate window and rate limit.
    std::string peer_ = "127.0.0.1";
    testsupport::LoopbackServer signin_;
    std::string dir_;
    std::unique_ptr<api::Storage> storage_;
    // Passed by reference to each service. The many-games test calls Replace and then Start, so
    // the rebuilt service works with the larger catalog.
    api::GameCatalog catalog_;
    std::unique_ptr<api::TokenVerifier> tokens_;
    std::unique_ptr<api::ApiService> service_;
};

TEST_F(ApiServiceTest, RatingsAnswerTheGamesRecordAndTheListShowsMineOnlyWithAValidToken) {
    // Only one rating so far, so the average is that rating itself and "mine" echoes the caller's
    // stars.
    HttpResponse first = Call("PUT", "games/rocket/rating", "{\"stars\":5}", Token("auth0|a"));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, "{\"rating\":5,\"ratings\":1,\"mine\":5}");
    HttpResponse second = Call("PUT", "games/rocket/rating", "{\"stars\":2}", Token("auth0|b"));
    // The second user's 2 joins the first user's 5: (5+2)/2 = 3.5 over 2 ratings, with "mine"
    // being this caller's own 2.
    EXPECT_EQ(second.body, "{\"rating\":3.5,\"ratings\":2,\"mine\":2}");
    Call("PUT", "games/maze/rating", "{\"stars\":4}", Token("auth0|b"));

    // Games are listed in id order, maze before rocket. The anonymous form has no "mine" member.
    const std::string anonymous =
        "{\"games\":{\"maze\":{\"rating\":4,\"ratings\":1},"
        "\"rocket\":{\"rating\":3.5,\"ratings\":2}}}";
    EXPECT_EQ(Call("GET", "games").body, anonymous);
    HttpResponse mine = Call("GET", "games", "", Token("auth0|a"));
    EXPECT_EQ(mine.status, 200);
    // With a valid token every game gets "mine", and 0 where this user has not rated (maze, for
    // user a).
    EXPECT_EQ(mine.body,
              "{\"games\":{\"maze\":{\"rating\":4,\"ratings\":1,\"mine\":0},"
              "\"rocket\":{\"rating\":3.5,\"ratings\":2,\"mine\":5}}}");
    // An expired token still reads the list, only without "mine".
    HttpResponse expired = Call("GET", "games", "", apitest::AccessToken(*key_, "auth0|a", -120));
    EXPECT_EQ(expired.status, 200);
    EXPECT_EQ(expired.body, anonymous);
    // An average that does not end keeps all its digits.
    Call("PUT", "games/maze/rating", "{\"stars\":3}", Token("auth0|a"));
    Call("PUT", "games/maze/rating", "{\"stars\":3}", Token("auth0|c"));
    // maze now holds 4, 3 and 3, so the average is 10/3. The test expects all 17 significant
    // digits of that double, not a rounded figure.
    EXPECT_NE(Call("GET", "games").body.find("\"maze\":{\"rating\":3.3333333333333335,\"ratings\":3}"),
              std::string::npos);
}

// zlib's own reader, which checks the trailer's CRC-32 and length too.
std::string Gunzip(const std::string& gzip) {
    z_stream stream{};
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) return "<no zlib>";
    // The output buffer is 20 times the input plus 1024 bytes, so a single Z_FINISH call must
    // inflate everything. Data that expands further leaves rc short of Z_STREAM_END, and the
    // result is "<bad gzip>".
    std::string plain(gzip.size() * 20 + 1024, '\0');
    // zlib's next_in is not const; inflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gzip.data()));
    stream.avail_in = static_cast<uInt>(gzip.size());
    stream.next_out = reinterpret_cast<Bytef*>(plain.data());
    stream.avail_out = static_cast<uInt>(plain.size());
    // Z_FINISH asks for the whole stream in one call. A truncated or corrupt stream returns an
    // error code instead of Z_STREAM_END.
    const int rc = inflate(&stream, Z_FINISH);
    // total_out trims the buffer to the bytes actually written.
    plain.resize(stream.total_out);
    // avail_in must also be zero, so bytes left over after the gzip member make the input count as
    // bad.
    const bool whole = rc == Z_STREAM_END && stream.avail_in == 0;
    inflateEnd(&stream);
    return whole ? plain : "<bad gzip>";
}

// The list as every answer was built before it was kept: from the store, for this user.
std::string FullBuild(api::Storage& storage, const std::string& user) {
    // Reads straight from the store, bypassing the service's kept list. The tests compare the
    // service's answers to this byte for byte.
    std::map<std::string, api::GameRating> ratings;
    EXPECT_TRUE(storage.Ratings(user, ratings));
    std::string json = "{\"games\":{";
    bool first = true;
    // A std::map iterates in id order, which matches the order the service is expected to list
    // games in.
    for (const auto& [game, rating] : ratings) {
        if (!first) json += ',';
        first = false;
        // The id is JSON-quoted, and the flag decides whether "mine" is written. An empty user
        // gives the anonymous form.
        json += util::JsonQuote(game) + ":" + api::RatingJson(rating, !user.empty());
    }
    return json + "}}";
}

TEST_F(ApiServiceTest, TheListIsKeptWithAStrongTagAnsweredWith304AndSentGzipWhenAccepted) {
    Call("PUT", "games/rocket/rating", "{\"stars\":5}", Token("auth0|a"));
    Call("PUT", "games/maze/rating", "{\"stars\":2}", Token("auth0|b"));
    // With one rating each, the averages are just those stars.
    const std::string plain =
        "{\"games\":{\"maze\":{\"rating\":2,\"ratings\":1},\"rocket\":{\"rating\":5,\"ratings\":1}}}";
    HttpResponse first = Call("GET", "games");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body, plain);
    const std::string tag = HeaderOf(first, "ETag");
    // Longer than 2 means the tag holds at least one character between its quotes.
    ASSERT_GT(tag.size(), 2u);
    EXPECT_EQ(tag.front(), '"');  // strong: no W/
    EXPECT_EQ(tag.back(), '"');
    EXPECT_EQ(HeaderOf(first, "Content-Encoding"), "");

    // deflate is listed first, yet gzip is chosen, so the order within the header is not taken as
    // a preference.
    HttpResponse gzip = Call("GET", "games", "", "", {{"Accept-Encoding", "deflate, gzip"}});
    ASSERT_EQ(gzip.status, 200);
    EXPECT_EQ(HeaderOf(gzip, "Content-Encoding"), "gzip");
    EXPECT_EQ(Gunzip(gzip.body), plain);
    const std::string gzipTag = HeaderOf(gzip, "ETag");
    EXPECT_NE(gzipTag, tag);  // another representation, another tag
    // Both headers are named because the answer depends on the encoding and, through "mine", on
    // the token.
    EXPECT_EQ(HeaderOf(gzip, "Vary"), "Accept-Encoding, Authorization");

    // Each case lists the two request headers, an empty field meaning the header is left out. It
    // also gives the expected status and whether the gzip representation, with its tag, is the one
    // chosen.
    struct Case {
        std::string acceptEncoding, ifNoneMatch;
        int status;
        bool gzipped;
    };
    // Any listed tag matches, with or without W/, and "*" matches anything. The gzip tag never
    // matches the identity answer. Coding names ignore case, and x-gzip or "*" select gzip. A q of
    // zero, written as 0 or 0.000, refuses gzip, so identity is sent and only the plain tag gives
    // 304. "gzipped" is not gzip.
    const Case cases[] = {
        {"", tag, 304, false},
        {"", "W/" + tag, 304, false},
        {"", "\"other\", " + tag, 304, false},
        {"", "*", 304, false},
        {"", gzipTag, 200, false},
        {"", "\"other\"", 200, false},
        {"gzip", gzipTag, 304, true},
        {"gzip", tag, 200, true},
        {"GZIP;q=0.5", gzipTag, 304, true},
        {"x-gzip", "", 200, true},
        {"*", "", 200, true},
        {"gzip;q=0", gzipTag, 200, false},
        {"gzip; q=0.000, br", tag, 304, false},
        {"br, identity", "", 200, false},
        {"gzipped", "", 200, false},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<std::string, std::string>> headers;
        // Empty fields are skipped rather than sent as empty headers, which the service could read
        // differently.
        if (!c.acceptEncoding.empty()) headers.emplace_back("Accept-Encoding", c.acceptEncoding);
        if (!c.ifNoneMatch.empty()) headers.emplace_back("If-None-Match", c.ifNoneMatch);
        HttpResponse answer = Call("GET", "games", "", "", headers);
        EXPECT_EQ(answer.status, c.status) << c.acceptEncoding << " | " << c.ifNoneMatch;
        // The tag is checked on every answer, 304 included. It must be the tag of the
        // representation that would have been sent.
        EXPECT_EQ(HeaderOf(answer, "ETag"), c.gzipped ? gzipTag : tag) << c.acceptEncoding;
        if (c.status == 304) {
            EXPECT_EQ(answer.body, "") << c.acceptEncoding;
        } else {
            EXPECT_EQ(c.gzipped ? Gunzip(answer.body) : answer.body, plain) << c.acceptEncoding;
            EXPECT_EQ(HeaderOf(answer, "Content-Encoding"), c.gzipped ? "gzip" : "") << c.acceptEncoding;
        }
    }
}

TEST_F(ApiServiceTest, TheTagMovesWhenARatingChangesHereOrThroughAnotherHandleOnTheDatabase) {
    api::ApiOptions options;
    // Zero asks the service to notice changes made through other handles on the very next request.
    // The end of the test sets 60000 to see such changes wait.
    options.ratingsCheckMs = 0;
    Start(options);
    Call("PUT", "games/rocket/rating", "{\"stars\":5}", Token("auth0|a"));
    const std::string before = HeaderOf(Call("GET", "games"), "ETag");
    // The tag stays the same while nothing changes, so a matching If-None-Match gets 304.
    EXPECT_EQ(Call("GET", "games", "", "", {{"If-None-Match", before}}).status, 304);

    // Through this service: the very next answer has it.
    Call("PUT", "games/rocket/rating", "{\"stars\":3}", Token("auth0|b"));
    HttpResponse changed = Call("GET", "games", "", "", {{"If-None-Match", before}});
    EXPECT_EQ(changed.status, 200);
    // b's 3 joins a's 5: (5+3)/2 = 4 over 2 ratings.
    EXPECT_EQ(changed.body, "{\"games\":{\"rocket\":{\"rating\":4,\"ratings\":2}}}");
    const std::string after = HeaderOf(changed, "ETag");
    EXPECT_NE(after, before);

    // Through another handle on the same file, as another process would: seen by the counter.
    std::string error;
    // A second connection to the same file plays another process. The service never sees these
    // writes directly.
    auto other = api::OpenStorage(dir_ + "/api.sqlite", 1, error);
    ASSERT_TRUE(other) << error;
    // Three kinds of change: adding a rating, withdrawing it, and deleting a user who has a
    // rating. Each must make the next list differ from the kept one.
    for (const auto& change : std::vector<std::function<bool()>>{
             [&] {
                 api::GameRating out;
                 return other->Rate("auth0|c", "maze", 1, out);
             },
             [&] {
                 api::GameRating out;
                 return other->Unrate("auth0|c", "maze", out);
             },
             [&] { return other->DeleteUser("auth0|b"); },
         }) {
        // A fresh tag is taken before each change, so each step is judged on its own.
        const std::string tag = HeaderOf(Call("GET", "games"), "ETag");
        ASSERT_TRUE(change());
        HttpResponse answer = Call("GET", "games", "", "", {{"If-None-Match", tag}});
        EXPECT_EQ(answer.status, 200);
        // Checked against a rebuild from the store rather than a literal, so the expected values
        // after each step need not be worked out by hand.
        EXPECT_EQ(answer.body, FullBuild(*storage_, ""));
        EXPECT_NE(HeaderOf(answer, "ETag"), tag);
    }
    // Only reports and events: the list and its tag stay.
    const std::string tag = HeaderOf(Call("GET", "games"), "ETag");
    ASSERT_TRUE(other->CountEvent("rocket", "play"));
    ASSERT_TRUE(other->Report("auth0|c", "rocket", "other", "", 1));
    EXPECT_EQ(Call("GET", "games", "", "", {{"If-None-Match", tag}}).status, 304);

    // Checked at intervals, a change elsewhere waits for the next check; one made here does not.
    options.ratingsCheckMs = 60000;
    Start(options);
    // The first request after Start builds and keeps the list. With 60000 ms between checks, the
    // service is not expected to look at the database again for a minute.
    const std::string kept = Call("GET", "games").body;
    api::GameRating out;
    ASSERT_TRUE(other->Rate("auth0|d", "maze", 2, out));
    // The other handle's rating on maze is not seen yet, so the kept body comes back unchanged.
    EXPECT_EQ(Call("GET", "games").body, kept);
    Call("PUT", "games/rocket/rating", "{\"stars\":1}", Token("auth0|e"));
    // A rating made through this service moves the list at once. The rebuilt answer then includes
    // the other handle's maze rating too.
    EXPECT_EQ(Call("GET", "games").body, FullBuild(*storage_, ""));
}

TEST_F(ApiServiceTest, MineIsMergedIntoTheKeptListExactlyAsTheFullBuildGaveIt) {
    // Enough games for several compressed pieces; users who rated a few, many or none.
    std::set<std::string> ids;
    // 7919 shares no factor with 1000, so the 300 values of i*7919 % 1000 are all different. For
    // example, i=1 gives g919 and i=2 gives g838. The ids sort as strings, so g10 comes before g2.
    for (int i = 0; i < 300; ++i) ids.insert("g" + std::to_string(i * 7919 % 1000));
    // Replaced before the Start below, so the rebuilt service works with all 300 ids.
    catalog_.Replace(ids);
    const std::vector<std::string> games(ids.begin(), ids.end());
    api::GameRating out;
    for (size_t i = 0; i < games.size(); ++i)
        ASSERT_TRUE(storage_->Rate("auth0|all", games[i], 1 + i % 5, out));
    for (size_t i = 0; i < games.size(); i += 37)
        ASSERT_TRUE(storage_->Rate("auth0|few", games[i], 5 - i % 5, out));
    // These two users rated only the last or only the first game, the ends of the list where a
    // merged "mine" is most likely to be misplaced.
    ASSERT_TRUE(storage_->Rate("auth0|last", games.back(), 4, out));
    ASSERT_TRUE(storage_->Rate("auth0|first", games.front(), 2, out));
    // The ratings above went straight to the store. Starting anew makes sure the service's list is
    // built from them.
    Start(api::ApiOptions{});

    std::set<std::string> tags;
    // "none" has rated nothing, so every "mine" in its answer is 0.
    for (const std::string user : {"auth0|all", "auth0|few", "auth0|last", "auth0|first", "auth0|none"}) {
        const std::string expected = FullBuild(*storage_, user);
        HttpResponse plain = Call("GET", "games", "", Token(user));
        EXPECT_EQ(plain.status, 200) << user;
        // EXPECT_TRUE on == is used instead of EXPECT_EQ so a mismatch does not print two bodies
        // thousands of characters long.
        EXPECT_TRUE(plain.body == expected) << user;
        // Answers that carry "mine" belong to one user, so they are marked private. no-cache makes
        // any cached copy be revalidated by its tag.
        EXPECT_EQ(HeaderOf(plain, "Cache-Control"), "private, no-cache");
        HttpResponse gzip = Call("GET", "games", "", Token(user), {{"Accept-Encoding", "gzip"}});
        EXPECT_TRUE(Gunzip(gzip.body) == expected) << user;
        // The list repeats much the same text for 300 games, so gzip is expected to shrink it to
        // under a quarter of its size.
        EXPECT_LT(gzip.body.size(), expected.size() / 4) << user;
        const std::string tag = HeaderOf(gzip, "ETag");
        // set::insert returns false on a duplicate. This makes every user's plain and gzip tags
        // differ from each other and from all earlier ones.
        EXPECT_TRUE(tags.insert(HeaderOf(plain, "ETag")).second) << user;
        EXPECT_TRUE(tags.insert(tag).second) << user;
        EXPECT_EQ(Call("GET", "games", "", Token(user), {{"Accept-Encoding", "gzip"}, {"If-None-Match", tag}})
                      .status,
                  304)
            << user;
    }
    // The anonymous list's tag must not equal any per-user tag.
    EXPECT_FALSE(tags.count(HeaderOf(Call("GET", "games"), "ETag")));

    // The user's own change moves their tag and their answer.
    const std::string tag = HeaderOf(Call("GET", "games", "", Token("auth0|few")), "ETag");
    // games[5] is not a multiple of 37, so "few" had not rated it. This adds a rating, which must
    // move both the tag and the body.
    Call("PUT", "games/" + games[5] + "/rating", "{\"stars\":3}", Token("auth0|few"));
    HttpResponse changed = Call("GET", "games", "", Token("auth0|few"), {{"If-None-Match", tag}});
    EXPECT_EQ(changed.status, 200);
    EXPECT_TRUE(changed.body == FullBuild(*storage_, "auth0|few"));
}

TEST_F(ApiServiceTest, BadRatingAndReportRequestsAreRefused) {
    const std::string token = Token("auth0|a");
    // The cases cover: stars outside 1 to 5, not an integer, a string, missing, or a body that is
    // not a JSON object; a body past the JSON limit (413); ids that are upper-case,
    // percent-encoded, "..", empty or 65 characters long (400), against a well-formed unknown id
    // (404); no token (401); a wrong method (405); an extra path segment (404); report reasons
    // outside the set; non-string text; and text 281 characters long.
    struct Case {
        const char* method;
        std::string route, body, token;
        int status;
    } cases[] = {
        {"PUT", "games/rocket/rating", "{\"stars\":0}", token, 400},
        {"PUT", "games/rocket/rating", "{\"stars\":6}", token, 400},
        {"PUT", "games/rocket/rating", "{\"stars\":3.5}", token, 400},
        {"PUT", "games/rocket/rating", "{\"stars\":\"4\"}", token, 400},
        {"PUT", "games/rocket/rating", "{}", token, 400},
        {"PUT", "games/rocket/rating", "[5]", token, 400},
        {"PUT", "games/rocket/rating", "stars=5", token, 400},
        {"PUT", "games/rocket/rating", "{\"stars\":5,\"pad\":\"" + std::string(20000, 'x') + "\"}", token,
         413},
        {"PUT", "games/unknown/rating", "{\"stars\":5}", token, 404},
        {"PUT", "games/Rocket/rating", "{\"stars\":5}", token, 400},
        {"PUT", "games/%72ocket/rating", "{\"stars\":5}", token, 400},
        {"PUT", "games/../rating", "{\"stars\":5}", token, 400},
        {"PUT", "games//rating", "{\"stars\":5}", token, 400},
        {"PUT", "games/" + std::string(65, 'a') + "/rating", "{\"stars\":5}", token, 400},
        {"PUT", "games/rocket/rating", "{\"stars\":5}", "", 401},
        {"GET", "games/rocket/rating", "", token, 405},
        {"PUT", "games/rocket/rating/x", "{\"stars\":5}", token, 404},
        {"POST", "games/rocket/report", "{\"reason\":\"spam\"}", token, 400},
        {"POST", "games/rocket/report", "{\"reason\":5}", token, 400},
        {"POST", "games/rocket/report", "{\"reason\":\"broken\"}", "", 401},
        {"POST", "games/unknown/report", "{\"reason\":\"broken\"}", token, 404},
        {"PUT", "games/rocket/report", "{\"reason\":\"broken\"}", token, 405},
        {"POST", "games/rocket/report", "{\"reason\":\"other\",\"text\":5}", token, 400},
        {"POST", "games/rocket/report", "{\"reason\":\"other\",\"text\":\"" + std::string(281, 'x') + "\"}",
         token, 400},
        {"DELETE", "games/rocket/rating", "", "", 401},
        {"DELETE", "games/unknown/rating", "", token, 404},
        {"DELETE", "games/../rating", "", token, 400},
        {"GET", "nothing", "", token, 404},
        {"POST", "games", "", token, 405},
        {"GET", "account", "", token, 405},
    };
    // Each case passes its own token. An empty one means Call adds no Authorization header.
    for (const Case& c : cases) {
        HttpResponse response = Call(c.method, c.route, c.body, c.token);
        EXPECT_EQ(response.status, c.status) << c.method << " " << c.route << " " << c.body.substr(0, 40);
        // Every refusal says why in the JSON error member the program shows.
        EXPECT_EQ(response.body.rfind("{\"error\":\"", 0), 0u) << c.route;
    }
    // Nothing of it was stored.
    EXPECT_EQ(Call("GET", "games").body, "{\"games\":{}}");
    // Call would add the API prefix, so a path under another prefix is built by hand. The service
    // answers it 404.
    HttpRequest outside;
    outside.method = "GET";
    outside.path = "/api/other/games";
    EXPECT_EQ(service_->Handle(outside).status, 404);
}

TEST_F(ApiServiceTest, ARatingIsWithdrawnAndTheGamesRecordComesBack) {
    Call("PUT", "games/rocket/rating", "{\"stars\":5}", Token("auth0|a"));
    Call("PUT", "games/rocket/rating", "{\"stars\":2}", Token("auth0|b"));
    HttpResponse response = Call("DELETE", "games/rocket/rating", "", Token("auth0|a"));
    EXPECT_EQ(response.status, 200);
    // With a's 5 withdrawn, only b's 2 remains: rating 2 from 1 rating, and a's "mine" becomes 0.
    EXPECT_EQ(response.body, "{\"rating\":2,\"ratings\":1,\"mine\":0}");
    response = Call("DELETE", "games/rocket/rating", "", Token("auth0|a"));
    EXPECT_EQ(response.status, 200) << "withdrawing twice is no error";
    EXPECT_EQ(response.body, "{\"rating\":2,\"ratings\":1,\"mine\":0}");
}

TEST_F(ApiServiceTest, AReportKeepsItsWordsUpToTheLimit) {
    // 280 characters, some of them two bytes long.
    std::string words;
    // Each step adds one single-byte character and one two-byte UTF-8 sequence. 140 steps give 280
    // characters in 420 bytes, so the limit is counted in characters. The refusal test rejects
    // 281.
    for (int i = 0; i < 140; ++i) words += "a\xC3\xA9";
    struct Case {
        std::string body;
        std::string kept;
    } cases[] = {
        {"{\"reason\":\"other\",\"text\":\"" + words + "\"}", words},
        {"{\"reason\":\"broken\"}", ""},
        {"{\"reason\":\"offensive\",\"text\":null}", ""},
    };
    // Listed in the same order as the cases, so reasons[i] is the reason case i sent.
    const char* reasons[] = {"other", "broken", "offensive"};
    for (size_t i = 0; i < std::size(cases); ++i) {
        EXPECT_EQ(Call("POST", "games/maze/report", cases[i].body, Token("auth0|a")).status, 200) << i;
        // text and found start with values the store must overwrite, so the checks cannot pass
        // without ReportText setting them.
        std::string text = "?";
        bool found = false;
        // A missing text and an explicit null are both expected to be stored as the empty string.
        ASSERT_TRUE(storage_->ReportText("auth0|a", "maze", reasons[i], text, found));
        EXPECT_TRUE(found) << i;
        EXPECT_EQ(text, cases[i].kept) << i;
    }
}

TEST_F(ApiServiceTest, EachReportReasonIsTaken) {
    // These four are the reasons accepted here. "spam" is refused in the bad-request test.
    for (const char* reason : {"broken", "offensive", "copyright", "other"}) {
        HttpResponse response = Call("POST", "games/maze/report",
                                     std::string("{\"reason\":\"") + reason + "\"}", Token("auth0|a"));
        EXPECT_EQ(response.status, 200) << reason;
    }
}

TEST_F(ApiServiceTest, EveryBadTokenIsRefused) {
    auto other = server::SigningKey::Generate();
    std::string good = Token("auth0|a");
    // Claims for a different subject, encoded below and placed between the good token's header and
    // signature.
    std::string forgedPayload = apitest::Payload("auth0|victim");
    // The good token's signature on someone else's claims.
    std::string swapped = good.substr(0, good.find('.')) + "." +
                          util::Base64(forgedPayload.data(), forgedPayload.size(), true) +
                          good.substr(good.rfind('.'));
    // Each case is a whole Authorization value, passed in Call's header list with an empty token
    // so Call adds none. They cover a key the verifier never fetched, altered claims, a wrong
    // audience or issuer, expiry 120 seconds ago, an unsigned token, no subject, undecodable
    // parts, an empty bearer and another scheme.
    struct Case {
        const char* what;
        std::string authorization;
    } cases[] = {
        {"signed by another key", "Bearer " + other->Sign(apitest::Payload("auth0|a"))},
        {"claims swapped under a signature", "Bearer " + swapped},
        {"wrong audience",
         "Bearer " + key_->Sign(apitest::Payload("auth0|a", 3600, apitest::kIssuer, "other"))},
        {"another issuer", "Bearer " + key_->Sign(apitest::Payload("auth0|a", 3600, "http://evil.test/"))},
        {"expired", "Bearer " + apitest::AccessToken(*key_, "auth0|a", -120)},
        {"none algorithm", "Bearer " + apitest::UnsignedToken(key_->KeyId(), apitest::Payload("auth0|a"))},
        {"no subject",
         "Bearer " + key_->Sign("{\"iss\":\"http://signin.test/\",\"aud\":\"https://api.tessaron.games\","
                                "\"exp\":9999999999}")},
        {"garbage", "Bearer abc.def.ghi"},
        {"empty bearer", "Bearer "},
        {"another scheme", "Basic " + good},
    };
    // Every case is a rating PUT that would otherwise succeed with 200, so a 401 can only come
    // from the header.
    for (const Case& c : cases) {
        HttpResponse response =
            Call("PUT", "games/rocket/rating", "{\"stars\":5}", "", {{"Authorization", c.authorization}});
        EXPECT_EQ(response.status, 401) << c.what;
    }
    // The good token is accepted, so the refusals above come from the altered headers alone.
    EXPECT_EQ(Call("PUT", "games/rocket/rating", "{\"stars\":5}", good).status, 200);
    // The scheme's case does not matter.
    EXPECT_EQ(
        Call("PUT", "games/rocket/rating", "{\"stars\":4}", "", {{"Authorization", "bearer " + good}}).status,
        200);
}

TEST_F(ApiServiceTest, TheKeysAreFetchedOnceAndAgainForAnUnknownKeyAtMostOncePerInterval) {
    // A verifier that refetches at most every 2 s; the new key is made first, since making
    // it takes a while on a busy machine.
    Start(api::ApiOptions{}, true, 2);
    // 100 ms more than the 2 s interval, so the next unknown key arrives after the interval has
    // passed.
    const auto interval = std::chrono::milliseconds(2100);
    auto rotated = server::SigningKey::Generate();
    // The card was never uploaded, so 404 shows the token passed. Five verifications need only one
    // fetch.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Call("GET", "cards/rocket", "", Token("auth0|a")).status, 404);
    EXPECT_EQ(signin_.Count("/.well-known/jwks.json"), 1u);
    // A key id missing from the set, within the interval, is refused without another fetch, so the
    // count stays at 1.
    EXPECT_EQ(Call("GET", "cards/rocket", "", apitest::AccessToken(*rotated, "auth0|a")).status, 401);
    EXPECT_EQ(signin_.Count("/.well-known/jwks.json"), 1u);

    std::this_thread::sleep_for(interval);
    // Past the interval, the first unknown key triggers one refetch, and the other four fall
    // inside the new interval. The set served still lacks the rotated key, so all five get 401.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Call("GET", "cards/rocket", "", apitest::AccessToken(*rotated, "auth0|a")).status, 401);
    }
    EXPECT_EQ(signin_.Count("/.well-known/jwks.json"), 2u);

    // The sign-in server rotates its key: the next refetch picks the new one up.
    {
        std::lock_guard<std::mutex> lock(jwksLock_);
        // Written under the lock because the server thread reads jwks_ when the verifier fetches.
        jwks_ = rotated->Jwks();
    }
    std::this_thread::sleep_for(interval);
    // After another interval the refetch returns the rotated set. The token now verifies, 404 for
    // the missing card, and the count reaches 3.
    EXPECT_EQ(Call("GET", "cards/rocket", "", apitest::AccessToken(*rotated, "auth0|a")).status, 404);
    EXPECT_EQ(signin_.Count("/.well-known/jwks.json"), 3u);
}

TEST_F(ApiServiceTest, ACardIsKeptAsSentAndOnlyForItsOwner) {
    // 128 KiB of i*7 mod 251, a repeating byte pattern that does not compress to almost nothing.
    std::string card(128 * 1024, '\0');
    for (size_t i = 0; i < card.size(); ++i) card[i] = static_cast<char>(i * 7 % 251);
    const std::string gzip = apitest::Gzip(card), sha = apitest::Sha256(card);
    EXPECT_EQ(Call("GET", "cards/rocket", "", Token("auth0|a")).status, 404);
    ASSERT_EQ(PutCard("auth0|a", "rocket", gzip, sha).status, 200);

    HttpResponse got = Call("GET", "cards/rocket", "", Token("auth0|a"));
    ASSERT_EQ(got.status, 200);
    // The body comes back as the very gzip bytes that were sent, not recompressed or inflated.
    EXPECT_TRUE(got.body == gzip);
    EXPECT_EQ(HeaderOf(got, "X-Card-Sha"), sha);
    EXPECT_EQ(HeaderOf(got, "X-Card-Updated"), "2024-03-05T07:08:09.010Z");
    EXPECT_EQ(HeaderOf(got, "Content-Type"), "application/gzip");
    // Cards belong to one user: b gets 404 for the game a uploaded to.
    EXPECT_EQ(Call("GET", "cards/rocket", "", Token("auth0|b")).status, 404);

    // b's delete finds nothing of its own and leaves a's card in place.
    EXPECT_EQ(Call("DELETE", "cards/rocket", "", Token("auth0|b")).status, 404);
    EXPECT_EQ(Call("DELETE", "cards/rocket", "", Token("auth0|a")).status, 200);
    EXPECT_EQ(Call("GET", "cards/rocket", "", Token("auth0|a")).status, 404);
    // Deleting a card that is not there is 404, unlike withdrawing a rating, which answers 200
    // every time.
    EXPECT_EQ(Call("DELETE", "cards/rocket", "", Token("auth0|a")).status, 404);
}

TEST_F(ApiServiceTest, CardsThatAreNotWhatTheyClaimAreRefusedAndNotStored) {
    const std::string card = "progress";
    const std::string gzip = apitest::Gzip(card), sha = apitest::Sha256(card);
    // bomb inflates one byte past the card limit, and full is exactly at it. Zeros compress to a
    // tiny upload, so only a check on the inflated size can refuse bomb.
    const std::string bomb(api::kMaxCardBytes + 1, '\0');
    const std::string full(api::kMaxCardBytes, '\0');
    // Byte 3 of a gzip header is its flag byte. The copy is cut to 18 bytes in its case, so the
    // named field has no end.
    std::string withName = gzip;
    withName[3] = 0x08;  // FNAME, then a name that never ends
    std::string lying = sha;
    // The first hex digit is swapped for a different lower-case digit. The hash keeps its form, so
    // only the mismatch with the content is under test.
    lying[0] = lying[0] == 'a' ? 'b' : 'a';
    std::string upper = sha;
    // Same value in upper-case hex. The case expects the hash form itself to be refused.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // "not gzip" is the plain text with spaces. "cut short" keeps 14 bytes and adds four zero
    // bytes. "too large a body" exceeds the upload limit before any inflating.
    struct Case {
        const char* what;
        std::string game, gzip, sha, updated;
        int status;
    } cases[] = {
        {"inflates past 8 MiB", "rocket", apitest::Gzip(bomb), apitest::Sha256(bomb),
         "2024-03-05T07:08:09.010Z", 413},
        {"hash that lies", "rocket", gzip, lying, "2024-03-05T07:08:09.010Z", 400},
        {"not gzip", "rocket", card + std::string(20, ' '), sha, "2024-03-05T07:08:09.010Z", 400},
        {"cut short", "rocket", gzip.substr(0, 14) + std::string(4, '\0'), sha, "2024-03-05T07:08:09.010Z",
         400},
        {"header runs off the end", "rocket", withName.substr(0, 18), sha, "2024-03-05T07:08:09.010Z", 400},
        {"too large a body", "rocket", std::string(api::kMaxCardUpload + 1, 'x'), sha,
         "2024-03-05T07:08:09.010Z", 413},
        {"no hash", "rocket", gzip, "", "2024-03-05T07:08:09.010Z", 400},
        {"upper-case hash", "rocket", gzip, upper, "2024-03-05T07:08:09.010Z", 400},
        {"time not in UTC form", "rocket", gzip, sha, "2024-03-05 07:08:09", 400},
        {"game not in the catalog", "unknown", gzip, sha, "2024-03-05T07:08:09.010Z", 404},
        {"bad game id", "../x", gzip, sha, "2024-03-05T07:08:09.010Z", 400},
    };
    // Every case is sent by user a with a valid token, so each refusal comes from the case's own
    // fault.
    for (const Case& c : cases) {
        EXPECT_EQ(PutCard("auth0|a", c.game, c.gzip, c.sha, c.updated).status, c.status) << c.what;
    }
    // No refused upload was stored, so the card is still missing.
    EXPECT_EQ(Call("GET", "cards/rocket", "", Token("auth0|a")).status, 404);
    // A missing token is refused even when the hash header is present.
    EXPECT_EQ(Call("PUT", "cards/rocket", gzip, "", {{"X-Card-Sha", sha}}).status, 401);
    // Exactly 8 MiB is still a card.
    EXPECT_EQ(PutCard("auth0|a", "rocket", apitest::Gzip(full), apitest::Sha256(full)).status, 200);
}

TEST_F(ApiServiceTest, DeletingTheAccountRemovesItsDataThenTheUserAtTheSignInServer) {
    Call("PUT", "games/rocket/rating", "{\"stars\":5}", Token("auth0|a"));
    Call("PUT", "games/rocket/rating", "{\"stars\":1}", Token("auth0|b"));
    Call("POST", "games/rocket/report", "{\"reason\":\"other\"}", Token("auth0|a"));
    PutCard("auth0|a", "rocket", apitest::Gzip("x"), apitest::Sha256("x"));

    EXPECT_EQ(Call("DELETE", "account", "", Token("auth0|a")).status, 200);
    // Requests holds what the loopback server received in order. The last one must be the admin
    // deletion that followed the key fetch.
    auto requests = signin_.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().method, "DELETE");
    // The subject is percent-encoded in the path, so its '|' arrives as %7C.
    EXPECT_EQ(requests.back().path, "/admin/users/auth0%7Ca");
    // The headers are read here by lower-case name.
    EXPECT_EQ(requests.back().headers["authorization"], std::string("Bearer ") + kSecret);
    // a's rating is gone and only b's 1 remains. a's card is checked next.
    EXPECT_EQ(Call("GET", "games").body, "{\"games\":{\"rocket\":{\"rating\":1,\"ratings\":1}}}");
    EXPECT_EQ(Call("GET", "cards/rocket", "", Token("auth0|a")).status, 404);

    // The sign-in server no longer knowing the user is done too; its failure is not.
    struct Case {
        int admin, status;
    } cases[] = {{404, 200}, {500, 502}, {401, 502}};
    // A 404 from the sign-in server still counts as done, answered 200. A 500 or 401 from it makes
    // the service answer 502. Each call asks the sign-in server again.
    for (const Case& c : cases) {
        // Stored atomically and read by the server thread on the next admin request.
        adminStatus_ = c.admin;
        EXPECT_EQ(Call("DELETE", "account", "", Token("auth0|b")).status, c.status) << c.admin;
    }
    // Without a token the account route refuses with 401 before anything else.
    EXPECT_EQ(Call("DELETE", "account").status, 401);
}

TEST_F(ApiServiceTest, WithoutAnAdminSecretTheSignInServerIsNotAsked) {
    // false leaves adminSecret unset, so the service has no secret to send.
    Start(api::ApiOptions{}, false);
    // Deleting the account still succeeds locally, with 200, when the sign-in server cannot be
    // asked.
    EXPECT_EQ(Call("DELETE", "account", "", Token("auth0|a")).status, 200);
    EXPECT_EQ(signin_.Requests().size(), 1u);  // the keys only
}

TEST_F(ApiServiceTest, EventsAreAnonymousAndCountedForCatalogGamesOnly) {
    EXPECT_EQ(Call("POST", "events", "{\"type\":\"play\",\"game\":\"rocket\",\"platform\":\"linux\"}").status,
              204);
    // The same event again from the same address within the minute is taken but not counted.
    EXPECT_EQ(Call("POST", "events", "{\"type\":\"play\",\"game\":\"rocket\",\"platform\":\"linux\"}").status,
              204);
    // A second address is counted again, so duplicates are judged per address. The address is set
    // back for the events that follow.
    peer_ = "198.51.100.2";
    EXPECT_EQ(Call("POST", "events", "{\"type\":\"play\",\"game\":\"rocket\",\"platform\":\"linux\"}").status,
              204);
    peer_ = "127.0.0.1";
    EXPECT_EQ(Call("POST", "events", "{\"type\":\"share\",\"game\":\"maze\",\"platform\":\"linux\"}").status,
              204);
    // The cases cover an unknown type, a malformed game id, no game, a game not in the catalog
    // (404 rather than 400), and a body that is not JSON.
    struct Case {
        std::string body;
        int status;
    } cases[] = {
        {"{\"type\":\"hack\",\"game\":\"rocket\"}", 400},
        {"{\"type\":\"play\",\"game\":\"../etc\"}", 400},
        {"{\"type\":\"play\"}", 400},
        {"{\"type\":\"play\",\"game\":\"unknown\"}", 404},
        {"not json", 400},
    };
    for (const Case& c : cases) EXPECT_EQ(Call("POST", "events", c.body).status, c.status) << c.body;
    int64_t count = 0;
    ASSERT_TRUE(storage_->EventCount("rocket", "play", count));
    EXPECT_EQ(count, 2);
    ASSERT_TRUE(storage_->EventCount("maze", "share", count));
    EXPECT_EQ(count, 1);
}

TEST_F(ApiServiceTest, AnonymousEventsAreLimitedPerAddress) {
    api::ApiOptions options;
    // Refilling 0.001 events a minute adds nothing during the test, so only the burst of 4 is
    // available.
    options.eventsPerMinute = 0.001;
    options.eventsBurst = 4;
    Start(options);
    int taken = 0, refused = 0;
    // Six events of different types and games from one address. The first four get 204 and the
    // last two 429, so the limit covers all events from the address, not each type.
    for (const char* type : {"play", "download", "share"}) {
        for (const char* game : {"rocket", "maze"}) {
            const int status =
                Call("POST", "events", std::string("{\"type\":\"") + type + "\",\"game\":\"" + game + "\"}")
                    .status;
            if (status == 204) ++taken;
            if (status == 429) ++refused;
        }
    }
    EXPECT_EQ(taken, 4);
    EXPECT_EQ(refused, 2);
    peer_ = "198.51.100.3";
    // A new address has its own allowance and is taken at once.
    EXPECT_EQ(Call("POST", "events", "{\"type\":\"play\",\"game\":\"maze\"}").status, 204);
}

TEST_F(ApiServiceTest, TheHeadAloneRefusesWhatTheBodyCouldNotMend) {
    const std::string token = Token("auth0|a");
    // Each case carries only headers, with no body, so only what CheckHead can judge from them is
    // under test.
    struct Case {
        const char* what;
        std::string method, route, token, length;
        int status;  // 0: the body may be read
    } cases[] = {
        {"card without a token", "PUT", "cards/rocket", "", "8388608", 401},
        {"card with a forged token", "PUT", "cards/rocket", token + "x", "8388608", 401},
        {"card for a game not in the catalog", "PUT", "cards/nothere", token, "100", 404},
        {"card for a bad game id", "PUT", "cards/..", token, "100", 400},
        {"card too large", "PUT", "cards/rocket", token, std::to_string(api::kMaxCardUpload + 1), 413},
        {"card allowed", "PUT", "cards/rocket", token, "100", 0},
        {"rating without a token", "PUT", "games/rocket/rating", "", "12", 401},
        {"rating for a game not in the catalog", "PUT", "games/nothere/rating", token, "12", 404},
        {"report without a token", "POST", "games/rocket/report", "", "20", 401},
        {"rating allowed", "PUT", "games/maze/rating", token, "12", 0},
        {"anonymous event", "POST", "events", "", "40", 0},
    };
    // The declared length is given, but no body is ever set on these requests.
    for (const Case& c : cases) {
        HttpRequest head;
        head.method = c.method;
        head.path = "/api/tessaron/" + c.route;
        head.peer = "127.0.0.1";
        // Assigning the list replaces any headers, so each case carries only Content-Length and,
        // when given, the token.
        head.headers = {{"Content-Length", c.length}};
        if (!c.token.empty()) head.headers.emplace_back("Authorization", "Bearer " + c.token);
        // An empty optional means the body may be read. That is recorded as 0 to compare with the
        // cases.
        std::optional<HttpResponse> refusal = service_->CheckHead(head);
        EXPECT_EQ(refusal ? refusal->status : 0, c.status) << c.what;
    }
}

TEST_F(ApiServiceTest, ValidTokensWaitForTheFirstKeyFetchAndNoKeysAtAllIs503) {
    // Four requests at once on a fresh verifier, the keys slow to come: all verified, one fetch.
    jwksDelayMs_ = 500;
    Start(api::ApiOptions{});
    std::vector<std::thread> callers;
    std::atomic<int> found{0};
    for (int i = 0; i < 4; ++i) {
        // Each thread uses its own subject. All threads are joined before found is read, so the
        // captured locals outlive them.
        callers.emplace_back([&, i] {
            if (Call("GET", "cards/rocket", "", Token("auth0|" + std::to_string(i))).status == 404) ++found;
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(found.load(), 4);
    // The four callers waited on one shared fetch instead of each making its own.
    EXPECT_EQ(signin_.Count("/.well-known/jwks.json"), 1u);

    // No key set to be had: not the token's fault, so not a 401 (which would sign the player out).
    jwksDelayMs_ = 0;
    // The key route now fails, and the fresh verifier from Start has no keys cached.
    jwksStatus_ = 500;
    Start(api::ApiOptions{});
    HttpResponse answer = Call("GET", "cards/rocket", "", Token("auth0|a"));
    EXPECT_EQ(answer.status, 503);
    // The test expects 5 seconds here, and a 503 rather than a 401.
    EXPECT_EQ(HeaderOf(answer, "Retry-After"), "5");
    // Reading the ratings needs no token, so it still works, without "mine".
    EXPECT_EQ(Call("GET", "games", "", Token("auth0|a")).status, 200);
}

TEST_F(ApiServiceTest, EachUserIsRateLimitedOnRatingsReportsAndUploads) {
    api::ApiOptions options;
    // A near-zero refill means each limit allows just its burst of 2 during the test.
    options.ratingsPerMinute = options.reportsPerMinute = options.uploadsPerMinute = 0.001;
    options.ratingsBurst = options.reportsBurst = options.uploadsBurst = 2;
    Start(options);
    const std::string gzip = apitest::Gzip("c"), sha = apitest::Sha256("c");
    // Two of each kind succeed. Each kind is counted separately, so ratings do not use up report
    // or upload allowance.
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(Call("PUT", "games/rocket/rating", "{\"stars\":3}", Token("auth0|a")).status, 200);
        EXPECT_EQ(Call("POST", "games/rocket/report", "{\"reason\":\"other\"}", Token("auth0|a")).status,
                  200);
        EXPECT_EQ(PutCard("auth0|a", "rocket", gzip, sha).status, 200);
    }
    // The third of each kind is refused. The rating's refusal says when to come back.
    HttpResponse limited = Call("PUT", "games/rocket/rating", "{\"stars\":3}", Token("auth0|a"));
    EXPECT_EQ(limited.status, 429);
    EXPECT_FALSE(HeaderOf(limited, "Retry-After").empty());
    EXPECT_EQ(Call("POST", "games/rocket/report", "{\"reason\":\"other\"}", Token("auth0|a")).status, 429);
    EXPECT_EQ(PutCard("auth0|a", "rocket", gzip, sha).status, 429);
    // Another user, and reading, are not held back.
    EXPECT_EQ(Call("PUT", "games/rocket/rating", "{\"stars\":3}", Token("auth0|b")).status, 200);
    // a's two uploads were stored, so the read finds the card despite a's upload limit.
    EXPECT_EQ(Call("GET", "cards/rocket", "", Token("auth0|a")).status, 200);
}

TEST_F(ApiServiceTest, BeforeTheCatalogLoadsNothingCanBeRatedAndCardsStayReadable) {
    api::GameCatalog empty;
    // Built directly rather than through Start, with an empty catalog and the fixture's verifier.
    // TearDown still releases it before the store.
    service_ = std::make_unique<api::ApiService>(api::ApiOptions{}, *storage_, empty, *tokens_);
    // Writes that need the catalog answer 503 while it is empty, not 404 as for an unknown game.
    EXPECT_EQ(Call("PUT", "games/rocket/rating", "{\"stars\":3}", Token("auth0|a")).status, 503);
    EXPECT_EQ(PutCard("auth0|a", "rocket", apitest::Gzip("c"), apitest::Sha256("c")).status, 503);
    // Reading a card needs no catalog: 404 because nothing was stored, not 503.
    EXPECT_EQ(Call("GET", "cards/rocket", "", Token("auth0|a")).status, 404);
    EXPECT_EQ(Call("GET", "games").status, 200);
}

TEST_F(ApiServiceTest, OnlyCardUploadsMayHaveLargeBodies) {
    HttpRequest head;
    head.method = "PUT";
    head.path = "/api/tessaron/cards/rocket";
    // Only a card PUT gets the upload limit. A rating PUT, and a POST to the card path, get the
    // JSON limit.
    EXPECT_EQ(service_->BodyLimit(head), api::kMaxCardUpload);
    head.path = "/api/tessaron/games/rocket/rating";
    EXPECT_EQ(service_->BodyLimit(head), api::kMaxJsonBody);
    head.method = "POST";
    head.path = "/api/tessaron/cards/rocket";
    EXPECT_EQ(service_->BodyLimit(head), api::kMaxJsonBody);
}

}  // namespace
