// p32asm SOURCE -o OUT [--origin ADDRESS] [-D NAME=VALUE]...
// Writes the program as little-endian 32-bit words, the form p32pack takes.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/asm/Assembler.h"
#include "util/Files.h"

namespace {

// Exit status 2 marks a command-line problem; 1 is kept for a failed assembly or write.
int Usage() {
    std::fprintf(stderr,
                 "usage: p32asm SOURCE -o OUT [--origin ADDRESS] [-D NAME=VALUE]...\n"
                 "  --origin  address of the first word unless the source sets .org\n"
                 "            (default 0x%08X, a cartridge; a BIOS starts at 0x%08X)\n"
                 "  -D        defines an integer constant\n",
                 p32asm::CartridgeOrigin, p32asm::BiosOrigin);
    return 2;
}

// Base 0 lets strtoll accept decimal, 0x hex and leading-0 octal. The text must be non-empty and
// fully consumed: '0x10' gives 16, while '12k' and '' fail.
bool ParseNumber(const char* text, int64_t& out) {
    char* end = nullptr;
    out = std::strtoll(text, &end, 0);
    return *text != '\0' && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
    std::string source, output;
    p32asm::Options options;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // An option given as the last argument has no value, so it reaches the usage branch
        // because it starts with '-'.
        bool hasValue = i + 1 < argc;
        if (arg == "-o" && hasValue) {
            output = argv[++i];
        } else if (arg == "--origin" && hasValue) {
            int64_t origin = 0;
            if (!ParseNumber(argv[++i], origin) || origin < 0 || origin > 0xFFFFFFFFll) {
                std::fprintf(stderr, "p32asm: bad origin '%s'\n", argv[i]);
                return 2;
            }
            options.origin = static_cast<uint32_t>(origin);
        } else if (arg == "-D" && hasValue) {
            std::string define = argv[++i];
            size_t equals = define.find('=');
            int64_t value = 0;
            // Both sides are checked: 'N=5' works, while '=5' and 'N=' fail. A repeated name keeps
            // its last value.
            if (equals == std::string::npos || equals == 0 ||
                !ParseNumber(define.c_str() + equals + 1, value)) {
                std::fprintf(stderr, "p32asm: expected NAME=VALUE after -D, not '%s'\n", define.c_str());
                return 2;
            }
            options.defines[define.substr(0, equals)] = value;
        } else if (arg.empty() || (arg[0] == '-' && arg != "-") || !source.empty()) {
            return Usage();
        } else {
            source = arg;
        }
    }
    if (source.empty() || output.empty()) return Usage();

    p32asm::Result result = p32asm::Assemble(source, options);
    // Messages are printed before ok is checked, so they appear even when assembly succeeds.
    for (const std::string& error : result.errors) std::fprintf(stderr, "%s\n", error.c_str());
    if (!result.ok) return 1;
    std::vector<uint8_t> bytes = p32asm::WordsToBytes(result.words);
    if (!util::WriteFile(output, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "p32asm: cannot write '%s'\n", output.c_str());
        return 1;
    }
    return 0;
}
