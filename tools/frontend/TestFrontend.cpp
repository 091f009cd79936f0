/*
 * Acts as a libretro host: one file-scope TestFrontend is the only state, and every callback here
 * reads its answers from it and writes its records to it. ResetFrontend replaces that instance
 * with a fresh one and routes the core's own log into it. StartCore registers the callbacks, then
 * runs init, load game and context reset. EndCore undoes them in the reverse order. Tests set
 * answer fields between ResetFrontend and StartCore, and read the records after the core has run.
 */
#include "tools/frontend/TestFrontend.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "core/CoreLog.h"
#include "tools/frontend/GlSurface.h"

namespace {

TestFrontend frontend;

void Log(retro_log_level level, const char* format, ...) {
    // Lines longer than the 4095 characters this buffer holds are cut short by vsnprintf.
    char text[4096];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    std::string line = text;
    // Only one trailing line break is dropped, so log texts can be compared against strings
    // without breaks.
    if (!line.empty() && line.back() == '\n') line.pop_back();
    if (frontend.echoLog) std::fprintf(stderr, "%s\n", line.c_str());
    frontend.log.push_back({level, line});
}

retro_proc_address_t NoGl(const char*) {
    return nullptr;
}

bool Environment(unsigned command, void* data) {
    TestFrontend& f = frontend;
    // Every command is recorded before it is answered, refused and unknown ones included, so tests
    // can check which calls the core made and in what order.
    f.calls.push_back(command);
    switch (command) {
        case RETRO_ENVIRONMENT_SET_SUPPORT_NO_GAME:
            f.supportNoGame = *static_cast<bool*>(data);
            return true;
        case RETRO_ENVIRONMENT_SET_INPUT_DESCRIPTORS:
            f.inputDescriptors.clear();
            f.descriptorTexts.clear();
            for (auto* d = static_cast<const retro_input_descriptor*>(data); d->description; ++d) {
                f.inputDescriptors.push_back(*d);
                f.descriptorTexts.push_back(d->description);
            }
            return true;
        case RETRO_ENVIRONMENT_SET_CONTROLLER_INFO:
            f.controllerTypes.clear();
            for (auto* info = static_cast<const retro_controller_info*>(data); info->types; ++info) {
                for (unsigned t = 0; t < info->num_types; ++t) {
                    f.controllerTypes.push_back({info->types[t].desc, info->types[t].id});
                }
            }
            return true;
        case RETRO_ENVIRONMENT_SET_VARIABLES:
            f.variables.clear();
            for (auto* v = static_cast<const retro_variable*>(data); v->key; ++v) {
                f.variables.push_back({v->key, v->value});
            }
            return true;
        case RETRO_ENVIRONMENT_GET_LOG_INTERFACE:
            static_cast<retro_log_callback*>(data)->log = Log;
            return true;
        case RETRO_ENVIRONMENT_GET_VARIABLE: {
            if (f.refuseVariables) return false;
            auto* variable = static_cast<retro_variable*>(data);
            // Only this one key has an answer; any other variable is refused.
            if (std::string(variable->key) != "pixon32_enable_frameskip") return false;
            variable->value = f.frameSkip.c_str();
            return true;
        }
        case RETRO_ENVIRONMENT_GET_VARIABLE_UPDATE:
            *static_cast<bool*>(data) = f.variableUpdate;
            // Reports a change once: the flag is cleared after being read, so the next query says
            // nothing changed.
            f.variableUpdate = false;
            return true;
        case RETRO_ENVIRONMENT_SET_AUDIO_BUFFER_STATUS_CALLBACK:
            ++f.audioStatusCalls;
            if (f.refuseAudioStatus) return false;
            // Null data takes the callback away again.
            f.audioStatus = data ? static_cast<retro_audio_buffer_status_callback*>(data)->callback : nullptr;
            return true;
        case RETRO_ENVIRONMENT_SET_SERIALIZATION_QUIRKS:
            f.serializationQuirks = *static_cast<unsigned*>(data);
            return true;
        case RETRO_ENVIRONMENT_SET_PIXEL_FORMAT:
            if (f.refusePixelFormat) return false;
            f.pixelFormat = *static_cast<int*>(data);
            return true;
        case RETRO_ENVIRONMENT_SET_HW_RENDER: {
            if (f.refuseHwRender) return false;
            auto* request = static_cast<retro_hw_render_callback*>(data);
            // The core's own request is filled in, then copied whole, so EndCore and StartCore can
            // later call the context_reset and context_destroy the core supplied.
            request->get_current_framebuffer = GlSurface::Framebuffer;
            request->get_proc_address = f.giveGl ? GlSurface::Lookup : NoGl;
            f.hwRender = *request;
            return true;
        }
        case RETRO_ENVIRONMENT_GET_SYSTEM_DIRECTORY:
            if (f.systemFolder.empty()) return false;
            *static_cast<const char**>(data) = f.systemFolder.c_str();
            return true;
        case RETRO_ENVIRONMENT_GET_SAVE_DIRECTORY:
            if (f.saveFolder.empty()) return false;
            *static_cast<const char**>(data) = f.saveFolder.c_str();
            return true;
        case RETRO_ENVIRONMENT_SET_MEMORY_MAPS: {
            ++f.memoryMapCalls;
            auto* map = static_cast<const retro_memory_map*>(data);
            f.memoryMap.assign(map->descriptors, map->descriptors + map->num_descriptors);
            return true;
        }
        case RETRO_ENVIRONMENT_SET_SUPPORT_ACHIEVEMENTS:
            f.achievements = *static_cast<bool*>(data);
            return true;
        case RETRO_ENVIRONMENT_SET_MESSAGE:
            f.messages.push_back(static_cast<const retro_message*>(data)->msg);
            return true;
        default:
            return false;
    }
}

void VideoRefresh(const void* data, unsigned width, unsigned height, size_t pitch) {
    ++frontend.videoFrames;
    frontend.videoData = data;
    frontend.videoWidth = width;
    frontend.videoHeight = height;
    frontend.videoPitch = pitch;
}

void AudioSample(int16_t, int16_t) {}

size_t AudioBatch(const int16_t* data, size_t frames) {
    ++frontend.audioBatches;
    // Batches hold interleaved stereo, two samples per frame, and only the latest batch is kept;
    // returning frames tells the core that all of it was taken.
    frontend.audio.assign(data, data + frames * 2);
    return frames;
}

void InputPoll() {
    ++frontend.polls;
}

int16_t InputState(unsigned port, unsigned device, unsigned index, unsigned id) {
    if (port >= 4 || device != RETRO_DEVICE_JOYPAD || index != 0) return 0;
    // Bit id of the port's mask; for example, with pressed[0] holding only bit 3, id 3 reads 1 and
    // every other id reads 0.
    return (frontend.pressed[port] >> id) & 1;
}

}  // namespace

bool TestFrontend::Logged(const std::string& text) const {
    return CountLogged(text) > 0;
}

int TestFrontend::CountLogged(const std::string& text) const {
    return static_cast<int>(
        std::count_if(log.begin(), log.end(), [&](const LogLine& line) { return line.text == text; }));
}

std::vector<std::string> TestFrontend::Texts(size_t first) const {
    std::vector<std::string> texts;
    for (size_t i = first; i < log.size(); ++i) texts.push_back(log[i].text);
    return texts;
}

TestFrontend& Frontend() {
    return frontend;
}

TestFrontend& ResetFrontend() {
    // Assigning a fresh value wipes every answer and record but keeps the object's address, so
    // references from Frontend taken earlier stay valid.
    frontend = TestFrontend{};
    core::SetFrontendLog(Log);
    return frontend;
}

bool StartCore(const char* gamePath) {
    retro_set_environment(Environment);
    retro_set_video_refresh(VideoRefresh);
    retro_set_audio_sample(AudioSample);
    retro_set_audio_sample_batch(AudioBatch);
    retro_set_input_poll(InputPoll);
    retro_set_input_state(InputState);
    retro_init();
    retro_game_info game{gamePath, nullptr, 0, nullptr};
    // A null path loads no game, which lets the core start without a cartridge.
    if (!retro_load_game(gamePath ? &game : nullptr)) return false;
    frontend.hwRender.context_reset();
    return true;
}

void EndCore() {
    retro_unload_game();
    // context_destroy is optional in the libretro request, so it is only called when the core
    // supplied one.
    if (frontend.hwRender.context_destroy) frontend.hwRender.context_destroy();
    retro_deinit();
}
