/*
 * Builds a memory card's file path; for example, "C:\saves" and "roms/Star.v2.p32" give
 * "C:/saves/Star.v2.memc".
 */
#include "core/MemoryCardPath.h"

#include <algorithm>

namespace core {

std::string MemoryCardPath(std::string saveFolder, std::string gamePath) {
    std::replace(saveFolder.begin(), saveFolder.end(), '\\', '/');
    std::replace(gamePath.begin(), gamePath.end(), '\\', '/');
    size_t slash = gamePath.rfind('/');
    std::string name = slash == std::string::npos ? gamePath : gamePath.substr(slash + 1);
    size_t dot = name.rfind('.');
    if (dot != std::string::npos) name.resize(dot);
    return saveFolder + "/" + name + ".memc";
}

}  // namespace core
