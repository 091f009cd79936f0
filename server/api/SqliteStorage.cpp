/*
 * Implements the Storage interface on one SQLite file shared by several connections.
 * OpenSqliteStorage creates the file with owner-only permissions, opens the connections, brings
 * the schema up to date through the first one, and hands them all to a ConnectionPool. Each
 * storage method borrows a connection and runs bound statements through that connection's cache of
 * prepared statements; failures are logged there and reported as false. Ratings are kept twice:
 * one row per user and game in ratings, and a running total and count per game in game_ratings.
 * Rate, Unrate and DeleteUser change both, together with the ratings_version counter, inside one
 * write transaction, and reads that must agree share one read transaction.
 */
#include "server/api/SqliteStorage.h"

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "server/api/ConnectionPool.h"
#include "server/common/ServerLog.h"

namespace api {
namespace {

// Each migration: the statements that bring the schema from the version before to its own.
const std::vector<std::vector<std::string>> kMigrations = {
    // 1: the first schema.
    {
        "CREATE TABLE ratings (user_id TEXT NOT NULL, game TEXT NOT NULL, "
        "stars INTEGER NOT NULL, updated_ms INTEGER NOT NULL, PRIMARY KEY (user_id, game))",
        "CREATE INDEX ratings_by_game ON ratings (game)",
        "CREATE TABLE game_ratings (game TEXT PRIMARY KEY, total INTEGER NOT NULL, count INTEGER NOT NULL)",
        "CREATE TABLE reports (user_id TEXT NOT NULL, game TEXT NOT NULL, reason TEXT NOT NULL, "
        "reported_ms INTEGER NOT NULL, PRIMARY KEY (user_id, game, reason))",
        "CREATE TABLE events (game TEXT NOT NULL, type TEXT NOT NULL, count INTEGER NOT NULL, "
        "PRIMARY KEY (game, type))",
        "CREATE TABLE cards (user_id TEXT NOT NULL, game TEXT NOT NULL, body BLOB NOT NULL, "
        "sha TEXT NOT NULL, updated TEXT NOT NULL, stored_ms INTEGER NOT NULL, "
        "PRIMARY KEY (user_id, game))",
    },
    // 2: a report may carry the user's own words.
    {
        "ALTER TABLE reports ADD COLUMN text TEXT NOT NULL DEFAULT ''",
    },
    // 3: a counter every change to the ratings moves, for the processes' cached lists.
    {
        "CREATE TABLE IF NOT EXISTS ratings_version (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "version INTEGER NOT NULL)",
        "INSERT INTO ratings_version (id, version) VALUES (1, 0) ON CONFLICT (id) DO NOTHING",
    },
};

// Run inside the same transaction as each ratings change, so a reader that sees the new counter
// also sees the totals that go with it.
constexpr char kBumpVersion[] = "UPDATE ratings_version SET version = version + 1 WHERE id = 1";

// One connection with its prepared statements, kept for the connection's life.
class Connection {
public:
    // Statements must be finalized before the close, because sqlite3_close refuses to close a
    // handle that still has unfinalized statements.
    ~Connection() {
        for (auto& [sql, statement] : statements_) sqlite3_finalize(statement);
        sqlite3_close(db_);
    }

    // SQLITE_OPEN_NOMUTEX leaves the connection without SQLite's own locking, so one Connection
    // must not be used by two threads at once. If the open fails but SQLite still allocated db_,
    // the destructor closes it.
    bool Open(const std::string& path, std::string& error) {
        if (sqlite3_open_v2(path.c_str(), &db_,
                            SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                            nullptr) != SQLITE_OK) {
            error = "cannot open the database " + path + ": " + (db_ ? sqlite3_errmsg(db_) : "out of memory");
            return false;
        }
        // Writers from other connections (and processes) wait instead of failing at once.
        sqlite3_busy_timeout(db_, 5000);
        // Reads through a memory map rather than copying every page out of the file.
        for (const char* pragma :
             {"PRAGMA journal_mode=WAL", "PRAGMA synchronous=NORMAL", "PRAGMA mmap_size=268435456"}) {
            if (!Step(pragma, {}, nullptr)) {
                error = "cannot set up the database " + path + ": " + sqlite3_errmsg(db_);
                return false;
            }
        }
        return true;
    }

    // A statement with its parameters bound (texts and integers, from ?1 on), reset for use.
    struct Value {
        enum Kind { Text, Integer, Blob } kind;
        std::string text;
        int64_t integer = 0;
        Value(std::string t) : kind(Text), text(std::move(t)) {}
        Value(const char* t) : kind(Text), text(t) {}
        Value(int64_t i) : kind(Integer), integer(i) {}
        Value(int i) : kind(Integer), integer(i) {}
        static Value Bytes(std::string b) {
            Value v(std::move(b));
            v.kind = Blob;
            return v;
        }
    };

    // Statements are cached under their SQL text. operator[] inserts an empty slot first, and a
    // failed prepare erases that slot again, so a later call tries to prepare the statement anew.
    // Reset and clear_bindings make a cached statement reusable even if its last run stopped
    // partway. Value i is bound to ?(i+1). SQLITE_TRANSIENT makes SQLite copy the bytes, so the
    // Values need not outlive the call.
    sqlite3_stmt* Prepare(const char* sql, const std::vector<Value>& values) {
        sqlite3_stmt*& statement = statements_[sql];
        if (!statement && sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) {
            Fail(sql);
            statement = nullptr;
            statements_.erase(sql);
            return nullptr;
        }
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        for (size_t i = 0; i < values.size(); ++i) {
            const Value& v = values[i];
            int index = static_cast<int>(i) + 1;
            int rc = v.kind == Value::Integer ? sqlite3_bind_int64(statement, index, v.integer)
                     : v.kind == Value::Text
                         ? sqlite3_bind_text(statement, index, v.text.data(), static_cast<int>(v.text.size()),
                                             SQLITE_TRANSIENT)
                         : sqlite3_bind_blob(statement, index, v.text.data(), static_cast<int>(v.text.size()),
                                             SQLITE_TRANSIENT);
            if (rc != SQLITE_OK) {
                Fail(sql);
                return nullptr;
            }
        }
        return statement;
    }

    // Runs a statement to its end, calling row for each result row.
    template <typename Row>
    bool Each(const char* sql, const std::vector<Value>& values, Row&& row) {
        sqlite3_stmt* statement = Prepare(sql, values);
        if (!statement) return false;
        for (;;) {
            int rc = sqlite3_step(statement);
            if (rc == SQLITE_ROW) {
                row(statement);
                continue;
            }
            bool ok = rc == SQLITE_DONE;
            if (!ok) Fail(sql);
            sqlite3_reset(statement);
            return ok;
        }
    }

    // Runs a statement for its effect; hadRow, when given, reports whether it returned any row.
    bool Step(const char* sql, const std::vector<Value>& values, bool* hadRow) {
        bool any = false;
        bool ok = Each(sql, values, [&](sqlite3_stmt*) { any = true; });
        if (hadRow) *hadRow = any;
        return ok;
    }

    // IMMEDIATE takes the write lock at the start. Two writers therefore cannot both read the old
    // stars and then collide while upgrading; the second waits up to the busy timeout. Read-only
    // methods use a plain BEGIN instead.
    bool Begin() { return Step("BEGIN IMMEDIATE", {}, nullptr); }
    bool Commit() { return Step("COMMIT", {}, nullptr); }
    // Ends a failed transaction; its own failure adds nothing to report.
    bool Rollback() {
        if (!sqlite3_get_autocommit(db_)) Step("ROLLBACK", {}, nullptr);
        return false;
    }

    // Counts the rows changed by the most recent INSERT, UPDATE or DELETE on this connection, so
    // it must be read right after that statement.
    int Changes() const { return sqlite3_changes(db_); }
    sqlite3* Handle() const { return db_; }

private:
    // The SQL is cut to its first 60 characters for the log line.
    void Fail(const char* sql) {
        std::string text = sql;
        if (text.size() > 60) text = text.substr(0, 60) + "...";
        server::LogLine(std::string("database error: ") + sqlite3_errmsg(db_) + " (in " + text + ")");
    }

    sqlite3* db_ = nullptr;
    std::map<std::string, sqlite3_stmt*> statements_;
};

using V = Connection::Value;

// Reads through the blob accessor, so bytes after an embedded NUL survive and binary card bodies
// come back whole. A NULL column gives an empty string.
std::string ColumnText(sqlite3_stmt* statement, int column) {
    const void* data = sqlite3_column_blob(statement, column);
    int size = sqlite3_column_bytes(statement, column);
    return data ? std::string(static_cast<const char*>(data), static_cast<size_t>(size)) : std::string();
}

// Everything runs in one write transaction, so a migration that fails halfway leaves the old
// schema untouched. On a fresh file schema_version is empty, version stays 0 and every migration
// runs. With a stored version of 1 and kSchemaVersion of 3, migrations 2 and 3 (kMigrations[1] and
// [2]) run, and 3 is recorded. kMigrations must hold exactly kSchemaVersion entries, one for each
// version.
bool Migrate(Connection& db, std::string& error) {
    // One migrating process at a time: the write lock is taken before the version is read.
    if (!db.Begin() ||
        !db.Step("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {}, nullptr)) {
        error = std::string("cannot read the schema version: ") + sqlite3_errmsg(db.Handle());
        return db.Rollback();
    }
    int64_t version = 0;
    db.Each("SELECT version FROM schema_version", {},
            [&](sqlite3_stmt* row) { version = sqlite3_column_int64(row, 0); });
    if (version > kSchemaVersion) {
        error = "the database has schema version " + std::to_string(version) + ", newer than this server's " +
                std::to_string(kSchemaVersion);
        return db.Rollback();
    }
    if (kMigrations.size() != kSchemaVersion) {
        error = "this server's migrations do not reach its schema version";
        return db.Rollback();
    }
    for (int64_t next = version + 1; next <= kSchemaVersion; ++next) {
        for (const std::string& statement : kMigrations[next - 1]) {
            if (!db.Step(statement.c_str(), {}, nullptr)) {
                error =
                    "schema migration " + std::to_string(next) + " failed: " + sqlite3_errmsg(db.Handle());
                return db.Rollback();
            }
        }
    }
    // The row is only rewritten when something ran; deleting before inserting keeps exactly one
    // row in schema_version.
    if (version != kSchemaVersion &&
        (!db.Step("DELETE FROM schema_version", {}, nullptr) ||
         !db.Step("INSERT INTO schema_version (version) VALUES (?1)", {V(kSchemaVersion)}, nullptr))) {
        error = "cannot record the schema version";
        return db.Rollback();
    }
    if (!db.Commit()) {
        error = std::string("cannot commit the schema: ") + sqlite3_errmsg(db.Handle());
        return db.Rollback();
    }
    return true;
}

// Every rated game's average and count, from the totals kept per game.
bool ReadTotals(Connection& db, std::map<std::string, GameRating>& out) {
    return db.Each("SELECT game, total, count FROM game_ratings WHERE count > 0", {}, [&](sqlite3_stmt* row) {
        GameRating& rating = out[ColumnText(row, 0)];
        const int64_t count = sqlite3_column_int64(row, 2);
        rating.ratings = count;
        rating.rating = static_cast<double>(sqlite3_column_int64(row, 1)) / static_cast<double>(count);
    });
}

class SqliteStorage : public Storage {
public:
    ConnectionPool<Connection> pool;

    // The user's stars are attached only to games already in out, so a game whose count is 0 shows
    // no own rating. An empty user skips that query.
    bool Ratings(const std::string& user, std::map<std::string, GameRating>& out) override {
        auto db = pool.Borrow();
        out.clear();
        // One read transaction, so the totals and the user's stars are of the same moment.
        if (!db->Step("BEGIN", {}, nullptr)) return false;
        bool ok = ReadTotals(*db, out);
        if (ok && !user.empty()) {
            ok = db->Each("SELECT game, stars FROM ratings WHERE user_id = ?1", {V(user)},
                          [&](sqlite3_stmt* row) {
                              auto found = out.find(ColumnText(row, 0));
                              if (found != out.end()) found->second.mine = sqlite3_column_int(row, 1);
                          });
        }
        if (!ok) return db->Rollback();
        return db->Commit();
    }

    // The version and the totals are read in one transaction, so the version returned matches the
    // totals returned.
    bool AllRatings(std::map<std::string, GameRating>& out, int64_t& version) override {
        auto db = pool.Borrow();
        out.clear();
        if (!db->Step("BEGIN", {}, nullptr)) return false;
        bool ok = db->Each("SELECT version FROM ratings_version WHERE id = 1", {}, [&](sqlite3_stmt* row) {
            version = sqlite3_column_int64(row, 0);
        }) && ReadTotals(*db, out);
        if (!ok) return db->Rollback();
        return db->Commit();
    }

    // If the counter row is missing, version is left as the caller passed it.
    bool RatingsVersion(int64_t& version) override {
        auto db = pool.Borrow();
        return db->Each("SELECT version FROM ratings_version WHERE id = 1", {},
                        [&](sqlite3_stmt* row) { version = sqlite3_column_int64(row, 0); });
    }

    bool StarsOf(const std::string& user, std::map<std::string, int>& out) override {
        auto db = pool.Borrow();
        out.clear();
        return db->Each("SELECT game, stars FROM ratings WHERE user_id = ?1", {V(user)},
                        [&](sqlite3_stmt* row) { out[ColumnText(row, 0)] = sqlite3_column_int(row, 1); });
    }

    // old stays 0 when the user has no rating yet, which makes this a new rating. Example: a
    // change from 2 to 5 stars adds 3 to the total and 0 to the count, while a first rating of 5
    // adds 5 and 1. updated_ms converts julianday('now') into milliseconds since the Unix epoch.
    // The totals are then read back inside the same transaction.
    bool Rate(const std::string& user, const std::string& game, int stars, GameRating& out) override {
        auto db = pool.Borrow();
        if (!db->Begin()) return false;
        int64_t old = 0;
        bool ok = db->Each("SELECT stars FROM ratings WHERE user_id = ?1 AND game = ?2", {V(user), V(game)},
                           [&](sqlite3_stmt* row) { old = sqlite3_column_int64(row, 0); });
        ok = ok &&
             db->Step(
                 "INSERT INTO ratings (user_id, game, stars, updated_ms) VALUES (?1, ?2, ?3, "
                 "CAST((julianday('now') - 2440587.5) * 86400000 AS INTEGER)) ON CONFLICT (user_id, game) DO "
                 "UPDATE SET "
                 "stars = excluded.stars, updated_ms = excluded.updated_ms",
                 {V(user), V(game), V(stars)}, nullptr) &&
             db->Step(
                 "INSERT INTO game_ratings (game, total, count) VALUES (?1, ?2, ?3) ON CONFLICT (game) DO "
                 "UPDATE SET total = total + excluded.total, count = count + excluded.count",
                 {V(game), V(stars - old), V(old == 0 ? 1 : 0)}, nullptr) &&
             db->Step(kBumpVersion, {}, nullptr);
        out = GameRating{};
        out.mine = stars;
        ok = ok && db->Each("SELECT total, count FROM game_ratings WHERE game = ?1", {V(game)},
                            [&](sqlite3_stmt* row) {
                                out.ratings = sqlite3_column_int64(row, 1);
                                if (out.ratings > 0) {
                                    out.rating = static_cast<double>(sqlite3_column_int64(row, 0)) /
                                                 static_cast<double>(out.ratings);
                                }
                            });
        if (!ok) return db->Rollback();
        // If the commit fails, Rollback returns false, so the whole expression reports failure.
        return db->Commit() || db->Rollback();
    }

    // With no existing rating nothing is changed and the version is not bumped, but the current
    // totals are still returned. A game whose count drops to 0 keeps its row; ReadTotals leaves it
    // out.
    bool Unrate(const std::string& user, const std::string& game, GameRating& out) override {
        auto db = pool.Borrow();
        if (!db->Begin()) return false;
        int64_t old = 0;
        bool ok = db->Each("SELECT stars FROM ratings WHERE user_id = ?1 AND game = ?2", {V(user), V(game)},
                           [&](sqlite3_stmt* row) { old = sqlite3_column_int64(row, 0); });
        if (ok && old > 0) {
            ok = db->Step("DELETE FROM ratings WHERE user_id = ?1 AND game = ?2", {V(user), V(game)},
                          nullptr) &&
                 db->Step("UPDATE game_ratings SET total = total - ?2, count = count - 1 WHERE game = ?1",
                          {V(game), V(old)}, nullptr) &&
                 db->Step(kBumpVersion, {}, nullptr);
        }
        out = GameRating{};
        ok = ok && db->Each("SELECT total, count FROM game_ratings WHERE game = ?1", {V(game)},
                            [&](sqlite3_stmt* row) {
                                out.ratings = sqlite3_column_int64(row, 1);
                                if (out.ratings > 0) {
                                    out.rating = static_cast<double>(sqlite3_column_int64(row, 0)) /
                                                 static_cast<double>(out.ratings);
                                }
                            });
        if (!ok) return db->Rollback();
        return db->Commit() || db->Rollback();
    }

    // There is one row per user, game and reason; reporting again replaces the time and the text.
    bool Report(const std::string& user, const std::string& game, const std::string& reason,
                const std::string& text, int64_t nowMs) override {
        auto db = pool.Borrow();
        return db->Step(
            "INSERT INTO reports (user_id, game, reason, reported_ms, text) VALUES (?1, ?2, ?3, ?4, ?5) "
            "ON CONFLICT (user_id, game, reason) DO UPDATE SET reported_ms = excluded.reported_ms, "
            "text = excluded.text",
            {V(user), V(game), V(reason), V(nowMs), V(text)}, nullptr);
    }

    // A true return with found false means no such report exists. A NULL text reads as empty.
    bool ReportText(const std::string& user, const std::string& game, const std::string& reason,
                    std::string& text, bool& found) override {
        auto db = pool.Borrow();
        found = false;
        return db->Each("SELECT text FROM reports WHERE user_id = ?1 AND game = ?2 AND reason = ?3",
                        {V(user), V(game), V(reason)}, [&](sqlite3_stmt* row) {
                            found = true;
                            const unsigned char* words = sqlite3_column_text(row, 0);
                            text = words ? reinterpret_cast<const char*>(words) : "";
                        });
    }

    // The first event of a type creates the row with count 1; later ones add one.
    bool CountEvent(const std::string& game, const std::string& type) override {
        auto db = pool.Borrow();
        return db->Step(
            "INSERT INTO events (game, type, count) VALUES (?1, ?2, 1) "
            "ON CONFLICT (game, type) DO UPDATE SET count = count + 1",
            {V(game), V(type)}, nullptr);
    }

    bool EventCount(const std::string& game, const std::string& type, int64_t& count) override {
        auto db = pool.Borrow();
        count = 0;
        return db->Each("SELECT count FROM events WHERE game = ?1 AND type = ?2", {V(game), V(type)},
                        [&](sqlite3_stmt* row) { count = sqlite3_column_int64(row, 0); });
    }

    // game_ratings must be adjusted before the ratings rows go, because its subquery reads the
    // user's stars from them. Changes is read right after the DELETE FROM ratings, so the version
    // moves only if the user had at least one rating. Reports and cards are removed in the same
    // transaction.
    bool DeleteUser(const std::string& user) override {
        auto db = pool.Borrow();
        if (!db->Begin()) return false;
        bool ok =
            db->Step(
                "UPDATE game_ratings SET total = total - (SELECT stars FROM ratings r WHERE r.user_id = "
                "?1 AND r.game = game_ratings.game), count = count - 1 WHERE game IN (SELECT game FROM "
                "ratings WHERE user_id = ?1)",
                {V(user)}, nullptr) &&
            db->Step("DELETE FROM ratings WHERE user_id = ?1", {V(user)}, nullptr) &&
            (db->Changes() == 0 || db->Step(kBumpVersion, {}, nullptr)) &&
            db->Step("DELETE FROM reports WHERE user_id = ?1", {V(user)}, nullptr) &&
            db->Step("DELETE FROM cards WHERE user_id = ?1", {V(user)}, nullptr);
        if (!ok) return db->Rollback();
        return db->Commit() || db->Rollback();
    }

    // A true return with found false means no card is stored. The body column fills out.gzip.
    bool GetCard(const std::string& user, const std::string& game, StoredCard& out, bool& found) override {
        auto db = pool.Borrow();
        found = false;
        return db->Each("SELECT body, sha, updated FROM cards WHERE user_id = ?1 AND game = ?2",
                        {V(user), V(game)}, [&](sqlite3_stmt* row) {
                            found = true;
                            out.gzip = ColumnText(row, 0);
                            out.sha = ColumnText(row, 1);
                            out.updated = ColumnText(row, 2);
                        });
    }

    // Bytes binds the body as a blob, matching the BLOB column, rather than as text.
    bool PutCard(const std::string& user, const std::string& game, const StoredCard& card,
                 int64_t nowMs) override {
        auto db = pool.Borrow();
        return db->Step(
            "INSERT INTO cards (user_id, game, body, sha, updated, stored_ms) VALUES (?1, ?2, ?3, ?4, ?5, "
            "?6) ON CONFLICT (user_id, game) DO UPDATE SET body = excluded.body, sha = excluded.sha, "
            "updated = excluded.updated, stored_ms = excluded.stored_ms",
            {V(user), V(game), V::Bytes(card.gzip), V(card.sha), V(card.updated), V(nowMs)}, nullptr);
    }

    // found is true only if the DELETE removed a row.
    bool DeleteCard(const std::string& user, const std::string& game, bool& found) override {
        auto db = pool.Borrow();
        found = false;
        if (!db->Step("DELETE FROM cards WHERE user_id = ?1 AND game = ?2", {V(user), V(game)}, nullptr))
            return false;
        found = db->Changes() > 0;
        return true;
    }
};

}  // namespace

// Opening with O_CREAT and mode 0600 creates the file before SQLite writes anything into it; the
// chmod calls also cover files that already existed. At least one connection is opened even when
// connections is 0 or negative. The schema is migrated on the first connection before any other is
// opened. On any failure nullptr is returned, and the connections opened so far are destroyed
// along with storage.
std::unique_ptr<Storage> OpenSqliteStorage(const std::string& path, int connections, std::string& error) {
    // Cards and user ids: readable by the owner only, from before anything is in the file
    // (SQLite gives the -wal and -shm files the database's mode); an older file is tightened.
    if (path != ":memory:") {
        int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (made >= 0) ::close(made);
        for (const char* suffix : {"", "-wal", "-shm"}) ::chmod((path + suffix).c_str(), 0600);
    }
    auto storage = std::make_unique<SqliteStorage>();
    for (int i = 0; i < std::max(connections, 1); ++i) {
        auto connection = std::make_unique<Connection>();
        if (!connection->Open(path, error)) return nullptr;
        if (i == 0 && !Migrate(*connection, error)) return nullptr;
        storage->pool.Add(std::move(connection));
    }
    return storage;
}

}  // namespace api
