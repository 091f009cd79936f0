// Where the main loop meets the game session and the input mapping.
#pragma once

#include "catalog/Game.h"
#include "session/InputMapping.h"

// The details' "Play" button: syncs the memory card, then starts the game.
void PlayGame(const Game& game);
bool GameRunning();
PlayerInput GatherPlayerInput();
void RunSessionFrame(const PlayerInput& input, int drawableWidth, int drawableHeight);
void RestoreGlAfterGame();
// Ends the running game and lets it save and sync its memory card.
void EndGame();
void GamepadAdded(int deviceIndex);
// Hands the session the UI it draws its picture into and shows the core's messages with.
void LinkSessionToUi();
void GamepadRemoved(int instanceId);
