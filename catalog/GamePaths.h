// Where a game's cartridge, partial download, installed digest and memory card live.
#pragma once

#include <string>

#include "catalog/Game.h"

std::string RomPath(const Game& game);
std::string PartPath(const Game& game);
std::string ShaPath(const Game& game);
std::string CardPath(const Game& game);
// The installed game's catalog entry, kept beside its cartridge so that it stays playable
// when no catalog can be had.
std::string EntryPath(const Game& game);
