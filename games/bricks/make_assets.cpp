// Draws Brick Bloom's texture and synthesises its sounds.
// Usage: bricks_assets OUTPUT_FOLDER
// Writes bricks.png and bounce.wav, brick.wav, lose.wav, music.wav, bloom.wav; the sprite
// positions must match the region table in bricks.asm.
#include <cmath>
#include <string>

#include "games/include/demo_art.h"

namespace {

using demo::Canvas;
using demo::Color;

void DrawSprites(Canvas& c) {
    demo::DrawFont(c);
    // Brick (0,32) 48x16 with a one-pixel gap on the right and bottom; white, tinted per row.
    c.Rect(0, 32, 47, 15, {205, 205, 205, 255});
    c.Rect(0, 32, 47, 2, {255, 255, 255, 255});
    c.Rect(0, 32, 2, 15, {240, 240, 240, 255});
    c.Rect(0, 45, 47, 2, {120, 120, 120, 255});
    c.Rect(45, 32, 2, 15, {140, 140, 140, 255});
    for (int x = 6; x < 42; x += 12) c.Rect(x, 38, 4, 2, {230, 230, 230, 255});
    // Paddle (0,48) 64x12: a rounded bar, light on top.
    c.Shade(0, 48, 64, 12, [](float dx, float dy) -> Color {
        float ax = std::fabs(dx) - 26.0f;
        float d = ax > 0 ? std::sqrt(ax * ax + dy * dy) : std::fabs(dy);
        if (d > 6.0f) return {0, 0, 0, 0};
        if (std::fabs(dx) > 24.0f) return {255, 90, 120, 255};
        int light = static_cast<int>(230 - (dy + 6) * 12);
        return {uint8_t(light), uint8_t(light), uint8_t(std::min(255, light + 25)), 255};
    });
    // Ball (64,48) 8x8.
    c.Shade(64, 48, 8, 8, [](float dx, float dy) -> Color {
        float d = std::sqrt(dx * dx + dy * dy);
        if (d > 4.0f) return {0, 0, 0, 0};
        uint8_t v = uint8_t(255 - std::max(0.0f, dx + dy) * 18);
        return {v, v, 255, 255};
    });
    // Glow (80,48) 16x16: white, alpha falling off from the centre.
    c.Shade(80, 48, 16, 16, [](float dx, float dy) -> Color {
        float d = std::sqrt(dx * dx + dy * dy) / 8.0f;
        if (d >= 1.0f) return {0, 0, 0, 0};
        return {255, 255, 255, uint8_t(255 * (1 - d) * (1 - d))};
    });
    // Bloom (96,48) 16x16: five pink petals around a yellow heart.
    c.Shade(96, 48, 16, 16, [](float dx, float dy) -> Color {
        float r = std::sqrt(dx * dx + dy * dy), a = std::atan2(dy, dx);
        if (r < 2.5f) return {255, 220, 60, 255};
        float petal = 4.5f + 3.0f * std::cos(5 * a);
        if (r < petal) return {255, uint8_t(110 + 60 * (r / 8)), 190, 255};
        return {0, 0, 0, 0};
    });
    // Block (112,48) 8x8: plain, scaled up and tinted into the walls.
    c.Rect(112, 48, 8, 8, {220, 220, 220, 255});
    // Heart (128,32) 8x8.
    c.Picture(128, 32, {".##.##..", "#######.", "#######.", ".#####..", "..###...", "...#....", "........"},
              [](char) {
                  return Color{255, 70, 90, 255};
              });
}

demo::Sound Bounce() {
    demo::Sound s = demo::Sound::Seconds(0.06);
    demo::AddNote(s, 0, 0.06, 988, 0.5f, demo::Square, 40);
    return s;
}

demo::Sound Brick() {
    demo::Sound s = demo::Sound::Seconds(0.16);
    demo::AddNote(s, 0, 0.16, 660, 0.6f, demo::Triangle, 18);
    demo::AddNote(s, 0, 0.08, 1320, 0.2f, demo::Square, 30);
    return s;
}

demo::Sound Lose() {
    demo::Sound s = demo::Sound::Seconds(0.7);
    demo::AddFallingSquare(s, 0.7, 440, 360, 0.45f);
    return s;
}

demo::Sound Bloom() {
    demo::Sound s = demo::Sound::Seconds(0.32);
    const int notes[] = {3, 7, 10, 15};
    for (int k = 0; k < 4; ++k)
        demo::AddNote(s, k * 0.07, 0.12, demo::Semitone(notes[k]), 0.4f, demo::Square, 12);
    return s;
}

// Two seconds of intro, then an eight-second loop (120 beats a minute, eighth notes).
demo::Sound Music() {
    const double eighth = 0.25;
    demo::Sound s = demo::Sound::Seconds(10.0);
    // Intro: a rising figure on the tonic.
    const int intro[] = {-12, -9, -5, 0, -5, 0, 3, 7};
    for (int k = 0; k < 8; ++k)
        demo::AddNote(s, k * eighth, eighth, demo::Semitone(intro[k]), 0.22f, demo::Square, 6);
    // Loop: four bars over A minor, F, C, G, bass on the beat and an arpeggio above.
    const int roots[] = {-24, -28, -21, -26};
    const int chords[4][3] = {{0, 3, 7}, {-4, 0, 3}, {3, 7, 10}, {-2, 2, 5}};
    for (int bar = 0; bar < 4; ++bar) {
        double start = 2.0 + bar * 2.0;
        for (int beat = 0; beat < 4; ++beat)
            demo::AddNote(s, start + beat * 0.5, 0.45, demo::Semitone(roots[bar]), 0.3f, demo::Triangle, 3);
        for (int k = 0; k < 8; ++k) {
            int note = chords[bar][k % 3] + (k >= 6 ? 12 : 0);
            demo::AddNote(s, start + k * eighth, eighth, demo::Semitone(note), 0.14f, demo::Square, 9);
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    return demo::WriteAssets(argc, argv, "bricks", 256, 64, DrawSprites,
                             {{"bounce.wav", Bounce},
                              {"brick.wav", Brick},
                              {"lose.wav", Lose},
                              {"music.wav", Music},
                              {"bloom.wav", Bloom}});
}
