// UI text: three TrueType/OpenType faces (regular, bold, symbols as fallback), glyphs
// rasterised on demand at their on-screen pixel size into one 2048 x 2048 atlas, and
// measuring, cutting with an ellipsis, wrapping and drawing of UTF-8 text.
// Positions and sizes are design units; main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Glyph {
    float xoff = 0, yoff = 0, xoff2 = 0, yoff2 = 0;  // pixels, from the pen and the baseline
    float u0 = 0, v0 = 0, u1 = 0, v1 = 0;            // atlas coordinates
    float xadvance = 0;                              // pixels
};

// Candidate files of each face, tried in order.
struct FontFiles {
    std::vector<std::string> regular;
    std::vector<std::string> bold;
    std::vector<std::string> symbols;
};

// The program folder first, then the system's files (platform::SystemFonts).
FontFiles DefaultFontFiles();
// Loads the three faces (no OpenGL needed); returns whether the regular face loaded.
bool LoadFonts(const FontFiles& files);
// LoadFonts with the default files, then the atlas texture. Returns whether the regular
// face loaded.
bool InitFonts();
bool RegularFontLoaded();

// Forgets every glyph and starts the atlas afresh.
void FlushGlyphs();
// max(6, round(size * scale)): the pixel size a request rasterises at.
int PixelSizeFor(float size);
// The glyph for this request, rasterising it when new; nullptr when there is none.
const Glyph* LookupGlyph(bool bold, int pixelSize, uint32_t codePoint);
uint64_t GlyphKey(bool bold, int pixelSize, uint32_t codePoint);
bool GlyphCached(uint64_t key);
size_t GlyphCount();

float MeasureText(const std::string& text, float size, bool bold);
std::string EllipsizeText(const std::string& text, float size, bool bold, float maxWidth);
// Draws with the top of the line box at y; a maximum width above 0 cuts the text first.
// Returns the width drawn.
float DrawText(const std::string& text, float x, float y, float size, uint32_t colour, bool bold,
               float maxWidth = 0);
float DrawTextCentered(const std::string& text, float centreX, float y, float size, uint32_t colour,
                       bool bold);
std::vector<std::string> WrapText(const std::string& text, float size, bool bold, float maxWidth,
                                  int maxLines);
void DrawParagraphs(const std::string& text, float x, float y, float width, float size, uint32_t colour,
                    int maxLines, float lineFactor);
// Dialog body text: grey, 14 units, in the dialogs' 500-unit column at x 262.
void DrawDialogText(const std::string& text, float y, int maxLines);

// Removes the last UTF-8 character (a lead byte and its continuation bytes).
void PopUtf8Char(std::string& text);
