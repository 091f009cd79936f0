// The memory devices: RAM, ROM, and the cartridge and memory-card controllers, which are
// memory devices (program ROM, card memory) and control devices (their status ports) at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/P32Interfaces.h"

namespace P32 {

class P32RAM : public PixonMemoryInterface {
public:
    std::vector<uint32_t> Memory;  // its size is the device size in words

    template <P32StateWalk Walk>
    void Transfer(Walk& walk) {
        walk.Bytes(Memory.data(), Memory.size() * 4);
    }

    bool ReadAddress(uint32_t localAddress, uint32_t& value) override;
    bool WriteAddress(uint32_t localAddress, uint32_t value) override;
};

class P32ROM : public PixonMemoryInterface {
public:
    std::vector<uint32_t> Memory;

    bool ReadAddress(uint32_t localAddress, uint32_t& value) override;
    bool WriteAddress(uint32_t localAddress, uint32_t value) override;  // always refused
};

// Ports: 0 connected, 1 program size in words, 2 texture count, 3 sound count.
class P32CartridgeController : public PixonControlInterface, public P32ROM {
public:
    uint32_t TextureCount = 0;
    uint32_t SoundCount = 0;
    std::string Title;
    uint32_t GameVersion = 0;
    uint32_t GameRevision = 0;

    bool ReadPort(uint32_t localPort, uint32_t& value) override;
    bool WritePort(uint32_t localPort, uint32_t value) override;
};

// Port 0: 1 while a card is loaded. Card memory is empty when no card is loaded.
class P32MemoryCardController : public PixonControlInterface, public P32RAM {
public:
    std::string Path;  // the card file, while a card is loaded
    bool Modified = false;

    bool WriteAddress(uint32_t localAddress, uint32_t value) override;
    bool ReadPort(uint32_t localPort, uint32_t& value) override;
    bool WritePort(uint32_t localPort, uint32_t value) override;
};

}  // namespace P32
