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

class P32CPU;

class P32MemoryBus {
public:
    P32MemoryBus(P32CPU& cpu, P32RAM& ram, P32ROM& bios, P32ROM& cartridge, P32RAM& memoryCard);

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

    P32CPU& CPU;
    std::vector<uint32_t>& Ram;
    PixonMemoryInterface* Devices[4];  // 0 RAM, 1 BIOS ROM, 2 cartridge ROM, 3 memory card
    // The card is always served by its device (a write marks it modified): its entry is empty.
    const std::vector<uint32_t>* DirectReads[4];
    const std::vector<uint32_t> NoDirectReads;
};

class P32ControlBus {
public:
    // Device order: timer, RNG, GPU, SPU, gamepads, cartridge, memory card, null.
    P32ControlBus(P32CPU& cpu, PixonControlInterface* const devices[8]);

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

    P32CPU& CPU;
    PixonControlInterface* Devices[8];
};

}  // namespace P32
