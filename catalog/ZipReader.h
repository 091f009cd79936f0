// Takes the cartridge out of a zipped game: the first entry, in central directory order,
// whose name ends in .p32 (any letter case), extracted whole into memory.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace catalog {

// On success `out` holds exactly the entry's bytes and `error` is left alone; on failure
// `error` says why in a short lower-case phrase and `out` is unspecified.
bool ReadZipCartridge(const std::string& path, std::vector<uint8_t>& out, std::string& error);

}  // namespace catalog
