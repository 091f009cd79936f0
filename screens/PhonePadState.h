// What the phone-joystick screen keeps for the run (whether its help was read, the QR code's
// texture and the address it shows) and what it reads from outside the screens: the names of
// the game controllers in the player slots (the session's list, handed over by the program),
// the pairing address and the clock its animation runs on.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/Canvas.h"

struct PhonePadLinks {
    // The name of the controller playing in a slot, "" when none does; unset: no controllers.
    std::function<std::string(int slot)> gamepadName;
    // Unset: the pad server's own (phonepad::PairingUrl).
    std::function<std::string()> pairingUrl;
    // Milliseconds for the help page's animation; unset: SDL_GetTicks.
    std::function<uint32_t()> ticks;
};

struct PhonePadScreen {
    bool helpSeen = false;  // "Show the QR code" was chosen once in this run
    Texture qrTexture;
    std::string qrUrl;  // the address the texture shows
    PhonePadLinks links;
};
