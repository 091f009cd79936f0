// The immediate-mode UI renderer: a 1024 x 576 design canvas scaled uniformly (centred,
// letterboxed) into the drawable, rounded boxes with an optional inner border, images
// clipped to rounded boxes, and textures made from pixels or image files.
// Main thread only; the OpenGL context must be current.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ui/Canvas.h"

// One primitive with everything the shader takes for it: menu frames keep their drawing as a
// list of these, so a frame can be compared with the last one shown before it costs any
// rasterising.
struct DrawCommand {
    int32_t mode = 0;  // 0 box, 1 image, 2 glyph
    uint32_t texture = 0;
    uint32_t colour = 0;
    uint32_t border = 0;
    float width = 0, height = 0, radius = 0, borderWidth = 0, alpha = 1;
    float viewX = 0, viewY = 0, viewScale = 1;
    float vertices[16] = {};  // top-left, top-right, bottom-left, bottom-right: x, y, u, v
    bool operator==(const DrawCommand&) const = default;
};

// A recorded menu frame. Two frames with equal drawable size, commands and texture generation
// give the same picture.
struct RecordedFrame {
    int32_t width = 0;
    int32_t height = 0;
    // Moves whenever a texture is made, deleted or rewritten, since a name alone does not say
    // what it shows.
    uint64_t textureGeneration = 0;
    std::vector<DrawCommand> commands;
    size_t submitted = 0;          // commands already sent to OpenGL
    bool partlySubmitted = false;  // some went out early, so this frame must be shown
    bool SamePicture(const RecordedFrame& other) const {
        return width == other.width && height == other.height &&
               textureGeneration == other.textureGeneration && commands == other.commands;
    }
};

// The mapping for a drawable of this size (each side clamped to at least 1).
Canvas CanvasFor(int32_t drawableWidth, int32_t drawableHeight);
// The current mapping (the last BeginFrame or SetCanvas).
const Canvas& CurrentCanvas();
// Replaces the current mapping without touching OpenGL; when the scale moves by more than
// 0.001 the glyph cache is flushed before its next use. BeginFrame calls it.
void SetCanvas(int32_t drawableWidth, int32_t drawableHeight);
// Drawable pixel position to design units under the current mapping.
DesignPoint WindowToDesign(float pixelX, float pixelY);
// The texture coordinates DrawImage uses: the whole image, or with cover the centred part
// of it that has the box's aspect.
UvRect ImageUv(int32_t textureWidth, int32_t textureHeight, float w, float h, bool cover);

// Compiles the shaders and builds the program and the vertex buffer (InitRenderer, in
// ui/UiSetup.h, does this and then loads the fonts).
void CreateUiProgram();
// Starts a menu frame: new mapping, UI state, clear.
void BeginFrame(int32_t drawableWidth, int32_t drawableHeight);
// Puts back every piece of OpenGL state the UI relies on (after the game has drawn).
void ApplyUiState();

// Starts a menu frame that is only recorded: the drawing calls append to the frame and nothing
// reaches OpenGL until SubmitRecordedFrame.
void BeginRecordedFrame(int32_t drawableWidth, int32_t drawableHeight);
// Ends the recording; the frame stays readable (and swappable) until the next one begins.
RecordedFrame& EndRecordedFrame();
// Draws what the recorded frame holds and has not been drawn yet (the clear first).
void SubmitRecordedFrame();
// Draws the commands recorded so far now: called before a texture they use changes in place.
void SubmitPendingDraws();
// Counts changes to texture contents (see RecordedFrame).
uint64_t TextureGeneration();
void NoteTextureChanged();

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
