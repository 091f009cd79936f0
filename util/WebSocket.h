// WebSocket framing (RFC 6455) shared by the pad server, the relay client, its pipes and the
// test clients: the handshake's accept value and key, an incremental frame reader that
// enforces the limits its caller gives, and the frame writer. Sockets stay with the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace util {

namespace wsop {
constexpr uint8_t Continuation = 0x0;
constexpr uint8_t Text = 0x1;
constexpr uint8_t Binary = 0x2;
constexpr uint8_t Close = 0x8;
constexpr uint8_t Ping = 0x9;
constexpr uint8_t Pong = 0xA;
}  // namespace wsop

// The Sec-WebSocket-Accept value for a Sec-WebSocket-Key value: base64 of the SHA-1 of the
// key followed by the protocol's GUID. Empty when hashing fails.
std::string WebSocketAccept(const std::string& key);
// A fresh Sec-WebSocket-Key: base64 of 16 random bytes. Empty when no random bytes came.
std::string NewWebSocketKey();

struct WebSocketFrame {
    bool fin = true;
    uint8_t reserved = 0;  // the RSV1-3 bits, 0 to 7
    uint8_t opcode = wsop::Text;
    bool masked = false;
    std::string payload;  // already unmasked
};

// What a reader accepts. The defaults are the protocol's own rules for a server reading a
// client; every rule can be relaxed for peers that are read more leniently.
struct WebSocketLimits {
    enum class Masking { Required, Forbidden, Either };
    Masking masking = Masking::Required;
    uint64_t maxPayload = 65536;  // per frame; a longer length is an error before any payload
    bool allow64BitLength = true;
    // Control frames (close, ping, pong) must be final and at most 125 bytes.
    bool strictControlFrames = true;
    // Reserved bits must be 0 and the opcode one the protocol defines.
    bool strictHeader = true;
    // Continuations must follow an unfinished data frame, and no data frame may begin while
    // one is unfinished.
    bool checkFragments = true;
    // Fragments are joined: the reader hands out whole messages (and control frames as they
    // come, even between fragments). A message longer than maxMessage is an error.
    bool joinFragments = false;
    uint64_t maxMessage = 65536;
};

enum class WebSocketError {
    None,
    ReservedBits,
    UnknownOpcode,
    Unmasked,        // masking required, frame not masked
    Masked,          // masking forbidden, frame masked
    Length64,        // the 64-bit length form, not allowed here
    LengthTopBit,    // a 64-bit length with its most significant bit set
    TooLong,         // payload over maxPayload
    ControlTooLong,  // control frame over 125 bytes
    ControlFragmented,
    UnexpectedContinuation,
    UnfinishedMessage,  // a new data frame while a fragmented one is unfinished
    MessageTooLong,     // joined message over maxMessage
};

// Bytes go in as they arrive (any split); frames come out once complete. A frame's limits
// are checked as soon as its head is in, so an oversized or unmasked frame is refused before
// its payload is read or buffered. After an error the reader stays failed.
class WebSocketReader {
public:
    explicit WebSocketReader(const WebSocketLimits& limits = {}) : limits_(limits) {}

    void Feed(const void* data, size_t length);
    void Feed(std::string_view bytes) { Feed(bytes.data(), bytes.size()); }

    enum class Status { NeedMore, Frame, Error };
    // Takes the next complete frame (or joined message) out of the bytes fed so far.
    Status Next(WebSocketFrame& frame);

    WebSocketError Error() const { return error_; }
    // After Next answered NeedMore: at least this many more bytes are needed before it can
    // answer anything else. Lets a caller read up to the end of a frame and no further.
    size_t Needed() const;

private:
    Status Fail(WebSocketError error);
    // Head length once its first two bytes are in, else 0.
    size_t HeadSize() const;

    WebSocketLimits limits_;
    std::string buffer_;
    size_t start_ = 0;  // unread bytes begin here
    WebSocketError error_ = WebSocketError::None;
    bool inMessage_ = false;  // a fragmented data message has begun and not ended
    uint8_t messageOpcode_ = 0;
    std::string message_;  // joined fragments so far
};

// One whole frame, head and payload. A mask (4 bytes) makes a client frame: the mask bit is
// set and the payload XORed with it. Lengths use the shortest of the 7-, 16- and 64-bit forms.
std::string EncodeWebSocketFrame(uint8_t opcode, std::string_view payload, bool fin = true,
                                 const uint8_t* mask = nullptr);
// A client frame with a fresh random mask. Empty when no random bytes came.
std::string EncodeMaskedWebSocketFrame(uint8_t opcode, std::string_view payload, bool fin = true);
// The payload of a close frame: the status code big-endian, then the reason.
std::string WebSocketClosePayload(uint16_t code, std::string_view reason = {});

}  // namespace util
