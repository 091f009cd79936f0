// The road from the Play button into a game and back: the memory card is fetched from the
// account first, then the session starts; after the game the card goes back.
#pragma once

#include <functional>
#include <string>

#include "catalog/Game.h"

// What the screens lend the session: where a failed start is shown, and the catalog list
// in which the game that ended is looked up.
struct PlayHooks {
    std::function<void(const std::string& error)> showError;
    std::function<bool(const std::string& id, Game& game)> findGame;
};
void SetPlayHooks(PlayHooks hooks);

// Ignored while an earlier request waits for its memory card or a game runs.
void Play(const Game& game);
// A play request waits for the memory card.
bool PlayPending();
// After EndSession: sends the card of the game that ended back to the account.
void GameEnded();
// The id of the game being played; empty when none is.
const std::string& CurrentGameId();
