/*
 * Tests the sound unit through its ports. A fixture resets a P32SPU, stores made-up cartridge
 * sounds, starts channels with port writes and reads the interleaved stereo Output after MixFrame.
 * Channel ports act on the channel chosen by ChannelIndex, and sound ports act on the sound chosen
 * by SoundIndex, so each test writes the index before the values. The last test runs a whole
 * console to show that a frame is mixed before its program runs, so a sound started in one frame
 * is heard from the next.
 */
#include <gtest/gtest.h>

#include "tests/console/ConsoleTestKit.h"

using namespace P32Test;
namespace Port = P32::SPUPort;
namespace Command = P32::SPUCommand;
namespace State = P32::ChannelState;

namespace {

// Each test starts from a freshly reset SPU, so stored sounds and channel settings never carry
// over between tests.
class Spu : public ::testing::Test {
protected:
    P32::P32SPU spu;

    void SetUp() override { spu.Reset(); }
    // A rejected port access fails the test and puts the port number in the message.
    void Write(uint32_t port, uint32_t value) { EXPECT_TRUE(spu.WritePort(port, value)) << port; }
    uint32_t Read(uint32_t port) {
        uint32_t value = 0;
        EXPECT_TRUE(spu.ReadPort(port, value)) << port;
        return value;
    }
    // Cartridge sound `index` of `count` samples; left = i, right = -i unless given.
    void Store(int32_t index, uint32_t count, int16_t constant = 0) {
        // Samples are interleaved left/right, so `count` stereo samples need twice as many values.
        std::vector<int16_t> samples(count * 2);
        for (uint32_t i = 0; i < count; ++i) {
            // A constant of 0 selects the ramp, so a sound of all zeros can't be stored this way.
            samples[i * 2] = constant ? constant : static_cast<int16_t>(i);
            samples[i * 2 + 1] = constant ? constant : static_cast<int16_t>(-static_cast<int32_t>(i));
        }
        spu.StoreSound(index, samples.data(), count);
        // A negative index leaves the cartridge sound count as it is; otherwise the count grows
        // just enough to cover `index`.
        if (index >= 0) spu.SetCartridgeSoundCount(std::max<uint32_t>(spu.CartridgeSoundCount, index + 1));
    }
    // Starts `channel` on `sound` at full volume.
    void Play(uint32_t channel, int32_t sound, float speed = 1.0f) {
        // ChannelIndex goes first so the later writes reach this channel, and PlayChannel goes
        // last so sound, volume and speed are set before it starts.
        Write(Port::ChannelIndex, channel);
        Write(Port::ChannelSound, static_cast<uint32_t>(sound));
        Write(Port::ChannelVolume, Bits(1.0f));
        Write(Port::ChannelSpeed, Bits(speed));
        Write(Port::Command, Command::PlayChannel);
    }
    // Output holds two values per frame sample, left at even indices and right at odd.
    int16_t Left(int sample) const { return spu.Output[sample * 2]; }
    int16_t Right(int sample) const { return spu.Output[sample * 2 + 1]; }
};

TEST_F(Spu, MixesChannelsWithVolumesAndWraps) {
    Store(0, 2000, 32767);
    Store(1, 2000, 1000);
    Play(0, 0);
    Play(1, 0);
    spu.MixFrame();
    // Each frame has 735 stereo samples, so index 734 is its last; the sum 65534 comes out as -2
    // in int16.
    EXPECT_EQ(Left(0), -2);  // 32767 + 32767 wraps around
    EXPECT_EQ(Right(734), -2);

    Write(Port::Command, Command::StopAll);
    // Channel 2 plays the constant-1000 sound: 1000 × channel 0.5 × global 0.5 = 250.
    Play(2, 1);
    Write(Port::ChannelVolume, Bits(0.5f));
    Write(Port::GlobalVolume, Bits(0.5f));
    spu.MixFrame();
    EXPECT_EQ(Left(0), 250);
    // Global volume is limited to 2.0, and a write of that bit pattern leaves the stored 2.0 as it
    // is.
    Write(Port::GlobalVolume, Bits(3.0f));
    EXPECT_EQ(Float(Read(Port::GlobalVolume)), 2.0f);
    Write(Port::GlobalVolume, 0x7FC00000);
    EXPECT_EQ(Float(Read(Port::GlobalVolume)), 2.0f);
    spu.MixFrame();
    // 1000 × 0.5 × 2.0 = 1000.
    EXPECT_EQ(Left(0), 1000);
}

TEST_F(Spu, SpeedZeroHoldsAndSpeedTwoSkips) {
    Store(0, 5000);
    Play(0, 0, 0.0f);
    Play(1, 0, 2.0f);
    Write(Port::ChannelIndex, 0);
    Write(Port::Command, Command::StopChannel);
    Play(0, 0, 0.0f);
    // ChannelIndex is still 0 from the replay, so the position goes to channel 0.
    Write(Port::ChannelPosition, 7);
    // Channel 0 holds sample 7; channel 1 plays 0, 2, 4, ...
    spu.MixFrame();
    EXPECT_EQ(Left(0), 7 + 0);
    EXPECT_EQ(Left(1), 7 + 2);
    EXPECT_EQ(Left(10), 7 + 20);
    EXPECT_EQ(Right(10), -27);
    Write(Port::ChannelIndex, 1);
    // One frame at speed 2 advances 735 × 2 = 1470.
    EXPECT_EQ(Read(Port::ChannelPosition), 1470u);
    Write(Port::ChannelSpeed, Bits(500.0f));
    // Speed is limited to 128.
    EXPECT_EQ(Float(Read(Port::ChannelSpeed)), 128.0f);
}

TEST_F(Spu, NonLoopingSoundEndsAfterItsLastSample) {
    Store(0, 1000);
    Play(0, 0);
    spu.MixFrame();
    spu.MixFrame();
    // The second frame starts at position 735, so output index 264 holds sample 999 and index 265,
    // past the end, is silent.
    EXPECT_EQ(Left(999 - 735), 999);
    EXPECT_EQ(Left(1000 - 735), 0);
    EXPECT_EQ(Read(Port::ChannelState), static_cast<uint32_t>(State::Stopped));
    // A channel that ends stops and its position returns to 0.
    EXPECT_EQ(Read(Port::ChannelPosition), 0u);
}

TEST_F(Spu, LoopingWrapsInsideTheLoop) {
    Store(0, 1000);
    Write(Port::SoundIndex, 0);
    Write(Port::SoundLoops, 5);
    Write(Port::SoundLoopEnd, 200);
    Write(Port::SoundLoopStart, 100);
    // The loop flag reads back as 1 for any nonzero write.
    EXPECT_EQ(Read(Port::SoundLoops), 1u);
    Play(0, 0);
    EXPECT_EQ(Read(Port::ChannelLoops), 1u);  // play takes the sound's flag
    spu.Channels[0].ChannelPosition = 199.5;
    spu.MixFrame();
    EXPECT_EQ(Left(0), 199);
    // 200.5 passes the loop end 200 and goes back by 100 to 100.5, which is output as 100.
    EXPECT_EQ(Left(1), 100);  // 200.5 wrapped to 100.5
    EXPECT_EQ(spu.Channels[0].ChannelState, State::Playing);

    // Start equal to end: no loop, the sound plays to its end.
    Write(Port::SoundLoopStart, 200);
    EXPECT_EQ(Read(Port::SoundLoopStart), 200u);
    // The channel is playing, so this restarts it; setting the position to 990 makes output index
    // 9 sample 999.
    Write(Port::Command, Command::PlayChannel);
    spu.Channels[0].ChannelPosition = 990;
    spu.MixFrame();
    EXPECT_EQ(Left(9), 999);
    EXPECT_EQ(spu.Channels[0].ChannelState, State::Stopped);
}

TEST_F(Spu, LoopPointWritesStayOrdered) {
    Store(0, 1000);
    Write(Port::SoundIndex, 0);
    EXPECT_EQ(Read(Port::SoundLength), 1000u);
    EXPECT_EQ(Read(Port::SoundLoopEnd), 999u);
    Write(Port::SoundLoopStart, 300);
    Write(Port::SoundLoopEnd, 100);  // below the start: the start
    // Loop points are held in order (start ≤ end) and within 0..length-1.
    EXPECT_EQ(Read(Port::SoundLoopEnd), 300u);
    Write(Port::SoundLoopEnd, 5000);
    EXPECT_EQ(Read(Port::SoundLoopEnd), 999u);
    Write(Port::SoundLoopStart, static_cast<uint32_t>(-4));
    EXPECT_EQ(Read(Port::SoundLoopStart), 0u);
    Write(Port::SoundLoopStart, 5000);
    EXPECT_EQ(Read(Port::SoundLoopStart), 999u);
    spu.Reset();
    // Reset puts the loop points back to the whole sound.
    EXPECT_EQ(spu.CartridgeSounds[0].SoundLoopStart, 0);
    EXPECT_EQ(spu.CartridgeSounds[0].SoundLoopEnd, 999);
}

TEST_F(Spu, ChannelCommandsAndStates) {
    Store(0, 5000);
    Store(1, 5000);
    Write(Port::ChannelIndex, 3);
    Write(Port::Command, Command::PauseChannel);  // a stopped channel can be paused
    EXPECT_EQ(Read(Port::ChannelState), static_cast<uint32_t>(State::Paused));
    Write(Port::ChannelSound, 1);  // ignored while paused
    // A channel's sound reads as 0xFFFFFFFF until a sound is given, and Reset sets it to -1.
    EXPECT_EQ(Read(Port::ChannelSound), 0xFFFFFFFFu);
    spu.Channels[3].ChannelLoops = 0;
    spu.BiosSound.SoundLoops = 1;
    // Resuming a paused channel keeps the channel's own loop flag.
    Write(Port::Command, Command::PlayChannel);  // resumes without taking the loop flag
    EXPECT_EQ(Read(Port::ChannelLoops), 0u);
    EXPECT_EQ(Read(Port::ChannelState), static_cast<uint32_t>(State::Playing));
    Write(Port::ChannelSound, 1);  // ignored while playing
    EXPECT_EQ(Read(Port::ChannelSound), 0xFFFFFFFFu);

    Play(4, 0);
    spu.MixFrame();
    Write(Port::Command, Command::PlayChannel);  // playing: restart from 0
    EXPECT_EQ(Read(Port::ChannelPosition), 0u);
    Write(Port::Command, Command::PauseAll);
    EXPECT_EQ(spu.Channels[4].ChannelState, State::Paused);
    spu.MixFrame();
    // A paused channel adds nothing to the mix.
    EXPECT_EQ(Left(0), 0);
    Write(Port::Command, Command::ResumeAll);
    EXPECT_EQ(spu.Channels[4].ChannelState, State::Playing);
    spu.Channels[4].ChannelPosition = 10;
    Write(Port::Command, Command::StopAll);
    EXPECT_EQ(spu.Channels[4].ChannelState, State::Stopped);
    EXPECT_EQ(spu.Channels[4].ChannelPosition, 0.0);
    Write(Port::Command, 0x99);  // unknown: accepted, nothing happens

    Write(Port::ChannelSound, 2);  // beyond the cartridge's sounds: ignored
    // Channel 4 is still selected and has sound 0; sound 2 is past the two stored sounds.
    EXPECT_EQ(Read(Port::ChannelSound), 0u);
    Write(Port::ChannelPosition, 99999);
    // Position is limited to length-1 = 4999.
    EXPECT_EQ(Read(Port::ChannelPosition), 4999u);
    Write(Port::ChannelIndex, 16);
    // Index 16 is refused and the selection stays 4.
    EXPECT_EQ(Read(Port::ChannelIndex), 4u);
    Write(Port::SoundIndex, 2);
    EXPECT_EQ(Read(Port::SoundIndex), 0xFFFFFFFFu);

    uint32_t value = 0;
    // Command is write-only, SoundLength and ChannelState are read-only, and port 14 is not
    // mapped, so each access returns false.
    EXPECT_FALSE(spu.ReadPort(Port::Command, value));
    EXPECT_FALSE(spu.WritePort(Port::SoundLength, 1));
    EXPECT_FALSE(spu.WritePort(Port::ChannelState, 1));
    EXPECT_FALSE(spu.ReadPort(14, value));
    EXPECT_FALSE(spu.WritePort(14, 0));
}

TEST_F(Spu, EmptiedSoundStopsItsChannelSafely) {
    Store(0, 5000);
    Play(0, 0);
    spu.MixFrame();
    spu.ClearSound(0);
    // Mixing a channel whose sound was emptied stops the channel and outputs silence, not a read
    // of missing samples.
    spu.MixFrame();
    EXPECT_EQ(Left(0), 0);
    EXPECT_EQ(spu.Channels[0].ChannelState, State::Stopped);
    // A restored state may name a sound that is not there.
    spu.Channels[1].ChannelState = State::Playing;
    spu.Channels[1].ChannelSound = 5000;
    spu.MixFrame();
    EXPECT_EQ(spu.Channels[1].ChannelState, State::Stopped);
}

TEST_F(Spu, ResetDefaults) {
    // Playing sound -1 dirties channel 2 so that the checks below show Reset restoring it.
    Play(2, -1);
    spu.Reset();
    EXPECT_EQ(Read(Port::SoundIndex), 0xFFFFFFFFu);
    EXPECT_EQ(Read(Port::ChannelIndex), 0u);
    for (const P32::P32SPUChannel& channel : spu.Channels) {
        EXPECT_EQ(channel.ChannelState, State::Stopped);
        EXPECT_EQ(channel.ChannelVolume, 0.5f);
        EXPECT_EQ(channel.ChannelSpeed, 1.0f);
        EXPECT_EQ(channel.ChannelSound, -1);
    }
}

TEST(ConsoleAudio, EveryFrameMixesBeforeTheCpuRuns) {
    P32::P32Console console;
    const std::vector<int16_t> samples(3000, 100);
    console.SPU.StoreSound(-1, samples.data(), 1500);
    console.SetPower(true);
    // The program starts the BIOS sound at volume 1; the mix shows it from the next frame.
    PlaceProgram(console, {PortOp(Opcode::PortOut, 0, 0x30A) | WithImmediate, Bits(1.0f),
                           PortOp(Opcode::PortOut, 0, 0x300) | WithImmediate, 0x30, Op(Opcode::Wait)});
    console.RunNextFrame();
    // Frame one is mixed before the program starts the sound, so it is silent; frame two is at 100
    // from its first value to its last.
    EXPECT_EQ(console.AudioSamples()[0], 0);
    console.RunNextFrame();
    EXPECT_EQ(console.AudioSamples()[0], 100);
    EXPECT_EQ(console.AudioSamples()[P32::P32Console::AudioFrameCount * 2 - 1], 100);
}

}  // namespace
