// One catalog entry, a value copied into every worker that needs it.
#pragma once

#include <string>

struct Game {
    std::string id;
    bool zipped = false;
};
