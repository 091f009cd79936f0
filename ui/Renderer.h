// The immediate-mode UI renderer: a 1024 x 576 design canvas scaled uniformly (centred,
// letterboxed) into the drawable, rounded boxes with an optional inner border, images
// clipped to rounded boxes, and textures made from pixels or image files.
// Main thread only; the OpenGL context must be current.
#pragma once

#include <cstdint>
#include <vector>

constexpr float kDesignWidth = 1024;
constexpr float kDesignHeight = 576;

// A GL texture and its size; name 0 means none. The owner deletes it with DeleteTexture.
struct Texture {
    uint32_t name = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// How the design canvas maps onto the drawable: pixel = design * scale + offset.
struct Canvas {
    int32_t width = 1024;
    int32_t height = 576;
    float scale = 1;
    float offsetX = 0;
    float offsetY = 0;
};

struct DesignPoint {
    float x;
    float y;
};

struct UvRect {
    float u0, v0, u1, v1;
};

// The mapping for a drawable of this size (each side clamped to at least 1).
Canvas CanvasFor(int32_t drawableWidth, int32_t drawableHeight);
// The current mapping (the last BeginFrame or SetCanvas).
const Canvas& CurrentCanvas();
// Replaces the current mapping without touching OpenGL; flushes the glyph cache when the
// scale moves by more than 0.001. BeginFrame calls it.
void SetCanvas(int32_t drawableWidth, int32_t drawableHeight);
// Drawable pixel position to design units under the current mapping.
DesignPoint WindowToDesign(float pixelX, float pixelY);
// The texture coordinates DrawImage uses: the whole image, or with cover the centred part
// of it that has the box's aspect.
UvRect ImageUv(int32_t textureWidth, int32_t textureHeight, float w, float h, bool cover);

// Compiles the shaders, builds the program and the vertex buffer, then loads the fonts.
// Returns whether the regular font loaded.
bool InitRenderer();
// Starts a menu frame: new mapping, UI state, clear.
void BeginFrame(int32_t drawableWidth, int32_t drawableHeight);
// Puts back every piece of OpenGL state the UI relies on (after the game has drawn).
void ApplyUiState();

void DrawBox(float x, float y, float w, float h, float radius, uint32_t fill, uint32_t border,
             float borderWidth);
void DrawImage(const Texture& texture, float x, float y, float w, float h, float radius, bool cover,
               float alpha);

Texture TextureFromPixels(const uint8_t* rgba, int32_t width, int32_t height, bool smooth);
// A new GL texture clamped at its edges, bound, holding `pixels` (null leaves them undefined):
// RGBA bytes, or one red byte a pixel with `singleChannel`. Returns its name.
uint32_t NewTexture(const void* pixels, int32_t width, int32_t height, bool singleChannel, bool smooth);
// PNG or JPEG bytes; the empty record when they do not decode.
Texture TextureFromImageBytes(const std::vector<uint8_t>& bytes);
void DeleteTexture(Texture& texture);

// For the text drawing of the fonts: glyph quads in device pixels from one atlas.
void BeginGlyphQuads(uint32_t atlasTexture, uint32_t colour);
void DrawGlyphQuad(float left, float top, float width, float height, float u0, float v0, float u1, float v1);
void EndGlyphQuads();

// The program's logo, loaded once at start-up; empty when "logo.png" is missing.
Texture& LogoTexture();
