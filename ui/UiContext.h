// All state of the UI layer in one place: the canvas and the renderer's OpenGL objects, the
// glyph atlas, the cached images and the logo, the interaction state and the screen table.
// Its owner (the program's start-up, or a test) creates one and makes it current; every UI
// function works on the current one. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "catalog/ImageTable.h"
#include "ui/Canvas.h"
#include "ui/UiState.h"

// The fonts and their glyph atlas, private to ui/Fonts.cpp, which also frees them.
struct FontAtlas;
struct FontAtlasDeleter {
    void operator()(FontAtlas* atlas) const;
};

// The renderer's OpenGL objects and its recorded frame, private to ui/Renderer.cpp, which
// also frees them.
struct RendererState;
struct RendererStateDeleter {
    void operator()(RendererState* renderer) const;
};

struct UiContext {
    Canvas canvas;
    bool glyphsStale = false;  // the scale moved: the glyph cache is flushed before its next use
    std::unique_ptr<RendererState, RendererStateDeleter> renderer;  // made on first use
    std::unique_ptr<FontAtlas, FontAtlasDeleter> fonts;             // made on first use
    catalog::ImageTable<Texture> images;                            // covers and screenshots by address
    Texture logo;
    UiState state;
    std::vector<Screen> screens;  // the screen table, one row per screen that can be opened
};

// Makes the context the one the UI functions work on (null: none).
void SetCurrentUi(UiContext* context);
// The current context; a UI call without one is a programming error and ends the program.
UiContext& CurrentUi();
