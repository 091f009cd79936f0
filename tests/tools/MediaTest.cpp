/*
 * Checks that p32pack's DecodeWav and DecodeImage turn WAV and PNG bytes into 16-bit stereo 44100
 * Hz samples and RGBA textures, or refuse them with an exact message. Wav builds each RIFF file in
 * memory from a WavLayout, so a test changes one header field and leaves the rest valid. Png
 * encodes pixels with stb_image_write into a byte vector. Decode wraps DecodeWav, reports its
 * error through gtest and returns the samples.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/pack/Media.h"

#include <stb/stb_image_write.h>

namespace {

using Bytes = std::vector<uint8_t>;
using Samples = std::vector<int16_t>;

void Put(Bytes& b, const char* text) {
    // Copies exactly four characters and no terminator, the size of a RIFF chunk identifier.
    b.insert(b.end(), text, text + 4);
}
void Put16(Bytes& b, uint16_t v) {
    // Low byte first, as RIFF stores every number.
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The defaults describe 16-bit stereo PCM at 44100 Hz, the output format itself, so each test
// changes only the field it is about.
struct WavLayout {
    uint16_t format = 1;
    uint16_t channels = 2;
    uint32_t rate = 44100;
    uint16_t bits = 16;
    bool extensible = false;
    Bytes before;  // chunks placed between "fmt " and "data"
};

// A RIFF WAVE file around the given sample bytes.
Bytes Wav(const WavLayout& layout, const Bytes& data) {
    Bytes fmt;
    // An extensible file carries the tag 0xFFFE here and moves the real format code into the
    // sub-format further down.
    Put16(fmt, layout.extensible ? 0xFFFE : layout.format);
    Put16(fmt, layout.channels);
    Put32(fmt, layout.rate);
    // Byte rate, then block align: for the defaults, 44100 * 2 * 16 / 8 = 176400 bytes per second
    // and 2 * 16 / 8 = 4 bytes per frame.
    Put32(fmt, layout.rate * layout.channels * layout.bits / 8);
    Put16(fmt, static_cast<uint16_t>(layout.channels * layout.bits / 8));
    Put16(fmt, layout.bits);
    if (layout.extensible) {
        // The extension size 22 counts the 2 valid-bits bytes, the 4 mask bytes, the 2 format-code
        // bytes and the 14 zero bytes that follow.
        Put16(fmt, 22);
        Put16(fmt, layout.bits);
        Put32(fmt, 3);
        Put16(fmt, layout.format);  // the sub-format's first two bytes hold the format code
        fmt.resize(fmt.size() + 14, 0);
    }
    Bytes body = {'W', 'A', 'V', 'E'};
    Put(body, "fmt ");
    Put32(body, static_cast<uint32_t>(fmt.size()));
    body.insert(body.end(), fmt.begin(), fmt.end());
    // Extra chunks go after "fmt " and before "data", so the decoder has to skip them to find the
    // samples.
    body.insert(body.end(), layout.before.begin(), layout.before.end());
    Put(body, "data");
    Put32(body, static_cast<uint32_t>(data.size()));
    body.insert(body.end(), data.begin(), data.end());
    Bytes file = {'R', 'I', 'F', 'F'};
    // The RIFF size counts everything after the size field: "WAVE" and all chunks.
    Put32(file, static_cast<uint32_t>(body.size()));
    file.insert(file.end(), body.begin(), body.end());
    return file;
}

Bytes Pcm16(const Samples& values) {
    Bytes b;
    for (int16_t v : values) Put16(b, static_cast<uint16_t>(v));
    return b;
}

Bytes Floats(const std::vector<float>& values) {
    Bytes b;
    for (float f : values) {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        Put32(b, bits);
    }
    return b;
}

Samples Decode(const Bytes& wav) {
    p32pack::Sound sound;
    std::string error;
    // EXPECT rather than ASSERT, so a refused file still returns whatever samples the Sound holds
    // and the calling comparison reports too.
    EXPECT_TRUE(p32pack::DecodeWav(wav, sound, error)) << error;
    return sound.samples;
}

TEST(Wav, ConvertsSampleFormatsToSixteenBitStereo) {
    WavLayout stereo16;
    EXPECT_EQ(Decode(Wav(stereo16, Pcm16({1, -2, 32767, -32768}))), (Samples{1, -2, 32767, -32768}));

    WavLayout mono16;
    mono16.channels = 1;
    // Each mono sample is copied into both channels.
    EXPECT_EQ(Decode(Wav(mono16, Pcm16({100, -100}))), (Samples{100, 100, -100, -100}));

    WavLayout mono8;
    mono8.channels = 1;
    mono8.bits = 8;
    // 8-bit samples are unsigned around 0x80 and shifted up by 8: 0x80 gives 0, 0xFF gives 127 *
    // 256 = 32512, 0x00 gives -128 * 256 = -32768.
    EXPECT_EQ(Decode(Wav(mono8, {0x80, 0xFF, 0x00})), (Samples{0, 0, 32512, 32512, -32768, -32768}));

    WavLayout stereo24;
    stereo24.bits = 24;
    // 24-bit samples keep their top two bytes: AA 34 12 gives 0x1234 with 0xAA dropped, and 00 00
    // 80 gives 0x8000 = -32768.
    EXPECT_EQ(Decode(Wav(stereo24, {0xAA, 0x34, 0x12, 0x00, 0x00, 0x80})), (Samples{0x1234, -32768}));

    WavLayout stereo32;
    stereo32.bits = 32;
    // 32-bit samples also keep their top two bytes: FF FF 34 12 gives 0x1234, and 00 00 FF 7F
    // gives 0x7FFF = 32767.
    EXPECT_EQ(Decode(Wav(stereo32, {0xFF, 0xFF, 0x34, 0x12, 0, 0, 0xFF, 0x7F})), (Samples{0x1234, 32767}));

    WavLayout real;
    real.format = 3;
    real.bits = 32;
    // Floats are scaled by 32767 and clamped: 2.0 becomes 32767, -1.0 becomes -32767, and 0.5
    // gives 16383.5, rounded to 16384.
    EXPECT_EQ(Decode(Wav(real, Floats({1.0f, -1.0f, 2.0f, 0.5f}))), (Samples{32767, -32767, 32767, 16384}));

    WavLayout extensible;
    extensible.extensible = true;
    // With format code 1 in the sub-format, the extensible file decodes like plain PCM.
    EXPECT_EQ(Decode(Wav(extensible, Pcm16({5, 6}))), (Samples{5, 6}));

    // An odd-sized chunk before the data is padded to an even length; a trailing partial
    // frame is dropped.
    WavLayout padded;
    // The LIST chunk declares 3 bytes and carries one pad byte, so the decoder must step over 4
    // bytes. The 5 data bytes are one 4-byte stereo frame (7, 8) and a single leftover byte.
    padded.before = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
    EXPECT_EQ(Decode(Wav(padded, {7, 0, 8, 0, 9})), (Samples{7, 8}));
}

TEST(Wav, ResamplesLinearlyTo44100) {
    WavLayout half;
    half.rate = 22050;
    // Doubling the rate gives two output frames per source frame. The in-between frame averages
    // its neighbours, (0 + 1000) / 2 = 500 and (-100 + 100) / 2 = 0. The last source frame has no
    // neighbour after it and is repeated.
    EXPECT_EQ(Decode(Wav(half, Pcm16({0, -100, 1000, 100}))),
              (Samples{0, -100, 500, 0, 1000, 100, 1000, 100}));

    WavLayout high;
    high.rate = 48000;
    high.channels = 1;
    // One second at 48000 Hz must come out as 44100 stereo frames.
    Samples ramp(48000);
    for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i % 2000);
    Samples out = Decode(Wav(high, Pcm16(ramp)));
    ASSERT_EQ(out.size(), 44100u * 2);
    // Output sample 441 sits at source position 480 exactly.
    EXPECT_EQ(out[441 * 2], 480);
    EXPECT_EQ(out[441 * 2 + 1], 480);
}

TEST(Wav, RefusesWhatItCannotConvert) {
    WavLayout three;
    three.channels = 3;
    WavLayout twelve;
    twelve.bits = 12;
    WavLayout alaw;
    alaw.format = 6;
    alaw.bits = 8;
    WavLayout slow;
    slow.rate = 1;
    slow.channels = 1;
    Bytes cut = Wav(WavLayout{}, Pcm16({1, 2}));
    // Dropping the last byte leaves a data chunk that declares 4 bytes but holds 3.
    cut.pop_back();
    Bytes noData = Wav(WavLayout{}, {});
    // 36 bytes is the 12-byte RIFF/WAVE header plus the 8-byte "fmt " chunk header and its 16-byte
    // body, so no data chunk is left.
    noData.resize(36);  // RIFF header and format chunk only
    // In the last case, 6100 mono samples at 1 Hz would become 6100 * 44100 = 269010000 samples,
    // just over the 268435456 limit.
    const struct {
        const char* name;
        Bytes file;
        const char* error;
    } cases[] = {
        {"not RIFF", {'R', 'I', 'F', 'X', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, "not a RIFF WAVE file"},
        {"three channels", Wav(three, Bytes(12)),
         "the WAV file has 3 channels; only mono and stereo are supported"},
        {"12-bit", Wav(twelve, Bytes(8)),
         "WAV sample format 1 with 12 bits is not supported (PCM 8, 16, 24, 32 bits or 32-bit float)"},
        {"a-law", Wav(alaw, Bytes(8)),
         "WAV sample format 6 with 8 bits is not supported (PCM 8, 16, 24, 32 bits or 32-bit float)"},
        {"cut short", cut, "the WAV data is cut short"},
        {"no samples", Wav(WavLayout{}, {}), "the WAV file holds no samples"},
        {"no data", noData, "the WAV file has no format or no data chunk"},
        {"blown up by resampling", Wav(slow, Bytes(2 * 6100)),
         "the sound would have 269010000 samples at 44,100 per second; at most 268435456 fit"},
    };
    // Each case must be refused, and its message must match word for word.
    for (const auto& c : cases) {
        p32pack::Sound sound;
        std::string error;
        EXPECT_FALSE(p32pack::DecodeWav(c.file, sound, error)) << c.name;
        EXPECT_EQ(error, c.error) << c.name;
    }
}

// Rows are packed with a stride of w * channels. The callback can be called several times and
// appends each piece to out.
Bytes Png(int w, int h, int channels, const Bytes& pixels) {
    Bytes out;
    stbi_write_png_to_func(
        [](void* context, void* data, int size) {
            auto* bytes = static_cast<Bytes*>(context);
            bytes->insert(bytes->end(), static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
        },
        &out, w, h, channels, pixels.data(), w * channels);
    return out;
}

TEST(Image, DecodesPngToRgbaRows) {
    Bytes rgba = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    p32pack::Texture t;
    std::string error;
    ASSERT_TRUE(p32pack::DecodeImage(Png(3, 2, 4, rgba), t, error)) << error;
    EXPECT_EQ(t.width, 3u);
    EXPECT_EQ(t.height, 2u);
    // The 3x2 RGBA pixels come back byte for byte, row after row.
    EXPECT_EQ(t.rgba, rgba);

    // Pictures without alpha come out opaque.
    ASSERT_TRUE(p32pack::DecodeImage(Png(1, 1, 3, {10, 20, 30}), t, error)) << error;
    EXPECT_EQ(t.rgba, (Bytes{10, 20, 30, 255}));
}

TEST(Image, RefusesUnreadableAndOversizedPictures) {
    p32pack::Texture t;
    std::string error;
    // One row of 1025 grey pixels is one column too wide.
    EXPECT_FALSE(p32pack::DecodeImage(Png(1025, 1, 1, Bytes(1025)), t, error));
    EXPECT_EQ(error, "the picture is 1025x1; textures are 1x1 up to 1024x1024 pixels");
    EXPECT_FALSE(p32pack::DecodeImage({'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g'}, t, error));
    // The text is checked as a prefix only, since the decoder's own reason follows it.
    EXPECT_EQ(error.rfind("the picture cannot be decoded", 0), 0u) << error;
    // Exactly 1024x1024 is accepted.
    EXPECT_TRUE(p32pack::DecodeImage(Png(1024, 1024, 1, Bytes(1024 * 1024)), t, error)) << error;
}

}  // namespace
