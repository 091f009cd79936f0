/*
 * Runs a cartridge in a headless P32Console for tests. The constructor turns console failures into
 * exceptions and sends renderer hooks into screen_. It loads a BIOS, from TEST_BIOS_PATH or
 * assembled and packed from StandInBios, then the cartridge. PowerOn has to come first: it runs
 * frames until the instruction pointer reaches the cartridge range. After that, RunFrames checks
 * every frame against the same range, the CPU's Halted and Waiting flags, and the GPU pixel
 * budget. It stores the first failure in problem_, which Problem() returns.
 */
#include "tests/games/GameRig.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "tools/asm/Assembler.h"
#include "tools/pack/Rom.h"

namespace {

#ifndef TEST_BIOS_PATH
// Enough of a BIOS to start a cartridge: the fault handler halts, so a fault is seen at once.
const char* const StandInBios =
    ".org BIOS_Start\n"
    "fault:  Halt\n"
    "        Jump fault\n"
    ".org BIOS_Start + 4\n"
    "        PortIn R0, CAR_Connected\n"
    "        JumpIfFalse R0, idle\n"
    "        Jump CART_Start\n"
    "idle:   Wait\n"
    "        Jump idle\n";

// Assembles StandInBios and packs it as a BIOS ROM with one 1x1 texture and one sound. A failed
// assembly throws its first error, or a fixed text when the error list is empty. A failed pack
// throws the packer's error, so a broken BIOS stops the constructor.
std::vector<uint8_t> StandInBiosRom() {
    p32asm::Result program = p32asm::AssembleText("standin.asm", StandInBios, nullptr);
    if (!program.ok) throw std::runtime_error(program.errors.empty() ? "stand-in BIOS" : program.errors[0]);
    p32pack::RomInput bios;
    bios.kind = p32pack::RomKind::Bios;
    bios.title = "test BIOS";
    bios.program = program.words;
    bios.textures = {p32pack::Texture{1, 1, {255, 255, 255, 255}}};
    bios.sounds = {p32pack::Sound{{0, 0}}};
    std::vector<uint8_t> rom;
    std::string error;
    if (!p32pack::BuildRom(bios, rom, error)) throw std::runtime_error(error);
    return rom;
}
#endif

// Half-open range: 0x20000000 counts as cartridge code and 0x30000000 does not. PowerOn and
// RunFrames both judge the CPU by this test.
bool InCartridge(uint32_t address) {
    return address >= 0x20000000u && address < 0x30000000u;
}

}  // namespace

std::string GamePath(const std::string& name, const std::string& extension) {
    return std::string(GAMES_BUILD_DIR) + "/" + name + "/" + name + extension;
}

GameRig::GameRig(const std::string& cartridgePath) : console_(std::make_unique<P32::P32Console>()) {
    // The failure function throws, so a failed load in the following lines leaves the constructor
    // with an exception.
    console_->SetFailureFunction([](const std::string& text) { throw std::runtime_error(text); });
    // The hooks refer to screen_. It is declared before console_, so the console is destroyed
    // first.
    console_->SetRendererHooks(screen_.Hooks());
#ifdef TEST_BIOS_PATH
    console_->LoadBiosFile(TEST_BIOS_PATH);
#else
    std::vector<uint8_t> bios = StandInBiosRom();
    P32::P32MemoryStream stream(bios.data(), bios.size());
    console_->LoadBiosFromStream(stream);
#endif
    console_->LoadCartridgeFile(cartridgePath);
    console_->SetGamepadConnected(0, true);
    // A fixed clock, so dates on the memory card are known.
    console_->SetDate(2026, 346);
    console_->SetTime(18, 30, 0);
}

GameRig::~GameRig() = default;

void GameRig::InsertCard(const std::string& path) {
    // Only a missing file is created. An existing card is loaded as it is, so a second rig on the
    // same path sees what an earlier one saved.
    if (!std::filesystem::exists(path)) console_->CreateMemoryCard(path);
    console_->LoadMemoryCard(path);
}

bool GameRig::PowerOn() {
    console_->SetPower(true);
    for (int frame = 0; frame < 600; ++frame) {
        console_->RunNextFrame();
        if (InCartridge(console_->CPU.InstructionPointer)) return true;
    }
    problem_ = "the cartridge never started";
    return false;
}

bool GameRig::RunFrames(int frames) {
    for (int i = 0; i < frames; ++i) {
        console_->RunNextFrame();
        const P32::P32CPU& cpu = console_->CPU;
        uint32_t frame = console_->Timer.FrameCounter;
        char where[80];
        // The prefix is formatted after every frame, before the checks, so a message shows the
        // frame counter, IP and R0 as they stood after the frame that failed.
        std::snprintf(where, sizeof where, "frame %u, IP 0x%08X, R0 %u: ", frame, cpu.InstructionPointer,
                      cpu.R[0]);
        if (!InCartridge(cpu.InstructionPointer) || cpu.Halted) {
            problem_ = std::string(where) + "the program left the cartridge (a fault)";
            return false;
        }
        if (!cpu.Waiting) {
            problem_ = std::string(where) + "the frame used every cycle without waiting";
            return false;
        }
        if (console_->GPU.PixelBudget < 0) {
            problem_ = std::string(where) + "the drawing ran out of pixel budget";
            return false;
        }
    }
    return true;
}

// The button is released even when the held frames fail, but the release frame runs only if they
// passed. Tap(0, ButtonStart) runs two frames: one held, one released.
bool GameRig::Tap(unsigned pad, unsigned button, int frames) {
    Hold(pad, button, true);
    bool ok = RunFrames(frames);
    Hold(pad, button, false);
    return ok && RunFrames(1);
}

// RAM holds 32-bit words; memcpy reinterprets the word's bits as a float without a pointer cast.
float GameRig::RamFloat(uint32_t address) const {
    uint32_t bits = Ram(address);
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}
