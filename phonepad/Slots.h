// What the game session asks the phone joystick server: the buttons of the phone in each
// player slot, which slots phones hold, the combined buttons for the menus, and which slots
// physical controllers use (phones keep off those).
#pragma once

#include <cstdint>

namespace phonepad {

// Bit 15 of a phone's mask is its request to leave the game.
constexpr uint32_t kLeaveBit = 1u << 15;

// Buttons of the phone in this slot (0 to 3) since the last call.
uint32_t SlotButtons(int slot);
// Whether a phone holds this slot or is reconnecting to it.
bool SlotTaken(int slot);
// The OR of every phone's buttons for the menus: edges since the last read plus held buttons.
uint32_t Buttons();
// Bit p set: a physical controller plays in slot p.
void SetGamepadPorts(uint32_t mask);

}  // namespace phonepad
