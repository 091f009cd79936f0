// Fuzz target: random program words run on the console. The input's words are the cartridge
// program; a four-word BIOS sends both the fault handler and the entry point to the
// cartridge's first word. The cartridge has two textures and two sounds and a memory card is
// in, so random port and memory accesses reach every device. Each input runs from a reset
// for two frames: the first usually ends in a fault, the second starts over from the handler.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "console/P32Console.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

constexpr uint32_t JumpImmediate = 2u << 26 | 1u << 25;
constexpr uint32_t CartridgeStart = 0x20000000;

P32::P32Console& Console() {
    static P32::P32Console* console = [] {
        auto* made = new P32::P32Console();
        made->BiosROM.Memory = {JumpImmediate,  CartridgeStart, JumpImmediate,
                                CartridgeStart, JumpImmediate,  CartridgeStart};
        const int16_t samples[8] = {1000, -1000, 32767, -32768, 5, 6, -7, 8};
        made->SPU.StoreSound(-1, samples, 4);
        made->SPU.StoreSound(0, samples, 4);
        made->SPU.StoreSound(1, samples, 1);
        made->SPU.SetCartridgeSoundCount(2);
        made->GPU.SetCartridgeTextureCount(2);
        made->Cartridge.TextureCount = 2;
        made->Cartridge.SoundCount = 2;
        P32::P32RendererHooks hooks;
        hooks.DrawQuad = [](const float* vertices) {
            volatile float last = vertices[15];
            (void)last;
        };
        made->SetRendererHooks(hooks);
        // The card is created once on disk; saves at the end of a frame stay in memory.
        const std::string path = "/tmp/fuzz_console_run_" + std::to_string(getpid()) + ".memc";
        made->CreateMemoryCard(path);
        made->LoadMemoryCard(path);
        unlink(path.c_str());
        made->SetFileWriter([](const std::string&, const void*, size_t) { return true; });
        return made;
    }();
    return *console;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4) return 0;
    P32::P32Console& console = Console();
    console.Cartridge.Memory.assign(size / 4, 0);
    std::memcpy(console.Cartridge.Memory.data(), data, size / 4 * 4);
    std::fill(console.MemoryCard.Memory.begin(), console.MemoryCard.Memory.end(), 0u);
    console.SetPower(false);
    console.SetPower(true);
    for (int frame = 0; frame < 2; ++frame) {
        console.RunNextFrame();
        Check(console.Timer.CycleCounter <= P32::P32Console::CyclesPerFrame);
        Check(console.GPU.PixelBudget >= -1);
        Check(!console.MemoryCard.Modified);
    }
    return 0;
}
