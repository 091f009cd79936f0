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
    void PutBytes(const void* bytes, size_t length) {
        std::memcpy(data_ + at_, bytes, length);
        at_ += length;
    }
    void Skip(size_t length) { at_ += length; }
    void MoveTo(size_t offset) { at_ = offset; }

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
    template <typename T>
    void Into(T& value) {
        value = Get<T>();
    }
    void Skip(size_t length) { at_ += length; }
    void MoveTo(size_t offset) { at_ = offset; }

private:
    const uint8_t* data_;
    size_t at_ = 0;
};

void PutTitle(BlockWriter& out, const std::string& title) {
    char field[kTitleBytes] = {};
    std::memcpy(field, title.data(), std::min(title.size(), kTitleBytes - 1));
    out.PutBytes(field, sizeof field);
}

void PutCartridgeIdentity(BlockWriter& out, const P32::P32Console& console) {
    const P32::P32CartridgeController& cartridge = console.Cartridge;
    if (!console.IsCartridgeLoaded()) {
        uint8_t empty[kIdentityBytes] = {};
        out.PutBytes(empty, sizeof empty);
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

void PutRegions(BlockWriter& out, const P32::P32GPURegion* regions, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const P32::P32GPURegion& r = regions[i];
        for (int32_t value : {r.MinX, r.MinY, r.MaxX, r.MaxY, r.HotspotX, r.HotspotY}) out.Put(value);
    }
}

void GetRegions(BlockReader& in, P32::P32GPURegion* regions, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        P32::P32GPURegion& r = regions[i];
        for (int32_t* value : {&r.MinX, &r.MinY, &r.MaxX, &r.MaxY, &r.HotspotX, &r.HotspotY}) in.Into(*value);
    }
}

void PutGamepad(BlockWriter& out, const P32::P32GamepadRecord& record) {
    out.Put(record.Connected);
    for (int32_t counter : record.Buttons) out.Put(counter);
}

void GetGamepad(BlockReader& in, P32::P32GamepadRecord& record) {
    in.Into(record.Connected);
    for (int32_t& counter : record.Buttons) in.Into(counter);
}

void PutSoundSlot(BlockWriter& out, const P32::P32SoundSlot& slot) {
    out.Put(slot.SoundLength);
    out.Put(slot.SoundLoops);
    out.Put(slot.SoundLoopStart);
    out.Put(slot.SoundLoopEnd);
}

void GetSoundSlot(BlockReader& in, P32::P32SoundSlot& slot) {
    in.Into(slot.SoundLength);
    in.Into(slot.SoundLoops);
    in.Into(slot.SoundLoopStart);
    in.Into(slot.SoundLoopEnd);
}

uint32_t CartridgeTextureCount(const P32::P32Console& console) {
    return console.IsCartridgeLoaded() ? console.GPU.CartridgeTextureCount : 0;
}

uint32_t CartridgeSoundCount(const P32::P32Console& console) {
    return std::min<uint32_t>(console.SPU.CartridgeSoundCount, P32::P32SPU::MaxCartridgeSounds);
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
    out.PutBytes(console.RAM.Memory.data(), console.RAM.Memory.size() * 4);

    const P32::P32Timer& timer = console.Timer;
    for (uint32_t value : {timer.CurrentDate, timer.CurrentTime, timer.FrameCounter, timer.CycleCounter}) {
        out.Put(value);
    }
    out.Put(console.RNG.CurrentValue);
    out.Put(console.Gamepads.SelectedGamepad);
    for (const auto& record : console.Gamepads.Live) PutGamepad(out, record);
    for (const auto& record : console.Gamepads.Snapshot) PutGamepad(out, record);

    const P32::P32CPU& cpu = console.CPU;
    for (uint32_t value : cpu.R) out.Put(value);
    out.Put(cpu.InstructionPointer);
    out.Put(cpu.Instruction);
    out.Put(cpu.Immediate);
    out.Put<uint32_t>(cpu.Halted);
    out.Put<uint32_t>(cpu.Waiting);
    out.MoveTo(kSpuOffset);

    const P32::P32SPU& spu = console.SPU;
    out.Put<uint32_t>(0);
    out.Put(spu.GlobalVolume);
    out.Put(spu.SoundIndex);
    out.Put(spu.ChannelIndex);
    for (const P32::P32SPUChannel& channel : spu.Channels) {
        out.Put(channel.ChannelState);
        out.Put(channel.ChannelSound);
        out.Put(channel.ChannelVolume);
        out.Put(channel.ChannelSpeed);
        out.Put(channel.ChannelLoops);
        out.Put<uint32_t>(0);
        out.Put(channel.ChannelPosition);
    }
    PutSoundSlot(out, spu.BiosSound);
    for (uint32_t i = 0; i < CartridgeSoundCount(console); ++i) PutSoundSlot(out, spu.CartridgeSounds[i]);
    out.MoveTo(kGpuOffset);

    const P32::P32GPU& gpu = console.GPU;
    out.Put<uint32_t>(0);
    out.Put(gpu.PixelBudget);
    out.Put(gpu.ClearColor);
    out.Put(gpu.MultiplyColor);
    out.Put(gpu.BlendMode);
    out.Put(gpu.TextureIndex);
    out.Put(gpu.RegionIndex);
    out.Put(gpu.DrawX);
    out.Put(gpu.DrawY);
    out.Put(gpu.ScaleX);
    out.Put(gpu.ScaleY);
    out.Put(gpu.Angle);
    PutRegions(out, gpu.BiosRegions.data(), P32::P32GPU::RegionsPerTexture);
    PutRegions(out, gpu.CartridgeRegions.data(),
               size_t{CartridgeTextureCount(console)} * P32::P32GPU::RegionsPerTexture);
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
    in.MoveTo(kCpuOffset);
    P32::P32CPU& cpu = console.CPU;
    for (uint32_t& value : cpu.R) in.Into(value);
    in.Into(cpu.InstructionPointer);
    in.Into(cpu.Instruction);
    in.Into(cpu.Immediate);
    cpu.Halted = in.Get<uint32_t>() != 0;
    cpu.Waiting = in.Get<uint32_t>() != 0;

    in.MoveTo(kSpuOffset);
    P32::P32SPU& spu = console.SPU;
    in.Skip(4);
    in.Into(spu.GlobalVolume);
    in.Into(spu.SoundIndex);
    in.Into(spu.ChannelIndex);
    for (P32::P32SPUChannel& channel : spu.Channels) {
        in.Into(channel.ChannelState);
        in.Into(channel.ChannelSound);
        in.Into(channel.ChannelVolume);
        in.Into(channel.ChannelSpeed);
        in.Into(channel.ChannelLoops);
        in.Skip(4);
        in.Into(channel.ChannelPosition);
    }
    GetSoundSlot(in, spu.BiosSound);
    for (uint32_t i = 0; i < CartridgeSoundCount(console); ++i) GetSoundSlot(in, spu.CartridgeSounds[i]);
    // The ports move the selected slot and channel along with the restored indexes.
    spu.WritePort(P32::SPUPort::SoundIndex, static_cast<uint32_t>(spu.SoundIndex));
    spu.WritePort(P32::SPUPort::ChannelIndex, spu.ChannelIndex);

    in.MoveTo(kSelectedGamepadOffset);
    in.Into(console.Gamepads.SelectedGamepad);
    for (auto& record : console.Gamepads.Live) GetGamepad(in, record);
    for (auto& record : console.Gamepads.Snapshot) GetGamepad(in, record);

    in.MoveTo(kTimerOffset);
    P32::P32Timer& timer = console.Timer;
    for (uint32_t* value :
         {&timer.CurrentDate, &timer.CurrentTime, &timer.FrameCounter, &timer.CycleCounter}) {
        in.Into(*value);
    }
    in.Into(console.RNG.CurrentValue);

    std::memcpy(console.RAM.Memory.data(), block + kRamOffset, console.RAM.Memory.size() * 4);

    in.MoveTo(kGpuOffset);
    P32::P32GPU& gpu = console.GPU;
    in.Skip(4);
    in.Into(gpu.PixelBudget);
    in.Into(gpu.ClearColor);
    in.Into(gpu.MultiplyColor);
    in.Into(gpu.BlendMode);
    in.Into(gpu.TextureIndex);
    in.Into(gpu.RegionIndex);
    in.Into(gpu.DrawX);
    in.Into(gpu.DrawY);
    in.Into(gpu.ScaleX);
    in.Into(gpu.ScaleY);
    in.Into(gpu.Angle);
    GetRegions(in, gpu.BiosRegions.data(), P32::P32GPU::RegionsPerTexture);
    GetRegions(in, gpu.CartridgeRegions.data(),
               size_t{CartridgeTextureCount(console)} * P32::P32GPU::RegionsPerTexture);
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
