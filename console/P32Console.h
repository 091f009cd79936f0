// The Pixon32 machine: CPU, buses, RAM, ROMs, timer, RNG, gamepads, cartridge and memory
// card, GPU and SPU, driven one frame at a time. The owner connects a renderer (hooks), a
// log and a failure function, and may replace the file writer used for memory cards or hand
// saved cards to a card store of its own.
//
// Loaders and SaveMemoryCard report problems through the failure function and then throw
// std::runtime_error with the same text; so can RunNextFrame, when saving a modified card at
// the end of the frame fails (the card stays marked modified and the next frame retries).
// Devices are public so that save states can reach every register.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <istream>
#include <string>
#include <vector>

#include "console/P32Bus.h"
#include "console/P32CPU.h"
#include "console/P32Devices.h"
#include "console/P32GPU.h"
#include "console/P32Interfaces.h"
#include "console/P32Memory.h"
#include "console/P32MemoryStream.h"
#include "console/P32Messages.h"
#include "console/P32SPU.h"

namespace P32 {

// Writes a whole file so that it is either the old or the new one afterwards; true on success.
using P32FileWriter = std::function<bool(const std::string& path, const void* data, size_t size)>;

// Where saved memory cards go. Without one the console writes the card file at once with the
// file writer. An owner may instead keep the card and write it later on a thread of its own
// (the console itself has none): Save then only takes a copy, and Flush waits for the disk.
class P32CardStore {
public:
    virtual ~P32CardStore() = default;
    // Takes the card's words for the card file at path; false when it cannot.
    virtual bool Save(const std::string& path, const std::vector<uint32_t>& words) = 0;
    // Returns once every card taken is on disk; false when the last write failed.
    virtual bool Flush() = 0;
};

// The card file's bytes for a card: the signature, then the words as the CPU sees them.
void MemoryCardFileImage(const std::vector<uint32_t>& words, std::vector<uint8_t>& out);

class P32Console {
public:
    static constexpr uint32_t RamWords = MemoryMap::RamWords;
    static constexpr uint32_t MemoryCardWords = MemoryMap::MemoryCardWords;
    static constexpr uint32_t MemoryCardFileSize = 8 + MemoryCardWords * 4;
    static constexpr uint32_t CyclesPerFrame = Timing::CyclesPerFrame;

    P32Console();
    ~P32Console();  // unloads the memory card (saving it if modified), cartridge and BIOS
    P32Console(const P32Console&) = delete;
    P32Console& operator=(const P32Console&) = delete;

    // Connections to the owner.
    void SetLogFunction(P32TextFunction log);
    void SetFailureFunction(P32TextFunction fail);
    void SetRendererHooks(const P32RendererHooks& hooks);
    void SetFileWriter(P32FileWriter writer);  // the default is the atomic util::WriteFile
    void SetCardStore(P32CardStore* store);    // null: cards are written at once; kept by the owner

    // Loading. Paths are UTF-8.
    void LoadBiosFromStream(std::istream& stream);
    void LoadBiosFile(const std::string& path);
    void UnloadBios();
    void LoadCartridgeFromStream(std::istream& stream);
    // The checks a cartridge's header must pass before anything else of it is read:
    // header holds its first RomLimits::HeaderBytes bytes, romSize is the whole ROM's size.
    // Fails through the failure function as loading would.
    void CheckCartridgeHeader(const uint8_t* header, uint64_t romSize) const;
    void LoadCartridgeFile(const std::string& path);
    void UnloadCartridge();
    void CreateMemoryCard(const std::string& path);
    void LoadMemoryCard(const std::string& path);
    void SaveMemoryCard();
    void UnloadMemoryCard();  // with a card store, returns once the card is on disk
    // A card the store took could not be written: it is marked modified again, so the next
    // frame's end saves it again.
    void MarkMemoryCardUnsaved();
    bool IsBiosLoaded() const { return !BiosROM.Memory.empty(); }
    bool IsCartridgeLoaded() const { return !Cartridge.Memory.empty(); }
    bool IsMemoryCardLoaded() const { return !MemoryCard.Memory.empty(); }

    // Running.
    void SetPower(bool on);
    bool IsPowered() const { return Powered; }
    void Reset();
    void RunNextFrame();

    // Input and clock. Gamepad indexes above 3 are ignored; buttons are P32Button values.
    void SetGamepadConnected(unsigned index, bool connected);
    bool IsGamepadConnected(unsigned index) const;
    void SetGamepadButton(unsigned index, unsigned button, bool pressed);
    void SetDate(int year, int dayOfYear);
    void SetTime(int hours, int minutes, int seconds);

    // This frame's sound: 735 stereo frames, left then right, signed 16-bit.
    const int16_t* AudioSamples() const { return SPU.Output; }
    static constexpr size_t AudioFrameCount = P32SPU::SamplesPerFrame;

    // The machine. Declared before the buses and CPU, which keep references to them.
    P32Messages Messages;
    P32RendererHooks Hooks;
    P32RAM RAM;
    P32ROM BiosROM;
    std::string BiosTitle;
    uint32_t BiosGameVersion = 0;
    uint32_t BiosGameRevision = 0;
    P32CartridgeController Cartridge;
    P32MemoryCardController MemoryCard;
    P32Timer Timer;
    P32RNG RNG;
    P32GamepadController Gamepads;
    P32NullController NullController;
    P32GPU GPU;
    P32SPU SPU;
    P32MemoryBus MemoryBus;
    P32ControlBus ControlBus;
    P32CPU CPU;

private:
    void FillStagingCanvas(std::istream& stream, uint32_t width, uint32_t height);

    bool Powered = false;
    P32FileWriter FileWriter;
    P32CardStore* CardStore = nullptr;
    std::vector<uint8_t> StagingCanvas;   // 1024 x 1024 RGBA, while a ROM loads
    std::vector<uint8_t> CardFileBuffer;  // the card file's bytes, kept while a card is loaded
};

}  // namespace P32
