#include "server/relay/RelayServer.h"

// Boost 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>

#include "server/common/HttpServer.h"
#include "server/common/WebSocketHook.h"

namespace relay {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using server::HttpRequest;
using server::HttpResponse;

namespace {

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

enum class Role { Host, Phone };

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
          rooms(this->options.limits, this->log) {}

    Server& owner;
    ServerOptions options;
    std::function<void(const std::string&)> log;
    Rooms rooms;  // outlives the server's handlers, which may still mention it
    std::string page;
    bool pageLoaded = false;
    // Its one I/O thread runs every session and the rooms; the page is served from a worker.
    std::unique_ptr<server::HttpServer> http;

    void Refresh() { owner.roomCount_.store(rooms.RoomCount()); }
    std::optional<HttpResponse> CheckUpgrade(const HttpRequest& head) const;
    HttpResponse Answer(const HttpRequest& request) const;
};

namespace {

// One WebSocket, host or phone. Reads hand texts to the rooms; sends queue and go out one at a
// time; a close waits for what is queued, so a last message still arrives before it.
template <class Stream>
class Session : public Peer, public std::enable_shared_from_this<Session<Stream>> {
public:
    Session(Server::Impl& owner, Stream&& stream, Role role, std::string room, std::string address,
            std::string hostKey, server::ConnectionSlot slot)
        : server_(owner),
          ws_(std::move(stream)),
          role_(role),
          room_(std::move(room)),
          address_(std::move(address)),
          hostKey_(std::move(hostKey)),
          slot_(std::move(slot)) {}
    ~Session() override {
        server_.rooms.Left(this);
        server_.Refresh();
    }

    void Start(server::UpgradeRequest request) {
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
    server::ConnectionSlot slot_;
    beast::flat_buffer buffer_;
    std::deque<std::string> queue_;
    size_t queuedBytes_ = 0;
    bool writing_ = false;
    bool closing_ = false;
    bool cut_ = false;
    CloseReason reason_ = CloseReason::Normal;
};

template <class Stream>
void StartSession(Server::Impl& impl, Stream stream, server::UpgradeRequest request,
                  server::ConnectionSlot slot, const std::string& peer) {
    const std::string target(request.target().data(), request.target().size());
    Role role = Role::Phone;
    std::string room;
    ParseTarget(target, role, room);  // checked from the head already
    std::string hostKey;
    if (role == Role::Host) {
        const auto given = request.find(kHostKeyHeader);
        if (given != request.end()) hostKey = std::string(given->value().data(), given->value().size());
    }
    std::string address = AddressShare(peer);
    if (address.empty()) address = "unknown";
    std::make_shared<Session<Stream>>(impl, std::move(stream), role, std::move(room), std::move(address),
                                      std::move(hostKey), std::move(slot))
        ->Start(std::move(request));
}

HttpResponse Plain(int status, std::string body) {
    HttpResponse response = HttpResponse::Text(status, std::move(body));
    response.headers.emplace_back("Cache-Control", "no-cache");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    return response;
}

}  // namespace

std::optional<HttpResponse> Server::Impl::CheckUpgrade(const HttpRequest& head) const {
    Role role;
    std::string room;
    if (!ParseTarget(head.query.empty() ? head.path : head.path + "?" + head.query, role, room))
        return Plain(404, "not found");
    if (!ValidRoomName(room)) return Plain(400, "bad room name");
    if (role == Role::Host) {
        const std::string* hostKey = head.Header(kHostKeyHeader);
        if (hostKey && !ValidRoomName(*hostKey)) return Plain(400, "bad host key");
    }
    return std::nullopt;
}

HttpResponse Server::Impl::Answer(const HttpRequest& request) const {
    if (request.method != "GET" && request.method != "HEAD") {
        HttpResponse refusal = Plain(405, "method not allowed");
        refusal.headers.emplace_back("Allow", "GET, HEAD");
        return refusal;
    }
    if (request.path == "/pad") {
        HttpResponse moved = Plain(301, "");
        moved.headers.emplace_back("Location", "/pad/");
        return moved;
    }
    if ((request.path == "/pad/" || request.path == "/pad/index.html") && pageLoaded) {
        HttpResponse response = Plain(200, page);
        response.headers[0].second = "text/html; charset=utf-8";
        return response;
    }
    return Plain(404, "not found");
}

Server::Server(ServerOptions options, std::function<void(const std::string&)> log)
    : impl_(std::make_unique<Impl>(*this, std::move(options), std::move(log))) {}

Server::~Server() {
    Stop();
    // Sessions still held by the server's handlers go with it; they find nobody in the rooms.
    impl_->rooms.Clear();
    impl_->http.reset();
}

bool Server::Start(std::string& error) {
    Impl& impl = *impl_;
    const ServerOptions& options = impl.options;
    if (options.certificateFile.empty() != options.keyFile.empty()) {
        error = "a certificate needs its key, and a key its certificate";
        return false;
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
    server::HttpLimits limits;
    limits.maxBodyBytes = 0;  // nothing here takes a body
    limits.headSeconds = options.handshakeSeconds;
    limits.maxConnections = static_cast<int>(options.maxConnections);
    limits.maxConnectionsPerAddress = options.maxConnectionsPerAddress;
    limits.threads = 1;  // the rooms are not shared between threads
    limits.workers = 1;
    limits.serverName = "tessaron-relay";
    // The trusted proxies are loopback by default: a proxy on this machine.
    limits.realIpHeader = options.realIpHeader;
    impl.http = std::make_unique<server::HttpServer>(
        [&impl](const HttpRequest& request) { return impl.Answer(request); }, limits);
    if (!options.certificateFile.empty()) {
        error = impl.http->UseTls(options.certificateFile, options.keyFile);
        if (!error.empty()) return false;
    }
    server::WebSocketHook hook;
    hook.check = [&impl](const HttpRequest& head) { return impl.CheckUpgrade(head); };
    hook.plain = [&impl](server::PlainStream stream, server::UpgradeRequest request,
                         server::ConnectionSlot slot, const std::string& peer) {
        StartSession(impl, std::move(stream), std::move(request), std::move(slot), peer);
    };
    hook.tls = [&impl](server::TlsStream stream, server::UpgradeRequest request, server::ConnectionSlot slot,
                       const std::string& peer) {
        StartSession(impl, std::move(stream), std::move(request), std::move(slot), peer);
    };
    impl.http->SetWebSocketHook(std::move(hook));
    impl.http->Every(1000, [&impl] {
        impl.rooms.Tick(NowMs());
        impl.Refresh();
    });
    const std::string listened = impl.http->Listen(options.address, options.port);
    if (!listened.empty()) {
        error = listened;
        return false;
    }
    port_ = impl.http->Port();
    return true;
}

void Server::Run() {
    if (impl_->http) impl_->http->Run();
}

void Server::Stop() {
    if (impl_->http) impl_->http->Stop();
}

size_t Server::ConnectionCount() const {
    return impl_->http ? static_cast<size_t>(impl_->http->Connections()) : 0;
}

}  // namespace relay
