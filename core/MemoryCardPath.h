// Where a game's memory card lives: the save folder, then the game file's name without its
// last extension, then ".memc". Backslashes count as folder separators.
#pragma once

#include <string>

namespace core {

std::string MemoryCardPath(std::string saveFolder, std::string gamePath);

}  // namespace core
