// Everything the exported retro_* functions share: the console, its renderer, the frontend's
// callbacks and what the core has been told. The libretro API is free functions without a
// context argument, so this is the core's one global: a single CoreState, reached through
// State(), that every export reads and nothing else outlives. (The log sink in CoreLog stays
// apart so that the console's messages reach it without the state.)
#pragma once

#include <cstdint>
#include <string>

#include "console/P32Console.h"
#include "core/CardWriter.h"
#include "core/CoreRenderer.h"
#include "core/Libretro.h"

namespace core {

struct CoreState {
    CoreState();
    ~CoreState();

    // The renderer and the card writer are declared first so that they outlive the
    // console, whose destructor still unloads ROMs and saves a modified card.
    CoreRenderer renderer;
    CardWriter cardWriter;
    bool cardSavesFailing = false;  // the player was told; told again once a save works
    P32::P32Console console;

    retro_environment_t environment = nullptr;
    retro_video_refresh_t videoRefresh = nullptr;
    retro_audio_sample_t audioSample = nullptr;
    retro_audio_sample_batch_t audioSampleBatch = nullptr;
    retro_input_poll_t inputPoll = nullptr;
    retro_input_state_t inputState = nullptr;
    retro_hw_render_callback hwRender{};

    bool frameSkipEnabled = false;
    bool audioActive = false;
    unsigned audioOccupancy = 0;
    bool audioUnderrunLikely = false;

    std::string gamePath;
    std::string memoryCardPath;
    std::string playerNotice;  // the last message shown; the frontend keeps no copy of the text

    retro_memory_descriptor memoryDescriptors[2]{};
    unsigned memoryDescriptorCount = 0;

    int16_t audioBuffer[P32::P32Console::AudioFrameCount * 2]{};

    // An environment call; false when the frontend refuses it or gave no callback.
    bool Environment(unsigned command, void* data) const { return environment && environment(command, data); }
};

CoreState& State();

}  // namespace core
