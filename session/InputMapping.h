// Turns the keyboard, the game controllers and the phones into the four players' button
// masks (bit n = libretro joypad id n) while a game runs. Controllers get a player slot when
// they are plugged in and keep it until they are removed.
#pragma once

#include <SDL2/SDL.h>

#include <cstdint>
#include <string>

struct PlayerInput {
    uint32_t masks[4] = {};       // one button mask per player
    uint32_t connectedPorts = 1;  // bit p: port p has a device; port 0 always does
    bool backHeld = false;        // a controller's Back button is down
    bool leaveRequested = false;  // a phone asked to leave the game
    // A controller has both sticks pressed in: the screenshot combination. The console has no
    // stick buttons, so no game can see or use them.
    bool screenshotHeld = false;
};

// A controller-added event: opens it and gives it the lowest free slot (-1 when all four
// are taken by controllers or phones).
void AssignGamepad(int deviceIndex);
// A controller-removed event.
void ReleaseGamepad(SDL_JoystickID instanceId);
// This frame's input from every source; also drops the phones' menu presses made in game.
PlayerInput GatherInput();

int OpenGamepadCount();
// The name of the controller playing in this slot ("Gamepad" when it has none); empty when
// no controller has the slot.
std::string GamepadName(int slot);
// The slot of a listed controller; -2 when it is not listed.
int GamepadSlot(SDL_JoystickID instanceId);

// Player 1's buttons from a key state array indexed by scancode.
uint32_t KeyboardMask(const uint8_t* keyState);
// One controller's buttons, D-pad and left stick.
uint32_t ControllerMask(SDL_GameController* controller);
