/*
 * Renders the console's GPU calls in software into a floating-point RGB buffer and records each
 * quad drawn. Hooks hands out callbacks that store loaded textures by id, keep the multiply
 * colour, blend mode and selected texture, and send every quad to Draw. Draw maps each pixel
 * centre into the quad's own coordinates, samples the selected texture nearest-neighbour, scales
 * by the multiply colour and passes the result to Blend, which applies the current blend mode.
 * Text works out characters from the texture coordinates of the quads recorded since StartFrame,
 * not from pixels, while Pixel and WritePng turn the float buffer into bytes.
 */
#include "tests/bios/SoftScreen.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <stb/stb_image_write.h>

#include "bios/BiosTexture.h"

namespace {

// Textures are square with this many texels per side, so LoadTexture copies 1024 * 1024 * 4 =
// 4194304 bytes and the pointer it gets must cover that many.
constexpr int TextureSize = 1024;

// Takes the 8 bits at the given offset and scales them to 0..1; for example Channel(0xFF804020, 8)
// takes 0x40 = 64 and gives 64 / 255 ≈ 0.251. Draw reads red at shift 0 and alpha at shift 24.
float Channel(uint32_t color, int shift) {
    return static_cast<float>((color >> shift) & 0xFF) / 255.0f;
}

}  // namespace

// Three floats per pixel, all starting at zero, which is black.
SoftScreen::SoftScreen() : pixels_(static_cast<size_t>(Width) * Height * 3, 0.0f) {}

P32::P32RendererHooks SoftScreen::Hooks() {
    P32::P32RendererHooks hooks;
    hooks.ClearScreen = [this](uint32_t color) { Clear(color); };
    // Every quad is recorded for Text and QuadCount, but pixels change only when the selected
    // texture id has been loaded; v holds four vertices of x, y, u, v.
    hooks.DrawQuad = [this](const float* v) {
        Quad quad{texture_, {}};
        std::memcpy(quad.v, v, sizeof quad.v);
        quads_.push_back(quad);
        auto it = textures_.find(texture_);
        if (it != textures_.end()) Draw(v, &it->second, multiply_);
    };
    // These values persist across quads and are read when each quad is drawn.
    hooks.SetMultiplyColor = [this](uint32_t color) { multiply_ = color; };
    hooks.SetBlendMode = [this](uint32_t mode) { blend_ = mode; };
    hooks.SelectTexture = [this](int32_t texture) { texture_ = texture; };
    hooks.LoadTexture = [this](int32_t texture, const uint8_t* pixels) {
        // assign replaces whatever an earlier load under the same id held.
        textures_[texture].assign(pixels, pixels + TextureSize * TextureSize * 4);
    };
    hooks.UnloadTexture = [this](int32_t texture) { textures_.erase(texture); };
    hooks.UnloadAllCartridgeTextures = [this] {
        // Erases ids 0 to 255 only; textures under any other id stay, and erasing an absent id
        // does nothing.
        for (int32_t t = 0; t < 256; ++t) textures_.erase(t);
    };
    return hooks;
}

// Only the quad list is reset; pixels, textures, multiply colour, blend mode and selected texture
// carry over.
void SoftScreen::StartFrame() {
    quads_.clear();
}

// The console renderer clears by drawing a white full-screen quad in the clear colour with
// the current blending; so does this.
void SoftScreen::Clear(uint32_t color) {
    // Vertex order is top-left, top-right, bottom-left, bottom-right, so e1 spans the width and e2
    // the height in Draw, with det = 640 * 360 = 230400. The null texture leaves the colour alone
    // as the source.
    const float v[16] = {0, 0,      0.5f, 0.5f, Width, 0,      0.5f, 0.5f,
                         0, Height, 0.5f, 0.5f, Width, Height, 0.5f, 0.5f};
    Draw(v, nullptr, color);
}

// GPU quads are parallelograms (V0, V1, V2, V3 = V1 + V2 - V0), so each pixel centre is
// mapped back to the quad's own (s, t) in [0, 1) and sampled there; adjacent quads never
// cover a pixel twice.
void SoftScreen::Draw(const float* v, const std::vector<uint8_t>* texture, uint32_t color) {
    const float x0 = v[0], y0 = v[1];
    // e1 = V1 - V0 and e2 = V2 - V0; det is their cross product, and a zero det means the quad has
    // no area, so nothing is drawn. A negative det (a mirrored quad) still works because s and t
    // are divided by it.
    const float e1x = v[4] - x0, e1y = v[5] - y0, e2x = v[8] - x0, e2y = v[9] - y0;
    const float det = e1x * e2y - e1y * e2x;
    if (det == 0) return;
    const float xs[4] = {v[0], v[4], v[8], v[12]}, ys[4] = {v[1], v[5], v[9], v[13]};
    // The vertex bounding box, widened by floor and ceil and clipped to the screen, bounds the
    // pixels tested; the s, t test below rejects the ones outside the parallelogram.
    const int left = std::max(0, static_cast<int>(std::floor(*std::min_element(xs, xs + 4))));
    const int right = std::min(Width - 1, static_cast<int>(std::ceil(*std::max_element(xs, xs + 4))));
    const int top = std::max(0, static_cast<int>(std::floor(*std::min_element(ys, ys + 4))));
    const int bottom = std::min(Height - 1, static_cast<int>(std::ceil(*std::max_element(ys, ys + 4))));
    const float mr = Channel(color, 0), mg = Channel(color, 8), mb = Channel(color, 16),
                ma = Channel(color, 24);
    for (int y = top; y <= bottom; ++y) {
        for (int x = left; x <= right; ++x) {
            const float dx = x + 0.5f - x0, dy = y + 0.5f - y0;
            // Solves (dx, dy) = s * e1 + t * e2 by Cramer's rule. For the clear quad, pixel (0, 0)
            // gives s = 0.5 * 360 / 230400 = 1/1280 and t = 640 * 0.5 / 230400 = 1/720; pixel 639
            // gives s = 639.5 / 640 ≈ 0.9992, still below 1.
            const float s = (dx * e2y - dy * e2x) / det, t = (e1x * dy - e1y * dx) / det;
            // The half-open range gives a pixel centre lying exactly on a shared edge to just one
            // of the two quads.
            if (s < 0 || s >= 1 || t < 0 || t >= 1) continue;
            float rgba[4] = {mr, mg, mb, ma};
            if (texture) {
                // u follows s along the V0 to V1 edge and w follows t along the V0 to V2 edge, so
                // only V1's u and V2's v are read.
                const float u = v[2] + s * (v[6] - v[2]), w = v[3] + t * (v[11] - v[3]);
                // Flooring then clamping sends u = 1.0, or anything outside 0..1, to the edge
                // texel instead of wrapping.
                const int tx = std::clamp(static_cast<int>(std::floor(u * TextureSize)), 0, TextureSize - 1);
                const int ty = std::clamp(static_cast<int>(std::floor(w * TextureSize)), 0, TextureSize - 1);
                const uint8_t* texel = &(*texture)[(static_cast<size_t>(ty) * TextureSize + tx) * 4];
                // All four channels, alpha included, are the multiply colour times the texel.
                for (int c = 0; c < 4; ++c) rgba[c] *= texel[c] / 255.0f;
            }
            Blend(x, y, rgba);
        }
    }
}

void SoftScreen::Blend(int x, int y, const float* rgba) {
    // The buffer holds no destination alpha, only RGB.
    float* p = &pixels_[(static_cast<size_t>(y) * Width + x) * 3];
    for (int c = 0; c < 3; ++c) {
        // The source is premultiplied by its alpha in every mode.
        const float src = rgba[c] * rgba[3];
        // Any mode value other than Add or Subtract gets alpha blending, src + dst * (1 - a).
        // Clamping after each channel keeps the buffer in 0..1, so a subtraction below zero stops
        // at black.
        float out = blend_ == P32::GPUBlend::Add        ? p[c] + src
                    : blend_ == P32::GPUBlend::Subtract ? p[c] - src
                                                        : src + p[c] * (1 - rgba[3]);
        p[c] = std::clamp(out, 0.0f, 1.0f);
    }
}

std::string SoftScreen::Text() const {
    using namespace BiosTexture;
    struct Glyph {
        float x, advance;
        char c;
    };
    std::map<int, std::vector<Glyph>> lines;
    for (const Quad& q : quads_) {
        // min and max keep a horizontally mirrored glyph, whose u values are swapped, measuring
        // the same width.
        const float uL = std::min(q.v[2], q.v[6]) * TextureSize, uR = std::max(q.v[2], q.v[6]) * TextureSize;
        const float vT = q.v[3] * TextureSize, vB = q.v[11] * TextureSize;
        // A glyph spans the centres of its first and last texels: 7 by 15 texel steps.
        if (uR - uL < 6.5f || uR - uL > 8.5f || vB - vT < 14.5f || vB - vT > 16.5f) continue;
        // The top-left texel picks the atlas cell, and the character is FirstChar + row * Columns
        // + col. Cells past the last column or past LastChar are skipped.
        const int col = static_cast<int>(uL) / CellWidth, row = static_cast<int>(vT) / CellHeight;
        if (col >= Columns || row * Columns + col > LastChar - FirstChar) continue;
        // Lines are keyed by the rounded top y, so glyphs less than half a pixel apart share a
        // line, and the map's ascending order puts lines top to bottom.
        lines[static_cast<int>(std::lround(q.v[1]))].push_back(
            Glyph{q.v[0], q.v[4] - q.v[0], static_cast<char>(FirstChar + row * Columns + col)});
    }
    std::string text;
    for (auto& [y, glyphs] : lines) {
        std::sort(glyphs.begin(), glyphs.end(), [](const Glyph& a, const Glyph& b) { return a.x < b.x; });
        if (!text.empty()) text += '\n';
        for (size_t i = 0; i < glyphs.size(); ++i) {
            if (i > 0) {
                // The gap counts advances of the previous glyph. For x = 10 with advance 8, a next
                // glyph at x = 34 gives 24 / 8 = 3, so 2 spaces; touching or overlapping glyphs
                // give none.
                const long gap = std::lround((glyphs[i].x - glyphs[i - 1].x) / glyphs[i - 1].advance);
                text.append(static_cast<size_t>(std::max(0L, gap - 1)), ' ');
            }
            text += glyphs[i].c;
        }
    }
    return text;
}

uint32_t SoftScreen::Pixel(int x, int y) const {
    const float* p = &pixels_[(static_cast<size_t>(y) * Width + x) * 3];
    // Rounds to the nearest byte, so 0.5 becomes 127.5 and then 128.
    auto byte = [](float f) { return static_cast<uint32_t>(std::lround(f * 255)); };
    // Red lands in bits 16 to 23. x and y must lie inside Width by Height, since they index the
    // buffer directly.
    return byte(p[0]) << 16 | byte(p[1]) << 8 | byte(p[2]);
}

bool SoftScreen::WritePng(const std::string& path) const {
    std::vector<uint8_t> rgb(pixels_.size());
    // Blend keeps every value in 0..1, so each rounded value fits in a byte.
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(std::lround(pixels_[i] * 255));
    // Rows are Width * 3 bytes apart; stbi_write_png returns 0 on failure, which becomes false.
    return stbi_write_png(path.c_str(), Width, Height, 3, rgb.data(), Width * 3) != 0;
}
