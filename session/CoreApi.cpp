/*
 * Bundles the libretro entry points of the core linked into this program into one CoreApi table,
 * which BuiltInCore hands out by value.
 */
#include "session/CoreApi.h"

namespace {

// The initialisers are positional, so their order must match CoreApi's member order exactly.
constexpr CoreApi kBuiltIn{retro_set_environment,
                           retro_set_video_refresh,
                           retro_set_audio_sample,
                           retro_set_audio_sample_batch,
                           retro_set_input_poll,
                           retro_set_input_state,
                           retro_init,
                           retro_deinit,
                           retro_load_game,
                           retro_unload_game,
                           retro_set_controller_port_device,
                           retro_get_system_av_info,
                           retro_run,
                           retro_serialize_size,
                           retro_serialize,
                           retro_unserialize};

}  // namespace

CoreApi BuiltInCore() {
    return kBuiltIn;
}
