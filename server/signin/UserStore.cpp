#include "server/signin/UserStore.h"

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <system_error>
#include <variant>

namespace signin {

namespace {

// New files get every current column; on an older file CREATE TABLE IF NOT EXISTS leaves
// refresh_tokens unchanged, and Migrate adds what it lacks. The ON DELETE CASCADE clauses act only
// because Open turns foreign_keys on.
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
  expires INTEGER NOT NULL,
  family TEXT NOT NULL DEFAULT '',
  spent INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX IF NOT EXISTS refresh_tokens_sub ON refresh_tokens(sub);
CREATE TABLE IF NOT EXISTS reset_tokens (
  digest TEXT PRIMARY KEY,
  sub TEXT NOT NULL REFERENCES users(sub) ON DELETE CASCADE,
  expires INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS reset_tokens_sub ON reset_tokens(sub);
)sql";

// Files made before refresh tokens had families: each token becomes a family of its own, and
// none counts as spent.
constexpr char kAddFamilies[] = R"sql(
ALTER TABLE refresh_tokens ADD COLUMN family TEXT NOT NULL DEFAULT '';
ALTER TABLE refresh_tokens ADD COLUMN spent INTEGER NOT NULL DEFAULT 0;
UPDATE refresh_tokens SET family = digest;
)sql";

// Runs on every open, both after the migration and on files that already have families; IF NOT
// EXISTS makes repeating it harmless.
constexpr char kFamilyIndex[] = R"sql(
CREATE INDEX IF NOT EXISTS refresh_tokens_family ON refresh_tokens(family);
PRAGMA user_version = 2;
)sql";

using Value = std::variant<std::string, int64_t>;

// One prepared statement with its values bound, finalised when it goes out of scope.
class Statement {
public:
    // Values bind in list order to placeholders 1, 2, 3 and so on. If prepare or any bind fails,
    // statement_ is left null, Step then returns SQLITE_ERROR, and Run reports Failed.
    Statement(sqlite3* db, const char* sql, std::initializer_list<Value> values) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            statement_ = nullptr;
            return;
        }
        int index = 1;
        for (const Value& value : values) {
            // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's strings do not need to
            // outlive the statement.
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
    // sqlite3_finalize accepts a null statement, so a Statement that failed to prepare still
    // destroys cleanly.
    ~Statement() { sqlite3_finalize(statement_); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // SQLITE_ROW, SQLITE_DONE, or an error code.
    int Step() { return statement_ ? sqlite3_step(statement_) : SQLITE_ERROR; }
    // A NULL column comes back as an empty string. The length is taken from column_bytes, so any
    // bytes after an embedded NUL are kept.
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

// Only the first step runs, so a query that returns rows counts as Done without reading them. The
// primary code sits in the low byte of an extended result code, which is why the 0xff mask lets
// any kind of constraint failure (a unique key or a primary key) map to Exists.
StoreResult Run(sqlite3* db, const char* sql, std::initializer_list<Value> values) {
    Statement statement(db, sql, values);
    int result = statement.Step();
    if (result == SQLITE_DONE || result == SQLITE_ROW) return StoreResult::Done;
    return (result & 0xff) == SQLITE_CONSTRAINT ? StoreResult::Exists : StoreResult::Failed;
}

// sqlite3_exec runs every statement in the text in turn, which is how kSchema and the migration
// scripts run as one call.
bool Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Assumes the first five result columns are in kUserColumns' order. Every user query selects those
// columns first, and RotateRefreshToken reads its extra columns from index 5 onwards.
void ReadUser(const Statement& statement, User& out) {
    out.sub = statement.Text(0);
    out.email = statement.Text(1);
    out.name = statement.Text(2);
    out.nickname = statement.Text(3);
    out.passwordHash = statement.Text(4);
}

constexpr char kUserColumns[] = "users.sub, users.email, users.name, users.nickname, users.password_hash";

bool HasColumn(sqlite3* db, const char* table, const std::string& column) {
    Statement columns(db, (std::string("PRAGMA table_info(") + table + ")").c_str(), {});
    while (columns.Step() == SQLITE_ROW) {
        if (columns.Text(1) == column) return true;
    }
    return false;
}

// BEGIN IMMEDIATE takes the write lock before the ALTERs, so the columns, the family backfill, the
// index and user_version land together or not at all.
bool Migrate(sqlite3* db) {
    if (HasColumn(db, "refresh_tokens", "family")) return Exec(db, kFamilyIndex);
    if (!Exec(db, "BEGIN IMMEDIATE")) return false;
    if (Exec(db, kAddFamilies) && Exec(db, kFamilyIndex) && Exec(db, "COMMIT")) return true;
    Exec(db, "ROLLBACK");
    return false;
}

}  // namespace

// A new file is created empty and set to owner-only permissions before SQLite writes to it.
// Failures of that step are ignored, and opening goes on.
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
    // NOMUTEX turns off SQLite's own locking for this connection; the store serialises every call
    // itself through mutex_.
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // SQLite can hand back a connection even when opening fails, so it is closed on this path too.
    // sqlite3_close accepts null.
    if (sqlite3_open_v2(path.c_str(), &db, flags, nullptr) != SQLITE_OK) {
        error = "cannot open the database " + path + ": " + (db ? sqlite3_errmsg(db) : "out of memory");
        sqlite3_close(db);
        return nullptr;
    }
    // Another connection holding the lock makes statements wait up to 5000 ms before they fail as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    if (!Exec(db, "PRAGMA journal_mode = WAL;") || !Exec(db, "PRAGMA foreign_keys = ON;") ||
        !Exec(db, "PRAGMA synchronous = NORMAL;") || !Exec(db, kSchema) || !Migrate(db)) {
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

// SQLITE_DONE on the first step means no row matched, which is Missing. Any other result without a
// row is Failed, which keeps "not found" apart from "database error".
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
    // The text is built once, on the first call, and reused.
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
    // An UPDATE that matches no row still succeeds, so sqlite3_changes is what tells an unknown
    // sub (Missing) apart from a done update.
    return sqlite3_changes(db_) > 0 ? StoreResult::Done : StoreResult::Missing;
}

StoreResult UserStore::DeleteUser(const std::string& sub) {
    std::lock_guard lock(mutex_);
    // The tokens go with the user through the tables' cascades.
    StoreResult result = Run(db_, "DELETE FROM users WHERE sub = ?", {sub});
    if (result != StoreResult::Done) return result;
    return sqlite3_changes(db_) > 0 ? StoreResult::Done : StoreResult::Missing;
}

// The result of the cleanup DELETE is ignored, so only a failed INSERT makes this call fail. The
// token's own digest becomes its family id.
StoreResult UserStore::AddRefreshToken(const std::string& digest, const std::string& sub,
                                       const std::string& scope, int64_t expires, int64_t now) {
    std::lock_guard lock(mutex_);
    // Expired tokens of this user are of no use to anyone; dropping them here keeps the table bounded.
    Run(db_, "DELETE FROM refresh_tokens WHERE sub = ? AND expires <= ?", {sub, now});
    // A sign-in starts a family of its own; the token's rotations join it.
    return Run(db_, "INSERT INTO refresh_tokens (digest, sub, scope, expires, family) VALUES (?, ?, ?, ?, ?)",
               {digest, sub, scope, expires, digest});
}

StoreResult UserStore::RotateRefreshToken(const std::string& digest, const std::string& replacementDigest,
                                          int64_t now, int64_t replacementExpires, int64_t reuseGrace,
                                          User& user, std::string& scope) {
    std::lock_guard lock(mutex_);
    // The write lock is held from the SELECT to the COMMIT, so no other connection can spend the
    // same token between the read and the update.
    if (!Exec(db_, "BEGIN IMMEDIATE")) return StoreResult::Failed;
    StoreResult result = StoreResult::Missing;
    std::string family;
    int64_t spent = 0, expires = 0;
    {
        // Columns 5 to 8 follow the user columns: scope, expires, family and spent, where spent is
        // the time of use or 0.
        static const std::string sql =
            std::string("SELECT ") + kUserColumns +
            ", refresh_tokens.scope, refresh_tokens.expires, refresh_tokens.family, refresh_tokens.spent "
            "FROM refresh_tokens JOIN users ON users.sub = refresh_tokens.sub WHERE refresh_tokens.digest = "
            "?";
        // The block finalises this SELECT before any write runs.
        Statement find(db_, sql.c_str(), {digest});
        int step = find.Step();
        if (step == SQLITE_ROW) {
            ReadUser(find, user);
            scope = find.Text(5);
            expires = find.Int(6);
            family = find.Text(7);
            spent = find.Int(8);
            result = StoreResult::Done;
        } else if (step != SQLITE_DONE) {
            result = StoreResult::Failed;
        }
    }
    if (result == StoreResult::Done && spent != 0) {
        // A token used twice was copied. Right after its use it may still be the same client
        // asking twice at once; later, whoever holds its family's newest token may be a thief.
        result = now - spent <= reuseGrace ? StoreResult::Missing : StoreResult::Reused;
        if (result == StoreResult::Reused &&
            Run(db_, "DELETE FROM refresh_tokens WHERE family = ?", {family}) != StoreResult::Done)
            result = StoreResult::Failed;
    } else if (result == StoreResult::Done && expires <= now) {
        // A token with expires equal to now already counts as expired. It is deleted and reported
        // as Missing, the same as a token that does not exist.
        result = Run(db_, "DELETE FROM refresh_tokens WHERE digest = ?", {digest}) == StoreResult::Done
                     ? StoreResult::Missing
                     : StoreResult::Failed;
    } else if (result == StoreResult::Done) {
        // The used token stays, marked, until it would have expired, so that a copy is recognised.
        if (Run(db_, "UPDATE refresh_tokens SET spent = ? WHERE digest = ?", {now, digest}) !=
                StoreResult::Done ||
            Run(db_,
                "INSERT INTO refresh_tokens (digest, sub, scope, expires, family) VALUES (?, ?, ?, ?, ?)",
                {replacementDigest, user.sub, scope, replacementExpires, family}) != StoreResult::Done ||
            Run(db_, "DELETE FROM refresh_tokens WHERE sub = ? AND expires <= ?", {user.sub, now}) !=
                StoreResult::Done) {
            result = StoreResult::Failed;
        }
    }
    // Missing and Reused still commit, so a family revocation persists. Only Failed, or a failed
    // COMMIT, rolls back everything done in this transaction.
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
    // Counts the user's rows not marked spent; -1 when the query does not return a row.
    Statement statement(db_, "SELECT COUNT(*) FROM refresh_tokens WHERE sub = ? AND spent = 0", {sub});
    return statement.Step() == SQLITE_ROW ? statement.Int(0) : -1;
}

StoreResult UserStore::AddResetToken(const std::string& digest, const std::string& sub, int64_t expires) {
    std::lock_guard lock(mutex_);
    // A new link ends the older ones: only the latest mail can set the password.
    if (Run(db_, "DELETE FROM reset_tokens WHERE sub = ?", {sub}) != StoreResult::Done)
        return StoreResult::Failed;
    // Inserting a digest that is already stored fails on the primary key and reports Exists.
    return Run(db_, "INSERT INTO reset_tokens (digest, sub, expires) VALUES (?, ?, ?)",
               {digest, sub, expires});
}

// The strict expires > now test means a link is dead from its expiry second onwards, and an
// expired link is Missing. When take is set, no rows changed by the first DELETE makes the call
// Failed even though the SELECT found the token.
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
         sqlite3_changes(db_) == 0 ||
         // A used link ends every other link of the user as well.
         Run(db_, "DELETE FROM reset_tokens WHERE sub = ?", {user.sub}) != StoreResult::Done)) {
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
