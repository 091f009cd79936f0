// Where the main loop meets the game session and the input mapping.
#pragma once

#include "catalog/Game.h"
#include "session/InputMapping.h"

// The details' "Play" button: syncs the memory card, then starts the game.
void PlayGame(const Game& game);
// The details' "Continue": the same, then the game goes on from where it was left.
void ContinueGame(const Game& game);
bool GameRunning();
PlayerInput GatherPlayerInput();
void RunSessionFrame(const PlayerInput& input, int drawableWidth, int drawableHeight);
void RestoreGlAfterGame();
// Ends the running game and lets it save and sync its memory card; its state is kept and its
// play time recorded.
void EndGame();
// Counts the frame's time towards the running game's play time while the window is shown.
void CountPlayTime(bool windowShown);
// F12 in a game: the next game frame saves a screenshot.
void AskForScreenshot();
// After the game's picture went into the window: saves the screenshot asked for, or the one
// the gamepad combination asks for when it is newly held, and toasts where it went.
void TakeScreenshotIfAsked(bool comboHeld, int drawableWidth, int drawableHeight);
// At quit: waits until the states of the games left are on disk.
void FinishSavedStates();
void GamepadAdded(int deviceIndex);
// Hands the session the UI it draws its picture into and shows the core's messages with.
void LinkSessionToUi();
void GamepadRemoved(int instanceId);
