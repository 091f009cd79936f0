// Console speed.
// - CpuFrames: the benchmark cartridge (games/benchmark: a loop mixing integer, float,
//   memory, stack and branch instructions that never waits) on the standard BIOS, 600
//   frames of 250,000 cycles per iteration. items_per_second is emulated instructions per
//   second. Under callgrind, RunNextFrame's inclusive cost over all_instructions (the start-up
//   frames included) gives host instructions per emulated instruction (bench/RESULTS.md).
// - CpuFramesFromRam: a loop of the same kinds of instructions in RAM, which the CPU decodes
//   one instruction at a time as it runs (programs may rewrite RAM), 600 frames likewise.
// - SpuMixFrame: one frame of sound (735 samples) with all 16 channels playing.
// - GpuDrawCommands: 1,000 draw commands of the four kinds, renderer hooks set to no-ops.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "console/P32Console.h"

namespace {

constexpr int FramesPerIteration = 600;

// The timed frames, each checked to use all of its cycles; returns the instructions run.
uint64_t RunTimedFrames(benchmark::State& state, P32::P32Console& console) {
    uint64_t instructions = 0;
    bool everyCycle = true;
    for (auto _ : state) {
        for (int frame = 0; frame < FramesPerIteration; ++frame) {
            console.RunNextFrame();
            instructions += console.Timer.CycleCounter;
            everyCycle = everyCycle && console.Timer.CycleCounter == P32::P32Console::CyclesPerFrame;
        }
    }
    if (!everyCycle) state.SkipWithError("a frame ended before its last cycle");
    state.SetItemsProcessed(static_cast<int64_t>(instructions));
    state.counters["emulated_instructions"] = static_cast<double>(instructions);
    return instructions;
}

#if defined(P32_BENCH_BIOS) && defined(P32_BENCH_CARTRIDGE)
void CpuFrames(benchmark::State& state) {
    P32::P32Console console;
    console.LoadBiosFile(P32_BENCH_BIOS);
    console.LoadCartridgeFile(P32_BENCH_CARTRIDGE);
    console.SetPower(true);
    // Past the BIOS start-up: the cartridge counts its frames in RAM word 0x103.
    uint64_t startInstructions = 0;
    for (int frame = 0; frame < 1000 && console.RAM.Memory[0x103] < 2; ++frame) {
        console.RunNextFrame();
        startInstructions += console.Timer.CycleCounter;
    }
    if (console.RAM.Memory[0x103] < 2) {
        state.SkipWithError("the benchmark cartridge did not start");
        return;
    }
    const uint64_t instructions = RunTimedFrames(state, console);
    state.counters["frames"] = static_cast<double>(state.iterations() * FramesPerIteration);
    // With the start-up frames, every instruction RunNextFrame ran (for callgrind).
    state.counters["all_instructions"] = static_cast<double>(instructions + startInstructions);
}
#else
void CpuFrames(benchmark::State& state) {
    for (auto _ : state) {
    }
    state.SkipWithError("build with the bios and games folders for the benchmark cartridge");
}
#endif
BENCHMARK(CpuFrames)->Unit(benchmark::kMillisecond);

void CpuFramesFromRam(benchmark::State& state) {
    constexpr uint32_t Start = 0x1000;
    auto op = [](uint32_t opcode, uint32_t a = 0, uint32_t b = 0, uint32_t mode = 0) {
        return opcode << 26 | a << 21 | b << 17 | mode << 14;
    };
    constexpr uint32_t WithImmediate = 1u << 25;
    constexpr uint32_t Jump = 2, Wait = 1, Move = 19, Push = 21, Pop = 22, IntAdd = 38, IntMul = 40,
                       BitXor = 35;
    P32::P32Console console;
    console.BiosROM.Memory = {op(Wait), 0, 0, 0, op(Jump) | WithImmediate, Start};
    console.SetPower(true);
    const std::vector<uint32_t> loop = {
        op(IntAdd, 1) | WithImmediate,
        1,                  // R1 += 1
        op(Move, 2, 1, 1),  // R2 = R1
        op(Push, 2),
        op(Pop, 3),
        op(IntMul, 3, 3),
        op(BitXor, 4, 3),
        op(Move, 0, 4, 5) | WithImmediate,
        0x100,  // mem[0x100] = R4
        op(Jump) | WithImmediate,
        Start,
    };
    std::copy(loop.begin(), loop.end(), console.RAM.Memory.begin() + Start);
    RunTimedFrames(state, console);
}
BENCHMARK(CpuFramesFromRam)->Unit(benchmark::kMillisecond);

void SpuMixFrame(benchmark::State& state) {
    P32::P32Console console;
    console.SetPower(true);
    P32::P32SPU& spu = console.SPU;
    // A long looping sound, so no channel stops during the run.
    std::vector<int16_t> samples(2 * 44100);
    for (size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int16_t>((i * 37) % 2000 - 1000);
    spu.StoreSound(0, samples.data(), 44100);
    spu.SetCartridgeSoundCount(1);
    spu.WritePort(P32::SPUPort::SoundIndex, 0);
    spu.WritePort(P32::SPUPort::SoundLoops, 1);
    for (uint32_t channel = 0; channel < P32::P32SPU::ChannelCount; ++channel) {
        spu.WritePort(P32::SPUPort::ChannelIndex, channel);
        spu.WritePort(P32::SPUPort::ChannelSound, 0);
        float speed = 0.5f + 0.1f * static_cast<float>(channel);
        uint32_t bits;
        static_assert(sizeof bits == sizeof speed);
        std::memcpy(&bits, &speed, sizeof bits);
        spu.WritePort(P32::SPUPort::ChannelSpeed, bits);
        spu.WritePort(P32::SPUPort::Command, P32::SPUCommand::PlayChannel);
    }
    for (auto _ : state) {
        spu.MixFrame();
        benchmark::DoNotOptimize(spu.Output[0]);
    }
    int playing = 0;
    for (const P32::P32SPUChannel& channel : spu.Channels)
        playing += channel.ChannelState == P32::ChannelState::Playing;
    if (playing != P32::P32SPU::ChannelCount) state.SkipWithError("a channel stopped");
    state.SetItemsProcessed(state.iterations() * P32::P32SPU::SamplesPerFrame);
}
BENCHMARK(SpuMixFrame)->Unit(benchmark::kMicrosecond);

void GpuDrawCommands(benchmark::State& state) {
    P32::P32Console console;
    P32::P32RendererHooks hooks;
    uint64_t quads = 0;
    hooks.DrawQuad = [&quads](const float*) { ++quads; };
    hooks.ClearScreen = [](uint32_t) {};
    hooks.SetMultiplyColor = [](uint32_t) {};
    hooks.SetBlendMode = [](uint32_t) {};
    hooks.SelectTexture = [](int32_t) {};
    console.SetRendererHooks(hooks);
    console.SetPower(true);
    P32::P32GPU& gpu = console.GPU;
    gpu.WritePort(P32::GPUPort::MaxX, 15);
    gpu.WritePort(P32::GPUPort::MaxY, 15);
    gpu.WritePort(P32::GPUPort::HotspotX, 8);
    gpu.WritePort(P32::GPUPort::HotspotY, 8);
    gpu.WritePort(P32::GPUPort::ScaleX, 0x3FC00000);  // 1.5
    gpu.WritePort(P32::GPUPort::Angle, 0x3F000000);   // 0.5
    for (auto _ : state) {
        gpu.RefillPixelBudget();
        for (uint32_t command = 0; command < 1000; ++command) {
            gpu.WritePort(P32::GPUPort::DrawX, command % 640);
            gpu.WritePort(P32::GPUPort::Command, P32::GPUCommand::Draw + command % 4);
        }
    }
    if (quads != static_cast<uint64_t>(state.iterations()) * 1000) state.SkipWithError("a draw was refused");
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(GpuDrawCommands)->Unit(benchmark::kMicrosecond);

}  // namespace
