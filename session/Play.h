// The road from the Play button into a game and back: the memory card is fetched from the
// account first, then the session starts; after the game the card goes back.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "catalog/Game.h"
#include "session/SessionContext.h"

// Where a failed start is shown and where the game that ended is looked up.
void SetPlayHooks(PlayHooks hooks);

// Ignored while an earlier request waits for its memory card or a game runs. Leaving the game
// keeps its state (StatePath); with continueSaved the game goes on from the state kept last.
// A state that cannot be used is moved aside, a message says so, and the game starts fresh.
void Play(const Game& game, bool continueSaved = false);
// A play request waits for the memory card.
bool PlayPending();
// After EndSession: sends the card of the game that ended back to the account and adds the
// time it was played to the play records.
void GameEnded();
// Called once per frame of the main loop while a game runs: counts the time since the last
// call towards the game's play time when counting (the window is shown), else only notes the
// time. A gap over a quarter of a second (a stall) counts as a quarter of a second.
void PlayClockTick(int64_t nowMs, bool counting);
// The play time counted for the running game so far.
int64_t PlayedMs();
// The id of the game being played; empty when none is.
const std::string& CurrentGameId();
