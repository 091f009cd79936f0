/*
 * Turns source media into the packer's Texture and Sound forms. DecodeImage reads the picture's
 * size from its header, refuses anything outside 1..1024 on either side, and only then decodes to
 * RGBA. DecodeWav walks the RIFF chunks for the format and data, checks the format, converts every
 * frame to signed 16-bit stereo with ReadSample, and then hands the result to ResampleStereo to
 * bring it to the console's sample rate.
 */
#include "tools/pack/Media.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <stb/stb_image.h>

namespace p32pack {

namespace {

uint32_t U32(const uint8_t* p) {
    // The top byte is widened to uint32_t before shifting, so a byte of 128 or more does not push
    // a set bit into an int's sign.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
uint16_t U16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

constexpr uint16_t FormatPcm = 1;
constexpr uint16_t FormatFloat = 3;
constexpr uint16_t FormatExtensible = 0xFFFE;

// One channel value of one frame as a signed 16-bit sample.
int16_t ReadSample(const uint8_t* p, uint16_t format, uint16_t bits) {
    if (format == FormatFloat) {
        float f;
        std::memcpy(&f, p, 4);
        // NaN would make lround's result unusable, so it is read as silence.
        if (std::isnan(f)) return 0;
        // Float values are clamped to [-1, 1] before scaling: 0.5 becomes 16384 and 2.0 becomes
        // 32767.
        return static_cast<int16_t>(std::lround(std::fmax(-1.0, std::fmin(1.0, f)) * 32767.0));
    }
    switch (bits) {
        case 8:
            // 8-bit WAV samples are unsigned around 128: byte 200 becomes 72 * 256 = 18432, and
            // byte 0 becomes -32768.
            return static_cast<int16_t>((p[0] - 128) * 256);
        case 16:
            return static_cast<int16_t>(U16(p));
        case 24:
            // For 24-bit and 32-bit samples, the two most significant bytes of the little-endian
            // value are kept and the lower ones are dropped.
            return static_cast<int16_t>(U16(p + 1));
        default:
            return static_cast<int16_t>(U16(p + 2));
    }
}

}  // namespace

bool DecodeImage(const std::vector<uint8_t>& bytes, Texture& out, std::string& error) {
    int width = 0, height = 0, channels = 0;
    // stb takes the length as an int, so a larger buffer is refused before the cast.
    if (bytes.empty() || bytes.size() > INT32_MAX) {
        error = "the picture is empty or too large";
        return false;
    }
    if (!stbi_info_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels)) {
        error = std::string("the picture cannot be decoded (") + stbi_failure_reason() + ")";
        return false;
    }
    // Checked before decoding, so a huge picture is refused without allocating it.
    if (width < 1 || width > 1024 || height < 1 || height > 1024) {
        error = "the picture is " + std::to_string(width) + "x" + std::to_string(height) +
                "; textures are 1x1 up to 1024x1024 pixels";
        return false;
    }
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!pixels) {
        error = std::string("the picture cannot be decoded (") + stbi_failure_reason() + ")";
        return false;
    }
    out.width = static_cast<uint32_t>(width);
    out.height = static_cast<uint32_t>(height);
    out.rgba.assign(pixels, pixels + 4ull * width * height);
    stbi_image_free(pixels);
    return true;
}

std::vector<int16_t> ResampleStereo(const std::vector<int16_t>& samples, uint32_t rate) {
    size_t frames = samples.size() / 2;
    // A sound already at the console rate, or one with no whole frame, is returned unchanged; an
    // odd trailing sample is dropped by the halving above.
    if (rate == ConsoleSampleRate || frames == 0) return samples;
    uint64_t outFrames = frames * uint64_t{ConsoleSampleRate} / rate;
    // Even a very short sound at a high rate keeps at least one frame.
    if (outFrames == 0) outFrames = 1;
    std::vector<int16_t> out(outFrames * 2);
    for (uint64_t i = 0; i < outFrames; ++i) {
        // Position in the source, in exact integer steps so long sounds do not drift.
        uint64_t scaled = i * rate;
        uint64_t index = scaled / ConsoleSampleRate;
        // For a source at half the console rate, output frame 3 gives scaled = 1.5 console steps,
        // so index = 1 and fraction = 0.5: halfway between source frames 1 and 2.
        double fraction = static_cast<double>(scaled % ConsoleSampleRate) / ConsoleSampleRate;
        // The last source frame blends with itself rather than reading past the end.
        uint64_t next = index + 1 < frames ? index + 1 : index;
        for (int c = 0; c < 2; ++c) {
            double a = samples[index * 2 + c], b = samples[next * 2 + c];
            out[i * 2 + c] = static_cast<int16_t>(std::lround(a + (b - a) * fraction));
        }
    }
    return out;
}

bool DecodeWav(const std::vector<uint8_t>& bytes, Sound& out, std::string& error) {
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        error = "not a RIFF WAVE file";
        return false;
    }
    uint16_t format = 0, channels = 0, bits = 0, blockAlign = 0;
    uint32_t rate = 0;
    bool haveFormat = false;
    const uint8_t* data = nullptr;
    uint64_t dataBytes = 0;
    for (uint64_t at = 12; at + 8 <= bytes.size();) {
        const uint8_t* chunk = bytes.data() + at;
        uint64_t size = U32(chunk + 4);
        uint64_t available = bytes.size() - at - 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > available) {
                error = "the WAV format chunk is damaged";
                return false;
            }
            format = U16(chunk + 8);
            channels = U16(chunk + 10);
            rate = U32(chunk + 12);
            blockAlign = U16(chunk + 20);
            bits = U16(chunk + 22);
            // An extensible format chunk carries the real format code at body offset 24, so
            // extensible PCM and float files take the same paths as plain ones.
            if (format == FormatExtensible && size >= 40) format = U16(chunk + 32);
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            if (size > available) {
                error = "the WAV data is cut short";
                return false;
            }
            data = chunk + 8;
            dataBytes = size;
            // Reading stops at the first data chunk, so a format chunk that comes after it is
            // never seen, and the file is refused below.
            break;
        }
        // For example, a 3-byte chunk moves the walk by 8 + 3 + 1 = 12 bytes.
        at += 8 + size + (size & 1);  // chunks are padded to an even length
    }
    if (!haveFormat || !data) {
        error = "the WAV file has no format or no data chunk";
        return false;
    }
    bool pcm = format == FormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
    bool real = format == FormatFloat && bits == 32;
    if (!pcm && !real) {
        error = "WAV sample format " + std::to_string(format) + " with " + std::to_string(bits) +
                " bits is not supported (PCM 8, 16, 24, 32 bits or 32-bit float)";
        return false;
    }
    if (channels != 1 && channels != 2) {
        error =
            "the WAV file has " + std::to_string(channels) + " channels; only mono and stereo are supported";
        return false;
    }
    // The frame stride must equal the channels times the sample width; 16-bit stereo, for example,
    // needs blockAlign 4.
    if (rate == 0 || blockAlign != channels * (bits / 8)) {
        error = "the WAV format chunk is damaged";
        return false;
    }
    // A trailing partial frame is ignored.
    uint64_t frames = dataBytes / blockAlign;
    if (frames == 0) {
        error = "the WAV file holds no samples";
        return false;
    }
    // The converted length is checked first, so a tiny rate cannot blow the sound up in memory.
    uint64_t converted =
        rate == ConsoleSampleRate ? frames : std::max<uint64_t>(1, frames * ConsoleSampleRate / rate);
    if (converted > MaxSoundSamples) {
        error = "the sound would have " + std::to_string(converted) +
                " samples at 44,100 per second; at most " + std::to_string(MaxSoundSamples) + " fit";
        return false;
    }
    std::vector<int16_t> stereo(frames * 2);
    size_t width = bits / 8;
    for (uint64_t f = 0; f < frames; ++f) {
        const uint8_t* frame = data + f * blockAlign;
        int16_t left = ReadSample(frame, format, bits);
        // Mono files copy the same value into both channels, so every sound comes out as stereo.
        int16_t right = channels == 2 ? ReadSample(frame + width, format, bits) : left;
        stereo[f * 2] = left;
        stereo[f * 2 + 1] = right;
    }
    out.samples = ResampleStereo(stereo, rate);
    return true;
}

}  // namespace p32pack
