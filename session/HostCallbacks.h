// The frontend callbacks the session host gives the core, and the environment answers.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/Libretro.h"

namespace host {

// Bytes queued beyond which new audio is dropped: about 93 ms at 44.1 kHz.
constexpr uint32_t kAudioQueueLimit = 16383;

bool Environment(unsigned command, void* data);
void VideoRefresh(const void* data, unsigned width, unsigned height, size_t pitch);
void AudioSample(int16_t left, int16_t right);
size_t AudioSampleBatch(const int16_t* frames, size_t count);
void InputPoll();
int16_t InputState(unsigned port, unsigned device, unsigned index, unsigned id);
void Log(retro_log_level level, const char* format, ...);
uintptr_t CurrentFramebuffer();
retro_proc_address_t GetProcAddress(const char* name);

}  // namespace host
