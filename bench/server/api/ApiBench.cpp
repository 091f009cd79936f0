// The API server under load: 50 clients on loopback, each on its own keep-alive connection,
// against a server holding 10,000 games and 1,000,000 ratings, on SQLite and on PostgreSQL.
// GET games (the whole list, signed in), and a 1 MiB memory card uploaded and downloaded.
// Each benchmark reports requests per second and the median and 99th-percentile latency.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include "server/api/ApiService.h"
#include "server/api/OpenStorage.h"
#include "server/common/HttpServer.h"
#include "tests/server/api/ApiTestKit.h"
#include "tests/server/api/PostgresCluster.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/TestEnv.h"

namespace {

// kClients sets both the number of client threads in Load and the number of user tokens, which are
// indexed by client.
constexpr int kGames = 10000, kRatings = 1000000, kClients = 50;
constexpr size_t kCardBytes = 1 << 20;

// The ratings written straight into the tables, since a million requests would take the
// benchmark's whole time: 100 users per game, stars 1 to 5.
const char kFillRatings[] =
    "INSERT INTO ratings (user_id, game, stars, updated_ms) SELECT 'auth0|' || (i / 10000), 'game' || (i % "
    "10000), "
    "1 + (i % 5), 0 FROM series";
// Built from the rows kFillRatings inserted, so it must run after them in the same batch.
const char kFillTotals[] =
    "INSERT INTO game_ratings (game, total, count) SELECT game, SUM(stars), COUNT(*) FROM ratings GROUP BY "
    "game";

bool FillSqlite(const std::string& path) {
    sqlite3* db = nullptr;
    if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return false;
    // The recursive series yields i from 0 to 999,999. With kFillRatings, i = 10,003 becomes user
    // 1, game3, 4 stars (1 + 10,003 % 5).
    std::string sql =
        "BEGIN; WITH RECURSIVE series(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM series WHERE i < " +
        std::to_string(kRatings - 1) + ") " + kFillRatings + "; " + kFillTotals +
        "; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
    // Checkpointed afterwards, as a server that has run a while would be, so reads come from
    // the database file and not from a WAL a million rows long.
    bool ok = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // The handle is closed whether or not the batch succeeded.
    sqlite3_close(db);
    return ok;
}

// PQexec runs the whole multi-statement string at once, and its result is that of the last
// statement, the ANALYZE.
bool FillPostgres(const std::string& url) {
    PGconn* conn = PQconnectdb(url.c_str());
    std::string sql = "WITH series AS (SELECT generate_series(0, " + std::to_string(kRatings - 1) +
                      ") AS i) " + kFillRatings + "; " + kFillTotals + "; ANALYZE;";
    PGresult* result = PQexec(conn, sql.c_str());
    bool ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    PQclear(result);
    PQfinish(conn);
    return ok;
}

// One server with its data, made once per store and shared by that store's benchmarks.
struct Deployment {
    // Whichever setup step fails last writes its reason here; every benchmark checks it before
    // touching http or storage.
    std::string why;  // empty when it runs
    // Declared before signin, so the key exists before the sign-in server's handler can use it.
    std::unique_ptr<server::SigningKey> key = server::SigningKey::Generate();
    // Serves the JWKS of key, which is what tokens fetches to check the userTokens signatures.
    testsupport::LoopbackServer signin{
        [this](const testsupport::HttpRequest&) { return testsupport::Reply(200, key->Jwks()); }};
    std::string dir;
    // Members are destroyed in reverse order, so storage, catalog and tokens outlive the service
    // and the HTTP server that refer to them.
    std::unique_ptr<api::Storage> storage;
    api::GameCatalog catalog;
    std::unique_ptr<api::TokenVerifier> tokens;
    std::unique_ptr<api::ApiService> service;
    std::unique_ptr<server::HttpServer> http;
    // One signed token per client, indexed by the client number Load passes in.
    std::vector<std::string> userTokens;

    // An early return leaves why set and the later pointers null.
    explicit Deployment(bool postgres) {
        std::string database;
        if (postgres) {
            auto& cluster = testsupport::PostgresCluster::Shared();
            if (!cluster.Running()) {
                why = "no PostgreSQL cluster: " + cluster.Why();
                return;
            }
            database = cluster.NewDatabase("bench");
        } else {
            dir = testsupport::MakeTempDir();
            database = dir + "/api.sqlite";
        }
        // Opened once so the store lays out its tables at this path before the fill SQL inserts
        // into them.
        storage = api::OpenStorage(database, 8, why);
        if (!storage) return;
        storage.reset();  // filled behind its back, then opened again
        if (!(postgres ? FillPostgres(database) : FillSqlite(database))) {
            why = "cannot fill the database";
            return;
        }
        // OpenStorage writes its error into why when it returns null.
        storage = api::OpenStorage(database, 8, why);
        if (!storage) return;
        std::set<std::string> ids;
        // The ids game0 to game9999 match the game names the fill SQL wrote.
        for (int i = 0; i < kGames; ++i) ids.insert("game" + std::to_string(i));
        catalog.Replace(std::move(ids));
        tokens = std::make_unique<api::TokenVerifier>(signin.Url("/jwks.json"), apitest::kIssuer,
                                                      apitest::kAudience);
        api::ApiOptions options;
        // Rates and bursts of 1e9 keep the rate limits from rejecting benchmark traffic.
        options.uploadsPerMinute = options.ratingsPerMinute = 1e9;
        options.uploadsBurst = options.ratingsBurst = 1e9;
        service = std::make_unique<api::ApiService>(options, *storage, catalog, *tokens);
        server::HttpLimits limits;
        // Reads service when a request arrives; service is already set before the server is made.
        limits.bodyLimit = [this](const server::HttpRequest& head) { return service->BodyLimit(head); };
        limits.threads = 4;
        http = std::make_unique<server::HttpServer>(
            [this](const server::HttpRequest& request) { return service->Handle(request); }, limits);
        // Port 0 lets the system pick a free port. Listen returns an error text, empty on success.
        why = http->Listen("127.0.0.1", 0);
        if (!why.empty()) return;
        http->Start();
        // Users who have rated games, so each list carries "mine" members too.
        for (int i = 0; i < kClients; ++i)
            userTokens.push_back(apitest::AccessToken(*key, "auth0|" + std::to_string(i)));
    }
    // The server is stopped before any member it uses is destroyed.
    ~Deployment() {
        if (http) http->Stop();
        testsupport::RemoveTree(dir);
    }
};

Deployment& Shared(bool postgres) {
    // One deployment per store, built by the first benchmark that asks for it and kept until exit.
    // A failed one is cached too, so that store's later benchmarks skip with the same reason.
    static std::map<bool, std::unique_ptr<Deployment>> deployments;
    auto& deployment = deployments[postgres];
    if (!deployment) deployment = std::make_unique<Deployment>(postgres);
    return *deployment;
}

// A keep-alive HTTP/1.1 connection that sends whole requests and reads answers with a length.
class Connection {
public:
    // When connect fails, fd_ stays -1 and every Request returns 0, which Load counts as a
    // failure.
    explicit Connection(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    ~Connection() {
        if (fd_ >= 0) close(fd_);
    }
    // The answer's status, 0 when the connection failed.
    int Request(const std::string& raw, size_t& bodyBytes) {
        if (fd_ < 0) return 0;
        // Loops because send may take only part of a large body, such as the 1 MiB card.
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE.
        for (size_t sent = 0; sent < raw.size();) {
            ssize_t n = send(fd_, raw.data() + sent, raw.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return 0;
            sent += static_cast<size_t>(n);
        }
        size_t headEnd;
        // buffer_ may already hold bytes read past the previous answer.
        while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if (!Receive()) return 0;
        }
        std::string head = buffer_.substr(0, headEnd);
        // Lowercased so the Content-Length header is found whatever its case.
        for (char& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t length = head.find("content-length:");
        // An answer without Content-Length counts as failed.
        if (length == std::string::npos) return 0;
        // 15 is the length of "content-length:"; strtoull skips the space after it, so ": 1048576"
        // gives 1048576.
        bodyBytes = std::strtoull(head.c_str() + length + 15, nullptr, 10);
        while (buffer_.size() < headEnd + 4 + bodyBytes) {
            if (!Receive()) return 0;
        }
        // Offset 9 is just past "HTTP/1.1 ", so "HTTP/1.1 200 OK" gives 200.
        int status = std::atoi(head.c_str() + 9);
        // Only this answer is removed, so bytes of a following answer stay buffered.
        buffer_.erase(0, headEnd + 4 + bodyBytes);
        return status;
    }

private:
    // Reads up to 64 KiB at a time; it returns false on end of stream or error.
    bool Receive() {
        char chunk[65536];
        ssize_t n = recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    int fd_ = -1;
    std::string buffer_;
};

// User plus system CPU of the whole process, all threads together, in milliseconds.
double ProcessCpuMs() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// Every client sends its requests one after another on its own connection; all run at once.
void Load(benchmark::State& state, Deployment& deployment, int perClient,
          const std::function<std::string(int client, int request)>& makeRequest, int expectedStatus) {
    // Each client fills its own vector, and these are merged here under lock once the client
    // finishes.
    std::vector<double> latencies;
    std::mutex lock;
    std::atomic<int> failures{0};
    uint64_t bytes = 0;
    const double cpuBefore = ProcessCpuMs();
    auto started = std::chrono::steady_clock::now();
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        // c is captured by value so each thread keeps its own number; everything else is shared by
        // reference.
        clients.emplace_back([&, c] {
            Connection connection(deployment.http->Port());
            std::vector<double> mine;
            uint64_t received = 0;
            for (int r = 0; r < perClient; ++r) {
                std::string raw = makeRequest(c, r);
                // The clock starts after makeRequest, so building the request is not timed.
                auto begin = std::chrono::steady_clock::now();
                size_t bodyBytes = 0;
                // A wrong status is counted as a failure, but its latency is still recorded.
                if (connection.Request(raw, bodyBytes) != expectedStatus) ++failures;
                mine.push_back(
                    std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin)
                        .count());
                received += bodyBytes;
            }
            // Merged once per client, so the lock is not taken on every request.
            std::lock_guard<std::mutex> hold(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            bytes += received;
        });
    }
    for (auto& client : clients) client.join();
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Configure sets manual time, so this wall time, from the first thread's start to the last
    // join, is the iteration's time.
    state.SetIterationTime(seconds);
    // The counters below are still filled after a skip.
    if (failures > 0) state.SkipWithError((std::to_string(failures.load()) + " requests failed").c_str());
    std::sort(latencies.begin(), latencies.end());
    state.counters["requests_per_s"] = static_cast<double>(latencies.size()) / seconds;
    // Nearest-index percentiles on the sorted list: 200 samples (50 clients × 4) give index 100
    // for the median and 198 for the 99th percentile.
    state.counters["p50_ms"] = latencies[latencies.size() / 2];
    state.counters["p99_ms"] = latencies[latencies.size() * 99 / 100];
    // The mean body size per request.
    state.counters["body_bytes"] = static_cast<double>(bytes) / static_cast<double>(latencies.size());
    // CPU spent per request by this process (server and clients), which a busy machine's
    // other load does not inflate the way it does the latencies.
    state.counters["cpu_ms_per_request"] =
        (ProcessCpuMs() - cpuBefore) / static_cast<double>(latencies.size());
}

// Leaves the header block open. Callers end it with "\r\n" or with an extra that itself ends in a
// blank line. An empty token leaves out Authorization.
std::string Head(const std::string& method, const std::string& path, const std::string& token,
                 const std::string& extra = "") {
    return method + " /api/tessaron/" + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCache-Control: no-cache\r\n" +
           (token.empty() ? "" : "Authorization: Bearer " + token + "\r\n") + extra;
}

// Deterministic, so every call gives the same bytes, and the SHA-256 and gzip match between the
// upload and download benchmarks.
std::string CardBytes() {
    std::string card(kCardBytes, '\0');
    uint32_t x = 1;
    for (char& c : card) {
        x = x * 1103515245 + 12345;  // save data compresses poorly: random bytes are the hard case
        // Takes the top byte of each step's state.
        c = static_cast<char>(x >> 24);
    }
    return card;
}

void GetGames(benchmark::State& state, bool postgres) {
    // 4 requests per client, so each iteration makes 200 requests.
    Deployment& deployment = Shared(postgres);
    if (!deployment.why.empty()) return state.SkipWithError(deployment.why.c_str());
    for (auto _ : state) {
        Load(
            state, deployment, 4,
            [&](int c, int) { return Head("GET", "games", deployment.userTokens[c]) + "\r\n"; }, 200);
    }
}

void CardUpload(benchmark::State& state, bool postgres) {
    Deployment& deployment = Shared(postgres);
    if (!deployment.why.empty()) return state.SkipWithError(deployment.why.c_str());
    // The card is compressed once, outside the timed loop.
    const std::string card = CardBytes(), gzip = apitest::Gzip(card);
    // Ends with the blank line, so the gzip body is appended straight after it in the request.
    const std::string extra =
        "Content-Type: application/gzip\r\nX-Card-Sha: " + apitest::Sha256(card) +
        "\r\nX-Card-Updated: 2024-03-05T07:08:09.010Z\r\nContent-Length: " + std::to_string(gzip.size()) +
        "\r\n\r\n";
    for (auto _ : state) {
        Load(
            state, deployment, 4,
            [&](int c, int r) {
                // Request r writes card game{r}, so each user rewrites the same four cards on
                // every iteration.
                return Head("PUT", "cards/game" + std::to_string(r), deployment.userTokens[c], extra) + gzip;
            },
            200);
    }
}

void CardDownload(benchmark::State& state, bool postgres) {
    Deployment& deployment = Shared(postgres);
    if (!deployment.why.empty()) return state.SkipWithError(deployment.why.c_str());
    // The cards the upload benchmark stored (or these, when it did not run first).
    const std::string card = CardBytes(), gzip = apitest::Gzip(card);
    // Written straight into storage, not through HTTP, so each user has a card under game0 even
    // when the upload benchmark did not run.
    for (int c = 0; c < kClients; ++c) {
        deployment.storage->PutCard("auth0|" + std::to_string(c), "game0", {gzip, apitest::Sha256(card), "t"},
                                    0);
    }
    for (auto _ : state) {
        // 10 requests per client, 500 per iteration.
        Load(
            state, deployment, 10,
            [&](int c, int) { return Head("GET", "cards/game0", deployment.userTokens[c]) + "\r\n"; }, 200);
    }
}

void Configure(benchmark::internal::Benchmark* b) {
    // Three iterations, each timed by Load through SetIterationTime.
    b->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
}

}  // namespace

// SQLite is registered first; within each store the upload runs before the download.
BENCHMARK_CAPTURE(GetGames, sqlite, false)->Name("GetGames/sqlite")->Apply(Configure);
BENCHMARK_CAPTURE(CardUpload, sqlite, false)->Name("CardUpload1MiB/sqlite")->Apply(Configure);
BENCHMARK_CAPTURE(CardDownload, sqlite, false)->Name("CardDownload1MiB/sqlite")->Apply(Configure);
BENCHMARK_CAPTURE(GetGames, postgresql, true)->Name("GetGames/postgresql")->Apply(Configure);
BENCHMARK_CAPTURE(CardUpload, postgresql, true)->Name("CardUpload1MiB/postgresql")->Apply(Configure);
BENCHMARK_CAPTURE(CardDownload, postgresql, true)->Name("CardDownload1MiB/postgresql")->Apply(Configure);

BENCHMARK_MAIN();
