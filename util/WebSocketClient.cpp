/*
 * Opens an outgoing WebSocket over a platform ClientStream and reads it back in pieces. Open
 * parses the address, connects, sends the upgrade request with a fresh key, and reads the answer
 * head up to a bound. It checks the status, Upgrade, Connection and accept value, then feeds any
 * bytes after the head to reader_. Receive pulls frames from reader_ and reads the stream only
 * when the reader needs more. It answers pings and closes itself, and hands data payloads out
 * through pending_ in slices no larger than the caller's capacity. Every send goes through
 * SendFrame, which masks the frame and serialises the write under sendLock_.
 */
#include "util/WebSocketClient.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "platform/ClientStream.h"

namespace util {

namespace {

// The bound is checked before each read, so the answer can grow up to one chunk past this before
// it is refused.
constexpr size_t kMaxAnswerHead = 8192;

std::string Lower(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The value of the first header with this (lower-case) name; empty when there is none.
std::string HeaderValue(const std::string& head, std::string_view name) {
    // Starting after the first CRLF skips the status line. The loop stops when the next line would
    // begin at the end, so with the head ending in CRLF, the last header line is the last one
    // read.
    size_t start = head.find("\r\n");
    while (start != std::string::npos && start + 2 < head.size()) {
        start += 2;
        size_t end = head.find("\r\n", start);
        if (end == std::string::npos) end = head.size();
        const std::string_view line(head.data() + start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && Lower(Trim(line.substr(0, colon))) == name)
            return std::string(Trim(line.substr(colon + 1)));
        start = end;
    }
    return {};
}

// Case-insensitive match of one item in a comma-separated list. Example: 'keep-alive, Upgrade'
// lowers to 'keep-alive, upgrade', and its second item trims to 'upgrade'. start may equal the
// size, so an empty last item is still compared; the loop ends once start passes the size.
bool HasToken(const std::string& list, std::string_view token) {
    const std::string lower = Lower(list);
    size_t start = 0;
    while (start <= lower.size()) {
        size_t end = lower.find(',', start);
        if (end == std::string::npos) end = lower.size();
        if (Trim(std::string_view(lower).substr(start, end - start)) == token) return true;
        start = end + 1;
    }
    return false;
}

// The other default rules stay: strict header and control frames, fragment order checked,
// fragments not joined. So continuations reach Receive one frame at a time.
WebSocketLimits ServerFrameLimits(uint64_t maxFrame) {
    WebSocketLimits limits;
    limits.masking = WebSocketLimits::Masking::Forbidden;  // a server never masks
    limits.maxPayload = maxFrame;
    return limits;
}

}  // namespace

bool ParseWebSocketAddress(const std::string& url, WebSocketAddress& address) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return false;
    const std::string scheme = Lower(std::string_view(url).substr(0, schemeEnd));
    WebSocketAddress result;
    if (scheme == "ws" || scheme == "http") {
        result.port = 80;
    } else if (scheme == "wss" || scheme == "https") {
        result.secure = true;
        result.port = 443;
    } else {
        return false;
    }
    const size_t authorityStart = schemeEnd + 3;
    size_t authorityEnd = url.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) authorityEnd = url.size();
    const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
    if (authority.find('@') != std::string::npos) return false;
    std::string portText;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return false;
        result.host = authority.substr(1, close - 1);
        const std::string rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return false;
            portText = rest.substr(1);
            if (portText.empty()) return false;
        }
    } else {
        // The first colon splits host from port, so an unbracketed IPv6 address fails at the host
        // or port check.
        const size_t colon = authority.find(':');
        result.host = authority.substr(0, colon);
        if (colon != std::string::npos) {
            portText = authority.substr(colon + 1);
            if (portText.empty()) return false;
        }
    }
    if (result.host.empty()) return false;
    if (!portText.empty()) {
        // Five digits at most keeps stoi in range; '70000' passes the digit check but not the
        // range check.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int port = std::stoi(portText);
        if (port < 1 || port > 65535) return false;
        result.port = static_cast<uint16_t>(port);
    }
    std::string target = url.substr(authorityEnd);
    target = target.substr(0, target.find('#'));
    if (target.empty() || target.front() != '/') target = "/" + target;
    result.target = std::move(target);
    address = std::move(result);
    return true;
}

WebSocketClient::WebSocketClient(uint64_t maxFrame) : reader_(ServerFrameLimits(maxFrame)) {}

WebSocketClient::~WebSocketClient() = default;

std::string WebSocketClient::Open(const std::string& url, const std::string& userAgent, int timeoutMs,
                                  const std::string& moreHeaders) {
    WebSocketAddress address;
    if (!ParseWebSocketAddress(url, address)) return "bad address";
    std::string failure;
    auto stream =
        platform::ClientStream::Open(address.host, address.port, address.secure, timeoutMs, &failure);
    if (!stream) return failure;
    stream->SetReceiveTimeout(timeoutMs);
    stream->SetSendTimeout(timeoutMs);

    const std::string key = NewWebSocketKey();
    if (key.empty()) return "no connection";
    std::string host = address.host.find(':') != std::string::npos ? "[" + address.host + "]" : address.host;
    // Appended in two steps: GCC 12 at -O3 reports a false overlap for ":" + std::string&&.
    if (address.port != (address.secure ? 443 : 80)) {
        host += ':';
        host += std::to_string(address.port);
    }
    const std::string request = "GET " + address.target + " HTTP/1.1\r\nHost: " + host +
                                "\r\nUser-Agent: " + userAgent +
                                "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                "\r\nSec-WebSocket-Version: 13\r\n" + moreHeaders + "\r\n";
    if (!stream->SendAll(request)) return "no connection";

    // Whatever arrives after the head already belongs to the first frames.
    std::string answer;
    size_t headEnd = std::string::npos;
    // A connection that drops before any byte counts as 'no connection'; one that drops mid-head
    // counts as 'no upgrade'.
    while (headEnd == std::string::npos) {
        if (answer.size() >= kMaxAnswerHead) return "no upgrade";
        char chunk[1024];
        const long got = stream->Receive(chunk, sizeof chunk);
        if (got <= 0) return answer.empty() ? "no connection" : "no upgrade";
        answer.append(chunk, static_cast<size_t>(got));
        headEnd = answer.find("\r\n\r\n");
    }
    // The head keeps the CRLF that ends its last header line, which HeaderValue needs in order to
    // read that line.
    const std::string head = answer.substr(0, headEnd + 2);
    const size_t firstSpace = head.find(' ');
    // firstSpace is used only after the 'HTTP/1.1 ' prefix has matched, so it is 8, and the status
    // must be exactly 101 followed by a space.
    const bool switching = head.starts_with("HTTP/1.1 ") && head.compare(firstSpace + 1, 4, "101 ") == 0;
    if (!switching || Lower(HeaderValue(head, "upgrade")) != "websocket" ||
        !HasToken(HeaderValue(head, "connection"), "upgrade") ||
        HeaderValue(head, "sec-websocket-accept") != WebSocketAccept(key))
        return "no upgrade";
    // Bytes after the blank line are already frames, and feeding them now keeps the first frames
    // from being lost.
    reader_.Feed(answer.data() + headEnd + 4, answer.size() - headEnd - 4);
    stream->SetReceiveTimeout(0);
    // stream_ is set only after a full upgrade, so after any failure SendFrame returns false and
    // Receive with nothing fed answers Closed.
    stream_ = std::move(stream);
    return "";
}

bool WebSocketClient::SendFrame(uint8_t opcode, std::string_view payload) {
    if (!stream_) return false;
    // Encoding and masking run outside the lock; only the write is serialised, so frames from
    // concurrent senders never interleave.
    const std::string frame = EncodeMaskedWebSocketFrame(opcode, payload);
    if (frame.empty()) return false;
    std::lock_guard<std::mutex> hold(sendLock_);
    return stream_->SendAll(frame);
}

bool WebSocketClient::SendText(std::string_view text) {
    return SendFrame(wsop::Text, text);
}

void WebSocketClient::Close(uint16_t status) {
    SendFrame(wsop::Close, WebSocketClosePayload(status));
    Shutdown();
}

void WebSocketClient::Shutdown() {
    if (stream_) stream_->Shutdown();
}

// Example with capacity 4 and a final text frame 'hello': the first call returns 'hell' as
// TextFragment, the second returns 'o' as Text. A zero-length data frame comes out as a
// zero-length piece.
WebSocketClient::Piece WebSocketClient::Receive(char* buffer, size_t capacity, size_t& length) {
    length = 0;
    for (;;) {
        if (loaded_) {
            const size_t take = std::min(capacity, pending_.size() - pendingStart_);
            std::memcpy(buffer, pending_.data() + pendingStart_, take);
            pendingStart_ += take;
            length = take;
            const bool frameDone = pendingStart_ == pending_.size();
            if (frameDone) {
                loaded_ = false;
                pending_.clear();
                pendingStart_ = 0;
            }
            // messageOpcode_ is set by the frame that began the message, so its continuations are
            // labelled the same way.
            if (messageOpcode_ == wsop::Binary) return Piece::Binary;
            return frameDone && pendingFinal_ ? Piece::Text : Piece::TextFragment;
        }
        if (closed_) return Piece::Closed;
        WebSocketFrame frame;
        const auto status = reader_.Next(frame);
        if (status == WebSocketReader::Status::Error) return Piece::Failed;
        if (status == WebSocketReader::Status::NeedMore) {
            // Without a stream the bytes came from FeedReceived, and their end reads as Closed.
            if (!stream_) return Piece::Closed;
            char chunk[8192];
            const long got = stream_->Receive(chunk, sizeof chunk);
            // An orderly end is remembered, so later calls answer Closed at once.
            if (got == 0) {
                closed_ = true;
                return Piece::Closed;
            }
            if (got < 0) return Piece::Failed;
            reader_.Feed(chunk, static_cast<size_t>(got));
            continue;
        }
        switch (frame.opcode) {
            // The pong carries the ping's payload; a failed send is ignored and the loop goes on
            // to the next frame.
            case wsop::Ping:
                SendFrame(wsop::Pong, frame.payload);
                break;
            case wsop::Close:
                // Echo the status, as the protocol asks, then hang up.
                closed_ = true;
                // Example: payload bytes 0x03 0xE8 give 1000. A payload shorter than two bytes
                // records 1005.
                peerCloseStatus_ = frame.payload.size() < 2
                                       ? 1005
                                       : static_cast<uint16_t>((static_cast<uint8_t>(frame.payload[0]) << 8) |
                                                               static_cast<uint8_t>(frame.payload[1]));
                // Only the two status bytes are echoed, never the reason; an empty close frame is
                // echoed empty.
                SendFrame(wsop::Close, std::string_view(frame.payload).substr(0, 2));
                Shutdown();
                return Piece::Closed;
            case wsop::Text:
            case wsop::Binary:
                messageOpcode_ = frame.opcode;
                [[fallthrough]];
            case wsop::Continuation:
                pending_ = std::move(frame.payload);
                pendingStart_ = 0;
                pendingFinal_ = frame.fin;
                loaded_ = true;
                break;
            // The strict header rule refuses undefined opcodes, so only pongs reach this branch,
            // and they are dropped.
            default:
                break;  // pongs
        }
    }
}

}  // namespace util
