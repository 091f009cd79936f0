// What a game frame costs on the test display's software renderer: the core (CPU, GPU
// commands, SPU mix, its OpenGL drawing) and the launcher's scaled blit, for the CPU-bound
// benchmark cartridge and a demo game; and how full the audio queue actually gets when the
// session paces itself against the clock.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalog/GamePaths.h"
#include "platform/GlApi.h"
#include "session/CoreApi.h"
#include "session/Play.h"
#include "session/SessionHost.h"
#include "ui/Renderer.h"
#include "ui/UiSetup.h"

namespace {

constexpr int kWidth = 1280, kHeight = 720;
constexpr uint32_t kStart = 1u << 3;
const char* const kCartridges[] = {SESSION_BENCH_CARTRIDGE, SESSION_BENCH_DEMO};
const char* const kNames[] = {"benchmark cartridge", "Brick Bloom, playing"};

SDL_Window* window = nullptr;

// One window and context for every benchmark; the audio device drains in real time (SDL's
// disk driver writing to /dev/null sleeps for each buffer it takes).
bool OpenDisplay(benchmark::State& state) {
    if (window) return true;
    if (!std::getenv("DISPLAY")) {
        state.SkipWithError("no DISPLAY");
        return false;
    }
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
    std::string data = (std::filesystem::temp_directory_path() / "tessaron-session-bench-XXXXXX").string();
    if (!mkdtemp(data.data())) {
        state.SkipWithError("no temporary folder");
        return false;
    }
    setenv("XDG_DATA_HOME", data.c_str(), 1);
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO) != 0) {
        state.SkipWithError(SDL_GetError());
        return false;
    }
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    window = SDL_CreateWindow("session bench", 0, 0, kWidth, kHeight, SDL_WINDOW_OPENGL);
    if (!window || !SDL_GL_CreateContext(window) || !LoadOpenGL()) {
        state.SkipWithError("no OpenGL 3.2 context");
        return false;
    }
    SDL_GL_SetSwapInterval(0);
    InitRenderer();
    SetWindowUi({BeginFrame, ApplyUiState});
    return true;
}

// Starts the cartridge and plays past the BIOS logo; Start begins the demo game.
bool StartPlaying(benchmark::State& state, const char* cartridge) {
    std::string error;
    if (!StartSession(cartridge, error)) {
        state.SkipWithError(error.c_str());
        return false;
    }
    const uint32_t held[4] = {kStart, 0, 0, 0}, released[4] = {};
    for (int frame = 0; frame < 240; ++frame) {
        SessionFrame(frame % 20 < 10 ? held : released, 1, kWidth,
                     kHeight);  // masks only; paced by the clock
        RestoreCoreGlState();
        CurrentCore().run();
    }
    glFinish();
    return true;
}

// Core frame, blit, the core's state put back, and the GPU work finished.
void GameFrame(benchmark::State& state) {
    if (!OpenDisplay(state) || !StartPlaying(state, kCartridges[state.range(0)])) return;
    for (auto _ : state) {
        CurrentCore().run();
        DrawCorePicture(kWidth, kHeight);
        RestoreCoreGlState();
        glFinish();
    }
    state.SetLabel(kNames[state.range(0)]);
    EndSession();
}
BENCHMARK(GameFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();

// The blit alone, which is all the launcher adds to the core's own frame.
void ScaledBlit(benchmark::State& state) {
    if (!OpenDisplay(state) || !StartPlaying(state, kCartridges[1])) return;
    for (auto _ : state) {
        DrawCorePicture(kWidth, kHeight);
        RestoreCoreGlState();
        glFinish();
    }
    EndSession();
}
BENCHMARK(ScaledBlit)->Unit(benchmark::kMicrosecond)->MeasureProcessCPUTime()->UseRealTime();

// The main loop's game frame against the clock for four seconds, swapping without vertical
// sync: the largest queue seen after any frame, in bytes and in milliseconds of sound.
void AudioQueuePeak(benchmark::State& state) {
    if (!OpenDisplay(state) || !StartPlaying(state, kCartridges[1])) return;
    uint32_t peak = 0;
    int frames = 0;
    for (auto _ : state) {
        const uint32_t masks[4] = {};
        const uint32_t start = SDL_GetTicks();
        while (SDL_GetTicks() - start < 4000) {
            SessionFrame(masks, 1, kWidth, kHeight);
            RestoreCoreGlState();
            SDL_GL_SwapWindow(window);
            peak = std::max(peak, SDL_GetQueuedAudioSize(SessionAudioDevice()));
            ++frames;
        }
    }
    state.counters["peak_bytes"] = peak;
    state.counters["peak_ms"] = peak / 4.0 / 44100 * 1000;
    state.counters["display_fps"] = frames / 4.0 / state.iterations();
    EndSession();
}
BENCHMARK(AudioQueuePeak)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The demo game installed in the storage folder as the details would play it.
Game InstalledDemo() {
    Game game;
    game.id = "bricks";
    game.title = "Brick Bloom";
    std::filesystem::copy_file(SESSION_BENCH_DEMO, RomPath(game),
                               std::filesystem::copy_options::overwrite_existing);
    return game;
}

// Runs the first frame of the session just started and puts it on screen.
void FirstFrame() {
    CurrentCore().run();
    DrawCorePicture(kWidth, kHeight);
    RestoreCoreGlState();
    glFinish();
}

// Leaves without keeping a state, outside the timing.
void LeaveUntimed(benchmark::State& state) {
    state.PauseTiming();
    KeepStateOnLeave("");
    EndSession();
    GameEnded();
    state.ResumeTiming();
}

// "Continue" to the first game frame on screen: the session starts, the saved state is read
// (about 17 MB, from the page cache) and checked, the console takes it, and one frame is run
// and blitted. Leaving is not timed and keeps no new state.
void ContinueToFirstFrame(benchmark::State& state) {
    if (!OpenDisplay(state)) return;
    const Game game = InstalledDemo();
    Play(game);
    if (!SessionActive()) {
        state.SkipWithError("the demo game did not start");
        return;
    }
    const uint32_t held[4] = {kStart, 0, 0, 0}, released[4] = {};
    for (int frame = 0; frame < 300; ++frame) {
        CurrentSession().game.masks[0] = (frame % 20 < 10 ? held : released)[0];
        CurrentCore().run();
    }
    EndSession();
    GameEnded();
    if (!FlushSavedStates()) {
        state.SkipWithError("the state was not written");
        return;
    }
    for (auto _ : state) {
        Play(game, true);
        FirstFrame();
        LeaveUntimed(state);
    }
}
BENCHMARK(ContinueToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same road without a state ("Play"), for comparison: what the state itself adds.
void PlayToFirstFrame(benchmark::State& state) {
    if (!OpenDisplay(state)) return;
    const Game game = InstalledDemo();
    for (auto _ : state) {
        Play(game);
        FirstFrame();
        LeaveUntimed(state);
    }
}
BENCHMARK(PlayToFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime();

// What leaving costs the main thread when the state is kept: the picture shrunk to a
// thumbnail, the console serialized into the file's image and handed to the writer, and the
// session ended. The write itself goes on behind (flushed outside the timing).
void LeaveKeepingTheState(benchmark::State& state) {
    if (!OpenDisplay(state)) return;
    const Game game = InstalledDemo();
    for (auto _ : state) {
        state.PauseTiming();
        FlushSavedStates();
        Play(game);
        for (int frame = 0; frame < 10; ++frame) CurrentCore().run();
        glFinish();
        state.ResumeTiming();
        EndSession();
        state.PauseTiming();
        GameEnded();
        state.ResumeTiming();
    }
    FlushSavedStates();
}
BENCHMARK(LeaveKeepingTheState)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
