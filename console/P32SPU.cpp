/*
 * Stores sound samples in slots, mixes the playing channels into the frame's Output pairs, and
 * exposes both through ports. Writes to the SoundIndex and ChannelIndex ports move the
 * SelectedSound and SelectedChannel pointers. The other slot and channel ports act on whatever
 * those pointers hold. Slot maps unknown indices to a shared empty slot, so lookups never fail.
 * MixFrame advances each playing channel by its speed, wrapping inside the loop range or stopping
 * at the sound's end, and float ports carry raw bit patterns that are checked and clamped on
 * write.
 */
#include "console/P32SPU.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <iterator>

namespace P32 {

namespace {

// NaN and infinite bit patterns are ignored and the old value kept; finite ones are clamped to 0
// to high, so -1.0f stores 0 and 3.0f stores 2 when high is 2.
void StoreFloat(float& target, uint32_t bits, float high) {
    const float value = std::bit_cast<float>(bits);
    if (std::isfinite(value)) target = std::clamp(value, 0.0f, high);
}

// Adds a scaled sample to a running 16-bit sum; the sum wraps around instead of clipping.
int16_t MixInto(int16_t sum, int16_t sample, float gain) {
    const float mixed = static_cast<float>(sample) * gain + static_cast<float>(sum);
    // Volumes from a restored state are not range-checked; keep the conversion defined.
    if (!(mixed > -2147483648.0f && mixed < 2147483648.0f)) return sum;
    // Converting through int32 and then uint16 keeps the low 16 bits: 30000 plus 10000 gives
    // 40000, which reads back as -25536.
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<int32_t>(mixed)));
}

}  // namespace

// The selection starts on the BIOS slot and channel 0, as Reset restores it, and every cartridge
// slot exists from construction whether or not a sound is loaded.
P32SPU::P32SPU()
    : CartridgeSounds(MaxCartridgeSounds), SelectedSound(&BiosSound), SelectedChannel(Channels) {}

// Any index other than -1 and 0 to MaxCartridgeSounds-1 returns EmptySlot, so callers always get a
// slot to read.
P32SoundSlot& P32SPU::Slot(int32_t index) {
    if (index == -1) return BiosSound;
    if (index >= 0 && index < MaxCartridgeSounds) return CartridgeSounds[static_cast<size_t>(index)];
    return EmptySlot;
}

std::vector<int16_t>& P32SPU::PrepareSound(int32_t index, uint32_t count) {
    P32SoundSlot& slot = Slot(index);
    // Each stereo pair takes two int16 entries, so 100 pairs make 200 zeroed entries; count is
    // widened to size_t before doubling.
    slot.Samples.assign(static_cast<size_t>(count) * 2, 0);
    slot.SoundLength = static_cast<int32_t>(count);
    slot.SoundLoops = 0;
    slot.SoundLoopStart = 0;
    // By default the loop covers the whole sound: 100 pairs give 0 to 99, and an empty sound gives
    // -1.
    slot.SoundLoopEnd = static_cast<int32_t>(count) - 1;
    return slot.Samples;
}

void P32SPU::StoreSound(int32_t index, const int16_t* samples, uint32_t count) {
    std::vector<int16_t>& stored = PrepareSound(index, count);
    // The copy length comes from the resized vector, so samples must hold count pairs; a zero
    // count skips the copy altogether.
    if (count > 0) std::memcpy(stored.data(), samples, stored.size() * sizeof(int16_t));
}

void P32SPU::ClearSound(int32_t index) {
    P32SoundSlot& slot = Slot(index);
    slot.SoundLength = 0;
    slot.SoundLoops = 0;
    slot.SoundLoopStart = 0;
    slot.SoundLoopEnd = -1;
    // Swapping with a temporary releases the storage, which clear would keep allocated.
    std::vector<int16_t>().swap(slot.Samples);
}

// Loop settings go back to the full sound while the samples stay, so loaded sounds survive a
// reset.
void P32SPU::Reset() {
    GlobalVolume = 1.0f;
    SoundIndex = -1;
    ChannelIndex = 0;
    SelectedSound = &BiosSound;
    SelectedChannel = Channels;
    for (P32SPUChannel& channel : Channels) channel = P32SPUChannel{};
    std::fill(std::begin(Output), std::end(Output), int16_t{0});
    auto resetLoop = [](P32SoundSlot& slot) {
        slot.SoundLoops = 0;
        slot.SoundLoopStart = 0;
        slot.SoundLoopEnd = slot.SoundLength - 1;
    };
    resetLoop(BiosSound);
    for (P32SoundSlot& slot : CartridgeSounds) resetLoop(slot);
}

void P32SPU::StopAll() {
    for (P32SPUChannel& channel : Channels) {
        // Channels that are already stopped keep whatever position they hold.
        if (channel.ChannelState == ChannelState::Stopped) continue;
        channel.ChannelState = ChannelState::Stopped;
        channel.ChannelPosition = 0.0;
    }
}

// Each output pair sums every playing channel, and a channel that stops partway contributes
// nothing to the rest of the frame.
void P32SPU::MixFrame() {
    for (int sample = 0; sample < SamplesPerFrame; ++sample) {
        int16_t left = 0, right = 0;
        for (P32SPUChannel& channel : Channels) {
            if (channel.ChannelState != ChannelState::Playing) continue;
            const P32SoundSlot& slot = Slot(channel.ChannelSound);
            const float gain = GlobalVolume * channel.ChannelVolume;
            const double position = channel.ChannelPosition;
            // A slot emptied under a playing channel (or a restored state that does not fit
            // the loaded sounds) holds fewer samples than the position: the channel stops.
            if (!(position >= 0.0 && position < static_cast<double>(slot.Samples.size() / 2))) {
                channel.ChannelState = ChannelState::Stopped;
                channel.ChannelPosition = 0.0;
                continue;
            }
            // The position is truncated, not interpolated, so a position of 3.7 plays pair 3.
            const size_t index = static_cast<size_t>(position);
            left = MixInto(left, slot.Samples[index * 2], gain);
            right = MixInto(right, slot.Samples[index * 2 + 1], gain);
            double next = position + static_cast<double>(channel.ChannelSpeed);
            const double loopStart = slot.SoundLoopStart, loopEnd = slot.SoundLoopEnd;
            // The position wraps only when this step crosses the loop end from at or before it:
            // with a loop of 10 to 20, position 19.5 and speed 2 give a next of 21.5, which
            // becomes 10 plus fmod(11.5, 10), that is 11.5.
            if (channel.ChannelLoops && loopStart < loopEnd && position <= loopEnd && next > loopEnd)
                next = loopStart + std::fmod(next - loopStart, loopEnd - loopStart);
            // A step past SoundLength-1 stops and rewinds the channel: in a 100-pair sound,
            // position 98.5 at speed 1 plays pair 98 and then stops, because 99.5 is beyond 99.
            if (next > static_cast<double>(slot.SoundLength) - 1.0) {
                channel.ChannelState = ChannelState::Stopped;
                next = 0.0;
            }
            channel.ChannelPosition = next;
        }
        Output[sample * 2] = left;
        Output[sample * 2 + 1] = right;
    }
}

void P32SPU::RunCommand(uint32_t command) {
    // Commands act on the channel chosen through the ChannelIndex port, and unknown commands do
    // nothing.
    P32SPUChannel& channel = *SelectedChannel;
    switch (command) {
        case SPUCommand::PlayChannel:
            // Play on a paused channel resumes where it was; from stopped or playing it restarts
            // at 0 and takes its loop flag from the sound's SoundLoops.
            if (channel.ChannelState != ChannelState::Paused) {
                channel.ChannelPosition = 0.0;
                channel.ChannelLoops = Slot(channel.ChannelSound).SoundLoops;
            }
            channel.ChannelState = ChannelState::Playing;
            break;
        case SPUCommand::PauseChannel:
            channel.ChannelState = ChannelState::Paused;
            break;
        case SPUCommand::StopChannel:
            channel.ChannelState = ChannelState::Stopped;
            channel.ChannelPosition = 0.0;
            break;
        case SPUCommand::PauseAll:
            for (P32SPUChannel& each : Channels)
                if (each.ChannelState == ChannelState::Playing) each.ChannelState = ChannelState::Paused;
            break;
        case SPUCommand::ResumeAll:
            for (P32SPUChannel& each : Channels)
                if (each.ChannelState == ChannelState::Paused) each.ChannelState = ChannelState::Playing;
            break;
        case SPUCommand::StopAll:
            StopAll();
            break;
        default:
            break;
    }
}

bool P32SPU::ReadPort(uint32_t localPort, uint32_t& value) {
    // Sound ports read the slot chosen through SoundIndex, and channel ports read the channel
    // chosen through ChannelIndex.
    const P32SoundSlot& sound = *SelectedSound;
    const P32SPUChannel& channel = *SelectedChannel;
    switch (localPort) {
        case SPUPort::GlobalVolume:
            // Float registers are returned as their bit pattern, not as a converted integer.
            value = std::bit_cast<uint32_t>(GlobalVolume);
            return true;
        case SPUPort::SoundIndex:
            value = static_cast<uint32_t>(SoundIndex);
            return true;
        case SPUPort::ChannelIndex:
            value = ChannelIndex;
            return true;
        case SPUPort::SoundLength:
            value = static_cast<uint32_t>(sound.SoundLength);
            return true;
        case SPUPort::SoundLoops:
            value = static_cast<uint32_t>(sound.SoundLoops);
            return true;
        case SPUPort::SoundLoopStart:
            value = static_cast<uint32_t>(sound.SoundLoopStart);
            return true;
        case SPUPort::SoundLoopEnd:
            value = static_cast<uint32_t>(sound.SoundLoopEnd);
            return true;
        case SPUPort::ChannelState:
            value = static_cast<uint32_t>(channel.ChannelState);
            return true;
        case SPUPort::ChannelSound:
            value = static_cast<uint32_t>(channel.ChannelSound);
            return true;
        case SPUPort::ChannelVolume:
            value = std::bit_cast<uint32_t>(channel.ChannelVolume);
            return true;
        case SPUPort::ChannelSpeed:
            value = std::bit_cast<uint32_t>(channel.ChannelSpeed);
            return true;
        case SPUPort::ChannelLoops:
            value = static_cast<uint32_t>(channel.ChannelLoops);
            return true;
        case SPUPort::ChannelPosition:
            // Positions stay inside the sound; a restored state might not, so stay defined.
            value = channel.ChannelPosition >= 0.0 && channel.ChannelPosition < 2147483648.0
                        ? static_cast<uint32_t>(channel.ChannelPosition)
                        : 0;
            return true;
        default:
            return false;  // Command and anything above ChannelPosition
    }
}

bool P32SPU::WritePort(uint32_t localPort, uint32_t value) {
    P32SoundSlot& sound = *SelectedSound;
    P32SPUChannel& channel = *SelectedChannel;
    const int32_t signedValue = static_cast<int32_t>(value);
    // Valid sound indices run from -1 to CartridgeSoundCount-1, so with 5 sounds loaded -1 and 4
    // are taken and 5 is ignored.
    const bool isSoundIndex = signedValue >= -1 && signedValue < static_cast<int32_t>(CartridgeSoundCount);
    switch (localPort) {
        case SPUPort::Command:
            RunCommand(value);
            return true;
        case SPUPort::GlobalVolume:
            StoreFloat(GlobalVolume, value, 2.0f);
            return true;
        case SPUPort::SoundIndex:
            // An out-of-range selection is ignored, yet the write still reports success.
            if (isSoundIndex) {
                SoundIndex = signedValue;
                SelectedSound = &Slot(signedValue);
            }
            return true;
        case SPUPort::ChannelIndex:
            if (value < static_cast<uint32_t>(ChannelCount)) {
                ChannelIndex = value;
                SelectedChannel = &Channels[value];
            }
            return true;
        case SPUPort::SoundLoops:
            // Any nonzero value turns looping on, and reads give back 0 or 1.
            sound.SoundLoops = value != 0;
            return true;
        case SPUPort::SoundLoopStart: {
            // The start is clamped to 0 to SoundLength-1 and then to the current end: on a
            // 100-pair sound with an end of 50, writing 80 stores 50 and writing -5 stores 0.
            const int32_t start = std::max(std::min(signedValue, sound.SoundLength - 1), 0);
            sound.SoundLoopStart = std::min(start, sound.SoundLoopEnd);
            return true;
        }
        case SPUPort::SoundLoopEnd: {
            // The end is capped at SoundLength-1 and raised to at least the start and 0: with a
            // start of 20 on 100 pairs, writing 5 stores 20 and writing 500 stores 99.
            const int32_t end = std::min(signedValue, sound.SoundLength - 1);
            sound.SoundLoopEnd = std::max(end, std::max(sound.SoundLoopStart, 0));
            return true;
        }
        case SPUPort::ChannelSound:
            // A channel's sound can change only while the channel is stopped, so a playing or
            // paused channel never switches samples under its position.
            if (isSoundIndex && channel.ChannelState == ChannelState::Stopped)
                channel.ChannelSound = signedValue;
            return true;
        case SPUPort::ChannelVolume:
            StoreFloat(channel.ChannelVolume, value, 8.0f);
            return true;
        case SPUPort::ChannelSpeed:
            // A speed of 0 is allowed and holds a playing channel on one pair.
            StoreFloat(channel.ChannelSpeed, value, 128.0f);
            return true;
        case SPUPort::ChannelLoops:
            channel.ChannelLoops = value != 0;
            return true;
        case SPUPort::ChannelPosition: {
            const int32_t length = Slot(channel.ChannelSound).SoundLength;
            // Positions are whole samples clamped into the channel's sound; for an empty sound
            // length-1 is -1, so the stored position is 0.
            channel.ChannelPosition = std::max(std::min(signedValue, length - 1), 0);
            return true;
        }
        default:
            return false;  // SoundLength, ChannelState and anything above ChannelPosition
    }
}

}  // namespace P32
