#include "server/relay/RelayServer.h"

// Boost 1.74 uses std::exchange without including <utility> itself.
#include <utility>

#include <unistd.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>
#include <unordered_set>

#include "server/common/HttpServer.h"
#include "server/common/Metrics.h"
#include "server/common/WebSocketHook.h"
#include "util/RelayWire.h"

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

using util::relaywire::kHostKeyHeader;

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

namespace {
class Link;
}

// The rooms and the plain connections in them, run by one thread of their own, so that a text
// goes from a phone to its PC without a lock or a hand-over between threads.
struct Shard {
    Shard(const Limits& limits, const std::function<void(const std::string&)>& log,
          std::shared_ptr<Rooms::Shared> shared)
        : rooms(limits, log, std::move(shared)) {}

    Rooms rooms;  // declared before io: the connections the loop still holds leave them first
    std::unordered_set<Link*> links;
    std::atomic<size_t> roomCount{0};
    asio::io_context io{1};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
    std::thread thread;

    void Refresh() { roomCount.store(rooms.RoomCount(), std::memory_order_relaxed); }

    // The rooms' figures as of the last second, for the metrics' thread: copied once a second,
    // so that the rooms' own path counts without atomics.
    std::atomic<uint64_t> phones{0}, texts{0}, drops{0};
    void Publish() {
        phones.store(rooms.PhoneCount(), std::memory_order_relaxed);
        texts.store(rooms.Texts(), std::memory_order_relaxed);
        drops.store(rooms.Drops(), std::memory_order_relaxed);
    }
};

struct Server::Impl {
    Impl(Server& owner, ServerOptions options, std::function<void(const std::string&)> log)
        : owner(owner),
          options(std::move(options)),
          log(std::move(log)),
          shards(MakeShards(this->options, this->log)),
          rooms(shards.front()->rooms) {}

    Server& owner;
    ServerOptions options;
    std::function<void(const std::string&)> log;
    // Over plain TCP each connection moves to the shard of its room once upgraded, one shard
    // per core. Over TLS they stay on the server's one I/O thread, which then runs the one
    // shard's rooms itself.
    std::vector<std::unique_ptr<Shard>> shards;
    Rooms& rooms;  // the first shard's; outlives the server's handlers, which may still mention it
    std::string page;
    bool pageLoaded = false;
    // Its one I/O thread reads the upgrades (and runs TLS sessions); the page is served from a worker.
    std::unique_ptr<server::HttpServer> http;
    server::Metrics* metrics = nullptr;

    void Refresh() { shards.front()->Refresh(); }
    Shard& ShardOf(const std::string& room) {
        return *shards[std::hash<std::string>()(room) % shards.size()];
    }

    static std::vector<std::unique_ptr<Shard>> MakeShards(
        const ServerOptions& options, const std::function<void(const std::string&)>& log) {
        const bool overTls = !options.certificateFile.empty();
        const unsigned threads = options.threads > 0 ? options.threads : std::thread::hardware_concurrency();
        const size_t count = overTls ? 1 : std::max(1u, threads);
        Limits limits = options.limits;
        // The host keys of closed rooms are remembered per shard; together they keep the one cap.
        limits.rememberedRooms = std::max<size_t>(1, limits.rememberedRooms / count);
        const std::shared_ptr<Rooms::Shared> shared = Rooms::SharedState();
        std::vector<std::unique_ptr<Shard>> shards;
        for (size_t i = 0; i < count; ++i) shards.push_back(std::make_unique<Shard>(limits, log, shared));
        return shards;
    }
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
        server_.rooms.CountCut();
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

// Whether bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF),
// as a WebSocket text must be.
bool ValidUtf8(std::string_view text) {
    const auto* at = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = at + text.size();
    while (at < end) {
        // Plain ASCII eight bytes at a time: nearly every text is all of it.
        while (end - at >= 8) {
            uint64_t word;
            std::memcpy(&word, at, 8);
            if (word & 0x8080808080808080ull) break;
            at += 8;
        }
        if (at == end) break;
        const unsigned char c = *at;
        if (c < 0x80) {
            ++at;
            continue;
        }
        size_t length;
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (static_cast<size_t>(end - at) < length) return false;
        if (at[1] < low || at[1] > high) return false;
        for (size_t i = 2; i < length; ++i)
            if ((at[i] & 0xC0) != 0x80) return false;
        at += length;
    }
    return true;
}

// How long a peer has to answer the relay's close and hang up before the relay ends the
// connection itself.
constexpr int64_t kCloseAnswerMs = 2000;

enum Opcode : uint8_t { kContinuation = 0, kText = 1, kBinary = 2, kClose = 8, kPing = 9, kPong = 10 };

// The head of an unmasked frame (the server's side) carrying length bytes; returns its size.
size_t FrameHead(uint8_t opcode, size_t length, char* head) {
    head[0] = static_cast<char>(0x80 | opcode);
    if (length < 126) {
        head[1] = static_cast<char>(length);
        return 2;
    }
    if (length <= 0xFFFF) {
        head[1] = 126;
        head[2] = static_cast<char>(length >> 8);
        head[3] = static_cast<char>(length);
        return 4;
    }
    head[1] = 127;
    for (int i = 0; i < 8; ++i)
        head[2 + i] = static_cast<char>(static_cast<uint64_t>(length) >> (56 - 8 * i));
    return 10;
}

std::string ClosePayload(uint16_t code, std::string_view reason) {
    std::string payload;
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    payload += reason.substr(0, 123);
    return payload;
}

// A plain WebSocket once upgraded, on its shard's thread: frames are read straight from the
// socket (several per read when they queue up) and what goes out is gathered and written once
// per turn of the loop, however many texts the turn produced. Pings keep a quiet connection
// alive and a silent one is ended (the shard's sweep); a close waits for what is queued.
class Link : public Peer, public std::enable_shared_from_this<Link> {
public:
    Link(Server::Impl& owner, Shard& shard, tcp::socket socket, Role role, std::string room,
         std::string address, std::string hostKey, server::ConnectionSlot slot)
        : server_(owner),
          shard_(shard),
          socket_(std::move(socket)),
          role_(role),
          room_(std::move(room)),
          address_(std::move(address)),
          hostKey_(std::move(hostKey)),
          slot_(std::move(slot)),
          maxMessage_(role_ == Role::Host ? owner.options.limits.maxHostMessage
                                          : owner.options.limits.maxText * 4) {
        shard_.links.insert(this);
    }
    ~Link() override {
        shard_.links.erase(this);
        shard_.rooms.Left(this);
        shard_.Refresh();
    }

    // Joins the rooms, then answers the handshake (Beast writes the answer): a client that has
    // its answer is in its room, whichever loop the room is on. What the rooms send it before
    // the answer is out waits behind it.
    void Start(server::UpgradeRequest request, bool wellFormed) {
        lastHeardMs_ = NowMs();
        in_.resize(4096);
        Rooms::Joined joined = Rooms::Joined::Ok;
        if (wellFormed) {
            joined = role_ == Role::Host ? shard_.rooms.AddHost(room_, this, lastHeardMs_, address_, hostKey_)
                                         : shard_.rooms.AddPhone(room_, this, lastHeardMs_, address_);
            shard_.Refresh();
        }
        handshaking_ = true;
        auto ws = std::make_shared<websocket::stream<tcp::socket>>(std::move(socket_));
        websocket::stream_base::timeout timeout{};
        timeout.handshake_timeout = std::chrono::seconds(server_.options.handshakeSeconds);
        timeout.idle_timeout = websocket::stream_base::none();
        ws->set_option(timeout);
        ws->set_option(websocket::stream_base::decorator(
            [](websocket::response_type& response) { response.set(http::field::server, "tessaron-relay"); }));
        ws->async_accept(request, [self = shared_from_this(), ws, joined](beast::error_code error) {
            self->Accepted(*ws, error, joined);
        });
    }

    void Accepted(websocket::stream<tcp::socket>& ws, beast::error_code error, Rooms::Joined joined) {
        socket_ = std::move(ws.next_layer());
        handshaking_ = false;
        if (error || ended_) {
            ended_ = false;
            return End();
        }
        if (joined == Rooms::Joined::TooManyRooms) Close(CloseReason::TooManyRooms);
        if (joined == Rooms::Joined::RoomFull) Close(CloseReason::RoomFull);
        if (joined == Rooms::Joined::NotThisPc) Close(CloseReason::NotThisPc);
        if (joined == Rooms::Joined::TooManyHere) Close(CloseReason::TooManyHere);
        if (joined == Rooms::Joined::BadRoom) Close(CloseReason::Normal);
        if (!pending_.empty() && !flushPosted_) Flush();
        Read();  // a refused peer's close is awaited like any other
    }

    void Send(std::string text) override {
        if (closeSent_ || cut_ || gone_) return;
        if (pending_.size() + inFlight_.size() + text.size() > server_.options.maxQueuedBytes) {
            // A reader this far behind would hold memory for nobody; leave the room later,
            // outside the rooms' own call.
            cut_ = true;
            asio::post(shard_.io, [self = shared_from_this()] { self->Cut(); });
            return;
        }
        Queue(kText, text);
    }

    void Close(CloseReason reason) override {
        if (closeSent_ || cut_ || gone_) return;
        SendClose(ClosePayload(CloseCode(reason), CloseText(reason)));
    }

    // Once a second from the shard: a ping after half the idle time without a byte from the
    // peer, the end after all of it; and the end of a connection the relay closed a while ago
    // whose peer has neither answered nor hung up (a stopping relay waits for nobody longer).
    void Sweep(int64_t nowMs) {
        const int64_t idleMs = int64_t(server_.options.idleSeconds) * 1000;
        if (nowMs - lastHeardMs_ >= idleMs) return End();
        if (closeSent_ && nowMs - closeSentMs_ >= kCloseAnswerMs) return End();
        if (nowMs - lastHeardMs_ >= idleMs / 2 && !pinged_ && !closeSent_ && !gone_) {
            pinged_ = true;
            Queue(kPing, {});
        }
    }

private:
    // Reads what the socket holds, then waits for more. The loop's reactor reads once the socket
    // is ready and hands the bytes over; after a short read it waits for the next readiness
    // without trying again, and no wait costs a system call of its own to arm.
    void Read() {
        if (in_.size() - inUsed_ < 1024) in_.resize(std::max(in_.size() * 2, inUsed_ + 4096));
        socket_.async_read_some(asio::buffer(in_.data() + inUsed_, in_.size() - inUsed_),
                                [self = shared_from_this()](beast::error_code error, size_t got) {
                                    if (error) return self->End();
                                    if (self->Take(got)) self->Read();
                                });
    }

    // Handles the bytes just read; false once the connection has ended.
    bool Take(size_t got) {
        inUsed_ += got;
        if (closeReceived_) inUsed_ = 0;  // after the closes, whatever comes is dropped
        lastHeardMs_ = NowMs();
        pinged_ = false;
        const size_t used = Parse();
        if (ended_) return false;
        if (used > 0) {
            std::memmove(in_.data(), in_.data() + used, inUsed_ - used);
            inUsed_ -= used;
        }
        // A large buffer a long message needed goes back once the message is through.
        if (inUsed_ == 0 && in_.size() > 65536) {
            in_.resize(4096);
            in_.shrink_to_fit();
        }
        return true;
    }

    // Handles every whole frame in the buffer; returns the bytes they took.
    size_t Parse() {
        size_t at = 0;
        while (!ended_ && !closeReceived_) {
            const size_t available = inUsed_ - at;
            if (available < 2) break;
            const auto* bytes = reinterpret_cast<const unsigned char*>(in_.data() + at);
            const bool fin = bytes[0] & 0x80;
            const uint8_t opcode = bytes[0] & 0x0F;
            uint64_t length = bytes[1] & 0x7F;
            size_t head = 2;
            if (length == 126) {
                if (available < 4) break;
                length = (uint64_t(bytes[2]) << 8) | bytes[3];
                head = 4;
            } else if (length == 127) {
                if (available < 10) break;
                length = 0;
                for (int i = 0; i < 8; ++i) length = (length << 8) | bytes[2 + i];
                head = 10;
            }
            // Reserved bits without an extension, an unmasked frame from a client, unknown opcodes.
            if ((bytes[0] & 0x70) || !(bytes[1] & 0x80)) {
                Fail(1002);
                return at;
            }
            const bool control = opcode >= 8;
            if (control) {
                if (opcode > kPong || !fin || length > 125) {
                    Fail(1002);
                    return at;
                }
            } else {
                if (opcode > kBinary || (opcode == kContinuation) != inMessage_) {
                    Fail(1002);
                    return at;
                }
                const uint64_t total = (opcode == kContinuation ? message_.size() : 0) + length;
                if (total > maxMessage_) {
                    Fail(1009);
                    return at;
                }
            }
            if (available < head + 4 + length) {
                if (head + 4 + length > in_.size()) in_.resize(head + 4 + length);
                break;
            }
            char* payload = in_.data() + at + head + 4;
            const unsigned char* mask = bytes + head;
            for (size_t i = 0; i < length; ++i) payload[i] = static_cast<char>(payload[i] ^ mask[i & 3]);
            const std::string_view data(payload, length);
            at += head + 4 + length;
            if (control) {
                OnControl(opcode, data);
                continue;
            }
            if (opcode != kContinuation) messageText_ = opcode == kText;
            if (fin && !inMessage_) {
                OnMessage(data);  // the usual case: one frame, handed on from the buffer itself
            } else {
                message_.append(data);
                inMessage_ = !fin;
                if (fin) {
                    OnMessage(message_);
                    message_.clear();
                }
            }
        }
        return at;
    }

    void OnMessage(std::string_view data) {
        if (!messageText_) return;
        if (!ValidUtf8(data)) return Fail(1007);
        if (closeSent_ || cut_ || gone_) return;
        shard_.rooms.Text(this, data, lastHeardMs_);
        shard_.Refresh();
    }

    void OnControl(uint8_t opcode, std::string_view data) {
        if (opcode == kPing) {
            if (!closeSent_) Queue(kPong, data);
            return;
        }
        if (opcode != kClose) return;
        // The peer has gone, even before the connection's teardown ends.
        Gone();
        if (data.size() == 1) return Fail(1002);
        if (!closeSent_) SendClose(std::string(data));
        closeReceived_ = true;
        TearDownWhenSent();
    }

    // A broken frame: the peer is told why and the connection ends.
    void Fail(uint16_t code) {
        Gone();
        if (!closeSent_) SendClose(ClosePayload(code, {}));
        closeReceived_ = true;  // nothing more is read from it
        TearDownWhenSent();
    }

    void SendClose(std::string payload) {
        Queue(kClose, payload);
        closeSent_ = true;
        closeSentMs_ = NowMs();
    }

    void Queue(uint8_t opcode, std::string_view payload) {
        char head[10];
        const size_t headSize = FrameHead(opcode, payload.size(), head);
        if (pending_.empty()) pending_.reserve(256);
        pending_.append(head, headSize);
        pending_.append(payload);
        if (!writing_ && !flushPosted_) {
            flushPosted_ = true;
            asio::post(shard_.io, [self = shared_from_this()] { self->Flush(); });
        }
    }

    void Flush() {
        flushPosted_ = false;
        if (writing_ || ended_ || handshaking_) return;
        if (pending_.empty()) return TearDownIfDone();
        writing_ = true;
        std::swap(pending_, inFlight_);
        asio::async_write(
            socket_, asio::buffer(inFlight_),
            [self = shared_from_this()](beast::error_code error, size_t) { self->OnWritten(error); });
    }

    void OnWritten(beast::error_code error) {
        writing_ = false;
        inFlight_.clear();
        if (error) {
            pending_.clear();
            return;  // the read side ends it
        }
        if (!pending_.empty()) return Flush();
        TearDownIfDone();
    }

    void TearDownWhenSent() {
        tearDown_ = true;
        if (!writing_ && !flushPosted_) TearDownIfDone();
    }

    // Both closes exchanged and everything sent: the sending side shuts, and the connection
    // ends when the peer's side does (or the sweep ends it).
    void TearDownIfDone() {
        if (!tearDown_ || !closeReceived_ || !closeSent_ || writing_ || !pending_.empty() || shutDown_)
            return;
        shutDown_ = true;
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
    }

    // Leaves the rooms (once); the connection itself may still be closing.
    void Gone() {
        if (gone_) return;
        gone_ = true;
        shard_.rooms.Left(this);
        shard_.Refresh();
    }

    void Cut() {
        shard_.rooms.CountCut();
        Gone();
        End();
    }

    void End() {
        Gone();
        if (ended_) return;
        ended_ = true;
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

    Server::Impl& server_;
    Shard& shard_;
    tcp::socket socket_;
    Role role_;
    std::string room_;
    std::string address_;
    std::string hostKey_;
    server::ConnectionSlot slot_;
    const size_t maxMessage_;
    std::vector<char> in_;
    size_t inUsed_ = 0;
    std::string message_;  // a message that came in several frames, so far
    bool inMessage_ = false;
    bool messageText_ = false;
    std::string pending_, inFlight_;
    bool writing_ = false;
    bool flushPosted_ = false;
    bool handshaking_ = false;
    int64_t lastHeardMs_ = 0;
    bool pinged_ = false;
    bool closeSent_ = false;
    int64_t closeSentMs_ = 0;
    bool closeReceived_ = false;
    bool tearDown_ = false;
    bool shutDown_ = false;
    bool cut_ = false;
    bool gone_ = false;
    bool ended_ = false;
};

// What a plain upgrade brings to its shard.
struct LinkStart {
    Role role = Role::Phone;
    std::string room, address, hostKey;
    server::ConnectionSlot slot;
    server::UpgradeRequest request;
    bool wellFormed = false;
};

// An upgrade over plain TCP: the socket moves to the shard of its room, which answers the handshake.
void StartLink(Server::Impl& impl, server::PlainStream stream, server::UpgradeRequest request,
               server::ConnectionSlot slot, const std::string& peer) {
    const std::string target(request.target().data(), request.target().size());
    auto link = std::make_shared<LinkStart>();
    ParseTarget(target, link->role, link->room);  // checked from the head already
    if (link->role == Role::Host) {
        const auto given = request.find(kHostKeyHeader);
        if (given != request.end()) link->hostKey = std::string(given->value().data(), given->value().size());
    }
    link->address = AddressShare(peer);
    if (link->address.empty()) link->address = "unknown";
    link->slot = std::move(slot);
    // Beast refuses other upgrades with an answer of its own; they never join a room.
    link->wellFormed = request[http::field::sec_websocket_version] == "13" &&
                       request[http::field::sec_websocket_key].size() == 24;
    link->request = std::move(request);
    tcp::socket& socket = stream.socket();
    beast::error_code failed;
    const tcp::endpoint local = socket.local_endpoint(failed);
    if (failed) return;
    const int descriptor = socket.release(failed);
    if (failed) return;
    Shard& shard = impl.ShardOf(link->room);
    asio::post(shard.io, [&impl, &shard, link, descriptor, protocol = local.protocol()] {
        tcp::socket moved(shard.io);
        beast::error_code failed;
        moved.assign(protocol, descriptor, failed);
        if (failed) {
            ::close(descriptor);
            return;
        }
        std::make_shared<Link>(impl, shard, std::move(moved), link->role, std::move(link->room),
                               std::move(link->address), std::move(link->hostKey), std::move(link->slot))
            ->Start(std::move(link->request), link->wellFormed);
    });
}

void UseMetrics(Server::Impl& impl) {
    server::Metrics& metrics = *impl.metrics;
    impl.http->SetMetrics(metrics, [](const HttpRequest& request) -> std::string {
        if (request.path == "/relay/host") return "host";
        if (request.path == "/relay/phone") return "phone";
        if (request.path.compare(0, 4, "/pad") == 0) return "pad";
        return "other";
    });
    auto& rooms = metrics.Gauge("tessaron_relay_rooms", "Rooms open");
    auto& phones = metrics.Gauge("tessaron_relay_phones", "Phones in rooms");
    auto& texts = metrics.Counter("tessaron_relay_messages_total", "Texts received from PCs and phones");
    auto& drops =
        metrics.Counter("tessaron_relay_drops_total",
                        "Connections the relay ended: too fast, too large, too slow to read, no PC");
    metrics.BeforeScrape([&impl, &rooms, &phones, &texts, &drops] {
        uint64_t phoneCount = 0, sent = 0, dropped = 0;
        for (const auto& shard : impl.shards) {
            phoneCount += shard->phones.load(std::memory_order_relaxed);
            sent += shard->texts.load(std::memory_order_relaxed);
            dropped += shard->drops.load(std::memory_order_relaxed);
        }
        rooms.Set(static_cast<double>(impl.owner.RoomCount()));
        phones.Set(static_cast<double>(phoneCount));
        // Counters only go up: each takes the difference since the last scrape.
        if (static_cast<double>(sent) > texts.Value())
            texts.Increment(static_cast<double>(sent) - texts.Value());
        if (static_cast<double>(dropped) > drops.Value())
            drops.Increment(static_cast<double>(dropped) - drops.Value());
    });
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
    for (const auto& shard : impl_->shards) shard->rooms.Clear();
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
        StartLink(impl, std::move(stream), std::move(request), std::move(slot), peer);
    };
    hook.tls = [&impl](server::TlsStream stream, server::UpgradeRequest request, server::ConnectionSlot slot,
                       const std::string& peer) {
        StartSession(impl, std::move(stream), std::move(request), std::move(slot), peer);
    };
    impl.http->SetWebSocketHook(std::move(hook));
    const bool overTls = !options.certificateFile.empty();
    impl.http->Every(1000, [&impl, overTls] {
        if (overTls) {
            impl.rooms.Tick(NowMs());
            impl.Refresh();
            impl.shards.front()->Publish();
            return;
        }
        for (const auto& each : impl.shards) {
            Shard& shard = *each;
            asio::post(shard.io, [&shard] {
                const int64_t now = NowMs();
                shard.rooms.Tick(now);
                std::vector<std::shared_ptr<Link>> links;
                links.reserve(shard.links.size());
                for (Link* link : shard.links) links.push_back(link->shared_from_this());
                for (const auto& link : links) link->Sweep(now);
                shard.Refresh();
                shard.Publish();
            });
        }
    });
    impl.http->SetProbes({});
    if (impl.metrics) UseMetrics(impl);
    const std::string listened = impl.http->Listen(options.address, options.port);
    if (!listened.empty()) {
        error = listened;
        return false;
    }
    port_ = impl.http->Port();
    if (!overTls) {
        for (const auto& each : impl.shards) {
            Shard& shard = *each;
            shard.work.emplace(shard.io.get_executor());
            shard.thread = std::thread([&shard] { shard.io.run(); });
        }
    }
    return true;
}

void Server::SetMetrics(server::Metrics& metrics) {
    impl_->metrics = &metrics;
}

void Server::Shutdown(int seconds) {
    if (!impl_->http) return;
    Impl& impl = *impl_;
    // On the thread that runs the rooms: the server's own over TLS, else the shard's.
    const bool overTls = !impl.options.certificateFile.empty();
    impl.http->Shutdown(seconds, [&impl, overTls] {
        if (overTls) return impl.rooms.CloseAll(CloseReason::GoingAway);
        for (const auto& each : impl.shards) {
            Shard& shard = *each;
            asio::post(shard.io, [&shard] { shard.rooms.CloseAll(CloseReason::GoingAway); });
        }
    });
}

void Server::Run() {
    if (impl_->http) impl_->http->Run();
}

void Server::Stop() {
    if (impl_->http) impl_->http->Stop();
    for (const auto& each : impl_->shards) {
        Shard& shard = *each;
        if (!shard.thread.joinable()) continue;
        shard.work.reset();
        shard.io.stop();
        shard.thread.join();
    }
}

size_t Server::RoomCount() const {
    size_t count = 0;
    for (const auto& shard : impl_->shards) count += shard->roomCount.load();
    return count;
}

size_t Server::ConnectionCount() const {
    return impl_->http ? static_cast<size_t>(impl_->http->Connections()) : 0;
}

}  // namespace relay
