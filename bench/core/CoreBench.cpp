// The core through its libretro functions, on the headless frontend's OpenGL context (Mesa's
// llvmpipe under Xvfb in the bench command).
// - FullLoadFrame: one retro_run of the benchmark cartridge (every CPU cycle of the frame
//   used, its text drawn through the renderer), then glFinish so the renderer's work counts.
//   The frame budget at 60 frames per second is 16.7 ms.
// - Serialize, Unserialize: a save state of the same session, its size as "bytes".
// - CardFrame/1: the main thread's wall time in retro_run for a frame in which the game wrote
//   its memory card, so the frame ends by saving the card; CardFrame/0 is the same frame with
//   the card untouched. The difference is what the card costs the frame; "max_ms" is the
//   slowest single frame of the run. glFinish runs outside the timed part.
#include <benchmark/benchmark.h>

#include <GL/glcorearb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "core/CoreState.h"
#include "core/Libretro.h"
#include "tools/frontend/GlSurface.h"
#include "tools/frontend/TestFrontend.h"

namespace {

// One core session for all benchmarks: started on first use, past the BIOS logo.
struct Session {
    GlSurface surface;
    std::string problem;
    PFNGLFINISHPROC finish = nullptr;
    bool started = false;

    Session() {
        if (!std::getenv("DISPLAY")) {
            problem = "no DISPLAY for OpenGL";
            return;
        }
        if (!surface.Open(problem)) return;
        finish = reinterpret_cast<PFNGLFINISHPROC>(GlSurface::Lookup("glFinish"));
        TestFrontend& frontend = ResetFrontend();
        frontend.systemFolder = P32_BENCH_BIOS_DIR;
        frontend.saveFolder = P32_BENCH_SAVES;
        if (!StartCore(P32_BENCH_CARTRIDGE)) {
            problem = "the core did not start";
            return;
        }
        started = true;
        // The cartridge counts its frames in RAM word 0x103.
        const std::vector<uint32_t>& ram = core::State().console.RAM.Memory;
        for (int frame = 0; frame < 1000 && ram[0x103] < 2; ++frame) retro_run();
        if (ram[0x103] < 2) problem = "the benchmark cartridge did not start";
    }
    // Ended while the frontend still takes the core's log lines, so the unloads stay out of
    // the results.
    ~Session() {
        if (started) EndCore();
    }
};

Session& TheSession() {
    static Session session;
    return session;
}

void FullLoadFrame(benchmark::State& state) {
    Session& session = TheSession();
    if (!session.problem.empty()) {
        state.SkipWithError(session.problem.c_str());
        return;
    }
    for (auto _ : state) {
        retro_run();
        session.finish();
    }
    state.counters["cycles_per_frame"] = static_cast<double>(core::State().console.Timer.CycleCounter);
}
BENCHMARK(FullLoadFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

void CardFrame(benchmark::State& state) {
    Session& session = TheSession();
    if (!session.problem.empty()) {
        state.SkipWithError(session.problem.c_str());
        return;
    }
    P32::P32Console& console = core::State().console;
    if (!console.IsMemoryCardLoaded()) {
        state.SkipWithError("no memory card loaded");
        return;
    }
    const bool writeCard = state.range(0) != 0;
    uint32_t value = 0;
    double slowest = 0;
    for (auto _ : state) {
        // What a game's store instruction does: the card word changes and the card is marked.
        if (writeCard) console.MemoryCard.WriteAddress(0, ++value);
        const auto start = std::chrono::steady_clock::now();
        retro_run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        state.SetIterationTime(took.count());
        slowest = std::max(slowest, took.count());
        session.finish();
    }
    state.counters["max_ms"] = slowest * 1000;
}
BENCHMARK(CardFrame)->Arg(0)->Arg(1)->Iterations(300)->Repetitions(3)->UseManualTime()->Unit(
    benchmark::kMillisecond);

void Serialize(benchmark::State& state) {
    Session& session = TheSession();
    if (!session.problem.empty()) {
        state.SkipWithError(session.problem.c_str());
        return;
    }
    std::vector<uint8_t> block(retro_serialize_size());
    for (auto _ : state) {
        benchmark::DoNotOptimize(retro_serialize(block.data(), block.size()));
        benchmark::ClobberMemory();
    }
    state.counters["bytes"] = static_cast<double>(block.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(Serialize)->Unit(benchmark::kMillisecond);

void Unserialize(benchmark::State& state) {
    Session& session = TheSession();
    if (!session.problem.empty()) {
        state.SkipWithError(session.problem.c_str());
        return;
    }
    std::vector<uint8_t> block(retro_serialize_size());
    if (!retro_serialize(block.data(), block.size())) {
        state.SkipWithError("retro_serialize failed");
        return;
    }
    bool restored = true;
    for (auto _ : state) {
        restored = retro_unserialize(block.data(), block.size()) && restored;
        benchmark::ClobberMemory();
    }
    if (!restored) state.SkipWithError("retro_unserialize refused the state");
    state.counters["bytes"] = static_cast<double>(block.size());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(Unserialize)->Unit(benchmark::kMillisecond);

}  // namespace
