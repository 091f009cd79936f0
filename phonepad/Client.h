// One phone's WebSocket connection as the pad server and the slot table share it, the frame
// sender every message to a phone goes through, and the clock both sides measure time with.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/Socket.h"

namespace phonepad {

struct Client {
    platform::Socket socket;
    std::mutex sendLock;  // held while one whole frame is written, so frames never interleave
    // The fields below are guarded by the pad lock (Slots.cpp).
    uint32_t buttons = 0;           // last mask received while holding a slot
    int64_t lastActivity = 0;       // ms, at the handshake and at each button message
    int slot = -1;                  // the player slot held, or -1
    uint64_t connectionNumber = 0;  // unique per connection, for ids of phones that send none
};

// Writes one unmasked, final frame to the client under its send lock. A failing socket drops
// the rest silently: its reading thread notices the end.
void SendFrame(Client& client, uint8_t opcode, std::string_view payload);
void SendText(Client& client, std::string_view text);

// Milliseconds of the system clock, as slot reservations and held buttons measure them.
int64_t NowMs();

namespace testing {
// Moves the pad clock forward, so reservation and hold times can be tested without waiting.
void AdvanceClock(int64_t milliseconds);
}  // namespace testing

}  // namespace phonepad
