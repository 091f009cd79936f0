#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "server/common/HttpServer.h"
#include "tests/support/TestEnv.h"
#include "util/Http.h"

namespace {

using server::HttpRequest;
using server::HttpResponse;

// A raw connection, for what an HTTP client library would never send.
class RawClient {
public:
    explicit RawClient(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        timeval wait{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~RawClient() { close(fd_); }
    bool Connected() const { return connected_; }
    void Send(const std::string& bytes) { (void)!send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Everything until the peer closes (or the receive time-out).
    std::string ReadAll() {
        std::string all;
        char chunk[4096];
        for (;;) {
            ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
            if (got <= 0) break;
            all.append(chunk, static_cast<size_t>(got));
        }
        return all;
    }
    std::string ReadSome() {
        char chunk[4096];
        ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        return got > 0 ? std::string(chunk, static_cast<size_t>(got)) : "";
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

class HttpServerTest : public ::testing::Test {
protected:
    void Serve(server::HttpLimits limits = {}) {
        server_ = std::make_unique<server::HttpServer>(
            [this](const HttpRequest& request) {
                ++calls_;
                if (request.path == "/throw") throw std::runtime_error("boom");
                std::string echo = request.method + " " + request.path + " q=" + request.QueryValue("room") +
                                   " peer=" + request.peer + " body=" + std::to_string(request.body.size());
                if (const std::string* value = request.Header("x-test")) echo += " x-test=" + *value;
                HttpResponse response = HttpResponse::Text(201, echo);
                response.headers.emplace_back("X-Card-Sha", "abc");
                return response;
            },
            std::move(limits));
        ASSERT_EQ(server_->Listen("127.0.0.1", 0), "");
        server_->Start();
        base_ = "http://127.0.0.1:" + std::to_string(server_->Port());
    }
    std::unique_ptr<server::HttpServer> server_;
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
    EXPECT_NE(client.ReadSome().find("GET /a"), std::string::npos);
    client.Send("GET /b HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(client.ReadAll().find("GET /b"), std::string::npos);
}

TEST_F(HttpServerTest, RefusesOversizedHeadsAndBodiesWithoutCallingTheHandler) {
    server::HttpLimits limits;
    limits.maxHeadBytes = 1024;
    limits.maxBodyBytes = 100;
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
    limits.idleSeconds = 1;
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
    EXPECT_EQ(third.ReadAll(), "");
    // Connections that stay silent are dropped after the idle time, and their places are free again.
    EXPECT_EQ(first.ReadAll(), "");
    EXPECT_EQ(second.ReadAll(), "");
    RawClient fourth(server_->Port());
    fourth.Send("GET /again HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    EXPECT_NE(fourth.ReadAll().find("GET /again"), std::string::npos);
}

TEST_F(HttpServerTest, StopEndsServingAndListenReportsWhatFailed) {
    Serve();
    uint16_t port = server_->Port();
    server::HttpServer other([](const HttpRequest&) { return HttpResponse(); }, {});
    EXPECT_NE(other.Listen("127.0.0.1", port).find("cannot listen on 127.0.0.1:"), std::string::npos);
    EXPECT_EQ(other.Listen("not-an-address", 0), "not an IP address: not-an-address");
    std::thread stopper([this] { server_->Stop(); });
    stopper.join();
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
    ASSERT_TRUE(testsupport::WaitUntil([&] { return util::Get(url, 2000).status == 200; }));
    EXPECT_FALSE(returned.load());
    blocking.Stop();
    runner.join();
    EXPECT_TRUE(returned.load());
}

TEST(HttpRequestTest, HeadersByAnyCaseAndQueryValuesDecoded) {
    HttpRequest request;
    request.headers = {{"Content-Type", "a"}, {"content-type", "b"}};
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
