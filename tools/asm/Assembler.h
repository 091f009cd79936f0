// The Pixon32 assembler: turns source text into program words placed at an origin address.
// Errors come back as "file:line: message" texts; nothing is thrown.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "console/P32Architecture.h"

namespace p32asm {

constexpr uint32_t BiosOrigin = P32::MemoryMap::BiosStart;
constexpr uint32_t CartridgeOrigin = P32::MemoryMap::CartridgeStart;
// The largest program any ROM can hold (a cartridge's limit).
constexpr uint32_t MaxProgramWords = P32::RomLimits::CartridgeWords;

struct Options {
    uint32_t origin = CartridgeOrigin;       // where the words start unless the source says .org
    std::map<std::string, int64_t> defines;  // extra integer constants, as if declared with .const
};

struct Result {
    bool ok = false;
    uint32_t origin = 0;                     // address of words[0]
    std::vector<uint32_t> words;             // the program image (empty when !ok)
    std::map<std::string, uint32_t> labels;  // every label's address, local ones as "outer.inner"
    std::vector<std::string> errors;         // "file:line: message"
};

// Finds an included file. `from` is the name of the including file, `name` the text of the
// .include directive. On success fills `resolved` (the name used in messages and for nested
// includes) and `text`; on failure returns false and sets `error`.
using IncludeResolver = std::function<bool(const std::string& from, const std::string& name,
                                           std::string& resolved, std::string& text, std::string& error)>;

// Assembles source text held in memory; `name` is the file name used in messages.
Result AssembleText(const std::string& name, const std::string& text, const IncludeResolver& resolver,
                    const Options& options = {});

// Assembles a file; includes are read relative to the including file's folder.
Result Assemble(const std::string& path, const Options& options = {});

// The resolver Assemble uses: reads files from disk, relative to the including file.
IncludeResolver FileResolver();

// Program words as little-endian bytes, the form the packer takes.
std::vector<uint8_t> WordsToBytes(const std::vector<uint32_t>& words);

}  // namespace p32asm
