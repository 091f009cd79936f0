#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "catalog/GamePaths.h"
#include "catalog/PlayRecord.h"
#include "catalog/SavedState.h"
#include "core/CoreState.h"
#ifdef SESSION_TEST_WITH_APP
#include "app/SessionLink.h"
#include "screens/CatalogView.h"
#include "screens/Details.h"
#endif
#include "platform/GlApi.h"
#include "session/CoreApi.h"
#include "session/HostCallbacks.h"
#include "session/Pacing.h"
#include "session/Play.h"
#include "session/Screenshot.h"
#include "session/SessionHost.h"
#include "tests/support/TestEnv.h"
#include "ui/Renderer.h"
#include "ui/UiSetup.h"
#include "ui/Widgets.h"
#include "util/Encoding.h"
#include "util/Files.h"
#include "util/TaskQueue.h"

namespace {

constexpr int kWindowWidth = 1000, kWindowHeight = 700;
constexpr uint32_t kA = 1u << RETRO_DEVICE_ID_JOYPAD_A;
constexpr uint32_t kStart = 1u << RETRO_DEVICE_ID_JOYPAD_START;

// Counts what the host asks of a core, and lets a test make that core refuse the game or
// report no timings.
struct CoreCalls {
    int init = 0, deinit = 0, runs = 0;
    bool refuseGame = false, reportNoTimings = false;
};
CoreCalls calls;

CoreApi CountingCore() {
    CoreApi core = BuiltInCore();
    core.init = [] {
        ++calls.init;
        retro_init();
    };
    core.deinit = [] {
        ++calls.deinit;
        retro_deinit();
    };
    core.run = [] {
        ++calls.runs;
        retro_run();
    };
    core.loadGame = [](const retro_game_info* game) { return !calls.refuseGame && retro_load_game(game); };
    core.getSystemAvInfo = [](retro_system_av_info* info) {
        retro_get_system_av_info(info);
        if (calls.reportNoTimings) info->timing = {0, 0};
    };
    return core;
}

using Rgba = std::array<uint8_t, 4>;

bool IsGreen(const Rgba& p) {
    return p[0] < 0x40 && p[1] > 0x80 && p[2] < 0x40;
}
bool IsRed(const Rgba& p) {
    return p[0] > 0x80 && p[1] < 0x40 && p[2] < 0x40;
}
bool IsBlack(const Rgba& p) {
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}

// The real session host and core on a 1000 x 700 window of the test display, with the
// storage folder in a fresh temporary folder per test.
class Session : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!std::getenv("DISPLAY")) return;
        setenv("SDL_AUDIODRIVER", "dummy", 0);  // a device that opens everywhere
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_AUDIO), 0) << SDL_GetError();
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
        SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 2);
        SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
        window = SDL_CreateWindow("session test", 0, 0, kWindowWidth, kWindowHeight, SDL_WINDOW_OPENGL);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        ASSERT_NE(SDL_GL_CreateContext(window), nullptr) << SDL_GetError();
        ASSERT_TRUE(LoadOpenGL()) << MissingGlNames();
        InitRenderer();
        // The core's messages become the UI's toast, as in the program.
        SetWindowUi({BeginFrame, ApplyUiState,
                     [](const char* text) {
                         ShowToast(text);
                         return GameNotice{Ui().toast.text, Ui().toast.colour, Ui().toast.expiry};
                     },
                     nullptr});
    }

    void SetUp() override {
        if (!window) GTEST_SKIP() << "no DISPLAY for OpenGL";
        ++testsInThisProcess;
        ASSERT_FALSE(storage.Home().empty());
        calls = {};
        UseCore(CountingCore());
    }

    void TearDown() override {
        SetPlayHooks({});  // they may hold the test's locals
        EndSession();
        GameEnded();
        FlushSavedStates();  // a state left is written before the storage folder goes
        UseCore(BuiltInCore());
    }

    std::string Start(std::string& log) {
        testing::internal::CaptureStderr();
        std::string error;
        const bool started = StartSession(SESSION_PROBE_ROM, error);
        log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(started) << error;
        return error;
    }

    // One display frame as the main loop runs it.
    void Frame(uint32_t player1, uint32_t connected = 1) {
        const uint32_t masks[4] = {player1, 0, 0, 0};
        SessionFrame(masks, connected, kWindowWidth, kWindowHeight);
        RestoreCoreGlState();
    }

    // The window's pixel with (0, 0) at the bottom-left corner, read before the swap.
    static Rgba WindowPixel(int x, int y) {
        Rgba rgba{};
        gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
        glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        return rgba;
    }

    // Plays frames with player 1's buttons until the window's centre shows what is wanted.
    bool PlayUntil(uint32_t player1, bool (*wanted)(const Rgba&)) {
        return testsupport::WaitUntil([&] {
            const uint32_t masks[4] = {player1, 0, 0, 0};
            SessionFrame(masks, 1, kWindowWidth, kWindowHeight);
            const bool seen = wanted(WindowPixel(kWindowWidth / 2, kWindowHeight / 2));
            RestoreCoreGlState();
            SDL_GL_SwapWindow(window);
            return seen;
        });
    }

    static SDL_Window* window;
    static int testsInThisProcess;
    testsupport::TempStorage storage;
};
SDL_Window* Session::window = nullptr;
int Session::testsInThisProcess = 0;

TEST_F(Session, StartCopiesAMissingBiosAndLogsTheGame) {
    struct Case {
        const char* name;
        const std::string* present;  // the system folder's BIOS before the start; null for none
        bool copied;
    };
    std::vector<uint8_t> programBios;
    ASSERT_TRUE(util::ReadFile(util::ProgramDir() + "/Pixon32Bios.p32", programBios));
    const std::string program(programBios.begin(), programBios.end());
    // A working BIOS of the user's own (another title) stays; one that does not load is replaced.
    std::string own = program;
    own.replace(16, 8, "Own BIOS");
    const std::string cutShort = program.substr(0, program.size() / 2);
    const std::string empty, notBios = "own bios";
    const Case cases[] = {{"missing", nullptr, true},
                          {"empty", &empty, true},
                          {"own working BIOS", &own, false},
                          {"cut short", &cutShort, true},
                          {"not a BIOS", &notBios, true}};
    for (const Case& c : cases) {
        const std::string copy = util::DataDir("system") + "/Pixon32Bios.p32";
        util::RemoveFile(copy);
        if (c.present) testsupport::WriteBytes(copy, *c.present);
        std::string log;
        Start(log);
        std::vector<uint8_t> after;
        util::ReadFile(copy, after);
        if (c.copied) {
            EXPECT_EQ(after, programBios) << c.name;
        } else {
            EXPECT_EQ(std::string(after.begin(), after.end()), *c.present) << c.name;
        }
        EXPECT_NE(log.find(std::string("game ") + SESSION_PROBE_ROM +
                           ": 60.00 fps, 44100 Hz, hw render 3, context_reset yes\n"),
                  std::string::npos)
            << log;
        EXPECT_TRUE(SessionActive());
        // The core found the save folder: the cartridge's memory card is made there.
        EXPECT_TRUE(testsupport::Exists(util::DataDir("saves") + "/probe.memc"));
        EndSession();
    }
}

TEST_F(Session, ACutShortBiosCopyIsRepairedAndTheGameShows) {
    std::vector<uint8_t> programBios;
    ASSERT_TRUE(util::ReadFile(util::ProgramDir() + "/Pixon32Bios.p32", programBios));
    testsupport::WriteBytes(util::DataDir("system") + "/Pixon32Bios.p32",
                            std::string(programBios.begin(), programBios.begin() + programBios.size() / 2));
    std::string log;
    Start(log);
    EXPECT_NE(log.find("does not load; replacing it"), std::string::npos) << log;
    ASSERT_TRUE(PlayUntil(kA, IsRed));  // A skips the BIOS logo, then the probe shows it held
    ASSERT_TRUE(PlayUntil(0, IsGreen));
}

// Each damaged card of one game is kept under a name of its own, never over an earlier one;
// the oldest go once more than a few are kept.
TEST_F(Session, AnUnreadableMemoryCardIsKeptAsideAndAFreshOneStarted) {
    struct Case {
        const char* name;
        std::string content;  // empty: a folder stands where the card should be
    };
    const Case cases[] = {{"cut short", std::string("P32-MEMC") + std::string(1000, '\1')},
                          {"random bytes", std::string(1048584, '\x5A')},
                          {"a folder", ""},
                          {"the signature alone", "P32-MEMC"}};
    const std::string card = util::DataDir("saves") + "/probe.memc";
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++number;
        const std::string name = "probe.memc." + std::to_string(number) + ".bad";
        if (c.content.empty()) {
            ASSERT_TRUE(std::filesystem::create_directory(card));
        } else {
            testsupport::WriteBytes(card, c.content);
        }
        Ui().toast = {};
        std::string log;
        Start(log);
        EXPECT_EQ(Ui().toast.text, "The memory card could not be read. It was kept as " + name +
                                       " and a new card was started.");
        const std::string fresh = testsupport::ReadBytes(card);
        ASSERT_EQ(fresh.size(), 1048584u);
        EXPECT_EQ(fresh.substr(0, 8), "P32-MEMC");
        EXPECT_TRUE(PlayUntil(0, IsGreen));
        EndSession();
        testsupport::RemoveTree(card);
    }
    // The three newest are there, each as it was; the first was the oldest and went.
    const std::string saves = util::DataDir("saves") + "/";
    EXPECT_FALSE(std::filesystem::exists(saves + "probe.memc.1.bad"));
    EXPECT_EQ(testsupport::ReadBytes(saves + "probe.memc.2.bad"), cases[1].content);
    EXPECT_TRUE(std::filesystem::is_directory(saves + "probe.memc.3.bad"));
    EXPECT_EQ(testsupport::ReadBytes(saves + "probe.memc.4.bad"), cases[3].content);
}

TEST_F(Session, ThePictureIsScaledIntoTheWindowWithBlackBars) {
    std::string log;
    Start(log);
    ASSERT_TRUE(PlayUntil(kA, IsRed));  // A skips the BIOS logo, then the probe shows it held
    ASSERT_TRUE(PlayUntil(0, IsGreen));

    // 1000 x 700 shows the picture at (0, 69), 1000 x 562.
    struct Probe {
        int x, y;
        bool picture;
    };
    const Probe probes[] = {{500, 350, true},  {0, 69, true},   {999, 630, true}, {500, 68, false},
                            {500, 631, false}, {500, 0, false}, {500, 699, false}};
    const uint32_t masks[4] = {};
    SessionFrame(masks, 1, kWindowWidth, kWindowHeight);
    for (const Probe& p : probes) {
        const Rgba pixel = WindowPixel(p.x, p.y);
        EXPECT_TRUE(p.picture ? IsGreen(pixel) : IsBlack(pixel))
            << p.x << "," << p.y << ": " << int(pixel[0]) << " " << int(pixel[1]) << " " << int(pixel[2]);
    }
    RestoreCoreGlState();
}

TEST_F(Session, PortsFollowTheConnectedMask) {
    std::string log;
    Start(log);
    const P32::P32Console& console = core::State().console;
    EXPECT_TRUE(console.IsGamepadConnected(0));
    EXPECT_FALSE(console.IsGamepadConnected(1));

    testing::internal::CaptureStderr();
    Frame(0, 0b10);  // player 2 joins; port 0 stays connected without its bit
    Frame(0, 0b10);
    EXPECT_TRUE(console.IsGamepadConnected(0));
    EXPECT_TRUE(console.IsGamepadConnected(1));
    Frame(0, 0b1);  // and leaves
    EXPECT_FALSE(console.IsGamepadConnected(1));
    const std::string lines = testing::internal::GetCapturedStderr();
    const size_t joined = lines.find("gamepad 2 connected\n"), left = lines.find("gamepad 2 disconnected\n");
    ASSERT_NE(joined, std::string::npos) << lines;
    EXPECT_NE(left, std::string::npos) << lines;
    EXPECT_LT(joined, left);
    EXPECT_EQ(joined, lines.rfind("gamepad 2 connected")) << lines;  // logged once per change
    EXPECT_EQ(lines.find("gamepad 1 "), std::string::npos) << lines;
}

TEST_F(Session, InputStateAnswersFromTheMasks) {
    std::string log;
    Start(log);
    const uint32_t masks[4] = {kA | 1u << 15, 0, 0, kStart};
    SessionFrame(masks, 1, kWindowWidth, kWindowHeight);
    RestoreCoreGlState();
    struct Query {
        unsigned port, device, id;
        int16_t answer;
    };
    const Query queries[] = {
        {0, RETRO_DEVICE_JOYPAD, RETRO_DEVICE_ID_JOYPAD_A, 1},
        {0, RETRO_DEVICE_JOYPAD, RETRO_DEVICE_ID_JOYPAD_B, 0},
        {0, RETRO_DEVICE_JOYPAD, 15, 1},
        {0, RETRO_DEVICE_JOYPAD, 16, 0},  // beyond the joypad ids
        {3, RETRO_DEVICE_JOYPAD, RETRO_DEVICE_ID_JOYPAD_START, 1},
        {4, RETRO_DEVICE_JOYPAD, RETRO_DEVICE_ID_JOYPAD_START, 0},  // no fifth port
        {0, 2, RETRO_DEVICE_ID_JOYPAD_A, 0},                        // a mouse
        {0, 0, RETRO_DEVICE_ID_JOYPAD_A, 0},
    };
    for (const Query& q : queries) {
        EXPECT_EQ(host::InputState(q.port, q.device, 0, q.id), q.answer)
            << q.port << " " << q.device << " " << q.id;
    }
}

TEST_F(Session, EnvironmentAnswers) {
    std::string log;
    Start(log);
    const char* folder = nullptr;
    ASSERT_TRUE(host::Environment(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY, &folder));
    EXPECT_EQ(std::string(folder), util::DataDir("system"));
    ASSERT_TRUE(host::Environment(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY, &folder));
    EXPECT_EQ(std::string(folder), util::DataDir("saves"));

    for (retro_pixel_format format : {RETRO_PIXEL_FORMAT_0RGB1555, RETRO_PIXEL_FORMAT_RGB565}) {
        EXPECT_FALSE(host::Environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format));
    }
    retro_pixel_format xrgb = RETRO_PIXEL_FORMAT_XRGB8888;
    EXPECT_TRUE(host::Environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &xrgb));

    bool update = true;
    EXPECT_TRUE(host::Environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &update));
    EXPECT_FALSE(update);
    retro_variable variable{"pixon32_enable_frameskip", nullptr};
    EXPECT_FALSE(host::Environment(RETRO_ENVIRONMENT_GET_VARIABLE, &variable));
    retro_audio_buffer_status_callback status{nullptr};
    EXPECT_FALSE(host::Environment(RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK, &status));
    retro_log_callback logger{nullptr};
    EXPECT_TRUE(host::Environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &logger));
    EXPECT_EQ(logger.log, host::Log);

    for (retro_hw_context_type type :
         {RETRO_HW_CONTEXT_OPENGLES2, RETRO_HW_CONTEXT_VULKAN, RETRO_HW_CONTEXT_NONE}) {
        retro_hw_render_callback request{};
        request.context_type = type;
        EXPECT_FALSE(host::Environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &request)) << type;
        EXPECT_EQ(request.get_current_framebuffer, nullptr);
    }
    retro_hw_render_callback request{};
    request.context_type = RETRO_HW_CONTEXT_OPENGL;
    EXPECT_TRUE(host::Environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &request));
    ASSERT_NE(request.get_current_framebuffer, nullptr);
    EXPECT_EQ(request.get_current_framebuffer(), SessionFramebuffer());
    EXPECT_NE(request.get_proc_address("glBindFramebuffer"), nullptr);
}

TEST_F(Session, TheCoreFindsItsOpenGlStateAgainAfterTheLauncherDrew) {
    std::string log;
    Start(log);
    CurrentCore().run();
    // The core's state, with a few changes of our own that the UI undoes.
    glEnable(GL_SCISSOR_TEST);
    glViewport(3, 4, 320, 180);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 8);
    gl::BindFramebuffer(GL_FRAMEBUFFER, SessionFramebuffer());
    GLint before[7] = {};
    glGetIntegerv(GL_VIEWPORT, before);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &before[4]);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &before[5]);
    glGetIntegerv(GL_CURRENT_PROGRAM, &before[6]);

    DrawCorePicture(kWindowWidth, kWindowHeight);
    DrawBox(322, 530, 380, 30, 15, 0xC0101020, 0, 0);  // the main loop's hint banner
    GLint drawing[4] = {};
    glGetIntegerv(GL_VIEWPORT, drawing);
    EXPECT_EQ(drawing[2], kWindowWidth);  // the UI drew on the whole window
    EXPECT_FALSE(glIsEnabled(GL_SCISSOR_TEST));

    RestoreCoreGlState();
    GLint after[7] = {};
    glGetIntegerv(GL_VIEWPORT, after);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &after[4]);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &after[5]);
    glGetIntegerv(GL_CURRENT_PROGRAM, &after[6]);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(after[i], before[i]) << i;
    EXPECT_TRUE(glIsEnabled(GL_SCISSOR_TEST));
    glDisable(GL_SCISSOR_TEST);
    EXPECT_EQ(glGetError(), static_cast<GLenum>(GL_NO_ERROR));
}

TEST_F(Session, AudioIsDroppedOnceTheQueueHoldsEnough) {
    std::string log;
    Start(log);
    ASSERT_NE(SessionAudioDevice(), 0u);
    SDL_PauseAudioDevice(SessionAudioDevice(), 1);  // nothing drains
    SDL_ClearQueuedAudio(SessionAudioDevice());
    const int16_t frames[735 * 2] = {};
    for (int batch = 0; batch < 10; ++batch) EXPECT_EQ(host::AudioSampleBatch(frames, 735), 735u);
    // 2,940 bytes a batch: the sixth lifts the queue to 17,640, above the 16,383 limit.
    EXPECT_EQ(SDL_GetQueuedAudioSize(SessionAudioDevice()), 17640u);
    host::AudioSample(1, 2);
    EXPECT_EQ(SDL_GetQueuedAudioSize(SessionAudioDevice()), 17640u);
    SDL_ClearQueuedAudio(SessionAudioDevice());
    host::AudioSample(1, 2);
    EXPECT_EQ(SDL_GetQueuedAudioSize(SessionAudioDevice()), 4u);
}

TEST_F(Session, AnUnknownTimingRunsAtSixtyWithSoundAt44100) {
    calls.reportNoTimings = true;
    std::string log;
    Start(log);
    EXPECT_NE(log.find(": 60.00 fps, 0 Hz, hw render 3"), std::string::npos) << log;
    EXPECT_NE(SessionAudioDevice(), 0u);
}

TEST_F(Session, DiagnosticLinesOnTheFirstSixtyFirstAndHundredTwentyFirstFrame) {
    // CTest runs every test in a process of its own; run together, earlier tests spend the lines.
    if (testsInThisProcess > 1) GTEST_SKIP() << "the run's three lines may be spent already";
    std::string log;
    Start(log);
    const std::string framebuffer = std::to_string(SessionFramebuffer());
    // Counts the display frames in which the core ran.
    auto playFrames = [this](int wanted) {
        int counted = 0;
        return testsupport::WaitUntil([&] {
            const int before = calls.runs;
            Frame(0);
            if (calls.runs > before) ++counted;
            return counted >= wanted;
        });
    };
    testing::internal::CaptureStderr();
    const bool played = playFrames(125);
    EndSession();
    std::string error;
    const bool restarted = StartSession(SESSION_PROBE_ROM, error);
    const bool playedAgain = restarted && playFrames(5);
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(played && restarted && playedAgain) << error;
    for (int frame : {1, 61, 121}) {
        const std::string line =
            "frame " + std::to_string(frame) + ": fbo " + framebuffer + " status 0x8cd5 bound ";
        EXPECT_NE(lines.find(line), std::string::npos) << frame << "\n" << lines;
    }
    EXPECT_NE(lines.find(", center pixel "), std::string::npos);
    EXPECT_EQ(lines.find("frame 2:"), std::string::npos);
    // Three lines a program run: the second session writes none.
    EXPECT_EQ(lines.find("frame 1: ", lines.find("frame 121: ")), std::string::npos) << lines;
}

TEST_F(Session, EndingPutsTheUiBackAndIsSafeToRepeat) {
    std::string log;
    Start(log);
    Frame(0);
    testing::internal::CaptureStderr();
    EndSession();
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(SessionActive());
    EXPECT_EQ(SessionFramebuffer(), 0u);
    EXPECT_EQ(SessionAudioDevice(), 0u);
    EXPECT_EQ(calls.deinit, 1);
    const size_t destroyed = lines.find("Received signal: Destroy context\n");
    ASSERT_NE(destroyed, std::string::npos) << lines;
    EXPECT_LT(destroyed, lines.find("Received signal: Unload game\n")) << lines;
    EXPECT_LT(lines.find("Received signal: Unload game\n"), lines.find("Received signal: Deinit\n")) << lines;
    GLint bound = -1;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &bound);
    EXPECT_EQ(bound, 0);

    EndSession();  // nothing left to end
    Frame(0);      // no session: nothing runs
    EXPECT_EQ(calls.deinit, 1);
    EXPECT_FALSE(SessionActive());
}

TEST_F(Session, ARefusedCartridgeLeavesNoSessionAndSaysSo) {
    calls.refuseGame = true;
    std::string shown;
    SetPlayHooks({[&](const std::string& error) { shown = error; }, nullptr});
    Game game;
    game.id = "probe";
    testsupport::WriteBytes(RomPath(game), testsupport::ReadBytes(SESSION_PROBE_ROM));
    Play(game);
    EXPECT_EQ(shown, "The game could not be loaded.");
    EXPECT_FALSE(SessionActive());
    EXPECT_FALSE(PlayPending());
    EXPECT_EQ(CurrentGameId(), "");
    EXPECT_EQ(calls.init, 1);
    EXPECT_EQ(calls.deinit, 1);  // the core is left de-initialised
}

TEST_F(Session, PlayPressedTwiceStartsOneSession) {
    std::vector<std::string> lookedUp;
    SetPlayHooks({[](const std::string& error) { ADD_FAILURE() << error; },
                  [&](const std::string& id, Game& found) {
                      lookedUp.push_back(id);
                      found.id = id;
                      return true;
                  }});
    Game game;
    game.id = "probe";
    testsupport::WriteBytes(RomPath(game), testsupport::ReadBytes(SESSION_PROBE_ROM));
    Play(game);
    Play(game);
    EXPECT_TRUE(SessionActive());
    EXPECT_EQ(calls.init, 1);
    EXPECT_EQ(CurrentGameId(), "probe");

    EndSession();
    GameEnded();
    EXPECT_EQ(lookedUp, std::vector<std::string>{"probe"});
    EXPECT_EQ(CurrentGameId(), "");
    Play(game);  // a new request after the game ended starts again
    EXPECT_EQ(calls.init, 2);
}

// A game as the details hand it to Play: the cartridge installed from a built ROM.
Game InstalledGame(const std::string& id, const std::string& rom) {
    Game game;
    game.id = id;
    game.title = id;
    testsupport::WriteBytes(RomPath(game), testsupport::ReadBytes(rom));
    return game;
}

// Core frames run directly, with player 1's buttons, so that a test knows exactly how many ran.
void RunCoreFrames(int count, uint32_t (*player1)(int frame), int first = 0) {
    for (int frame = first; frame < first + count; ++frame) {
        CurrentSession().game.masks[0] = player1(frame);
        CurrentCore().run();
    }
}

std::string CorePicture() {
    std::string pixels(size_t{kPictureWidth} * kPictureHeight * 4, '\0');
    gl::BindFramebuffer(GL_FRAMEBUFFER, SessionFramebuffer());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, kPictureWidth, kPictureHeight, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
    return pixels;
}

#ifdef SESSION_GAMES_DIR
std::string CoreRam() {
    const auto* ram = static_cast<const char*>(retro_get_memory_data(RETRO_MEMORY_SYSTEM_RAM));
    return ram ? std::string(ram, retro_get_memory_size(RETRO_MEMORY_SYSTEM_RAM)) : std::string();
}

// Start pressed now and then past the title, then a mix of moves and buttons that changes
// with the frame, so that each game is in play when it is left.
uint32_t Playing(int frame) {
    if (frame % 40 < 3) return 1u << RETRO_DEVICE_ID_JOYPAD_START;
    const uint32_t moves[] = {RETRO_DEVICE_ID_JOYPAD_RIGHT, RETRO_DEVICE_ID_JOYPAD_UP,
                              RETRO_DEVICE_ID_JOYPAD_A,     RETRO_DEVICE_ID_JOYPAD_LEFT,
                              RETRO_DEVICE_ID_JOYPAD_DOWN,  RETRO_DEVICE_ID_JOYPAD_B};
    return 1u << moves[(frame / 11) % 6];
}

// For each demo game: leave in play, continue, and the console holds the RAM it was left with
// and draws the frame it would have drawn had the player never left. The frame that would
// have come is taken first, then the console is put back where it was and left.
TEST_F(Session, LeavingAndContinuingGivesTheSameRamAndNextFrame) {
    for (const char* name : {"arena", "bricks", "rocks"}) {
        SCOPED_TRACE(name);
        const Game game =
            InstalledGame(name, std::string(SESSION_GAMES_DIR) + "/" + name + "/" + name + ".p32");
        Play(game);
        ASSERT_TRUE(SessionActive());
        RunCoreFrames(400, Playing);

        std::string block(retro_serialize_size(), '\0');
        ASSERT_TRUE(retro_serialize(block.data(), block.size()));
        const std::string ramWhenLeft = CoreRam();
        RunCoreFrames(1, Playing, 400);
        const std::string nextRam = CoreRam(), nextPicture = CorePicture();
        ASSERT_NE(nextRam, ramWhenLeft);  // the game moved on in that frame
        ASSERT_TRUE(retro_unserialize(block.data(), block.size()));

        EndSession();
        GameEnded();
        ASSERT_TRUE(FlushSavedStates());
        StateHeader header;
        ASSERT_TRUE(ReadStateHeader(StatePath(game), header));
        EXPECT_EQ(header.cartridgeSha, util::Sha256File(RomPath(game)));
        EXPECT_EQ(header.blockSize, block.size());

        Ui().toast = {};
        Play(game, true);
        ASSERT_TRUE(SessionActive());
        EXPECT_EQ(Ui().toast.text, "");
        EXPECT_TRUE(CoreRam() == ramWhenLeft);
        RunCoreFrames(1, Playing, 400);
        EXPECT_TRUE(CoreRam() == nextRam);
        EXPECT_TRUE(CorePicture() == nextPicture);
        EndSession();
        GameEnded();
    }
    FlushSavedStates();
}
#endif

// A state the game and BIOS in use did not make, or one that is damaged, is refused: it is
// kept aside, a message says so, and the game starts fresh (and leaving makes a new state).
TEST_F(Session, AStateOfAnotherCartridgeOrDamagedIsKeptAsideAndTheGameStartsFresh) {
    const Game game = InstalledGame("probe", SESSION_PROBE_ROM);
    Play(game);
    RunCoreFrames(30, [](int) { return 0u; });
    EndSession();
    GameEnded();
    ASSERT_TRUE(FlushSavedStates());
    const std::string good = testsupport::ReadBytes(StatePath(game));
    ASSERT_GT(good.size(), 16'000'000u);

    const size_t kHeader = kStateFixedHeaderBytes + kStateThumbnailWidth * kStateThumbnailHeight * 4;
    // Another version of the cartridge: the same program with one byte changed at its end.
    std::string otherVersion = testsupport::ReadBytes(SESSION_PROBE_ROM);
    otherVersion.back() ^= 1;
    struct Case {
        const char* name;
        std::string state;
        std::string cartridge;
    } cases[] = {
        {"another cartridge version", good, otherVersion},
        {"cut short", good.substr(0, good.size() - 100), ""},
        {"not a state", std::string(5000, 'x'), ""},
        {"a block the console refuses", good.substr(0, kHeader) + std::string(good.size() - kHeader, '\0'),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::WriteBytes(
            RomPath(game), c.cartridge.empty() ? testsupport::ReadBytes(SESSION_PROBE_ROM) : c.cartridge);
        testsupport::WriteBytes(StatePath(game), c.state);
        testsupport::RemoveTree(StatePath(game) + ".bad");
        Ui().toast = {};
        testing::internal::CaptureStderr();
        Play(game, true);
        const std::string log = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(SessionActive());
        EXPECT_EQ(Ui().toast.text,
                  "The saved state of probe could not be used, so the game starts from the beginning. It was "
                  "kept as probe.state.bad.");
        EXPECT_NE(log.find("state " + StatePath(game) + " refused"), std::string::npos) << log;
        EXPECT_TRUE(testsupport::ReadBytes(StatePath(game) + ".bad") == c.state);
        EXPECT_FALSE(testsupport::Exists(StatePath(game)));
        EXPECT_TRUE(PlayUntil(0, IsGreen));  // a fresh start: the BIOS logo, then the probe
        EndSession();
        GameEnded();
        ASSERT_TRUE(FlushSavedStates());
        StateHeader header;
        EXPECT_TRUE(ReadStateHeader(StatePath(game), header));  // leaving made a new one
    }
}

// Play time counts frames of play while the window is shown; a stall counts a quarter of a
// second; the game's end adds it to the records with the time it ended.
TEST_F(Session, PlayTimeCountsOnlyWhilePlayingAndShown) {
    const Game game = InstalledGame("probe", SESSION_PROBE_ROM);
    PlayClockTick(100, true);  // no game: nothing is counted
    Play(game);
    ASSERT_TRUE(SessionActive());
    const struct {
        int64_t now;
        bool shown;
        int64_t played;
    } ticks[] = {{1000, true, 0},   {1016, true, 16}, {1033, true, 33},   {1050, false, 33},
                 {9000, false, 33}, {9016, true, 49}, {20000, true, 299}, {20016, true, 315},
                 {20010, true, 315}};  // a clock that went back counts nothing
    for (const auto& tick : ticks) {
        PlayClockTick(tick.now, tick.shown);
        EXPECT_EQ(PlayedMs(), tick.played) << tick.now;
    }
    const int64_t before = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::system_clock::now().time_since_epoch())
                               .count();
    EndSession();
    GameEnded();
    PlayRecords records = ReadPlayRecords();
    ASSERT_EQ(records.count("probe"), 1u);
    EXPECT_EQ(records["probe"].playedMs, 315);
    EXPECT_GE(records["probe"].lastPlayedMs, before);

    Play(game);  // a second game adds to the first, counted afresh
    PlayClockTick(0, true);
    PlayClockTick(100, true);
    EndSession();
    GameEnded();
    EXPECT_EQ(ReadPlayRecords()["probe"].playedMs, 415);
    FlushSavedStates();
}

// The screenshot at the console's resolution is the core's frame pixel for pixel; the one at
// the window's has the window's size with the picture in it. Both go to the pictures folder.
TEST_F(Session, AScreenshotIsTheFrameTheCoreProduced) {
    const std::string pictures = storage.Home() + "/Pictures";
    setenv("XDG_PICTURES_DIR", pictures.c_str(), 1);
    std::string log;
    Start(log);
    ASSERT_TRUE(PlayUntil(kA, IsRed));
    ASSERT_TRUE(PlayUntil(0, IsGreen));
    const uint32_t masks[4] = {};
    SessionFrame(masks, 1, kWindowWidth, kWindowHeight);
    const std::string bottomUp = CorePicture();
    std::string folder = "none yet";
    ASSERT_TRUE(
        TakeScreenshot("probe", kWindowWidth, kWindowHeight, [&](const std::string& f) { folder = f; }));
    RestoreCoreGlState();
    ASSERT_TRUE(testsupport::WaitUntil([&] {
        RunMainThreadTasks();
        return folder != "none yet";
    }));
    unsetenv("XDG_PICTURES_DIR");
    ASSERT_EQ(folder, pictures + "/Tessaron");

    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    ASSERT_EQ(names.size(), 2u);
    if (names[0].size() > names[1].size()) std::swap(names[0], names[1]);  // the console's first
    EXPECT_EQ(names[0].rfind("probe 20", 0), 0u) << names[0];
    EXPECT_EQ(names[1], names[0].substr(0, names[0].size() - 4) + " 1000x700.png");

    const auto load = [&](const std::string& name, int& w, int& h) {
        const std::string bytes = testsupport::ReadBytes(folder + "/" + name);
        int channels = 0;
        stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                                static_cast<int>(bytes.size()), &w, &h, &channels, 4);
        std::string rgba = pixels ? std::string(reinterpret_cast<char*>(pixels), size_t(w) * h * 4) : "";
        stbi_image_free(pixels);
        return rgba;
    };
    int w = 0, h = 0;
    const std::string console = load(names[0], w, h);
    ASSERT_EQ(w, kPictureWidth);
    ASSERT_EQ(h, kPictureHeight);
    std::string expected;
    for (int y = kPictureHeight - 1; y >= 0; --y)
        expected += bottomUp.substr(size_t(y) * kPictureWidth * 4, kPictureWidth * 4);
    for (size_t i = 3; i < expected.size(); i += 4) expected[i] = '\xFF';
    EXPECT_TRUE(console == expected);
    const std::string window = load(names[1], w, h);
    ASSERT_EQ(w, kWindowWidth);
    ASSERT_EQ(h, kWindowHeight);
    const auto at = [&](int x, int y) {
        const char* p = &window[(size_t(y) * w + x) * 4];
        return Rgba{uint8_t(p[0]), uint8_t(p[1]), uint8_t(p[2]), uint8_t(p[3])};
    };
    EXPECT_TRUE(IsGreen(at(500, 350)));
    EXPECT_TRUE(IsBlack(at(500, 10)));  // the bar above the picture
}

TEST(Screenshots, GoToThePicturesFolderAndAreNamedByGameAndTime) {
    testsupport::TempStorage storage;
    const std::string home = storage.Home();
    const char* before = std::getenv("HOME");
    const std::string oldHome = before ? before : "";
    setenv("HOME", home.c_str(), 1);
    unsetenv("XDG_PICTURES_DIR");
    unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(ScreenshotFolder(), util::DataDir("screenshots"));  // no pictures folder anywhere
    std::filesystem::create_directories(home + "/.config");
    testsupport::WriteBytes(home + "/.config/user-dirs.dirs",
                            "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
                            "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
    EXPECT_EQ(ScreenshotFolder(), home + "/Bilder/Tessaron");
    EXPECT_TRUE(std::filesystem::is_directory(home + "/Bilder/Tessaron"));
    testsupport::WriteBytes(home + "/.config/user-dirs.dirs", "XDG_PICTURES_DIR=\"$HOME/\"\n");
    EXPECT_EQ(ScreenshotFolder(), util::DataDir("screenshots"));  // the home folder means none
    setenv("XDG_PICTURES_DIR", (home + "/Shots").c_str(), 1);
    EXPECT_EQ(ScreenshotFolder(), home + "/Shots/Tessaron");
    unsetenv("XDG_PICTURES_DIR");

    setenv("TZ", "UTC", 1);
    tzset();
    EXPECT_EQ(ScreenshotName("arena", 1'797'249'603'000), "arena 2026-12-14 12-00-03");
    unsetenv("TZ");
    tzset();
    setenv("HOME", oldHome.c_str(), 1);
}

#ifdef SESSION_TEST_WITH_APP
// The details keep whether a game's card holds data instead of reading the card in every
// frame; the game's end makes them read it again, once the card the game wrote is on disk.
TEST_F(Session, TheDetailsReadTheCardAgainWhenTheGameEnds) {
    Details() = DetailsState();
    Game game;
    game.id = "probe";
    testsupport::WriteBytes(RomPath(game), testsupport::ReadBytes(SESSION_PROBE_ROM));
    EXPECT_FALSE(CardHoldsData(game));  // no card yet
    PlayGame(game);
    ASSERT_TRUE(SessionActive());
    core::State().console.MemoryCard.WriteAddress(2, 5);  // what a game's store to its card does
    Frame(0);
    EXPECT_FALSE(CardHoldsData(game));
    EndGame();
    EXPECT_TRUE(CardHoldsData(game));
    Details() = DetailsState();
}
#endif

TEST(HostLog, DebugLinesOnlyWithTessaronLog) {
    struct Case {
        bool variable;
        retro_log_level level;
        bool written;
    };
    const Case cases[] = {{false, RETRO_LOG_DEBUG, false},
                          {false, RETRO_LOG_INFO, true},
                          {false, RETRO_LOG_ERROR, true},
                          {true, RETRO_LOG_DEBUG, true},
                          {true, RETRO_LOG_WARN, true}};
    for (const Case& c : cases) {
        if (c.variable) {
            setenv("TESSARON_LOG", "", 1);  // being set is enough
        } else {
            unsetenv("TESSARON_LOG");
        }
        testing::internal::CaptureStderr();
        host::Log(c.level, "%s %d\n", "line", 7);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.written ? "line 7\n" : "")
            << c.variable << " " << c.level;
    }
    unsetenv("TESSARON_LOG");
}

}  // namespace
