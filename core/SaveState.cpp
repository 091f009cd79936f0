// Save states: writing, checking and restoring the block laid out in core/SaveState.h.
#include "core/SaveState.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "core/CoreLog.h"
#include "core/CoreState.h"
#include "core/Libretro.h"

using core::CoreLog;
using core::State;
using namespace core::savestate;

namespace {

// Sequential little-endian writer and reader over the caller's buffer (the host is
// little-endian, which the core declares to the frontend).
class BlockWriter {
public:
    explicit BlockWriter(uint8_t* data) : data_(data) {}
    template <typename T>
    void Put(T value) {
        std::memcpy(data_ + at_, &value, sizeof value);
        at_ += sizeof value;
    }
    void Bytes(const void* bytes, size_t length) {
        std::memcpy(data_ + at_, bytes, length);
        at_ += length;
    }
    // The devices' Transfer methods write through these (P32StateWalk).
    template <typename... T>
    void Fields(const T&... values) {
        (Put(values), ...);
    }
    void Flag(bool value) { Put<uint32_t>(value); }
    void Unused() { Put<uint32_t>(0); }
    void Skip(size_t length) { at_ += length; }
    void Begin(Section) {}

private:
    uint8_t* data_;
    size_t at_ = 0;
};

class BlockReader {
public:
    explicit BlockReader(const uint8_t* data) : data_(data) {}
    template <typename T>
    T Get() {
        T value;
        std::memcpy(&value, data_ + at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    // The devices' Transfer methods read through these (P32StateWalk).
    template <typename... T>
    void Fields(T&... values) {
        ((values = Get<T>()), ...);
    }
    void Flag(bool& value) { value = Get<uint32_t>() != 0; }
    void Unused() { at_ += 4; }
    void Bytes(void* bytes, size_t length) {
        std::memcpy(bytes, data_ + at_, length);
        at_ += length;
    }
    void Skip(size_t length) { at_ += length; }
    void Begin(Section) {}

private:
    const uint8_t* data_;
    size_t at_ = 0;
};

void PutTitle(BlockWriter& out, const std::string& title) {
    char field[kTitleBytes] = {};
    std::memcpy(field, title.data(), std::min(title.size(), kTitleBytes - 1));
    out.Bytes(field, sizeof field);
}

void PutCartridgeIdentity(BlockWriter& out, const P32::P32Console& console) {
    const P32::P32CartridgeController& cartridge = console.Cartridge;
    if (!console.IsCartridgeLoaded()) {
        uint8_t empty[kIdentityBytes] = {};
        out.Bytes(empty, sizeof empty);
        return;
    }
    PutTitle(out, cartridge.Title);
    out.Put<uint32_t>(cartridge.GameVersion);
    out.Put<uint32_t>(cartridge.GameRevision);
    out.Put<uint32_t>(static_cast<uint32_t>(cartridge.Memory.size()));
    out.Put<uint32_t>(cartridge.TextureCount);
    out.Put<uint32_t>(cartridge.SoundCount);
}

void PutBiosIdentity(BlockWriter& out, const P32::P32Console& console) {
    PutTitle(out, console.BiosTitle);
    out.Put<uint32_t>(console.BiosGameVersion);
    out.Put<uint32_t>(console.BiosGameRevision);
    out.Put<uint32_t>(static_cast<uint32_t>(console.BiosROM.Memory.size()));
    out.Put<uint32_t>(1);
    out.Put<uint32_t>(1);
}

uint32_t CartridgeTextureCount(const P32::P32Console& console) {
    return console.IsCartridgeLoaded() ? console.GPU.CartridgeTextureCount : 0;
}

// Measures the sections: a counting walk that notes where each begins.
struct SectionWalk : P32::P32CountingWalk {
    std::array<size_t, kSectionCount> offsets{};
    void Begin(Section section) { offsets[section] = Covered; }
};

// The machine's state in block order, after the two identities: one walk writes a state
// (Block = BlockWriter), reads one back (BlockReader) and measures the layout (SectionWalk).
template <typename Block>
void TransferMachine(Block& block, P32::P32Console& console) {
    block.Begin(kRam);
    console.RAM.Transfer(block);
    block.Begin(kTimer);
    console.Timer.Transfer(block);
    block.Begin(kRng);
    console.RNG.Transfer(block);
    block.Begin(kGamepads);
    console.Gamepads.Transfer(block);
    block.Begin(kCpu);
    console.CPU.Transfer(block);
    block.Skip(4);  // left alone in both directions
    block.Begin(kSpu);
    console.SPU.Transfer(block);
    block.Begin(kGpu);
    console.GPU.Transfer(block, CartridgeTextureCount(console));
    block.Begin(kEnd);
}

}  // namespace

namespace core::savestate {

std::array<size_t, kSectionCount> SectionOffsets(P32::P32Console& console) {
    SectionWalk walk;
    walk.Skip(2 * kIdentityBytes);
    TransferMachine(walk, console);
    return walk.offsets;
}

}  // namespace core::savestate

RETRO_API size_t retro_serialize_size(void) {
    return SectionOffsets(State().console)[kEnd];
}

RETRO_API bool retro_serialize(void* data, size_t size) {
    if (size < retro_serialize_size()) {
        CoreLog("ERROR: Buffer to serialize has not enough capacity");
        return false;
    }
    P32::P32Console& console = State().console;
    BlockWriter out(static_cast<uint8_t*>(data));
    PutCartridgeIdentity(out, console);
    PutBiosIdentity(out, console);
    TransferMachine(out, console);
    return true;
}

RETRO_API bool retro_unserialize(const void* data, size_t size) {
    if (size < retro_serialize_size()) {
        CoreLog("ERROR: Buffer to unserialize has not enough capacity");
        return false;
    }
    core::CoreState& state = State();
    P32::P32Console& console = state.console;
    const uint8_t* block = static_cast<const uint8_t*>(data);

    uint8_t identity[2 * kIdentityBytes];
    BlockWriter current(identity);
    PutCartridgeIdentity(current, console);
    PutBiosIdentity(current, console);
    if (std::memcmp(block, identity, kIdentityBytes) != 0) {
        CoreLog("ERROR: Cannot load saved state. Current cartridge is not the same one that was saved");
        return false;
    }
    if (std::memcmp(block + kIdentityBytes, identity + kIdentityBytes, kIdentityBytes) != 0) {
        CoreLog("ERROR: Cannot load saved state. Current BIOS is not the same one that was used when saving");
        return false;
    }

    BlockReader in(block);
    in.Skip(2 * kIdentityBytes);
    TransferMachine(in, console);
    P32::P32SPU& spu = console.SPU;
    // The ports move the selected slot and channel along with the restored indexes.
    spu.WritePort(P32::SPUPort::SoundIndex, static_cast<uint32_t>(spu.SoundIndex));
    spu.WritePort(P32::SPUPort::ChannelIndex, spu.ChannelIndex);
    P32::P32GPU& gpu = console.GPU;
    gpu.SelectRegionFromRegisters();

    // The renderer follows the restored registers directly, not through the hooks that
    // skip unchanged values: its own idea of the state may be stale.
    core::CoreRenderer& renderer = state.renderer;
    if (!renderer.IsInitialized()) return true;
    renderer.TakeErrors();
    renderer.SelectTexture(gpu.TextureIndex);
    renderer.SetMultiplyColor(gpu.MultiplyColor);
    renderer.SetBlendMode(gpu.BlendMode);
    return !renderer.TakeErrors();
}
