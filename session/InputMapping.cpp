/*
 * Keeps the list of open controllers in the current session and, each frame, merges keyboard,
 * controller and phone buttons into four per-player masks. Controllers and phones compete for
 * slots 0 to 3: a controller takes the lowest slot free of both, and the phones are told which
 * slots controllers hold each time the list changes. A controller that found no slot is -1 and
 * plays as player 1.
 */
#include "session/InputMapping.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/Libretro.h"
#include "phonepad/Slots.h"
#include "session/SessionContext.h"

namespace {

// Matches the four masks in PlayerInput.
constexpr int kSlots = 4;
// A stick counts as a direction only beyond this, so a resting stick never drifts a player.
constexpr int kStickThreshold = 16000;

std::vector<OpenGamepad>& Gamepads() {
    return CurrentSession().gamepads;
}

constexpr uint32_t Bit(unsigned id) {
    return 1u << id;
}

struct KeyButton {
    SDL_Scancode key;
    unsigned id;
};

constexpr KeyButton kKeys[] = {
    {SDL_SCANCODE_UP, RETRO_DEVICE_ID_JOYPAD_UP},
    {SDL_SCANCODE_W, RETRO_DEVICE_ID_JOYPAD_UP},
    {SDL_SCANCODE_DOWN, RETRO_DEVICE_ID_JOYPAD_DOWN},
    {SDL_SCANCODE_S, RETRO_DEVICE_ID_JOYPAD_DOWN},
    {SDL_SCANCODE_LEFT, RETRO_DEVICE_ID_JOYPAD_LEFT},
    {SDL_SCANCODE_A, RETRO_DEVICE_ID_JOYPAD_LEFT},
    {SDL_SCANCODE_RIGHT, RETRO_DEVICE_ID_JOYPAD_RIGHT},
    {SDL_SCANCODE_D, RETRO_DEVICE_ID_JOYPAD_RIGHT},
    {SDL_SCANCODE_X, RETRO_DEVICE_ID_JOYPAD_A},
    {SDL_SCANCODE_SPACE, RETRO_DEVICE_ID_JOYPAD_A},
    {SDL_SCANCODE_Z, RETRO_DEVICE_ID_JOYPAD_B},
    {SDL_SCANCODE_C, RETRO_DEVICE_ID_JOYPAD_X},
    {SDL_SCANCODE_V, RETRO_DEVICE_ID_JOYPAD_Y},
    {SDL_SCANCODE_Q, RETRO_DEVICE_ID_JOYPAD_L},
    {SDL_SCANCODE_E, RETRO_DEVICE_ID_JOYPAD_R},
    {SDL_SCANCODE_RETURN, RETRO_DEVICE_ID_JOYPAD_START},
    {SDL_SCANCODE_KP_ENTER, RETRO_DEVICE_ID_JOYPAD_START},
};

struct PadButton {
    SDL_GameControllerButton button;
    unsigned id;
};

constexpr PadButton kButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, RETRO_DEVICE_ID_JOYPAD_UP},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, RETRO_DEVICE_ID_JOYPAD_DOWN},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, RETRO_DEVICE_ID_JOYPAD_LEFT},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, RETRO_DEVICE_ID_JOYPAD_RIGHT},
    {SDL_CONTROLLER_BUTTON_A, RETRO_DEVICE_ID_JOYPAD_A},
    {SDL_CONTROLLER_BUTTON_B, RETRO_DEVICE_ID_JOYPAD_B},
    {SDL_CONTROLLER_BUTTON_X, RETRO_DEVICE_ID_JOYPAD_X},
    {SDL_CONTROLLER_BUTTON_Y, RETRO_DEVICE_ID_JOYPAD_Y},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, RETRO_DEVICE_ID_JOYPAD_L},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, RETRO_DEVICE_ID_JOYPAD_R},
    {SDL_CONTROLLER_BUTTON_START, RETRO_DEVICE_ID_JOYPAD_START},
};

bool SlotUsedByGamepad(int slot) {
    return std::any_of(Gamepads().begin(), Gamepads().end(),
                       [slot](const OpenGamepad& g) { return g.slot == slot; });
}

// Example: controllers on slots 0 and 2 and a phone on 1 make this 3; with all four taken it is
// -1.
int FreeSlot() {
    for (int slot = 0; slot < kSlots; ++slot) {
        if (!SlotUsedByGamepad(slot) && !phonepad::SlotTaken(slot)) return slot;
    }
    return -1;
}

// Controllers without a slot (-1) are left out of the bitmask.
void TellPhonesTheGamepadSlots() {
    uint32_t ports = 0;
    for (const OpenGamepad& g : Gamepads()) {
        if (g.slot >= 0) ports |= 1u << g.slot;
    }
    phonepad::SetGamepadPorts(ports);
}

}  // namespace

void AssignGamepad(int deviceIndex) {
    SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
    if (!controller) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
    // SDL reports controllers present at start-up both as added devices and on open.
    if (GamepadSlot(id) != -2) {
        SDL_GameControllerClose(controller);
        return;
    }
    const int slot = FreeSlot();
    Gamepads().push_back({controller, id, slot});
    TellPhonesTheGamepadSlots();
    const char* name = SDL_GameControllerName(controller);
    // A controller with no slot prints as P0.
    fprintf(stderr, "gamepad \"%s\" -> P%d\n", name ? name : "?", slot + 1);
}

void ReleaseGamepad(SDL_JoystickID instanceId) {
    auto found = std::find_if(Gamepads().begin(), Gamepads().end(),
                              [instanceId](const OpenGamepad& g) { return g.instanceId == instanceId; });
    // Removing an unknown instance does nothing. Removing a listed one frees its slot for the next
    // controller and updates the phones.
    if (found == Gamepads().end()) return;
    SDL_GameControllerClose(found->controller);
    Gamepads().erase(found);
    TellPhonesTheGamepadSlots();
}

int OpenGamepadCount() {
    return static_cast<int>(Gamepads().size());
}

std::string GamepadName(int slot) {
    // Returns the first controller holding the slot; a null or empty SDL name becomes "Gamepad".
    for (const OpenGamepad& g : Gamepads()) {
        if (g.slot != slot) continue;
        const char* name = SDL_GameControllerName(g.controller);
        return name && *name ? name : "Gamepad";
    }
    return {};
}

int GamepadSlot(SDL_JoystickID instanceId) {
    for (const OpenGamepad& g : Gamepads()) {
        if (g.instanceId == instanceId) return g.slot;
    }
    return -2;
}

uint32_t KeyboardMask(const uint8_t* keyState) {
    uint32_t mask = 0;
    for (const KeyButton& k : kKeys) {
        // Several keys can set the same bit, for example the Up arrow and W, and holding both sets
        // it only once.
        if (keyState[k.key]) mask |= Bit(k.id);
    }
    return mask;
}

uint32_t ControllerMask(SDL_GameController* controller) {
    uint32_t mask = 0;
    for (const PadButton& b : kButtons) {
        if (SDL_GameControllerGetButton(controller, b.button)) mask |= Bit(b.id);
    }
    const int x = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTX);
    const int y = SDL_GameControllerGetAxis(controller, SDL_CONTROLLER_AXIS_LEFTY);
    if (y < -kStickThreshold) mask |= Bit(RETRO_DEVICE_ID_JOYPAD_UP);
    if (y > kStickThreshold) mask |= Bit(RETRO_DEVICE_ID_JOYPAD_DOWN);
    if (x < -kStickThreshold) mask |= Bit(RETRO_DEVICE_ID_JOYPAD_LEFT);
    if (x > kStickThreshold) mask |= Bit(RETRO_DEVICE_ID_JOYPAD_RIGHT);
    return mask;
}

PlayerInput GatherInput() {
    PlayerInput input;
    input.masks[0] = KeyboardMask(SDL_GetKeyboardState(nullptr));
    for (const OpenGamepad& g : Gamepads()) {
        // std::max sends a controller without a slot (-1) into player 1's mask. Only slots 1 and
        // up set connectedPorts bits, because port 0's bit is set by default.
        input.masks[std::max(g.slot, 0)] |= ControllerMask(g.controller);
        if (g.slot >= 1) input.connectedPorts |= 1u << g.slot;
        if (SDL_GameControllerGetButton(g.controller, SDL_CONTROLLER_BUTTON_BACK)) input.backHeld = true;
        if (SDL_GameControllerGetButton(g.controller, SDL_CONTROLLER_BUTTON_LEFTSTICK) &&
            SDL_GameControllerGetButton(g.controller, SDL_CONTROLLER_BUTTON_RIGHTSTICK)) {
            input.screenshotHeld = true;
        }
    }
    for (int slot = 0; slot < kSlots; ++slot) {
        // Phone buttons are ORed on top of any keyboard and controller bits for the same slot.
        const uint32_t phone = phonepad::SlotButtons(slot);
        input.masks[slot] |= phone & phonepad::buttons::kGameBits;  // the leave bit never reaches the core
        if (phone & phonepad::kLeaveBit) input.leaveRequested = true;
        if (phonepad::SlotTaken(slot)) input.connectedPorts |= 1u << slot;
    }
    phonepad::Buttons();  // presses made in game must not act on the menus afterwards
    return input;
}
