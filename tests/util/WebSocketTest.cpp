/*
 * Exercises a WebSocket codec: the handshake helpers, the frame encoders with and without a mask,
 * and WebSocketReader, which is fed raw bytes and hands back frames through Next until it runs
 * short of bytes or fails. WebSocketLimits sets what a reader accepts: the masking policy, payload
 * and message caps, 64-bit lengths, control-frame strictness, fragment checks and fragment
 * joining. The local helpers build wire bytes literally and drain a reader that was fed a whole
 * stream at once. Each test checks encoded bytes against literals or feeds encoder output back
 * through a reader.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/Encoding.h"
#include "util/WebSocket.h"

using util::WebSocketError;
using util::WebSocketFrame;
using util::WebSocketLimits;
using util::WebSocketReader;
namespace wsop = util::wsop;

namespace {

// Each int is cut to a char, so values 0..255 become the raw bytes of a frame written out by hand.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int value : values) out += static_cast<char>(value);
    return out;
}

// Only masking changes, to Either, so one stream can mix unmasked and masked frames. The other
// limits keep their defaults.
WebSocketLimits Lenient() {
    WebSocketLimits limits;
    limits.masking = WebSocketLimits::Masking::Either;
    return limits;
}

// How the pad server reads phones: masked frames of at most 1024 bytes, no 64-bit lengths,
// every frame standing alone.
WebSocketLimits PadServer() {
    WebSocketLimits limits;
    limits.maxPayload = 1024;
    limits.allow64BitLength = false;
    // These relaxed switches are what let the oversized ping, the reserved bits and the lone
    // continuation through in RelaxedLimitsLetThroughWhatALenientPeerReads.
    limits.strictControlFrames = false;
    limits.strictHeader = false;
    limits.checkFragments = false;
    return limits;
}

// Everything the reader gives for these bytes fed at once, and how it ended.
struct ReadResult {
    std::vector<WebSocketFrame> frames;
    // This stays None when the reader simply ran out of bytes. Only an Error status fills it.
    WebSocketError error = WebSocketError::None;
};

// Next is called until it returns anything other than Frame. A stream cut off mid-frame therefore
// ends with the frames read so far and no error. The one frame object is reused, and push_back
// stores a copy of each.
ReadResult ReadAll(const WebSocketLimits& limits, const std::string& bytes) {
    WebSocketReader reader(limits);
    reader.Feed(bytes);
    ReadResult result;
    WebSocketFrame frame;
    WebSocketReader::Status status;
    while ((status = reader.Next(frame)) == WebSocketReader::Status::Frame) result.frames.push_back(frame);
    if (status == WebSocketReader::Status::Error) result.error = reader.Error();
    return result;
}

// Gives a head with a 16-bit length and nothing after it: no mask key, no payload. For example,
// Head16(0x81, true, 1025) gives 0x81, 0xFE, 0x04, 0x01.
std::string Head16(int first, bool masked, int length) {
    return Bytes({first, (masked ? 0x80 : 0) | 126, length >> 8, length & 0xFF});
}

// A fixed mask key, so masked encoder output is repeatable and can be compared with byte literals.
const uint8_t kRfcMask[4] = {0x37, 0xfa, 0x21, 0x3d};

}  // namespace

TEST(WebSocket, HandshakeAcceptValueAndFreshKeys) {
    // The accept value is checked against one fixed key and expected answer. A fresh key is 24
    // base64 characters that decode to 16 bytes, and two calls give different keys.
    EXPECT_EQ(util::WebSocketAccept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    std::string key = util::NewWebSocketKey();
    EXPECT_EQ(key.size(), 24u);
    EXPECT_EQ(util::Base64Decode(key).size(), 16u);
    EXPECT_NE(key, util::NewWebSocketKey());
}

TEST(WebSocket, ReadsAndWritesTheProtocolsOwnExampleFrames) {
    struct Case {
        const char* name;
        std::string wire;
        uint8_t opcode;
        bool fin;
        bool masked;
        std::string payload;
    };
    // A first byte of 0x81 is FIN plus opcode 1, and 0x85 is the mask bit plus length 5. Length
    // 0x7E is followed by a two-byte length (0x0100 = 256), and 0x7F by an eight-byte one (0x10000
    // = 65536).
    const std::vector<Case> cases = {
        {"unmasked text", Bytes({0x81, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}), wsop::Text, true, false,
         "Hello"},
        {"masked text", Bytes({0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), wsop::Text,
         true, true, "Hello"},
        {"first fragment", Bytes({0x01, 0x03, 0x48, 0x65, 0x6c}), wsop::Text, false, false, "Hel"},
        {"last fragment", Bytes({0x80, 0x02, 0x6c, 0x6f}), wsop::Continuation, true, false, "lo"},
        {"unmasked ping", Bytes({0x89, 0x05, 0x48, 0x65, 0x6c, 0x6c, 0x6f}), wsop::Ping, true, false,
         "Hello"},
        {"masked pong", Bytes({0x8a, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58}), wsop::Pong,
         true, true, "Hello"},
        {"256 bytes", Bytes({0x82, 0x7E, 0x01, 0x00}) + std::string(256, '\x5a'), wsop::Binary, true, false,
         std::string(256, '\x5a')},
        {"64 KiB", Bytes({0x82, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}) + std::string(65536, '\x07'), wsop::Binary,
         true, false, std::string(65536, '\x07')},
    };
    std::string stream;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A null mask asks for an unmasked frame. The encoder must match each literal byte for
        // byte.
        EXPECT_EQ(util::EncodeWebSocketFrame(c.opcode, c.payload, c.fin, c.masked ? kRfcMask : nullptr),
                  c.wire);
        stream += c.wire;
    }
    // All of them in one stream: the fragments are legal in this order.
    ReadResult read = ReadAll(Lenient(), stream);
    // Lenient is needed because the stream holds both masked and unmasked frames. The 65536-byte
    // frame reads under the default maxPayload.
    EXPECT_EQ(read.error, WebSocketError::None);
    ASSERT_EQ(read.frames.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(read.frames[i].opcode, cases[i].opcode);
        EXPECT_EQ(read.frames[i].fin, cases[i].fin);
        EXPECT_EQ(read.frames[i].masked, cases[i].masked);
        EXPECT_EQ(read.frames[i].payload, cases[i].payload);
    }
}

TEST(WebSocket, EachLengthTakesTheShortestFormAndReadsBack) {
    struct Case {
        size_t length;
        size_t headSize;  // unmasked
    };
    // 125 is the largest length that fits in the second byte. 126..65535 add two length bytes and
    // 65536 adds eight. A masked frame adds a 4-byte key.
    for (const Case& c : {Case{0, 2}, Case{125, 2}, Case{126, 4}, Case{65535, 4}, Case{65536, 10}}) {
        SCOPED_TRACE(c.length);
        std::string payload(c.length, 'p');
        std::string plain = util::EncodeWebSocketFrame(wsop::Binary, payload);
        EXPECT_EQ(plain.size(), c.headSize + c.length);
        std::string masked = util::EncodeMaskedWebSocketFrame(wsop::Binary, payload);
        EXPECT_EQ(masked.size(), c.headSize + 4 + c.length);

        WebSocketLimits limits = Lenient();
        // The cap equals the payload, so a payload exactly at maxPayload is accepted, down to a
        // cap of 0 for the empty one.
        limits.maxPayload = c.length;
        ReadResult read = ReadAll(limits, plain + masked);
        ASSERT_EQ(read.frames.size(), 2u);
        EXPECT_EQ(read.frames[0].payload, payload);
        EXPECT_EQ(read.frames[1].payload, payload);
        EXPECT_TRUE(read.frames[1].masked);
    }
}

TEST(WebSocket, ClientFramesGetAFreshMaskEachTime) {
    std::string first = util::EncodeMaskedWebSocketFrame(wsop::Text, "same text");
    std::string second = util::EncodeMaskedWebSocketFrame(wsop::Text, "same text");
    // A 9-byte payload has a 2-byte head, so bytes 2..5 are the mask key, and the two calls must
    // draw different keys.
    EXPECT_NE(first.substr(2, 4), second.substr(2, 4));
    // The default limits accept masked frames, since an unmasked one is refused with Unmasked
    // below.
    ReadResult read = ReadAll(WebSocketLimits{}, first + second);
    ASSERT_EQ(read.frames.size(), 2u);
    EXPECT_EQ(read.frames[1].payload, "same text");
    // The close code goes first, big-endian: 1000 is 0x03E8, and the reason text follows it.
    EXPECT_EQ(util::WebSocketClosePayload(1000, "bye"), Bytes({0x03, 0xE8, 'b', 'y', 'e'}));
}

TEST(WebSocket, SplitReadsGiveTheSameFramesAndNeededNeverOverReads) {
    // Wire sizes: "Hello" takes 2+4+5=11 bytes. 300 bytes take 2+2+4+300=308. The empty ping takes
    // 2+4=6. 70000 is over 65535, so that frame takes 2+8+4+70000.
    const std::string stream =
        util::EncodeWebSocketFrame(wsop::Text, "Hello", true, kRfcMask) +
        util::EncodeWebSocketFrame(wsop::Binary, std::string(300, 'b'), true, kRfcMask) +
        util::EncodeWebSocketFrame(wsop::Ping, "", true, kRfcMask) +
        util::EncodeWebSocketFrame(wsop::Text, std::string(70000, 't'), true, kRfcMask);
    WebSocketLimits limits;
    // Raised so the 70000-byte frame is under the cap.
    limits.maxPayload = 100000;
    // Byte by byte.
    WebSocketReader reader(limits);
    std::vector<std::string> payloads;
    WebSocketFrame frame;
    for (char byte : stream) {
        // After each single byte, the inner loop drains every frame that byte completed.
        reader.Feed(&byte, 1);
        while (reader.Next(frame) == WebSocketReader::Status::Frame) payloads.push_back(frame.payload);
    }
    EXPECT_EQ(payloads,
              (std::vector<std::string>{"Hello", std::string(300, 'b'), "", std::string(70000, 't')}));

    // Exactly what Needed asks for each time: every frame comes out the moment its last byte
    // is in, so a caller reading this way never takes bytes past a frame.
    WebSocketReader exact(limits);
    size_t offset = 0;
    std::vector<size_t> endsAt;
    while (offset < stream.size()) {
        // Needed is how many more bytes the reader wants. It must be positive and never reach past
        // the end of the stream.
        size_t needed = exact.Needed();
        ASSERT_GT(needed, 0u);
        ASSERT_LE(offset + needed, stream.size());
        exact.Feed(stream.data() + offset, needed);
        offset += needed;
        // Next is tried once per feed, so each frame must come out on exactly the feed that ends
        // it.
        if (exact.Next(frame) == WebSocketReader::Status::Frame) endsAt.push_back(offset);
    }
    // These offsets are the running sums of the sizes worked out above: 11, 319, 325 and the
    // stream end.
    EXPECT_EQ(endsAt, (std::vector<size_t>{11, 11 + 308, 11 + 308 + 6, stream.size()}));
}

TEST(WebSocket, RefusesFramesOutsideItsLimits) {
    WebSocketLimits client = Lenient();
    // Forbidden overrides Lenient's Either, the way a client refuses masked frames.
    client.masking = WebSocketLimits::Masking::Forbidden;
    WebSocketLimits small;
    small.maxPayload = 1024;
    const std::string mask = Bytes({1, 2, 3, 4});
    struct Case {
        const char* name;
        WebSocketLimits limits;
        std::string wire;
        WebSocketError error;
    };
    // 0xFF is the mask bit plus 127, which means a 64-bit length. 0x80 in its first byte is the
    // top bit. 0x0000000100000000 is 2^32, far over 1024. A ping of 126 exceeds the 125 allowed to
    // control frames. 0x08 is a close frame without FIN, 0xC1 sets a reserved bit, and 0x83 is
    // opcode 3. 0x80 0x80 is a continuation frame starting no message, and 0x01 then 0x81 starts a
    // new text before the first one finishes.
    const std::vector<Case> cases = {
        {"unmasked frame to a server", WebSocketLimits{}, Bytes({0x81, 0x01, 'a'}), WebSocketError::Unmasked},
        {"masked frame to a client", client, Bytes({0x81, 0x81}) + mask + "a", WebSocketError::Masked},
        {"64-bit length where not allowed, even a small one", PadServer(),
         Bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 0, 0, 5}) + mask + "abcde", WebSocketError::Length64},
        {"64-bit length with its top bit set", Lenient(), Bytes({0x82, 0x7F, 0x80, 0, 0, 0, 0, 0, 0, 1}),
         WebSocketError::LengthTopBit},
        {"1025 bytes over a limit of 1024, refused from the head alone", PadServer(),
         Head16(0x81, true, 1025), WebSocketError::TooLong},
        {"huge 64-bit length", small, Bytes({0x82, 0xFF, 0, 0, 0, 1, 0, 0, 0, 0}), WebSocketError::TooLong},
        {"ping of 126 bytes", WebSocketLimits{}, Head16(0x89, true, 126), WebSocketError::ControlTooLong},
        {"unfinished close", WebSocketLimits{}, Bytes({0x08, 0x80}) + mask,
         WebSocketError::ControlFragmented},
        {"reserved bit", WebSocketLimits{}, Bytes({0xC1, 0x80}) + mask, WebSocketError::ReservedBits},
        {"undefined opcode", WebSocketLimits{}, Bytes({0x83, 0x80}) + mask, WebSocketError::UnknownOpcode},
        {"continuation with nothing to continue", WebSocketLimits{}, Bytes({0x80, 0x80}) + mask,
         WebSocketError::UnexpectedContinuation},
        {"new text while a message is unfinished", WebSocketLimits{},
         Bytes({0x01, 0x80}) + mask + Bytes({0x81, 0x80}) + mask, WebSocketError::UnfinishedMessage},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Several cases carry only a head, or a head and mask key, so these errors are raised
        // before any payload arrives.
        EXPECT_EQ(ReadAll(c.limits, c.wire).error, c.error);
    }

    // A failed reader stays failed whatever comes next.
    WebSocketReader reader;
    // An unmasked frame under default limits puts the reader into Error.
    reader.Feed(Bytes({0x81, 0x01, 'a'}));
    WebSocketFrame frame;
    EXPECT_EQ(reader.Next(frame), WebSocketReader::Status::Error);
    reader.Feed(util::EncodeMaskedWebSocketFrame(wsop::Text, "ok"));
    // A valid masked frame fed after the failure still yields Error, and the first error is kept.
    EXPECT_EQ(reader.Next(frame), WebSocketReader::Status::Error);
    EXPECT_EQ(reader.Error(), WebSocketError::Unmasked);
}

TEST(WebSocket, RelaxedLimitsLetThroughWhatALenientPeerReads) {
    // The pad server takes 1024 bytes exactly, a 200-byte ping, reserved bits and lone
    // continuations: each frame stands alone there.
    std::string wire = util::EncodeMaskedWebSocketFrame(wsop::Text, std::string(1024, 'k')) +
                       util::EncodeMaskedWebSocketFrame(wsop::Ping, std::string(200, 'p')) +
                       util::EncodeMaskedWebSocketFrame(wsop::Continuation, "c", false);
    // 0xF1 is FIN plus all three reserved bits on a text frame, masked with length 0 and key
    // 9,9,9,9. The reader reports the reserved bits as 7.
    wire += Bytes({0xF1, 0x80, 9, 9, 9, 9});
    // The 1024-byte frame equals the cap, and the 200-byte ping passes with strictControlFrames
    // off. The unfinished continuation passes with checkFragments off, and the reserved bits with
    // strictHeader off.
    ReadResult read = ReadAll(PadServer(), wire);
    EXPECT_EQ(read.error, WebSocketError::None);
    ASSERT_EQ(read.frames.size(), 4u);
    EXPECT_EQ(read.frames[0].payload.size(), 1024u);
    EXPECT_EQ(read.frames[1].payload.size(), 200u);
    EXPECT_EQ(read.frames[2].opcode, wsop::Continuation);
    EXPECT_EQ(read.frames[3].reserved, 7);
}

TEST(WebSocket, JoinedFragmentsBecomeOneMessageWithControlFramesInBetween) {
    WebSocketLimits limits = Lenient();
    limits.joinFragments = true;
    // The fragments total 3+3+4=10, exactly the cap.
    limits.maxMessage = 10;
    std::string wire = util::EncodeWebSocketFrame(wsop::Text, "abc", false) +
                       util::EncodeWebSocketFrame(wsop::Ping, "p") +
                       util::EncodeWebSocketFrame(wsop::Continuation, "def", false) +
                       util::EncodeWebSocketFrame(wsop::Continuation, "ghij", true) +
                       util::EncodeWebSocketFrame(wsop::Binary, "whole");
    ReadResult read = ReadAll(limits, wire);
    EXPECT_EQ(read.error, WebSocketError::None);
    // The ping comes out first because the text message is only whole at its final continuation.
    // The joined frame carries the first fragment's Text opcode, with fin set.
    ASSERT_EQ(read.frames.size(), 3u);
    EXPECT_EQ(read.frames[0].opcode, wsop::Ping);
    EXPECT_EQ(read.frames[1].opcode, wsop::Text);
    EXPECT_TRUE(read.frames[1].fin);
    EXPECT_EQ(read.frames[1].payload, "abcdefghij");
    EXPECT_EQ(read.frames[2].payload, "whole");

    // One byte over the message cap, spread over fragments, is refused at the fragment's head.
    std::string over = util::EncodeWebSocketFrame(wsop::Text, "abcdef", false) +
                       util::EncodeWebSocketFrame(wsop::Continuation, "ghijk", true).substr(0, 2);
    EXPECT_EQ(ReadAll(limits, over).error, WebSocketError::MessageTooLong);
    // A single unfragmented frame of 11 bytes is held to maxMessage as well.
    EXPECT_EQ(ReadAll(limits, util::EncodeWebSocketFrame(wsop::Text, std::string(11, 'x'))).error,
              WebSocketError::MessageTooLong);
}
