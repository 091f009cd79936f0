// The two buses the CPU talks through. The memory bus maps four devices by address bits
// 28-29 (bits 30-31 are ignored) and serves RAM, BIOS ROM and cartridge ROM reads and RAM
// writes without a virtual call; the control bus maps eight port devices by port bits 8-10.
// A refused access faults the CPU and does not return.
#pragma once

#include <cstdint>
#include <vector>

#include "console/P32Interfaces.h"
#include "console/P32Memory.h"

namespace P32 {

// A device's words that reads may take without calling the device; size 0 when every read
// must go through it.
struct P32DirectWords {
    const uint32_t* Data = nullptr;
    uint32_t Size = 0;
};

class P32MemoryBus {
public:
    P32MemoryBus(PixonFaultSink& cpu, P32RAM& ram, P32ROM& bios, P32ROM& cartridge, P32RAM& memoryCard);

    // For the CPU's own fast paths; valid until a device's words are replaced (a load or an
    // unload), which never happens while the CPU runs.
    P32DirectWords DirectWords(uint32_t device) const {
        const std::vector<uint32_t>& words = *DirectReads[device & 3];
        return {words.data(), static_cast<uint32_t>(words.size())};
    }
    // Code may be fetched from every device's words, the memory card's too: reading it has no
    // effect beyond the value, so a fetch need not go through the device.
    P32DirectWords CodeWords(uint32_t device) const {
        if ((device & 3) != 3) return DirectWords(device);
        return {CardWords.data(), static_cast<uint32_t>(CardWords.size())};
    }
    uint32_t* RamWords() { return Ram.data(); }
    uint32_t RamSize() const { return static_cast<uint32_t>(Ram.size()); }

    uint32_t ReadMemory(uint32_t address) {
        const uint32_t device = (address >> 28) & 3;
        const uint32_t local = address & 0x0FFFFFFF;
        const std::vector<uint32_t>& words = *DirectReads[device];
        if (local < words.size()) return words[local];
        return ReadThroughDevice(device, local);
    }

    void WriteMemory(uint32_t address, uint32_t value) {
        const uint32_t local = address & 0x0FFFFFFF;
        if ((address & 0x30000000) == 0 && local < Ram.size()) {
            Ram[local] = value;
            return;
        }
        WriteThroughDevice((address >> 28) & 3, local, value);
    }

private:
    uint32_t ReadThroughDevice(uint32_t device, uint32_t local);
    void WriteThroughDevice(uint32_t device, uint32_t local, uint32_t value);

    PixonFaultSink& CPU;
    std::vector<uint32_t>& Ram;
    const std::vector<uint32_t>& CardWords;
    PixonMemoryInterface* Devices[4];  // 0 RAM, 1 BIOS ROM, 2 cartridge ROM, 3 memory card
    // The card is always served by its device (a write marks it modified): its entry is empty.
    const std::vector<uint32_t>* DirectReads[4];
    const std::vector<uint32_t> NoDirectReads;
};

class P32ControlBus {
public:
    // Device order: timer, RNG, GPU, SPU, gamepads, cartridge, memory card, null.
    P32ControlBus(PixonFaultSink& cpu, PixonControlInterface* const devices[8]);

    // Ports 0 to DirectReadPorts-1 whose reads only return a word their device keeps (the
    // timer's fields): the CPU reads such a word itself instead of calling the device. Null
    // where the device answers.
    static constexpr uint32_t DirectReadPorts = 4;
    void SetDirectRead(uint32_t port, const uint32_t* word) {
        if (port < DirectReadPorts) DirectReadWords[port] = word;
    }
    const uint32_t* const* DirectReads() const { return DirectReadWords; }

    // Without the fault: false when the device refuses.
    bool TryReadPort(uint32_t port, uint32_t& value) {
        return Devices[(port >> 8) & 7]->ReadPort(port & 0xFF, value);
    }
    bool TryWritePort(uint32_t port, uint32_t value) {
        return Devices[(port >> 8) & 7]->WritePort(port & 0xFF, value);
    }

    uint32_t ReadPort(uint32_t port) {
        uint32_t value = 0;
        if (!Devices[(port >> 8) & 7]->ReadPort(port & 0xFF, value)) RefuseRead();
        return value;
    }
    void WritePort(uint32_t port, uint32_t value) {
        if (!Devices[(port >> 8) & 7]->WritePort(port & 0xFF, value)) RefuseWrite();
    }

private:
    [[noreturn]] void RefuseRead();
    [[noreturn]] void RefuseWrite();

    PixonFaultSink& CPU;
    PixonControlInterface* Devices[8];
    const uint32_t* DirectReadWords[DirectReadPorts] = {};
};

}  // namespace P32
