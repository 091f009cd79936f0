// The road from the Play button into a game and back: the memory card is fetched from the
// account first, then the session starts; after the game the card goes back.
#pragma once

#include <functional>
#include <string>

#include "catalog/Game.h"
#include "session/SessionContext.h"

// Where a failed start is shown and where the game that ended is looked up.
void SetPlayHooks(PlayHooks hooks);

// Ignored while an earlier request waits for its memory card or a game runs.
void Play(const Game& game);
// A play request waits for the memory card.
bool PlayPending();
// After EndSession: sends the card of the game that ended back to the account.
void GameEnded();
// The id of the game being played; empty when none is.
const std::string& CurrentGameId();
