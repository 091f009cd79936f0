// The real tessaron-api process on loopback, as the program reaches it: on SQLite, and two
// processes behind nginx (with the shipped configuration) on one PostgreSQL database.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <regex>
#include <thread>

#include "server/api/GameCatalog.h"
#include "tests/server/api/ApiProcess.h"
#include "tests/server/api/ApiTestKit.h"
#include "tests/server/api/PostgresCluster.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/SigninProcess.h"
#include "tests/support/TestEnv.h"
#include "util/Http.h"

extern char** environ;

namespace {

// The header map's keys are read in lower case by the tests, for example "content-type".
struct Answer {
    int status = 0;
    std::string body;
    util::HeaderMap headers;
};

// A request with the headers the program sends, in its order.
Answer Send(const std::string& method, const std::string& url, const std::string& token,
            const std::string* body = nullptr, std::vector<std::string> extra = {}) {
    // Cache-Control comes first, then the token, then the content type, matching the order the
    // client program sends them in.
    std::vector<std::string> headers = {"Cache-Control: no-cache"};
    if (!token.empty()) headers.push_back("Authorization: Bearer " + token);
    // JSON is assumed only when the caller gives no extra headers; callers that give them, such as
    // card uploads, bring their own Content-Type.
    if (body && extra.empty()) headers.push_back("Content-Type: application/json");
    headers.insert(headers.end(), extra.begin(), extra.end());
    Answer answer;
    util::Response response = util::Fetch(method, url, headers, body, 20000, &answer.headers);
    answer.status = response.status;
    answer.body.assign(response.body.begin(), response.body.end());
    return answer;
}

// The body is the gzip of the card, while X-Card-Sha is the digest of the uncompressed card; the
// fixed timestamp is checked when the card is read back.
Answer PutCard(const std::string& base, const std::string& token, const std::string& game,
               const std::string& card) {
    const std::string gzip = apitest::Gzip(card);
    return Send("PUT", base + "cards/" + game, token, &gzip,
                {"Content-Type: application/gzip", "X-Card-Sha: " + apitest::Sha256(card),
                 "X-Card-Updated: 2024-03-05T07:08:09.010Z"});
}

class ApiProcessTest : public testing::Test {
protected:
    // Tokens made with this key verify against the JWKS served by signin_. The catalog serves
    // "rocket" and "maze", so any other game gets 404 from the API.
    ApiProcessTest()
        : key_(server::SigningKey::Generate()),
          signin_([this](const testsupport::HttpRequest&) { return testsupport::Reply(200, key_->Jwks()); }),
          catalog_([](const testsupport::HttpRequest&) {
              return testsupport::Reply(200, apitest::CatalogJson({"rocket", "maze"}));
          }) {}

    // Every process is pointed at the two loopback servers built in the constructor; only the
    // database differs between tests.
    std::vector<std::string> Options(const std::string& database) {
        return {"--database", database,
                "--issuer",   apitest::kIssuer,
                "--audience", apitest::kAudience,
                "--jwks",     signin_.Url("/.well-known/jwks.json"),
                "--catalog",  catalog_.Url("/catalog.json")};
    }

    // The API on SQLite in dir, deleting accounts through the real sign-in server's admin route
    // (which a test may hold still with SIGSTOP); null when the sign-in server did not start.
    std::unique_ptr<apitest::ApiProcess> WithSignin(const std::string& dir,
                                                    testsupport::SigninProcess& signin) {
        // The real sign-in program is started in the same folder, with a client name and the same
        // audience as the API.
        if (!signin.Start(TESSARON_SIGNIN_PROGRAM, dir, "TestClient0123456789abcdefghijkl",
                          apitest::kAudience))
            return nullptr;
        // The secret lives in a file because the API takes it through --admin-secret-file.
        testsupport::WriteBytes(dir + "/admin-secret", "a-secret-long-enough-for-the-admin-route\n");
        std::vector<std::string> options = Options(dir + "/api.sqlite");
        options.insert(options.end(),
                       {"--signin", signin.Base() + "/", "--admin-secret-file", dir + "/admin-secret"});
        return std::make_unique<apitest::ApiProcess>(options);
    }

    std::unique_ptr<server::SigningKey> key_;
    testsupport::LoopbackServer signin_, catalog_;
};

TEST_F(ApiProcessTest, ServesTheProgramsRequestsOnLoopback) {
    const std::string dir = testsupport::MakeTempDir();
    apitest::ApiProcess api(Options(dir + "/api.sqlite"));
    ASSERT_TRUE(api.Running());
    const std::string base = api.Base(), token = apitest::AccessToken(*key_, "auth0|a");

    const std::string stars = "{\"stars\":4}";
    Answer rated = Send("PUT", base + "games/rocket/rating", token, &stars);
    EXPECT_EQ(rated.status, 200);
    // A first rating of 4 gives an average of 4 over one rating, and the caller's own 4.
    EXPECT_EQ(rated.body, "{\"rating\":4,\"ratings\":1,\"mine\":4}");
    EXPECT_EQ(rated.headers["content-type"], "application/json");
    // Without a token the list has no "mine"; with one it does.
    EXPECT_EQ(Send("GET", base + "games", "").body, "{\"games\":{\"rocket\":{\"rating\":4,\"ratings\":1}}}");
    EXPECT_EQ(Send("GET", base + "games", token).body,
              "{\"games\":{\"rocket\":{\"rating\":4,\"ratings\":1,\"mine\":4}}}");
    // "gone" is not in the served catalog, so rating it is refused with 404; without a token the
    // same call gets 401.
    EXPECT_EQ(Send("PUT", base + "games/gone/rating", token, &stars).status, 404);
    EXPECT_EQ(Send("PUT", base + "games/rocket/rating", "", &stars).status, 401);
    const std::string report = "{\"reason\":\"broken\"}";
    EXPECT_EQ(Send("POST", base + "games/maze/report", token, &report).status, 200);
    const std::string event = "{\"type\":\"play\",\"game\":\"maze\",\"platform\":\"linux\"}";
    // Events need no token and answer 204 with no body.
    EXPECT_EQ(Send("POST", base + "events", "", &event).status, 204);

    // A 1 MiB card there and back, with its headers.
    std::string card(1 << 20, '\0');
    // Each byte comes from its index, so the card is not one repeated byte.
    for (size_t i = 0; i < card.size(); ++i) card[i] = static_cast<char>((i * 2654435761u) >> 13);
    EXPECT_EQ(PutCard(base, token, "maze", card).status, 200);
    Answer got = Send("GET", base + "cards/maze", token);
    EXPECT_EQ(got.status, 200);
    // Compared with EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print a megabyte;
    // the body comes back as the gzip that was sent.
    EXPECT_TRUE(got.body == apitest::Gzip(card));
    EXPECT_EQ(got.headers["x-card-sha"], apitest::Sha256(card));
    EXPECT_EQ(got.headers["x-card-updated"], "2024-03-05T07:08:09.010Z");

    // Bodies past the bounds are refused before they reach the service.
    const std::string large(64 * 1024, ' ');
    // A 64 KiB rating body is answered with 413.
    EXPECT_EQ(Send("PUT", base + "games/rocket/rating", token, &large).status, 413);
    // Deleting the account also deletes the card, which then reads as 404.
    EXPECT_EQ(Send("DELETE", base + "account", token).status, 200);
    EXPECT_EQ(Send("GET", base + "cards/maze", token).status, 404);
    // A clean exit on SIGTERM gives status 0.
    EXPECT_EQ(api.Stop(), 0);
    testsupport::RemoveTree(dir);
}

// The process's peak resident memory in MiB, from /proc.
long PeakMiB(pid_t pid) {
    // VmHWM is the peak resident size, reported in kB, so dividing by 1024 gives MiB; -1 when the
    // field is absent.
    std::string status = testsupport::ReadBytes("/proc/" + std::to_string(pid) + "/status");
    size_t at = status.find("VmHWM:");
    return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6) / 1024;
}

TEST_F(ApiProcessTest, AFrozenSigninServerHoldsOnlyTheDeletionsWaitingOnIt) {
    const std::string dir = testsupport::MakeTempDir();
    testsupport::SigninProcess signin;
    auto started = WithSignin(dir, signin);
    ASSERT_TRUE(started && started->Running());
    apitest::ApiProcess& api = *started;
    const std::string base = api.Base();
    ASSERT_EQ(Send("GET", base + "games", "").status, 200);

    // SIGSTOP freezes the sign-in server, so each deletion that calls its admin route waits there.
    kill(signin.Pid(), SIGSTOP);
    std::vector<std::thread> deletions;
    // Eight deletions, one user each, all left waiting on the frozen server.
    for (int i = 0; i < 8; ++i) {
        deletions.emplace_back([&, i] {
            Send("DELETE", base + "account", apitest::AccessToken(*key_, "auth0|d" + std::to_string(i)));
        });
    }
    // A pause so the deletions reach the API before the reads are timed.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // A bound far above its usual few milliseconds, and far below the deletions' wait.
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(Send("GET", base + "games", "").status, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    }
    // The sign-in server is resumed before the threads are joined, or the joins would wait on
    // requests that cannot finish.
    kill(signin.Pid(), SIGCONT);
    for (auto& deletion : deletions) deletion.join();
    EXPECT_EQ(api.Stop(), 0);
    testsupport::RemoveTree(dir);
}

TEST_F(ApiProcessTest, UploadsWithoutATokenAreRefusedUnread) {
    const std::string dir = testsupport::MakeTempDir();
    apitest::ApiProcess api(Options(dir + "/api.sqlite"));
    ASSERT_TRUE(api.Running());
    const std::string base = api.Base();
    // 8 MiB per upload, 40 uploads, all without a token.
    const std::string card(8 << 20, 'c');
    // The peak before the uploads, so only the growth they cause is measured.
    const long before = PeakMiB(api.Pid());
    std::vector<std::thread> uploads;
    std::atomic<int> refused{0};
    for (int i = 0; i < 40; ++i) {
        uploads.emplace_back([&] {
            const int status = Send("PUT", base + "cards/maze", "", &card,
                                    {"Content-Type: application/gzip", "X-Card-Sha: " + std::string(64, 'a'),
                                     "X-Card-Updated: 2024-03-05T07:08:09.010Z"})
                                   .status;
            // Counted as well as checked, so the total below shows every thread got 401, not only
            // that no check failed.
            if (status == 401) ++refused;
            EXPECT_EQ(status, 401);
        });
    }
    for (auto& upload : uploads) upload.join();
    EXPECT_EQ(refused.load(), 40);
    // Read, forty bodies would be 320 MiB.
    EXPECT_LT(PeakMiB(api.Pid()) - before, 64);
    EXPECT_EQ(api.Stop(), 0);
    testsupport::RemoveTree(dir);
}

TEST_F(ApiProcessTest, TheDatabaseIsTheOwnersOnly) {
    const std::string dir = testsupport::MakeTempDir();
    {
        apitest::ApiProcess api(Options(dir + "/api.sqlite"));
        ASSERT_TRUE(api.Running());
        const std::string stars = "{\"stars\":4}";
        EXPECT_EQ(
            Send("PUT", api.Base() + "games/rocket/rating", apitest::AccessToken(*key_, "auth0|a"), &stars)
                .status,
            200);
        // The database and the WAL and shared-memory files beside it all exist after a write, and
        // each must be readable and writable by the owner alone.
        for (const char* suffix : {"", "-wal", "-shm"}) {
            struct stat info {};
            ASSERT_EQ(stat((dir + "/api.sqlite" + suffix).c_str(), &info), 0) << suffix;
            EXPECT_EQ(info.st_mode & 0777, 0600u) << suffix;
        }
        EXPECT_EQ(api.Stop(), 0);
    }
    testsupport::RemoveTree(dir);
}

TEST_F(ApiProcessTest, OptionsAreCheckedBeforeAnythingStarts) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    } cases[] = {
        {{"--help"}, 0, "--database"},
        {{}, 2, "--issuer is required"},
        {{"--bogus", "1"}, 2, "bogus"},
        {{"--issuer", "http://x/", "--port", "70000"}, 2, "--port"},
        {{"--issuer", "http://x/", "--base-path", "api"}, 2, "--base-path"},
        {{"--issuer", "http://x/", "--admin-secret-file", "/nonexistent/secret"}, 2, "admin secret"},
        {{"--issuer", "http://x/", "--database", "/nonexistent/folder/api.sqlite"},
         1,
         "cannot open the database"},
        {{"--issuer", "http://x/", "--database", "postgresql:///none?host=/nonexistent"}, 1, "PostgreSQL"},
    };
    for (const Case& c : cases) {
        std::string output;
        // The output is printed when either check fails.
        EXPECT_EQ(apitest::RunApiProgram(c.arguments, output), c.status) << output;
        EXPECT_NE(output.find(c.says), std::string::npos) << output;
    }
}

TEST(GameCatalogTest, ARefreshThatFailsKeepsTheLastList) {
    std::atomic<int> answer{0};
    testsupport::LoopbackServer server([&](const testsupport::HttpRequest&) -> testsupport::Script {
        // Answers in turn: a good catalog, a server error, a 200 that is not JSON, then a catalog
        // with only "maze".
        switch (answer.load()) {
            case 0:
                return testsupport::Reply(200, apitest::CatalogJson({"rocket", "maze"}));
            case 1:
                return testsupport::Reply(500, "{\"error\":\"down\"}");
            case 2:
                return testsupport::Reply(200, "<html>maintenance</html>");
            default:
                return testsupport::Reply(200, apitest::CatalogJson({"maze"}));
        }
    });
    api::GameCatalog catalog(server.Url("/catalog.json"));
    EXPECT_FALSE(catalog.Loaded());
    // An empty string means the refresh succeeded.
    EXPECT_EQ(catalog.Refresh(), "");
    for (int failing : {1, 2}) {
        answer = failing;
        // Both failures report an error and keep the last list, so "rocket" is still there.
        EXPECT_NE(catalog.Refresh(), "");
        EXPECT_TRUE(catalog.Has("rocket"));
    }
    answer = 3;
    // A good refresh replaces the list whole: "rocket" is gone and "maze" stays.
    EXPECT_EQ(catalog.Refresh(), "");
    EXPECT_FALSE(catalog.Has("rocket"));
    EXPECT_TRUE(catalog.Has("maze"));
    // Nothing listens on port 1, so a fresh catalog's refresh fails.
    EXPECT_NE(api::GameCatalog("http://127.0.0.1:1/catalog.json").Refresh(), "");
}

TEST(GameCatalogTest, OnlyEntriesWithAPlainIdAndADigestCount) {
    const std::string sha(64, 'f');
    std::set<std::string> ids;
    // Of these entries only "ok-1_a" counts: an upper-case id, a path, a short digest, a number as
    // id, a missing id and a bare string are all left out.
    ASSERT_TRUE(api::ParseCatalogIds("{\"games\":[{\"id\":\"ok-1_a\",\"sha256\":\"" + sha +
                                         "\"},{\"id\":\"Upper\",\"sha256\":\"" + sha +
                                         "\"},{\"id\":\"../x\",\"sha256\":\"" + sha +
                                         "\"},{\"id\":\"short\",\"sha256\":\"abc\"},{\"id\":7,\"sha256\":\"" +
                                         sha + "\"},{\"sha256\":\"" + sha + "\"},\"text\"]}",
                                     ids));
    EXPECT_EQ(ids, std::set<std::string>{"ok-1_a"});
    // A document that is not an object holding a "games" array, or is not JSON, is refused as a
    // whole.
    EXPECT_FALSE(api::ParseCatalogIds("[]", ids));
    EXPECT_FALSE(api::ParseCatalogIds("{\"games\":{}}", ids));
    EXPECT_FALSE(api::ParseCatalogIds("not json", ids));
}

// nginx with the shipped configuration, its upstream pointed at the given processes.
class ShippedNginx {
public:
    ShippedNginx(const std::vector<int>& upstreams) {
        dir_ = testsupport::MakeTempDir();
        std::string shipped = testsupport::ReadBytes(TESSARON_API_NGINX_CONF);
        std::string servers;
        for (int port : upstreams) servers += "    server 127.0.0.1:" + std::to_string(port) + ";\n";
        // The run of upstream server entries in the shipped file is replaced by one entry per
        // given port.
        shipped = std::regex_replace(shipped, std::regex("( *server 127\\.0\\.0\\.1:[0-9]+;\n)+"), servers);
        port_ = testsupport::FreeLoopbackPort();
        // The shipped port 80 becomes a free loopback port, which needs no privilege.
        shipped = std::regex_replace(shipped, std::regex("listen 80;"),
                                     "listen 127.0.0.1:" + std::to_string(port_) + ";");
        // The shipped text is wrapped in a main configuration. daemon off and master_process off
        // keep the spawned pid as the server itself, so SIGTERM and waitpid reach it, and every
        // log, pid and temporary path lies inside dir_.
        const std::string conf =
            "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + dir_ + "/nginx.pid;\nerror_log " +
            dir_ + "/error.log;\nevents { worker_connections 64; }\n" + "http {\n  access_log " + dir_ +
            "/access.log;\n  client_body_temp_path " + dir_ + "/body;\n  proxy_temp_path " + dir_ +
            "/proxy;\n  fastcgi_temp_path " + dir_ + "/fastcgi;\n  uwsgi_temp_path " + dir_ +
            "/uwsgi;\n  scgi_temp_path " + dir_ + "/scgi;\n" + shipped + "\n}\n";
        testsupport::WriteBytes(dir_ + "/nginx.conf", conf);
        std::vector<std::string> args = {"nginx", "-p", dir_, "-c", dir_ + "/nginx.conf"};
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // posix_spawnp finds nginx on the PATH; a failed spawn leaves pid -1 and the server not
        // running.
        if (posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // The wait ends early when nginx has already exited, which clears the pid and leaves
        // running_ false; otherwise it ends at the first HTTP answer of any status, since status 0
        // means no connection.
        running_ = pid_ > 0 && testsupport::WaitUntil([&] {
                       int status = 0;
                       if (waitpid(pid_, &status, WNOHANG) == pid_) {
                           pid_ = -1;
                           return true;
                       }
                       return util::Get(Url(), 1000).status != 0;
                   }) &&
                   pid_ > 0;
    }
    // The server is stopped before its folder is removed.
    ~ShippedNginx() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        testsupport::RemoveTree(dir_);
    }
    bool Running() const { return running_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/api/tessaron/"; }
    std::string Errors() const { return testsupport::ReadBytes(dir_ + "/error.log"); }

private:
    std::string dir_;
    int port_ = 0;
    pid_t pid_ = -1;
    bool running_ = false;
};

TEST_F(ApiProcessTest, TwoProcessesBehindNginxShareOnePostgres) {
    auto& cluster = testsupport::PostgresCluster::Shared();
    // Skipped rather than failed when no PostgreSQL cluster could be started.
    if (!cluster.Running()) GTEST_SKIP() << "no private PostgreSQL cluster: " << cluster.Why();
    const std::string database = cluster.NewDatabase("behind_nginx");
    ASSERT_FALSE(database.empty());
    // The first checks the database for the other's changes on every request.
    std::vector<std::string> checking = Options(database);
    // A check interval of 0 makes the first process look for the other's rating changes on every
    // request.
    checking.insert(checking.end(), {"--ratings-check-ms", "0"});
    apitest::ApiProcess first(checking), second(Options(database));
    ASSERT_TRUE(first.Running());
    ASSERT_TRUE(second.Running());
    ShippedNginx nginx({first.Port(), second.Port()});
    ASSERT_TRUE(nginx.Running()) << nginx.Errors();

    const std::string a = apitest::AccessToken(*key_, "auth0|a"), b = apitest::AccessToken(*key_, "auth0|b");
    const std::string card(300 * 1024, 'p');
    // The card is written through the first process and read through the second, so it must come
    // from the shared database.
    ASSERT_EQ(PutCard(first.Base(), a, "rocket", card).status, 200);
    Answer read = Send("GET", second.Base() + "cards/rocket", a);
    EXPECT_EQ(read.status, 200);
    EXPECT_TRUE(read.body == apitest::Gzip(card));
    EXPECT_EQ(read.headers["x-card-sha"], apitest::Sha256(card));

    // Ratings through nginx land on both processes in turn (a ends on 1 star, b on 5); each
    // process then tells the same.
    for (int i = 0; i < 6; ++i) {
        const std::string stars = "{\"stars\":" + std::to_string(i % 5 + 1) + "}";
        const std::string& token = i % 2 ? a : b;
        EXPECT_EQ(Send("PUT", nginx.Url() + "games/maze/rating", token, &stars).status, 200);
    }
    const std::string expected = "{\"games\":{\"maze\":{\"rating\":3,\"ratings\":2}}}";
    EXPECT_EQ(Send("GET", first.Base() + "games", "").body, expected);
    EXPECT_EQ(Send("GET", second.Base() + "games", "").body, expected);
    EXPECT_EQ(Send("GET", nginx.Url() + "games", "").body, expected);
    // The first keeps its list until the second changes a rating; then its tag moves at once.
    Answer kept = Send("GET", first.Base() + "games", "");
    EXPECT_EQ(kept.headers["content-encoding"], "gzip");
    // The tag from an unchanged list gets 304 for a conditional request.
    const std::string tag = kept.headers["etag"];
    EXPECT_EQ(Send("GET", first.Base() + "games", "", nullptr, {"If-None-Match: " + tag}).status, 304);
    const std::string four = "{\"stars\":4}";
    // A change made through the second process must show up in the first, whose check interval is
    // 0.
    ASSERT_EQ(Send("PUT", second.Base() + "games/rocket/rating", a, &four).status, 200);
    // The same conditional request now gets 200 and a new tag, with "rocket" in the list.
    Answer moved = Send("GET", first.Base() + "games", "", nullptr, {"If-None-Match: " + tag});
    EXPECT_EQ(moved.status, 200);
    EXPECT_NE(moved.headers["etag"], tag);
    EXPECT_EQ(moved.body,
              "{\"games\":{\"maze\":{\"rating\":3,\"ratings\":2},\"rocket\":{\"rating\":4,\"ratings\":1}}}");
    // A card's upload through nginx, larger than nginx's default body bound, is read directly.
    std::string random(1 << 20, '\0');
    // A different pattern from the first card's, 1 MiB in size.
    for (size_t i = 0; i < random.size(); ++i) random[i] = static_cast<char>((i * 2654435761u) >> 11);
    // The upload goes through nginx, and both processes then report its digest.
    ASSERT_EQ(PutCard(nginx.Url(), b, "rocket", random).status, 200);
    EXPECT_EQ(Send("GET", first.Base() + "cards/rocket", b).headers["x-card-sha"], apitest::Sha256(random));
    EXPECT_EQ(Send("GET", second.Base() + "cards/rocket", b).headers["x-card-sha"], apitest::Sha256(random));
}

}  // namespace

// Each process limits uploads and events on its own, so two behind nginx would allow twice the
// rate; nginx's limits per address hold over both (each process here has a database of its own,
// which limits do not need).
TEST_F(ApiProcessTest, LimitsPerAddressHoldAcrossTwoProcessesBehindNginx) {
    const std::string dir = testsupport::MakeTempDir();
    {
        // Each process gets a database of its own, so any limit seen can only come from nginx or
        // from one process alone.
        apitest::ApiProcess first(Options(dir + "/a.sqlite")), second(Options(dir + "/b.sqlite"));
        ASSERT_TRUE(first.Running());
        ASSERT_TRUE(second.Running());
        ShippedNginx nginx({first.Port(), second.Port()});
        ASSERT_TRUE(nginx.Running()) << nginx.Errors();

        struct Case {
            const char* what;
            int attempts, allowed, okStatus;
            std::function<Answer()> send;
        };
        const std::string token = apitest::AccessToken(*key_, "auth0|a");
        const std::string event = "{\"type\":\"play\",\"game\":\"maze\",\"platform\":\"linux\"}";
        const Case cases[] = {
            // One process alone allows a burst of 30 and 1 more; two would allow 62.
            {"events", 45, 31, 204, [&] { return Send("POST", nginx.Url() + "events", "", &event); }},
            // A burst of 10 and 1 more per process; reading cards is not limited.
            {"uploads", 16, 11, 200, [&] { return PutCard(nginx.Url(), token, "maze", "card"); }},
        };
        for (const Case& c : cases) {
            int ok = 0, refused = 0;
            for (int i = 0; i < c.attempts; ++i) {
                Answer answer = c.send();
                if (answer.status == c.okStatus) {
                    ++ok;
                } else {
                    ++refused;
                    // Every refusal is a 429 with this body and a Retry-After of 10.
                    EXPECT_EQ(answer.status, 429) << c.what << ": " << answer.body;
                    EXPECT_EQ(answer.body, "{\"error\":\"too many requests, please wait a moment\"}");
                    EXPECT_EQ(answer.headers["retry-after"], "10");
                }
            }
            // Refilled at one every two seconds: a slow machine may let one more through.
            EXPECT_GE(ok, c.allowed) << c.what;
            // At most one more than the allowed count, because the bucket refills during the run.
            EXPECT_LE(ok, c.allowed + 1) << c.what;
            EXPECT_EQ(ok + refused, c.attempts) << c.what;
        }
        // Fifteen reads, more than the upload allowance, all succeed, which shows reads are not
        // limited.
        for (int i = 0; i < 15; ++i) EXPECT_EQ(Send("GET", nginx.Url() + "cards/maze", token).status, 200);
    }
    testsupport::RemoveTree(dir);
}

// The response body as a string, for comparing with expected text.
std::string Text(const util::Response& response) {
    return std::string(response.body.begin(), response.body.end());
}

TEST_F(ApiProcessTest, ReadinessSaysWhatIsMissingAndHealthOnlyThatItRuns) {
    const std::string dir = testsupport::MakeTempDir();
    // Each case starts a process with given options and expects a readiness status and text;
    // health is expected to answer 200 in every case.
    const struct {
        const char* what;
        std::vector<std::string> options;
        bool removeDatabase;
        int status;
        const char* body;
    } cases[] = {
        {"all there", Options(dir + "/a.sqlite"), false, 200, "ready\n"},
        {"database gone", Options(dir + "/b.sqlite"), true, 503, "not ready: the database does not answer\n"},
        {"no catalog",
         {"--database", dir + "/c.sqlite", "--issuer", apitest::kIssuer, "--jwks", signin_.Url("/jwks")},
         false,
         503,
         "not ready: the catalog has not been read\n"},
        {"no keys",
         {"--database", dir + "/d.sqlite", "--issuer", apitest::kIssuer, "--jwks",
          "http://127.0.0.1:1/.well-known/jwks.json", "--catalog", catalog_.Url("/catalog.json")},
         false,
         503,
         "not ready: no sign-in keys\n"},
    };
    for (const auto& c : cases) {
        apitest::ApiProcess api(c.options);
        ASSERT_TRUE(api.Running()) << c.what;
        const std::string root = "http://127.0.0.1:" + std::to_string(api.Port());
        // The database is first seen ready, then its three files are unlinked under the running
        // process, and readiness must then fail.
        if (c.removeDatabase) {
            EXPECT_EQ(util::Get(root + "/readyz", 5000).status, 200) << c.what;
            for (const char* suffix : {"", "-wal", "-shm"}) unlink((dir + "/b.sqlite" + suffix).c_str());
        }
        util::Response ready = util::Get(root + "/readyz", 5000);
        EXPECT_EQ(ready.status, c.status) << c.what;
        EXPECT_EQ(Text(ready), c.body) << c.what;
        EXPECT_EQ(util::Get(root + "/healthz", 5000).status, 200) << c.what;
        EXPECT_EQ(api.Stop(), 0) << c.what;
    }
    testsupport::RemoveTree(dir);
}

// The value of the sample line that begins with series (name and labels), or -1.
double Sample(const std::string& text, const std::string& series) {
    // The series is searched after a newline and must be followed by a space, so the match starts
    // a line and a longer series sharing the prefix is not taken; the value starts after the
    // newline, the series and the space, hence the +2.
    size_t at = text.find("\n" + series + " ");
    return at == std::string::npos ? -1 : std::stod(text.substr(at + series.size() + 2));
}

TEST_F(ApiProcessTest, MetricsCountTheRequestsByRouteOnTheirOwnPort) {
    const std::string dir = testsupport::MakeTempDir();
    std::vector<std::string> options = Options(dir + "/api.sqlite");
    // Metrics are served on their own port, not on the API's port.
    const int metricsPort = testsupport::FreeLoopbackPort();
    options.insert(options.end(), {"--metrics-port", std::to_string(metricsPort)});
    apitest::ApiProcess api(options);
    ASSERT_TRUE(api.Running());
    const std::string base = api.Base(), token = apitest::AccessToken(*key_, "auth0|m");
    const std::string stars = "{\"stars\":4}", event = "{\"type\":\"play\",\"game\":\"maze\"}";
    EXPECT_EQ(Send("GET", base + "games", "").status, 200);
    EXPECT_EQ(Send("GET", base + "games", token).status, 200);
    EXPECT_EQ(Send("PUT", base + "games/rocket/rating", token, &stars).status, 200);
    EXPECT_EQ(Send("PUT", base + "games/rocket/rating", "", &stars).status, 401);
    EXPECT_EQ(Send("POST", base + "events", "", &event).status, 204);
    EXPECT_EQ(Send("GET", base + "cards/maze", token).status, 404);
    EXPECT_EQ(util::Get("http://127.0.0.1:" + std::to_string(api.Port()) + "/readyz", 5000).status, 200);

    std::string text;
    // A request counts once its answer is written, which the client may see a moment before.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        text = Text(util::Get("http://127.0.0.1:" + std::to_string(metricsPort) + "/metrics", 5000));
        return Sample(text, "tessaron_http_requests_in_flight") == 0;
    })) << text;
    const struct {
        const char* series;
        double value;
    } expected[] = {
        {R"(tessaron_http_requests_total{route="games",status="200"})", 2},
        {R"(tessaron_http_requests_total{route="rating",status="200"})", 1},
        {R"(tessaron_http_requests_total{route="rating",status="401"})", 1},
        {R"(tessaron_http_requests_total{route="events",status="204"})", 1},
        {R"(tessaron_http_requests_total{route="cards",status="404"})", 1},
        {R"(tessaron_http_request_duration_seconds_count{route="rating"})", 2},
        {"tessaron_http_requests_in_flight", 0},
        {"tessaron_worker_queue_length", 0},
    };
    // Two list reads; the rating route has one 200 and one 401, and both count in its duration;
    // the missing card counts as a 404 under "cards".
    for (const auto& e : expected) EXPECT_EQ(Sample(text, e.series), e.value) << e.series << "\n" << text;
    // The pool-wait counter only has to be present; its value is not fixed.
    EXPECT_GE(Sample(text, "tessaron_db_pool_waits_total"), 0) << text;
    // The game id sent in the event and in the card path must not appear in any series.
    EXPECT_EQ(text.find("maze"), std::string::npos) << "routes never carry what was sent";
    EXPECT_EQ(api.Stop(), 0);
    testsupport::RemoveTree(dir);
}

TEST_F(ApiProcessTest, SigtermLetsTheRequestInFlightFinish) {
    const std::string dir = testsupport::MakeTempDir();
    testsupport::SigninProcess signin;
    auto started = WithSignin(dir, signin);
    ASSERT_TRUE(started && started->Running());
    apitest::ApiProcess& api = *started;
    const int port = api.Port();
    // A deletion waits on the sign-in server, held still, while the API server is told to stop.
    kill(signin.Pid(), SIGSTOP);
    Answer deleted;
    std::thread deletion(
        [&] { deleted = Send("DELETE", api.Base() + "account", apitest::AccessToken(*key_, "auth0|x")); });
    // A pause so the deletion reaches the API before it is told to stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    int status = -1;
    // Stop blocks in waitpid until the process ends, so it runs on its own thread while the test
    // checks the stopping server.
    std::thread stopping([&] { status = api.Stop(); });
    // It takes no new connection meanwhile.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        return util::Get("http://127.0.0.1:" + std::to_string(port) + "/healthz", 1000).status == 0;
    }));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // The sign-in server is resumed so the held deletion can finish and the process can exit.
    kill(signin.Pid(), SIGCONT);
    deletion.join();
    stopping.join();
    // A status other than 0 shows the held request got its answer before the process ended.
    EXPECT_NE(deleted.status, 0) << "the answer came before the process ended";
    EXPECT_EQ(status, 0);
    testsupport::RemoveTree(dir);
}

TEST_F(ApiProcessTest, ReadinessFailsOnceThePostgresDatabaseIsGone) {
    auto& cluster = testsupport::PostgresCluster::Shared();
    if (!cluster.Running()) GTEST_SKIP() << "no private PostgreSQL cluster: " << cluster.Why();
    const std::string database = cluster.NewDatabase("readiness");
    ASSERT_FALSE(database.empty());
    apitest::ApiProcess api(Options(database));
    ASSERT_TRUE(api.Running());
    const std::string root = "http://127.0.0.1:" + std::to_string(api.Port());
    EXPECT_EQ(util::Get(root + "/readyz", 5000).status, 200);
    // An admin connection to the cluster's "postgres" database, closed by PQfinish when the test
    // ends.
    std::unique_ptr<PGconn, void (*)(PGconn*)> admin(PQconnectdb(cluster.Url("postgres").c_str()), PQfinish);
    ASSERT_EQ(PQstatus(admin.get()), CONNECTION_OK);
    // WITH (FORCE) drops the database even though the API still holds connections to it.
    PGresult* dropped = PQexec(admin.get(), "DROP DATABASE readiness WITH (FORCE)");
    EXPECT_EQ(PQresultStatus(dropped), PGRES_COMMAND_OK) << PQerrorMessage(admin.get());
    PQclear(dropped);
    // A longer time limit, since the readiness check now runs against a database that is gone.
    util::Response ready = util::Get(root + "/readyz", 10000);
    EXPECT_EQ(ready.status, 503);
    EXPECT_EQ(Text(ready), "not ready: the database does not answer\n");
    // Health still answers 200 while readiness fails.
    EXPECT_EQ(util::Get(root + "/healthz", 5000).status, 200);
    EXPECT_EQ(api.Stop(), 0);
}
