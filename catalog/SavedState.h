// A game's saved state on this PC: the console's serialize block behind a header of ours that
// names the BIOS and cartridge it was made with, when, and a small picture of the last frame.
// The file lives beside the memory card and never leaves this PC.
//
//   offset  bytes   content (numbers little-endian)
//   0       8       "TSRSTATE"
//   8       4       format version (1)
//   12      4       header size: where the block starts (100 + thumbnail bytes)
//   16      32      SHA-256 of the BIOS the console ran
//   48      32      SHA-256 of the cartridge file
//   80      8       when it was saved: milliseconds since 1970-01-01 UTC
//   88      2, 2    thumbnail width and height (at most 320 x 180)
//   92      8       block size in bytes
//   100     w*h*4   thumbnail, RGBA, top row first
//   header  block   what retro_serialize wrote
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "catalog/Game.h"

constexpr uint32_t kStateFormatVersion = 1;
constexpr size_t kStateFixedHeaderBytes = 100;
constexpr int32_t kStateThumbnailWidth = 160, kStateThumbnailHeight = 90;

struct StateHeader {
    std::string biosSha;       // 64 lower-case hex digits
    std::string cartridgeSha;  // likewise
    int64_t savedMs = 0;
    int32_t thumbnailWidth = 0, thumbnailHeight = 0;
    std::vector<uint8_t> thumbnail;  // RGBA, top row first
    uint64_t blockSize = 0;
};

// saves / id ".state".
std::string StatePath(const Game& game);

// The header bytes followed by room for the block, so that the core can serialize straight
// into the file's image: the block starts at StateHeaderBytes(header).
std::vector<uint8_t> StateFileImage(const StateHeader& header);
size_t StateHeaderBytes(const StateHeader& header);

// Reads only the header (with the thumbnail); false when the file is missing or its header is
// not one of ours in this format.
bool ReadStateHeader(const std::string& path, StateHeader& header);
// The block as read: not zeroed first, since every byte is read over (16 MiB of zeros would
// cost the Continue road a pass over memory).
struct StateBlock {
    std::unique_ptr<uint8_t[]> bytes;
    size_t size = 0;
};

// Reads the whole file: the header and the block. error: "no saved state" when the file is
// missing, else why it cannot be used ("not a saved state", "unknown state format", "the
// saved state is cut short").
bool ReadStateFile(const std::string& path, StateHeader& header, StateBlock& block, std::string& error);

// Moves a state that cannot be used out of the way, keeping it for a look later; returns the
// name it now has, or empty when the move failed.
std::string SetStateAside(const std::string& path);
