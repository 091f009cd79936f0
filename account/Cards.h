// Memory-card sync with the user's account: fetch a game's card before it starts, send it
// back after the game ended. done runs on the main thread exactly once per call.
#pragma once

#include <functional>

#include "catalog/Game.h"

namespace cards {

void SyncBefore(const Game& game, std::function<void()> done);
void SyncAfter(const Game& game, std::function<void()> done);

}  // namespace cards
