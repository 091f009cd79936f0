#include "server/common/HttpServer.h"

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "server/common/ServerLog.h"

namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

bool SameName(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
                   HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

const std::string* HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (SameName(key, name)) return &value;
    return nullptr;
}

std::string HttpRequest::QueryValue(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        size_t end = rest.find('&');
        std::string_view pair = rest.substr(0, end);
        size_t equals = pair.find('=');
        std::string_view key = pair.substr(0, equals);
        if (PercentDecode(key) == name)
            return equals == std::string_view::npos ? "" : PercentDecode(pair.substr(equals + 1));
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
    return "";
}

HttpResponse HttpResponse::Json(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "application/json");
    response.body = std::move(body);
    return response;
}

HttpResponse HttpResponse::Text(int status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
    response.body = std::move(body);
    return response;
}

// Members are destroyed in reverse order: the io_context goes first, and with it every pending
// connection, while the handler, the limits and the counter they use still exist.
struct HttpServer::State {
    HttpHandler handler;
    HttpLimits limits;
    std::atomic<int> connections{0};
    std::vector<std::thread> threads;
    std::mutex stopMutex;
    std::condition_variable stoppedChanged;
    bool started = false;
    bool stopped = false;
    asio::io_context io;
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor{io};
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(tcp::socket socket, HttpHandler& handler, const HttpLimits& limits,
               std::atomic<int>& connections)
        : stream_(std::move(socket)), handler_(handler), limits_(limits), connections_(connections) {
        beast::error_code error;
        auto endpoint = stream_.socket().remote_endpoint(error);
        if (!error) peer_ = endpoint.address().to_string();
    }
    ~Connection() { connections_.fetch_sub(1); }

    void Start() {
        asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
    }

private:
    void ReadHead() {
        parser_.emplace();
        parser_->header_limit(static_cast<uint32_t>(limits_.maxHeadBytes));
        // The bound depends on the head (bodyLimit), so it is set once the head is known.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(std::chrono::seconds(limits_.idleSeconds));
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code error, size_t) { self->OnHead(error); });
    }

    void OnHead(beast::error_code error) {
        if (error == http::error::header_limit) return Refuse(431, "request header too large");
        if (error == http::error::body_limit) return Refuse(413, "request body too large");
        if (error == http::error::end_of_stream || error) return Close();
        const auto& head = parser_->get();
        request_ = HttpRequest();
        request_.method = std::string(head.method_string());
        std::string_view target(head.target().data(), head.target().size());
        size_t question = target.find('?');
        request_.path = std::string(target.substr(0, question));
        if (question != std::string_view::npos) request_.query = std::string(target.substr(question + 1));
        for (const auto& field : head)
            request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        request_.peer = peer_;
        keepAlive_ = head.keep_alive();

        size_t limit = limits_.bodyLimit ? limits_.bodyLimit(request_) : limits_.maxBodyBytes;
        if (auto length = parser_->content_length(); length && *length > limit)
            return Refuse(413, "request body too large");
        parser_->body_limit(limit);
        const std::string* expect = request_.Header("Expect");
        if (expect && SameName(*expect, "100-continue")) {
            // Clients that wait for this before sending a body would otherwise stall a second.
            auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
            asio::async_write(stream_, asio::buffer(*interim),
                              [self = shared_from_this(), interim](beast::error_code error, size_t) {
                                  if (error) return self->Close();
                                  self->ReadBody();
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        stream_.expires_after(std::chrono::seconds(limits_.idleSeconds));
        http::async_read(
            stream_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code error, size_t) { self->OnBody(error); });
    }

    void OnBody(beast::error_code error) {
        if (error == http::error::body_limit) return Refuse(413, "request body too large");
        if (error) return Close();
        request_.body = parser_->release().body();
        HttpResponse answer;
        try {
            answer = handler_(request_);
        } catch (const std::exception& failure) {
            LogLine(std::string("handler failed: ") + failure.what());
            answer = HttpResponse::Json(500, R"({"error":"internal error"})");
        } catch (...) {
            answer = HttpResponse::Json(500, R"({"error":"internal error"})");
        }
        Send(std::move(answer), keepAlive_);
    }

    // Answers and closes: the rest of the request is never read.
    void Refuse(int status, const char* why) {
        Send(HttpResponse::Json(status, std::string(R"({"error":")") + why + "\"}"), false);
    }

    void Send(HttpResponse answer, bool keepAlive) {
        auto response = std::make_shared<http::response<http::string_body>>();
        response->version(11);
        response->result(static_cast<unsigned>(answer.status));
        for (auto& [name, value] : answer.headers) response->insert(name, value);
        response->set(http::field::server, "Tessaron");
        response->body() = std::move(answer.body);
        response->keep_alive(keepAlive);
        response->prepare_payload();
        stream_.expires_after(std::chrono::seconds(limits_.idleSeconds));
        http::async_write(stream_, *response,
                          [self = shared_from_this(), response, keepAlive](beast::error_code error, size_t) {
                              if (error || !keepAlive) return self->Close();
                              self->ReadHead();
                          });
    }

    void Close() {
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.close();
    }

    beast::tcp_stream stream_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    bool keepAlive_ = false;
    std::string peer_;
    HttpHandler& handler_;
    const HttpLimits& limits_;
    std::atomic<int>& connections_;
};

void Accept(HttpServer::State* state) {
    state->acceptor.async_accept(
        asio::make_strand(state->io), [state](beast::error_code error, tcp::socket socket) {
            if (error == asio::error::operation_aborted || !state->acceptor.is_open()) return;
            if (!error) {
                // Over the cap a connection is closed at once, so a flood cannot take every descriptor.
                if (state->connections.fetch_add(1) >= state->limits.maxConnections) {
                    state->connections.fetch_sub(1);
                    beast::error_code ignored;
                    socket.close(ignored);
                } else {
                    std::make_shared<Connection>(std::move(socket), state->handler, state->limits,
                                                 state->connections)
                        ->Start();
                }
            }
            Accept(state);
        });
}

}  // namespace

HttpServer::HttpServer(HttpHandler handler, HttpLimits limits) : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    state_->limits = std::move(limits);
    if (state_->limits.threads < 1) state_->limits.threads = 1;
}

HttpServer::~HttpServer() {
    Stop();
}

std::string HttpServer::Listen(const std::string& address, uint16_t port) {
    beast::error_code error;
    auto ip = asio::ip::make_address(address, error);
    if (error) return "not an IP address: " + address;
    tcp::endpoint endpoint(ip, port);
    auto& acceptor = state_->acceptor;
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(asio::socket_base::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        beast::error_code ignored;
        acceptor.close(ignored);
        return "cannot listen on " + address + ":" + std::to_string(port) + ": " + error.message();
    }
    return "";
}

uint16_t HttpServer::Port() const {
    beast::error_code error;
    auto endpoint = state_->acceptor.local_endpoint(error);
    return error ? 0 : endpoint.port();
}

void HttpServer::Start() {
    std::lock_guard lock(state_->stopMutex);
    if (state_->started || state_->stopped) return;
    state_->started = true;
    state_->work.emplace(state_->io.get_executor());
    Accept(state_.get());
    for (int i = 0; i < state_->limits.threads; ++i)
        state_->threads.emplace_back([state = state_.get()] { state->io.run(); });
}

void HttpServer::Run() {
    Start();
    std::unique_lock lock(state_->stopMutex);
    state_->stoppedChanged.wait(lock, [this] { return state_->stopped; });
}

void HttpServer::Stop() {
    std::lock_guard lock(state_->stopMutex);
    if (state_->stopped) return;
    state_->stopped = true;
    state_->work.reset();
    state_->io.stop();
    for (auto& thread : state_->threads) thread.join();
    state_->threads.clear();
    // No thread runs the connections any more: the listener closes here, the connections with the server.
    beast::error_code ignored;
    state_->acceptor.close(ignored);
    state_->stoppedChanged.notify_all();
}

void WaitForStopSignal() {
    asio::io_context io;
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([](beast::error_code, int) {});
    io.run();
}

}  // namespace server
