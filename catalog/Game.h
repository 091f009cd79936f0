// One catalog entry, a value copied into every worker that needs it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Game {
    std::string id;  // lower-case letters, digits, "_" and "-": safe in file names
    std::string title;
    std::string author;
    std::string genre;
    std::string version;
    std::string description;
    std::string controls;
    std::string sha256;  // of the .p32 itself, also when it is delivered inside a zip
    std::string kofi;
    std::string download;  // absolute address of the file to fetch
    std::string cover;
    std::vector<std::string> screenshots;
    std::vector<std::string> input;  // "gamepad", "tv_remote"
    int32_t year = 0;
    int64_t size = 0;
    int64_t download_size = 0;
    bool zipped = false;  // the download is a zip archive holding the cartridge
};
