/*
 * Implements Storage on PostgreSQL through libpq, with a fixed pool of connections opened at
 * start. Each method borrows a Connection for its duration and runs parameterised statements
 * through Connection::Run, returning the lease when it leaves scope. Every change to ratings first
 * locks the game's row in game_ratings, keeps that row's total and count in step with the ratings
 * table, and moves the ratings_version counter last, which AllRatings and RatingsVersion read so
 * cached lists in other processes can notice. Migrate runs on the first connection before the
 * store is handed out.
 */
#include "server/api/PostgresStorage.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstdlib>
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
        "stars INTEGER NOT NULL, updated_ms BIGINT NOT NULL, PRIMARY KEY (user_id, game))",
        "CREATE INDEX ratings_by_game ON ratings (game)",
        "CREATE TABLE game_ratings (game TEXT PRIMARY KEY, total BIGINT NOT NULL, count BIGINT NOT NULL)",
        "CREATE TABLE reports (user_id TEXT NOT NULL, game TEXT NOT NULL, reason TEXT NOT NULL, "
        "reported_ms BIGINT NOT NULL, PRIMARY KEY (user_id, game, reason))",
        "CREATE TABLE events (game TEXT NOT NULL, type TEXT NOT NULL, count BIGINT NOT NULL, "
        "PRIMARY KEY (game, type))",
        "CREATE TABLE cards (user_id TEXT NOT NULL, game TEXT NOT NULL, body BYTEA NOT NULL, "
        "sha TEXT NOT NULL, updated TEXT NOT NULL, stored_ms BIGINT NOT NULL, "
        "PRIMARY KEY (user_id, game))",
    },
    // 2: a report may carry the user's own words.
    {
        "ALTER TABLE reports ADD COLUMN text TEXT NOT NULL DEFAULT ''",
    },
    // 3: a counter every change to the ratings moves, for the processes' cached lists.
    {
        "CREATE TABLE IF NOT EXISTS ratings_version (id INTEGER PRIMARY KEY CHECK (id = 1), "
        "version BIGINT NOT NULL)",
        "INSERT INTO ratings_version (id, version) VALUES (1, 0) ON CONFLICT (id) DO NOTHING",
    },
};

// Last in each changing transaction: its row lock is then held only until the commit, and
// every transaction takes it after its games' rows, so no two wait on each other in a circle.
constexpr char kBumpVersion[] = "UPDATE ratings_version SET version = version + 1 WHERE id = 1";

// Any key for the advisory lock that lets one starting process migrate at a time.
constexpr const char* kMigrationLock = "SELECT pg_advisory_xact_lock(730117)";

// Values go to libpq as text by default, integers as their decimal form, which the server converts
// to the column's type. binary marks a value sent in libpq's binary format, which Run passes as
// format 1; Bytes makes such a value for a BYTEA column.
struct Param {
    std::string value;
    bool binary = false;
    Param(std::string v) : value(std::move(v)) {}
    Param(const char* v) : value(v) {}
    Param(int64_t v) : value(std::to_string(v)) {}
    Param(int v) : value(std::to_string(v)) {}
    static Param Bytes(std::string b) {
        Param p(std::move(b));
        p.binary = true;
        return p;
    }
};

// Owns one PGresult and clears it on destruction; moving is allowed so Run can return it, copying
// is not so it is never cleared twice. Text uses the reported length, so raw bytes with zeros
// inside come back whole; Integer reads decimal text, so it suits only text-format results.
struct Result {
    PGresult* result = nullptr;
    explicit Result(PGresult* r) : result(r) {}
    ~Result() { PQclear(result); }
    Result(Result&& other) noexcept : result(other.result) { other.result = nullptr; }
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;
    int Rows() const { return PQntuples(result); }
    std::string Text(int row, int column) const {
        return std::string(PQgetvalue(result, row, column),
                           static_cast<size_t>(PQgetlength(result, row, column)));
    }
    int64_t Integer(int row, int column) const {
        return std::strtoll(PQgetvalue(result, row, column), nullptr, 10);
    }
};

class Connection {
public:
    ~Connection() { PQfinish(conn_); }

    // The url is passed as libpq's connection string. The error keeps libpq's own message with its
    // trailing newlines cut, so it fits on one log line.
    bool Open(const std::string& url, std::string& error) {
        conn_ = PQconnectdb(url.c_str());
        if (PQstatus(conn_) != CONNECTION_OK) {
            error = std::string("cannot connect to PostgreSQL: ") + PQerrorMessage(conn_);
            while (!error.empty() && error.back() == '\n') error.pop_back();
            return false;
        }
        // Notices (such as "relation already exists, skipping") are not worth a log line.
        PQsetNoticeProcessor(
            conn_, [](void*, const char*) {}, nullptr);
        return true;
    }

    // Runs one parameterised statement; ok is false (and the reason logged) unless it succeeded.
    // binaryResults gives the columns as raw bytes, which a BYTEA column needs.
    Result Run(const char* sql, const std::vector<Param>& params, bool& ok, bool binaryResults = false) {
        // Reconnect runs before every statement, so a pooled connection dropped by the server is
        // reopened on its next use. The value pointers point into params, which outlives the call;
        // no parameter types are given, so the server infers each from the statement.
        Reconnect();
        std::vector<const char*> values;
        std::vector<int> lengths, formats;
        for (const Param& p : params) {
            values.push_back(p.value.data());
            lengths.push_back(static_cast<int>(p.value.size()));
            formats.push_back(p.binary ? 1 : 0);
        }
        Result result(PQexecParams(conn_, sql, static_cast<int>(params.size()), nullptr, values.data(),
                                   lengths.data(), formats.data(), binaryResults ? 1 : 0));
        ExecStatusType status = PQresultStatus(result.result);
        // Both outcomes count as success: a statement with no rows gives COMMAND_OK and a query
        // gives TUPLES_OK.
        ok = status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
        if (!ok) Fail(sql);
        return result;
    }

    // For statements whose rows are not needed; the result is cleared as soon as it is run.
    bool Step(const char* sql, const std::vector<Param>& params = {}) {
        bool ok = false;
        Run(sql, params, ok);
        return ok;
    }

    bool Begin(const char* how = "BEGIN") { return Step(how); }
    bool Commit() { return Step("COMMIT"); }
    // Always returns false, so a failing path can end with return db->Rollback(). ROLLBACK is sent
    // only when a transaction is open or aborted; after a failed BEGIN there is nothing to end.
    // The same holds in the commit-or-rollback returns below: a failed COMMIT leads to false.
    bool Rollback() {
        if (PQtransactionStatus(conn_) != PQTRANS_IDLE) Step("ROLLBACK");
        return false;
    }
    std::string Error() const { return PQerrorMessage(conn_); }

private:
    // A connection the database dropped (a restart, a fail-over) is made again before use.
    void Reconnect() {
        // PQreset reopens with the same parameters; if that fails too, the statement that follows
        // fails and is logged by Fail.
        if (PQstatus(conn_) != CONNECTION_OK) PQreset(conn_);
    }

    void Fail(const char* sql) {
        std::string text = sql, message = PQerrorMessage(conn_);
        while (!message.empty() && message.back() == '\n') message.pop_back();
        // The statement is cut to 60 characters so a long query does not flood the log line.
        if (text.size() > 60) text = text.substr(0, 60) + "...";
        server::LogLine("database error: " + message + " (in " + text + ")");
    }

    PGconn* conn_ = nullptr;
};

// The whole migration is one transaction behind a transaction-level advisory lock, released at
// commit or rollback, so a second process starting at once waits and then finds the version
// already recorded. No row in schema_version counts as version 0. Each failure fills error and
// rolls back, leaving the schema as it was.
bool Migrate(Connection& db, std::string& error) {
    bool ok = db.Begin() && db.Step(kMigrationLock) &&
              db.Step("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)");
    if (!ok) {
        error = "cannot read the schema version: " + db.Error();
        return db.Rollback();
    }
    Result current = db.Run("SELECT version FROM schema_version", {}, ok);
    int64_t version = ok && current.Rows() > 0 ? current.Integer(0, 0) : 0;
    if (version > kSchemaVersion) {
        error = "the database has schema version " + std::to_string(version) + ", newer than this server's " +
                std::to_string(kSchemaVersion);
        return db.Rollback();
    }
    // Each schema version needs exactly one list of statements, since migration next reads
    // kMigrations[next - 1].
    if (kMigrations.size() != kSchemaVersion) {
        error = "this server's migrations do not reach its schema version";
        return db.Rollback();
    }
    // Only the steps past the recorded version run: a database at version 1 with kSchemaVersion 3
    // gets migrations 2 and 3, that is kMigrations[1] and kMigrations[2].
    for (int64_t next = version + 1; next <= kSchemaVersion; ++next) {
        for (const std::string& statement : kMigrations[next - 1]) {
            if (!db.Step(statement.c_str())) {
                error = "schema migration " + std::to_string(next) + " failed: " + db.Error();
                return db.Rollback();
            }
        }
    }
    // The version is rewritten as a single row, and only when migrations ran; a database already
    // current is left untouched.
    if (version != kSchemaVersion &&
        (!db.Step("DELETE FROM schema_version") ||
         !db.Step("INSERT INTO schema_version (version) VALUES ($1)", {Param(kSchemaVersion)}))) {
        error = "cannot record the schema version: " + db.Error();
        return db.Rollback();
    }
    if (!db.Commit()) {
        error = "cannot commit the schema: " + db.Error();
        return db.Rollback();
    }
    return true;
}

// Every rated game's average and count, from the totals kept per game.
bool ReadTotals(Connection& db, std::map<std::string, GameRating>& out) {
    bool ok = false;
    Result totals = db.Run("SELECT game, total, count FROM game_ratings WHERE count > 0", {}, ok);
    for (int row = 0; ok && row < totals.Rows(); ++row) {
        GameRating& rating = out[totals.Text(row, 0)];
        rating.ratings = totals.Integer(row, 2);
        rating.rating = static_cast<double>(totals.Integer(row, 1)) / static_cast<double>(rating.ratings);
    }
    return ok;
}

class PostgresStorage : public Storage {
public:
    ConnectionPool<Connection> pool;

    // A repeatable-read, read-only transaction makes the totals and the user's stars come from one
    // snapshot. A user's star for a game with no counted total is ignored; an empty user gives the
    // totals alone, with mine left as the GameRating default.
    bool Ratings(const std::string& user, std::map<std::string, GameRating>& out) override {
        auto db = pool.Borrow();
        out.clear();
        bool ok = db->Begin("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        if (!ok) return db->Rollback();
        if (!ReadTotals(*db, out)) return db->Rollback();
        if (!user.empty()) {
            Result mine = db->Run("SELECT game, stars FROM ratings WHERE user_id = $1", {Param(user)}, ok);
            if (!ok) return db->Rollback();
            for (int row = 0; row < mine.Rows(); ++row) {
                auto found = out.find(mine.Text(row, 0));
                if (found != out.end()) found->second.mine = static_cast<int>(mine.Integer(row, 1));
            }
        }
        return db->Commit() || db->Rollback();
    }

    // The counter and the totals are read in one snapshot, so the version always belongs to
    // exactly these totals; a missing counter row reads as 0.
    bool AllRatings(std::map<std::string, GameRating>& out, int64_t& version) override {
        auto db = pool.Borrow();
        out.clear();
        bool ok = db->Begin("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY");
        if (!ok) return db->Rollback();
        Result counter = db->Run("SELECT version FROM ratings_version WHERE id = 1", {}, ok);
        if (!ok) return db->Rollback();
        version = counter.Rows() > 0 ? counter.Integer(0, 0) : 0;
        if (!ReadTotals(*db, out)) return db->Rollback();
        return db->Commit() || db->Rollback();
    }

    // A single statement needs no explicit transaction; version is left unchanged when the read
    // fails.
    bool RatingsVersion(int64_t& version) override {
        auto db = pool.Borrow();
        bool ok = false;
        Result counter = db->Run("SELECT version FROM ratings_version WHERE id = 1", {}, ok);
        if (ok) version = counter.Rows() > 0 ? counter.Integer(0, 0) : 0;
        return ok;
    }

    bool StarsOf(const std::string& user, std::map<std::string, int>& out) override {
        auto db = pool.Borrow();
        out.clear();
        bool ok = false;
        Result mine = db->Run("SELECT game, stars FROM ratings WHERE user_id = $1", {Param(user)}, ok);
        for (int row = 0; ok && row < mine.Rows(); ++row)
            out[mine.Text(row, 0)] = static_cast<int>(mine.Integer(row, 1));
        return ok;
    }

    // The insert that does nothing on conflict makes sure the total row exists, so FOR UPDATE has
    // a row to lock even for a game never rated. A missing previous rating reads as 0 and adds one
    // to the count; a user who had 2 and rates 5 adds 3 to the total and 0 to the count, while a
    // first rating of 4 adds 4 and 1.
    bool Rate(const std::string& user, const std::string& game, int stars, GameRating& out) override {
        auto db = pool.Borrow();
        bool ok = db->Begin();
        // Every change to one game's ratings first locks its total row, so the running total and
        // the ratings it sums never disagree, however many processes rate at once.
        ok = ok &&
             db->Step(
                 "INSERT INTO game_ratings (game, total, count) VALUES ($1, 0, 0) ON CONFLICT (game) DO "
                 "NOTHING",
                 {Param(game)}) &&
             db->Step("SELECT total FROM game_ratings WHERE game = $1 FOR UPDATE", {Param(game)});
        if (!ok) return db->Rollback();
        Result previous = db->Run("SELECT stars FROM ratings WHERE user_id = $1 AND game = $2",
                                  {Param(user), Param(game)}, ok);
        if (!ok) return db->Rollback();
        int64_t old = previous.Rows() > 0 ? previous.Integer(0, 0) : 0;
        // The time is taken from the database's clock when this statement runs, not from the
        // server process.
        ok = db->Step(
            "INSERT INTO ratings (user_id, game, stars, updated_ms) VALUES ($1, $2, $3, "
            "(extract(epoch FROM clock_timestamp()) * 1000)::bigint) ON CONFLICT (user_id, game) DO UPDATE "
            "SET stars = excluded.stars, updated_ms = excluded.updated_ms",
            {Param(user), Param(game), Param(stars)});
        if (!ok) return db->Rollback();
        Result total = db->Run(
            "UPDATE game_ratings SET total = total + $2, count = count + $3 WHERE game = $1 "
            "RETURNING total, count",
            {Param(game), Param(stars - old), Param(old == 0 ? 1 : 0)}, ok);
        // Exactly one row must come back, since the row was locked above; any other count abandons
        // the change.
        if (!ok || total.Rows() != 1) return db->Rollback();
        out = GameRating{};
        out.mine = stars;
        out.ratings = total.Integer(0, 1);
        if (out.ratings > 0)
            out.rating = static_cast<double>(total.Integer(0, 0)) / static_cast<double>(out.ratings);
        // The counter moves last, after the game's row, in the order the kBumpVersion comment
        // relies on.
        if (!db->Step(kBumpVersion)) return db->Rollback();
        return db->Commit() || db->Rollback();
    }

    // With no total row the game was never rated here, so the transaction is committed with an
    // empty out. When the user had no rating, nothing changes, the counter does not move, and out
    // holds the current totals. Removing a 5 from a total of 14 over 4 ratings leaves 9 over 3, an
    // average of 3.
    bool Unrate(const std::string& user, const std::string& game, GameRating& out) override {
        auto db = pool.Borrow();
        if (!db->Begin()) return false;
        bool ok = false;
        // The same lock on the game's total row as rating takes.
        Result locked =
            db->Run("SELECT total, count FROM game_ratings WHERE game = $1 FOR UPDATE", {Param(game)}, ok);
        if (!ok) return db->Rollback();
        out = GameRating{};
        if (locked.Rows() == 0) return db->Commit() || db->Rollback();
        Result removed = db->Run("DELETE FROM ratings WHERE user_id = $1 AND game = $2 RETURNING stars",
                                 {Param(user), Param(game)}, ok);
        if (!ok) return db->Rollback();
        int64_t total = locked.Integer(0, 0), count = locked.Integer(0, 1);
        if (removed.Rows() > 0) {
            const int64_t old = removed.Integer(0, 0);
            Result after = db->Run(
                "UPDATE game_ratings SET total = total - $2, count = count - 1 WHERE game = $1 "
                "RETURNING total, count",
                {Param(game), Param(old)}, ok);
            if (!ok || after.Rows() != 1) return db->Rollback();
            total = after.Integer(0, 0);
            count = after.Integer(0, 1);
            if (!db->Step(kBumpVersion)) return db->Rollback();
        }
        out.ratings = count;
        if (count > 0) out.rating = static_cast<double>(total) / static_cast<double>(count);
        return db->Commit() || db->Rollback();
    }

    // One row per user, game and reason; a repeated report keeps that row and replaces its time
    // and text.
    bool Report(const std::string& user, const std::string& game, const std::string& reason,
                const std::string& text, int64_t nowMs) override {
        auto db = pool.Borrow();
        return db->Step(
            "INSERT INTO reports (user_id, game, reason, reported_ms, text) VALUES ($1, $2, $3, $4, $5) "
            "ON CONFLICT (user_id, game, reason) DO UPDATE SET reported_ms = excluded.reported_ms, "
            "text = excluded.text",
            {Param(user), Param(game), Param(reason), Param(nowMs), Param(text)});
    }

    // found is false when the query fails or no row matches, and text is then left as it was.
    bool ReportText(const std::string& user, const std::string& game, const std::string& reason,
                    std::string& text, bool& found) override {
        auto db = pool.Borrow();
        bool ok = false;
        Result result = db->Run("SELECT text FROM reports WHERE user_id = $1 AND game = $2 AND reason = $3",
                                {Param(user), Param(game), Param(reason)}, ok);
        found = ok && result.Rows() > 0;
        if (found) text = result.Text(0, 0);
        return ok;
    }

    // The first event of a type for a game inserts a count of 1; later ones add one in the same
    // statement, so concurrent counts are not lost.
    bool CountEvent(const std::string& game, const std::string& type) override {
        auto db = pool.Borrow();
        return db->Step(
            "INSERT INTO events (game, type, count) VALUES ($1, $2, 1) "
            "ON CONFLICT (game, type) DO UPDATE SET count = events.count + 1",
            {Param(game), Param(type)});
    }

    // A game and type never counted gives 0 with true; a failed query gives 0 with false.
    bool EventCount(const std::string& game, const std::string& type, int64_t& count) override {
        auto db = pool.Borrow();
        bool ok = false;
        Result result =
            db->Run("SELECT count FROM events WHERE game = $1 AND type = $2", {Param(game), Param(type)}, ok);
        count = ok && result.Rows() > 0 ? result.Integer(0, 0) : 0;
        return ok;
    }

    // After locking, the join subtracts each of the user's stars from its game's total and takes
    // one from its count before the ratings go, so the totals never include deleted ratings. The
    // counter moves even when the user had rated nothing.
    bool DeleteUser(const std::string& user) override {
        auto db = pool.Borrow();
        // The totals are locked in one order (by game), so two deletions never wait on each other.
        bool ok =
            db->Begin() &&
            db->Step(
                "SELECT game FROM game_ratings WHERE game IN (SELECT game FROM ratings WHERE user_id = $1) "
                "ORDER BY game FOR UPDATE",
                {Param(user)}) &&
            db->Step(
                "UPDATE game_ratings SET total = total - r.stars, count = count - 1 FROM ratings r "
                "WHERE r.user_id = $1 AND r.game = game_ratings.game",
                {Param(user)}) &&
            db->Step("DELETE FROM ratings WHERE user_id = $1", {Param(user)}) &&
            db->Step("DELETE FROM reports WHERE user_id = $1", {Param(user)}) &&
            db->Step("DELETE FROM cards WHERE user_id = $1", {Param(user)}) && db->Step(kBumpVersion);
        if (!ok) return db->Rollback();
        return db->Commit() || db->Rollback();
    }

    // Results come in binary format so the BYTEA body arrives as raw bytes; the text columns
    // arrive as their plain bytes in that format too.
    bool GetCard(const std::string& user, const std::string& game, StoredCard& out, bool& found) override {
        auto db = pool.Borrow();
        bool ok = false;
        Result result = db->Run("SELECT body, sha, updated FROM cards WHERE user_id = $1 AND game = $2",
                                {Param(user), Param(game)}, ok, true);
        found = ok && result.Rows() > 0;
        if (found) {
            out.gzip = result.Text(0, 0);
            out.sha = result.Text(0, 1);
            out.updated = result.Text(0, 2);
        }
        return ok;
    }

    // The body is sent as a binary parameter, so its gzip bytes need no escaping; a card stored
    // again for the same user and game replaces every column.
    bool PutCard(const std::string& user, const std::string& game, const StoredCard& card,
                 int64_t nowMs) override {
        auto db = pool.Borrow();
        return db->Step(
            "INSERT INTO cards (user_id, game, body, sha, updated, stored_ms) VALUES ($1, $2, $3, $4, $5, "
            "$6) ON CONFLICT (user_id, game) DO UPDATE SET body = excluded.body, sha = excluded.sha, "
            "updated = excluded.updated, stored_ms = excluded.stored_ms",
            {Param(user), Param(game), Param::Bytes(card.gzip), Param(card.sha), Param(card.updated),
             Param(nowMs)});
    }

    bool DeleteCard(const std::string& user, const std::string& game, bool& found) override {
        auto db = pool.Borrow();
        bool ok = false;
        Result result =
            db->Run("DELETE FROM cards WHERE user_id = $1 AND game = $2", {Param(user), Param(game)}, ok);
        // PQcmdTuples gives the deleted row count as text, so found tells whether a card existed.
        found = ok && std::atoi(PQcmdTuples(result.result)) > 0;
        return ok;
    }
};

}  // namespace

// At least one connection is opened even for a count of 0 or below. Only the first runs Migrate,
// before any other is opened. A failed open or migration returns null with error set, and the
// connections already opened are closed with the discarded store.
std::unique_ptr<Storage> OpenPostgresStorage(const std::string& url, int connections, std::string& error) {
    auto storage = std::make_unique<PostgresStorage>();
    for (int i = 0; i < std::max(connections, 1); ++i) {
        auto connection = std::make_unique<Connection>();
        if (!connection->Open(url, error)) return nullptr;
        if (i == 0 && !Migrate(*connection, error)) return nullptr;
        storage->pool.Add(std::move(connection));
    }
    return storage;
}

}  // namespace api
