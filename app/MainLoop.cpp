/*
 * Runs the program from start to exit. RunTessaron takes the storage folder's lock, redirects the
 * log, starts SDL, binds one App, and makes the window and OpenGL context. It then starts the
 * renderer, the catalog and the phone pad, and hands control to RunFrames until quit. Each frame
 * takes events, main-thread tasks, the catalog, downloads and images, then draws either the
 * running game or a recorded menu frame. A menu frame that PresentGate finds unchanged is not
 * presented: the loop waits up to one refresh period for events instead. At exit a running game is
 * ended, saves are finished and the workers get a bounded stop.
 */
#include "app/MainLoop.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/App.h"
#include "app/CatalogLink.h"
#include "app/Events.h"
#include "app/FramePacer.h"
#include "app/Log.h"
#include "app/MessageBox.h"
#include "app/PhoneLink.h"
#include "app/PhoneMenu.h"
#include "app/PresentGate.h"
#include "app/SessionLink.h"
#include "app/Window.h"
#include "platform/GlApi.h"
#include "platform/Platform.h"
#include "screens/Modes.h"
#include "screens/ScreenTable.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/UiSetup.h"
#include "ui/Widgets.h"
#include "util/Files.h"
#include "util/ProgramFiles.h"
#include "util/Settings.h"
#include "util/TaskQueue.h"
#include "util/Workers.h"

namespace {

// Every start-up failure after the window is requested is reported as a need for OpenGL 3.2, with
// the detail appended, to the log and in a box. window may be null here.
int FailStartup(const std::string& error, SDL_Window* window) {
    const std::string text =
        "Tessaron needs OpenGL 3.2. Please update the graphics driver of this PC.\n\nDetails: " + error;
    fprintf(stderr, "%s\n", text.c_str());
    ShowMessageBox(SDL_MESSAGEBOX_ERROR, text, window);
    return 1;
}

void GameFrame(LoopState& loop, int drawableW, int drawableH) {
    // A gameStartTime of 0 marks the game's first frame. MenuFrame resets it, so each new game
    // shows the leave hint again.
    if (loop.gameStartTime == 0) loop.gameStartTime = SDL_GetTicks();
    const uint32_t hidden = SDL_WINDOW_HIDDEN | SDL_WINDOW_MINIMIZED;
    // Play time counts only while the window is neither hidden nor minimised.
    CountPlayTime((SDL_GetWindowFlags(loop.window) & hidden) == 0);
    const PlayerInput input = GatherPlayerInput();
    PhoneButtonsTakenByGame(loop);
    RunSessionFrame(input, drawableW, drawableH);
    TakeScreenshotIfAsked(input.screenshotHeld, drawableW, drawableH);
    // For the first 4 seconds of a game (up to 3999 ms after its first frame), the leave hint is
    // drawn over the game.
    if (SDL_GetTicks() - loop.gameStartTime <= 3999) {
        DrawBox(322, 530, 380, 30, 15, 0xC0101020, 0, 0);
        DrawTextCentered("Esc or the gamepad's Back button: return to Tessaron", 512, 536, 13,
                         colours::kSecondary, false);
    }
    RestoreGlAfterGame();
    // Checked after the frame is drawn, so this frame is still swapped before the game ends.
    if (BackHoldEndsGame(loop, input.backHeld, input.leaveRequested)) EndGame();
}

using Clock = std::chrono::steady_clock;

// Start-up timing for the benchmark: with TESSARON_LOG_FIRST_FRAME set, the first swap logs
// how long after the start of main it came.
void LogFirstFrame(Clock::time_point mainStarted) {
    const std::chrono::duration<double, std::milli> elapsed = Clock::now() - mainStarted;
    fprintf(stderr, "first frame after %.1f ms\n", elapsed.count());
}

// The display's refresh period where the window is, 60 Hz when the display does not say.
double WindowRefreshPeriod(SDL_Window* window) {
    SDL_DisplayMode mode{};
    // A negative display index falls back to display 0. A failed mode query gives rate 0, which
    // RefreshPeriodSeconds turns into 60 Hz.
    const int display = std::max(0, SDL_GetWindowDisplayIndex(window));
    return RefreshPeriodSeconds(SDL_GetCurrentDisplayMode(display, &mode) == 0 ? mode.refresh_rate : 0);
}

void RunFrames(LoopState& loop, FramePacer& pacer, Clock::time_point mainStarted) {
    // Read once. The flag is cleared after the first swap, so only one line is logged.
    bool logFirstFrame = std::getenv("TESSARON_LOG_FIRST_FRAME") != nullptr;
    // Remembers what was last presented, so an unchanged menu frame is not swapped again.
    PresentGate gate;
    while (!loop.quit) {
        SDL_Event event;
        while (SDL_PollEvent(&event)) HandleEvent(event, loop);
        // Callbacks that workers queued through RunOnMainThread run here, on the main thread,
        // before the frame uses their results.
        RunMainThreadTasks();
        TakeOverCatalog();
        SweepDownloads();
        if (!loop.hintCheckDone) CheckControlsHint(loop, SDL_GetTicks(), OpenGamepadCount());
        PumpCoverImages();
        int drawableW = 0, drawableH = 0;
        SDL_GL_GetDrawableSize(loop.window, &drawableW, &drawableH);
        if (GameRunning()) {
            GameFrame(loop, drawableW, drawableH);
            // A game frame always presents, and the gate forgets its frame, so the first menu
            // frame after a game is always presented.
            gate.Forget();
        } else {
            RecordedFrame& frame = MenuFrame(loop, drawableW, drawableH);
            // An exposed or resized window has lost its picture, so the gate forgets it and this
            // frame is presented even if unchanged.
            if (loop.pictureLost) gate.Forget();
            loop.pictureLost = false;
            if (!gate.NeedsPresent(frame)) {
                // Nothing on screen would change: wait for input, still taking worker results and
                // phone buttons every refresh period.
                pacer.Idled();
                // With a null event, SDL_WaitEventTimeout leaves any event in the queue for the
                // next pass's SDL_PollEvent.
                SDL_WaitEventTimeout(nullptr, pacer.PeriodMilliseconds());
                continue;
            }
            SubmitRecordedFrame();
            gate.Presented(frame);
        }
        SDL_GL_SwapWindow(loop.window);
        // When the pacer paces the loop itself, this call waits until the next frame is due.
        pacer.Presented();
        if (logFirstFrame) {
            LogFirstFrame(mainStarted);
            logFirstFrame = false;
        }
    }
}

}  // namespace

RecordedFrame& MenuFrame(LoopState& loop, int drawableW, int drawableH) {
    // Phone buttons become navigation before drawing, so this frame already shows their effect.
    for (NavAction action : PhoneMenuActions(loop, PhoneButtons(), SDL_GetTicks())) Navigate(action);
    BeginRecordedFrame(drawableW, drawableH);
    DrawScreen();
    loop.gameStartTime = 0;
    return EndRecordedFrame();
}

void OpenControlsHintUnlessHidden() {
    if (!util::ControlsHintHidden()) SetMode(UiMode::ControlsHint, 0);
}

void CheckControlsHint(LoopState& loop, uint32_t now, int openGamepads) {
    // Runs once, after the first 1500 ms. If a gamepad is open by then, the controls hint opened
    // at start-up is closed.
    if (loop.hintCheckDone || now <= 1500) return;
    if (Ui().mode == UiMode::ControlsHint && openGamepads > 0) CloseOverlay();
    loop.hintCheckDone = true;
}

bool BackHoldEndsGame(LoopState& loop, bool backHeld, bool leaveRequested) {
    // Counts consecutive game frames with Back held; letting go resets the count. At 21 frames in
    // a row (about a third of a second at 60 Hz), or on a leave request, the game ends and the
    // count restarts.
    loop.backHold = backHeld ? loop.backHold + 1 : 0;
    if (loop.backHold > 20 || leaveRequested) {
        loop.backHold = 0;
        return true;
    }
    return false;
}

int RunTessaron() {
    const Clock::time_point mainStarted = Clock::now();
    // Before the log is opened: a second copy must not truncate the first one's log, and two
    // copies writing one storage folder would lose each other's saves.
    const platform::FolderLock lock = platform::LockFolder(util::DataDir() + "/tessaron.lock");
    if (lock == platform::FolderLock::Busy) {
        const std::string text = "Tessaron is already running.";
        fprintf(stderr, "%s\n", text.c_str());
        // No window exists yet, so the box is shown without a parent.
        ShowMessageBox(SDL_MESSAGEBOX_INFORMATION, text, nullptr);
        return 1;
    }
    RedirectLog();
    // Set before SDL_Init, which reads it.
    SDL_SetHint("SDL_WINDOWS_DPI_AWARENESS", "permonitorv2");
    if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER) != 0) {
        // Taken now: a failing box replaces SDL's error text.
        const std::string error = SDL_GetError();
        fprintf(stderr, "SDL: %s\n", error.c_str());
        ShowMessageBox(SDL_MESSAGEBOX_ERROR, error, nullptr);
        return 1;
    }
    // Audio is optional: if it fails to start, the program runs on without sound.
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) fprintf(stderr, "no sound: %s\n", SDL_GetError());

    App app;
    // Bound before the window is made, so every call below finds the current UI, screens and
    // session.
    BindApp(app);
    LoopState& loop = app.loop;
    SDL_GLContext context = nullptr;
    std::string error;
    if (!CreateWindowAndContext(loop.window, context, error)) return FailStartup(error, loop.window);
    if (!LoadOpenGL()) return FailStartup("the OpenGL driver lacks " + MissingGlNames(), loop.window);

    fprintf(stderr, "OpenGL: %s / %s\n", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
            reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
    SDL_SetWindowMinimumSize(loop.window, 640, 360);
    // Tells FramePacer whether vertical sync may be trusted at all.
    const bool swapIntervalSet = SDL_GL_SetSwapInterval(1) == 0;
    if (!swapIntervalSet) fprintf(stderr, "no vertical sync: %s\n", SDL_GetError());
    // Text input starts off; SDL sends SDL_TEXTINPUT only once it is started again.
    SDL_StopTextInput();

    LinkSessionToUi();
    if (!InitRenderer()) {
        ShowMessageBox(SDL_MESSAGEBOX_INFORMATION, "No system font was found: the text will be missing.",
                       loop.window);
    }
    std::vector<uint8_t> logo;
    // A missing or unreadable logo is skipped.
    if (util::ReadFile(util::ProgramFile("logo.png"), logo)) LogoTexture() = TextureFromImageBytes(logo);

    StartCatalogServices();
    ResumePhonePad();
    OpenControlsHintUnlessHidden();
    // Not even the lock file could be made: the folder is missing or read-only, so every save of
    // this run would fail (and the log is lost too). Said once, now, instead of at each failure.
    if (lock == platform::FolderLock::Unavailable) {
        const std::string text = "Tessaron cannot write to its folder " + util::DataDir() +
                                 ": nothing can be saved, and games cannot be downloaded.";
        fprintf(stderr, "%s\n", text.c_str());
        // Also written where stderr went before, since the log in that folder cannot be written.
        WriteToOriginalStderr(text);
        Ui().toast = {text, colours::kWarning, SDL_GetTicks() + 12000};
    }

    // The refresh period is read once, from the display the window starts on.
    FramePacer pacer(swapIntervalSet, WindowRefreshPeriod(loop.window));
    RunFrames(loop, pacer, mainStarted);

    // A game still running at quit is ended before the saved states are finished.
    if (GameRunning()) EndGame();
    FinishSavedStates();
    // Bounded, so a worker stuck on the network cannot keep the closed window's process alive.
    util::ProgramWorkers().Stop(std::chrono::seconds(2));
    SDL_Quit();
    return 0;
}
