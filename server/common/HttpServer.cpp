/*
 * Serves HTTP/1.1, plain or TLS, on Boost.Asio. Accept takes connections under a total cap and a
 * per-address cap, and each becomes a Connection on its own strand. The Connection reads head and
 * body under size and time limits, runs the handler on a WorkerPool, writes the answer, and then
 * reads the next request or closes. State is owned by HttpServer and is reached through raw
 * pointers in the io callbacks. Start creates the pools and io threads, Shutdown drains, and Stop
 * joins the threads; the io_context then ends the connections still open when State goes.
 */
#include "server/common/HttpServer.h"

#include <pthread.h>
#include <signal.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

// Boost 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <atomic>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <unordered_map>

#include "server/common/Metrics.h"
#include "server/common/ServerLog.h"
#include "server/common/WebSocketHook.h"
#include "server/common/WorkerPool.h"
namespace server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Connections open, in all and per client address. Shared with the slots, which an upgraded
// WebSocket may keep a little past the server's own state.
struct Counters {
    // Counts every admitted connection; Admit adds to it and the Slot's destructor takes it back.
    std::atomic<int> total{0};
    std::atomic<int> webSockets{0};  // connections handed over as WebSockets
    // Zero or less means no per-address cap.
    int perAddressMax = 0;
    std::mutex mutex;
    std::unordered_map<std::string, int> perAddress;

    bool Take(const std::string& address) {
        std::lock_guard lock(mutex);
        // operator[] creates a zero entry for a new address, and Give erases an entry once its
        // count falls to zero, so the map holds only addresses with open connections.
        int& count = perAddress[address];
        if (perAddressMax > 0 && count >= perAddressMax) {
            if (count == 0) perAddress.erase(address);
            return false;
        }
        ++count;
        return true;
    }
    void Give(const std::string& address) {
        std::lock_guard lock(mutex);
        auto found = perAddress.find(address);
        if (found != perAddress.end() && --found->second <= 0) perAddress.erase(found);
    }
};

// One connection's place under the caps; counted per address once its address is known.
class Slot {
public:
    // Holding the counters through a shared pointer lets a Slot kept by a WebSocket give its
    // counts back even after State is gone.
    explicit Slot(std::shared_ptr<Counters> counters) : counters_(std::move(counters)) {}
    // Gives back each count it holds: its address, its WebSocket mark, and the total that Admit
    // took before the Slot was made.
    ~Slot() {
        if (!address_.empty()) counters_->Give(address_);
        if (webSocket_) counters_->webSockets.fetch_sub(1);
        counters_->total.fetch_sub(1);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
    // Counts the connection under this address instead; false (nothing changed) when that
    // address has no place left.
    bool MoveTo(const std::string& address) {
        // The new place is taken before the old one is given back, so a refused move leaves the
        // connection counted where it was.
        if (address == address_) return true;
        if (!counters_->Take(address)) return false;
        if (!address_.empty()) counters_->Give(address_);
        address_ = address;
        return true;
    }
    void BecomeWebSocket() {
        if (!webSocket_) counters_->webSockets.fetch_add(1);
        webSocket_ = true;
    }

private:
    std::shared_ptr<Counters> counters_;
    std::string address_;
    bool webSocket_ = false;
};

HttpResponse Busy(const char* why) {
    HttpResponse response = HttpResponse::Json(503, std::string(R"({"error":")") + why + "\"}");
    // Retry-After: 5 asks the client to come back in five seconds.
    response.headers.emplace_back("Retry-After", "5");
    return response;
}

constexpr char kPoolFull[] = "the server is busy, please try again shortly";
// How long a refused connection's remaining input is read and dropped before closing.
constexpr int kLingerSeconds = 2;
// The pause after running out of descriptors before accepting again.
constexpr int kAcceptPauseMs = 100;

}  // namespace

// Members are destroyed in reverse order: the io_context goes first, and with it every pending
// connection, while the handler, the limits, the pools and the counters they use still exist.
struct HttpServer::State {
    HttpHandler handler;
    HttpLimits limits;
    std::shared_ptr<Counters> counters = std::make_shared<Counters>();
    // Bytes reserved for request bodies across all connections, held against limits.bodyBudget.
    std::atomic<size_t> bodyBytes{0};
    std::unique_ptr<WorkerPool> workers, outbound;
    std::optional<WebSocketHook> hook;
    std::function<std::string()> readiness;
    bool probes = false;
    Metrics* metrics = nullptr;
    std::function<std::string(const HttpRequest&)> routeOf;
    std::atomic<bool> draining{false};
    std::atomic<int> inFlight{0};  // requests read and not yet answered
    std::vector<std::pair<int, std::function<void()>>> ticks;
    std::vector<std::thread> threads;
    std::mutex stopMutex;
    std::condition_variable stoppedChanged;
    bool started = false;
    bool stopped = false;
    // A descriptor held open on /dev/null, given up by ShedOne when the descriptor limit is hit.
    int spareDescriptor = -1;
    bool useTls = false;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    asio::io_context io;
    // Keeps io.run from returning while nothing is pending; Stop resets it.
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    tcp::acceptor acceptor{io};
    asio::steady_timer acceptPause{io};
    std::vector<std::unique_ptr<asio::steady_timer>> timers;

    bool TakeBody(size_t bytes) {
        size_t used = bodyBytes.load();
        do {
            // The compare-and-swap loop keeps concurrent reservations from passing the budget
            // together, and the second test catches size_t wraparound. With a 64 MiB budget and 60
            // MiB in use, an 8 MiB body is refused.
            if (used + bytes > limits.bodyBudget || used + bytes < used) return false;
        } while (!bodyBytes.compare_exchange_weak(used, used + bytes));
        return true;
    }
};

namespace {

// One client connection, over TCP or TLS: heads and bodies read here under the limits, the
// handler run on a worker, the answer written back; or handed over as a WebSocket.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
    static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

public:
    Connection(Stream stream, HttpServer::State& state, std::shared_ptr<Slot> slot, std::string peer,
               bool viaProxy)
        : stream_(std::move(stream)),
          state_(state),
          limits_(state.limits),
          slot_(std::move(slot)),
          peer_(std::move(peer)),
          viaProxy_(viaProxy) {}
    ~Connection() {
        GiveBody();
        // Finished acts only for a request that was begun and not yet answered, so a connection
        // dropped in between is recorded as 499; otherwise this does nothing.
        Finished(499);  // the client went before its answer
    }

    void Start() {
        // Dispatching onto the connection's strand makes everything afterwards run there, one
        // callback at a time.
        asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->Begin(); });
    }

private:
    auto& Socket() { return beast::get_lowest_layer(stream_); }

    void Begin() {
        if constexpr (kTls) {
            // The TLS handshake shares the head's deadline.
            Socket().expires_after(std::chrono::seconds(limits_.headSeconds));
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code error) {
                                        if (error) return self->Close();
                                        self->ReadHead();
                                    });
        } else {
            ReadHead();
        }
    }

    void ReadHead() {
        request_ = HttpRequest();
        // Each request on a kept-alive connection gets a fresh parser, while buffer_ keeps any
        // bytes already read past the last request.
        parser_.emplace();
        parser_->header_limit(static_cast<uint32_t>(limits_.maxHeadBytes));
        // The bound depends on the head (bodyLimit), so it is set once the head is known.
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        // One deadline for the whole head: a client sending a byte now and then cannot hold a place.
        Socket().expires_after(std::chrono::seconds(limits_.headSeconds));
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](beast::error_code error, size_t) { self->OnHead(error); });
    }

    void OnHead(beast::error_code error) {
        // A head over maxHeadBytes is answered with 431 and the connection closes.
        if (error == http::error::header_limit)
            return Refuse(HttpResponse::Json(431, R"({"error":"request header too large"})"));
        if (error) return Close();
        const auto& head = parser_->get();
        request_ = HttpRequest();
        request_.method = std::string(head.method_string());
        std::string_view target(head.target().data(), head.target().size());
        size_t question = target.find('?');
        request_.path = std::string(target.substr(0, question));
        if (question != std::string_view::npos) request_.query = std::string(target.substr(question + 1));
        for (const auto& field : head)
            request_.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        // Behind a trusted proxy the address comes from the header, and peer_ stays the proxy's
        // own.
        request_.peer =
            viaProxy_ ? ClientAddress(peer_, request_.Header(limits_.realIpHeader), limits_.trustedProxies)
                      : peer_;
        keepAlive_ = head.keep_alive();
        // Counting starts before the per-address check, so the 429 below is recorded too.
        Begun();
        // The connection moves from the proxy's count to the named client's, and is refused when
        // that client already has its maximum open.
        if (viaProxy_ && !slot_->MoveTo(request_.peer)) {
            return Refuse(HttpResponse::Json(429, R"({"error":"too many connections from this address"})"));
        }

        // Upgrades are checked before any body is read; without a hook, an upgrade request is
        // served as plain HTTP.
        if (state_.hook && beast::websocket::is_upgrade(head)) return Upgrade();
        // is_done right after the head means there is no body, as for most GETs.
        if (parser_->is_done()) return Dispatch();

        size_t limit = limits_.bodyLimit ? limits_.bodyLimit(request_) : limits_.maxBodyBytes;
        auto length = parser_->content_length();
        // A declared length over the limit is refused before any body byte is read; a chunked body
        // is stopped by body_limit while reading.
        if (length && *length > limit)
            return Refuse(HttpResponse::Json(413, R"({"error":"request body too large"})"));
        parser_->body_limit(limit);
        if (!limits_.checkHead) return AllowBody();
        // The check may wait (a token's keys): on a worker, then back here.
        bool posted = state_.workers->Post([self = this->shared_from_this()] {
            std::optional<HttpResponse> refusal;
            try {
                refusal = self->limits_.checkHead(self->request_);
            } catch (const std::exception& failure) {
                LogLine(std::string("head check failed: ") + failure.what());
                refusal = HttpResponse::Json(500, R"({"error":"internal error"})");
            }
            asio::post(self->stream_.get_executor(), [self, refusal = std::move(refusal)]() mutable {
                if (refusal) return self->Refuse(std::move(*refusal));
                self->AllowBody();
            });
        });
        // A full queue is answered with a 503 and Retry-After.
        if (!posted) Refuse(Busy(kPoolFull));
    }

    // The body is allowed: it is read if the budget for bodies in flight has room for it.
    void AllowBody() {
        auto length = parser_->content_length();
        // Reserves the declared length, or else the most a chunked body may reach: with no
        // Content-Length and bodyLimit giving 1 MiB, 1 MiB is reserved.
        const size_t bytes = length              ? static_cast<size_t>(*length)
                             : limits_.bodyLimit ? limits_.bodyLimit(request_)
                                                 : limits_.maxBodyBytes;
        if (!state_.TakeBody(bytes)) return Refuse(Busy(kPoolFull));
        bodyBytes_ = bytes;
        Continue();
    }

    void Continue() {
        const std::string* expect = request_.Header("Expect");
        if (expect && SameName(*expect, "100-continue")) {
            // Clients that wait for this before sending a body would otherwise stall a second.
            auto interim = std::make_shared<std::string>("HTTP/1.1 100 Continue\r\n\r\n");
            Socket().expires_after(std::chrono::seconds(limits_.idleSeconds));
            asio::async_write(stream_, asio::buffer(*interim),
                              [self = this->shared_from_this(), interim](beast::error_code error, size_t) {
                                  if (error) return self->Close();
                                  self->ReadBody();
                              });
            return;
        }
        ReadBody();
    }

    void ReadBody() {
        Socket().expires_after(std::chrono::seconds(limits_.idleSeconds));
        http::async_read(
            stream_, buffer_, *parser_, [self = this->shared_from_this()](beast::error_code error, size_t) {
                if (error == http::error::body_limit)
                    return self->Refuse(HttpResponse::Json(413, R"({"error":"request body too large"})"));
                if (error) return self->Close();
                self->request_.body = self->parser_->release().body();
                self->Dispatch();
            });
    }

    bool IsProbe() const {
        // Only when SetProbes was called, and only for GET or HEAD on the two probe paths.
        return state_.probes && (request_.method == "GET" || request_.method == "HEAD") &&
               (request_.path == "/healthz" || request_.path == "/readyz");
    }

    // Probes come often and say nothing of the program's work: answered here, not counted.
    void Probe() {
        probe_ = true;
        // /healthz needs no worker; /readyz runs readiness on a worker, and a full pool answers
        // 503.
        if (request_.path == "/healthz") return Answered(HttpResponse::Text(200, "ok\n"));
        bool posted = state_.workers->Post([self = this->shared_from_this()] {
            std::string why;
            // While draining, the server reports "stopping" as not ready without calling
            // readiness.
            if (self->state_.draining.load()) {
                why = "stopping";
            } else if (self->state_.readiness) {
                try {
                    why = self->state_.readiness();
                } catch (const std::exception& failure) {
                    why = failure.what();
                }
            }
            HttpResponse answer = why.empty() ? HttpResponse::Text(200, "ready\n")
                                              : HttpResponse::Text(503, "not ready: " + why + "\n");
            asio::post(self->stream_.get_executor(),
                       [self, answer = std::move(answer)]() mutable { self->Answered(std::move(answer)); });
        });
        if (!posted) Answered(Busy(kPoolFull));
    }

    void Dispatch() {
        if (IsProbe()) return Probe();
        WorkerPool& pool =
            limits_.waitsOnOthers && limits_.waitsOnOthers(request_) ? *state_.outbound : *state_.workers;
        bool posted = pool.Post([self = this->shared_from_this()] {
            HttpResponse answer;
            try {
                answer = self->state_.handler(self->request_);
            } catch (const std::exception& failure) {
                LogLine(std::string("handler failed: ") + failure.what());
                answer = HttpResponse::Json(500, R"({"error":"internal error"})");
            } catch (...) {
                answer = HttpResponse::Json(500, R"({"error":"internal error"})");
            }
            asio::post(self->stream_.get_executor(),
                       [self, answer = std::move(answer)]() mutable { self->Answered(std::move(answer)); });
        });
        if (!posted) Answered(Busy(kPoolFull));
    }

    void Answered(HttpResponse answer) {
        // The body and its reservation go as soon as the answer exists, not when it is written.
        request_.body = std::string();
        GiveBody();
        Send(std::move(answer), keepAlive_, false);
    }

    void Upgrade() {
        std::optional<HttpResponse> refusal;
        // The hook's check may refuse the upgrade with its own answer, which is sent before
        // closing.
        if (state_.hook->check) refusal = state_.hook->check(request_);
        if (refusal) return Refuse(std::move(*refusal));
        UpgradeRequest request = parser_->release();
        // Dropping the head deadline keeps the timer from closing the stream after it is handed
        // over.
        Socket().expires_never();
        // The slot goes with the stream, so the connection stays counted per address and as a
        // WebSocket until the other side lets it go; the request is recorded as 101.
        slot_->BecomeWebSocket();
        Finished(101);
        if constexpr (kTls) {
            // When the hook has no function for this stream type, the stream is not moved and
            // closes when the Connection goes.
            if (state_.hook->tls)
                state_.hook->tls(std::move(stream_), std::move(request), slot_, request_.peer);
        } else {
            if (state_.hook->plain)
                state_.hook->plain(std::move(stream_), std::move(request), slot_, request_.peer);
        }
    }

    // Answers and closes without reading the rest of the request.
    void Refuse(HttpResponse answer) {
        GiveBody();
        // A refusal always closes: keep-alive is off and unread is set, so Write ends in Linger.
        Send(std::move(answer), false, true);
    }

    void Send(HttpResponse answer, bool keepAlive, bool unread) {
        // A stopping server lets every connection go once it has its answer.
        if (state_.draining.load()) keepAlive = false;
        // A shared body is written through a span over the handler's bytes; the write callback
        // holds the pointer as hold, keeping those bytes alive until the write ends.
        if (answer.sharedBody) {
            auto response = std::make_shared<http::response<http::span_body<const char>>>();
            const std::string& bytes = *answer.sharedBody;
            response->body() = {bytes.data(), bytes.size()};
            return Write(std::move(response), std::move(answer), keepAlive, unread);
        }
        auto response = std::make_shared<http::response<http::string_body>>();
        response->body() = std::move(answer.body);
        Write(std::move(response), std::move(answer), keepAlive, unread);
    }

    template <class Body>
    void Write(std::shared_ptr<http::response<Body>> response, HttpResponse answer, bool keepAlive,
               bool unread) {
        response->version(11);
        response->result(static_cast<unsigned>(answer.status));
        for (auto& [name, value] : answer.headers) response->insert(name, value);
        // set replaces any Server header the handler gave.
        response->set(http::field::server, limits_.serverName);
        response->keep_alive(keepAlive);
        // prepare_payload sets Content-Length from the full body before a HEAD answer drops it.
        response->prepare_payload();
        // A HEAD answer says how long the body would be, without it.
        if (request_.method == "HEAD") response->body() = {};
        Socket().expires_after(std::chrono::seconds(limits_.idleSeconds));
        http::async_write(stream_, *response,
                          [self = this->shared_from_this(), response, hold = std::move(answer.sharedBody),
                           keepAlive, unread, status = answer.status](beast::error_code error, size_t) {
                              // The request is recorded once the write ends, with or without
                              // error; then the connection closes, lingers, or reads the next
                              // head.
                              self->Finished(status);
                              if (error) return self->Close();
                              if (unread) return self->Linger();
                              if (!keepAlive) return self->Close();
                              self->ReadHead();
                          });
    }

    // The client may still be sending what was refused: closing at once would reset the
    // connection and lose the answer, so the rest is read and dropped for a short while.
    void Linger() {
        beast::error_code ignored;
        Socket().socket().shutdown(tcp::socket::shutdown_send, ignored);
        Socket().expires_after(std::chrono::seconds(kLingerSeconds));
        Drain();
    }

    void Drain() {
        // The 16 KiB buffer is made on the first pass and reused, and what is read is discarded.
        // The deadline set in Linger, or the client's close, ends the loop with an error.
        if (drain_.empty()) drain_.resize(16 * 1024);
        Socket().async_read_some(asio::buffer(drain_),
                                 [self = this->shared_from_this()](beast::error_code error, size_t) {
                                     if (error) return self->Close();
                                     self->Drain();
                                 });
    }

    void Close() {
        beast::error_code ignored;
        Socket().socket().shutdown(tcp::socket::shutdown_send, ignored);
        Socket().close();
    }

    // A request's head is in: it counts as in flight until its answer is written.
    void Begun() {
        // counted_ makes each request count once in flight, matched by exactly one decrement in
        // Finished.
        if (counted_) return;
        counted_ = true;
        probe_ = false;
        begun_ = std::chrono::steady_clock::now();
        state_.inFlight.fetch_add(1);
        if (state_.metrics) state_.metrics->InFlight().Increment();
    }

    void Finished(int status) {
        // Finished runs after every write and in the destructor; only the first call after Begun
        // counts.
        if (!counted_) return;
        counted_ = false;
        state_.inFlight.fetch_sub(1);
        if (!state_.metrics) return;
        state_.metrics->InFlight().Decrement();
        // Probes are counted in flight but left out of the per-route answers.
        if (probe_) return;
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - begun_;
        // Without routeOf, every request is recorded under "other".
        state_.metrics->Answered(state_.routeOf ? state_.routeOf(request_) : "other", status, took.count());
    }

    void GiveBody() {
        if (bodyBytes_ == 0) return;
        state_.bodyBytes.fetch_sub(bodyBytes_);
        bodyBytes_ = 0;
    }

    Stream stream_;
    HttpServer::State& state_;
    const HttpLimits& limits_;
    std::shared_ptr<Slot> slot_;
    std::string peer_;
    bool viaProxy_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    bool keepAlive_ = false;
    size_t bodyBytes_ = 0;
    std::vector<char> drain_;
    bool counted_ = false;  // Begun and not yet Finished
    bool probe_ = false;
    std::chrono::steady_clock::time_point begun_;
};

void Accept(HttpServer::State* state);

// At the descriptor limit the pending connection cannot be taken, and the listener would report
// it again at once: the spare descriptor makes room to take it and close it, then accepting
// pauses a moment so the loop does not spin.
void ShedOne(HttpServer::State* state) {
    if (state->spareDescriptor >= 0) {
        ::close(state->spareDescriptor);
        beast::error_code ignored;
        state->acceptor.native_non_blocking(true, ignored);
        // Non-blocking, so accept returns at once when the pending connection has already gone.
        int taken = ::accept(state->acceptor.native_handle(), nullptr, nullptr);
        if (taken >= 0) ::close(taken);
        // The spare is reopened for next time. If descriptors are still short it stays -1, and
        // later calls only pause.
        state->spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    }
    state->acceptPause.expires_after(std::chrono::milliseconds(kAcceptPauseMs));
    state->acceptPause.async_wait([state](beast::error_code error) {
        if (!error) Accept(state);
    });
}

void Admit(HttpServer::State* state, tcp::socket socket) {
    // Over the cap a connection is closed at once, so a flood cannot take every descriptor.
    if (state->counters->total.fetch_add(1) >= state->limits.maxConnections) {
        state->counters->total.fetch_sub(1);
        return;
    }
    auto slot = std::make_shared<Slot>(state->counters);
    beast::error_code error;
    auto endpoint = socket.remote_endpoint(error);
    // From here a return drops slot, whose destructor gives back the total taken above.
    if (error) return;
    std::string peer = CanonicalAddress(endpoint.address().to_string());
    // A trusted proxy's connections are counted by the address each request names.
    const bool viaProxy = !state->limits.realIpHeader.empty() && state->limits.trustedProxies.Trusts(peer);
    // A direct connection is counted by its own address at once; a proxied one waits for each
    // request's header in OnHead.
    if (!viaProxy && !slot->MoveTo(peer)) return;
    // no_delay turns off Nagle's algorithm, so small answers go out without waiting to be
    // combined.
    socket.set_option(tcp::no_delay(true), error);
    if (state->useTls) {
        std::make_shared<Connection<TlsStream>>(TlsStream(std::move(socket), state->tls), *state,
                                                std::move(slot), std::move(peer), viaProxy)
            ->Start();
    } else {
        std::make_shared<Connection<PlainStream>>(PlainStream(std::move(socket)), *state, std::move(slot),
                                                  std::move(peer), viaProxy)
            ->Start();
    }
}

void Accept(HttpServer::State* state) {
    state->acceptor.async_accept(
        asio::make_strand(state->io), [state](beast::error_code error, tcp::socket socket) {
            // An aborted wait or a closed listener ends the loop; Shutdown and Stop close the
            // listener.
            if (error == asio::error::operation_aborted || !state->acceptor.is_open()) return;
            if (error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
                error == asio::error::no_memory ||
                (error.category() == boost::system::system_category() && error.value() == ENFILE)) {
                // ShedOne restarts the loop after its pause instead of accepting again at once.
                return ShedOne(state);
            }
            // Any other error drops only that connection, and accepting goes on.
            if (!error) Admit(state, std::move(socket));
            Accept(state);
        });
}

void Tick(asio::steady_timer& timer, int intervalMs, const std::function<void()>& tick) {
    timer.expires_after(std::chrono::milliseconds(intervalMs));
    // The timer and tick are captured by reference and live in State's timers and ticks. An error,
    // from a cancel or a stopped io_context, ends the chain.
    timer.async_wait([&timer, intervalMs, &tick](beast::error_code error) {
        if (error) return;
        tick();
        Tick(timer, intervalMs, tick);
    });
}

}  // namespace

HttpServer::HttpServer(HttpHandler handler, HttpLimits limits) : state_(std::make_shared<State>()) {
    state_->handler = std::move(handler);
    state_->limits = std::move(limits);
    // At least one io thread, or Start would run none.
    if (state_->limits.threads < 1) state_->limits.threads = 1;
    // Copied into the shared counters, which Slots read without going through State.
    state_->counters->perAddressMax = state_->limits.maxConnectionsPerAddress;
}

HttpServer::~HttpServer() {
    Stop();
    // Closed after Stop, when no io thread can still use the spare.
    if (state_->spareDescriptor >= 0) ::close(state_->spareDescriptor);
}

std::string HttpServer::UseTls(const std::string& certificateFile, const std::string& keyFile) {
    beast::error_code failed;
    auto& tls = state_->tls;
    // Leaves TLS 1.2 and later.
    tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                    asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                    asio::ssl::context::no_tlsv1_1);
    tls.use_certificate_chain_file(certificateFile, failed);
    if (failed) return "cannot load the certificate " + certificateFile;
    tls.use_private_key_file(keyFile, asio::ssl::context::pem, failed);
    if (failed) return "cannot load the key " + keyFile;
    // Admit reads this for each connection, so only connections taken after it use TLS.
    state_->useTls = true;
    return "";
}

void HttpServer::SetWebSocketHook(WebSocketHook hook) {
    state_->hook = std::move(hook);
}

void HttpServer::Every(int intervalMs, std::function<void()> tick) {
    // Start reads this list once, so only ticks added before Start are armed.
    state_->ticks.emplace_back(intervalMs, std::move(tick));
}

void HttpServer::SetProbes(std::function<std::string()> readiness) {
    state_->probes = true;
    state_->readiness = std::move(readiness);
}

void HttpServer::SetMetrics(Metrics& metrics, std::function<std::string(const HttpRequest&)> routeOf) {
    state_->metrics = &metrics;
    state_->routeOf = std::move(routeOf);
    auto& queued = metrics.Gauge("tessaron_worker_queue_length", "Requests waiting for a worker thread");
    // The gauge is refreshed before each scrape. The callback holds State through a shared
    // pointer, and stopMutex orders its reads against Start and Stop.
    metrics.BeforeScrape([state = state_, &queued] {
        // The pools exist from Start until the server goes.
        std::lock_guard lock(state->stopMutex);
        double waiting = 0;
        if (state->started && !state->stopped) {
            waiting = static_cast<double>(state->workers->Waiting() + state->outbound->Waiting());
        }
        queued.Set(waiting);
    });
}

std::string HttpServer::Listen(const std::string& address, uint16_t port) {
    beast::error_code error;
    auto ip = asio::ip::make_address(address, error);
    if (error) return "not an IP address: " + address;
    tcp::endpoint endpoint(ip, port);
    auto& acceptor = state_->acceptor;
    acceptor.open(endpoint.protocol(), error);
    // reuse_address lets a restart bind a port whose old connections are still in TIME_WAIT.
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
    // After listening on port 0 this gives the port chosen; it gives 0 when not listening.
    return error ? 0 : endpoint.port();
}

int HttpServer::Connections() const {
    return state_->counters->total.load();
}

void HttpServer::Start() {
    std::lock_guard lock(state_->stopMutex);
    // A second Start, or a Start after Stop, does nothing.
    if (state_->started || state_->stopped) return;
    state_->started = true;
    const HttpLimits& limits = state_->limits;
    state_->workers = std::make_unique<WorkerPool>(limits.workers, limits.queueLength);
    state_->outbound = std::make_unique<WorkerPool>(limits.outboundWorkers, limits.outboundQueue);
    // The spare descriptor is reserved now, while descriptors are still free.
    if (state_->spareDescriptor < 0) state_->spareDescriptor = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    state_->work.emplace(state_->io.get_executor());
    Accept(state_.get());
    for (auto& [intervalMs, tick] : state_->ticks) {
        state_->timers.push_back(std::make_unique<asio::steady_timer>(state_->io));
        Tick(*state_->timers.back(), intervalMs, tick);
    }
    // All io threads run the one io_context, and the strands keep each connection's work in order.
    for (int i = 0; i < limits.threads; ++i)
        state_->threads.emplace_back([state = state_.get()] { state->io.run(); });
}

void HttpServer::Run() {
    Start();
    std::unique_lock lock(state_->stopMutex);
    // Blocks until Stop sets stopped, which must happen on another thread.
    state_->stoppedChanged.wait(lock, [this] { return state_->stopped; });
}

void HttpServer::Stop() {
    std::lock_guard lock(state_->stopMutex);
    if (state_->stopped) return;
    state_->stopped = true;
    // Handlers still running finish and their answers go out; those waiting are dropped.
    if (state_->workers) state_->workers->Stop();
    if (state_->outbound) state_->outbound->Stop();
    // Dropping the guard and stopping io makes each run return so the joins end; callbacks still
    // pending are not run.
    state_->work.reset();
    state_->io.stop();
    for (auto& thread : state_->threads) thread.join();
    state_->threads.clear();
    // No thread runs the connections any more: the listener closes here, the connections with the server.
    beast::error_code ignored;
    state_->acceptor.close(ignored);
    // Wakes any caller blocked in Run.
    state_->stoppedChanged.notify_all();
}

void HttpServer::Shutdown(int seconds, std::function<void()> goingAway) {
    {
        std::lock_guard lock(state_->stopMutex);
        // Only a started, running server drains; otherwise this returns at once.
        if (!state_->started || state_->stopped) return;
    }
    // From here every answer closes its connection, and /readyz reports stopping.
    state_->draining.store(true);
    State* state = state_.get();
    // Closing the listener is posted to the io threads, where the acceptor is otherwise used, and
    // goingAway runs there after it.
    asio::post(state->io, [state, goingAway = std::move(goingAway)] {
        beast::error_code ignored;
        state->acceptor.close(ignored);
        state->acceptPause.cancel();
        if (goingAway) goingAway();
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polls every 20 ms until no request is in flight and no WebSocket is open, or until the
    // deadline: with seconds 10 and a stuck request, Stop comes after 10 s.
    while (std::chrono::steady_clock::now() < deadline &&
           (state->inFlight.load() > 0 || state->counters->webSockets.load() > 0)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    Stop();
}

std::string RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::string("cannot read the descriptor limit: ") + strerror(errno);
    // Already at the hard limit, so there is nothing to raise.
    if (limit.rlim_cur == limit.rlim_max) return "";
    // An unlimited hard limit is not a value the kernel takes for the soft one.
    limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? 1048576 : limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::string("cannot raise the descriptor limit: ") + strerror(errno);
    return "";
}

namespace {
sigset_t StopSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
}  // namespace

void HoldStopSignals() {
    const sigset_t set = StopSignals();
    // The signals are blocked in the calling thread, and threads created afterwards inherit the
    // mask, so SIGINT and SIGTERM stay pending for sigwait instead of ending the process.
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void WaitForStopSignal() {
    HoldStopSignals();
    const sigset_t set = StopSignals();
    int signal = 0;
    // sigwait returns nonzero on failure, so the loop waits again until SIGINT or SIGTERM arrives.
    while (sigwait(&set, &signal) != 0) {
    }
}

}  // namespace server
