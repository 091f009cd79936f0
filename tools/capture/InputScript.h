// Scripted gamepad input for captures: which buttons each player holds in which frames.
// A script is a list of items separated by spaces or commas, each FIRST[-LAST]:BUTTONS[@PLAYER]
// with 1-based frame numbers (LAST included), buttons joined by "+" from left, right, up,
// down, start, a, b, x, y, l, r, and players 1 to 4 (1 when left out).
// Example: "100-101:start 130-400:right+a 200:b@2".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct HeldButtons {
    int first = 0, last = 0;  // frames, both included
    unsigned port = 0;        // player - 1
    uint32_t mask = 0;        // libretro joypad id bits
};

// Adds the items of `text` to `out`; false with a reason at the first item that does not read.
bool ParseInputScript(const std::string& text, std::vector<HeldButtons>& out, std::string& error);
// The buttons of `port` held in `frame`.
uint32_t ButtonsAt(const std::vector<HeldButtons>& script, unsigned port, int frame);
