// Pixel-art and sound helpers for the demo games' asset generators: an RGBA canvas written as
// PNG, the 5x7 font every demo draws its text with, and a little synthesiser that writes
// 16-bit stereo WAV files at the console's 44,100 samples per second.
//
// Font layout (shared with games/include/demo_lib.asm): characters 32 to 95 sit in 8x8 cells,
// 16 per row, from the canvas's top-left corner; character c is cell (c - 32) % 16,
// (c - 32) / 16. Lower-case text is drawn with the upper-case cells by the games.
#pragma once

#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace demo {

struct Color {
    uint8_t r = 0, g = 0, b = 0, a = 255;
};

class Canvas {
public:
    Canvas(int width, int height) : w(width), h(height), rgba(static_cast<size_t>(width) * height * 4, 0) {}

    void Set(int x, int y, Color c) {
        if (x < 0 || y < 0 || x >= w || y >= h) return;
        uint8_t* p = &rgba[(static_cast<size_t>(y) * w + x) * 4];
        p[0] = c.r, p[1] = c.g, p[2] = c.b, p[3] = c.a;
    }
    void Rect(int x, int y, int width, int height, Color c) {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) Set(x + i, y + j, c);
    }
    // Calls shade(dx, dy) for every pixel of a width x height box at (x, y); dx, dy are
    // measured from the box's centre. A shade with alpha 0 leaves the pixel alone.
    void Shade(int x, int y, int width, int height, const std::function<Color(float dx, float dy)>& shade) {
        for (int j = 0; j < height; ++j)
            for (int i = 0; i < width; ++i) {
                Color c = shade(i + 0.5f - width / 2.0f, j + 0.5f - height / 2.0f);
                if (c.a) Set(x + i, y + j, c);
            }
    }
    // Draws a picture given as rows of characters; `palette` maps each character to a colour,
    // '.' and ' ' stay transparent.
    void Picture(int x, int y, const std::vector<std::string>& rows,
                 const std::function<Color(char)>& palette) {
        for (size_t j = 0; j < rows.size(); ++j)
            for (size_t i = 0; i < rows[j].size(); ++i)
                if (rows[j][i] != '.' && rows[j][i] != ' ')
                    Set(x + static_cast<int>(i), y + static_cast<int>(j), palette(rows[j][i]));
    }
    bool SavePng(const std::string& path) const {
        return stbi_write_png(path.c_str(), w, h, 4, rgba.data(), w * 4) != 0;
    }

    int w, h;
    std::vector<uint8_t> rgba;
};

// 5x7 glyphs, '#' set. Characters without a glyph stay blank.
struct Glyph {
    char c;
    const char* rows[7];
};
inline const std::vector<Glyph>& FontGlyphs() {
    static const std::vector<Glyph> glyphs = {
        {'0', {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."}},
        {'1', {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'2', {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"}},
        {'3', {"#####", "...#.", "..#..", "...#.", "....#", "#...#", ".###."}},
        {'4', {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."}},
        {'5', {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."}},
        {'6', {"..##.", ".#...", "#....", "####.", "#...#", "#...#", ".###."}},
        {'7', {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."}},
        {'8', {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."}},
        {'9', {".###.", "#...#", "#...#", ".####", "....#", "...#.", ".##.."}},
        {'A', {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'B', {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."}},
        {'C', {".###.", "#...#", "#....", "#....", "#....", "#...#", ".###."}},
        {'D', {"###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."}},
        {'E', {"#####", "#....", "#....", "####.", "#....", "#....", "#####"}},
        {'F', {"#####", "#....", "#....", "####.", "#....", "#....", "#...."}},
        {'G', {".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".####"}},
        {'H', {"#...#", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"}},
        {'I', {".###.", "..#..", "..#..", "..#..", "..#..", "..#..", ".###."}},
        {'J', {"..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."}},
        {'K', {"#...#", "#..#.", "#.#..", "##...", "#.#..", "#..#.", "#...#"}},
        {'L', {"#....", "#....", "#....", "#....", "#....", "#....", "#####"}},
        {'M', {"#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"}},
        {'N', {"#...#", "#...#", "##..#", "#.#.#", "#..##", "#...#", "#...#"}},
        {'O', {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'P', {"####.", "#...#", "#...#", "####.", "#....", "#....", "#...."}},
        {'Q', {".###.", "#...#", "#...#", "#...#", "#.#.#", "#..#.", ".##.#"}},
        {'R', {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"}},
        {'S', {".####", "#....", "#....", ".###.", "....#", "....#", "####."}},
        {'T', {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."}},
        {'U', {"#...#", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."}},
        {'V', {"#...#", "#...#", "#...#", "#...#", "#...#", ".#.#.", "..#.."}},
        {'W', {"#...#", "#...#", "#...#", "#.#.#", "#.#.#", "#.#.#", ".#.#."}},
        {'X', {"#...#", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#...#"}},
        {'Y', {"#...#", "#...#", ".#.#.", "..#..", "..#..", "..#..", "..#.."}},
        {'Z', {"#####", "....#", "...#.", "..#..", ".#...", "#....", "#####"}},
        {'!', {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."}},
        {'?', {".###.", "#...#", "....#", "...#.", "..#..", ".....", "..#.."}},
        {'.', {".....", ".....", ".....", ".....", ".....", ".##..", ".##.."}},
        {',', {".....", ".....", ".....", ".....", ".##..", "..#..", ".#..."}},
        {':', {".....", ".##..", ".##..", ".....", ".##..", ".##..", "....."}},
        {'-', {".....", ".....", ".....", "#####", ".....", ".....", "....."}},
        {'+', {".....", "..#..", "..#..", "#####", "..#..", "..#..", "....."}},
        {'=', {".....", ".....", "#####", ".....", "#####", ".....", "....."}},
        {'/', {".....", "....#", "...#.", "..#..", ".#...", "#....", "....."}},
        {'\'', {"..#..", "..#..", ".#...", ".....", ".....", ".....", "....."}},
        {'(', {"...#.", "..#..", ".#...", ".#...", ".#...", "..#..", "...#."}},
        {')', {".#...", "..#..", "...#.", "...#.", "...#.", "..#..", ".#..."}},
        {'<', {"...#.", "..#..", ".#...", "#....", ".#...", "..#..", "...#."}},
        {'>', {".#...", "..#..", "...#.", "....#", "...#.", "..#..", ".#..."}},
        {'*', {".....", "#.#.#", ".###.", "#####", ".###.", "#.#.#", "....."}},
        {'#', {".#.#.", ".#.#.", "#####", ".#.#.", "#####", ".#.#.", ".#.#."}},
    };
    return glyphs;
}

// Draws characters 32 to 95 into their cells, white with a one-pixel dark shadow to the
// lower right so text stays readable on any background.
inline void DrawFont(Canvas& canvas) {
    for (const Glyph& g : FontGlyphs()) {
        int cell = g.c - 32;
        int x0 = (cell % 16) * 8 + 1, y0 = (cell / 16) * 8;
        for (int pass = 0; pass < 2; ++pass)
            for (int y = 0; y < 7; ++y)
                for (int x = 0; x < 5; ++x)
                    if (g.rows[y][x] == '#') {
                        if (pass == 0)
                            canvas.Set(x0 + x + 1, y0 + y + 1, {20, 20, 40, 255});
                        else
                            canvas.Set(x0 + x, y0 + y, {255, 255, 255, 255});
                    }
    }
}

// ---- sound ----------------------------------------------------------------------------------

constexpr int SampleRate = 44100;

// Mono samples in -1..1, written as stereo with an optional pan (-1 left .. 1 right).
struct Sound {
    std::vector<float> samples;

    static Sound Seconds(double seconds) {
        Sound s;
        s.samples.assign(static_cast<size_t>(seconds * SampleRate), 0.0f);
        return s;
    }
    double Time(size_t i) const { return static_cast<double>(i) / SampleRate; }

    bool SaveWav(const std::string& path, float pan = 0.0f) const {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return false;
        auto u32 = [f](uint32_t v) {
            uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
            std::fwrite(b, 1, 4, f);
        };
        auto u16 = [f](uint16_t v) {
            uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
            std::fwrite(b, 1, 2, f);
        };
        uint32_t dataBytes = static_cast<uint32_t>(samples.size() * 4);
        std::fwrite("RIFF", 1, 4, f);
        u32(36 + dataBytes);
        std::fwrite("WAVEfmt ", 1, 8, f);
        u32(16);
        u16(1);  // PCM
        u16(2);
        u32(SampleRate);
        u32(SampleRate * 4);
        u16(4);
        u16(16);
        std::fwrite("data", 1, 4, f);
        u32(dataBytes);
        float left = std::min(1.0f, 1.0f - pan), right = std::min(1.0f, 1.0f + pan);
        for (float s : samples) {
            float v = std::clamp(s, -1.0f, 1.0f) * 32767.0f;
            u16(static_cast<uint16_t>(static_cast<int16_t>(v * left)));
            u16(static_cast<uint16_t>(static_cast<int16_t>(v * right)));
        }
        return std::fclose(f) == 0;
    }
};

// A tiny deterministic noise source, so generated files are the same on every build.
struct Noise {
    uint32_t state = 0x12345678;
    float Next() {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return static_cast<float>(state) / 2147483648.0f - 1.0f;
    }
};

inline float Square(double phase) {
    return std::fmod(phase, 1.0) < 0.5 ? 1.0f : -1.0f;
}
inline float Triangle(double phase) {
    double p = std::fmod(phase, 1.0);
    return static_cast<float>(p < 0.5 ? 4 * p - 1 : 3 - 4 * p);
}
inline float Sine(double phase) {
    return static_cast<float>(std::sin(phase * 2 * M_PI));
}

// Adds a note: `wave` at `hz` from `start` seconds for `length` seconds, with a short attack
// and an exponential decay, so consecutive notes never click.
inline void AddNote(Sound& s, double start, double length, double hz, float volume,
                    float (*wave)(double) = Square, double decay = 4.0) {
    size_t first = static_cast<size_t>(start * SampleRate);
    size_t count = static_cast<size_t>(length * SampleRate);
    for (size_t i = 0; i < count && first + i < s.samples.size(); ++i) {
        double t = static_cast<double>(i) / SampleRate;
        double attack = std::min(1.0, t / 0.004);
        double release = std::min(1.0, (length - t) / 0.01);
        double env = attack * release * std::exp(-decay * t);
        s.samples[first + i] += static_cast<float>(volume * env * wave(hz * t));
    }
}

// Adds a square wave over the whole sound whose pitch falls linearly from `fromHz` by `dropHz`
// and whose volume fades to nothing over `seconds`, the sound's length.
inline void AddFallingSquare(Sound& s, double seconds, double fromHz, double dropHz, float volume) {
    double phase = 0;
    for (size_t i = 0; i < s.samples.size(); ++i) {
        double t = s.Time(i);
        phase += (fromHz - dropHz * t / seconds) / SampleRate;
        s.samples[i] += volume * Square(phase) * float(1 - t / seconds);
    }
}

// Frequency of a note counted in semitones from A4 (440 Hz).
inline double Semitone(int fromA4) {
    return 440.0 * std::pow(2.0, fromA4 / 12.0);
}

// Writes a file or reports why not; generators exit with 1 when any write failed.
inline bool Check(bool ok, const std::string& path) {
    if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return ok;
}

// A sound file of a game: its name in the output folder and what it holds.
struct SoundFile {
    std::string name;
    std::function<Sound()> make;
};

// A generator's whole main: `<game>_assets OUTPUT_FOLDER` writes <game>.png, a width x height
// canvas drawn by `draw`, and then the sounds, in order. Every file is tried even after one
// fails; the exit status is 0 when all were written, 1 when any was not, 2 for a wrong command
// line.
inline int WriteAssets(int argc, char** argv, const std::string& game, int width, int height,
                       void (*draw)(Canvas&), const std::vector<SoundFile>& sounds) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s_assets OUTPUT_FOLDER\n", game.c_str());
        return 2;
    }
    std::string out = std::string(argv[1]) + "/";
    std::string png = out + game + ".png";
    Canvas texture(width, height);
    draw(texture);
    bool ok = Check(texture.SavePng(png), png);
    for (const SoundFile& sound : sounds)
        ok = Check(sound.make().SaveWav(out + sound.name), out + sound.name) && ok;
    return ok ? 0 : 1;
}

}  // namespace demo
