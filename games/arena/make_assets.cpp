// Draws Serpent Arena's texture (snake parts, fruit, the garden floor) and synthesises its
// sounds. Usage: arena_assets OUTPUT_FOLDER
// Writes arena.png and eat.wav, crash.wav, music.wav, join.wav, win.wav; the sprite
// positions must match the region table in arena.asm.
#include <cmath>
#include <string>

#include "games/include/demo_art.h"

namespace {

using demo::Canvas;
using demo::Color;

uint8_t Byte(float v) {
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// A rounded square of side 14 inside a 16x16 cell, lit from the top left.
Color Scale(float dx, float dy) {
    float ax = std::max(0.0f, std::fabs(dx) - 4.0f), ay = std::max(0.0f, std::fabs(dy) - 4.0f);
    if (ax * ax + ay * ay > 9.0f) return {0, 0, 0, 0};
    float light = 235 - (dx + dy) * 4;
    return {Byte(light), Byte(light), Byte(light), 255};
}

void DrawSprites(Canvas& c) {
    demo::DrawFont(c);
    // Body (0,32): white scales, tinted per player.
    c.Shade(0, 32, 16, 16, [](float dx, float dy) {
        Color s = Scale(dx, dy);
        if (s.a && std::fabs(dx) < 2.5f && std::fabs(dy) < 2.5f) s = {170, 170, 170, 255};
        return s;
    });
    // Head (16,32), facing up: a rounder snout and two eyes.
    c.Shade(16, 32, 16, 16, [](float dx, float dy) -> Color {
        float snout = dy < 0 ? dx * dx / 49.0f + dy * dy / 56.0f : 0.0f;
        Color s = dy < 0 ? (snout <= 1.0f ? Color{240, 240, 240, 255} : Color{0, 0, 0, 0}) : Scale(dx, dy);
        if (!s.a) return s;
        for (float ex : {-3.5f, 3.5f}) {
            float d = (dx - ex) * (dx - ex) + (dy + 2) * (dy + 2);
            if (d < 1.0f) return {10, 10, 10, 255};
            if (d < 4.5f) return {255, 255, 255, 255};
        }
        return s;
    });
    // Fruit (32,32): a red berry with a green leaf.
    c.Shade(32, 32, 16, 16, [](float dx, float dy) -> Color {
        float d = std::sqrt(dx * dx + (dy - 1.5f) * (dy - 1.5f));
        if (d < 6.0f) {
            float light = 1.0f - 0.08f * (dx + dy);
            if ((dx + 2) * (dx + 2) + (dy + 1) * (dy + 1) < 2.0f) return {255, 230, 230, 255};
            return {Byte(225 * light), Byte(40 * light), Byte(60 * light), 255};
        }
        if (dy < -3.5f && dy > -7.5f && dx > -0.5f && dx < 4.5f &&
            std::fabs(dx - 2 - (dy + 5.5f) * 0.5f) < 1.8f)
            return {70, 190, 60, 255};
        return {0, 0, 0, 0};
    });
    // Glow (48,32) 32x32.
    c.Shade(48, 32, 32, 32, [](float dx, float dy) -> Color {
        float d = std::sqrt(dx * dx + dy * dy) / 16.0f;
        if (d >= 1) return {0, 0, 0, 0};
        return {255, 255, 255, Byte(255 * (1 - d) * (1 - d))};
    });
    c.Rect(80, 32, 8, 8, {255, 255, 255, 255});
    // Floor (0,128) 640x336: a mown checker of 16-pixel cells with a stone rim.
    for (int y = 0; y < 336; ++y)
        for (int x = 0; x < 640; ++x) {
            bool light = ((x / 16) + (y / 16)) % 2 == 0;
            float vignette =
                1.0f - 0.25f * (std::pow((x - 320) / 320.0f, 2.0f) + std::pow((y - 168) / 168.0f, 2.0f));
            float g = (light ? 92 : 80) * vignette;
            Color col{Byte(g * 0.35f), Byte(g), Byte(g * 0.4f), 255};
            if (x < 2 || y < 2 || x >= 638 || y >= 334) col = {150, 140, 120, 255};
            c.Set(x, 128 + y, col);
        }
}

// Two notes rising, the second straight after the first: the game's short cues.
demo::Sound Chirp(int first, double firstLength, int second, double secondLength, float volume,
                  float (*wave)(double), double decay) {
    demo::Sound s = demo::Sound::Seconds(firstLength + secondLength);
    demo::AddNote(s, 0, firstLength, demo::Semitone(first), volume, wave, decay);
    demo::AddNote(s, firstLength, secondLength, demo::Semitone(second), volume, wave, decay);
    return s;
}

demo::Sound Eat() {
    return Chirp(3, 0.05, 10, 0.07, 0.45f, demo::Square, 20);
}

demo::Sound Crash() {
    demo::Sound s = demo::Sound::Seconds(0.5);
    demo::Noise noise{77};
    float low = 0;
    for (size_t i = 0; i < s.samples.size(); ++i) {
        double t = s.Time(i);
        low += 0.15f * (noise.Next() - low);
        s.samples[i] = 2.5f * low * static_cast<float>(std::exp(-7 * t));
    }
    demo::AddNote(s, 0, 0.3, 110, 0.3f, demo::Square, 8);
    return s;
}

demo::Sound Join() {
    return Chirp(7, 0.08, 14, 0.08, 0.4f, demo::Triangle, 10);
}

demo::Sound Win() {
    demo::Sound s = demo::Sound::Seconds(1.0);
    const int notes[] = {0, 4, 7, 12, 7, 12};
    const double starts[] = {0, 0.1, 0.2, 0.3, 0.5, 0.6};
    for (int k = 0; k < 6; ++k)
        demo::AddNote(s, starts[k], k == 5 ? 0.4 : 0.12, demo::Semitone(notes[k]), 0.4f);
    return s;
}

// Two seconds of intro, then an eight-second loop in a lazy swing.
demo::Sound Music() {
    demo::Sound s = demo::Sound::Seconds(10.0);
    const int intro[] = {-5, -3, 0, 2, 4, 2, 0, -3};
    for (int k = 0; k < 8; ++k)
        demo::AddNote(s, k * 0.25, 0.22, demo::Semitone(intro[k]), 0.2f, demo::Triangle, 5);
    const int roots[] = {-21, -16, -19, -14};  // C, F, D, G
    const int melody[4][8] = {{3, 7, 10, 7, 3, 7, 10, 12},
                              {8, 12, 15, 12, 8, 5, 8, 12},
                              {5, 8, 12, 8, 5, 8, 12, 14},
                              {10, 14, 17, 14, 10, 7, 5, 2}};
    for (int bar = 0; bar < 4; ++bar) {
        double start = 2.0 + bar * 2.0;
        for (int beat = 0; beat < 4; ++beat)
            demo::AddNote(s, start + beat * 0.5, 0.4, demo::Semitone(roots[bar]), 0.28f, demo::Triangle, 3);
        for (int k = 0; k < 8; ++k) {
            double swing = k % 2 ? 0.29 : 0.0;  // the off-beat comes late
            demo::AddNote(s, start + (k / 2) * 0.5 + swing, 0.18, demo::Semitone(melody[bar][k] - 12), 0.12f,
                          demo::Square, 10);
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    return demo::WriteAssets(
        argc, argv, "arena", 1024, 512, DrawSprites,
        {{"eat.wav", Eat}, {"crash.wav", Crash}, {"music.wav", Music}, {"join.wav", Join}, {"win.wav", Win}});
}
