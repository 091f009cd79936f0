// Questions the screens ask about a game's files on this PC, and removing them.
#pragma once

#include "catalog/Game.h"

// The cartridge is there and the installed digest beside it looks whole.
bool IsInstalled(const Game& game);
// Installed, with a digest other than the catalog's (letter case aside).
bool HasUpdate(const Game& game);
// Removes the cartridge, a partial download and the installed digest; the card stays.
void Uninstall(const Game& game);
// The memory card holds something other than an empty card's zeros.
bool HasCardData(const Game& game);
void DeleteCard(const Game& game);
