// Where the main loop meets the game session and the input mapping.
#pragma once

#include <cstdint>

#include "catalog/Game.h"

struct PlayerInput {
    uint32_t masks[4] = {};  // one button mask per player
    uint32_t connectedPorts = 0;
    bool backHeld = false;        // a gamepad's Back button is down
    bool leaveRequested = false;  // a phone asked to leave the game
};

// The details' "Play" button: syncs the memory card, then starts the game.
void PlayGame(const Game& game);
bool GameRunning();
PlayerInput GatherPlayerInput();
void RunSessionFrame(const PlayerInput& input, int drawableWidth, int drawableHeight);
void RestoreGlAfterGame();
// Ends the running game and lets it save and sync its memory card.
void EndGame();
void GamepadAdded(int deviceIndex);
void GamepadRemoved(int instanceId);
int OpenGamepadCount();
