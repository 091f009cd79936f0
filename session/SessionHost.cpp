#include "session/SessionHost.h"

#include <SDL2/SDL.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "console/P32Console.h"
#include "session/CoreApi.h"
#include "session/HostCallbacks.h"
#include "session/Pacing.h"
#include "ui/Fonts.h"
#include "ui/GlApi.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"
#include "util/Files.h"

namespace {

constexpr int kPorts = 4;
constexpr int kAudioFrameBytes = 4;  // 16-bit stereo
constexpr int kDiagnosticLines = 3;

// What the core had bound when its frames were done, so that it finds it again after the
// launcher drew over the picture.
struct CoreGlState {
    GLint vertexArray = 0, arrayBuffer = 0, program = 0, activeTexture = GL_TEXTURE0, texture0 = 0;
    GLint viewport[4] = {};
    GLint blendSrcRgb = GL_ONE, blendDstRgb = GL_ZERO, blendSrcAlpha = GL_ONE, blendDstAlpha = GL_ZERO;
    GLint framebuffer = 0, unpackAlignment = 4;
    GLboolean blend = GL_FALSE, scissor = GL_FALSE, depth = GL_FALSE;
};

struct Session {
    bool active = false;
    // The core keeps pointers to these strings while it runs.
    std::string cartridgePath, systemFolder, saveFolder;
    retro_hw_render_callback hwRender{};
    GLuint framebuffer = 0, texture = 0;
    SDL_AudioDeviceID audio = 0;
    double framesPerSecond = 60;
    double carry = 0;
    uint64_t lastCounter = 0;
    uint32_t masks[kPorts] = {};
    bool portConnected[kPorts] = {};
    CoreGlState saved;
    int diagnosticFrames = 0;
    Toast notice;  // the core's message, drawn over the game until it expires
};

Session session;
int diagnosticLinesWritten = 0;  // for the whole run, not per session

void SetPort(int port, bool connected) {
    CurrentCore().setControllerPortDevice(port, connected ? RETRO_DEVICE_JOYPAD : 0);
    session.portConnected[port] = connected;
    fprintf(stderr, "gamepad %d %s\n", port + 1, connected ? "connected" : "disconnected");
}

void UpdatePorts(uint32_t connectedPorts) {
    if (!session.portConnected[0]) SetPort(0, true);
    for (int port = 1; port < kPorts; ++port) {
        const bool wanted = connectedPorts & (1u << port);
        if (wanted != session.portConnected[port]) SetPort(port, wanted);
    }
}

bool LoadsAsBios(const std::string& path) {
    try {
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
    const std::string copy = session.systemFolder + "/Pixon32Bios.p32";
    if (util::FileSize(copy) > 0) {
        if (LoadsAsBios(copy)) return;
        fprintf(stderr, "BIOS copy %s does not load; replacing it from the program folder\n", copy.c_str());
    }
    std::vector<uint8_t> bios;
    if (util::ReadFile(util::ProgramDir() + "/Pixon32Bios.p32", bios) && !bios.empty() &&
        util::WriteFile(copy, bios.data(), bios.size())) {
        return;
    }
    // Without a BIOS next to the program the core falls back to the one it carries, once the
    // damaged copy is out of its way.
    if (util::FileSize(copy) >= 0 && util::RenameFile(copy, copy + ".bad"))
        fprintf(stderr, "BIOS copy %s moved aside as %s.bad\n", copy.c_str(), copy.c_str());
}

// Drawn at the top, clear of the hint the main loop shows at the bottom.
void DrawNotice() {
    const Toast& notice = session.notice;
    if (notice.text.empty() || SDL_TICKS_PASSED(SDL_GetTicks(), notice.expiry)) return;
    const float width = MeasureText(notice.text, 14, true) + 40;
    DrawBox((1024 - width) / 2, 24, width, 30, 15, 0xF0221F45, notice.colour, 1);
    DrawTextCentered(notice.text, 512, 31, 14, notice.colour, true);
}

void CreateRenderTarget() {
    glGenTextures(1, &session.texture);
    glBindTexture(GL_TEXTURE_2D, session.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, kPictureWidth, kPictureHeight, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    gl::GenFramebuffers(1, &session.framebuffer);
    gl::BindFramebuffer(GL_FRAMEBUFFER, session.framebuffer);
    gl::FramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, session.texture, 0);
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
    session.audio = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (session.audio) SDL_PauseAudioDevice(session.audio, 0);
}

void WriteDiagnosticLine() {
    GLint previous = 0;
    glGetIntegerv(GL_FRAMEBUFFER_BINDING, &previous);
    gl::BindFramebuffer(GL_FRAMEBUFFER, session.framebuffer);
    const GLenum status = gl::CheckFramebufferStatus(GL_FRAMEBUFFER);
    uint8_t pixel[4] = {};
    glReadPixels(kPictureWidth / 2, kPictureHeight / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
    const GLenum error = glGetError();
    gl::BindFramebuffer(GL_FRAMEBUFFER, previous);
    fprintf(stderr, "frame %d: fbo %u status 0x%x bound %d, center pixel %d %d %d %d, gl error 0x%x\n",
            session.diagnosticFrames, session.framebuffer, status, previous, pixel[0], pixel[1], pixel[2],
            pixel[3], error);
    ++diagnosticLinesWritten;
}

void CountDiagnosticFrame() {
    if (diagnosticLinesWritten >= kDiagnosticLines) return;
    const int frame = ++session.diagnosticFrames;
    if (frame == 1 || frame == 61 || frame == 121) WriteDiagnosticLine();
}

void SaveCoreGlState() {
    CoreGlState& s = session.saved;
    glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &s.vertexArray);
    glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &s.arrayBuffer);
    glGetIntegerv(GL_CURRENT_PROGRAM, &s.program);
    glGetIntegerv(GL_ACTIVE_TEXTURE, &s.activeTexture);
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

bool AudioQueueHasRoom() {
    return session.audio && SDL_GetQueuedAudioSize(session.audio) <= host::kAudioQueueLimit;
}

}  // namespace

namespace host {

bool Environment(unsigned command, void* data) {
    switch (command) {
        case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
            *static_cast<const char**>(data) = session.systemFolder.c_str();
            return true;
        case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
            *static_cast<const char**>(data) = session.saveFolder.c_str();
            return true;
        case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
            return *static_cast<const retro_pixel_format*>(data) == RETRO_PIXEL_FORMAT_XRGB8888;
        case RETRO_ENVIRONMENT_SET_HW_RENDER: {
            auto* request = static_cast<retro_hw_render_callback*>(data);
            if (request->context_type != RETRO_HW_CONTEXT_OPENGL &&
                request->context_type != RETRO_HW_CONTEXT_OPENGL_CORE) {
                return false;
            }
            request->get_current_framebuffer = CurrentFramebuffer;
            request->get_proc_address = GetProcAddress;
            session.hwRender = *request;
            return true;
        }
        case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
            *static_cast<bool*>(data) = false;
            return true;
        case RETRO_ENVIRONMENT_SET_MESSAGE: {
            // Shown over the game now and in the catalog's footer after it.
            ShowToast(static_cast<const retro_message*>(data)->msg);
            session.notice = Ui().toast;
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
    SDL_QueueAudio(session.audio, frame, sizeof frame);
}

size_t AudioSampleBatch(const int16_t* frames, size_t count) {
    if (AudioQueueHasRoom())
        SDL_QueueAudio(session.audio, frames, static_cast<uint32_t>(count * kAudioFrameBytes));
    return count;
}

// The masks are set before the frames run.
void InputPoll() {}

int16_t InputState(unsigned port, unsigned device, unsigned, unsigned id) {
    if (device != RETRO_DEVICE_JOYPAD || id > 15 || port >= kPorts) return 0;
    return (session.masks[port] >> id) & 1;
}

void Log(retro_log_level level, const char* format, ...) {
    if (static_cast<int>(level) <= RETRO_LOG_DEBUG && !std::getenv("TESSARON_LOG")) return;
    va_list args;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
}

uintptr_t CurrentFramebuffer() {
    return session.framebuffer;
}

retro_proc_address_t GetProcAddress(const char* name) {
    return reinterpret_cast<retro_proc_address_t>(SDL_GL_GetProcAddress(name));
}

}  // namespace host

bool StartSession(const std::string& cartridgePath, std::string& error) {
    const CoreApi& core = CurrentCore();
    session.saveFolder = util::DataDir("saves");
    session.systemFolder = util::DataDir("system");
    session.cartridgePath = cartridgePath;
    CopyBiosIntoSystemFolder();
    session.hwRender = {};
    session.notice = {};

    core.setEnvironment(host::Environment);
    core.setVideoRefresh(host::VideoRefresh);
    core.setAudioSample(host::AudioSample);
    core.setAudioSampleBatch(host::AudioSampleBatch);
    core.setInputPoll(host::InputPoll);
    core.setInputState(host::InputState);
    core.init();

    const retro_game_info game{session.cartridgePath.c_str(), nullptr, 0, nullptr};
    if (!core.loadGame(&game)) {
        core.deinit();
        error = "The game could not be loaded.";
        return false;
    }

    for (int port = 0; port < kPorts; ++port) {
        session.masks[port] = 0;
        session.portConnected[port] = port == 0;
        core.setControllerPortDevice(port, port == 0 ? RETRO_DEVICE_JOYPAD : 0);
    }

    CreateRenderTarget();
    if (session.hwRender.context_reset) session.hwRender.context_reset();

    retro_system_av_info av{};
    core.getSystemAvInfo(&av);
    session.framesPerSecond = av.timing.fps > 1 ? av.timing.fps : 60;
    const int sampleRate = av.timing.sample_rate > 1000 ? static_cast<int>(av.timing.sample_rate) : 44100;
    OpenAudio(sampleRate);

    session.lastCounter = SDL_GetPerformanceCounter();
    session.carry = 0;
    session.diagnosticFrames = 0;

    fprintf(stderr, "game %s: %.2f fps, %.0f Hz, hw render %d, context_reset %s\n",
            session.cartridgePath.c_str(), session.framesPerSecond, av.timing.sample_rate,
            static_cast<int>(session.hwRender.context_type), session.hwRender.context_reset ? "yes" : "no");
    session.active = true;
    return true;
}

bool SessionActive() {
    return session.active;
}

void SessionFrame(const uint32_t masks[4], uint32_t connectedPorts, int drawableWidth, int drawableHeight) {
    if (!session.active) return;
    for (int port = 0; port < kPorts; ++port) session.masks[port] = masks[port];
    UpdatePorts(connectedPorts);

    const uint64_t now = SDL_GetPerformanceCounter();
    const double elapsed =
        static_cast<double>(now - session.lastCounter) / static_cast<double>(SDL_GetPerformanceFrequency());
    session.lastCounter = now;
    const FramePace pace = PaceFrames(elapsed, session.framesPerSecond, session.carry);
    session.carry = pace.carry;
    for (int run = 0; run < pace.runs; ++run) CurrentCore().run();

    if (pace.runs > 0) CountDiagnosticFrame();
    DrawCorePicture(drawableWidth, drawableHeight);
    DrawNotice();
}

void DrawCorePicture(int drawableWidth, int drawableHeight) {
    SaveCoreGlState();
    BeginFrame(drawableWidth, drawableHeight);
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);

    const PictureRect picture = FitPicture(drawableWidth, drawableHeight);
    gl::BindFramebuffer(GL_READ_FRAMEBUFFER, session.framebuffer);
    gl::BindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    gl::BlitFramebuffer(0, 0, kPictureWidth, kPictureHeight, picture.x, picture.y, picture.x + picture.width,
                        picture.y + picture.height, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    gl::BindFramebuffer(GL_FRAMEBUFFER, 0);
}

void RestoreCoreGlState() {
    if (!session.active) return;
    const CoreGlState& s = session.saved;
    gl::BindVertexArray(s.vertexArray);
    gl::BindBuffer(GL_ARRAY_BUFFER, s.arrayBuffer);
    gl::UseProgram(s.program);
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
    if (!session.active) return;
    const CoreApi& core = CurrentCore();
    if (session.hwRender.context_destroy) session.hwRender.context_destroy();
    core.unloadGame();
    core.deinit();
    if (session.audio) SDL_CloseAudioDevice(session.audio);
    session.audio = 0;
    gl::DeleteFramebuffers(1, &session.framebuffer);
    glDeleteTextures(1, &session.texture);
    session.framebuffer = 0;
    session.texture = 0;
    session.active = false;
    ApplyUiState();
}

uint32_t SessionAudioDevice() {
    return session.audio;
}

uint32_t SessionFramebuffer() {
    return session.framebuffer;
}
