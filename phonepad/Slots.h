// The four player slots phones play in and the buttons they press: what the game session,
// the menus and the phone-joystick screen ask, and the hooks the pad server feeds each
// phone's messages into. Physical gamepads come first: a port a gamepad uses is never given
// to a phone. A phone that drops keeps its slot for 10 s so it can come back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "phonepad/PadButtons.h"

namespace phonepad {

struct Client;

// Bit 15 of a phone's mask is its request to leave the game.
constexpr uint32_t kLeaveBit = buttons::kLeave;
constexpr int kSlotCount = 4;

// Buttons of the phone in this slot (0 to 3) since the last call, plus what it still holds.
uint32_t SlotButtons(int slot);
// Whether a phone holds this slot or is reconnecting to it.
bool SlotTaken(int slot);
// The OR of every phone's buttons for the menus: presses since the last read plus held buttons.
uint32_t Buttons();
// Bit p set: a physical controller plays in slot p.
void SetGamepadPorts(uint32_t mask);
// The phone's name in a held slot, the name and " (reconnecting…)" in a reserved one, else empty.
std::string SlotLabel(int slot);
// Frees the slot at the user's request; a phone in it is told and sent away.
void Disconnect(int slot);

// Hooks for the connection threads of the pad server.
void HandleText(const std::shared_ptr<Client>& client, std::string_view payload);
void ConnectionClosed(const std::shared_ptr<Client>& client);
// The greeting a phone gets right after the handshake.
std::string MacMessage(const std::string& pcName);

// Message parts, exposed for their tests.
// A phone's name: at most 16 characters, no control characters, quotes or backslashes,
// trimmed; "Player" when nothing is left.
std::string CleanName(std::string_view raw);
// A button message: optional white space and sign, then digits. False when no digit came.
bool ParseButtonMessage(std::string_view text, int64_t& value);

namespace testing {
// Ends the connection of the phone in this slot without a message, as a network drop would.
void DropConnection(int slot);
}  // namespace testing

}  // namespace phonepad
