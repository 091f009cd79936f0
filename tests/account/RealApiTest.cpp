// The account's calls against the real API server on loopback: ratings with the user's own
// stars, a report, a game that left the catalog, a memory card that follows the player to a
// fresh storage folder, clearing it, and deleting the account.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "account/Cards.h"
#include "account/Social.h"
#include "catalog/GamePaths.h"
#include "server/common/Jwt.h"
#include "tests/account/ApiFixture.h"
#include "tests/server/api/ApiProcess.h"
#include "tests/server/api/ApiTestKit.h"
#include "tests/support/LoopbackServer.h"
#include "util/Encoding.h"
#include "util/Http.h"

namespace {

// Builds a game with only its id and title set, the title repeating the id.
Game NamedGame(const std::string& id) {
    Game game;
    game.id = id;
    game.title = id;
    return game;
}

class RealApiTest : public ApiFixture {
protected:
    // key_ is declared before signin_, so it already exists when signin_ is built. The sign-in
    // stub answers every request with that key's JWKS, read at request time. The catalog stub
    // lists only brick-bloom and rock-drift, so any other id, such as left-the-catalog, is unknown
    // to the API.
    RealApiTest()
        : key_(server::SigningKey::Generate()),
          signin_([this](const testsupport::HttpRequest&) { return testsupport::Reply(200, key_->Jwks()); }),
          catalog_([](const testsupport::HttpRequest&) {
              return testsupport::Reply(200, apitest::CatalogJson({"brick-bloom", "rock-drift"}));
          }) {}

    void SetUp() override {
        ApiFixture::SetUp();
        folder_ = testsupport::MakeTempDir();
        // The API process gets its SQLite database inside the test's temp folder. It checks tokens
        // against the stub's JWKS URL with the fixed issuer and audience, and reads its games from
        // the catalog stub.
        api_ = std::make_unique<apitest::ApiProcess>(std::vector<std::string>{
            "--database", folder_ + "/api.sqlite", "--issuer", apitest::kIssuer, "--audience",
            apitest::kAudience, "--jwks", signin_.Url("/.well-known/jwks.json"), "--catalog",
            catalog_.Url("/catalog.json")});
        // An ASSERT here ends the test before any call is sent to an API that is not running.
        ASSERT_TRUE(api_->Running());
        UseApi(api_->Base());
    }
    void TearDown() override {
        // The API process is released before its folder, which holds its database, is removed.
        api_.reset();
        testsupport::RemoveTree(folder_);
        ApiFixture::TearDown();
    }

    // Signs in as sub with a token the server accepts for the next hour.
    void SignInAs(const std::string& sub) {
        // The token is kept in token_ so the card test can call the API directly with the same
        // bearer.
        token_ = apitest::AccessToken(*key_, sub, 3600);
        SignIn(token_, 3000);
    }

    // Starts social::Rate and waits with RunUntil for its callback. It returns the error text,
    // empty on success, and copies the rating out only when a pointer is given.
    std::string RateError(const Game& game, int stars, social::Rating* rating = nullptr) {
        bool arrived = false;
        std::string result;
        social::Rate(game, stars, [&](social::Rating got, std::string error) {
            if (rating) *rating = got;
            result = error;
            arrived = true;
        });
        EXPECT_TRUE(RunUntil([&] { return arrived; }));
        return result;
    }
    // Fetches the ratings table, expects the call to report success, and returns the table it
    // received.
    social::RatingsTable Ratings() {
        bool arrived = false;
        social::RatingsTable table;
        social::Ratings([&](bool ok, social::RatingsTable got) {
            EXPECT_TRUE(ok);
            table = std::move(got);
            arrived = true;
        });
        EXPECT_TRUE(RunUntil([&] { return arrived; }));
        return table;
    }
    // Adapts any call that reports through a string callback, such as Report or DeleteAccount,
    // into a blocking call that returns that string.
    std::string Await(const std::function<void(std::function<void(std::string)>)>& call) {
        bool arrived = false;
        std::string result;
        call([&](std::string error) {
            result = error;
            arrived = true;
        });
        EXPECT_TRUE(RunUntil([&] { return arrived; }));
        return result;
    }
    // Takes a plain function pointer so that both cards::SyncAfter and cards::SyncBefore fit. The
    // ASSERT only leaves this helper; the test itself goes on.
    void Sync(void (*sync)(const Game&, std::function<void()>), const Game& game) {
        bool done = false;
        sync(game, [&] { done = true; });
        ASSERT_TRUE(RunUntil([&] { return done; }));
    }

    std::unique_ptr<server::SigningKey> key_;
    testsupport::LoopbackServer signin_, catalog_;
    std::string folder_;
    std::unique_ptr<apitest::ApiProcess> api_;
    std::string token_;
};

// Two players rate the same game, so the shared average and count mix both votes while mine
// follows whoever is signed in.
TEST_F(RealApiTest, RatingsAndReportsOfTwoPlayers) {
    const Game bricks = NamedGame("brick-bloom");
    SignInAs("auth0|aaaaaaaaaaaaaaaaaaaaaaaa");
    social::Rating rating;
    EXPECT_EQ(RateError(bricks, 5, &rating), "");
    EXPECT_EQ(rating.mine, 5);
    SignInAs("auth0|bbbbbbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(RateError(bricks, 2, &rating), "");
    // (5 + 2) / 2 = 3.5 over two ratings; mine is now the second player's 2.
    EXPECT_DOUBLE_EQ(rating.average, 3.5);
    EXPECT_EQ(rating.count, 2);
    EXPECT_EQ(rating.mine, 2);

    social::RatingsTable table = Ratings();
    ASSERT_EQ(table.count("brick-bloom"), 1u);
    EXPECT_EQ(table["brick-bloom"].mine, 2);
    SignOut();
    // Signed out, the table still shows both ratings, but mine is 0 and a new rating is refused
    // with the session text.
    table = Ratings();
    EXPECT_EQ(table["brick-bloom"].count, 2);
    EXPECT_EQ(table["brick-bloom"].mine, 0);
    EXPECT_EQ(RateError(bricks, 4), "your session expired, please sign in again");

    SignInAs("auth0|bbbbbbbbbbbbbbbbbbbbbbbb");
    EXPECT_EQ(Await([&](auto done) { social::Report(bricks, "copyright", done); }), "");
    const Game gone = NamedGame("left-the-catalog");
    // left-the-catalog is absent from the catalog stub, so both rating and reporting it fail with
    // the catalog text.
    EXPECT_EQ(RateError(gone, 3), "this game is not in the catalog any more");
    EXPECT_EQ(Await([&](auto done) { social::Report(gone, "broken", done); }),
              "this game is not in the catalog any more");

    // Deleting the account takes its rating out of the average.
    EXPECT_EQ(Await([](auto done) { social::DeleteAccount(done); }), "");
    table = Ratings();
    // Only the first player's 5 is left: average 5 over one rating.
    EXPECT_DOUBLE_EQ(table["brick-bloom"].average, 5);
    EXPECT_EQ(table["brick-bloom"].count, 1);
}

TEST_F(RealApiTest, TheCardFollowsThePlayerToAFreshStorageFolder) {
    const Game rocks = NamedGame("rock-drift");
    SignInAs("auth0|cccccccccccccccccccccccc");
    // 64 << 10 is 65536 zero bytes. A marker goes at offset 0 (8 bytes) and readable text at
    // offset 100 (15 bytes), so a byte-for-byte comparison catches truncation or shifts.
    std::string card(64 << 10, '\0');
    card.replace(0, 8, "P32CARD1");
    card.replace(100, 15, "high score 9120");
    testsupport::WriteBytes(CardPath(rocks), card);
    Sync(cards::SyncAfter, rocks);
    EXPECT_TRUE(cards::Synced(rocks));

    // Another PC, or this one after its storage folder was removed.
    testsupport::TempStorage fresh;
    ASSERT_FALSE(testsupport::Exists(CardPath(rocks)));
    // Syncing before play must download the whole card from the server into the new folder.
    Sync(cards::SyncBefore, rocks);
    EXPECT_EQ(testsupport::ReadBytes(CardPath(rocks)), card);
    EXPECT_TRUE(cards::Synced(rocks));

    // Cleared in both places.
    cards::Remove(rocks);
    EXPECT_FALSE(testsupport::Exists(CardPath(rocks)));
    EXPECT_FALSE(testsupport::Exists(cards::SyncRecordPath(rocks)));
    // The server copy may disappear only after Remove returns, so the test polls a direct GET with
    // the same token until the API answers 404.
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        const util::Response answer =
            util::Fetch("GET", api_->Base() + "cards/rock-drift", {"Authorization: Bearer " + token_},
                        nullptr, 5000, nullptr);
        return answer.status == 404;
    }));
}

}  // namespace
