// The password hash and the user store on their own: what the service relies on them for.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/signin/PasswordHash.h"
#include "server/signin/UserStore.h"
#include "tests/support/TestEnv.h"

namespace {

// Hashes the same phrase twice with a cheap cost. Each hash must verify only that exact phrase,
// and text that is not a complete Argon2id hash must verify nothing.
TEST(PasswordHash, VerifiesOnlyTheSamePassword) {
    signin::HashCost cheap{1, 64, 1};
    std::string first = signin::HashPassword("pass phrase", cheap);
    std::string second = signin::HashPassword("pass phrase", cheap);
    // The hash text starts with the algorithm, version and the cost given above as m=64,t=1,p=1.
    ASSERT_EQ(first.rfind("$argon2id$v=19$m=64,t=1,p=1$", 0), 0u) << first;
    EXPECT_NE(first, second);  // a fresh salt each time
    EXPECT_TRUE(signin::VerifyPassword(first, "pass phrase"));
    EXPECT_TRUE(signin::VerifyPassword(second, "pass phrase"));
    for (const char* wrong : {"pass phrase ", "Pass phrase", "", "pass"}) {
        EXPECT_FALSE(signin::VerifyPassword(first, wrong)) << wrong;
    }
    // Anything that is not an Argon2id hash matches nothing, its own text included.
    for (const std::string& stored : {std::string("pass phrase"), std::string(""),
                                      first.substr(0, first.size() - 4), "$argon2i$" + first.substr(10)}) {
        EXPECT_FALSE(signin::VerifyPassword(stored, "pass phrase")) << stored;
        EXPECT_FALSE(signin::VerifyPassword(stored, stored)) << stored;
    }
}

// Each test gets its own temporary folder and store; TearDown closes the store before removing the
// folder.
class UserStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = testsupport::MakeTempDir();
        Open();
    }
    void TearDown() override {
        store_.reset();
        testsupport::RemoveTree(dir_);
    }
    void Open() {
        std::string error;
        store_ = signin::UserStore::Open(dir_ + "/users.sqlite", error);
        ASSERT_TRUE(store_) << error;
    }
    // Derives every field of a test user from one id: the subject, the name, the nickname and a
    // placeholder hash.
    signin::User MakeUser(const std::string& id, const std::string& email) {
        return {"auth0|" + id, email, "Name " + id, id, "$argon2id$hash-" + id};
    }

    std::string dir_;
    std::unique_ptr<signin::UserStore> store_;
};

// A second user with an existing email, or with an existing subject, gets Exists. The first user's
// fields survive closing and reopening, and the file is readable by its owner only.
TEST_F(UserStoreTest, UsersSurviveReopeningInAPrivateFile) {
    ASSERT_EQ(store_->AddUser(MakeUser("a1", "a@example.com"), 1), signin::StoreResult::Done);
    EXPECT_EQ(store_->AddUser(MakeUser("a2", "a@example.com"), 1), signin::StoreResult::Exists);
    EXPECT_EQ(store_->AddUser(MakeUser("a1", "other@example.com"), 1), signin::StoreResult::Exists);
    store_.reset();
    Open();
    signin::User found;
    ASSERT_EQ(store_->FindByEmail("a@example.com", found), signin::StoreResult::Done);
    EXPECT_EQ(found.sub, "auth0|a1");
    EXPECT_EQ(found.name, "Name a1");
    EXPECT_EQ(found.passwordHash, "$argon2id$hash-a1");
    EXPECT_EQ(store_->FindByEmail("b@example.com", found), signin::StoreResult::Missing);
    struct stat info {};
    ASSERT_EQ(stat((dir_ + "/users.sqlite").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// Eight threads rotate the same stored token at once with different replacements. Exactly one gets
// Done with the user and scope, the other seven get Missing rather than Reused, and one token
// remains for the user.
TEST_F(UserStoreTest, ARefreshTokenIsHandedOutOnceWhenUsedAtTheSameTime) {
    ASSERT_EQ(store_->AddUser(MakeUser("b1", "b@example.com"), 1), signin::StoreResult::Done);
    ASSERT_EQ(store_->AddRefreshToken("digest-0", "auth0|b1", "openid offline_access", 1000, 1),
              signin::StoreResult::Done);
    std::atomic<int> winners{0}, losers{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            signin::User user;
            std::string scope;
            signin::StoreResult result = store_->RotateRefreshToken(
                "digest-0", "digest-" + std::to_string(i + 1), 10, 1000, 30, user, scope);
            if (result == signin::StoreResult::Done) {
                EXPECT_EQ(user.sub, "auth0|b1");
                EXPECT_EQ(scope, "openid offline_access");
                ++winners;
            } else if (result == signin::StoreResult::Missing) {
                ++losers;
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(winners, 1);
    EXPECT_EQ(losers, 7);
    EXPECT_EQ(store_->CountRefreshTokens("auth0|b1"), 1);
}

// Writes a database file in the first schema, version 1, with no family data and two tokens for
// one user, then opens it with the store. Each old token must become its own family.
TEST_F(UserStoreTest, AFileFromBeforeTokenFamiliesKeepsItsSessions) {
    store_.reset();
    // Removes the file the fixture created, so the old schema is written into a fresh file.
    testsupport::RemoveTree(dir_ + "/users.sqlite");
    // The tables as the first release made them, with one user signed in.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir_ + "/users.sqlite").c_str(), &db), SQLITE_OK);
    const char* old = R"sql(
        CREATE TABLE users (sub TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, name TEXT NOT NULL,
          nickname TEXT NOT NULL, password_hash TEXT NOT NULL, created INTEGER NOT NULL);
        CREATE TABLE refresh_tokens (digest TEXT PRIMARY KEY,
          sub TEXT NOT NULL REFERENCES users(sub) ON DELETE CASCADE, scope TEXT NOT NULL,
          expires INTEGER NOT NULL);
        CREATE INDEX refresh_tokens_sub ON refresh_tokens(sub);
        CREATE TABLE reset_tokens (digest TEXT PRIMARY KEY,
          sub TEXT NOT NULL REFERENCES users(sub) ON DELETE CASCADE, expires INTEGER NOT NULL);
        PRAGMA user_version = 1;
        INSERT INTO users VALUES ('auth0|c1', 'c@example.com', 'C', 'c', '$argon2id$x', 1);
        INSERT INTO refresh_tokens VALUES ('old-a', 'auth0|c1', 'offline_access', 1000);
        INSERT INTO refresh_tokens VALUES ('old-b', 'auth0|c1', 'offline_access', 1000);)sql";
    ASSERT_EQ(sqlite3_exec(db, old, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);

    Open();
    signin::User user;
    std::string scope;
    ASSERT_EQ(store_->RotateRefreshToken("old-a", "new-a", 10, 1000, 30, user, scope),
              signin::StoreResult::Done);
    EXPECT_EQ(user.sub, "auth0|c1");
    // Each old token became a family of its own: reusing one ends only its own line.
    EXPECT_EQ(store_->RotateRefreshToken("old-a", "x", 100, 1000, 30, user, scope),
              signin::StoreResult::Reused);
    EXPECT_EQ(store_->RotateRefreshToken("new-a", "y", 100, 1000, 30, user, scope),
              signin::StoreResult::Missing);
    // "old-b" was in a family of its own, so it still rotates, leaving one token for the user.
    EXPECT_EQ(store_->RotateRefreshToken("old-b", "new-b", 100, 1000, 30, user, scope),
              signin::StoreResult::Done);
    EXPECT_EQ(store_->CountRefreshTokens("auth0|c1"), 1);
    // And the file opens again as it now is.
    store_.reset();
    Open();
    EXPECT_EQ(store_->CountRefreshTokens("auth0|c1"), 1);
}

}  // namespace
