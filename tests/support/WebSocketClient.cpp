/*
 * Client helpers for tests against a local server. HttpExchange sends one raw request and collects
 * the reply until the server closes or stays silent. WebSocketClient must Connect before
 * Handshake; after that it sends masked frames and reads server frames through reader_, which
 * buffers bytes across socket reads. Sync and ClosedByServer build on Receive and on the raw
 * socket to tell when the server has caught up or has hung up.
 */
#include "tests/support/WebSocketClient.h"

#include <chrono>

namespace testsupport {

std::string HttpExchange(uint16_t port, const std::string& request) {
    platform::Socket socket = platform::Connect("127.0.0.1", port, 3000);
    // This marker text differs from an empty answer, so a test can tell that no connection was
    // made.
    if (!socket.Valid()) return "(no connection)";
    socket.SetReceiveTimeout(5000);
    socket.SendAll(request);
    std::string answer;
    char buffer[4096];
    long got;
    while ((got = socket.Receive(buffer, sizeof buffer)) > 0) answer.append(buffer, static_cast<size_t>(got));
    return answer;
}

bool WebSocketClient::Connect(uint16_t port) {
    socket_ = platform::Connect("127.0.0.1", port, 3000);
    return socket_.Valid();
}

bool WebSocketClient::Handshake(const std::string& target, const std::string& keyLines,
                                const std::string& moreLines) {
    const std::string key = util::NewWebSocketKey();
    std::string request =
        "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n";
    // keyLines replaces the key header wholesale, so a test can send none, two or a malformed one;
    // the accept check below still uses the generated key.
    request += keyLines.empty() ? "Sec-WebSocket-Key: " + key + "\r\n" : keyLines;
    request += moreLines + "Sec-WebSocket-Version: 13\r\n\r\n";
    if (!SendRaw(request)) return false;
    socket_.SetReceiveTimeout(3000);
    answerHead_.clear();
    char byte;
    // Reads one byte at a time so nothing after the blank line, such as a first frame, lands in
    // answerHead_ instead of being left for reader_; capped at 8192 bytes.
    while (answerHead_.size() < 8192 && socket_.Receive(&byte, 1) == 1) {
        answerHead_ += byte;
        if (answerHead_.ends_with("\r\n\r\n")) break;
    }
    return answerHead_.starts_with("HTTP/1.1 101 ") &&
           answerHead_.find("Sec-WebSocket-Accept: " + util::WebSocketAccept(key) + "\r\n") !=
               std::string::npos;
}

bool WebSocketClient::Open(uint16_t port, const std::string& target, const std::string& moreLines) {
    return Connect(port) && Handshake(target, "", moreLines);
}

bool WebSocketClient::SendRaw(std::string_view bytes) {
    return socket_.SendAll(bytes.data(), bytes.size());
}

bool WebSocketClient::SendFrame(uint8_t opcode, std::string_view payload) {
    return SendRaw(util::EncodeMaskedWebSocketFrame(opcode, payload));
}

bool WebSocketClient::Receive(util::WebSocketFrame& frame, int timeoutMs) {
    socket_.SetReceiveTimeout(timeoutMs);
    char buffer[4096];
    for (;;) {
        // reader_ may still hold a whole frame from an earlier read, so it is asked before the
        // socket is read again.
        const auto status = reader_.Next(frame);
        if (status == util::WebSocketReader::Status::Frame) return true;
        // An error includes a masked frame from the server, because reader_ is built with masking
        // forbidden.
        if (status == util::WebSocketReader::Status::Error) return false;
        // The time-out applies to each read, not to the whole call, so a stream of partial data
        // can keep it waiting longer than timeoutMs.
        const long got = socket_.Receive(buffer, sizeof buffer);
        if (got <= 0) return false;
        reader_.Feed(buffer, static_cast<size_t>(got));
    }
}

std::string WebSocketClient::NextText(int timeoutMs) {
    util::WebSocketFrame frame;
    while (Receive(frame, timeoutMs))
        if (frame.opcode == util::wsop::Text) return frame.payload;
    return {};
}

bool WebSocketClient::Sync() {
    if (!SendFrame(util::wsop::Ping, "sync")) return false;
    util::WebSocketFrame frame;
    while (Receive(frame))
        if (frame.opcode == util::wsop::Pong && frame.payload == "sync") return true;
    return false;
}

bool WebSocketClient::ClosedByServer(int timeoutMs) {
    socket_.SetReceiveTimeout(timeoutMs);
    char buffer[4096];
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        const long got = socket_.Receive(buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            // An error well before the time-out is a reset: the server closed too.
            const auto waited = std::chrono::steady_clock::now() - start;
            // With timeoutMs 3000 the cut is 2700 ms: an error before that counts as closed, and a
            // later one as still open. Any data received meanwhile is discarded and reading goes
            // on.
            return waited < std::chrono::milliseconds(timeoutMs * 9 / 10);
        }
    }
}

void WebSocketClient::Close() {
    socket_.Close();
}

}  // namespace testsupport
