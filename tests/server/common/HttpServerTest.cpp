/*
 * Tests the HTTP server over real loopback sockets. The fixture starts a server whose handler
 * echoes the request back, with special paths: one that throws, one that answers 429, and one that
 * blocks. A mutex and condition variable act as a gate, so a test can hold handlers inside the
 * blocking path, count them, and let them go. RawClient sends hand-written bytes that a normal
 * client library would never send. Further tests cover probes, metrics, shutdown, reading the
 * client address, the descriptor limit in a child process, and header and query decoding.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/common/HttpServer.h"
#include "server/common/MetricsServer.h"
#include "tests/support/TestEnv.h"
#include "util/Http.h"

namespace {

using server::HttpRequest;
using server::HttpResponse;

// A raw connection, for what an HTTP client library would never send.
class RawClient {
public:
    // from: the local address to connect from (any of 127.0.0.0/8 works on loopback).
    explicit RawClient(uint16_t port, const char* from = nullptr) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        // Binding to the given loopback address before connecting makes the server see the
        // connection as coming from that address. This lets one machine play several clients.
        if (from) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            (void)!bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
        }
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        // The 10-second receive time-out bounds every read, so a server that never closes the
        // connection cannot hang a test.
        timeval wait{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~RawClient() { close(fd_); }
    bool Connected() const { return connected_; }
    // MSG_NOSIGNAL makes a send to a connection the server has already closed return an error,
    // instead of raising SIGPIPE and ending the test process.
    void Send(const std::string& bytes) { (void)!send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the peer closes (or the receive time-out).
    std::string ReadAll() {
        std::string all;
        char chunk[4096];
        for (;;) {
            // The loop ends when the peer closes (0), on an error, or at the time-out (-1). An
            // empty result therefore means the connection was closed without an answer, or nothing
            // came within 10 s.
            ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            all.append(chunk, static_cast<size_t>(got));
        }
        return all;
    }
    std::string ReadSome() {
        char chunk[4096];
        // A single recv returns whatever has arrived of an answer on a kept-alive connection,
        // without waiting for a close.
        ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        return got > 0 ? std::string(chunk, static_cast<size_t>(got)) : "";
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class HttpServerTest : public ::testing::Test {
protected:
    // before: what to set on the server before it starts (probes, metrics).
    void Serve(server::HttpLimits limits = {}, const std::function<void(server::HttpServer&)>& before = {}) {
        // Every call is counted in calls_. Other paths, and the blocking path once the gate opens,
        // get 201 and a text of method, path, the decoded room value, peer, body size and any
        // x-test header. The answer also carries an extra X-Card-Sha header.
        server_ = std::make_unique<server::HttpServer>(
            [this](const HttpRequest& request) {
                ++calls_;
                if (request.path == "/throw") throw std::runtime_error("boom");
                if (request.path == "/limited") return HttpResponse::Json(429, "{}");
                if (request.path == "/block") {
                    // Under gate_, the handler counts itself in blocked_ and wakes Blocked, then
                    // waits until OpenGate sets open_.
                    std::unique_lock lock(gate_);
                    ++blocked_;
                    gateChanged_.notify_all();
                    gateChanged_.wait(lock, [this] { return open_; });
                }
                std::string echo = request.method + " " + request.path + " q=" + request.QueryValue("room") +
                                   " peer=" + request.peer + " body=" + std::to_string(request.body.size());
                if (const std::string* value = request.Header("x-test")) echo += " x-test=" + *value;
                HttpResponse response = HttpResponse::Text(201, echo);
                response.headers.emplace_back("X-Card-Sha", "abc");
                return response;
            },
            std::move(limits));
        // before runs ahead of Listen and Start, so probes and metrics are in place for the first
        // request.
        if (before) before(*server_);
        // Port 0 lets the system pick a free port, which Port() reads back for base_.
        ASSERT_EQ(server_->Listen("127.0.0.1", 0), "");
        server_->Start();
        base_ = "http://127.0.0.1:" + std::to_string(server_->Port());
    }
    // Lets the handlers waiting at /block go on.
    void OpenGate() {
        std::lock_guard lock(gate_);
        open_ = true;
        gateChanged_.notify_all();
    }
    bool Blocked(int count) {
        std::unique_lock lock(gate_);
        // True once count handlers are waiting at the gate; false after 10 s.
        return gateChanged_.wait_for(lock, std::chrono::seconds(10), [&] { return blocked_ >= count; });
    }
    void TearDown() override {
        // The gate opens before the server is destroyed, so no handler is left waiting at the
        // blocking path while the server goes.
        OpenGate();
        server_.reset();
    }

    std::mutex gate_;
    std::condition_variable gateChanged_;
    bool open_ = false;
    int blocked_ = 0;
    std::unique_ptr<server::HttpServer> server_;
    // Atomic because handlers run on the server's threads while the test reads the count.
    std::atomic<int> calls_{0};
    std::string base_;
};

TEST_F(HttpServerTest, HandsTheRequestToTheHandlerAndItsAnswerBack) {
    Serve();
    util::HeaderMap headers;
    std::string body(5000, 'x');  // large enough for the client to ask for "100 Continue"
    util::Response answer =
        util::Fetch("PUT", base_ + "/cards/one?room=a%20b+c&other=1", {"X-Test: Yes"}, &body, 5000, &headers);
    ASSERT_EQ(answer.error, "");
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(std::string(answer.body.begin(), answer.body.end()),
              "PUT /cards/one q=a b c peer=127.0.0.1 body=5000 x-test=Yes");
    EXPECT_EQ(headers["x-card-sha"], "abc");
}

TEST_F(HttpServerTest, KeepsTheConnectionForTheNextRequest) {
    Serve();
    RawClient client(server_->Port());
    ASSERT_TRUE(client.Connected());
    client.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    // ReadSome, not ReadAll: the connection stays open after the first answer, so ReadAll would
    // wait for the time-out.
    EXPECT_NE(client.ReadSome().find("GET /a"), std::string::npos);
    client.Send("GET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(client.ReadAll().find("GET /b"), std::string::npos);
}

TEST_F(HttpServerTest, RefusesOversizedHeadsAndBodiesWithoutCallingTheHandler) {
    server::HttpLimits limits;
    limits.maxHeadBytes = 1024;
    limits.maxBodyBytes = 100;
    // Rows: a head over 1024 bytes gets 431; Content-Length 101 against a limit of 100 gets 413
    // before any body is read; a chunk of 0x80 = 128 bytes gets 413 too; and /big with 1001 bytes
    // against its own bound of 1000 gets 413.
    limits.bodyLimit = [](const HttpRequest& head) -> size_t { return head.path == "/big" ? 1000 : 100; };
    Serve(limits);
    struct Case {
        const char* what;
        std::string request;
        const char* status;
    } cases[] = {
        {"head", "GET / HTTP/1.1\r\nHost: x\r\nX-Long: " + std::string(2000, 'a') + "\r\n\r\n", " 431 "},
        {"announced body", "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 101\r\n\r\n", " 413 "},
        {"chunked body",
         "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n80\r\n" + std::string(128, 'b') +
             "\r\n0\r\n\r\n",
         " 413 "},
        {"per-request bound", "POST /big HTTP/1.1\r\nHost: x\r\nContent-Length: 1001\r\n\r\n", " 413 "},
    };
    for (const auto& c : cases) {
        RawClient client(server_->Port());
        client.Send(c.request);
        std::string answer = client.ReadAll();
        EXPECT_NE(answer.find(c.status), std::string::npos) << c.what << ": " << answer;
    }
    // No refused request reached the handler, while a 1000-byte body to /big, exactly at its
    // bound, still gets through.
    EXPECT_EQ(calls_.load(), 0);
    std::string body(1000, 'z');
    EXPECT_EQ(util::Fetch("POST", base_ + "/big", {}, &body, 5000, nullptr).status, 201);
}

TEST_F(HttpServerTest, AHandlerThatThrowsAnswers500AndTheServerGoesOn) {
    Serve();
    EXPECT_EQ(util::Fetch("GET", base_ + "/throw", {}, nullptr, 5000, nullptr).status, 500);
    EXPECT_EQ(util::Fetch("GET", base_ + "/fine", {}, nullptr, 5000, nullptr).status, 201);
}

TEST_F(HttpServerTest, ClosesIdleConnectionsAndThoseOverTheCap) {
    server::HttpLimits limits;
    // Heads must arrive within 1 s, and at most two connections may be open at once.
    limits.headSeconds = 1;
    limits.maxConnections = 2;
    Serve(limits);
    RawClient first(server_->Port()), second(server_->Port());
    first.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(first.ReadSome().find("201"), std::string::npos);
    second.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(second.ReadSome().find("201"), std::string::npos);
    // Two are open: a third is closed before it is read.
    RawClient third(server_->Port());
    third.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    // The third connection is closed without any answer.
    EXPECT_EQ(third.ReadAll(), "");
    // Connections that stay silent are dropped after the idle time, and their places are free again.
    EXPECT_EQ(first.ReadAll(), "");
    EXPECT_EQ(second.ReadAll(), "");
    // With both places free again, a new connection is served.
    RawClient fourth(server_->Port());
    fourth.Send("GET /again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(fourth.ReadAll().find("GET /again"), std::string::npos);
}

TEST_F(HttpServerTest, StopEndsServingAndListenReportsWhatFailed) {
    Serve();
    uint16_t port = server_->Port();
    server::HttpServer other([](const HttpRequest&) { return HttpResponse(); }, {});
    // The port is still held by server_, so the second Listen reports a failure with the address
    // in its message.
    EXPECT_NE(other.Listen("127.0.0.1", port).find("cannot listen on 127.0.0.1:"), std::string::npos);
    EXPECT_EQ(other.Listen("not-an-address", 0), "not an IP address: not-an-address");
    std::thread stopper([this] { server_->Stop(); });
    stopper.join();
    // Status 0 means the client got no HTTP answer at all.
    EXPECT_EQ(util::Fetch("GET", base_ + "/", {}, nullptr, 2000, nullptr).status, 0);
}

TEST_F(HttpServerTest, RunBlocksUntilStop) {
    server::HttpServer blocking([](const HttpRequest&) { return HttpResponse::Text(200, "ok"); }, {});
    ASSERT_EQ(blocking.Listen("127.0.0.1", 0), "");
    std::atomic<bool> returned{false};
    std::thread runner([&] {
        blocking.Run();
        returned = true;
    });
    std::string url = "http://127.0.0.1:" + std::to_string(blocking.Port()) + "/";
    // Polls until the server answers. Run must still be blocking while it serves.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return util::Get(url, 2000).status == 200; }));
    EXPECT_FALSE(returned.load());
    blocking.Stop();
    runner.join();
    EXPECT_TRUE(returned.load());
}

TEST_F(HttpServerTest, AFullPoolAnswers503AtOnceAndTheIoGoesOn) {
    server::HttpLimits limits;
    limits.workers = 1;
    // One worker and no waiting line, so a second request while the first is held has nowhere to
    // go.
    limits.queueLength = 0;
    Serve(limits);
    std::thread running([&] { util::Fetch("GET", base_ + "/block", {}, nullptr, 20000, nullptr); });
    ASSERT_TRUE(Blocked(1));
    // The one worker is busy and nothing may wait: refused at once, while the handler still waits.
    util::HeaderMap headers;
    util::Response answer = util::Fetch("GET", base_ + "/next", {}, nullptr, 5000, &headers);
    EXPECT_EQ(answer.status, 503);
    // The 503 carries Retry-After 5, and calls_ is still 1, so only the held request reached the
    // handler.
    EXPECT_EQ(headers["retry-after"], "5");
    EXPECT_EQ(calls_.load(), 1);
    OpenGate();
    running.join();
    EXPECT_EQ(util::Fetch("GET", base_ + "/next", {}, nullptr, 5000, nullptr).status, 201);
}

TEST_F(HttpServerTest, RequestsThatWaitOnOtherServersHaveAPoolOfTheirOwn) {
    server::HttpLimits limits;
    limits.workers = 1;
    limits.outboundWorkers = 2;
    // Requests for the blocking path go to a separate pool of two. Both held requests fill it, and
    // the single ordinary worker still serves /other.
    limits.waitsOnOthers = [](const HttpRequest& head) { return head.path == "/block"; };
    Serve(limits);
    std::vector<std::thread> stuck;
    for (int i = 0; i < 2; ++i)
        stuck.emplace_back([&] { util::Fetch("GET", base_ + "/block", {}, nullptr, 20000, nullptr); });
    ASSERT_TRUE(Blocked(2));
    EXPECT_EQ(util::Fetch("GET", base_ + "/other", {}, nullptr, 5000, nullptr).status, 201);
    OpenGate();
    for (auto& thread : stuck) thread.join();
}

TEST_F(HttpServerTest, TheHeadCheckRefusesBeforeABodyByteIsRead) {
    server::HttpLimits limits;
    // The body limit of 1 MiB is far above every body here, so only the check and the budget of
    // 100000 bytes can refuse.
    limits.bodyLimit = [](const HttpRequest&) -> size_t { return 1 << 20; };
    limits.bodyBudget = 100000;
    std::atomic<int> checks{0};
    limits.checkHead = [&checks](const HttpRequest& head) -> std::optional<HttpResponse> {
        ++checks;
        if (!head.Header("Authorization")) return HttpResponse::Json(401, R"({"error":"sign in first"})");
        return std::nullopt;
    };
    Serve(limits);
    {
        // A client that waits for "100 Continue" hears the refusal instead, and the body is never read.
        RawClient client(server_->Port());
        client.Send("PUT /card HTTP/1.1\r\nHost: x\r\nContent-Length: 50000\r\nExpect: 100-continue\r\n\r\n");
        std::string answer = client.ReadAll();
        // The first 12 bytes are the status line's version and code.
        EXPECT_EQ(answer.substr(0, 12), "HTTP/1.1 401") << answer;
    }
    {
        // A client that sends the body anyway still gets the answer, not a reset connection.
        RawClient client(server_->Port());
        // 90000 bytes is within both the limit and the budget. The refusal must still arrive whole
        // while the body is being sent.
        client.Send("PUT /card HTTP/1.1\r\nHost: x\r\nContent-Length: 90000\r\n\r\n" +
                    std::string(90000, 'b'));
        EXPECT_EQ(client.ReadAll().substr(0, 12), "HTTP/1.1 401");
    }
    // Allowed by the check but past the budget for bodies in flight: 503, unread.
    RawClient over(server_->Port());
    // Content-Length 100001 is one byte past the budget of 100000, so the request is refused
    // before its body is read.
    over.Send("PUT /card HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer t\r\nContent-Length: 100001\r\n\r\n");
    EXPECT_EQ(over.ReadAll().substr(0, 12), "HTTP/1.1 503");
    EXPECT_EQ(calls_.load(), 0);
    // Allowed, and the budget given back after each request.
    std::string body(60000, 'z');
    // Three 60000-byte bodies sent one after another. Two held at once would need 120000 bytes,
    // over the budget, so the second and third pass only if each request's share is given back
    // when it ends.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            util::Fetch("PUT", base_ + "/card", {"Authorization: Bearer t"}, &body, 5000, nullptr).status,
            201);
}

TEST_F(HttpServerTest, OneAddressCannotHoldEveryPlaceNorHoldOneWithASlowHead) {
    server::HttpLimits limits;
    limits.maxConnectionsPerAddress = 2;
    limits.headSeconds = 1;
    Serve(limits);
    // Both connections come from the same second loopback address and fill its two places. second
    // sends only "G", so it holds a place with an unfinished head.
    RawClient first(server_->Port(), "127.0.0.2"), second(server_->Port(), "127.0.0.2");
    first.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_NE(first.ReadSome().find("201"), std::string::npos);
    second.Send("G");
    // The same address again is closed at once; another address is served.
    RawClient third(server_->Port(), "127.0.0.2");
    third.Send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(third.ReadAll(), "");
    RawClient other(server_->Port(), "127.0.0.3");
    other.Send("GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(other.ReadAll().find("201"), std::string::npos);
    // A head trickling in a byte at a time is cut off at the head's deadline all the same.
    const auto start = std::chrono::steady_clock::now();
    // 22 bytes at 100 ms each take about 2.2 s, past the 1 s head deadline even though bytes keep
    // coming. The loop stops after 4 s regardless.
    for (const char c : std::string("ET /slow HTTP/1.1\r\nX: ")) {
        second.Send(std::string(1, c));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(4)) break;
    }
    EXPECT_EQ(second.ReadAll(), "");
    EXPECT_EQ(first.ReadAll(), "");  // a kept-alive connection is not held longer
    // With first and second both dropped, the address has places again.
    RawClient again(server_->Port(), "127.0.0.2");
    again.Send("GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(again.ReadAll().find("201"), std::string::npos);
}

TEST_F(HttpServerTest, TheRealAddressHeaderIsBelievedOnlyFromTrustedProxies) {
    struct Case {
        const char* trusted;  // empty: the default
        const char* from;
        std::string header;
        const char* peer;
    } cases[] = {
        {"", "127.0.0.1", "X-Real-IP: 203.0.113.7\r\n", "203.0.113.7"},
        {"", "127.0.0.1", "", "127.0.0.1"},
        {"", "127.0.0.5", "X-Real-IP: 203.0.113.7\r\n", "127.0.0.5"},
        {"127.0.0.0/8", "127.0.0.5", "X-Real-IP: 203.0.113.7\r\n", "203.0.113.7"},
        {"10.0.0.0/8", "127.0.0.1", "X-Real-IP: 203.0.113.7\r\n", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        server::HttpLimits limits;
        limits.realIpHeader = "X-Real-IP";
        if (*c.trusted) {
            ASSERT_EQ(limits.trustedProxies.Parse(c.trusted), "");
        }
        // Each case replaces server_, destroying the previous server, so every case runs with its
        // own limits.
        Serve(limits);
        RawClient client(server_->Port(), c.from);
        client.Send("GET /a HTTP/1.1\r\nHost: x\r\n" + c.header + "Connection: close\r\n\r\n");
        // The trailing space keeps a longer address that begins with the expected one from
        // matching.
        EXPECT_NE(client.ReadAll().find(std::string("peer=") + c.peer + " "), std::string::npos)
            << c.trusted << " " << c.from << " " << c.header;
    }
}

std::string Body(const util::Response& response) {
    return std::string(response.body.begin(), response.body.end());
}

TEST_F(HttpServerTest, ProbesAnswerAheadOfTheHandlerAndReadinessSaysWhy) {
    std::mutex mutex;
    std::string notReady;
    Serve({}, [&](server::HttpServer& http) {
        http.SetProbes([&] {
            std::lock_guard lock(mutex);
            // An empty string means ready; any other text is the reason for not being ready. The
            // mutex is needed because the server calls this on its own threads while the loop
            // below changes it.
            return notReady;
        });
    });
    const struct {
        const char* path;
        const char* why;
        int status;
        const char* body;
    } cases[] = {
        {"/healthz", "", 200, "ok\n"},
        {"/readyz", "", 200, "ready\n"},
        {"/healthz", "the database does not answer", 200, "ok\n"},
        {"/readyz", "the database does not answer", 503, "not ready: the database does not answer\n"},
    };
    for (const auto& c : cases) {
        {
            std::lock_guard lock(mutex);
            notReady = c.why;
        }
        util::Response answer = util::Get(base_ + c.path, 5000);
        EXPECT_EQ(answer.status, c.status) << c.path << " " << c.why;
        EXPECT_EQ(Body(answer), c.body) << c.path << " " << c.why;
    }
    // Probe answers never reach the handler.
    EXPECT_EQ(calls_.load(), 0);
    // Only GET and HEAD are probes; other methods reach the program.
    const std::string body = "x";
    EXPECT_EQ(util::Fetch("POST", base_ + "/healthz", {}, &body, 5000, nullptr).status, 201);
    EXPECT_EQ(calls_.load(), 1);
}

// The value of the sample line that begins with series (name and labels), or -1.
double Sample(const std::string& text, const std::string& series) {
    std::istringstream lines(text);
    // The match needs the series followed by a space, so a series is not matched by a longer name
    // or label set that begins with it. For example, "a{b}" does not match the line "a{b} 3" only
    // by prefix luck; the space must follow directly.
    for (std::string line; std::getline(lines, line);) {
        if (line.compare(0, series.size() + 1, series + " ") == 0)
            return std::stod(line.substr(series.size() + 1));
    }
    return -1;
}

TEST_F(HttpServerTest, MetricsCountRequestsByRouteAndStatusOnTheirOwnAddress) {
    server::Metrics metrics;
    server::HttpLimits limits;
    limits.maxBodyBytes = 100;
    Serve(limits, [&](server::HttpServer& http) {
        http.SetProbes({});
        http.SetMetrics(metrics, [](const HttpRequest& request) {
            // Route label: "throw" for /throw, "echo" for every other path.
            return request.path == "/throw" ? std::string("throw") : std::string("echo");
        });
    });
    for (int i = 0; i < 3; ++i) EXPECT_EQ(util::Get(base_ + "/cards/" + std::to_string(i), 5000).status, 201);
    EXPECT_EQ(util::Get(base_ + "/throw", 5000).status, 500);
    EXPECT_EQ(util::Get(base_ + "/limited", 5000).status, 429);
    const std::string large(1000, 'x');
    // 1000 bytes against maxBodyBytes 100 gets 413, and it is still counted under the echo route.
    EXPECT_EQ(util::Fetch("PUT", base_ + "/cards/big", {}, &large, 5000, nullptr).status, 413);
    EXPECT_EQ(util::Get(base_ + "/healthz", 5000).status, 200);

    std::unique_ptr<server::HttpServer> metricsServer;
    ASSERT_EQ(server::ServeMetrics(metrics, "127.0.0.1", "0", metricsServer), "");
    const std::string url = "http://127.0.0.1:" + std::to_string(metricsServer->Port());
    util::HeaderMap headers;
    std::string text;
    // A request counts once its answer is written, which the client may see a moment before.
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        util::Response scraped = util::Fetch("GET", url + "/metrics", {}, nullptr, 5000, &headers);
        text = Body(scraped);
        return scraped.status == 200 && Sample(text, "tessaron_http_requests_in_flight") == 0;
    })) << text;
    EXPECT_EQ(headers["content-type"], "text/plain; version=0.0.4; charset=utf-8");
    const struct {
        const char* series;
        double value;
    } expected[] = {
        {R"(tessaron_http_requests_total{route="echo",status="201"})", 3},
        {R"(tessaron_http_requests_total{route="echo",status="413"})", 1},
        {R"(tessaron_http_requests_total{route="echo",status="429"})", 1},
        {R"(tessaron_http_requests_total{route="throw",status="500"})", 1},
        {R"(tessaron_http_request_duration_seconds_count{route="echo"})", 5},
        {R"(tessaron_http_request_duration_seconds_bucket{route="throw",le="+Inf"})", 1},
        {R"(tessaron_rate_limit_refusals_total{route="echo"})", 1},
        {"tessaron_http_requests_in_flight", 0},
        {"tessaron_worker_queue_length", 0},
        {"tessaron_db_pool_waits_total", 0},
    };
    for (const auto& e : expected) EXPECT_EQ(Sample(text, e.series), e.value) << e.series << "\n" << text;
    // Probes are not counted, and the program's address does not serve the metrics.
    EXPECT_EQ(text.find("healthz"), std::string::npos);
    EXPECT_EQ(util::Get(url + "/other", 5000).status, 404);
    // The main address has no metrics path, so the request reaches the echo handler.
    EXPECT_EQ(util::Get(base_ + "/metrics", 5000).status, 201);
    // The servers go before the metrics they count in.
    metricsServer.reset();
    server_.reset();
}

TEST_F(HttpServerTest, ShutdownLetsTheRequestInFlightFinishAndAcceptsNoMore) {
    Serve();
    const uint16_t port = server_->Port();
    util::Response answer;
    std::thread client([&] { answer = util::Get(base_ + "/block", 20000); });
    ASSERT_TRUE(Blocked(1));
    const auto start = std::chrono::steady_clock::now();
    std::thread stopper([&] { server_->Shutdown(10); });
    // Waits until a new connection is refused, which means Shutdown has closed the listener while
    // the held request is still in flight.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !RawClient(port).Connected(); }));
    // The request stays held for another 300 ms, so Shutdown cannot end early, and the answer must
    // still arrive afterwards.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    OpenGate();
    client.join();
    stopper.join();
    EXPECT_EQ(answer.status, 201);
    EXPECT_EQ(Body(answer), "GET /block q= peer=127.0.0.1 body=0");
    // Over as soon as nothing was in flight, long before its 10 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST(ClientAddressTest, TheListIsReadFromItsEndPastTheTrustedProxies) {
    server::TrustedProxies trusted;
    ASSERT_EQ(trusted.Parse("127.0.0.1, ::1, 10.0.0.0/8"), "");
    struct Case {
        std::string peer;
        const char* header;
        const char* client;
    } cases[] = {
        {"127.0.0.1", "198.51.100.1", "198.51.100.1"},
        {"127.0.0.1", "6.6.6.6, 198.51.100.1", "198.51.100.1"},   // the client's own claim comes first
        {"127.0.0.1", "198.51.100.1, 10.1.2.3", "198.51.100.1"},  // past a trusted hop
        {"127.0.0.1", "10.1.2.3", "10.1.2.3"},
        {"127.0.0.1", "not-an-address", "127.0.0.1"},
        {"127.0.0.1", "", "127.0.0.1"},
        {"127.0.0.1", "::ffff:198.51.100.1", "198.51.100.1"},
        {"::1", "2001:db8::1", "2001:db8::1"},
        {"198.51.100.9", "1.2.3.4", "198.51.100.9"},
        {"10.9.9.9", "1.2.3.4", "1.2.3.4"},
    };
    for (const Case& c : cases) {
        const std::string header = c.header;
        EXPECT_EQ(server::ClientAddress(c.peer, &header, trusted), c.client) << c.peer << " " << c.header;
    }
    // With no header at all, the peer is the client.
    EXPECT_EQ(server::ClientAddress("127.0.0.1", nullptr, trusted), "127.0.0.1");
    for (const char* bad : {"10.0.0.0/33", "nonsense", "::1/129", "1.2.3.4/"})
        EXPECT_NE(trusted.Parse(bad), "") << bad;
    EXPECT_TRUE(trusted.Trusts("10.200.0.1"));  // unchanged by the refused lists
    // The default list trusts the IPv6 loopback but not a 10.x address.
    EXPECT_FALSE(server::TrustedProxies().Trusts("10.200.0.1"));
    EXPECT_TRUE(server::TrustedProxies().Trusts("::1"));
}

// The process's CPU time in seconds, from /proc.
double CpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name in parentheses may contain spaces, so fields are counted from after the
    // last ')'. close+2 skips ") " to reach field 3.
    size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream fields(text.substr(close + 2));
    std::string field;
    long ticks = 0;
    // Fields 14 and 15 are the user and system CPU times in clock ticks. Their sum is divided by
    // the ticks per second.
    for (int i = 3; i <= 15 && fields >> field; ++i)
        if (i == 14 || i == 15) ticks += std::stol(field);
    return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

TEST(HttpServerDescriptorsTest, AtTheDescriptorLimitNewClientsAreClosedAndTheLoopDoesNotSpin) {
    int ports[2];
    ASSERT_EQ(pipe(ports), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A server with few descriptors, in a process of its own so the test's clients are not counted.
        rlimit low{48, 48};
        setrlimit(RLIMIT_NOFILE, &low);
        server::HttpServer limited([](const HttpRequest&) { return HttpResponse::Text(200, "ok"); }, {});
        // If Listen fails, the child exits without writing, so the parent's read gets no port and
        // the assertion fails.
        if (!limited.Listen("127.0.0.1", 0).empty()) _exit(1);
        limited.Start();
        uint16_t port = limited.Port();
        (void)!write(ports[1], &port, sizeof port);
        pause();
        _exit(0);
    }
    // The parent closes its write end, so if the child dies without writing, read returns 0
    // instead of blocking.
    close(ports[1]);
    uint16_t port = 0;
    ASSERT_EQ(read(ports[0], &port, sizeof port), static_cast<ssize_t>(sizeof port));
    close(ports[0]);
    std::vector<std::unique_ptr<RawClient>> filling;
    for (int i = 0; i < 60; ++i) filling.push_back(std::make_unique<RawClient>(port, "127.0.0.4"));
    // Gives the server time to accept as many of the 60 clients as it can.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Every descriptor taken: a newcomer is taken and closed, not left hanging, and the
    // accepting loop waits between tries instead of spinning.
    const double before = CpuSeconds(child);
    RawClient newcomer(port, "127.0.0.6");
    newcomer.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_EQ(newcomer.ReadAll(), "");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Less than 0.5 s of CPU over 2 s, which shows the loop waits between accept attempts.
    EXPECT_LT(CpuSeconds(child) - before, 0.5);
    // Places freed: served again.
    filling.clear();
    EXPECT_TRUE(testsupport::WaitUntil([&] {
        RawClient client(port, "127.0.0.6");
        client.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
        return client.ReadAll().find("200 OK") != std::string::npos;
    }));
    // SIGKILL ends the paused child, and waitpid collects it.
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

TEST(HttpRequestTest, HeadersByAnyCaseAndQueryValuesDecoded) {
    HttpRequest request;
    // Both names differ only in case. Header ignores case and returns the first one.
    request.headers = {{"Content-Type", "a"}, {"content-type", "b"}};
    // %41 decodes to "A". A malformed %2x and a truncated %4 are kept as written, + becomes a
    // space, and a key with no "=" reads as empty.
    request.query = "k=1&room=%41%2x&empty&plus=a+b&last=%4";
    ASSERT_NE(request.Header("CONTENT-TYPE"), nullptr);
    EXPECT_EQ(*request.Header("CONTENT-TYPE"), "a");
    EXPECT_EQ(request.Header("x"), nullptr);
    EXPECT_EQ(request.QueryValue("room"), "A%2x");
    EXPECT_EQ(request.QueryValue("empty"), "");
    EXPECT_EQ(request.QueryValue("plus"), "a b");
    EXPECT_EQ(request.QueryValue("last"), "%4");
    EXPECT_EQ(request.QueryValue("missing"), "");
}

}  // namespace
