// A small WebSocket client for tests of servers on 127.0.0.1: the handshake, masked frames of
// any shape (including ones a real client would never send), and frames read back with a
// time-out. Raw HTTP exchanges go through the same connection helpers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/Socket.h"
#include "util/WebSocket.h"

namespace testsupport {

// Sends the request as it stands and returns every byte the server wrote until it closed
// (bounded by a few seconds of silence).
std::string HttpExchange(uint16_t port, const std::string& request);

class WebSocketClient {
public:
    // Connects to 127.0.0.1:port; false when nobody answers.
    bool Connect(uint16_t port);
    // Sends a GET for target with a fresh key (or the given header lines instead of the key
    // header) and any more header lines ("Name: value\r\n" each), and reads the answer's head.
    // True on a 101 carrying the right accept value.
    bool Handshake(const std::string& target, const std::string& keyLines = "",
                   const std::string& moreLines = "");
    // Connect and Handshake in one.
    bool Open(uint16_t port, const std::string& target, const std::string& moreLines = "");
    const std::string& AnswerHead() const { return answerHead_; }

    bool SendRaw(std::string_view bytes);
    bool SendFrame(uint8_t opcode, std::string_view payload);
    bool SendText(std::string_view text) { return SendFrame(util::wsop::Text, text); }

    // The next frame from the server; false when none came within timeoutMs or the
    // connection ended.
    bool Receive(util::WebSocketFrame& frame, int timeoutMs = 3000);
    // The payload of the next text frame, skipping pongs; empty when none came.
    std::string NextText(int timeoutMs = 3000);
    // After a ping, waits for its pong: the server has handled everything sent before.
    bool Sync();
    // True when the server ends the connection within timeoutMs.
    bool ClosedByServer(int timeoutMs = 3000);
    void Close();

private:
    platform::Socket socket_;
    util::WebSocketReader reader_{[] {
        util::WebSocketLimits limits;
        limits.masking = util::WebSocketLimits::Masking::Forbidden;
        return limits;
    }()};
    std::string answerHead_;
};

}  // namespace testsupport
