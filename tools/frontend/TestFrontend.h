// A small headless libretro frontend for the core's tests and the capture tool: it answers
// the environment calls the way a host would (each answer can be switched to a refusal),
// records what the core hands over, and runs the host's order of calls.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/Libretro.h"

struct LogLine {
    retro_log_level level;
    std::string text;  // without the final line break
};

struct TestFrontend {
    // Answers.
    std::string systemFolder;  // empty: the call is refused
    std::string saveFolder;    // empty: the call is refused
    bool refusePixelFormat = false;
    bool refuseHwRender = false;
    bool refuseAudioStatus = false;
    bool refuseVariables = false;
    std::string frameSkip = "Disabled";
    bool variableUpdate = false;
    bool giveGl = true;        // hand the core a working get-proc-address (needs a GlSurface)
    uint32_t pressed[4] = {};  // joypad id bits per port
    bool echoLog = false;      // also print every log line on the standard error stream

    // Records.
    std::vector<unsigned> calls;
    std::vector<LogLine> log;
    std::vector<std::string> messages;  // what the core asked to show the player
    std::vector<retro_input_descriptor> inputDescriptors;
    std::vector<std::string> descriptorTexts;
    std::vector<std::pair<std::string, unsigned>> controllerTypes;  // per port, in order
    std::vector<std::pair<std::string, std::string>> variables;
    bool supportNoGame = false;
    unsigned serializationQuirks = 0;
    int pixelFormat = -1;
    retro_hw_render_callback hwRender{};
    retro_audio_buffer_status_callback_t audioStatus = nullptr;
    int audioStatusCalls = 0;
    std::vector<retro_memory_descriptor> memoryMap;
    int memoryMapCalls = 0;
    int achievements = -1;
    int polls = 0;
    int videoFrames = 0;
    const void* videoData = nullptr;
    unsigned videoWidth = 0, videoHeight = 0;
    size_t videoPitch = 1;
    int audioBatches = 0;
    std::vector<int16_t> audio;  // the last batch

    bool Logged(const std::string& text) const;
    int CountLogged(const std::string& text) const;
    // Lines from `first` on, as one text per line, for checking an order.
    std::vector<std::string> Texts(size_t first = 0) const;
};

TestFrontend& Frontend();
// A fresh frontend; also routes the core's own log lines into it.
TestFrontend& ResetFrontend();

// The host's order: environment, callbacks, init, load game, context reset.
bool StartCore(const char* gamePath);
// retro_unload_game, context destroy, deinit.
void EndCore();
