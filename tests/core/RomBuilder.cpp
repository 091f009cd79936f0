/*
 * Serializes a TestRom into the console's ROM file layout: a 128-byte header, then a program
 * section, a video section and an audio section, in that order. BuildRom first fills three scratch
 * vectors through the little-endian Put32 and the eight-byte PutSignature. It then writes the
 * header, whose offsets come from the sizes of the sections before each one, and appends the
 * sections. TestBios supplies a minimal BIOS, and the Asm helpers append hand-encoded instruction
 * words, with Emit adding an immediate word after its instruction.
 */
#include "RomBuilder.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace {

// Little-endian: 0x11223344 goes out as 44 33 22 11.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back((value >> (8 * i)) & 0xFF);
}

// Copies exactly eight bytes and no terminator, so every signature literal must have at least
// eight characters.
void PutSignature(std::vector<uint8_t>& out, const char* signature) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(signature[i]));
}

void Emit(std::vector<uint32_t>& p, uint32_t word, uint32_t immediate) {
    p.push_back(word);
    p.push_back(immediate);
}

}  // namespace

std::vector<uint8_t> BuildRom(const TestRom& rom) {
    std::vector<uint8_t> program, video, audio;
    PutSignature(program, "P32-VBIN");
    Put32(program, static_cast<uint32_t>(rom.program.size()));
    // The program section is its signature, a word count and then the words themselves.
    for (uint32_t word : rom.program) Put32(program, word);
    for (const TestTexture& texture : rom.textures) {
        PutSignature(video, "P32-VTEX");
        Put32(video, texture.width);
        Put32(video, texture.height);
        video.insert(video.end(), texture.rgba.begin(), texture.rgba.end());
    }
    for (const auto& sound : rom.sounds) {
        PutSignature(audio, "P32-VSND");
        // Counts stereo pairs, so four samples give a count of 2; each sample then goes out low
        // byte first.
        Put32(audio, static_cast<uint32_t>(sound.size() / 2));
        for (int16_t sample : sound) {
            audio.push_back(static_cast<uint16_t>(sample) & 0xFF);
            audio.push_back(static_cast<uint16_t>(sample) >> 8);
        }
    }

    std::vector<uint8_t> out;
    // After the signature come the words 1 and 0, then the title padded with zeros to 64 bytes and
    // cut off past 64.
    PutSignature(out, rom.bios ? "P32-BIOS" : "P32-CART");
    Put32(out, 1);
    Put32(out, 0);
    char title[64] = {};
    std::memcpy(title, rom.title.data(), std::min<size_t>(rom.title.size(), 64));
    for (char c : title) out.push_back(static_cast<uint8_t>(c));
    Put32(out, rom.gameVersion);
    Put32(out, rom.gameRevision);
    Put32(out, static_cast<uint32_t>(rom.textures.size()));
    Put32(out, static_cast<uint32_t>(rom.sounds.size()));
    // The header fields fill 120 bytes (8+4+4+64+4*4+6*4), and the resize below pads them to 128.
    // For TestBios the program section is 8+4+6*4 = 36 bytes, so video starts at 164; its 1x1
    // texture takes 20 bytes, so audio starts at 184.
    uint32_t programOffset = 128;
    uint32_t videoOffset = programOffset + program.size();
    uint32_t audioOffset = videoOffset + video.size();
    Put32(out, programOffset);
    Put32(out, program.size());
    Put32(out, videoOffset);
    Put32(out, video.size());
    Put32(out, audioOffset);
    Put32(out, audio.size());
    out.resize(128, 0);
    out.insert(out.end(), program.begin(), program.end());
    out.insert(out.end(), video.begin(), video.end());
    out.insert(out.end(), audio.begin(), audio.end());
    return out;
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    // The temporary stream closes when the statement ends; a failed open or write is not reported.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A path that cannot be opened yields an empty vector.
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

TestRom TestBios(const std::string& title) {
    TestRom bios;
    bios.bios = true;
    bios.title = title;
    // Word 0, the fault handler: wait, and again next frame.
    Asm::Wait(bios.program);
    Asm::Jump(bios.program, 0x10000000);
    // Pads word 3 so that the entry point's jump starts on word 4.
    bios.program.push_back(0);
    // Word 4, the entry point.
    Asm::Jump(bios.program, Asm::kCartridgeStart);
    bios.textures.push_back({1, 1, {255, 255, 255, 255}});
    bios.sounds.push_back({100, -100, 200, -200});
    return bios;
}

namespace Asm {

// One word with no immediate; only this and PortIn emit a single word.
void Wait(std::vector<uint32_t>& p) {
    p.push_back(Op(1));
}
void Jump(std::vector<uint32_t>& p, uint32_t address) {
    Emit(p, Op(2) | kImmediate, address);
}
void PortOut(std::vector<uint32_t>& p, uint32_t port, uint32_t value) {
    Emit(p, Op(24) | kImmediate | port, value);
}
// No immediate word: the port is ORed into the instruction's low bits, so it must stay below bit
// 17, where the b field starts.
void PortIn(std::vector<uint32_t>& p, uint32_t reg, uint32_t port) {
    p.push_back(Op(23, reg) | port);
}
void Load(std::vector<uint32_t>& p, uint32_t reg, uint32_t address) {
    Emit(p, Op(19, reg) | 2u << 14 | kImmediate, address);
}
void Store(std::vector<uint32_t>& p, uint32_t address, uint32_t reg) {
    // The source register goes in the b field, where Load puts its destination in a.
    Emit(p, Op(19, 0, reg) | 5u << 14 | kImmediate, address);
}
void Add(std::vector<uint32_t>& p, uint32_t reg, uint32_t value) {
    Emit(p, Op(38, reg) | kImmediate, value);
}
// Three words: the Wait, then the two-word jump to the cartridge's first word.
void WaitAndRestart(std::vector<uint32_t>& p) {
    Wait(p);
    Jump(p, kCartridgeStart);
}

}  // namespace Asm
