/*
 * Hosts a libretro core inside the launcher's window. StartSession prepares the folders, the BIOS
 * copy and the hashes, installs the host callbacks, loads the cartridge, builds the 640 x 360
 * render target and opens queued audio. SessionFrame feeds the input masks, runs the paced number
 * of core frames and blits the picture. EndSession optionally leaves a state and tears everything
 * down. Per-game state lives in the current context's RunningGame, reached through Running(). The
 * core's GL bindings are saved after each picture and restored by RestoreCoreGlState, because the
 * launcher draws in between. States are written through one static BackgroundWriter.
 */
#include "session/SessionHost.h"

#include <SDL2/SDL.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "console/P32Console.h"
#include "core/BackgroundWriter.h"
#include "core/CarriedBios.h"
#include "platform/GlApi.h"
#include "session/HostCallbacks.h"
#include "session/Pacing.h"
#include "util/Encoding.h"
#include "util/Files.h"
#include "util/ProgramFiles.h"

namespace {

// AudioSampleBatch's count is in frames, so 512 frames queue 2048 bytes.
constexpr int kAudioFrameBytes = 4;  // 16-bit stereo
// The cap counts lines over the whole run, across games.
constexpr int kDiagnosticLines = 3;

RunningGame& Running() {
    return CurrentSession().game;
}

// Records the port's state as well as telling the core, so UpdatePorts calls the core only on a
// change.
void SetPort(int port, bool connected) {
    CurrentCore().setControllerPortDevice(port, connected ? RETRO_DEVICE_JOYPAD : 0);
    Running().portConnected[port] = connected;
    fprintf(stderr, "gamepad %d %s\n", port + 1, connected ? "connected" : "disconnected");
}

void UpdatePorts(uint32_t connectedPorts) {
    // Port 0 is kept connected regardless of connectedPorts; bit 0 is never read.
    if (!Running().portConnected[0]) SetPort(0, true);
    for (int port = 1; port < kPorts; ++port) {
        // Bit n of connectedPorts is port n: 0b0110 connects ports 1 and 2 and disconnects port 3.
        const bool wanted = connectedPorts & (1u << port);
        if (wanted != Running().portConnected[port]) SetPort(port, wanted);
    }
}

bool LoadsAsBios(const std::string& path) {
    try {
        // Test-loads the file into a throwaway console; any std::exception counts as not a BIOS.
        P32::P32Console console;
        console.LoadBiosFile(path);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// A copy that does not load (cut short, overwritten) would give every game a black screen,
// so it is replaced; a working BIOS the user put there is kept.
void CopyBiosIntoSystemFolder() {
    const std::string copy = Running().systemFolder + "/Pixon32Bios.p32";
    // An empty or missing copy is simply overwritten; only a non-empty one is test-loaded.
    if (util::FileSize(copy) > 0) {
        if (LoadsAsBios(copy)) return;
        fprintf(stderr, "BIOS copy %s does not load; replacing it from the program folder\n", copy.c_str());
    }
    std::vector<uint8_t> bios;
    if (util::ReadFile(util::ProgramFile("Pixon32Bios.p32"), bios) && !bios.empty() &&
        util::WriteFile(copy, bios.data(), bios.size())) {
        return;
    }
    // Without a BIOS next to the program the core falls back to the one it carries, once the
    // damaged copy is out of its way.
    if (util::FileSize(copy) >= 0 && util::RenameFile(copy, copy + ".bad"))
        fprintf(stderr, "BIOS copy %s moved aside as %s.bad\n", copy.c_str(), copy.c_str());
}

// The core's message over the game, until it expires; the UI draws it.
void DrawNotice() {
    const GameNotice& notice = Running().notice;
    // SDL_TICKS_PASSED compares wrapping tick counts, so expiry still works across a wrap of
    // SDL_GetTicks.
    if (notice.text.empty() || SDL_TICKS_PASSED(SDL_GetTicks(), notice.expiry)) return;
    if (const WindowUi& ui = CurrentSession().windowUi; ui.drawNotice) ui.drawNotice(notice);
}

void CreateRenderTarget() {
    glGenTextures(1, &Running().texture);
    glBindTexture(GL_TEXTURE_2D, Running().texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kPictureWidth, kPictureHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    // Nearest filtering without mipmaps leaves level 0 as the only level needed, so the texture is
    // complete for sampling.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl::GenFramebuffers(1, &Running().framebuffer);
    gl::BindFramebuffer(GL_FRAMEBUFFER, Running().framebuffer);
    // The texture is the framebuffer's only attachment, with no depth or stencil buffer.
    gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, Running().texture, 0);
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void OpenAudio(int sampleRate) {
    SDL_AudioSpec wanted{};
    wanted.freq = sampleRate;
    wanted.format = AUDIO_S16LSB;
    wanted.channels = 2;
    wanted.samples = 1024;
    wanted.callback = nullptr;  // the core's audio callbacks fill the queue
    SDL_AudioSpec obtained{};
    // With allowed changes 0, SDL converts from the wanted spec, so the queue always takes S16
    // stereo at sampleRate.
    Running().audio = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    // A failed open leaves audio at 0, and the audio callbacks then drop every sample.
    if (Running().audio) SDL_PauseAudioDevice(Running().audio, 0);
}

void WriteDiagnosticLine() {
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    gl::BindFramebuffer(GL_FRAMEBUFFER, Running().framebuffer);
    const GLenum status = gl::CheckFramebufferStatus(GL_FRAMEBUFFER);
    uint8_t pixel[4] = {};
    // Reads the centre pixel (320, 180) of the core's framebuffer, showing whether the core drew
    // anything there.
    glReadPixels(kPictureWidth / 2, kPictureHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    const GLenum error = glGetError();
    gl::BindFramebuffer(GL_FRAMEBUFFER, previous);
    fprintf(stderr, "frame %d: fbo %u status 0x%x bound %d, center pixel %d %d %d %d, gl error 0x%x\n",
            Running().diagnosticFrames, Running().framebuffer, status, previous, pixel[0], pixel[1], pixel[2],
            pixel[3], error);
    // Counted per run, not per game, so at most three lines are written in all.
    ++CurrentSession().diagnosticLinesWritten;
}

void CountDiagnosticFrame() {
    if (CurrentSession().diagnosticLinesWritten >= kDiagnosticLines) return;
    const int frame = ++Running().diagnosticFrames;
    // Frames 1, 61 and 121 count display frames that ran the core; at 60 fps these are the start,
    // one second in and two seconds in.
    if (frame == 1 || frame == 61 || frame == 121) WriteDiagnosticLine();
}

void SaveCoreGlState() {
    CoreGlState& s = Running().saved;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
    // Unit 0 is made active so its binding can be read; RestoreCoreGlState reactivates the saved
    // unit.
    gl::ActiveTexture(GL_TEXTURE0);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &s.texture0);
    glGetIntegerv(GL_VIEWPORT, s.viewport);
    glGetIntegerv(GL_BLEND_SRC_RGB, &s.blendSrcRgb);
    glGetIntegerv(GL_BLEND_DST_RGB, &s.blendDstRgb);
    glGetIntegerv(GL_BLEND_SRC_ALPHA, &s.blendSrcAlpha);
    glGetIntegerv(GL_BLEND_DST_ALPHA, &s.blendDstAlpha);
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &s.framebuffer);
    glGetIntegerv(GL_UNPACK_ALIGNMENT, &s.unpackAlignment);
    s.blend = glIsEnabled(GL_BLEND);
    s.scissor = glIsEnabled(GL_SCISSOR_TEST);
    s.depth = glIsEnabled(GL_DEPTH_TEST);
}

void SetEnabled(GLenum capability, GLboolean enabled) {
    if (enabled) {
        glEnable(capability);
    } else {
        glDisable(capability);
    }
}

// The BIOS the core will load: the system folder's copy when it can be read, else the one it
// carries.
std::string BiosSha() {
    const std::string copy = Running().systemFolder + "/Pixon32Bios.p32";
    // A readable copy is hashed from disk. Otherwise the carried BIOS's bytes are hashed, or the
    // result is empty when none is carried.
    if (FILE* file = util::OpenFile(copy, "rb")) {
        fclose(file);
        return util::Sha256File(copy);
    }
    size_t size = 0;
    const unsigned char* carried = CarriedBios(&size);
    return carried ? util::Sha256Hex(carried, static_cast<int>(size)) : std::string();
}

core::BackgroundWriter& StateWriter() {
    // One writer for the program's lifetime, shared by LeaveState, ResumeSavedState and
    // FlushSavedStates.
    static core::BackgroundWriter writer;
    return writer;
}

int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The core's last picture, shrunk by averaging 4 x 4 pixels, top row first.
std::vector<uint8_t> Thumbnail() {
    std::vector<uint8_t> picture(size_t{kPictureWidth} * kPictureHeight * 4);
    GLint previous = 0;
    glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &previous);
    GLint alignment = 4;
    glGetIntegerv(GL_PACK_ALIGNMENT, &alignment);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    gl::BindFramebuffer(GL_READ_FRAMEBUFFER, Running().framebuffer);
    glReadPixels(0, 0, kPictureWidth, kPictureHeight, GL_RGBA, GL_UNSIGNED_BYTE, picture.data());
    gl::BindFramebuffer(GL_READ_FRAMEBUFFER, previous);
    glPixelStorei(GL_PACK_ALIGNMENT, alignment);

    // One step serves both axes. With a step of 4, thumbnail pixel (tx, ty) averages the 16 pixels
    // from column 4tx and picture row 4ty, each sum divided by 16.
    constexpr int kStep = kPictureWidth / kStateThumbnailWidth;
    std::vector<uint8_t> thumbnail(size_t{kStateThumbnailWidth} * kStateThumbnailHeight * 4);
    for (int ty = 0; ty < kStateThumbnailHeight; ++ty) {
        for (int tx = 0; tx < kStateThumbnailWidth; ++tx) {
            unsigned sum[3] = {};
            for (int dy = 0; dy < kStep; ++dy) {
                // The framebuffer's first row is the picture's bottom.
                const int y = kPictureHeight - 1 - (ty * kStep + dy);
                for (int dx = 0; dx < kStep; ++dx) {
                    const uint8_t* p = &picture[(size_t(y) * kPictureWidth + tx * kStep + dx) * 4];
                    for (int c = 0; c < 3; ++c) sum[c] += p[c];
                }
            }
            uint8_t* out = &thumbnail[(size_t(ty) * kStateThumbnailWidth + tx) * 4];
            for (int c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>(sum[c] / (kStep * kStep));
            // Alpha is set opaque rather than averaged.
            out[3] = 255;
        }
    }
    return thumbnail;
}

// Serializes the console into a state file's image and hands it to the writer; the main
// thread pays for the walk over the console, not for the disk.
void LeaveState() {
    const CoreApi& core = CurrentCore();
    SessionContext& session = CurrentSession();
    // Cleared first so that a skipped or failed serialize leaves no record of a left state.
    session.leftStateId.clear();
    if (!core.serializeSize || !core.serialize) return;
    StateHeader header;
    header.biosSha = Running().biosSha;
    header.cartridgeSha = Running().cartridgeSha;
    header.savedMs = NowMs();
    header.thumbnailWidth = kStateThumbnailWidth;
    header.thumbnailHeight = kStateThumbnailHeight;
    header.thumbnail = Thumbnail();
    // The image is sized from this header, and serialize writes blockSize bytes just past
    // StateHeaderBytes.
    header.blockSize = core.serializeSize();
    std::vector<uint8_t> image = StateFileImage(header);
    if (!core.serialize(image.data() + StateHeaderBytes(header), header.blockSize)) {
        fprintf(stderr, "the state of %s could not be taken\n", Running().cartridgePath.c_str());
        return;
    }
    StateWriter().Write(Running().statePath, std::move(image));
    // The header kept in memory carries no block, so its blockSize is set to 0 to match.
    header.blockSize = 0;
    session.leftState = std::move(header);
    // currentGameId is still set here, because EndSession runs before GameEnded clears it.
    session.leftStateId = session.currentGameId;
}

// The console switches itself on, clearing its RAM and registers, in the first frame it runs;
// a state put in before that would be wiped. One frame runs first, and its sound (the BIOS
// starting) is not played.
void PowerOnQuietly() {
    CurrentCore().run();
    // Sound queued by the power-on frame is dropped; audio 0 means no device was opened.
    if (Running().audio) SDL_ClearQueuedAudio(Running().audio);
}

bool AudioQueueHasRoom() {
    // Above host::kAudioQueueLimit queued bytes, each incoming call's samples are dropped, so the
    // queue stays near the limit.
    return Running().audio && SDL_GetQueuedAudioSize(Running().audio) <= host::kAudioQueueLimit;
}

}  // namespace

namespace host {

bool Environment(unsigned command, void* data) {
    switch (command) {
        case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
            *static_cast<const char**>(data) = Running().systemFolder.c_str();
            return true;
        case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
            *static_cast<const char**>(data) = Running().saveFolder.c_str();
            return true;
        case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
            // Only XRGB8888 is accepted; any other format is refused.
            return *static_cast<const retro_pixel_format*>(data) == RETRO_PIXEL_FORMAT_XRGB8888;
        case RETRO_ENVIRONMENT_SET_HW_RENDER: {
            auto* request = static_cast<retro_hw_render_callback*>(data);
            // Only OpenGL contexts are accepted; the core then gets its target through
            // CurrentFramebuffer and GL functions through GetProcAddress.
            if (request->context_type != RETRO_HW_CONTEXT_OPENGL &&
                request->context_type != RETRO_HW_CONTEXT_OPENGL_CORE) {
                return false;
            }
            request->get_current_framebuffer = CurrentFramebuffer;
            request->get_proc_address = GetProcAddress;
            // Kept so that StartSession can call context_reset once the framebuffer exists, and
            // EndSession can call context_destroy.
            Running().hwRender = *request;
            return true;
        }
        case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
            *static_cast<bool*>(data) = false;
            return true;
        case RETRO_ENVIRONMENT_SET_MESSAGE: {
            // Shown over the game now and in the catalog's footer after it.
            if (const WindowUi& ui = CurrentSession().windowUi; ui.showMessage)
                Running().notice = ui.showMessage(static_cast<const retro_message*>(data)->msg);
            return true;
        }
        case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
            static_cast<retro_log_callback*>(data)->log = Log;
            return true;
        case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
        case RETRO_ENVIRONMENT_SET_VARIABLES:
        case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
        case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
        case RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS:
        case RETRO_ENVIRONMENT_SET_MEMORY_MAPS:
        case RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS:
            // Accepted and otherwise ignored.
            return true;
        default:
            // GET_VARIABLE among them: the core keeps its option defaults.
            return false;
    }
}

// The core draws into our framebuffer; there is no picture to copy.
void VideoRefresh(const void*, unsigned, unsigned, size_t) {}

void AudioSample(int16_t left, int16_t right) {
    if (!AudioQueueHasRoom()) return;
    const int16_t frame[2] = {left, right};
    SDL_QueueAudio(Running().audio, frame, sizeof frame);
}

size_t AudioSampleBatch(const int16_t* frames, size_t count) {
    if (AudioQueueHasRoom())
        SDL_QueueAudio(Running().audio, frames, static_cast<uint32_t>(count * kAudioFrameBytes));
    return count;
}

// The masks are set before the frames run.
void InputPoll() {}

int16_t InputState(unsigned port, unsigned device, unsigned, unsigned id) {
    // Only the joypad on ports 0 to 3 with ids 0 to 15 gets an answer; the id selects one bit of
    // the port's mask.
    if (device != RETRO_DEVICE_JOYPAD || id > 15 || port >= kPorts) return 0;
    // Mask 0b1001 answers 1 for ids 0 and 3 and 0 for every other id.
    return (Running().masks[port] >> id) & 1;
}

void Log(retro_log_level level, const char* format, ...) {
    // Debug messages print only when TESSARON_LOG is set; every other level always prints.
    if (static_cast<int>(level) <= RETRO_LOG_DEBUG && !std::getenv("TESSARON_LOG")) return;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

uintptr_t CurrentFramebuffer() {
    return Running().framebuffer;
}

retro_proc_address_t GetProcAddress(const char* name) {
    return reinterpret_cast<retro_proc_address_t>(SDL_GL_GetProcAddress(name));
}

}  // namespace host

void SetWindowUi(WindowUi ui) {
    CurrentSession().windowUi = ui;
}

bool StartSession(const std::string& cartridgePath, std::string& error) {
    const CoreApi& core = CurrentCore();
    // The folders are set before the callbacks and init, since Environment hands their strings to
    // the core.
    Running().saveFolder = util::DataDir("saves");
    Running().systemFolder = util::DataDir("system");
    Running().cartridgePath = cartridgePath;
    // The BIOS copy is settled before hashing, so biosSha describes the file the core will load.
    CopyBiosIntoSystemFolder();
    Running().biosSha = BiosSha();
    Running().cartridgeSha = util::Sha256File(cartridgePath);
    // Cleared so that a new session leaves no state until KeepStateOnLeave names a path.
    Running().statePath.clear();
    Running().hwRender = {};
    Running().notice = {};

    // The callbacks go in before init, as libretro requires set_environment to come first.
    core.setEnvironment(host::Environment);
    core.setVideoRefresh(host::VideoRefresh);
    core.setAudioSample(host::AudioSample);
    core.setAudioSampleBatch(host::AudioSampleBatch);
    core.setInputPoll(host::InputPoll);
    core.setInputState(host::InputState);
    core.init();

    const retro_game_info game{Running().cartridgePath.c_str(), nullptr, 0, nullptr};
    if (!core.loadGame(&game)) {
        // A failed load deinitializes the core again; the session stays inactive with nothing
        // allocated.
        core.deinit();
        error = "The game could not be loaded.";
        return false;
    }

    for (int port = 0; port < kPorts; ++port) {
        Running().masks[port] = 0;
        // Only port 0 starts as a joypad; UpdatePorts connects the others frame by frame.
        Running().portConnected[port] = port == 0;
        core.setControllerPortDevice(port, port == 0 ? RETRO_DEVICE_JOYPAD : 0);
    }

    CreateRenderTarget();
    // context_reset runs only after the framebuffer exists, since the core reaches it through
    // CurrentFramebuffer.
    if (Running().hwRender.context_reset) Running().hwRender.context_reset();

    retro_system_av_info av{};
    core.getSystemAvInfo(&av);
    // A frame rate of 1 or less falls back to 60 fps, and a sample rate of 1000 Hz or less falls
    // back to 44100.
    Running().framesPerSecond = av.timing.fps > 1 ? av.timing.fps : 60;
    const int sampleRate = av.timing.sample_rate > 1000 ? static_cast<int>(av.timing.sample_rate) : 44100;
    OpenAudio(sampleRate);

    // Taken last, so the first SessionFrame paces from here rather than from before the loading.
    Running().lastCounter = SDL_GetPerformanceCounter();
    Running().carry = 0;
    Running().diagnosticFrames = 0;

    fprintf(stderr, "game %s: %.2f fps, %.0f Hz, hw render %d, context_reset %s\n",
            Running().cartridgePath.c_str(), Running().framesPerSecond, av.timing.sample_rate,
            static_cast<int>(Running().hwRender.context_type),
            Running().hwRender.context_reset ? "yes" : "no");
    // active is set only once every step has succeeded; SessionActive and the per-frame calls test
    // it.
    Running().active = true;
    return true;
}

bool SessionActive() {
    return Running().active;
}

void SessionFrame(const uint32_t masks[4], uint32_t connectedPorts, int drawableWidth, int drawableHeight) {
    if (!Running().active) return;
    // The masks are copied before the core runs, because InputPoll does nothing and InputState
    // reads them.
    for (int port = 0; port < kPorts; ++port) Running().masks[port] = masks[port];
    UpdatePorts(connectedPorts);

    const uint64_t now = SDL_GetPerformanceCounter();
    // 16.7 ms at 60 fps with a carry of 0.4 gives due 1.402: one run, and a carry of 0.402.
    const double elapsed =
        static_cast<double>(now - Running().lastCounter) / static_cast<double>(SDL_GetPerformanceFrequency());
    Running().lastCounter = now;
    const FramePace pace = PaceFrames(elapsed, Running().framesPerSecond, Running().carry);
    Running().carry = pace.carry;
    for (int run = 0; run < pace.runs; ++run) CurrentCore().run();

    if (pace.runs > 0) CountDiagnosticFrame();
    DrawCorePicture(drawableWidth, drawableHeight);
    DrawNotice();
}

void DrawCorePicture(int drawableWidth, int drawableHeight) {
    // Saved right after the core's frames, so RestoreCoreGlState can hand the core's bindings back
    // after the UI draws.
    SaveCoreGlState();
    if (const WindowUi& ui = CurrentSession().windowUi; ui.beginFrame)
        ui.beginFrame(drawableWidth, drawableHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    const PictureRect picture = FitPicture(drawableWidth, drawableHeight);
    gl::BindFramebuffer(GL_READ_FRAMEBUFFER, Running().framebuffer);
    gl::BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    // Copies the 640 x 360 picture into the fitted rectangle of the window with nearest sampling,
    // without a shader.
    gl::BlitFramebuffer(0, 0, kPictureWidth, kPictureHeight, picture.x, picture.y, picture.x + picture.width,
                        picture.y + picture.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    // Both the read and draw bindings return to the window's framebuffer for the UI drawing that
    // follows.
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void RestoreCoreGlState() {
    // Restores only while a game runs, since the saved values belong to it.
    if (!Running().active) return;
    const CoreGlState& s = Running().saved;
    gl::BindVertexArray(s.vertexArray);
    gl::BindBuffer(GL_ARRAY_BUFFER, s.arrayBuffer);
    gl::UseProgram(s.program);
    // Unit 0's texture is bound first, then the saved active unit is made current again, undoing
    // SaveCoreGlState's switch.
    gl::ActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, s.texture0);
    gl::ActiveTexture(s.activeTexture);
    glViewport(s.viewport[0], s.viewport[1], s.viewport[2], s.viewport[3]);
    gl::BlendFuncSeparate(s.blendSrcRgb, s.blendDstRgb, s.blendSrcAlpha, s.blendDstAlpha);
    gl::BindFramebuffer(GL_FRAMEBUFFER, s.framebuffer);
    glPixelStorei(GL_UNPACK_ALIGNMENT, s.unpackAlignment);
    SetEnabled(GL_BLEND, s.blend);
    SetEnabled(GL_SCISSOR_TEST, s.scissor);
    SetEnabled(GL_DEPTH_TEST, s.depth);
}

void EndSession() {
    if (!Running().active) return;
    const CoreApi& core = CurrentCore();
    // The state is taken before context_destroy and unloadGame, while the core and its framebuffer
    // still hold the picture for the thumbnail.
    if (!Running().statePath.empty()) LeaveState();
    if (Running().hwRender.context_destroy) Running().hwRender.context_destroy();
    core.unloadGame();
    core.deinit();
    if (Running().audio) SDL_CloseAudioDevice(Running().audio);
    Running().audio = 0;
    gl::DeleteFramebuffers(1, &Running().framebuffer);
    glDeleteTextures(1, &Running().texture);
    Running().framebuffer = 0;
    Running().texture = 0;
    Running().active = false;
    // The UI puts its own GL state back after the core's teardown.
    if (const WindowUi& ui = CurrentSession().windowUi; ui.applyState) ui.applyState();
}

void KeepStateOnLeave(const std::string& statePath) {
    // Ignored when no game runs; an empty path means no state is left.
    if (Running().active) Running().statePath = statePath;
}

StateResume ResumeSavedState(const std::string& statePath, std::string& error) {
    if (!Running().active) return StateResume::None;
    // A state still on its way to disk is the newest one; wait for it rather than read the
    // one before.
    if (StateWriter().Busy(statePath)) StateWriter().Flush();
    StateHeader header;
    StateBlock block;
    if (!ReadStateFile(statePath, header, block, error)) {
        // A missing file returns None, so the caller goes on without a message; every other read
        // error is Refused.
        if (error == "no saved state") return StateResume::None;
        return StateResume::Refused;
    }
    const CoreApi& core = CurrentCore();
    if (header.biosSha != Running().biosSha) {
        error = "the saved state was made with another BIOS";
    } else if (header.cartridgeSha != Running().cartridgeSha) {
        error = "the saved state was made with another version of the game";
    } else if (!core.unserialize || !core.serializeSize || block.size != core.serializeSize()) {
        error = "the saved state does not fit the console";
    } else {
        // If the console refuses the state after this point, it has already run one frame.
        PowerOnQuietly();
        if (core.unserialize(block.bytes.get(), block.size)) return StateResume::Resumed;
        error = "the console did not take the saved state";
    }
    return StateResume::Refused;
}

bool FlushSavedStates() {
    return StateWriter().Flush();
}

uint32_t SessionAudioDevice() {
    return Running().audio;
}

// 0 when no game runs, because EndSession zeroes it.
uint32_t SessionFramebuffer() {
    return Running().framebuffer;
}
