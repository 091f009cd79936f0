// Turns PNG pictures into textures and WAV files into console sounds (16-bit stereo at
// 44,100 samples per second; mono is doubled, other sample formats and rates are converted).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/P32Architecture.h"
#include "tools/pack/Rom.h"

namespace p32pack {

constexpr uint32_t ConsoleSampleRate = P32::Timing::SampleRate;
constexpr uint64_t MaxSoundSamples = 268435456;  // a cartridge sound's limit

// Decodes a picture (PNG, or anything else stb_image reads) into RGBA rows.
bool DecodeImage(const std::vector<uint8_t>& bytes, Texture& out, std::string& error);

// Decodes a RIFF WAVE file: PCM 8, 16, 24 or 32 bits, or 32-bit float; mono or stereo;
// any rate, resampled linearly to 44,100 per second.
bool DecodeWav(const std::vector<uint8_t>& bytes, Sound& out, std::string& error);

// Linear resampling of stereo pairs from `rate` to 44,100 per second.
std::vector<int16_t> ResampleStereo(const std::vector<int16_t>& samples, uint32_t rate);

}  // namespace p32pack
