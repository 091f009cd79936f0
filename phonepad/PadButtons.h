// The pad protocol's button mask: a phone sends what it holds as one decimal number, a mask
// whose bit n is the libretro joypad button n (the session hands those bits to the core as
// they are) and whose bit 15 asks to leave the game. The program and its tests take the bits
// from here; the pad page (assets/pad.html) types them in its data-bit attributes, which a
// test compares with this table.
#pragma once

#include <cstdint>

namespace phonepad::buttons {

constexpr uint32_t kB = 1u << 0;
constexpr uint32_t kY = 1u << 1;
constexpr uint32_t kStart = 1u << 3;
constexpr uint32_t kUp = 1u << 4;
constexpr uint32_t kDown = 1u << 5;
constexpr uint32_t kLeft = 1u << 6;
constexpr uint32_t kRight = 1u << 7;
constexpr uint32_t kA = 1u << 8;
constexpr uint32_t kX = 1u << 9;
constexpr uint32_t kL = 1u << 10;
constexpr uint32_t kR = 1u << 11;
constexpr uint32_t kLeave = 1u << 15;

constexpr uint32_t kDirections = kUp | kDown | kLeft | kRight;
constexpr uint32_t kMessageBits = 0xFFFF;               // what a message can set; higher bits are dropped
constexpr uint32_t kGameBits = kMessageBits & ~kLeave;  // what reaches the game

// The pad page's buttons by element id, for the test that reads the page.
struct PageButton {
    const char* id;
    uint32_t bit;
};
constexpr PageButton kPageButtons[] = {
    {"btnB", kB},       {"btnY", kY},       {"btnStart", kStart}, {"btnUp", kUp},
    {"btnDown", kDown}, {"btnLeft", kLeft}, {"btnRight", kRight}, {"btnA", kA},
    {"btnX", kX},       {"btnL", kL},       {"btnR", kR},
};

}  // namespace phonepad::buttons
