// Fuzz target: the console's BIOS, cartridge and memory-card loaders. The first byte picks the
// loader, the rest is the file. ROMs come from memory; a memory card needs a path, so its
// bytes go to a private temporary file first, as they are or padded to a card's size (inputs
// are never a megabyte long, and only a card of the right size gets past the first check).
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "console/P32Console.h"

namespace {

void Check(bool condition) {
    if (!condition) std::abort();
}

// One console for the whole run: building one clears 40 MiB, far more than a load costs.
P32::P32Console& Console() {
    static P32::P32Console* console = [] {
        auto* made = new P32::P32Console();
        P32::P32RendererHooks hooks;
        // Touch both ends of the staging canvas, so a short one would be caught.
        hooks.LoadTexture = [](int32_t texture, const uint8_t* pixels) {
            Check(texture >= -1 && texture < 256);
            volatile uint8_t first = pixels[0], last = pixels[1024 * 1024 * 4 - 1];
            (void)first;
            (void)last;
        };
        made->SetRendererHooks(hooks);
        return made;
    }();
    return *console;
}

const std::string& CardPath() {
    static const std::string path = "/tmp/fuzz_console_load_" + std::to_string(getpid()) + ".memc";
    return path;
}

void LoadBios(P32::P32Console& console, const uint8_t* data, size_t size) {
    P32::P32MemoryStream stream(data, size);
    try {
        console.LoadBiosFromStream(stream);
        Check(console.IsBiosLoaded());
        Check(console.SPU.BiosSound.SoundLength >= 1);
    } catch (const std::runtime_error&) {
    }
    console.UnloadBios();
    Check(!console.IsBiosLoaded());
}

void LoadCartridge(P32::P32Console& console, const uint8_t* data, size_t size) {
    P32::P32MemoryStream stream(data, size);
    try {
        console.LoadCartridgeFromStream(stream);
        Check(console.IsCartridgeLoaded());
        Check(console.GPU.CartridgeTextureCount == console.Cartridge.TextureCount);
        Check(console.SPU.CartridgeSoundCount == console.Cartridge.SoundCount);
        for (uint32_t k = 0; k < console.Cartridge.SoundCount; ++k) {
            const P32::P32SoundSlot& slot = console.SPU.CartridgeSounds[k];
            Check(slot.Samples.size() == static_cast<size_t>(slot.SoundLength) * 2);
        }
    } catch (const std::runtime_error&) {
    }
    // A load that stops part-way leaves what it stored; unloading must clear all of it.
    console.UnloadCartridge();
    Check(console.GPU.CartridgeTextureCount == 0 && console.SPU.CartridgeSoundCount == 0);
}

void LoadCard(P32::P32Console& console, const uint8_t* data, size_t size, bool padded) {
    const std::string& path = CardPath();
    FILE* file = std::fopen(path.c_str(), "wb");
    Check(file != nullptr);
    Check(std::fwrite(data, 1, size, file) == size);
    for (size_t i = size; padded && i < P32::P32Console::MemoryCardFileSize; ++i) std::fputc(0, file);
    std::fclose(file);
    try {
        console.LoadMemoryCard(path);
        Check(console.MemoryCard.Memory.size() == P32::P32Console::MemoryCardWords);
        // A write through the bus marks the card, and the save writes it back.
        console.MemoryBus.WriteMemory(0x30000000 + size % P32::P32Console::MemoryCardWords,
                                      static_cast<uint32_t>(size));
        Check(console.MemoryCard.Modified);
        console.SaveMemoryCard();
        Check(!console.MemoryCard.Modified);
    } catch (const std::runtime_error&) {
    }
    console.UnloadMemoryCard();
    Check(!console.IsMemoryCardLoaded());
    std::remove(path.c_str());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    P32::P32Console& console = Console();
    switch (data[0] % 4) {
        case 0:
            LoadBios(console, data + 1, size - 1);
            break;
        case 1:
            LoadCartridge(console, data + 1, size - 1);
            break;
        default:
            LoadCard(console, data + 1, size - 1, data[0] % 4 == 3);
            break;
    }
    return 0;
}
