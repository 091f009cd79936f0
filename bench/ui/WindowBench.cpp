// The program window on Mesa's software renderer (llvmpipe), the renderer of a machine without
// a graphics driver, on a private Xvfb display of 1920 x 1080 that this benchmark starts.
//
// StartToFirstFrame: the real program, started with a fresh storage folder (so the controls
// hint is open), until its log shows the first swapped frame. The time runs from the spawn,
// so loading the program's libraries counts; the log is polled every millisecond. Counters:
// the program's own figure from the start of main, and its CPU time until then (all threads,
// in steps of 10 ms).
//
// MenuFrame: one menu frame of the main loop (phone actions, the screens drawn with the hint
// open over the empty catalog, the swap) at three drawable sizes. The CPU time counts every
// thread of the process, since llvmpipe rasterises on threads of its own.
//
// MenuFrameUnchanged: the same frame when its picture equals the last one: recorded and
// compared only, which is all an idle menu costs per refresh period.

#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "app/App.h"
#include "app/LoopState.h"
#include "app/MainLoop.h"
#include "app/PresentGate.h"
#include "app/Window.h"
#include "platform/GlApi.h"
#include "screens/Modes.h"
#include "screens/ScreenTable.h"
#include "tests/support/TestEnv.h"
#include "ui/Renderer.h"
#include "ui/UiSetup.h"
#include "ui/Widgets.h"
#include "util/Files.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

pid_t Spawn(const std::vector<std::string>& args, int displayFd) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (displayFd >= 0) posix_spawn_file_actions_adddup2(&actions, displayFd, 3);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void Stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
}

// A private Xvfb; it tells its display number through a pipe once it accepts clients.
struct PrivateDisplay {
    pid_t pid = -1;
    bool Start() {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) return false;
        pid = Spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"}, fds[1]);
        close(fds[1]);
        std::string number;
        char c;
        while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        close(fds[0]);
        if (number.empty()) return false;
        setenv("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }
    ~PrivateDisplay() { Stop(pid); }
};

// utime + stime of a process in milliseconds, from /proc (clock ticks).
double ProcessCpuMs(pid_t pid) {
    const std::string stat = testsupport::ReadBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t end = stat.rfind(')');
    if (end == std::string::npos) return 0;
    unsigned long utime = 0, stime = 0;
    // After the name: state and eleven fields up to utime (field 14) and stime (field 15).
    if (sscanf(stat.c_str() + end + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
               &stime) != 2)
        return 0;
    return (utime + stime) * 1000.0 / sysconf(_SC_CLK_TCK);
}

void StartToFirstFrame(benchmark::State& state) {
    double mainToFrameMs = 0, cpuMs = 0;
    for (auto _ : state) {
        const std::string data = testsupport::MakeTempDir();
        setenv("XDG_DATA_HOME", data.c_str(), 1);
        const std::string log = data + "/Tessaron/log.txt";
        const Clock::time_point start = Clock::now();
        pid_t pid = Spawn({TESSARON_BINARY}, -1);
        std::string marker;
        while (pid > 0 && Clock::now() - start < std::chrono::seconds(60)) {
            const std::string text = testsupport::ReadBytes(log);
            const size_t at = text.find("first frame after ");
            if (at != std::string::npos && text.find('\n', at) != std::string::npos) {
                marker = text.substr(at);
                break;
            }
            if (waitpid(pid, nullptr, WNOHANG) == pid) pid = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        const Clock::time_point seen = Clock::now();
        if (!marker.empty()) cpuMs += ProcessCpuMs(pid);
        Stop(pid);
        const std::string text = testsupport::ReadBytes(log);
        testsupport::RemoveTree(data);
        double ms = 0;
        if (marker.empty() || sscanf(marker.c_str(), "first frame after %lf", &ms) != 1) {
            state.SkipWithError(("no first frame in the log: " + text).c_str());
            break;
        }
        mainToFrameMs += ms;
        state.SetIterationTime(std::chrono::duration<double>(seen - start).count());
    }
    state.counters["main_to_frame_ms"] =
        benchmark::Counter(mainToFrameMs, benchmark::Counter::kAvgIterations);
    state.counters["cpu_ms"] = benchmark::Counter(cpuMs, benchmark::Counter::kAvgIterations);
}

// The program's window and context, made the way the program makes them, with the screens
// installed and the controls hint open.
struct ProgramWindow {
    App app;
    SDL_Window* window = nullptr;
    SDL_GLContext context = nullptr;
    std::string error;
    std::string renderer;
    LoopState loop;

    bool Open() {
        if (window && context) return true;
        if (!error.empty()) return false;
        BindApp(app);
        if (SDL_Init(SDL_INIT_VIDEO) != 0 || !CreateWindowAndContext(window, context, error) ||
            !LoadOpenGL()) {
            if (error.empty()) error = SDL_GetError();
            return false;
        }
        renderer = reinterpret_cast<const char*>(glGetString(GL_RENDERER));
        renderer = renderer.substr(0, renderer.find(' '));
        SDL_GL_SetSwapInterval(1);
        InitRenderer();
        std::vector<uint8_t> logo;
        if (util::ReadFile(util::ProgramDir() + "/logo.png", logo))
            LogoTexture() = TextureFromImageBytes(logo);
        loop.window = window;
        return true;
    }

    void Frame() {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        MenuFrame(loop, w, h);
        SubmitRecordedFrame();
        SDL_GL_SwapWindow(window);
    }
    // What a menu frame costs when its picture has not changed: the screens are recorded and
    // compared with the last frame, nothing is drawn or swapped.
    bool RecordOnly() {
        SDL_Event event;
        while (SDL_PollEvent(&event)) {
        }
        int w = 0, h = 0;
        SDL_GL_GetDrawableSize(window, &w, &h);
        RecordedFrame& frame = MenuFrame(loop, w, h);
        if (!gate.NeedsPresent(frame)) return true;
        gate.Presented(frame);
        return false;
    }
    PresentGate gate;
};

ProgramWindow& TheWindow() {
    static ProgramWindow window;
    return window;
}

void MenuFrameHintOpen(benchmark::State& state) {
    ProgramWindow& program = TheWindow();
    if (!program.Open()) {
        state.SkipWithError(("no OpenGL window: " + program.error).c_str());
        return;
    }
    SDL_SetWindowSize(program.window, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    SetMode(UiMode::ControlsHint, 0);
    // A new size means a new scale, so the first frames rasterise and upload the glyphs again.
    for (int i = 0; i < 3; ++i) program.Frame();
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(program.window, &w, &h);
    for (auto _ : state) program.Frame();
    state.SetLabel(program.renderer + " " + std::to_string(w) + "x" + std::to_string(h));
    if (Ui().mode != UiMode::ControlsHint) state.SkipWithError("the hint closed");
}

void MenuFrameUnchanged(benchmark::State& state) {
    ProgramWindow& program = TheWindow();
    if (!program.Open()) {
        state.SkipWithError(("no OpenGL window: " + program.error).c_str());
        return;
    }
    SDL_SetWindowSize(program.window, 1536, 864);
    SetMode(UiMode::ControlsHint, 0);
    for (int i = 0; i < 3; ++i) program.Frame();
    program.RecordOnly();
    bool same = true;
    for (auto _ : state) same = program.RecordOnly() && same;
    state.SetLabel(program.renderer + " 1536x864");
    if (!same) state.SkipWithError("the picture changed");
}

BENCHMARK(StartToFirstFrame)
    ->UseManualTime()
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(MenuFrameHintOpen)
    ->Args({1024, 576})
    ->Args({1536, 864})  // the program's window on a 1920 x 1080 display
    ->Args({1920, 1080})
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(MenuFrameUnchanged)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    PrivateDisplay display;
    if (!display.Start()) {
        fprintf(stderr, "bench_ui: Xvfb did not start, so there is no display to measure on\n");
        return 1;
    }
    setenv("LIBGL_ALWAYS_SOFTWARE", "1", 1);
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    setenv("TESSARON_LOG_FIRST_FRAME", "1", 1);
    // Nothing leaves the machine: the catalog and the API are a loopback port nobody serves.
    const std::string nowhere = "http://127.0.0.1:" + std::to_string(testsupport::FreeLoopbackPort()) + "/";
    setenv("TESSARON_CATALOG", nowhere.c_str(), 1);
    setenv("TESSARON_API", nowhere.c_str(), 1);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    SDL_Quit();
    return 0;
}
