// Draws Rock Drift's texture (sprites and a starry sky) and synthesises its sounds.
// Usage: rocks_assets OUTPUT_FOLDER
// Writes rocks.png and shot.wav, boom.wav, engine.wav, crash.wav; the sprite positions must
// match the region table in rocks.asm.
#include <cmath>
#include <string>

#include "games/include/demo_art.h"

namespace {

using demo::Canvas;
using demo::Color;

// Smooth value noise in 0..1, from a hashed lattice.
float Lattice(int x, int y, uint32_t seed) {
    // Unsigned multiplication wraps, so negative lattice coordinates hash as well as positive
    // ones.
    uint32_t h =
        static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // Keeping the low 16 bits and dividing by 65535 maps each lattice point to a value from 0 to 1
    // inclusive.
    return static_cast<float>((h ^ (h >> 16)) & 0xFFFF) / 65535.0f;
}
float ValueNoise(float x, float y, uint32_t seed) {
    // Floor rather than truncation keeps negative inputs in the cell below. For example, x = -0.3
    // gives ix = -1 and fx = 0.7.
    int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
    float fx = x - ix, fy = y - iy;
    // The 3f² - 2f³ fade flattens the slope at cell edges so neighbouring cells join smoothly. For
    // example, fx = 0.25 becomes 0.15625, while 0.5 stays 0.5.
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    float a = Lattice(ix, iy, seed), b = Lattice(ix + 1, iy, seed);
    float c = Lattice(ix, iy + 1, seed), d = Lattice(ix + 1, iy + 1, seed);
    return (a + (b - a) * fx) + ((c + (d - c) * fx) - (a + (b - a) * fx)) * fy;
}
float Clouds(float x, float y, uint32_t seed) {
    // The octave weights sum to 1, so the result stays within 0 to 1. Each octave uses its own
    // seed so the finer layers do not line up with the coarse one.
    return 0.5f * ValueNoise(x, y, seed) + 0.3f * ValueNoise(x * 2, y * 2, seed + 1) +
           0.2f * ValueNoise(x * 4, y * 4, seed + 2);
}
// Clamping comes before the cast because converting an out-of-range float to uint8_t is undefined.
uint8_t Byte(float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

void DrawShip(Canvas& c, int x, int y, int size) {
    // The shape is laid out in 24-pixel units and each offset is divided by s. At size 12, s =
    // 0.5, so a pixel 3 from the centre samples the shape 6 units out.
    float s = size / 24.0f;
    c.Shade(x, y, size, size, [s](float dx, float dy) -> Color {
        dx /= s, dy /= s;
        // An arrowhead: nose at the top, notched tail.
        float half = (dy + 11.0f) * 0.42f;
        // Half-width grows from 0 at the nose (dy = -11) to 21 × 0.42 = 8.82 at dy = 10.
        if (dy < -11 || dy > 10 || std::fabs(dx) > half) return {0, 0, 0, 0};
        // The tail notch widens downwards from dy = 6 and is 4.8 wide each side at dy = 10.
        if (dy > 6 && std::fabs(dx) < (dy - 6) * 1.2f) return {0, 0, 0, 0};
        // A band 1.6 units wide along the slanted sides forms the light-blue outline.
        if (std::fabs(dx) > half - 1.6f) return {120, 200, 255, 255};
        // The cockpit is a circle of radius √6 centred 2 units above the middle.
        if (dx * dx + (dy + 2) * (dy + 2) < 6) return {40, 90, 160, 255};
        return {Byte(200 - dx * 6), Byte(210 - dx * 6), 230, 255};
    });
}

void DrawRock(Canvas& c, int x, int y, uint32_t seed) {
    c.Shade(x, y, 64, 64, [seed](float dx, float dy) -> Color {
        float r = std::sqrt(dx * dx + dy * dy), a = std::atan2(dy, dx);
        // The rim radius varies between 25 and 30 with noise taken along the angle, which makes
        // the outline lumpy.
        float edge = 25.0f + 5.0f * ValueNoise(a * 1.6f + 10, 0.5f, seed);
        if (r > edge) return {0, 0, 0, 0};
        // The top-left is lit more than the bottom-right, and cloud texture shifts brightness by
        // up to ±0.125.
        float light = 0.65f - (dx + dy) / 90.0f + 0.25f * (Clouds(dx / 9 + 20, dy / 9 + 20, seed) - 0.5f);
        // Craters: darker rims around a few spots.
        const float cx[3] = {-8, 9, 2}, cy[3] = {-6, 4, 13}, cr[3] = {6, 5, 4};
        for (int k = 0; k < 3; ++k) {
            float d = std::sqrt((dx - cx[k]) * (dx - cx[k]) + (dy - cy[k]) * (dy - cy[k]));
            // Darkening is deepest, 0.18, at each crater's centre and falls linearly to nothing at
            // radius cr.
            if (d < cr[k]) light -= 0.18f * (1 - d / cr[k]);
        }
        // Pixels within 1.5 of the edge drop to 60% brightness, outlining the rock.
        if (r > edge - 1.5f) light *= 0.6f;
        return {Byte(light * 190), Byte(light * 165), Byte(light * 140), 255};
    });
}

void DrawSky(Canvas& c, int x0, int y0) {
    for (int y = 0; y < 360; ++y)
        for (int x = 0; x < 640; ++x) {
            float n = Clouds(x / 90.0f, y / 90.0f, 7), m = Clouds(x / 60.0f + 5, y / 60.0f, 11);
            // Only cloud values above 0.45 and 0.5 tint the sky. For example, n = 0.7 gives neb =
            // 0.55.
            float neb = std::max(0.0f, n - 0.45f) * 2.2f, neb2 = std::max(0.0f, m - 0.5f) * 2.0f;
            // The base brightness rises downwards from 8 at the top row to about 18.8 at the
            // bottom.
            float base = 8 + y * 0.03f;
            c.Set(x0 + x, y0 + y,
                  {Byte(base + 70 * neb + 20 * neb2), Byte(base * 0.6f + 20 * neb2),
                   Byte(base * 2 + 90 * neb + 60 * neb2), 255});
        }
    // The default seed keeps the star field the same on every run.
    demo::Noise noise;
    for (int k = 0; k < 260; ++k) {
        // Next returns values in -1 to 1, so x falls in 0 to 639 and y in 0 to 359.
        int x = static_cast<int>((noise.Next() + 1) * 320), y = static_cast<int>((noise.Next() + 1) * 180);
        float b = (noise.Next() + 1) * 0.5f;
        // b runs from 0 to 1, giving star brightness from 120 to 255; Byte caps the bluer channel
        // at 255.
        uint8_t v = Byte(120 + 135 * b);
        c.Set(x0 + x, y0 + y, {v, v, Byte(v + 20), 255});
        if (b > 0.85f) {  // the brightest get a small cross
            Color dim{Byte(v * 0.5f), Byte(v * 0.5f), Byte(v * 0.6f), 255};
            c.Set(x0 + x - 1, y0 + y, dim), c.Set(x0 + x + 1, y0 + y, dim);
            c.Set(x0 + x, y0 + y - 1, dim), c.Set(x0 + x, y0 + y + 1, dim);
        }
    }
}

// The font goes first, sprites sit on the rows from y = 32, and the sky fills 360 rows starting at
// y = 100.
void DrawSprites(Canvas& c) {
    demo::DrawFont(c);
    DrawShip(c, 0, 32, 24);
    // Flame (24,32) 8x16: hot at the top, fading downwards.
    c.Shade(24, 32, 8, 16, [](float dx, float dy) -> Color {
        // t rises down the box, so the flame narrows to a point and fades out towards its tail.
        float t = (dy + 8) / 16.0f, width = 3.5f * (1 - t);
        if (std::fabs(dx) > width) return {0, 0, 0, 0};
        return {255, Byte(230 - 150 * t), Byte(120 - 110 * t), Byte(255 * (1 - t))};
    });
    // Bullet (32,32) 8x8 and glow (40,32) 16x16: soft round light.
    auto glow = [](float radius) {
        // Each call returns a shader bound to its own radius, with alpha falling off quadratically
        // to 0 at that radius.
        return [radius](float dx, float dy) -> Color {
            float d = std::sqrt(dx * dx + dy * dy) / radius;
            if (d >= 1) return {0, 0, 0, 0};
            return {255, 255, 255, Byte(255 * (1 - d) * (1 - d))};
        };
    };
    c.Shade(32, 32, 8, 8, glow(4));
    // The 2x2 core covers the four centre pixels of the 8x8 bullet box at (32,32).
    c.Rect(35, 35, 2, 2, {255, 255, 255, 255});  // a hard core, so shots read at a glance
    c.Shade(40, 32, 16, 16, glow(8));
    c.Rect(56, 32, 8, 8, {255, 255, 255, 255});
    DrawRock(c, 64, 32, 3);
    DrawRock(c, 128, 32, 9);
    DrawShip(c, 192, 32, 12);
    DrawSky(c, 0, 100);
}

demo::Sound Shot() {
    demo::Sound s = demo::Sound::Seconds(0.12);
    // Pitch falls linearly from 1400 Hz to 400 Hz over the sound's 0.12 seconds.
    demo::AddFallingSquare(s, 0.12, 1400, 1000, 0.35f);
    return s;
}

// Noise through a one-pole low-pass whose cut-off falls, under a decaying envelope.
demo::Sound Explosion(double seconds, float volume, uint32_t seed) {
    demo::Sound s = demo::Sound::Seconds(seconds);
    demo::Noise noise{seed};
    float low = 0;
    for (size_t i = 0; i < s.samples.size(); ++i) {
        double t = s.Time(i);
        // The filter coefficient starts at 0.27 and sinks towards 0.02, so the noise darkens from
        // a hiss to a rumble.
        float k = static_cast<float>(0.25 * std::exp(-3 * t) + 0.02);
        low += k * (noise.Next() - low);
        // Scaling the decay by the length means every explosion ends at e^-4, about 2% of its
        // start, whatever its duration.
        s.samples[i] = volume * 3.0f * low * static_cast<float>(std::exp(-4 * t / seconds));
    }
    return s;
}

// A steady low rumble: it loops from 50 ms to its end.
demo::Sound Engine() {
    demo::Sound s = demo::Sound::Seconds(1.0);
    demo::Noise noise{99};
    float low = 0;
    for (size_t i = 0; i < s.samples.size(); ++i) {
        double t = s.Time(i);
        low += 0.08f * (noise.Next() - low);
        // A 55 Hz triangle with a square an octave above gives the hum its pitch under the
        // filtered noise.
        float hum = 0.5f * demo::Triangle(55 * t) + 0.25f * demo::Square(110 * t);
        s.samples[i] = static_cast<float>(std::min(1.0, t / 0.05)) * (0.5f * hum + 1.5f * low) * 0.6f;
    }
    return s;
}

demo::Sound Crash() {
    // The crash layers a longer explosion with its own seed over a square falling from 300 Hz to
    // 80 Hz.
    demo::Sound s = Explosion(1.2, 0.9f, 4242);
    demo::AddFallingSquare(s, 1.2, 300, 220, 0.25f);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    // boom.wav is a shorter, quieter explosion with seed 7. The sounds are written in this order,
    // after rocks.png.
    return demo::WriteAssets(argc, argv, "rocks", 1024, 512, DrawSprites,
                             {{"shot.wav", Shot},
                              {"boom.wav", [] { return Explosion(0.6, 0.8f, 7); }},
                              {"engine.wav", Engine},
                              {"crash.wav", Crash}});
}
