// The sound device (ports 0x300-0x3FF): the BIOS sound and up to 1024 cartridge sounds,
// played on 16 channels and mixed into 735 stereo samples at the start of every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "console/P32Architecture.h"
#include "console/P32Interfaces.h"

namespace P32 {

// A stored sound. Samples are stereo pairs, left first.
struct P32SoundSlot {
    int32_t SoundLength = 0;
    int32_t SoundLoops = 0;
    int32_t SoundLoopStart = 0;
    int32_t SoundLoopEnd = -1;
    std::vector<int16_t> Samples;

    // The parameters; the samples come from the ROM again.
    template <P32StateWalk Walk>
    constexpr void Transfer(Walk& walk) {
        walk.Fields(SoundLength, SoundLoops, SoundLoopStart, SoundLoopEnd);
    }
};

struct P32SPUChannel {
    int32_t ChannelState = ChannelState::Stopped;
    int32_t ChannelSound = -1;
    float ChannelVolume = 0.5f;
    float ChannelSpeed = 1.0f;  // samples advanced per output sample
    int32_t ChannelLoops = 0;
    double ChannelPosition = 0.0;

    template <P32StateWalk Walk>
    void Transfer(Walk& walk) {
        walk.Fields(ChannelState, ChannelSound, ChannelVolume, ChannelSpeed, ChannelLoops);
        walk.Unused();
        walk.Fields(ChannelPosition);
    }
};

class P32SPU : public PixonControlInterface {
public:
    static constexpr int ChannelCount = 16;
    static constexpr int MaxCartridgeSounds = RomLimits::CartridgeSounds;
    static constexpr int SamplesPerFrame = Timing::SamplesPerFrame;

    float GlobalVolume = 1.0f;
    int32_t SoundIndex = -1;
    uint32_t ChannelIndex = 0;
    P32SPUChannel Channels[ChannelCount];
    P32SoundSlot BiosSound;
    std::vector<P32SoundSlot> CartridgeSounds;  // 1024 slots
    uint32_t CartridgeSoundCount = 0;
    int16_t Output[SamplesPerFrame * 2] = {};  // this frame's left, right pairs

    P32SPU();

    void Reset();
    void MixFrame();
    void StopAll();
    // index -1 is the BIOS slot. samples holds count stereo pairs.
    void StoreSound(int32_t index, const int16_t* samples, uint32_t count);
    std::vector<int16_t>& PrepareSound(int32_t index, uint32_t count);  // StoreSound, filled by the caller
    void ClearSound(int32_t index);
    void SetCartridgeSoundCount(uint32_t count) { CartridgeSoundCount = count; }
    P32SoundSlot& Slot(int32_t index);  // -1 BIOS, 0-1023 cartridge, else an always-empty slot

    // The registers, the channels, the BIOS slot's parameters, then those of the loaded
    // cartridge sounds (CartridgeSoundCount of them). After reading, write SoundIndex and
    // ChannelIndex to their ports so that the selected slot and channel follow.
    template <P32StateWalk Walk>
    void Transfer(Walk& walk) {
        walk.Unused();
        walk.Fields(GlobalVolume, SoundIndex, ChannelIndex);
        for (P32SPUChannel& channel : Channels) channel.Transfer(walk);
        BiosSound.Transfer(walk);
        // Every cartridge slot has its place; only the loaded sounds' are walked.
        size_t walked = 0;
        for (; walked < CartridgeSoundCount && walked < CartridgeSounds.size(); ++walked)
            CartridgeSounds[walked].Transfer(walk);
        walk.Skip((MaxCartridgeSounds - walked) * P32StateBytes<P32SoundSlot>());
    }

    bool ReadPort(uint32_t localPort, uint32_t& value) override;
    bool WritePort(uint32_t localPort, uint32_t value) override;

private:
    void RunCommand(uint32_t command);

    P32SoundSlot EmptySlot;
    P32SoundSlot* SelectedSound;
    P32SPUChannel* SelectedChannel;
};

}  // namespace P32
