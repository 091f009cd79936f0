// Small builders for console tests: instruction words, ROM files as bytes, and a console
// with a program placed straight into its BIOS ROM.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "console/P32Console.h"

namespace P32Test {

inline uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, 4);
    return bits;
}

inline float Float(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, 4);
    return value;
}

// Opcode names from the console's instruction table.
namespace Opcode = P32::Opcode;

constexpr uint32_t WithImmediate = 1u << 25;

// An instruction word: opcode, register A, register B.
constexpr uint32_t Op(uint32_t opcode, uint32_t a = 0, uint32_t b = 0) {
    return opcode << 26 | a << 21 | b << 17;
}
constexpr uint32_t Move(uint32_t mode, uint32_t a = 0, uint32_t b = 0) {
    return Op(Opcode::Move, a, b) | mode << 14;
}
constexpr uint32_t PortOp(uint32_t opcode, uint32_t a, uint32_t port) {
    return Op(opcode, a) | port;
}

// A ROM file's parts; Build() lays them out with consistent offsets unless told otherwise.
struct RomSpec {
    std::string Signature = "P32-CART";
    uint32_t ConsoleVersion = 1, ConsoleRevision = 0;
    std::string Title = "Test";
    uint32_t GameVersion = 3, GameRevision = 4;
    std::vector<uint32_t> Program = {0};
    struct Texture {
        uint32_t Width, Height;
        std::vector<uint8_t> Pixels;  // Width * Height * 4
    };
    std::vector<Texture> Textures;
    std::vector<std::vector<int16_t>> Sounds;  // stereo pairs

    std::vector<uint8_t> Build() const {
        std::vector<uint8_t> program, video, audio;
        auto put32 = [](std::vector<uint8_t>& out, uint32_t value) {
            for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        };
        auto putText = [](std::vector<uint8_t>& out, const char* text) {
            out.insert(out.end(), text, text + 8);
        };
        putText(program, "P32-VBIN");
        put32(program, static_cast<uint32_t>(Program.size()));
        for (uint32_t word : Program) put32(program, word);
        for (const Texture& texture : Textures) {
            putText(video, "P32-VTEX");
            put32(video, texture.Width);
            put32(video, texture.Height);
            video.insert(video.end(), texture.Pixels.begin(), texture.Pixels.end());
        }
        for (const auto& sound : Sounds) {
            putText(audio, "P32-VSND");
            put32(audio, static_cast<uint32_t>(sound.size() / 2));
            for (int16_t sample : sound) {
                audio.push_back(static_cast<uint8_t>(sample & 0xFF));
                audio.push_back(static_cast<uint8_t>((static_cast<uint16_t>(sample) >> 8) & 0xFF));
            }
        }
        std::vector<uint8_t> file(128, 0);
        std::memcpy(file.data(), Signature.data(), std::min<size_t>(8, Signature.size()));
        auto set32 = [&file](size_t offset, uint32_t value) {
            for (int i = 0; i < 4; ++i) file[offset + i] = static_cast<uint8_t>(value >> (8 * i));
        };
        set32(8, ConsoleVersion);
        set32(12, ConsoleRevision);
        std::memcpy(file.data() + 16, Title.data(), std::min<size_t>(64, Title.size()));
        set32(80, GameVersion);
        set32(84, GameRevision);
        set32(88, static_cast<uint32_t>(Textures.size()));
        set32(92, static_cast<uint32_t>(Sounds.size()));
        const uint32_t programOffset = 128;
        const uint32_t videoOffset = programOffset + static_cast<uint32_t>(program.size());
        const uint32_t audioOffset = videoOffset + static_cast<uint32_t>(video.size());
        set32(96, programOffset);
        set32(100, static_cast<uint32_t>(program.size()));
        set32(104, videoOffset);
        set32(108, static_cast<uint32_t>(video.size()));
        set32(112, audioOffset);
        set32(116, static_cast<uint32_t>(audio.size()));
        // Appended into room reserved first: GCC 12 at -O3 misreads inserts into the
        // 128-byte header vector as writing past it.
        std::vector<uint8_t> whole;
        whole.reserve(file.size() + program.size() + video.size() + audio.size());
        for (const std::vector<uint8_t>* part : {&file, &program, &video, &audio})
            whole.insert(whole.end(), part->begin(), part->end());
        return whole;
    }
};

inline void Set32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The smallest valid BIOS: one texture, one sound.
inline RomSpec BiosSpec(std::vector<uint32_t> program = {0}) {
    RomSpec spec;
    spec.Signature = "P32-BIOS";
    spec.Title = "Test BIOS";
    spec.Program = std::move(program);
    spec.Textures = {{1, 1, {1, 2, 3, 4}}};
    spec.Sounds = {{5, -5}};
    return spec;
}

// A console whose BIOS ROM holds the given words from word 4 on (word 0, the fault
// handler, waits), reset so the next step runs the first of them.
inline void PlaceProgram(P32::P32Console& console, const std::vector<uint32_t>& program) {
    console.BiosROM.Memory = {Op(Opcode::Wait), 0, 0, 0};
    console.BiosROM.Memory.insert(console.BiosROM.Memory.end(), program.begin(), program.end());
    console.CPU.Reset();
}

}  // namespace P32Test
