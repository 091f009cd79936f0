/*
 * Handles WebSocket framing both ways. WebSocketReader keeps fed bytes in buffer_, with start_
 * marking the first unread byte. Next parses frames from there and checks each header against
 * limits_ before the payload arrives. When joining is on, it gathers fragments in message_ across
 * calls. Needed tells a caller how many more bytes the front frame wants. Any refusal goes through
 * Fail and sticks. The free functions build handshake keys, single outgoing frames (masked or not)
 * and close payloads.
 */
#include "util/WebSocket.h"

#include "util/Encoding.h"

namespace util {

namespace {

constexpr char kAcceptGuid[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
// Control frames carry at most this many payload bytes, so a longer seven-bit length already
// refuses one.
constexpr size_t kMaxControlPayload = 125;

// Opcodes 8 through 15 are control frames.
bool IsControl(uint8_t opcode) {
    return opcode >= 0x8;
}

bool IsKnownOpcode(uint8_t opcode) {
    return opcode <= wsop::Binary || (opcode >= wsop::Close && opcode <= wsop::Pong);
}

// Most significant byte first: the bytes 0x01 0x02 give 258.
uint64_t ReadBigEndian(const unsigned char* bytes, int count) {
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

// The handshake answer is the SHA-1 digest of the client's key with this fixed string appended, in
// Base64.
std::string WebSocketAccept(const std::string& key) {
    return Sha1Base64(key + kAcceptGuid);
}

std::string NewWebSocketKey() {
    unsigned char bytes[16];
    // An empty result means no random bytes could be had.
    if (RandomBytes(bytes, sizeof bytes) != 0) return "";
    return Base64(bytes, sizeof bytes, false);
}

void WebSocketReader::Feed(const void* data, size_t length) {
    if (error_ != WebSocketError::None) return;
    // Drop what was already handed out before growing, so a long connection's buffer stays
    // about one frame in size.
    if (start_ > 0 && start_ * 2 >= buffer_.size()) {
        buffer_.erase(0, start_);
        start_ = 0;
    }
    buffer_.append(static_cast<const char*>(data), length);
}

// error_ stays set, so every later Feed is dropped, Next returns Error and Needed returns 0;
// clearing the buffers frees what was held.
WebSocketReader::Status WebSocketReader::Fail(WebSocketError error) {
    error_ = error;
    buffer_.clear();
    message_.clear();
    start_ = 0;
    return Status::Error;
}

// Header size from the first two bytes alone, 0 until they are in: a second byte of 0xFE means
// masked with a 16-bit length, so 2 + 2 + 4 = 8.
size_t WebSocketReader::HeadSize() const {
    if (buffer_.size() - start_ < 2) return 0;
    auto second = static_cast<unsigned char>(buffer_[start_ + 1]);
    uint8_t length7 = second & 0x7F;
    size_t size = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0);
    return size + ((second & 0x80) ? 4 : 0);
}

// Example: unread bytes 0x81 0x05 with no mask give head 2, length 5 and total 7, so 5 more bytes
// are needed; 0 means Next can decide now.
size_t WebSocketReader::Needed() const {
    if (error_ != WebSocketError::None) return 0;
    size_t available = buffer_.size() - start_;
    if (available < 2) return 2 - available;
    size_t head = HeadSize();
    if (available < head) return head - available;
    const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
    uint8_t length7 = bytes[1] & 0x7F;
    uint64_t length = length7 == 126   ? ReadBigEndian(bytes + 2, 2)
                      : length7 == 127 ? ReadBigEndian(bytes + 2, 8)
                                       : length7;
    // A length Next will refuse needs nothing more.
    if (length >> 63 || length > limits_.maxPayload) return 0;
    uint64_t total = head + length;
    return total > available ? static_cast<size_t>(total - available) : 0;
}

WebSocketReader::Status WebSocketReader::Next(WebSocketFrame& frame) {
    if (error_ != WebSocketError::None) return Status::Error;
    // Fragment state is needed both for checking continuations and for joining them.
    const bool trackFragments = limits_.checkFragments || limits_.joinFragments;
    for (;;) {
        size_t available = buffer_.size() - start_;
        if (available < 2) return Status::NeedMore;
        const auto* bytes = reinterpret_cast<const unsigned char*>(buffer_.data() + start_);
        const bool fin = bytes[0] & 0x80;
        const uint8_t reserved = (bytes[0] >> 4) & 0x7;
        const uint8_t opcode = bytes[0] & 0x0F;
        const bool masked = bytes[1] & 0x80;
        const uint8_t length7 = bytes[1] & 0x7F;
        const bool control = IsControl(opcode);

        // Everything the first two bytes decide is refused before waiting for more.
        if (limits_.strictHeader && reserved != 0) return Fail(WebSocketError::ReservedBits);
        if (limits_.strictHeader && !IsKnownOpcode(opcode)) return Fail(WebSocketError::UnknownOpcode);
        if (limits_.masking == WebSocketLimits::Masking::Required && !masked)
            return Fail(WebSocketError::Unmasked);
        if (limits_.masking == WebSocketLimits::Masking::Forbidden && masked)
            return Fail(WebSocketError::Masked);
        if (length7 == 127 && !limits_.allow64BitLength) return Fail(WebSocketError::Length64);
        if (control && limits_.strictControlFrames) {
            if (!fin) return Fail(WebSocketError::ControlFragmented);
            if (length7 > kMaxControlPayload) return Fail(WebSocketError::ControlTooLong);
        }
        // Control frames may arrive between a message's fragments, so they leave inMessage_ alone.
        if (trackFragments && !control) {
            if (opcode == wsop::Continuation && !inMessage_)
                return Fail(WebSocketError::UnexpectedContinuation);
            if (opcode != wsop::Continuation && inMessage_) return Fail(WebSocketError::UnfinishedMessage);
        }

        // The length is judged as soon as its own bytes are in, before the masking key.
        const size_t lengthEnd = 2 + (length7 == 126 ? 2 : length7 == 127 ? 8 : 0);
        if (available < lengthEnd) return Status::NeedMore;
        uint64_t length = length7;
        if (length7 == 126) length = ReadBigEndian(bytes + 2, 2);
        if (length7 == 127) {
            length = ReadBigEndian(bytes + 2, 8);
            if (length >> 63) return Fail(WebSocketError::LengthTopBit);
        }
        if (length > limits_.maxPayload) return Fail(WebSocketError::TooLong);
        if (limits_.joinFragments && !control) {
            // A continuation adds to what message_ already holds: 900 bytes gathered plus a
            // 200-byte fragment is judged as 1100 against maxMessage.
            uint64_t soFar = opcode == wsop::Continuation ? message_.size() : 0;
            if (soFar + length > limits_.maxMessage) return Fail(WebSocketError::MessageTooLong);
        }
        const size_t head = HeadSize();
        // Written as a subtraction, so a length near the top of its range cannot overflow head
        // plus length.
        if (available < head || available - head < length) return Status::NeedMore;

        // Copied out before start_ moves, since the buffer may be cleared just below.
        std::string payload(buffer_, start_ + head, static_cast<size_t>(length));
        if (masked) {
            // The masking key is the last four bytes of the header.
            const unsigned char* key = bytes + head - 4;
            for (size_t i = 0; i < payload.size(); ++i)
                payload[i] = static_cast<char>(payload[i] ^ key[i % 4]);
        }
        start_ += head + static_cast<size_t>(length);
        // An emptied buffer is reset outright, so Feed needs no erase.
        if (start_ == buffer_.size()) {
            buffer_.clear();
            start_ = 0;
        }

        if (trackFragments && !control) {
            if (opcode != wsop::Continuation) messageOpcode_ = opcode;
            inMessage_ = !fin;
        }
        // Only a fragmented message is gathered; a lone final data frame is handed over as it is.
        // The continue parses a following fragment already buffered, and message_ keeps what was
        // gathered when Next returns NeedMore.
        if (limits_.joinFragments && !control && !(fin && opcode != wsop::Continuation)) {
            if (opcode != wsop::Continuation) message_.clear();
            message_ += payload;
            if (!fin) continue;
            frame.fin = true;
            frame.reserved = reserved;
            frame.opcode = messageOpcode_;
            frame.masked = masked;
            frame.payload = std::move(message_);
            message_.clear();
            return Status::Frame;
        }
        frame.fin = fin;
        frame.reserved = reserved;
        frame.opcode = opcode;
        frame.masked = masked;
        frame.payload = std::move(payload);
        return Status::Frame;
    }
}

// A null mask sends the payload plain; the 14 reserved bytes cover the longest header, 2 + 8
// length bytes + 4 key bytes.
std::string EncodeWebSocketFrame(uint8_t opcode, std::string_view payload, bool fin, const uint8_t* mask) {
    std::string frame;
    frame.reserve(payload.size() + 14);
    frame += static_cast<char>((fin ? 0x80 : 0x00) | (opcode & 0x0F));
    const char maskBit = mask ? static_cast<char>(0x80) : 0;
    const uint64_t length = payload.size();
    if (length <= 125) {
        frame += static_cast<char>(maskBit | static_cast<char>(length));
    } else if (length <= 0xFFFF) {
        frame += static_cast<char>(maskBit | 126);
        for (int shift = 8; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
    } else {
        frame += static_cast<char>(maskBit | 127);
        for (int shift = 56; shift >= 0; shift -= 8) frame += static_cast<char>((length >> shift) & 0xFF);
    }
    if (!mask) {
        frame.append(payload);
        return frame;
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    // Byte i is XORed with mask byte i mod 4, which is how the reader undoes it.
    for (size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
    return frame;
}

std::string EncodeMaskedWebSocketFrame(uint8_t opcode, std::string_view payload, bool fin) {
    uint8_t mask[4];
    // Empty when no random mask could be had.
    if (RandomBytes(mask, sizeof mask) != 0) return "";
    return EncodeWebSocketFrame(opcode, payload, fin, mask);
}

std::string WebSocketClosePayload(uint16_t code, std::string_view reason) {
    std::string payload;
    // The status goes first, big-endian: 1000 becomes 0x03 0xE8, followed by the reason bytes.
    payload += static_cast<char>(code >> 8);
    payload += static_cast<char>(code & 0xFF);
    payload.append(reason);
    return payload;
}

}  // namespace util
