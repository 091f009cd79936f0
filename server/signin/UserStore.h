// The sign-in server's storage in one SQLite file (WAL): users with their password hashes, and
// the refresh and password-reset tokens, kept only as their SHA-256 digests. Every statement is
// prepared with bound values. Thread-safe: calls are serialised on one connection.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

struct sqlite3;

namespace signin {

struct User {
    std::string sub;    // "auth0|" + 24 hex digits
    std::string email;  // lower case
    std::string name;
    std::string nickname;
    std::string passwordHash;  // Argon2id, encoded
};

// Failed means the database did not answer (not the same as "no such row"). Reused: a refresh
// token came back after it had been used.
enum class StoreResult { Done, Missing, Exists, Failed, Reused };

class UserStore {
public:
    // Opens or creates the file and its tables. Null with the reason in error.
    static std::unique_ptr<UserStore> Open(const std::string& path, std::string& error);
    ~UserStore();
    UserStore(const UserStore&) = delete;
    UserStore& operator=(const UserStore&) = delete;

    // Exists when the sub or the email is taken.
    StoreResult AddUser(const User& user, int64_t now);
    StoreResult FindByEmail(const std::string& email, User& out);
    StoreResult FindBySub(const std::string& sub, User& out);
    StoreResult SetPassword(const std::string& sub, const std::string& passwordHash);
    // Removes the user with every token of theirs.
    StoreResult DeleteUser(const std::string& sub);

    StoreResult AddRefreshToken(const std::string& digest, const std::string& sub, const std::string& scope,
                                int64_t expires, int64_t now);
    // Uses a refresh token up: when it was valid it is marked spent and its replacement joins
    // its family in the same transaction, and its user and scope are given. A spent token is
    // Missing within reuseGrace seconds of its use (the same client asking twice at once), and
    // afterwards Reused, which revokes its whole family.
    StoreResult RotateRefreshToken(const std::string& digest, const std::string& replacementDigest,
                                   int64_t now, int64_t replacementExpires, int64_t reuseGrace, User& user,
                                   std::string& scope);
    StoreResult RevokeRefreshTokens(const std::string& sub);
    // Tokens that still work.
    int64_t CountRefreshTokens(const std::string& sub);

    // Replaces every earlier reset token of the user.
    StoreResult AddResetToken(const std::string& digest, const std::string& sub, int64_t expires);
    // The user a still-valid reset token belongs to; Take also deletes it and every other reset
    // token of that user.
    StoreResult PeekResetToken(const std::string& digest, int64_t now, User& user);
    StoreResult TakeResetToken(const std::string& digest, int64_t now, User& user);

private:
    explicit UserStore(sqlite3* db);
    StoreResult FindUser(const char* sql, const std::string& key, User& out);
    StoreResult ResetTokenUser(const std::string& digest, int64_t now, User& user, bool take);

    sqlite3* db_;
    std::mutex mutex_;
};

}  // namespace signin
