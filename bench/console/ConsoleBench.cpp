// One console frame of pure CPU work: 250,000 cycles of a loop that reads and writes RAM,
// does integer and float arithmetic and branches, as a game's update would.
#include <benchmark/benchmark.h>

#include "console/P32Console.h"

namespace {

constexpr uint32_t Op(uint32_t opcode, uint32_t a = 0, uint32_t b = 0) {
    return opcode << 26 | a << 21 | b << 17;
}
constexpr uint32_t Immediate = 1u << 25;

void CpuBoundFrame(benchmark::State& state) {
    P32::P32Console console;
    // 4: R1 = mem[R2 + 16]; R1 += 3; R3 = float(R1); R3 *= 1.5; mem[R2] = R3; R2 += 1;
    //    R2 &= 1023; R4 = (R2 != 0); if R4 jump 4; jump 4
    console.BiosROM.Memory = {
        Op(1),
        0,
        0,
        0,
        Op(19, 1, 2) | 4u << 14 | Immediate,
        16,
        Op(38, 1) | Immediate,
        3,
        Op(19, 3, 1) | 1u << 14,
        Op(28, 3),
        Op(49, 3) | Immediate,
        0x3FC00000,
        Op(19, 2, 3) | 6u << 14,
        Op(38, 2) | Immediate,
        1,
        Op(33, 2) | Immediate,
        1023,
        Op(19, 4, 2) | 1u << 14,
        Op(5, 4) | Immediate,
        0x10000004,
        Op(2) | Immediate,
        0x10000004,
    };
    console.SetPower(true);
    for (auto _ : state) {
        console.RunNextFrame();
        benchmark::DoNotOptimize(console.RAM.Memory[0]);
    }
    // A faulting program would end each frame early; the counter shows the frame ran fully.
    state.counters["cycles_per_frame"] = console.Timer.CycleCounter;
    state.SetItemsProcessed(state.iterations() * P32::P32Console::CyclesPerFrame);
}
BENCHMARK(CpuBoundFrame)->Unit(benchmark::kMillisecond);

}  // namespace
