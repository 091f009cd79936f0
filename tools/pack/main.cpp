// p32pack: builds Pixon32 BIOS and cartridge ROMs, blank memory cards, and reports on ROMs.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "console/P32Architecture.h"
#include "tools/pack/Media.h"
#include "tools/pack/Rom.h"
#include "util/Files.h"

namespace {

// Prints the synopsis to stderr and returns 2 for a malformed command line, kept apart from Fail's
// 1 for an operation that failed.
int Usage() {
    std::fprintf(stderr,
                 "usage:\n"
                 "  p32pack --cartridge -o OUT.p32 --program PROGRAM [options]\n"
                 "  p32pack --bios -o OUT.p32 --program PROGRAM --texture PNG --sound WAV [options]\n"
                 "  p32pack --card OUT.memc\n"
                 "  p32pack --info ROM.p32\n"
                 "options:\n"
                 "  --title TEXT            at most 63 bytes\n"
                 "  --version N             the ROM's own version (default 0)\n"
                 "  --revision N            the ROM's own revision (default 0)\n"
                 "  --console-version N     0 or 1 (default 1)\n"
                 "  --texture FILE.png      adds the next texture (repeatable)\n"
                 "  --sound FILE.wav        adds the next sound (repeatable)\n"
                 "PROGRAM is p32asm's output: little-endian 32-bit words.\n");
    return 2;
}

int Fail(const std::string& message) {
    std::fprintf(stderr, "p32pack: %s\n", message.c_str());
    return 1;
}

// Base 0 means "0x10" and "010" are read as hexadecimal and octal. Rejected: empty text, a leading
// '-' (which strtoull would wrap to a huge value), trailing characters, and anything above
// UINT32_MAX, including strtoull's saturated result on overflow.
bool ParseU32(const char* text, uint32_t& out) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 0);
    if (*text == '\0' || *text == '-' || *end != '\0' || v > UINT32_MAX) return false;
    out = static_cast<uint32_t>(v);
    return true;
}

bool Read(const std::string& path, std::vector<uint8_t>& bytes, std::string& error) {
    if (util::ReadFile(path, bytes)) return true;
    error = path + ": cannot read the file";
    return false;
}

bool Write(const std::string& path, const std::vector<uint8_t>& bytes, std::string& error) {
    if (util::WriteFile(path, bytes.data(), bytes.size())) return true;
    error = path + ": cannot write the file";
    return false;
}

// A memory card is recognised by its signature and judged by size alone; anything else goes
// through ReadRomInfo and FormatRomInfo. Exits 0 when the console would accept the file, and 1
// when it would refuse it or the file cannot be read.
int Info(const std::string& path) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!Read(path, bytes, error)) return Fail(error);
    const size_t signatureBytes = P32::FileSignature::Bytes;
    if (bytes.size() >= signatureBytes &&
        std::string(bytes.begin(), bytes.begin() + signatureBytes) == P32::FileSignature::MemoryCard) {
        bool whole = bytes.size() == p32pack::MemoryCardBytes;
        std::printf(
            "Signature: %s (memory card)\nFile size: %zu bytes\n%s\n", P32::FileSignature::MemoryCard,
            bytes.size(),
            whole ? "The console accepts this file."
                  : "The console refuses this file: Invalid memory card: File does not match the size of a "
                    "Pixon memory card");
        return whole ? 0 : 1;
    }
    p32pack::RomInfo info;
    // False here means the file is shorter than the ROM header, with the reason already in
    // `problem`.
    if (!p32pack::ReadRomInfo(bytes, info)) return Fail(path + ": " + info.problem);
    std::fputs(p32pack::FormatRomInfo(info).c_str(), stdout);
    return info.problem.empty() ? 0 : 1;
}

}  // namespace

// Every argument is parsed before anything is done. Exactly one of --cartridge, --bios, --card or
// --info picks the mode, and a second one is a usage error. Other options may come in any order,
// and a repeated single-value option keeps its last value. --texture and --sound accumulate in
// command-line order, which becomes the texture and sound numbering in the ROM.
int main(int argc, char** argv) {
    enum class Mode { None, Rom, Card, Info } mode = Mode::None;
    p32pack::RomInput input;
    std::string output, programPath, target;
    std::vector<std::string> textures, sounds;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        // Null for the last argument, so an option that needs a value falls through to Usage
        // instead of reading past argv.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        // The value is consumed only when it parses; otherwise the caller returns Usage.
        auto number = [&](uint32_t& field) {
            if (!value || !ParseU32(value, field)) return false;
            ++i;
            return true;
        };
        if (arg == "--cartridge" || arg == "--bios") {
            if (mode != Mode::None) return Usage();
            mode = Mode::Rom;
            input.kind = arg == "--bios" ? p32pack::RomKind::Bios : p32pack::RomKind::Cartridge;
        } else if ((arg == "--card" || arg == "--info") && value) {
            if (mode != Mode::None) return Usage();
            mode = arg == "--card" ? Mode::Card : Mode::Info;
            target = argv[++i];
        } else if (arg == "-o" && value) {
            output = argv[++i];
        } else if (arg == "--program" && value) {
            programPath = argv[++i];
        } else if (arg == "--title" && value) {
            input.title = argv[++i];
        } else if (arg == "--texture" && value) {
            textures.push_back(argv[++i]);
        } else if (arg == "--sound" && value) {
            sounds.push_back(argv[++i]);
        } else if (arg == "--version") {
            if (!number(input.gameVersion)) return Usage();
        } else if (arg == "--revision") {
            if (!number(input.gameRevision)) return Usage();
        } else if (arg == "--console-version") {
            if (!number(input.consoleVersion)) return Usage();
        } else {
            return Usage();
        }
    }

    std::string error;
    // --info and --card ignore any ROM options collected above.
    if (mode == Mode::Info) return Info(target);
    if (mode == Mode::Card) return Write(target, p32pack::BlankMemoryCard(), error) ? 0 : Fail(error);
    // A ROM needs both an output path and a program file; textures and sounds are judged later by
    // BuildRom.
    if (mode != Mode::Rom || output.empty() || programPath.empty()) return Usage();

    std::vector<uint8_t> bytes;
    // All inputs are decoded before BuildRom runs, so a bad program, texture or sound stops the
    // tool before any output file is written.
    if (!Read(programPath, bytes, error)) return Fail(error);
    if (!p32pack::ProgramFromBytes(bytes, input.program, error)) return Fail(programPath + ": " + error);
    for (const std::string& path : textures) {
        p32pack::Texture texture;
        if (!Read(path, bytes, error)) return Fail(error);
        if (!p32pack::DecodeImage(bytes, texture, error)) return Fail(path + ": " + error);
        input.textures.push_back(std::move(texture));
    }
    for (const std::string& path : sounds) {
        p32pack::Sound sound;
        if (!Read(path, bytes, error)) return Fail(error);
        if (!p32pack::DecodeWav(bytes, sound, error)) return Fail(path + ": " + error);
        input.sounds.push_back(std::move(sound));
    }
    std::vector<uint8_t> rom;
    if (!p32pack::BuildRom(input, rom, error)) return Fail(error);
    if (!Write(output, rom, error)) return Fail(error);
    return 0;
}
