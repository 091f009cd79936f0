// The libretro functions the session host drives, as one table: the built-in core by
// default. A different table lets the host run a core that behaves otherwise (one that
// refuses games, or reports other timings).
#pragma once

#include "core/Libretro.h"

struct CoreApi {
    decltype(&retro_set_environment) setEnvironment;
    decltype(&retro_set_video_refresh) setVideoRefresh;
    decltype(&retro_set_audio_sample) setAudioSample;
    decltype(&retro_set_audio_sample_batch) setAudioSampleBatch;
    decltype(&retro_set_input_poll) setInputPoll;
    decltype(&retro_set_input_state) setInputState;
    decltype(&retro_init) init;
    decltype(&retro_deinit) deinit;
    decltype(&retro_load_game) loadGame;
    decltype(&retro_unload_game) unloadGame;
    decltype(&retro_set_controller_port_device) setControllerPortDevice;
    decltype(&retro_get_system_av_info) getSystemAvInfo;
    decltype(&retro_run) run;
    decltype(&retro_serialize_size) serializeSize;
    decltype(&retro_serialize) serialize;
    decltype(&retro_unserialize) unserialize;
};

// The core linked into the program.
CoreApi BuiltInCore();
