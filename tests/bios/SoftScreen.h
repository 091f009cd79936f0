// A small software stand-in for the console renderer, for looking at what programs draw
// without OpenGL: it keeps the textures the loaders hand over, rasterises the GPU's quads
// with nearest sampling, the multiply colour and the three blend modes, and reads back the
// text drawn with the BIOS font.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "console/P32GPU.h"

class SoftScreen {
public:
    static constexpr int Width = 640;
    static constexpr int Height = 360;

    SoftScreen();
    SoftScreen(const SoftScreen&) = delete;
    SoftScreen& operator=(const SoftScreen&) = delete;

    // Hooks bound to this object; it must outlive the console that uses them.
    P32::P32RendererHooks Hooks();

    // Forgets the quads of the previous frame (the pixels stay, as in a real framebuffer).
    void StartFrame();

    // The text drawn with the BIOS font since StartFrame: one line per row of glyphs, top to
    // bottom, with spaces where the gaps are.
    std::string Text() const;
    int QuadCount() const { return static_cast<int>(quads_.size()); }

    // Red, green, blue of a pixel, as 0xRRGGBB.
    uint32_t Pixel(int x, int y) const;
    bool WritePng(const std::string& path) const;

private:
    struct Quad {
        int32_t texture;
        float v[16];
    };
    void Clear(uint32_t color);
    void Draw(const float* v, const std::vector<uint8_t>* texture, uint32_t color);
    void Blend(int x, int y, const float* rgba);

    std::map<int32_t, std::vector<uint8_t>> textures_;  // 1024 x 1024 RGBA each
    std::vector<float> pixels_;                         // Width x Height RGB, 0..1
    std::vector<Quad> quads_;
    int32_t texture_ = -1;
    uint32_t multiply_ = 0xFFFFFFFF;
    uint32_t blend_ = P32::GPUBlend::Alpha;
};
