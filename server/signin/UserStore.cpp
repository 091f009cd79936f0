#include "server/signin/UserStore.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>
#include <variant>

namespace signin {

namespace {

constexpr char kSchema[] = R"sql(
CREATE TABLE IF NOT EXISTS users (
  sub TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  nickname TEXT NOT NULL,
  password_hash TEXT NOT NULL,
  created INTEGER NOT NULL
);
CREATE TABLE IF NOT EXISTS refresh_tokens (
  digest TEXT PRIMARY KEY,
  sub TEXT NOT NULL REFERENCES users(sub) ON DELETE CASCADE,
  scope TEXT NOT NULL,
  expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS refresh_tokens_sub ON refresh_tokens(sub);
CREATE TABLE IF NOT EXISTS reset_tokens (
  digest TEXT PRIMARY KEY,
  sub TEXT NOT NULL REFERENCES users(sub) ON DELETE CASCADE,
  expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS reset_tokens_sub ON reset_tokens(sub);
PRAGMA user_version = 1;
)sql";

using Value = std::variant<std::string, int64_t>;

// One prepared statement with its values bound, finalised when it goes out of scope.
class Statement {
public:
    Statement(sqlite3* db, const char* sql, std::initializer_list<Value> values) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            statement_ = nullptr;
            return;
        }
        int index = 1;
        for (const Value& value : values) {
            int result = std::holds_alternative<int64_t>(value)
                             ? sqlite3_bind_int64(statement_, index, std::get<int64_t>(value))
                             : sqlite3_bind_text(statement_, index, std::get<std::string>(value).data(),
                                                 static_cast<int>(std::get<std::string>(value).size()),
                                                 SQLITE_TRANSIENT);
            if (result != SQLITE_OK) {
                sqlite3_finalize(statement_);
                statement_ = nullptr;
                return;
            }
            ++index;
        }
    }
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_ROW, SQLITE_DONE, or an error code.
    int Step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(statement_, column);
        return text ? std::string(reinterpret_cast<const char*>(text),
                                  static_cast<size_t>(sqlite3_column_bytes(statement_, column)))
                    : std::string();
    }
    int64_t Int(int column) const { return sqlite3_column_int64(statement_, column); }

private:
    sqlite3_stmt* statement_ = nullptr;
};

StoreResult Run(sqlite3* db, const char* sql, std::initializer_list<Value> values) {
    Statement statement(db, sql, values);
    int result = statement.Step();
    if (result == SQLITE_DONE || result == SQLITE_ROW) return StoreResult::Done;
    return (result & 0xff) == SQLITE_CONSTRAINT ? StoreResult::Exists : StoreResult::Failed;
}

bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void ReadUser(const Statement& statement, User& out) {
    out.sub = statement.Text(0);
    out.email = statement.Text(1);
    out.name = statement.Text(2);
    out.nickname = statement.Text(3);
    out.passwordHash = statement.Text(4);
}

constexpr char kUserColumns[] = "users.sub, users.email, users.name, users.nickname, users.password_hash";

}  // namespace

std::unique_ptr<UserStore> UserStore::Open(const std::string& path, std::string& error) {
    // The file holds password hashes: made readable by its owner only before anything is in it
    // (SQLite gives its journal files the same mode).
    std::error_code ignored;
    if (path != ":memory:" && !std::filesystem::exists(path, ignored)) {
        std::ofstream{path};
        std::filesystem::permissions(
            path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write, ignored);
    }
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = "cannot open the database " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    sqlite3_busy_timeout(db, 5000);
    if (!Exec(db, "PRAGMA journal_mode = WAL;") || !Exec(db, "PRAGMA foreign_keys = ON;") ||
        !Exec(db, "PRAGMA synchronous = NORMAL;") || !Exec(db, kSchema)) {
        error = "cannot set up the database " + path + ": " + sqlite3_errmsg(db);
        sqlite3_close(db);
        return nullptr;
    }
    return std::unique_ptr<UserStore>(new UserStore(db));
}

UserStore::UserStore(sqlite3* db) : db_(db) {}

UserStore::~UserStore() {
    sqlite3_close(db_);
}

StoreResult UserStore::AddUser(const User& user, int64_t now) {
    std::lock_guard lock(mutex_);
    return Run(
        db_,
        "INSERT INTO users (sub, email, name, nickname, password_hash, created) VALUES (?, ?, ?, ?, ?, ?)",
        {user.sub, user.email, user.name, user.nickname, user.passwordHash, now});
}

StoreResult UserStore::FindUser(const char* sql, const std::string& key, User& out) {
    std::lock_guard lock(mutex_);
    Statement statement(db_, sql, {key});
    int result = statement.Step();
    if (result == SQLITE_DONE) return StoreResult::Missing;
    if (result != SQLITE_ROW) return StoreResult::Failed;
    ReadUser(statement, out);
    return StoreResult::Done;
}

StoreResult UserStore::FindByEmail(const std::string& email, User& out) {
    static const std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE email = ?";
    return FindUser(sql.c_str(), email, out);
}

StoreResult UserStore::FindBySub(const std::string& sub, User& out) {
    static const std::string sql = std::string("SELECT ") + kUserColumns + " FROM users WHERE sub = ?";
    return FindUser(sql.c_str(), sub, out);
}

StoreResult UserStore::SetPassword(const std::string& sub, const std::string& passwordHash) {
    std::lock_guard lock(mutex_);
    StoreResult result = Run(db_, "UPDATE users SET password_hash = ? WHERE sub = ?", {passwordHash, sub});
    if (result != StoreResult::Done) return result;
    return sqlite3_changes(db_) > 0 ? StoreResult::Done : StoreResult::Missing;
}

StoreResult UserStore::DeleteUser(const std::string& sub) {
    std::lock_guard lock(mutex_);
    // The tokens go with the user through the tables' cascades.
    StoreResult result = Run(db_, "DELETE FROM users WHERE sub = ?", {sub});
    if (result != StoreResult::Done) return result;
    return sqlite3_changes(db_) > 0 ? StoreResult::Done : StoreResult::Missing;
}

StoreResult UserStore::AddRefreshToken(const std::string& digest, const std::string& sub,
                                       const std::string& scope, int64_t expires, int64_t now) {
    std::lock_guard lock(mutex_);
    // Expired tokens of this user are of no use to anyone; dropping them here keeps the table bounded.
    Run(db_, "DELETE FROM refresh_tokens WHERE sub = ? AND expires <= ?", {sub, now});
    return Run(db_, "INSERT INTO refresh_tokens (digest, sub, scope, expires) VALUES (?, ?, ?, ?)",
               {digest, sub, scope, expires});
}

StoreResult UserStore::RotateRefreshToken(const std::string& digest, const std::string& replacementDigest,
                                          int64_t now, int64_t replacementExpires, User& user,
                                          std::string& scope) {
    std::lock_guard lock(mutex_);
    if (!Exec(db_, "BEGIN IMMEDIATE")) return StoreResult::Failed;
    StoreResult result = StoreResult::Missing;
    {
        static const std::string sql =
            std::string("SELECT ") + kUserColumns +
            ", refresh_tokens.scope, refresh_tokens.expires FROM refresh_tokens "
            "JOIN users ON users.sub = refresh_tokens.sub WHERE refresh_tokens.digest = ?";
        Statement find(db_, sql.c_str(), {digest});
        int step = find.Step();
        if (step == SQLITE_ROW && find.Int(6) > now) {
            ReadUser(find, user);
            scope = find.Text(5);
            result = StoreResult::Done;
        } else if (step != SQLITE_ROW && step != SQLITE_DONE) {
            result = StoreResult::Failed;
        }
    }
    if (result != StoreResult::Failed &&
        Run(db_, "DELETE FROM refresh_tokens WHERE digest = ?", {digest}) != StoreResult::Done) {
        result = StoreResult::Failed;
    }
    if (result == StoreResult::Done &&
        Run(db_, "INSERT INTO refresh_tokens (digest, sub, scope, expires) VALUES (?, ?, ?, ?)",
            {replacementDigest, user.sub, scope, replacementExpires}) != StoreResult::Done) {
        result = StoreResult::Failed;
    }
    if (result == StoreResult::Failed || !Exec(db_, "COMMIT")) {
        Exec(db_, "ROLLBACK");
        return StoreResult::Failed;
    }
    return result;
}

StoreResult UserStore::RevokeRefreshTokens(const std::string& sub) {
    std::lock_guard lock(mutex_);
    return Run(db_, "DELETE FROM refresh_tokens WHERE sub = ?", {sub});
}

int64_t UserStore::CountRefreshTokens(const std::string& sub) {
    std::lock_guard lock(mutex_);
    Statement statement(db_, "SELECT COUNT(*) FROM refresh_tokens WHERE sub = ?", {sub});
    return statement.Step() == SQLITE_ROW ? statement.Int(0) : -1;
}

StoreResult UserStore::AddResetToken(const std::string& digest, const std::string& sub, int64_t expires,
                                     int64_t now) {
    std::lock_guard lock(mutex_);
    Run(db_, "DELETE FROM reset_tokens WHERE sub = ? AND expires <= ?", {sub, now});
    return Run(db_, "INSERT INTO reset_tokens (digest, sub, expires) VALUES (?, ?, ?)",
               {digest, sub, expires});
}

StoreResult UserStore::ResetTokenUser(const std::string& digest, int64_t now, User& user, bool take) {
    std::lock_guard lock(mutex_);
    static const std::string sql = std::string("SELECT ") + kUserColumns +
                                   " FROM reset_tokens JOIN users ON users.sub = reset_tokens.sub "
                                   "WHERE reset_tokens.digest = ? AND reset_tokens.expires > ?";
    StoreResult result = StoreResult::Missing;
    {
        Statement find(db_, sql.c_str(), {digest, now});
        int step = find.Step();
        if (step == SQLITE_ROW) {
            ReadUser(find, user);
            result = StoreResult::Done;
        } else if (step != SQLITE_DONE) {
            return StoreResult::Failed;
        }
    }
    if (take && result == StoreResult::Done &&
        (Run(db_, "DELETE FROM reset_tokens WHERE digest = ?", {digest}) != StoreResult::Done ||
         sqlite3_changes(db_) == 0)) {
        return StoreResult::Failed;
    }
    return result;
}

StoreResult UserStore::PeekResetToken(const std::string& digest, int64_t now, User& user) {
    return ResetTokenUser(digest, now, user, false);
}

StoreResult UserStore::TakeResetToken(const std::string& digest, int64_t now, User& user) {
    return ResetTokenUser(digest, now, user, true);
}

}  // namespace signin
