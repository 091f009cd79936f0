// Save states: the running console as one flat block. It names the BIOS and cartridge it
// was taken with (so it only goes back onto the same ROMs) and holds the RAM and every
// register, but no ROM contents, textures, samples, memory card or power flag.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/CoreLog.h"
#include "core/CoreState.h"
#include "core/Libretro.h"

using core::CoreLog;
using core::State;

namespace {

constexpr size_t kIdentityBytes = 84;
constexpr size_t kTitleBytes = 64;
constexpr size_t kRegionBytes = 24;
constexpr size_t kTextureRegionBytes = size_t{P32::P32GPU::RegionsPerTexture} * kRegionBytes;
constexpr size_t kSoundSlotBytes = 16;
constexpr size_t kRamOffset = 168;
constexpr size_t kTimerOffset = 16777384;
constexpr size_t kSelectedGamepadOffset = 16777404;
constexpr size_t kCpuOffset = 16777792;
constexpr size_t kSpuOffset = 16777880;  // the 4 bytes before it are left alone
constexpr size_t kCartridgeSoundsOffset = 16778424;
constexpr size_t kGpuOffset = 16794808;
constexpr size_t kBlockWithoutCartridge = 16893160;

static_assert(kRamOffset + size_t{P32::P32Console::RamWords} * 4 == kTimerOffset);
static_assert(kCartridgeSoundsOffset + P32::P32SPU::MaxCartridgeSounds * kSoundSlotBytes == kGpuOffset);
static_assert(kGpuOffset + 48 + kTextureRegionBytes == kBlockWithoutCartridge);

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

    // The walk over the machine (TransferMachine) writes with these: each field in turn.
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

    // The walk over the machine (TransferMachine) reads with these: each field in turn.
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

template <typename Block, typename Region>
void TransferRegions(Block& block, Region* regions, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        Region& r = regions[i];
        block.Fields(r.MinX, r.MinY, r.MaxX, r.MaxY, r.HotspotX, r.HotspotY);
    }
}

template <typename Block, typename Record>
void TransferGamepad(Block& block, Record& record) {
    block.Fields(record.Connected);
    for (auto& counter : record.Buttons) block.Fields(counter);
}

template <typename Block, typename Slot>
void TransferSoundSlot(Block& block, Slot& slot) {
    block.Fields(slot.SoundLength, slot.SoundLoops, slot.SoundLoopStart, slot.SoundLoopEnd);
}

uint32_t CartridgeTextureCount(const P32::P32Console& console) {
    return console.IsCartridgeLoaded() ? console.GPU.CartridgeTextureCount : 0;
}

uint32_t CartridgeSoundCount(const P32::P32Console& console) {
    return std::min<uint32_t>(console.SPU.CartridgeSoundCount, P32::P32SPU::MaxCartridgeSounds);
}

// The machine's state in block order, after the two identities: one walk both writes a
// state (Block = BlockWriter, Console const) and reads one back (BlockReader).
template <typename Block, typename Console>
void TransferMachine(Block& block, Console& console) {
    block.MoveTo(kRamOffset);
    block.Bytes(console.RAM.Memory.data(), console.RAM.Memory.size() * 4);

    block.MoveTo(kTimerOffset);
    auto& timer = console.Timer;
    block.Fields(timer.CurrentDate, timer.CurrentTime, timer.FrameCounter, timer.CycleCounter);
    block.Fields(console.RNG.CurrentValue);
    block.MoveTo(kSelectedGamepadOffset);
    block.Fields(console.Gamepads.SelectedGamepad);
    for (auto& record : console.Gamepads.Live) TransferGamepad(block, record);
    for (auto& record : console.Gamepads.Snapshot) TransferGamepad(block, record);

    block.MoveTo(kCpuOffset);
    auto& cpu = console.CPU;
    for (auto& value : cpu.R) block.Fields(value);
    block.Fields(cpu.InstructionPointer, cpu.Instruction, cpu.Immediate);
    block.Flag(cpu.Halted);
    block.Flag(cpu.Waiting);

    block.MoveTo(kSpuOffset);
    auto& spu = console.SPU;
    block.Unused();
    block.Fields(spu.GlobalVolume, spu.SoundIndex, spu.ChannelIndex);
    for (auto& channel : spu.Channels) {
        block.Fields(channel.ChannelState, channel.ChannelSound, channel.ChannelVolume, channel.ChannelSpeed,
                     channel.ChannelLoops);
        block.Unused();
        block.Fields(channel.ChannelPosition);
    }
    TransferSoundSlot(block, spu.BiosSound);
    block.MoveTo(kCartridgeSoundsOffset);
    for (uint32_t i = 0; i < CartridgeSoundCount(console); ++i)
        TransferSoundSlot(block, spu.CartridgeSounds[i]);

    block.MoveTo(kGpuOffset);
    auto& gpu = console.GPU;
    block.Unused();
    block.Fields(gpu.PixelBudget, gpu.ClearColor, gpu.MultiplyColor, gpu.BlendMode, gpu.TextureIndex,
                 gpu.RegionIndex, gpu.DrawX, gpu.DrawY, gpu.ScaleX, gpu.ScaleY, gpu.Angle);
    TransferRegions(block, gpu.BiosRegions.data(), P32::P32GPU::RegionsPerTexture);
    TransferRegions(block, gpu.CartridgeRegions.data(),
                    size_t{CartridgeTextureCount(console)} * P32::P32GPU::RegionsPerTexture);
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
    const P32::P32Console& console = State().console;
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
