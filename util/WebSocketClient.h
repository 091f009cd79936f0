// An outgoing WebSocket (RFC 6455) to a ws://, wss://, http:// or https:// address: the
// connection (TLS for wss and https, verified), the upgrade with its accept check, masked
// frames out, and messages in as pieces of at most a caller's buffer, the way a receive call
// with a fixed buffer hands them out. Pings are answered inside. One thread receives; any
// thread may send, each message whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "util/WebSocket.h"

namespace platform {
class ClientStream;
}

namespace util {

struct WebSocketAddress {
    bool secure = false;
    std::string host;    // without brackets for an IPv6 address
    uint16_t port = 0;   // the scheme's own when the address names none
    std::string target;  // path and query, "/" at least
};

// Splits a ws, wss, http or https address (scheme in any case). False for anything else, an
// empty host, a bad port, or user information before the host.
bool ParseWebSocketAddress(const std::string& url, WebSocketAddress& address);

class WebSocketClient {
public:
    // maxFrame bounds one incoming frame, so a peer cannot make the client buffer more.
    explicit WebSocketClient(uint64_t maxFrame = 65536);
    ~WebSocketClient();
    WebSocketClient(const WebSocketClient&) = delete;
    WebSocketClient& operator=(const WebSocketClient&) = delete;

    // Connects and upgrades; every step (connect, TLS, request, answer) waits at most
    // timeoutMs. Empty on success, else "bad address", "no connection", "tls failed",
    // "certificate refused" or "no upgrade" (any answer but 101 with the right accept value).
    // Afterwards receives wait for ever and sends give up after timeoutMs of no progress.
    // moreHeaders are whole header lines ("Name: value\r\n" each) added to the request.
    std::string Open(const std::string& url, const std::string& userAgent, int timeoutMs,
                     const std::string& moreHeaders = "");

    // One text message as one masked frame; false when the connection failed.
    bool SendText(std::string_view text);
    // Sends a close frame with this status (if it still can) and shuts the connection down,
    // which ends a blocked Receive.
    void Close(uint16_t status);
    // Shuts the connection down without a word; any thread.
    void Shutdown();

    enum class Piece {
        Text,          // the end of a text message (or all of it)
        TextFragment,  // part of a text message; more follows
        Binary,        // part or end of a binary message
        Closed,        // the peer sent a close frame (answered) or ended the connection
        Failed,        // a read error, or a frame the client refuses
    };
    // Copies up to capacity bytes of the next message into buffer and says what they are.
    Piece Receive(char* buffer, size_t capacity, size_t& length);
    // The status of the close frame the peer sent: 0 before one came, 1005 for one without.
    uint16_t PeerCloseStatus() const { return peerCloseStatus_; }

    // Bytes to read as if the server had sent them, ahead of the connection's; without a
    // connection, their end reads as Closed. Lets recorded or fuzzed input be read.
    void FeedReceived(std::string_view bytes) { reader_.Feed(bytes); }

private:
    bool SendFrame(uint8_t opcode, std::string_view payload);

    std::unique_ptr<platform::ClientStream> stream_;
    std::mutex sendLock_;  // frames from several threads never interleave
    WebSocketReader reader_;
    bool loaded_ = false;  // a data frame is being handed out
    std::string pending_;  // its payload
    size_t pendingStart_ = 0;
    bool pendingFinal_ = false;
    uint8_t messageOpcode_ = wsop::Text;
    bool closed_ = false;
    uint16_t peerCloseStatus_ = 0;
};

}  // namespace util
