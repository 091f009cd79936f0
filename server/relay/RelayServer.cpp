#include "server/relay/RelayServer.h"

// Boost 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <fstream>
#include <sstream>

namespace relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

enum class Role { Host, Phone };

std::string_view TargetOf(const http::request<http::empty_body>& request) {
    const auto target = request.target();
    return std::string_view(target.data(), target.size());
}

// The endpoint and room of an upgrade target; false for any other path or a missing room.
bool ParseTarget(std::string_view target, Role& role, std::string& room) {
    const size_t question = target.find('?');
    const std::string_view path = target.substr(0, question);
    if (path == "/relay/host") {
        role = Role::Host;
    } else if (path == "/relay/phone") {
        role = Role::Phone;
    } else {
        return false;
    }
    if (question == std::string_view::npos) return false;
    std::string_view query = target.substr(question + 1);
    while (!query.empty()) {
        const size_t amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        if (pair.substr(0, 5) == "room=") {
            room = std::string(pair.substr(5));
            return true;
        }
        if (amp == std::string_view::npos) break;
        query.remove_prefix(amp + 1);
    }
    return false;
}

// The name of the PC's host key header: the SHA-256 text of a secret only that PC holds. In a
// header rather than the query, so that no access log along the way keeps it.
constexpr char kHostKeyHeader[] = "Tessaron-Host-Key";

std::string AddressKey(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()).to_string();
    if (!address.is_v6()) return address.to_string();
    asio::ip::address_v6::bytes_type bytes = address.to_v6().to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return asio::ip::address_v6(bytes).to_string() + "/64";
}

}  // namespace

std::string AddressShare(const std::string& address) {
    beast::error_code failed;
    const asio::ip::address parsed = asio::ip::make_address(address, failed);
    return failed ? std::string() : AddressKey(parsed);
}

struct Server::Impl {
    Impl(Server& owner, ServerOptions options, std::function<void(const std::string&)> log)
        : owner(owner),
          options(std::move(options)),
          log(std::move(log)),
          rooms(this->options.limits, this->log),
          tls(asio::ssl::context::tls_server),
          acceptor(io),
          ticker(io) {}

    Server& owner;
    ServerOptions options;
    std::function<void(const std::string&)> log;
    Rooms rooms;  // outlives the event loop's handlers, which may still mention it
    std::string page;
    bool pageLoaded = false;
    bool useTls = false;
    size_t connections = 0;
    asio::ssl::context tls;
    asio::io_context io{1};
    tcp::acceptor acceptor;
    asio::steady_timer ticker;

    void Refresh() {
        owner.roomCount_.store(rooms.RoomCount());
        owner.connectionCount_.store(connections);
    }
    void Accept();
    void Tick();
    template <class Stream>
    void ServeHttp(std::shared_ptr<Stream> stream);
    // The client a connection stands for: its own address, or behind a proxy on this machine
    // the one the proxy names in the real-address header.
    std::string ClientOf(const tcp::socket& socket, const http::request<http::empty_body>& request) const {
        beast::error_code failed;
        const tcp::endpoint peer = socket.remote_endpoint(failed);
        if (failed) return "unknown";
        if (!options.realIpHeader.empty() && peer.address().is_loopback()) {
            const auto named = request.find(options.realIpHeader);
            if (named != request.end()) {
                const auto value = named->value();
                const asio::ip::address client =
                    asio::ip::make_address(std::string(value.data(), value.size()), failed);
                if (!failed) return AddressKey(client);
            }
        }
        return AddressKey(peer.address());
    }
};

namespace {

// One WebSocket, host or phone. Reads hand texts to the rooms; sends queue and go out one at a
// time; a close waits for what is queued, so a last message still arrives before it.
template <class Stream>
class Session : public Peer, public std::enable_shared_from_this<Session<Stream>> {
public:
    Session(Server::Impl& server, Stream&& stream, Role role, std::string room, std::string address,
            std::string hostKey)
        : server_(server),
          ws_(std::move(stream)),
          role_(role),
          room_(std::move(room)),
          address_(std::move(address)),
          hostKey_(std::move(hostKey)) {
        ++server_.connections;
    }
    ~Session() override {
        server_.rooms.Left(this);
        --server_.connections;
        server_.Refresh();
    }

    void Start(http::request<http::empty_body> request) {
        beast::get_lowest_layer(ws_).expires_never();
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = std::chrono::seconds(server_.options.handshakeSeconds);
        timeout.idle_timeout = std::chrono::seconds(server_.options.idleSeconds);
        timeout.keep_alive_pings = true;
        ws_.set_option(timeout);
        ws_.set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "tessaron-relay"); }));
        // A phone's text a little over its limit still reaches the rooms, which close the phone
        // and tell the PC at once; far larger frames are refused before their payload.
        ws_.read_message_max(role_ == Role::Host ? server_.options.limits.maxHostMessage
                                                 : server_.options.limits.maxText * 4);
        // A peer's close frame means it has gone, even before the connection's teardown ends.
        ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
            if (kind != websocket::frame_type::close) return;
            server_.rooms.Left(this);
            server_.Refresh();
        });
        ws_.auto_fragment(false);
        ws_.async_accept(request, [self = this->shared_from_this()](beast::error_code error) {
            if (!error) self->Joined();
        });
    }

    void Send(std::string text) override {
        if (closing_ || cut_) return;
        queuedBytes_ += text.size();
        if (queuedBytes_ > server_.options.maxQueuedBytes) {
            // A reader this far behind would hold memory for nobody; leave the room later,
            // outside the rooms' own call.
            cut_ = true;
            asio::post(ws_.get_executor(), [self = this->shared_from_this()] { self->Cut(); });
            return;
        }
        queue_.push_back(std::move(text));
        if (!writing_) WriteNext();
    }

    void Close(CloseReason reason) override {
        if (closing_ || cut_) return;
        closing_ = true;
        reason_ = reason;
        if (!writing_) CloseNow();
    }

private:
    void Joined() {
        Rooms::Joined joined = role_ == Role::Host
                                   ? server_.rooms.AddHost(room_, this, NowMs(), address_, hostKey_)
                                   : server_.rooms.AddPhone(room_, this, NowMs(), address_);
        server_.Refresh();
        if (joined == Rooms::Joined::TooManyRooms) return Close(CloseReason::TooManyRooms);
        if (joined == Rooms::Joined::RoomFull) return Close(CloseReason::RoomFull);
        if (joined == Rooms::Joined::NotThisPc) return Close(CloseReason::NotThisPc);
        if (joined == Rooms::Joined::TooManyHere) return Close(CloseReason::TooManyHere);
        if (joined != Rooms::Joined::Ok) return Close(CloseReason::Normal);
        Read();
    }

    void Read() {
        ws_.async_read(buffer_, [self = this->shared_from_this()](beast::error_code error, size_t) {
            self->OnRead(error);
        });
    }

    void OnRead(beast::error_code error) {
        if (error) {
            server_.rooms.Left(this);
            server_.Refresh();
            return;
        }
        if (ws_.got_text() && !closing_ && !cut_) {
            const auto data = buffer_.cdata();
            server_.rooms.Text(this, std::string_view(static_cast<const char*>(data.data()), data.size()),
                               NowMs());
            server_.Refresh();
        }
        buffer_.consume(buffer_.size());
        Read();
    }

    void WriteNext() {
        writing_ = true;
        ws_.text(true);
        ws_.async_write(
            asio::buffer(queue_.front()),
            [self = this->shared_from_this()](beast::error_code error, size_t) { self->OnWrite(error); });
    }

    void OnWrite(beast::error_code error) {
        writing_ = false;
        queuedBytes_ -= queue_.front().size();
        queue_.pop_front();
        if (error || cut_) return;
        if (!queue_.empty()) return WriteNext();
        if (closing_) CloseNow();
    }

    void CloseNow() {
        websocket::close_reason why;
        why.code = CloseCode(reason_);
        why.reason = CloseText(reason_);
        ws_.async_close(why, [self = this->shared_from_this()](beast::error_code) {});
    }

    void Cut() {
        server_.rooms.Left(this);
        server_.Refresh();
        beast::error_code ignored;
        beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
        beast::get_lowest_layer(ws_).close();
    }

    Server::Impl& server_;
    websocket::stream<Stream> ws_;
    Role role_;
    std::string room_;
    std::string address_;
    std::string hostKey_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool cut_ = false;
    CloseReason reason_ = CloseReason::Normal;
};

// The plain HTTP exchange before an upgrade: one request, then either a WebSocket or one answer.
template <class Stream>
class HttpExchange : public std::enable_shared_from_this<HttpExchange<Stream>> {
public:
    HttpExchange(Server::Impl& server, std::shared_ptr<Stream> stream)
        : server_(server), stream_(std::move(stream)) {
        ++server_.connections;
    }
    ~HttpExchange() { --server_.connections; }

    void Start() {
        parser_.header_limit(8192);
        parser_.body_limit(0);
        beast::get_lowest_layer(*stream_).expires_after(
            std::chrono::seconds(server_.options.handshakeSeconds));
        http::async_read(*stream_, buffer_, parser_,
                         [self = this->shared_from_this()](beast::error_code error, size_t) {
                             if (!error) self->Answer();
                         });
    }

private:
    void Answer() {
        http::request<http::empty_body> request = parser_.release();
        if (websocket::is_upgrade(request)) {
            Role role;
            std::string room;
            if (!ParseTarget(TargetOf(request), role, room))
                return Reply(request, http::status::not_found, "not found");
            if (!ValidRoomName(room)) return Reply(request, http::status::bad_request, "bad room name");
            std::string hostKey;
            if (role == Role::Host) {
                const auto given = request.find(kHostKeyHeader);
                if (given != request.end())
                    hostKey = std::string(given->value().data(), given->value().size());
                if (given != request.end() && !ValidRoomName(hostKey))
                    return Reply(request, http::status::bad_request, "bad host key");
            }
            std::string address = server_.ClientOf(beast::get_lowest_layer(*stream_).socket(), request);
            std::make_shared<Session<Stream>>(server_, std::move(*stream_), role, std::move(room),
                                              std::move(address), std::move(hostKey))
                ->Start(std::move(request));
            return;
        }
        const std::string_view target = TargetOf(request);
        const std::string_view path = target.substr(0, target.find('?'));
        if (request.method() != http::verb::get && request.method() != http::verb::head) {
            return Reply(request, http::status::method_not_allowed, "method not allowed");
        }
        if (path == "/pad") return Reply(request, http::status::moved_permanently, "", "/pad/");
        if ((path == "/pad/" || path == "/pad/index.html") && server_.pageLoaded) {
            return Reply(request, http::status::ok, server_.page);
        }
        Reply(request, http::status::not_found, "not found");
    }

    void Reply(const http::request<http::empty_body>& request, http::status status, const std::string& body,
               const std::string& location = "") {
        auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
        response->set(http::field::server, "tessaron-relay");
        response->set(http::field::content_type,
                      status == http::status::ok ? "text/html; charset=utf-8" : "text/plain; charset=utf-8");
        response->set(http::field::cache_control, "no-cache");
        response->set("X-Content-Type-Options", "nosniff");
        if (!location.empty()) response->set(http::field::location, location);
        response->keep_alive(false);
        response->body() = request.method() == http::verb::head ? "" : body;
        response->content_length(body.size());
        http::async_write(*stream_, *response,
                          [self = this->shared_from_this(), response](beast::error_code, size_t) {
                              beast::error_code ignored;
                              beast::get_lowest_layer(*self->stream_)
                                  .socket()
                                  .shutdown(tcp::socket::shutdown_both, ignored);
                          });
    }

    Server::Impl& server_;
    std::shared_ptr<Stream> stream_;
    beast::flat_buffer buffer_;
    http::request_parser<http::empty_body> parser_;
};

}  // namespace

template <class Stream>
void Server::Impl::ServeHttp(std::shared_ptr<Stream> stream) {
    std::make_shared<HttpExchange<Stream>>(*this, std::move(stream))->Start();
}

void Server::Impl::Accept() {
    acceptor.async_accept(asio::make_strand(io), [this](beast::error_code error, tcp::socket socket) {
        if (error == asio::error::operation_aborted) return;
        if (!error && connections < options.maxConnections) {
            socket.set_option(tcp::no_delay(true), error);
            if (useTls) {
                auto stream = std::make_shared<TlsStream>(std::move(socket), tls);
                beast::get_lowest_layer(*stream).expires_after(
                    std::chrono::seconds(options.handshakeSeconds));
                ++connections;
                stream->async_handshake(asio::ssl::stream_base::server,
                                        [this, stream](beast::error_code failed) {
                                            --connections;
                                            if (!failed) ServeHttp(stream);
                                        });
            } else {
                ServeHttp(std::make_shared<PlainStream>(std::move(socket)));
            }
        }
        Refresh();
        Accept();
    });
}

void Server::Impl::Tick() {
    ticker.expires_after(std::chrono::seconds(1));
    ticker.async_wait([this](beast::error_code error) {
        if (error) return;
        rooms.Tick(NowMs());
        Refresh();
        Tick();
    });
}

Server::Server(ServerOptions options, std::function<void(const std::string&)> log)
    : impl_(std::make_unique<Impl>(*this, std::move(options), std::move(log))) {}

Server::~Server() {
    Stop();
    // Sessions still held by the event loop's handlers go with it; they find nobody in the rooms.
    impl_->rooms.Clear();
}

bool Server::Start(std::string& error) {
    Impl& impl = *impl_;
    const ServerOptions& options = impl.options;
    if (options.certificateFile.empty() != options.keyFile.empty()) {
        error = "a certificate needs its key, and a key its certificate";
        return false;
    }
    if (!options.certificateFile.empty()) {
        beast::error_code failed;
        impl.tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                             asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                             asio::ssl::context::no_tlsv1_1);
        impl.tls.use_certificate_chain_file(options.certificateFile, failed);
        if (failed) {
            error = "cannot load the certificate " + options.certificateFile;
            return false;
        }
        impl.tls.use_private_key_file(options.keyFile, asio::ssl::context::pem, failed);
        if (failed) {
            error = "cannot load the key " + options.keyFile;
            return false;
        }
        impl.useTls = true;
    }
    if (!options.padPage.empty()) {
        std::ifstream file(options.padPage, std::ios::binary);
        std::ostringstream bytes;
        bytes << file.rdbuf();
        impl.pageLoaded = file.good() || file.eof();
        impl.page = bytes.str();
        if (!impl.pageLoaded || impl.page.empty()) {
            error = "cannot read the pad page " + options.padPage;
            return false;
        }
    }
    beast::error_code failed;
    const auto address = asio::ip::make_address(options.address, failed);
    if (failed) {
        error = "not an address: " + options.address;
        return false;
    }
    const tcp::endpoint endpoint(address, options.port);
    impl.acceptor.open(endpoint.protocol(), failed);
    if (!failed) impl.acceptor.set_option(asio::socket_base::reuse_address(true), failed);
    if (!failed) impl.acceptor.bind(endpoint, failed);
    if (!failed) impl.acceptor.listen(asio::socket_base::max_listen_connections, failed);
    if (failed) {
        error = "cannot listen on " + options.address + " port " + std::to_string(options.port) + ": " +
                failed.message();
        return false;
    }
    port_ = impl.acceptor.local_endpoint().port();
    impl.Accept();
    impl.Tick();
    return true;
}

void Server::Run() {
    impl_->io.run();
}

void Server::Stop() {
    impl_->io.stop();
}

}  // namespace relay
