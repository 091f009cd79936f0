// Tiny console ROMs for the core's tests: the ROM file layout written from parts, and a few
// hand-encoded instructions to put in their programs.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct TestTexture {
    uint32_t width = 1, height = 1;
    std::vector<uint8_t> rgba;  // width * height * 4
};

struct TestRom {
    bool bios = false;
    std::string title = "Test cartridge";
    uint32_t gameVersion = 1, gameRevision = 0;
    std::vector<uint32_t> program;
    std::vector<TestTexture> textures;
    std::vector<std::vector<int16_t>> sounds;  // stereo pairs, left first
};

std::vector<uint8_t> BuildRom(const TestRom& rom);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);

// A BIOS whose fault handler waits for ever and whose entry point jumps to the cartridge,
// with a 1x1 texture and a short sound.
TestRom TestBios(const std::string& title = "Test BIOS");

// Instruction words.
namespace Asm {
constexpr uint32_t kImmediate = 1u << 25;
constexpr uint32_t Op(uint32_t opcode, uint32_t a = 0, uint32_t b = 0) {
    return opcode << 26 | a << 21 | b << 17;
}
constexpr uint32_t kCartridgeStart = 0x20000000;
constexpr uint32_t kMemoryCardStart = 0x30000000;

void Wait(std::vector<uint32_t>& p);
void Jump(std::vector<uint32_t>& p, uint32_t address);
void PortOut(std::vector<uint32_t>& p, uint32_t port, uint32_t value);
void PortIn(std::vector<uint32_t>& p, uint32_t reg, uint32_t port);
void Load(std::vector<uint32_t>& p, uint32_t reg, uint32_t address);   // reg = mem[address]
void Store(std::vector<uint32_t>& p, uint32_t address, uint32_t reg);  // mem[address] = reg
void Add(std::vector<uint32_t>& p, uint32_t reg, uint32_t value);      // reg += value
// Ends a frame's work and starts over from the cartridge's first word next frame.
void WaitAndRestart(std::vector<uint32_t>& p);
}  // namespace Asm
