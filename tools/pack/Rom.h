// Pixon32 ROM files (BIOS and cartridge) and memory cards: building them from program words,
// textures and sounds, and reading a ROM's header back. Builders refuse what the console's
// loaders would refuse, with a message saying what is wrong.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/P32Architecture.h"

namespace p32pack {

enum class RomKind { Bios, Cartridge };

struct Texture {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgba;  // height rows of width pixels, top row first, R G B A
};

struct Sound {
    std::vector<int16_t> samples;  // stereo pairs, left first, at 44,100 per second
    uint64_t SampleCount() const { return samples.size() / 2; }
};

struct RomInput {
    RomKind kind = RomKind::Cartridge;
    std::string title;             // at most 63 bytes
    uint32_t consoleVersion = 1;   // the loaders accept 0 or 1
    uint32_t consoleRevision = 0;  // the loaders accept only 0
    uint32_t gameVersion = 0, gameRevision = 0;
    std::vector<uint32_t> program;  // the words mapped at 0x10000000 (BIOS) or 0x20000000
    std::vector<Texture> textures;
    std::vector<Sound> sounds;
};

constexpr uint32_t HeaderBytes = P32::RomLimits::HeaderBytes;
constexpr uint32_t MemoryCardBytes = P32::FileSignature::Bytes + P32::MemoryMap::MemoryCardWords * 4;

// Lays out the ROM file; false with `error` when the loaders would refuse the result.
bool BuildRom(const RomInput& input, std::vector<uint8_t>& out, std::string& error);

// A blank memory card: "P32-MEMC" and 1,048,576 zero bytes.
std::vector<uint8_t> BlankMemoryCard();

struct RomInfo {
    std::string signature, title;
    uint32_t consoleVersion = 0, consoleRevision = 0, gameVersion = 0, gameRevision = 0;
    uint32_t textureCount = 0, soundCount = 0;
    uint32_t programOffset = 0, programBytes = 0, videoOffset = 0, videoBytes = 0, audioOffset = 0,
             audioBytes = 0;
    uint64_t fileBytes = 0;
    uint32_t programWords = 0;
    std::vector<std::pair<uint32_t, uint32_t>> textureSizes;  // width, height
    std::vector<uint32_t> soundSamples;
    std::string problem;  // empty when the console would load the file, else what it would say
};

// Reads a ROM's header and walks its sections with the loaders' checks. False only when the
// header itself cannot be read (fewer than 128 bytes); a refused file returns true with
// `problem` set.
bool ReadRomInfo(const std::vector<uint8_t>& file, RomInfo& info);

// Human-readable report of ReadRomInfo's findings, for p32pack --info.
std::string FormatRomInfo(const RomInfo& info);

// Program words from a file of little-endian words (p32asm's output).
bool ProgramFromBytes(const std::vector<uint8_t>& bytes, std::vector<uint32_t>& words, std::string& error);

}  // namespace p32pack
