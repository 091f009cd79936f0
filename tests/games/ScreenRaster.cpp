/*
 * Rasterises the console's drawing in software behind the GPU renderer hooks. The lambdas from
 * Hooks keep the renderer state in this object: multiply colour, blend mode, selected texture and
 * a map of 1024x1024 RGBA textures. Only while drawing_ is on do they clear or draw quads into
 * frame_, a float RGB buffer of Width x Height. DrawQuad splits a quad into two triangles, and
 * Triangle samples the nearest texel at each covered pixel centre. Blend mixes that sample into
 * frame_ by the current mode. Pixel, PixelsUnlike and SavePng first rebuild the 8-bit pixels_ from
 * frame_.
 */
#include "tests/games/ScreenRaster.h"

#include <algorithm>
#include <cmath>

#include <stb/stb_image_write.h>

namespace {
// Takes one byte at the given bit shift as 0..1. For 0x80402010 the result is 0x10/255 at shift 0
// and 0x80/255 at shift 24.
float Channel(uint32_t color, int shift) {
    return static_cast<float>((color >> shift) & 0xFF) / 255.0f;
}
}  // namespace

P32::P32RendererHooks ScreenRaster::Hooks() {
    P32::P32RendererHooks hooks;
    // Only clears and quads depend on drawing_. The state hooks below always run, so colour,
    // blend, texture and the texture map are current when drawing is switched on.
    hooks.ClearScreen = [this](uint32_t color) {
        if (drawing_) Clear(color);
    };
    hooks.DrawQuad = [this](const float* v) {
        if (drawing_) DrawQuad(v);
    };
    hooks.SetMultiplyColor = [this](uint32_t color) { multiply_ = color; };
    hooks.SetBlendMode = [this](uint32_t mode) { blend_ = mode; };
    hooks.SelectTexture = [this](int32_t texture) { texture_ = texture; };
    hooks.LoadTexture = [this](int32_t texture, const uint8_t* pixels) {
        textures_[texture].assign(pixels, pixels + 1024 * 1024 * 4);
    };
    hooks.UnloadTexture = [this](int32_t texture) { textures_.erase(texture); };
    // Erases every texture whose id is zero or above and keeps negative ids. The iterator comes
    // back from erase, so it stays valid.
    hooks.UnloadAllCartridgeTextures = [this] {
        for (auto it = textures_.begin(); it != textures_.end();)
            it = it->first >= 0 ? textures_.erase(it) : ++it;
    };
    return hooks;
}

// The renderer clears by drawing a white quad tinted with the clear colour, so the clear
// follows the current blend mode.
void ScreenRaster::Clear(uint32_t color) {
    // Bytes are read from the lowest up as R, G, B, A, so 0xFF302010 gives r 0x10, g 0x20, b 0x30
    // at alpha 1.
    float r = Channel(color, 0), g = Channel(color, 8), b = Channel(color, 16), a = Channel(color, 24);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) Blend(x, y, r, g, b, a);
}

void ScreenRaster::DrawQuad(const float* v) {
    // With no texture loaded under the selected id, including the initial -1, the quad is dropped.
    auto it = textures_.find(texture_);
    if (it == textures_.end()) return;
    // Two triangles, V0 V1 V2 and V1 V2 V3, as the renderer's index buffer has them.
    Triangle(v, v + 4, v + 8, it->second.data());
    Triangle(v + 4, v + 8, v + 12, it->second.data());
}

// Each vertex is four floats: x and y in screen pixels, u and v in texture space. area is twice
// the signed area. Dividing by it makes the weights positive inside for either winding, and a zero
// area returns early.
void ScreenRaster::Triangle(const float* a, const float* b, const float* c, const uint8_t* texels) {
    float area = (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0]);
    if (area == 0.0f) return;
    // The bounding box is clipped to the screen, so off-screen parts of a triangle cost nothing
    // and never index outside frame_.
    int x0 = std::max(0, static_cast<int>(std::floor(std::min({a[0], b[0], c[0]}))));
    int x1 = std::min(Width - 1, static_cast<int>(std::ceil(std::max({a[0], b[0], c[0]}))));
    int y0 = std::max(0, static_cast<int>(std::floor(std::min({a[1], b[1], c[1]}))));
    int y1 = std::min(Height - 1, static_cast<int>(std::ceil(std::max({a[1], b[1], c[1]}))));
    float mr = Channel(multiply_, 0), mg = Channel(multiply_, 8), mb = Channel(multiply_, 16),
          ma = Channel(multiply_, 24);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            float px = x + 0.5f, py = y + 0.5f;
            // w0 is the weight of a and w1 the weight of b; w2 takes the rest so the three sum to
            // 1.
            float w0 = ((b[0] - px) * (c[1] - py) - (b[1] - py) * (c[0] - px)) / area;
            float w1 = ((c[0] - px) * (a[1] - py) - (c[1] - py) * (a[0] - px)) / area;
            float w2 = 1.0f - w0 - w1;
            // Half-open edges so the shared diagonal is not drawn twice.
            if (w0 < 0 || w1 < 0 || w2 <= 0) continue;
            float u = w0 * a[2] + w1 * b[2] + w2 * c[2];
            float v = w0 * a[3] + w1 * b[3] + w2 * c[3];
            // Nearest texel: u 0.5 gives column 512. u 1.0 would give 1024 and is clamped to 1023.
            int tx = std::clamp(static_cast<int>(std::floor(u * 1024.0f)), 0, 1023);
            int ty = std::clamp(static_cast<int>(std::floor(v * 1024.0f)), 0, 1023);
            const uint8_t* t = texels + (static_cast<size_t>(ty) * 1024 + tx) * 4;
            Blend(x, y, mr * t[0] / 255.0f, mg * t[1] / 255.0f, mb * t[2] / 255.0f, ma * t[3] / 255.0f);
        }
}

void ScreenRaster::Blend(int x, int y, float r, float g, float b, float a) {
    float* d = &frame_[(static_cast<size_t>(y) * Width + x) * 3];
    const float src[3] = {r, g, b};
    for (int k = 0; k < 3; ++k) {
        // Add and Subtract scale the source by alpha; any other mode mixes. With d 0.8, src 0.5
        // and a 0.5: Add gives 1.05, clamped to 1.0; Subtract gives 0.55; the mix gives 0.65.
        float value = blend_ == P32::GPUBlend::Add        ? d[k] + src[k] * a
                      : blend_ == P32::GPUBlend::Subtract ? d[k] - src[k] * a
                                                          : src[k] * a + d[k] * (1.0f - a);
        d[k] = std::clamp(value, 0.0f, 1.0f);
    }
}

// Rounds each channel to 0..255 and sets alpha to 255, converting the whole picture on every call.
// pixels_ is mutable so const readers can rebuild it.
void ScreenRaster::UpdatePixels() const {
    pixels_.resize(static_cast<size_t>(Width) * Height * 4);
    for (size_t i = 0; i < static_cast<size_t>(Width) * Height; ++i) {
        for (int k = 0; k < 3; ++k)
            pixels_[i * 4 + k] = static_cast<uint8_t>(std::lround(frame_[i * 3 + k] * 255));
        pixels_[i * 4 + 3] = 255;
    }
}

uint32_t ScreenRaster::Pixel(int x, int y) const {
    UpdatePixels();
    const uint8_t* p = &pixels_[(static_cast<size_t>(y) * Width + x) * 4];
    return static_cast<uint32_t>(p[0]) << 16 | p[1] << 8 | p[2];
}

int ScreenRaster::PixelsUnlike(uint32_t rgb) const {
    UpdatePixels();
    int count = 0;
    // Steps one RGBA pixel at a time and compares only RGB, so alpha never makes a pixel differ.
    for (size_t i = 0; i < pixels_.size(); i += 4) {
        uint32_t c = static_cast<uint32_t>(pixels_[i]) << 16 | pixels_[i + 1] << 8 | pixels_[i + 2];
        count += c != rgb;
    }
    return count;
}

bool ScreenRaster::SavePng(const std::string& path) const {
    UpdatePixels();
    // Writes four channels with a row stride of Width*4 bytes; a zero result from stbi_write_png
    // becomes false.
    return stbi_write_png(path.c_str(), Width, Height, 4, pixels_.data(), Width * 4) != 0;
}
