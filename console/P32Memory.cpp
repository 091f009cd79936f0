/*
 * Word-addressed read and write handlers for the RAM, ROM and controller devices. Every local
 * address is a word index into the Memory vector, and anything at or past its size is refused with
 * false. ROM, cartridge ports and card ports refuse all writes. The memory card sends writes
 * through the RAM handler, and port reads report presence from whether Memory is empty.
 */
#include "console/P32Memory.h"

namespace P32 {

bool P32RAM::ReadAddress(uint32_t localAddress, uint32_t& value) {
    // Addresses count words, not bytes: a 4-word device takes 0 to 3, refuses 4, and leaves value
    // untouched.
    if (localAddress >= Memory.size()) return false;
    value = Memory[localAddress];
    return true;
}

bool P32RAM::WriteAddress(uint32_t localAddress, uint32_t value) {
    if (localAddress >= Memory.size()) return false;
    Memory[localAddress] = value;
    return true;
}

bool P32ROM::ReadAddress(uint32_t localAddress, uint32_t& value) {
    if (localAddress >= Memory.size()) return false;
    value = Memory[localAddress];
    return true;
}

bool P32ROM::WriteAddress(uint32_t, uint32_t) {
    return false;
}

bool P32CartridgeController::ReadPort(uint32_t localPort, uint32_t& value) {
    switch (localPort) {
        case CartridgePort::Connected:
            // An empty program ROM reads as not connected.
            value = Memory.empty() ? 0 : 1;
            return true;
        case CartridgePort::ProgramSize:
            value = static_cast<uint32_t>(Memory.size());
            return true;
        case CartridgePort::TextureCount:
            value = TextureCount;
            return true;
        case CartridgePort::SoundCount:
            value = SoundCount;
            return true;
        default:
            return false;
    }
}

bool P32CartridgeController::WritePort(uint32_t, uint32_t) {
    return false;
}

bool P32MemoryCardController::WriteAddress(uint32_t localAddress, uint32_t value) {
    // Only a write that landed sets Modified, so an out-of-range address leaves the flag as it
    // was.
    if (!P32RAM::WriteAddress(localAddress, value)) return false;
    Modified = true;
    return true;
}

bool P32MemoryCardController::ReadPort(uint32_t localPort, uint32_t& value) {
    if (localPort != MemoryCardPort::Connected) return false;
    value = Memory.empty() ? 0 : 1;
    return true;
}

bool P32MemoryCardController::WritePort(uint32_t, uint32_t) {
    return false;
}

}  // namespace P32
