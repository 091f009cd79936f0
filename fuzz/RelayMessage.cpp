// Fuzz target: what the relay sends the PC, read as a session reads it: frames (fragments,
// control frames, binary data, the size cap) joined into messages and acted on. No pad server
// runs, so opens find nothing to connect to. The input read as one message must also parse,
// and a phone's text must come out of its pipe frame unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "phonepad/Relay.h"
#include "util/WebSocket.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    phonepad::testing::ReadRelayBytes(input);

    const phonepad::RelayMessage message = phonepad::ParseRelayMessage(input);
    if (message.kind == phonepad::RelayMessage::Kind::Text) {
        util::WebSocketReader reader;  // as the pad server reads a client: masked frames only
        reader.Feed(phonepad::PipeFrame(message.text));
        util::WebSocketFrame frame;
        Check(reader.Next(frame) == util::WebSocketReader::Status::Frame);
        Check(frame.opcode == util::wsop::Text && frame.fin && frame.masked && frame.payload == message.text);
    }
    return 0;
}
