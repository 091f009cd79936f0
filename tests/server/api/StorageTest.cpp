// The same storage behaviour against SQLite and against PostgreSQL (a private cluster).
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <sqlite3.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "server/api/OpenStorage.h"
#include "tests/server/api/PostgresCluster.h"
#include "tests/support/TestEnv.h"

namespace {

using api::GameRating;
using api::StoredCard;

// Each test runs once per store, named by the parameter "Sqlite" or "Postgres". The fixture gives
// every run a fresh, empty database and a store already open on it, so no test sees another's
// rows.
class StorageTest : public testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        if (GetParam() == "Postgres") {
            auto& cluster = testsupport::PostgresCluster::Shared();
            if (!cluster.Running()) GTEST_SKIP() << "no private PostgreSQL cluster: " << cluster.Why();
            // The cluster is shared by the whole process, so this counter gives every Postgres run
            // its own database name: storage_0, storage_1 and so on. Because it is atomic, the
            // names stay distinct even if runs start from several threads.
            static std::atomic<int> next{0};
            database_ = cluster.NewDatabase("storage_" + std::to_string(next++));
            // NewDatabase returns an empty URL when it fails, and the assertion ends SetUp, so no
            // test runs without a database.
            ASSERT_FALSE(database_.empty());
        } else {
            // For SQLite, database_ is a file path inside a temporary folder that belongs to this
            // run alone; dir_ stays empty for Postgres.
            dir_ = testsupport::MakeTempDir();
            database_ = dir_ + "/api.sqlite";
        }
        storage_ = Open();
        ASSERT_TRUE(storage_);
    }
    void TearDown() override {
        // The store is closed before its folder is removed, so no open connection still holds the
        // SQLite file.
        storage_.reset();
        testsupport::RemoveTree(dir_);
    }

    // Opens a store on database_ with the same settings each time. When error is given, the caller
    // expects a possible failure and reads it from there. Without error, a null store fails the
    // test and prints the reason.
    std::unique_ptr<api::Storage> Open(std::string* error = nullptr) {
        std::string why;
        auto storage = api::OpenStorage(database_, 4, why);
        if (error) *error = why;
        EXPECT_TRUE(storage || error) << why;
        return storage;
    }

    // Runs fixed SQL on the database behind the store's back.
    void Exec(const std::string& sql) {
        // Each call opens and closes its own connection to the same database the store uses. The
        // tests that call it close the store first, so nothing the store holds open gets in the
        // way of the change.
        if (GetParam() == "Postgres") {
            PGconn* conn = PQconnectdb(database_.c_str());
            PGresult* result = PQexec(conn, sql.c_str());
            EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQerrorMessage(conn);
            PQclear(result);
            PQfinish(conn);
        } else {
            sqlite3* db = nullptr;
            ASSERT_EQ(sqlite3_open(database_.c_str(), &db), SQLITE_OK);
            EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
                << sqlite3_errmsg(db);
            sqlite3_close(db);
        }
    }

    // Reads the per-game totals as seen by user, keyed by game name. With the empty user id, mine
    // is 0 for every game.
    std::map<std::string, GameRating> Ratings(const std::string& user) {
        std::map<std::string, GameRating> out;
        EXPECT_TRUE(storage_->Ratings(user, out));
        return out;
    }
    // Returns the game's totals right after the change, as the store reports them.
    GameRating Rate(const std::string& user, const std::string& game, int stars) {
        GameRating out;
        EXPECT_TRUE(storage_->Rate(user, game, stars, out));
        return out;
    }

    std::string dir_, database_;
    std::unique_ptr<api::Storage> storage_;
};

// rating is the average of all stars, ratings is how many users rated, and mine is this user's own
// stars, with 0 meaning none.
void ExpectRating(const GameRating& rating, double average, int64_t count, int mine) {
    EXPECT_DOUBLE_EQ(rating.rating, average);
    EXPECT_EQ(rating.ratings, count);
    EXPECT_EQ(rating.mine, mine);
}

// Worked example: a gives rocket 5, then b gives 2, so the average is (5+2)/2 = 3.5 over 2
// ratings. Each user's mine stays their own stars.
TEST_P(StorageTest, AveragesAcrossUsersAndGivesEachUserTheirOwnStars) {
    ExpectRating(Rate("auth0|a", "rocket", 5), 5, 1, 5);
    ExpectRating(Rate("auth0|b", "rocket", 2), 3.5, 2, 2);
    ExpectRating(Rate("auth0|a", "maze", 4), 4, 1, 4);

    auto anonymous = Ratings("");
    ASSERT_EQ(anonymous.size(), 2u);
    ExpectRating(anonymous["rocket"], 3.5, 2, 0);
    ExpectRating(anonymous["maze"], 4, 1, 0);
    auto a = Ratings("auth0|a");
    ExpectRating(a["rocket"], 3.5, 2, 5);
    ExpectRating(a["maze"], 4, 1, 4);
    auto b = Ratings("auth0|b");
    ExpectRating(b["rocket"], 3.5, 2, 2);
    // b never rated maze, so b's mine is 0 there while the totals are the same for everyone.
    ExpectRating(b["maze"], 4, 1, 0);
}

// a's later 1 replaces the 5 instead of adding to it, so the count stays 1, and giving the same
// stars again changes nothing. When b adds 3, the average becomes (1+3)/2 = 2 over 2 ratings.
TEST_P(StorageTest, RatingAgainReplacesTheStarsWithoutCountingTwice) {
    Rate("auth0|a", "rocket", 5);
    ExpectRating(Rate("auth0|a", "rocket", 1), 1, 1, 1);
    ExpectRating(Rate("auth0|a", "rocket", 1), 1, 1, 1);
    ExpectRating(Rate("auth0|b", "rocket", 3), 2, 2, 3);
}

// With 5 from a and 2 from b, taking a's rating away leaves b's 2 as the only one. Unrate also
// succeeds when there is nothing to take, returning the unchanged totals, or zeros for a game
// nobody rated.
TEST_P(StorageTest, WithdrawingARatingTakesItOutOfTheTotals) {
    Rate("auth0|a", "rocket", 5);
    Rate("auth0|b", "rocket", 2);
    GameRating out;
    ASSERT_TRUE(storage_->Unrate("auth0|a", "rocket", out));
    ExpectRating(out, 2, 1, 0);
    ASSERT_TRUE(storage_->Unrate("auth0|a", "rocket", out));  // again: nothing left to take
    ExpectRating(out, 2, 1, 0);
    ASSERT_TRUE(storage_->Unrate("auth0|a", "maze", out));  // a game nobody rated
    ExpectRating(out, 0, 0, 0);
    ASSERT_TRUE(storage_->Unrate("auth0|b", "rocket", out));
    ExpectRating(out, 0, 0, 0);
    EXPECT_TRUE(Ratings("").empty()) << "a game without ratings leaves the list";
    ExpectRating(Rate("auth0|a", "rocket", 4), 4, 1, 4);  // and can be rated anew
}

// A report is keyed by user, game and reason. A second report with the same key replaces the text,
// while a report with another reason is kept apart. A two-byte UTF-8 sequence must come back
// intact, and an empty text is found as empty rather than missing.
TEST_P(StorageTest, AReportKeepsTheUsersWordsAndAgainReplacesThem) {
    ASSERT_TRUE(storage_->Report("auth0|a", "rocket", "other", "The music \xC3\xA9 stops", 1));
    ASSERT_TRUE(storage_->Report("auth0|a", "rocket", "broken", "", 2));
    std::string text;
    bool found = false;
    ASSERT_TRUE(storage_->ReportText("auth0|a", "rocket", "other", text, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(text, "The music \xC3\xA9 stops");
    ASSERT_TRUE(storage_->ReportText("auth0|a", "rocket", "broken", text, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(text, "");
    ASSERT_TRUE(storage_->Report("auth0|a", "rocket", "other", "It hangs", 3));
    ASSERT_TRUE(storage_->ReportText("auth0|a", "rocket", "other", text, found));
    EXPECT_EQ(text, "It hangs");
    ASSERT_TRUE(storage_->ReportText("auth0|b", "rocket", "other", text, found));
    EXPECT_FALSE(found);
}

TEST_P(StorageTest, DeletingAUserTakesTheirRatingsReportsAndCardsAndNothingElse) {
    Rate("auth0|a", "rocket", 5);
    Rate("auth0|b", "rocket", 1);
    // maze, rated by a alone, is gone from the list after a is deleted.
    Rate("auth0|a", "maze", 3);  // rated by a alone: leaves the list with a
    ASSERT_TRUE(storage_->Report("auth0|a", "rocket", "broken", "", 1));
    ASSERT_TRUE(storage_->PutCard("auth0|a", "rocket", {"a-card", std::string(64, 'a'), "t"}, 1));
    ASSERT_TRUE(storage_->PutCard("auth0|b", "rocket", {"b-card", std::string(64, 'b'), "t"}, 1));

    ASSERT_TRUE(storage_->DeleteUser("auth0|a"));
    auto left = Ratings("auth0|a");
    ASSERT_EQ(left.size(), 1u);
    // Only b's 1 star on rocket is left, so the average is 1 over 1 rating; a, who now has no
    // ratings, sees mine 0.
    ExpectRating(left["rocket"], 1, 1, 0);
    StoredCard card;
    bool found = true;
    ASSERT_TRUE(storage_->GetCard("auth0|a", "rocket", card, found));
    EXPECT_FALSE(found);
    ASSERT_TRUE(storage_->GetCard("auth0|b", "rocket", card, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(card.gzip, "b-card");
    // The user may come back and rate anew from zero.
    ExpectRating(Rate("auth0|a", "maze", 2), 2, 1, 2);
    // Deleting someone without data is no error.
    EXPECT_TRUE(storage_->DeleteUser("auth0|nobody"));
}

// One MiB from a generator with a fixed seed, so every run stores the same bytes. The first byte
// is set to zero, so a store that cut the data at a NUL byte would fail the comparison.
TEST_P(StorageTest, CardsKeepTheirBytesExactlyAndAreReplacedAndDeleted) {
    std::string bytes(1 << 20, '\0');
    std::mt19937 random(7);
    for (char& c : bytes) c = static_cast<char>(random());
    bytes[0] = '\0';
    const std::string sha(64, 'c');
    StoredCard card;
    bool found = true;
    ASSERT_TRUE(storage_->GetCard("auth0|a", "rocket", card, found));
    EXPECT_FALSE(found);

    ASSERT_TRUE(storage_->PutCard("auth0|a", "rocket", {bytes, sha, "2024-03-05T07:08:09.010Z"}, 1));
    ASSERT_TRUE(storage_->GetCard("auth0|a", "rocket", card, found));
    ASSERT_TRUE(found);
    // Compared with == rather than EXPECT_EQ, so a failure does not print a megabyte of bytes
    // twice.
    EXPECT_TRUE(card.gzip == bytes);
    EXPECT_EQ(card.sha, sha);
    EXPECT_EQ(card.updated, "2024-03-05T07:08:09.010Z");
    // Cards are per user and per game.
    ASSERT_TRUE(storage_->GetCard("auth0|b", "rocket", card, found));
    EXPECT_FALSE(found);
    ASSERT_TRUE(storage_->GetCard("auth0|a", "maze", card, found));
    EXPECT_FALSE(found);

    // A second PutCard for the same user and game replaces gzip, sha and updated together.
    ASSERT_TRUE(storage_->PutCard("auth0|a", "rocket", {"new", std::string(64, 'd'), "later"}, 2));
    ASSERT_TRUE(storage_->GetCard("auth0|a", "rocket", card, found));
    EXPECT_EQ(card.gzip, "new");
    EXPECT_EQ(card.sha, std::string(64, 'd'));

    // found reports whether a card was there: true the first time, false once it is gone. The call
    // succeeds both times.
    ASSERT_TRUE(storage_->DeleteCard("auth0|a", "rocket", found));
    EXPECT_TRUE(found);
    ASSERT_TRUE(storage_->DeleteCard("auth0|a", "rocket", found));
    EXPECT_FALSE(found);
    ASSERT_TRUE(storage_->GetCard("auth0|a", "rocket", card, found));
    EXPECT_FALSE(found);
}

TEST_P(StorageTest, EventsAreCountedPerGameAndType) {
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(storage_->CountEvent("rocket", "play"));
    ASSERT_TRUE(storage_->CountEvent("rocket", "share"));
    ASSERT_TRUE(storage_->CountEvent("maze", "play"));
    const std::map<std::pair<std::string, std::string>, int64_t> expected = {
        {{"rocket", "play"}, 3}, {{"rocket", "share"}, 1}, {{"maze", "play"}, 1}, {{"maze", "download"}, 0}};
    for (const auto& [key, count] : expected) {
        // Starts at -1, so a call that never wrote counted could not pass as 0. A pair that was
        // never counted must read 0.
        int64_t counted = -1;
        ASSERT_TRUE(storage_->EventCount(key.first, key.second, counted));
        EXPECT_EQ(counted, count) << key.first << " " << key.second;
    }
}

TEST_P(StorageTest, ReopeningKeepsTheDataAndANewerSchemaIsRefused) {
    Rate("auth0|a", "rocket", 4);
    storage_.reset();
    storage_ = Open();
    ASSERT_TRUE(storage_);
    ExpectRating(Ratings("auth0|a")["rocket"], 4, 1, 4);
    storage_.reset();

    // Sets the stored version one past the version this build knows. Open must then refuse the
    // database and give the reason in its message.
    Exec("UPDATE schema_version SET version = " + std::to_string(api::kSchemaVersion + 1));
    std::string error;
    EXPECT_FALSE(Open(&error));
    EXPECT_NE(error.find("newer than this server"), std::string::npos) << error;
}

TEST_P(StorageTest, AnEarlierSchemaIsBroughtUpToDateKeepingItsReports) {
    // The store is closed first, so the SQL below changes the tables while no store is working on
    // them. The tables are turned back into the version 1 layout, which has no text column.
    storage_.reset();
    // The database as the first schema left it, with a report in it.
    Exec("ALTER TABLE reports DROP COLUMN text");
    Exec("UPDATE schema_version SET version = 1");
    Exec(
        "INSERT INTO reports (user_id, game, reason, reported_ms) VALUES ('auth0|a', 'rocket', 'broken', 1)");
    storage_ = Open();
    ASSERT_TRUE(storage_);
    // "?" is not the text of any stored report, so the check shows that ReportText really wrote
    // the empty text of the row made before the upgrade.
    std::string text = "?";
    bool found = false;
    ASSERT_TRUE(storage_->ReportText("auth0|a", "rocket", "broken", text, found));
    EXPECT_TRUE(found);
    EXPECT_EQ(text, "");
    // A new report with words succeeds, which needs the text column that Open added back.
    ASSERT_TRUE(storage_->Report("auth0|a", "rocket", "other", "words", 2));
}

TEST_P(StorageTest, ConcurrentRatingsKeepTheTotalsExact) {
    // Many users re-rate a few games at once; afterwards each game's average and count must
    // equal what its users' last stars give.
    const int kThreads = 6, kUsers = 12, kRounds = 15;
    const std::vector<std::string> games = {"rocket", "maze"};
    // One map per thread, keyed by (user, game) and holding the last stars given. Threads use
    // separate user ranges, t*kUsers up to t*kUsers+11 (for example, thread 2 has users 24 to 35).
    // Each thread writes only its own map, so no lock is needed.
    std::vector<std::map<std::pair<int, int>, int>> last(kThreads);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            for (int round = 0; round < kRounds; ++round) {
                for (int u = 0; u < kUsers; u += 1) {
                    int user = t * kUsers + u, game = static_cast<int>(random() % games.size());
                    int stars = static_cast<int>(random() % 5) + 1;
                    GameRating out;
                    // Failures are counted here and checked once after the join, on the test's own
                    // thread.
                    if (!storage_->Rate("auth0|" + std::to_string(user), games[game], stars, out)) ++failures;
                    last[t][{user, game}] = stars;
                }
            }
            // Some users leave meanwhile.
            if (!storage_->DeleteUser("auth0|" + std::to_string(t * kUsers))) ++failures;
            // Each thread's first user, t*kUsers, is deleted after its rounds, so both of that
            // user's entries leave the expectation. Erasing a key that was never set does nothing.
            last[t].erase({t * kUsers, 0});
            last[t].erase({t * kUsers, 1});
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(failures.load(), 0);

    // Sums each game's last stars over all remaining users: for example, 12 stars from 4 users
    // give an expected average of 3.
    std::map<int, std::pair<int64_t, int64_t>> expected;  // game -> total, count
    for (const auto& per : last) {
        for (const auto& [key, stars] : per) {
            expected[key.second].first += stars;
            expected[key.second].second += 1;
        }
    }
    auto ratings = Ratings("");
    for (size_t game = 0; game < games.size(); ++game) {
        auto [total, count] = expected[static_cast<int>(game)];
        EXPECT_EQ(ratings[games[game]].ratings, count) << games[game];
        EXPECT_DOUBLE_EQ(ratings[games[game]].rating,
                         static_cast<double>(total) / static_cast<double>(count));
    }
}

// Runs every test for both stores. The name generator uses the parameter itself, so each run's
// name ends in Sqlite or Postgres.
INSTANTIATE_TEST_SUITE_P(Stores, StorageTest, testing::Values("Sqlite", "Postgres"),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
