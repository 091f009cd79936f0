// GET games under load beside nginx serving the same bytes as a static file: 50 connections
// from wrk (Debian's) for a few seconds each, on SQLite and on PostgreSQL, with 10,000 games and
// 1,000,000 ratings. Rows: the plain answer, the gzip answer, a 304 for a client that has it
// (nginx answers its own ETag the same way), and signed-in answers for a user who rated 10 games
// and one who rated all of them. Figures printed as a table, not a benchmark loop.
// Runs the built tessaron-api, or the program named as the first argument (to compare builds).
#include <libpq-fe.h>
#include <signal.h>
#include <spawn.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "server/common/Jwt.h"
#include "tests/server/api/ApiProcess.h"
#include "tests/server/api/ApiTestKit.h"
#include "tests/server/api/PostgresCluster.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"
#include "util/Http.h"

// Passed to posix_spawnp so nginx inherits this process's environment.
extern char** environ;

namespace {

// kConnections and kSeconds go straight onto the wrk command line.
constexpr int kGames = 10000, kRatings = 1000000, kConnections = 50, kSeconds = 8;

// 100 users who rated every game (stars 1 to 5), and one who rated 10.
const char kFill[] =
    "INSERT INTO ratings (user_id, game, stars, updated_ms) SELECT 'auth0|' || (i / 10000), 'game' || (i % "
    "10000), 1 + (i % 5), 0 FROM series; "
    "INSERT INTO ratings (user_id, game, stars, updated_ms) SELECT 'auth0|few', 'game' || (i * 997), 1 + (i "
    "% 5), 0 FROM series WHERE i < 10; "
    "INSERT INTO game_ratings (game, total, count) SELECT game, SUM(stars), COUNT(*) FROM ratings GROUP BY "
    "game";

// The series sits in a temporary table so all three statements of kFill can read it. The few-games
// user gets i × 997 for i below 10: game0, game997 and so on up to game8973, ten distinct games
// under 10,000.
bool FillSqlite(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    // A WITH belongs to one statement: the series as a table of its own, for the three.
    std::string sql =
        "BEGIN; CREATE TEMP TABLE series AS WITH RECURSIVE s(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM s "
        "WHERE i < " +
        std::to_string(kRatings - 1) + ") SELECT i FROM s; " + kFill +
        "; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
    bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Prints SQLite's last error message before the handle is closed.
    if (!ok) std::fprintf(stderr, "fill: %s\n", sqlite3_errmsg(db));
    sqlite3_close(db);
    return ok;
}

// PQexec runs the whole string and reports the status of its last statement, the ANALYZE.
bool FillPostgres(const std::string& url) {
    PGconn* conn = PQconnectdb(url.c_str());
    std::string sql = "CREATE TEMP TABLE series AS SELECT generate_series(0, " +
                      std::to_string(kRatings - 1) + ") AS i; " + kFill + "; ANALYZE;";
    PGresult* result = PQexec(conn, sql.c_str());
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) std::fprintf(stderr, "fill: %s\n", PQerrorMessage(conn));
    PQclear(result);
    PQfinish(conn);
    return ok;
}

// nginx as a site would run it for static files: a worker per core, sendfile, no access log.
class StaticNginx {
public:
    // Every temp path, the pid file and the error log sit under dir_, so nginx writes nowhere
    // else. "user root" is added only when running as root. gzip_static serves games.gz to clients
    // that accept gzip.
    explicit StaticNginx(const std::string& root) {
        dir_ = testsupport::MakeTempDir();
        port_ = testsupport::FreeLoopbackPort();
        const std::string conf = dir_ + "/nginx.conf";
        testsupport::WriteBytes(
            conf,
            std::string(geteuid() == 0 ? "user root;\n" : "") + "worker_processes 2;\npid " + dir_ +
                "/nginx.pid;\nerror_log " + dir_ +
                "/error.log;\nevents { worker_connections 1024; }\nhttp {\n  access_log off;\n"
                "  sendfile on;\n  tcp_nopush on;\n  keepalive_requests 1000000;\n"
                "  client_body_temp_path " +
                dir_ + "/body;\n  proxy_temp_path " + dir_ + "/proxy;\n  fastcgi_temp_path " + dir_ +
                "/fastcgi;\n  uwsgi_temp_path " + dir_ + "/uwsgi;\n  scgi_temp_path " + dir_ +
                "/scgi;\n  server {\n    listen 127.0.0.1:" + std::to_string(port_) + ";\n    root " + root +
                ";\n    location /api/tessaron/games { default_type application/json; gzip_static on; }\n"
                "  }\n}\n");
        // "daemon off;" keeps nginx in the foreground, so pid_ is the master that SIGTERM and
        // waitpid reach.
        std::vector<std::string> args = {"nginx", "-p", dir_, "-c", conf, "-g", "daemon off;"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // pid_ becomes -1 on a failed spawn, and the destructor then sends no signal.
        if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // Waits until nginx answers 200, so wrk does not start before it listens.
        testsupport::WaitUntil([&] { return util::Get(Url(), 1000).status == 200; });
    }
    ~StaticNginx() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        testsupport::RemoveTree(dir_);
    }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/tessaron/games"; }
    std::string Errors() const { return testsupport::ReadBytes(dir_ + "/error.log"); }

private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
};

struct Figures {
    // bad sums non-2xx/3xx answers and every kind of socket error that wrk reports.
    double perSecond = 0, p99Ms = 0, bytes = 0;
    long bad = 0;
    std::string status;
};

// Converts to milliseconds; "ms" and unknown units are taken as is. "1.5" with "s" gives 1500.
double Milliseconds(const std::string& number, const std::string& unit) {
    double value = std::atof(number.c_str());
    if (unit == "us") return value / 1000;
    if (unit == "s") return value * 1000;
    if (unit == "m") return value * 60000;
    return value;
}

// Binary multiples: "2.5" with "MB" gives 2,621,440 bytes.
double Bytes(const std::string& number, const std::string& unit) {
    double value = std::atof(number.c_str());
    if (unit == "KB") return value * 1024;
    if (unit == "MB") return value * 1024 * 1024;
    if (unit == "GB") return value * 1024 * 1024 * 1024;
    return value;
}

Figures Wrk(const std::string& url, const std::vector<std::string>& headers) {
    // Two wrk threads; --latency makes wrk print the distribution that the 99% line is read from.
    std::string command =
        "wrk -t2 -c" + std::to_string(kConnections) + " -d" + std::to_string(kSeconds) + "s --latency";
    for (const auto& header : headers) command += " -H '" + header + "'";
    command += " '" + url + "' 2>&1";
    std::string output;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        pclose(pipe);
    }
    Figures figures;
    std::smatch match;
    if (std::regex_search(output, match, std::regex("Requests/sec:\\s+([0-9.]+)")))
        figures.perSecond = std::atof(match[1].str().c_str());
    if (std::regex_search(output, match, std::regex("99%\\s+([0-9.]+)(us|ms|s|m)")))
        figures.p99Ms = Milliseconds(match[1], match[2]);
    // Bytes per answer are transfer per second divided by answers per second: 10MB/s at 1,000
    // answers/s is about 10,486 bytes. They stay 0 when no rate was parsed.
    if (std::regex_search(output, match, std::regex("Transfer/sec:\\s+([0-9.]+)(B|KB|MB|GB)")) &&
        figures.perSecond > 0)
        figures.bytes = Bytes(match[1], match[2]) / figures.perSecond;
    if (std::regex_search(output, match, std::regex("Non-2xx or 3xx responses:\\s+([0-9]+)")))
        figures.bad += std::atol(match[1].str().c_str());
    if (std::regex_search(output, match,
                          std::regex("Socket errors: connect ([0-9]+), read ([0-9]+), write "
                                     "([0-9]+), timeout ([0-9]+)")))
        figures.bad += std::atol(match[1].str().c_str()) + std::atol(match[2].str().c_str()) +
                       std::atol(match[3].str().c_str()) + std::atol(match[4].str().c_str());
    // wrk's whole output is shown when no rate was found, so the cause of a zero row is visible.
    if (figures.perSecond == 0) std::fprintf(stderr, "wrk said:\n%s\n", output.c_str());
    return figures;
}

void Row(const std::string& store, const std::string& what, const std::string& server, const Figures& f) {
    // One Markdown table row; a failure count is appended only when there were failures.
    std::printf("| %s | %s | %s | %.0f | %.1f ms | %.0f |%s\n", store.c_str(), what.c_str(), server.c_str(),
                f.perSecond, f.p99Ms, f.bytes,
                f.bad ? (" " + std::to_string(f.bad) + " failed").c_str() : "");
    std::fflush(stdout);
}

// One raw answer (no decoding) and its headers.
std::string Raw(const std::string& url, const std::vector<std::string>& headers, util::HeaderMap& answer) {
    std::string body;
    // Returns true for every chunk, so the whole body is collected.
    auto collect = [&](const uint8_t* data, uint64_t count, int, int64_t) {
        body.append(reinterpret_cast<const char*>(data), count);
        return true;
    };
    // Passes no Accept-Encoding of its own, so the body holds exactly the bytes the server sent.
    util::Transfer(url, 60000, 0, collect, "GET", headers, nullptr, &answer);
    return body;
}

void Store(const std::string& program, bool postgres) {
    const std::string name = postgres ? "PostgreSQL" : "SQLite";
    // Made for both stores, because the nginx root lives here too.
    const std::string dir = testsupport::MakeTempDir();
    std::string database;
    if (postgres) {
        auto& cluster = testsupport::PostgresCluster::Shared();
        if (!cluster.Running()) {
            std::printf("| %s | no PostgreSQL cluster: %s |\n", name.c_str(), cluster.Why().c_str());
            return;
        }
        database = cluster.NewDatabase("games_bench");
    } else {
        database = dir + "/api.sqlite";
    }
    auto key = server::SigningKey::Generate();
    testsupport::LoopbackServer signin(
        [&](const testsupport::HttpRequest&) { return testsupport::Reply(200, key->Jwks()); });
    const std::vector<std::string> options = {
        "--database", database,           "--issuer", apitest::kIssuer,
        "--audience", apitest::kAudience, "--jwks",   signin.Url("/jwks.json")};
    // The program makes its own schema first, then the ratings go in behind its back.
    { apitest::ApiProcess schema(options, program); }
    // Runs only after the schema process has exited, so the fill meets no running server.
    if (!(postgres ? FillPostgres(database) : FillSqlite(database))) return;
    // A second process starts over the filled database.
    apitest::ApiProcess api(options, program);
    const std::string url = api.Base() + "games";
    // Checked only after the fill, so a program that cannot start still costs the fill time.
    if (!api.Running()) {
        std::printf("| %s | the program did not start |\n", name.c_str());
        return;
    }

    // The same bytes for nginx: the plain answer, and its gzip as the server sends it (or,
    // from a server that does not, as zlib makes it).
    util::HeaderMap plainHead, gzipHead;
    // Both answers are fetched from the API, so nginx serves the same bytes.
    const std::string plain = Raw(url, {}, plainHead);
    std::string gzip = Raw(url, {"Accept-Encoding: gzip"}, gzipHead);
    // When the API did not send gzip, zlib's gzip of the plain answer stands in its place.
    if (gzipHead["content-encoding"] != "gzip") gzip = apitest::Gzip(plain);
    const std::string root = dir + "/www";
    std::filesystem::create_directories(root + "/api/tessaron");
    testsupport::WriteBytes(root + "/api/tessaron/games", plain);
    testsupport::WriteBytes(root + "/api/tessaron/games.gz", gzip);
    StaticNginx nginx(root);
    util::HeaderMap nginxHead;
    // A byte comparison; a mismatch prints nginx's error log and ends this store's rows.
    if (Raw(nginx.Url(), {}, nginxHead) != plain) {
        std::printf("| %s | nginx does not serve the same bytes: %s |\n", name.c_str(),
                    nginx.Errors().c_str());
        return;
    }

    const std::string accept = "Accept-Encoding: gzip";
    Row(name, "plain", "nginx", Wrk(nginx.Url(), {}));
    Row(name, "plain", "tessaron-api", Wrk(url, {}));
    Row(name, "gzip", "nginx", Wrk(nginx.Url(), {accept}));
    Row(name, "gzip", "tessaron-api", Wrk(url, {accept}));
    // nginx answers its own ETag with 304, so the row measures that path.
    Row(name, "304", "nginx", Wrk(nginx.Url(), {"If-None-Match: " + nginxHead["etag"]}));
    // The API's 304 row appears only if the API sent an ETag.
    if (!plainHead["etag"].empty()) {
        Row(name, "304", "tessaron-api", Wrk(url, {"If-None-Match: " + plainHead["etag"]}));
    }
    // One user with 10 ratings and one who rated all 10,000 games, each with gzip.
    for (const char* user : {"auth0|few", "auth0|7"}) {
        const std::string token = "Authorization: Bearer " + apitest::AccessToken(*key, user);
        const std::string what = std::string("signed in, ") +
                                 (user == std::string("auth0|few") ? "10" : "10,000") + " of their own";
        Row(name, what + ", gzip", "tessaron-api", Wrk(url, {token, accept}));
    }
    // Reached only on the full path; the early returns leave the directory in place.
    testsupport::RemoveTree(dir);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string program = argc > 1 ? argv[1] : TESSARON_API_PROGRAM;
    // The header line records the constants and the program under test.
    std::printf("GET games, %d connections (wrk, %d s each), %d games and %d ratings; %s\n\n", kConnections,
                kSeconds, kGames, kRatings, program.c_str());
    std::printf("| store | answer | server | answers/s | p99 | bytes each |\n|---|---|---|---|---|---|\n");
    // SQLite runs first, then PostgreSQL, which prints a skip row if no cluster runs.
    Store(program, false);
    Store(program, true);
    return 0;
}
