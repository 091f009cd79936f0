/*
 * Frames messages to one phone and keeps the pad clock, which is system time in milliseconds plus
 * an offset that only the testing hook moves.
 */
#include "phonepad/Client.h"

#include <atomic>
#include <chrono>

#include "util/WebSocket.h"

namespace phonepad {

namespace {
std::atomic<int64_t> clockOffset{0};
}

void SendFrame(Client& client, uint8_t opcode, std::string_view payload) {
    // Encoding happens before the lock is taken, so the lock covers only the socket write.
    const std::string frame = util::EncodeWebSocketFrame(opcode, payload);
    std::lock_guard<std::mutex> hold(client.sendLock);
    client.socket.SendAll(frame);
}

void SendText(Client& client, std::string_view text) {
    SendFrame(client, util::wsop::Text, text);
}

int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() + clockOffset.load();
}

namespace testing {
void AdvanceClock(int64_t milliseconds) {
    clockOffset += milliseconds;
}
}  // namespace testing

}  // namespace phonepad
