// The controls hint overlay (gamepad recommended, the keys that stand in for the console's
// buttons) and the gamepad pictogram it shares with the phone-joystick screen.
#pragma once

#include <cstdint>

void DrawControlsHint();
// Id 1 ("Don't show again") hides the hint for good; every id closes it.
void ActivateControlsHint(int32_t id);
// A gamepad centred on (x, y), every length scaled by c, in the body colour.
void DrawGamepad(float x, float y, float c, uint32_t body);
