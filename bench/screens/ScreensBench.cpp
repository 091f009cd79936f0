/*
 * Measures three costs of the catalog screen with the benchmark library: refiltering a generated
 * 10,000-game catalog once per keystroke, the SetCatalog call that replaces the catalog while a
 * search is set, and a cold start in which the catalog worker reads a kept catalog.json while the
 * screen draws frames until tiles appear. Games and the JSON document both come from a fixed-seed
 * word generator, so every run sees the same text. The start-up benchmark needs an OpenGL context,
 * which OpenHiddenWindow creates once and keeps for the rest of the process; without a display it
 * skips with an error.
 */
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "catalog/CatalogWorker.h"
#include "platform/GlApi.h"
#include "screens/CatalogView.h"
#include "screens/ScreenTable.h"
#include "tests/support/TestEnv.h"
#include "ui/Renderer.h"
#include "ui/UiSetup.h"
#include "ui/Widgets.h"
#include "util/Files.h"
#include "util/TaskQueue.h"

namespace {

// Words indexes this array modulo its size, so adding or removing words changes every generated
// text but cannot go out of bounds.
const char* const kWords[] = {"brick",   "bloom",   "rock",        "drift", "serpent", "arena",
                              "night",   "shift",   "caf\xC3\xA9", "comet", "courier", "tiny",
                              "dungeon", "lantern", "hop",         "star",  "pixel",   "quest",
                              "garden",  "wall",    "ball",        "ship",  "nebula",  "snake"};
const char* const kGenres[] = {"Arcade", "Puzzle", "Shooter", "Action", "Adventure", "Racing", "Sports"};

// Each word takes one linear congruential step of the caller's seed and uses bits 16 and up, so
// the seed carries on across calls; count 2 advances it twice and returns two words joined by a
// single space.
std::string Words(unsigned& seed, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        seed = seed * 1103515245 + 12345;
        if (i) text += ' ';
        text += kWords[(seed >> 16) % (sizeof kWords / sizeof *kWords)];
    }
    return text;
}

// Games with two-word titles, a description of about 200 bytes, an author and a genre.
std::vector<Game> GeneratedCatalog(int count) {
    std::vector<Game> games;
    // A fixed seed makes the catalog identical from run to run, so timings compare like with like.
    unsigned seed = 7;
    for (int i = 0; i < count; ++i) {
        Game game;
        game.id = "game" + std::to_string(i);
        // The index suffix keeps titles distinct even when two games draw the same word pair.
        game.title = Words(seed, 2) + " " + std::to_string(i);
        game.description = Words(seed, 32);
        game.author = "Studio " + std::to_string(i % 97);
        game.genre = kGenres[i % 7];
        game.sha256 = std::string(64, 'a');
        game.download_size = 1'000'000 + i;
        games.push_back(game);
    }
    return games;
}

// Typing "night cafe" one key at a time: one filter per keystroke, as the search overlay does.
void ApplyFilterPerKeystroke(benchmark::State& state) {
    // The catalog is set once outside the loop, so each iteration times only a search change and
    // its filter.
    SetCatalog(GeneratedCatalog(10'000), catalog::Status::Online);
    const std::string typed = "night cafe";
    size_t key = 0;
    for (auto _ : state) {
        // The prefix length cycles through 1 to 10 and then starts again: key 9 gives all ten
        // characters, and key 10 gives the first one again.
        CatalogView().searchText = typed.substr(0, key % typed.size() + 1);
        ApplyFilter();
        // DoNotOptimize keeps the filter's result from being optimised away.
        benchmark::DoNotOptimize(CatalogView().visible.data());
        ++key;
    }
    state.SetLabel("10,000 games");
}
BENCHMARK(ApplyFilterPerKeystroke)->Unit(benchmark::kMicrosecond);

// The first filter after a catalog change, which also folds every game's text.
void ApplyFilterAfterCatalogChange(benchmark::State& state) {
    // Generated once, outside the timed region.
    const std::vector<Game> games = GeneratedCatalog(10'000);
    // Set before the loop so that every timed SetCatalog runs with a non-empty search.
    CatalogView().searchText = "night";
    for (auto _ : state) {
        // SetCatalog takes the games by move, so each iteration needs a fresh copy; timing is
        // paused so the 10,000-game copy is not counted.
        state.PauseTiming();
        std::vector<Game> copy = games;
        state.ResumeTiming();
        SetCatalog(std::move(copy), catalog::Status::Online);
    }
    state.SetLabel("10,000 games");
}
BENCHMARK(ApplyFilterAfterCatalogChange)->Unit(benchmark::kMillisecond);

// Seed 11 gives different titles from GeneratedCatalog. No word in kWords holds a quote or
// backslash, so the words are inserted without escaping. Only id, title, genre, description and
// cover differ between entries.
std::string CatalogDocument(int count) {
    std::string json = "{\"games\":[";
    unsigned seed = 11;
    for (int i = 0; i < count; ++i) {
        if (i) json += ",";
        json += "{\"id\":\"game" + std::to_string(i) + "\",\"title\":\"" + Words(seed, 2) +
                "\",\"author\":\"Studio\"," + "\"genre\":\"" + kGenres[i % 7] +
                "\",\"version\":\"1.0\",\"description\":\"" + Words(seed, 32) +
                "\",\"controls\":\"D-pad: move\",\"sha256\":\"" + std::string(64, 'a') +
                "\",\"rom\":\"roms/game.p32\",\"cover\":\"covers/game" + std::to_string(i) +
                ".png\",\"screenshots\":[\"shots/a.png\",\"shots/b.png\"],\"input\":[\"gamepad\"],"
                "\"year\":2025,\"size\":1500000}";
    }
    return json + "]}";
}

bool OpenHiddenWindow() {
    // Static so the window, context, renderer and screens are set up once per process. After a
    // failure it stays false, and the next call tries again.
    static bool open = false;
    if (open) return true;
    // Without DISPLAY the function returns false before SDL is touched.
    if (!std::getenv("DISPLAY") || SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return false;
    // The attributes must be set before the context is created: a 3.2 core, forward-compatible
    // context.
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    // The size matches the 1024x576 frames that StartUpWithKeptCatalog begins.
    SDL_Window* window = SDL_CreateWindow("bench", 0, 0, 1024, 576, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
    if (!window || !SDL_GL_CreateContext(window) || !LoadOpenGL()) return false;
    // The renderer and screens are installed only once a context is current and the GL entry
    // points are loaded.
    InitRenderer();
    InstallScreens();
    open = true;
    return true;
}

// Checks the click regions recorded by the last frame; any tile region counts as proof that tiles
// were drawn.
bool FrameShowsTiles() {
    for (const ClickRegion& region : Ui().clicks) {
        if (region.kind == kClickTile) return true;
    }
    return false;
}

// From the catalog worker's start, with a kept copy of 1,000 games and no catalog server, to
// the end of the first frame that draws tiles: the kept copy is read and parsed, taken over by
// the screen, filtered and drawn.
void StartUpWithKeptCatalog(benchmark::State& state) {
    if (!OpenHiddenWindow()) {
        state.SkipWithError("needs a display for OpenGL");
        return;
    }
    const std::string home = testsupport::MakeTempDir();
    // XDG_DATA_HOME is set before the kept catalog is written to util::DataDir(). It is unset and
    // the directory removed after the loop.
    setenv("XDG_DATA_HOME", home.c_str(), 1);
    util::WriteText(util::DataDir() + "/catalog.json", CatalogDocument(1000));
    // A closed loopback port: the fresh fetch fails at once, as when offline.
    const std::string base = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/";
    // Summed over all iterations; kAvgIterations reports it as frames per iteration.
    int frames = 0;
    for (auto _ : state) {
        // base is captured by reference, which holds because the thread is joined inside the same
        // iteration.
        std::thread worker([&] { catalog::LoadCatalog(base); });
        // Resetting to an empty Loading catalog makes each iteration wait for the worker's result
        // again.
        SetCatalog({}, catalog::Status::Loading);
        do {
            RunMainThreadTasks();
            // Only when Poll reports a result is the snapshot taken and handed to the screen with
            // its status.
            if (catalog::Poll()) {
                std::vector<Game> games;
                const catalog::Status status = catalog::Snapshot(games);
                SetCatalog(std::move(games), status);
            }
            BeginFrame(1024, 576);
            DrawScreen();
            // glFinish makes each frame's measured time include the GPU work.
            glFinish();
            ++frames;
        } while (!FrameShowsTiles());
        // The worker may still be finishing after its result arrived, so the join is left out of
        // the timing.
        state.PauseTiming();
        worker.join();
        state.ResumeTiming();
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.SetLabel("1,000 games kept");
    unsetenv("XDG_DATA_HOME");
    testsupport::RemoveTree(home);
}
// Real time, because the work spans the worker thread and the GPU, which CPU time would miss.
BENCHMARK(StartUpWithKeptCatalog)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
