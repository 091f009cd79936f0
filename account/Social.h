// Usage events sent to the program's server ("play", "download", "share").
#pragma once

#include <string>

#include "catalog/Game.h"

namespace social {

// Fire and forget: no result, failures are lost.
void Track(const std::string& type, const Game& game);

}  // namespace social
