#include "phonepad/Slots.h"

#include <atomic>

namespace phonepad {

namespace {
std::atomic<uint32_t> gamepadPorts{0};
}

// No phone server runs in this build: no phone presses anything.
uint32_t SlotButtons(int) {
    return 0;
}

// No phone server runs in this build: every slot is free of phones.
bool SlotTaken(int) {
    return false;
}

// No phone server runs in this build: the menus see no phone buttons.
uint32_t Buttons() {
    return 0;
}

// Kept for the phone server, which reads it when phones pick their slots.
void SetGamepadPorts(uint32_t mask) {
    gamepadPorts = mask;
}

}  // namespace phonepad
