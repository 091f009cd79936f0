// A software stand-in for the console renderer: it takes the GPU's hooks and rasterises the
// quads into a 640x360 RGBA picture (nearest texel, multiply colour, the three blend modes,
// clears drawn with the current blending), so tests can look at what a game draws.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "console/P32GPU.h"

class ScreenRaster {
public:
    static constexpr int Width = 640, Height = 360;

    // Hooks to hand to P32Console::SetRendererHooks; they refer to this object.
    P32::P32RendererHooks Hooks();

    // Pixels cost time: while off (the default) the hooks only follow the renderer's state.
    void SetDrawing(bool on) { drawing_ = on; }

    // The last finished picture: RGBA rows, top row first.
    const std::vector<uint8_t>& Pixels() const { return pixels_; }
    uint32_t Pixel(int x, int y) const;  // 0xRRGGBB
    // Number of pixels whose colour is not `rgb` (0xRRGGBB).
    int PixelsUnlike(uint32_t rgb) const;
    bool SavePng(const std::string& path) const;

private:
    void Clear(uint32_t color);
    void DrawQuad(const float* v);
    void Triangle(const float* a, const float* b, const float* c, const uint8_t* texels);
    void Blend(int x, int y, float r, float g, float b, float a);

    std::vector<float> frame_ = std::vector<float>(Width * Height * 3, 0.0f);
    mutable std::vector<uint8_t> pixels_;
    std::map<int32_t, std::vector<uint8_t>> textures_;
    uint32_t multiply_ = 0xFFFFFFFF, blend_ = P32::GPUBlend::Alpha;
    int32_t texture_ = -1;
    bool drawing_ = false;

    void UpdatePixels() const;
};
