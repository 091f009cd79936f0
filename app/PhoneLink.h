// Where the main loop meets the phone joystick server.
#pragma once

#include <cstdint>

// Starts the phone server again when it was on in the previous run, and hands the phone
// screen the names of the controllers in the player slots.
void ResumePhonePad();
// The combined phone button mask: edges since the last read plus the held buttons.
uint32_t PhoneButtons();
