// Fuzz target: the WebSocket frame reader under limits the first byte picks, fed in pieces
// the second byte sizes; every frame it gives must respect those limits and survive being
// written and read again.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "util/WebSocket.h"

namespace {

// Aborting instead of returning turns any broken rule into a crash the fuzzer records with the
// input that caused it.
void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The first two bytes are settings, not stream data, so an input shorter than that has nothing
    // to test.
    if (size < 2) return 0;
    const uint8_t choice = data[0];
    // Piece size is 1 to 64 bytes. For example, data[1] = 130 gives 130 % 64 + 1 = 3, so frames
    // arrive split across many Feed calls.
    const size_t piece = data[1] % 64 + 1;
    data += 2;
    size -= 2;

    util::WebSocketLimits limits;
    // Masking takes choice % 3, and bits 0x04 to 0x80 each switch one limit. For example, choice
    // 0x85 (133) gives masking value 1, a 1024-byte payload cap and joined fragments.
    limits.masking = static_cast<util::WebSocketLimits::Masking>(choice % 3);
    limits.maxPayload = (choice & 0x04) ? 1024 : 65536;
    limits.allow64BitLength = choice & 0x08;
    limits.strictControlFrames = choice & 0x10;
    limits.strictHeader = choice & 0x20;
    limits.checkFragments = choice & 0x40;
    limits.joinFragments = choice & 0x80;
    limits.maxMessage = 4096;

    util::WebSocketReader reader(limits);
    util::WebSocketFrame frame;
    // The inner loop takes every complete frame out of the buffer before the next piece is fed.
    for (size_t offset = 0; offset < size; offset += piece) {
        reader.Feed(data + offset, std::min(piece, size - offset));
        util::WebSocketReader::Status status;
        while ((status = reader.Next(frame)) == util::WebSocketReader::Status::Frame) {
            // Opcodes from Close upward are counted as control frames.
            const bool control = frame.opcode >= util::wsop::Close;
            Check(frame.payload.size() <=
                  (limits.joinFragments && !control ? limits.maxMessage : limits.maxPayload));
            if (limits.strictControlFrames && control) Check(frame.fin && frame.payload.size() <= 125);
            if (limits.joinFragments && !control)
                Check(frame.fin && frame.opcode != util::wsop::Continuation);
            if (limits.masking == util::WebSocketLimits::Masking::Required) Check(frame.masked);
            if (limits.masking == util::WebSocketLimits::Masking::Forbidden) Check(!frame.masked);

            // A fixed key lets a masked frame be written back masked, so the mask bit survives the
            // round trip.
            const uint8_t mask[4] = {0xA5, 0x01, 0xFF, 0x3C};
            std::string again = util::EncodeWebSocketFrame(frame.opcode, frame.payload, frame.fin,
                                                           frame.masked ? mask : nullptr);
            // The checking reader has loose limits, so the round trip tests the encoding rather
            // than the fuzzed limits.
            util::WebSocketLimits open;
            open.masking = util::WebSocketLimits::Masking::Either;
            open.maxPayload = UINT64_MAX >> 1;
            open.strictControlFrames = open.strictHeader = open.checkFragments = false;
            util::WebSocketReader check(open);
            check.Feed(again);
            util::WebSocketFrame back;
            Check(check.Next(back) == util::WebSocketReader::Status::Frame);
            Check(back.payload == frame.payload && back.opcode == frame.opcode && back.fin == frame.fin);
            // Once the one re-encoded frame is taken, the reader should be asking for a fresh
            // 2-byte minimum header, so the encoding held no extra bytes.
            Check(check.Needed() == 2);
        }
        // After an error the rest of the input is not fed; the reader must still report which
        // error it hit.
        if (status == util::WebSocketReader::Status::Error) {
            Check(reader.Error() != util::WebSocketError::None);
            break;
        }
    }
    return 0;
}
