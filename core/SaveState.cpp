// Save states: writing, checking and restoring the block laid out in core/SaveState.h.
#include "core/SaveState.h"

#include <algorithm>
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
    void MoveTo(size_t offset) { at_ = offset; }

    // The devices' Transfer methods write through these (P32StateWalk).
    template <typename... T>
    void Fields(const T&... values) {
        (Put(values), ...);
    }
    void Flag(bool value) { Put<uint32_t>(value); }
    void Unused() { Put<uint32_t>(0); }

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
    void MoveTo(size_t offset) { at_ = offset; }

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

// The machine's state in block order, after the two identities: one walk both writes a
// state (Block = BlockWriter) and reads one back (BlockReader).
template <typename Block>
void TransferMachine(Block& block, P32::P32Console& console) {
    block.MoveTo(kRamOffset);
    console.RAM.Transfer(block);
    block.MoveTo(kTimerOffset);
    console.Timer.Transfer(block);
    block.MoveTo(kRngOffset);
    console.RNG.Transfer(block);
    block.MoveTo(kGamepadsOffset);
    console.Gamepads.Transfer(block);
    block.MoveTo(kCpuOffset);
    console.CPU.Transfer(block);
    block.MoveTo(kSpuOffset);
    console.SPU.Transfer(block);
    block.MoveTo(kGpuOffset);
    console.GPU.Transfer(block, CartridgeTextureCount(console));
}

}  // namespace

RETRO_API size_t retro_serialize_size(void) {
    return kBlockWithoutCartridge + size_t{CartridgeTextureCount(State().console)} * kTextureRegionBytes;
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
