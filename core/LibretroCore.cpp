// The exported libretro functions: the console behind the standard core interface.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/CarriedBios.h"
#include "core/CoreLog.h"
#include "core/CoreState.h"
#include "core/GlFunctions.h"
#include "core/Libretro.h"
#include "core/MemoryCardPath.h"
#include "platform/Platform.h"
#include "util/BuildSettings.h"
#include "util/Files.h"
#include "util/ZipReader.h"

using core::CoreLog;
using core::State;

namespace {

// Ports polled for input and described to the frontend; retro_set_environment lists one gamepad
// entry for each of these four.
constexpr unsigned kPorts = 4;
// RAM is a vector of 32-bit words, so its byte size is four times the word count; both the memory
// map and retro_get_memory_size report this figure.
constexpr size_t kRamBytes = size_t{P32::P32Console::RamWords} * 4;
constexpr size_t kMemoryCardBytes = size_t{P32::P32Console::MemoryCardWords} * 4;
// Address at which the memory card appears in the frontend's memory map; RAM is mapped from
// address 0.
constexpr size_t kMemoryCardStart = 0x1000000;
// Core option key: declared with its values in retro_set_environment and read back by
// ReadCoreOption.
const char kFrameSkipKey[] = "pixon32_enable_frameskip";

// Joypad id of each console button, in the console's button order.
constexpr unsigned kJoypadIds[P32::ButtonCount] = {
    RETRO_DEVICE_ID_JOYPAD_LEFT, RETRO_DEVICE_ID_JOYPAD_RIGHT, RETRO_DEVICE_ID_JOYPAD_UP,
    RETRO_DEVICE_ID_JOYPAD_DOWN, RETRO_DEVICE_ID_JOYPAD_START, RETRO_DEVICE_ID_JOYPAD_A,
    RETRO_DEVICE_ID_JOYPAD_B,    RETRO_DEVICE_ID_JOYPAD_X,     RETRO_DEVICE_ID_JOYPAD_Y,
    RETRO_DEVICE_ID_JOYPAD_L,    RETRO_DEVICE_ID_JOYPAD_R};

// One button as the frontend lists it: joypad id and the label shown to the player.
struct Descriptor {
    unsigned id;
    const char* text;
};
// Order in which the frontend lists the buttons, which differs from kJoypadIds: here Up and Down
// come before Right.
constexpr Descriptor kDescriptorOrder[] = {
    {RETRO_DEVICE_ID_JOYPAD_LEFT, "Left"},   {RETRO_DEVICE_ID_JOYPAD_UP, "Up"},
    {RETRO_DEVICE_ID_JOYPAD_DOWN, "Down"},   {RETRO_DEVICE_ID_JOYPAD_RIGHT, "Right"},
    {RETRO_DEVICE_ID_JOYPAD_START, "Start"}, {RETRO_DEVICE_ID_JOYPAD_A, "A"},
    {RETRO_DEVICE_ID_JOYPAD_B, "B"},         {RETRO_DEVICE_ID_JOYPAD_X, "X"},
    {RETRO_DEVICE_ID_JOYPAD_Y, "Y"},         {RETRO_DEVICE_ID_JOYPAD_L, "L"},
    {RETRO_DEVICE_ID_JOYPAD_R, "R"}};

// Gives every port the same eleven labelled buttons, 4 × 11 = 44 entries, followed by one all-zero
// entry.
std::vector<retro_input_descriptor> InputDescriptors() {
    std::vector<retro_input_descriptor> descriptors;
    for (unsigned port = 0; port < kPorts; ++port) {
        for (const Descriptor& d : kDescriptorOrder) {
            descriptors.push_back({port, RETRO_DEVICE_JOYPAD, 0, d.id, d.text});
        }
    }
    // The entry with a null description marks the end of the list for the frontend.
    descriptors.push_back({0, 0, 0, 0, nullptr});
    return descriptors;
}

// Called by the frontend with its audio buffer state; retro_run decides from audioActive and
// audioUnderrunLikely whether to run a frame without drawing.
void StoreAudioBufferStatus(bool active, unsigned occupancy, bool underrunLikely) {
    core::CoreState& state = State();
    state.audioActive = active;
    state.audioOccupancy = occupancy;
    state.audioUnderrunLikely = underrunLikely;
}

void ClearAudioBufferStatus() {
    StoreAudioBufferStatus(false, 0, false);
}

// If the frontend cannot answer, or the option has no value, the earlier setting stays as it was.
// Enabling registers the buffer status callback, and disabling unregisters it.
void ReadCoreOption() {
    core::CoreState& state = State();
    retro_variable variable{kFrameSkipKey, nullptr};
    if (!state.Environment(RETRO_ENVIRONMENT_GET_VARIABLE, &variable) || !variable.value) return;
    state.frameSkipEnabled = std::strcmp(variable.value, "Enabled") == 0;
    CoreLog(std::string("Automatic frame skip ") + (state.frameSkipEnabled ? "enabled" : "disabled"));
    if (!state.frameSkipEnabled) {
        // A null callback asks the frontend to stop reporting buffer status.
        state.Environment(RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK, nullptr);
        return;
    }
    retro_audio_buffer_status_callback callback{StoreAudioBufferStatus};
    if (!state.Environment(RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK, &callback)) {
        CoreLog(
            "Automatic frame skip has been disabled because frontend does not support audio buffer status "
            "monitoring.");
        // frameSkipEnabled stays true here, but audioActive is now false, so the skip condition in
        // retro_run never holds.
        ClearAudioBufferStatus();
    }
}

// Hands the frontend an empty map; this is called before the buffers it was given are replaced or
// freed (context reset, context destroy, unload).
void ClearMemoryMaps() {
    retro_memory_map map{nullptr, 0};
    State().Environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map);
}

// Maps zero, one or two regions: RAM from address 0, flagged as system RAM, and the card at
// kMemoryCardStart with no flags. The descriptors live in the state, so the pointer passed to the
// frontend is still valid after this returns.
void SetMemoryMaps() {
    core::CoreState& state = State();
    P32::P32Console& console = state.console;
    // Starting from zero on each call stops a repeated call from appending past the earlier
    // descriptors.
    state.memoryDescriptorCount = 0;
    if (!console.RAM.Memory.empty()) {
        state.memoryDescriptors[state.memoryDescriptorCount++] = {
            RETRO_MEMDESC_SYSTEM_RAM, console.RAM.Memory.data(), 0, 0, 0, 0, kRamBytes, nullptr};
    }
    if (console.IsMemoryCardLoaded()) {
        state.memoryDescriptors[state.memoryDescriptorCount++] = {
            0, console.MemoryCard.Memory.data(), 0, kMemoryCardStart, 0, 0, kMemoryCardBytes, nullptr};
    }
    retro_memory_map map{state.memoryDescriptors, state.memoryDescriptorCount};
    state.Environment(RETRO_ENVIRONMENT_SET_MEMORY_MAPS, &map);
}

// Returns an empty string when the frontend does not answer or answers with null; callers read an
// empty string as "no folder".
std::string FolderFromFrontend(unsigned command) {
    const char* folder = nullptr;
    if (!State().Environment(command, &folder) || !folder) return "";
    return folder;
}

// Routes the console's drawing calls to the renderer. The hooks that set state skip the call when
// the renderer already holds that value, which is why retro_unserialize calls the renderer
// directly.
void ConnectConsole() {
    core::CoreState& state = State();
    core::CoreRenderer& renderer = state.renderer;
    P32::P32RendererHooks hooks;
    hooks.ClearScreen = [&renderer](uint32_t color) { renderer.ClearScreen(color); };
    hooks.DrawQuad = [&renderer](const float* vertices) { renderer.AddQuad(vertices); };
    hooks.SetMultiplyColor = [&renderer](uint32_t color) {
        if (color != renderer.CurrentMultiplyColor()) renderer.SetMultiplyColor(color);
    };
    hooks.SetBlendMode = [&renderer](uint32_t mode) {
        if (mode != renderer.CurrentBlendMode()) renderer.SetBlendMode(mode);
    };
    hooks.SelectTexture = [&renderer](int32_t texture) {
        if (texture != renderer.CurrentTexture()) renderer.SelectTexture(texture);
    };
    hooks.LoadTexture = [&renderer](int32_t texture, const uint8_t* pixels) {
        renderer.LoadTexture(texture, pixels);
    };
    hooks.UnloadTexture = [&renderer](int32_t texture) { renderer.ReleaseTexture(texture); };
    // Releases every cartridge texture id from 0 to kCartridgeTextures - 1, whether or not it was
    // loaded.
    hooks.UnloadAllCartridgeTextures = [&renderer]() {
        for (int32_t texture = 0; texture < core::CoreRenderer::kCartridgeTextures; ++texture) {
            renderer.ReleaseTexture(texture);
        }
    };
    state.console.SetRendererHooks(hooks);
    state.console.SetLogFunction([](const std::string& text) { CoreLog(text); });
    state.console.SetFailureFunction([](const std::string& text) { core::CoreFail(text); });
}

// tm_year counts years from 1900, so 1900 is added back to get the calendar year; tm_yday counts
// days from 0 on January 1.
void PassLocalTime() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    State().console.SetDate(local.tm_year + 1900, local.tm_yday);
    State().console.SetTime(local.tm_hour, local.tm_min, local.tm_sec);
}

// True only when the file can be opened for binary reading.
bool CanOpen(const std::string& path) {
    return std::ifstream(path, std::ios::binary).is_open();
}

// A BIOS file in the frontend's system folder takes precedence; otherwise the BIOS image built
// into the core is loaded.
void LoadBios() {
    P32::P32Console& console = State().console;
    std::string folder = FolderFromFrontend(RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY);
    std::string path = folder + "/Pixon32Bios.p32";
    // Checking the folder first keeps an unanswered query from trying "/Pixon32Bios.p32" at the
    // filesystem root.
    if (!folder.empty() && CanOpen(path)) {
        console.LoadBiosFile(path);
        return;
    }
    CoreLog("Loading embedded bios");
    size_t size = 0;
    const unsigned char* image = CarriedBios(&size);
    P32::P32MemoryStream stream(image, size);
    console.LoadBiosFromStream(stream);
}

// The header is checked from the first inflated bytes, so a zip that does not hold a
// cartridge costs one piece of memory, not the size it claims.
void LoadZippedCartridge(const std::string& path) {
    P32::P32Console& console = State().console;
    CoreLog("Loading zipped cartridge: " + path);
    std::string error;
    std::vector<uint8_t> bytes;
    uint64_t size = 0;
    // Reads at most HeaderBytes of inflated data into bytes and reports in size the size the
    // archive claims; the header check then runs on these bytes before the whole file is inflated.
    if (!util::ReadZipCartridgeStart(path, P32::RomLimits::HeaderBytes, bytes, size, error)) {
        throw std::runtime_error("Cannot read zipped cartridge: " + error);
    }
    bytes.resize(P32::RomLimits::HeaderBytes, 0);  // a shorter one fails the size check
    console.CheckCartridgeHeader(bytes.data(), size);
    if (!util::ReadZipCartridge(path, bytes, error)) {
        throw std::runtime_error("Cannot read zipped cartridge: " + error);
    }
    P32::P32MemoryStream stream(bytes.data(), bytes.size());
    // The earlier cartridge goes only after the new one has been fully read and its header
    // accepted.
    console.UnloadCartridge();
    console.LoadCartridgeFromStream(stream);
    CoreLog("Finished loading zipped cartridge");
}

// A cartridge that fails to load leaves nothing of itself behind: what the console took of
// it goes, and the freed memory goes back to the system.
void LoadCartridge(const std::string& path) {
    try {
        // The suffix test is case-sensitive and needs a name before the suffix: "game.zip" goes
        // through the zip reader, while "GAME.ZIP" and ".zip" go to LoadCartridgeFile.
        if (path.size() > 4 && path.compare(path.size() - 4, 4, ".zip") == 0) {
            LoadZippedCartridge(path);
        } else {
            State().console.LoadCartridgeFile(path);
        }
    } catch (const std::exception&) {
        State().console.UnloadCartridge();
        platform::ReleaseFreeMemory();
        throw;
    }
}

// A sentence for the player, over the game; the frontend keeps no copy of the text.
void TellPlayer(const std::string& text) {
    // Stored in the state so the pointer given to the frontend stays valid after this returns; the
    // next notice replaces it.
    std::string& notice = State().playerNotice;
    notice = text;
    // 300 is the number of frames the frontend keeps the message on screen.
    retro_message message{notice.c_str(), 300};
    State().Environment(RETRO_ENVIRONMENT_SET_MESSAGE, &message);
}

// A card that cannot be read (cut short, overwritten, a folder) is kept aside under a ".bad"
// name of its own (an earlier one is never replaced; the oldest go beyond a few) and a fresh
// card started, so the game saves again and the player hears once what happened.
void LoadMemoryCard() {
    core::CoreState& state = State();
    const std::string& path = state.memoryCardPath;
    try {
        // A missing card file is created first, so a game's first run starts with an empty card
        // instead of an error.
        if (!CanOpen(path)) state.console.CreateMemoryCard(path);
        state.console.LoadMemoryCard(path);
        return;
    } catch (const std::exception& failure) {
        CoreLog(std::string("ERROR: ") + failure.what());
    }
    const std::string aside = util::NextAsideName(path, ".bad");
    // If the rename fails, no fresh card is made; ContextReset logs the exception, and
    // SetMemoryMaps is skipped because the map was cleared at the start.
    if (!util::RenameFile(path, aside)) {
        throw std::runtime_error("Cannot keep the unreadable memory card as " + aside);
    }
    CoreLog("Unreadable memory card kept as " + aside);
    util::PruneAside(path, ".bad", util::kAsideCopies);
    state.console.CreateMemoryCard(path);
    state.console.LoadMemoryCard(path);
    // Only the file name after the last '/' is shown to the player, not the whole path.
    const size_t slash = aside.find_last_of('/');
    TellPlayer("The memory card could not be read. It was kept as " +
               (slash == std::string::npos ? aside : aside.substr(slash + 1)) +
               " and a new card was started.");
}

// Runs whenever the frontend creates a GL context, including again after ContextDestroy, so it
// rebuilds everything: renderer, hooks, clock, BIOS, cartridge, card and memory map. Each stage's
// exception is logged here.
void ContextReset() {
    core::CoreState& state = State();
    CoreLog("Received signal: Reset context");
    core::GlFunctions gl;
    std::string missing;
    // When a function cannot be found, Load writes its name into missing.
    bool glComplete = gl.Load(state.hwRender.get_proc_address, missing);
    ClearMemoryMaps();
    // Failures are caught here: an exception must not unwind into the frontend.
    try {
        if (!glComplete) core::CoreFail("Cannot find OpenGL function " + missing);
        state.renderer.Initialize(gl, state.hwRender.get_current_framebuffer);
    } catch (const std::exception& failure) {
        CoreLog(std::string("ERROR: ") + failure.what());
    }
    // The hooks and the rest are still set up when renderer initialisation has failed.
    ConnectConsole();
    PassLocalTime();
    try {
        LoadBios();
        if (!state.gamePath.empty()) {
            try {
                // When the cartridge fails, the rethrow skips LoadMemoryCard and SetMemoryMaps,
                // and the outer catch logs the error.
                LoadCartridge(state.gamePath);
            } catch (const std::exception& failure) {
                // Without this the player sees the BIOS's "no cartridge" screen and nothing more.
                TellPlayer(std::string("The game could not be loaded: ") + failure.what() + ".");
                throw;
            }
            // A card is loaded only with a game; without one, retro_load_game has left
            // memoryCardPath empty.
            LoadMemoryCard();
        }
        // Mapping comes last, once RAM and the card buffers are in place.
        SetMemoryMaps();
    } catch (const std::exception& failure) {
        CoreLog(std::string("ERROR: ") + failure.what());
    }
}

// The memory map is cleared before the cartridge and BIOS go, so the frontend holds no pointers
// into freed memory; the renderer goes last, while the context still exists.
void ContextDestroy() {
    core::CoreState& state = State();
    CoreLog("Received signal: Destroy context");
    ClearMemoryMaps();
    state.console.UnloadCartridge();
    state.console.UnloadBios();
    state.renderer.Destroy();
}

// A memory card that cannot be saved must not stop the game: the card stays marked
// modified and the next frame tries again.
void RunConsoleFrame() {
    try {
        State().console.RunNextFrame();
    } catch (const std::exception& failure) {
        CoreLog(std::string("ERROR: ") + failure.what());
    }
}

// The card writer reports a failed write after the frame that handed the card over: the
// card is marked modified again, so the end of this frame saves it again.
// The player hears once when saving starts to fail (a full disk), and once when it works again.
void TakeCardWriteFailure() {
    core::CoreState& state = State();
    if (!state.cardWriter.TakeFailure()) {
        // Recovery is announced only when no failure is pending and the writer has written
        // everything it was given, so a card still queued does not count as saved.
        if (state.cardSavesFailing && state.cardWriter.AllWritten()) {
            state.cardSavesFailing = false;
            TellPlayer("The memory card is saved again.");
        }
        return;
    }
    CoreLog("ERROR: Cannot save memory card file");
    state.console.MarkMemoryCardUnsaved();
    if (!state.cardSavesFailing) {
        state.cardSavesFailing = true;
        TellPlayer(
            "The memory card could not be saved. Is the disk full? The game goes on and saving is tried "
            "again.");
    }
}

// Returns once the card is on disk and the writer's thread has ended: a frontend may unload
// the core's library after the game.
void StopCardWriter() {
    // Called from both retro_unload_game and retro_deinit.
    if (!State().cardWriter.Stop()) CoreLog("ERROR: Cannot save memory card file");
}

}  // namespace

RETRO_API unsigned retro_api_version(void) {
    return RETRO_API_VERSION;
}

// The callback is stored first because every state.Environment call below goes through it.
RETRO_API void retro_set_environment(retro_environment_t environment) {
    core::CoreState& state = State();
    state.environment = environment;

    bool supportNoGame = true;
    // Lets the frontend start the core without content; retro_load_game then has no path, and the
    // BIOS runs alone.
    state.Environment(RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME, &supportNoGame);

    // The static arrays keep their storage after this call returns; the const_cast is needed only
    // because the environment call takes a non-const pointer.
    static const std::vector<retro_input_descriptor> descriptors = InputDescriptors();
    state.Environment(RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS,
                      const_cast<retro_input_descriptor*>(descriptors.data()));

    static const retro_controller_description gamepad[] = {{"Pixon32 Gamepad", RETRO_DEVICE_JOYPAD}};
    // One gamepad type for each of the four ports, then a null entry ending the list.
    static const retro_controller_info controllers[] = {
        {gamepad, 1}, {gamepad, 1}, {gamepad, 1}, {gamepad, 1}, {nullptr, 0}};
    state.Environment(RETRO_ENVIRONMENT_SET_CONTROLLER_INFO, const_cast<retro_controller_info*>(controllers));

    // In the libretro option format the first value listed, Disabled, is the default.
    static const retro_variable variables[] = {{kFrameSkipKey, "Automatic frame skip; Disabled|Enabled"},
                                               {nullptr, nullptr}};
    state.Environment(RETRO_ENVIRONMENT_SET_VARIABLES, const_cast<retro_variable*>(variables));

    retro_log_callback log{nullptr};
    if (state.Environment(RETRO_ENVIRONMENT_GET_LOG_INTERFACE, &log)) {
        core::SetFrontendLog(log.log);
    }
}

RETRO_API void retro_set_video_refresh(retro_video_refresh_t callback) {
    State().videoRefresh = callback;
}
RETRO_API void retro_set_audio_sample(retro_audio_sample_t callback) {
    State().audioSample = callback;
}
RETRO_API void retro_set_audio_sample_batch(retro_audio_sample_batch_t callback) {
    State().audioSampleBatch = callback;
}
RETRO_API void retro_set_input_poll(retro_input_poll_t callback) {
    State().inputPoll = callback;
}
RETRO_API void retro_set_input_state(retro_input_state_t callback) {
    State().inputState = callback;
}

RETRO_API void retro_init(void) {
    CoreLog("Received signal: Init");
}
RETRO_API void retro_deinit(void) {
    CoreLog("Received signal: Deinit");
    StopCardWriter();
}

// need_fullpath is true because cartridges are loaded from game->path (a file or a zip), never
// from data in memory.
RETRO_API void retro_get_system_info(struct retro_system_info* info) {
    *info = {"Pixon32", util::build::kVersion, "p32|P32", true, false};
}

RETRO_API void retro_get_system_av_info(struct retro_system_av_info* info) {
    constexpr unsigned width = P32::Screen::Width, height = P32::Screen::Height;
    // The base and maximum sizes are equal, so the screen never changes size; an aspect ratio of 0
    // tells the frontend to use width/height.
    info->geometry = {width, height, width, height, 0.0f};
    info->timing = {P32::Timing::FramesPerSecond, P32::Timing::SampleRate};
}

RETRO_API void retro_set_controller_port_device(unsigned port, unsigned device) {
    // Any device other than a joypad, including none, disconnects the port, and retro_run then
    // stops polling it.
    State().console.SetGamepadConnected(port, device == RETRO_DEVICE_JOYPAD);
}

RETRO_API void retro_reset(void) {
    CoreLog("Received signal: Reset");
    State().console.Reset();
}

// Each call handles option changes and card write failures, then runs one console frame, and
// always hands over that frame's audio. Audio is delivered even on a skipped frame, which is how
// frame skip lets the buffer catch up.
RETRO_API void retro_run(void) {
    core::CoreState& state = State();
    P32::P32Console& console = state.console;
    bool updated = false;
    if (state.Environment(RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE, &updated) && updated) ReadCoreOption();
    TakeCardWriteFailure();

    // Skipped frame: the console runs, but input is not polled (buttons keep their last state) and
    // nothing is drawn or presented.
    if (state.frameSkipEnabled && state.audioActive && state.audioUnderrunLikely) {
        RunConsoleFrame();
    } else {
        if (state.inputPoll) state.inputPoll();
        for (unsigned port = 0; port < kPorts; ++port) {
            // A null input callback leaves every button as it was.
            if (!console.IsGamepadConnected(port) || !state.inputState) continue;
            for (unsigned button = 0; button < P32::ButtonCount; ++button) {
                bool pressed = state.inputState(port, RETRO_DEVICE_JOYPAD, 0, kJoypadIds[button]) != 0;
                console.SetGamepadButton(port, button, pressed);
            }
        }
        // The frame starts before the power comes on, so the power-on clear lands in it.
        state.renderer.StartFrame();
        // Power comes on at the first run after loading; retro_unload_game turns it off.
        if (!console.IsPowered()) console.SetPower(true);
        RunConsoleFrame();
        state.renderer.FinishFrame();
        if (state.videoRefresh)
            state.videoRefresh(RETRO_HW_FRAME_BUFFER_VALID, P32::Screen::Width, P32::Screen::Height, 0);
    }

    // The samples are copied into the state's buffer, and AudioFrameCount frames from it are
    // passed to the frontend.
    std::memcpy(state.audioBuffer, console.AudioSamples(), sizeof state.audioBuffer);
    if (state.audioSampleBatch) state.audioSampleBatch(state.audioBuffer, P32::P32Console::AudioFrameCount);
}

// Cheats are accepted and ignored.
RETRO_API void retro_cheat_reset(void) {}
RETRO_API void retro_cheat_set(unsigned, bool, const char*) {}

// Only prepares the session: the BIOS and cartridge are loaded later, in ContextReset, so a broken
// game still returns true here and is reported to the player on screen.
RETRO_API bool retro_load_game(const struct retro_game_info* game) {
    core::CoreState& state = State();
    CoreLog("Received signal: Load game");
    ReadCoreOption();

    // The save-state block is written in the host's byte order, so states cannot be moved between
    // hosts of different endianness.
    unsigned quirks = RETRO_SERIALIZATION_QUIRK_ENDIAN_DEPENDENT;
    state.Environment(RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS, &quirks);

    retro_pixel_format format = RETRO_PIXEL_FORMAT_XRGB8888;
    if (!state.Environment(RETRO_ENVIRONMENT_SET_PIXEL_FORMAT, &format)) {
        CoreLog("ERROR: XRGB8888 is not supported.");
        return false;
    }

    CoreLog("Received signal: Init HW context");
    state.hwRender = {};
    state.hwRender.context_type = RETRO_HW_CONTEXT_OPENGL_CORE;
    state.hwRender.context_reset = ContextReset;
    state.hwRender.context_destroy = ContextDestroy;
    state.hwRender.depth = false;
    state.hwRender.stencil = false;
    // The renderer's frame has its origin at the bottom left, as OpenGL's does.
    state.hwRender.bottom_left_origin = true;
    state.hwRender.version_major = 3;
    state.hwRender.version_minor = 0;
    if (!state.Environment(RETRO_ENVIRONMENT_SET_HW_RENDER, &state.hwRender)) {
        CoreLog("ERROR: HW Context could not be initialized");
        return false;
    }

    // Game "C:\games\x.p32" with no save folder: the folder becomes "C:\games", and the card
    // becomes "C:/games/x.memc"; a bare "x.p32" gives "./x.memc".
    if (game && game->path) {
        state.gamePath = game->path;
        CoreLog("Core loaded with game: " + state.gamePath);
        std::string saveFolder = FolderFromFrontend(RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY);
        if (saveFolder.empty()) {
            // Without a save folder the card stays next to the game.
            std::string path = state.gamePath;
            size_t slash = path.find_last_of("/\\");
            saveFolder = slash == std::string::npos ? "." : path.substr(0, slash);
        }
        state.memoryCardPath = core::MemoryCardPath(saveFolder, state.gamePath);
    } else {
        CoreLog("Core loaded with no game");
        state.gamePath.clear();
        state.memoryCardPath.clear();
    }

    // Achievements are offered only when a game is loaded.
    bool achievements = !state.gamePath.empty();
    state.Environment(RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS, &achievements);
    return true;
}

// Special loads are not supported.
RETRO_API bool retro_load_game_special(unsigned, const struct retro_game_info*, size_t) {
    return false;
}

// Power goes off and the map is cleared before the cartridge and card are unloaded; unloading the
// card saves it if modified, and the writer is stopped last so that write reaches the disk.
RETRO_API void retro_unload_game(void) {
    core::CoreState& state = State();
    CoreLog("Received signal: Unload game");
    state.console.SetPower(false);
    ClearMemoryMaps();
    state.console.UnloadCartridge();
    // Saving a modified card can fail here too; the frontend must not see the exception.
    try {
        state.console.UnloadMemoryCard();
    } catch (const std::exception& failure) {
        CoreLog(std::string("ERROR: ") + failure.what());
    }
    StopCardWriter();
}

RETRO_API unsigned retro_get_region(void) {
    // The region is fixed.
    return RETRO_REGION_NTSC;
}

RETRO_API void* retro_get_memory_data(unsigned id) {
    std::vector<uint32_t>& ram = State().console.RAM.Memory;
    // Null for any id other than system RAM, and while no RAM is allocated.
    if (id != RETRO_MEMORY_SYSTEM_RAM || ram.empty()) return nullptr;
    return ram.data();
}

RETRO_API size_t retro_get_memory_size(unsigned id) {
    // A fixed byte size for system RAM and 0 for every other id.
    return id == RETRO_MEMORY_SYSTEM_RAM ? kRamBytes : 0;
}
