/*
 * Draws UI text from up to three font faces (regular, bold and a symbol fallback), rasterising
 * glyphs on demand into one 2048 x 2048 single-channel atlas held in the current UiContext.
 * LookupGlyph is the hub: it checks a cache keyed by weight, pixel size and code point, and packs
 * any glyph it misses. When the atlas fills, it flushes every glyph and starts again. DrawText
 * looks up all its glyphs first, then re-uploads the atlas to the GL texture from InitFonts if
 * anything changed, then emits quads. Measuring, ellipsizing, wrapping and paragraph layout all
 * rest on the same lookups.
 */
#include "ui/Fonts.h"

#include <algorithm>
#include <cmath>
#include <map>

#include <SDL2/SDL_opengl.h>
// A private copy of stb_truetype compiled without a rectangle packer, so it packs glyphs with
// its own simple row packer: glyphs arrive one at a time, and a full atlas is flushed rather
// than repacked. The shared stb library is built with the rectangle packer, hence the copy.
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb/stb_truetype.h>

#include "platform/Platform.h"
#include "ui/Renderer.h"
#include "ui/UiContext.h"
#include "util/Files.h"

namespace {

constexpr int kAtlasSize = 2048;
constexpr uint32_t kSpace = 32;
constexpr uint32_t kQuestionMark = 63;
constexpr uint32_t kEllipsis = 8230;
const char* const kEllipsisText = "\xE2\x80\xA6";  // "…"

// A loaded face keeps its file bytes, because stbtt_fontinfo refers into that buffer rather than
// copying it.
struct FontSlot {
    std::vector<uint8_t> bytes;
    stbtt_fontinfo info{};
    bool loaded = false;
};

}  // namespace

// What the fonts keep in the UI context.
struct FontAtlas {
    FontSlot regular, bold, symbols;
    std::map<uint64_t, Glyph> cache;
    std::vector<uint8_t> atlas;
    GLuint atlasTexture = 0;
    // Set when the atlas in memory has pixels the GL texture lacks; DrawText clears it after
    // uploading.
    bool dirty = false;
    stbtt_pack_context packer{};
    // Whether `packer` has been begun, so it is ended exactly once, before a restart or on
    // destruction.
    bool packing = false;

    ~FontAtlas() {
        if (packing) stbtt_PackEnd(&packer);
    }
};

void FontAtlasDeleter::operator()(FontAtlas* atlas) const {
    delete atlas;
}

namespace {

// Created lazily for the current UI context, so each context has its own faces and glyph cache.
FontAtlas& Atlas() {
    UiContext& ui = CurrentUi();
    if (!ui.fonts) ui.fonts.reset(new FontAtlas());
    return *ui.fonts;
}

// Resets the slot, then keeps the first candidate whose font at index 0 initialises; unreadable,
// empty or unparsable files are skipped. The bytes are moved into the slot before stbtt_InitFont,
// so the info points at the buffer that stays alive.
bool LoadSlot(FontSlot& slot, const std::vector<std::string>& candidates) {
    slot = FontSlot();
    for (const std::string& path : candidates) {
        std::vector<uint8_t> bytes;
        if (!util::ReadFile(path, bytes) || bytes.empty()) continue;
        int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
        if (offset < 0) continue;
        slot.bytes = std::move(bytes);
        if (stbtt_InitFont(&slot.info, slot.bytes.data(), offset)) {
            slot.loaded = true;
            return true;
        }
        slot = FontSlot();
    }
    return false;
}

// Glyph index 0 is the font's missing-glyph box, so a zero index means the face lacks the
// character.
bool HasGlyph(const FontSlot& slot, uint32_t codePoint) {
    return slot.loaded && stbtt_FindGlyphIndex(&slot.info, static_cast<int>(codePoint)) != 0;
}

// Without a bold face, bold text uses the regular one, though it is still cached under its bold
// key.
const FontSlot& FaceFor(bool bold) {
    return bold && Atlas().bold.loaded ? Atlas().bold : Atlas().regular;
}

// Allocates the zeroed atlas on first use and restarts packing from an empty atlas, with a stride
// of one atlas row, 1 pixel of padding and no oversampling.
void StartPacking() {
    if (Atlas().atlas.empty()) Atlas().atlas.assign(size_t(kAtlasSize) * kAtlasSize, 0);
    if (Atlas().packing) stbtt_PackEnd(&Atlas().packer);
    stbtt_PackBegin(&Atlas().packer, Atlas().atlas.data(), kAtlasSize, kAtlasSize, kAtlasSize, 1, nullptr);
    stbtt_PackSetOversampling(&Atlas().packer, 1, 1);
    stbtt_PackSetSkipMissingCodepoints(&Atlas().packer, 0);
    Atlas().packing = true;
}

bool Pack(const FontSlot& slot, int pixelSize, uint32_t codePoint, stbtt_packedchar& out) {
    return stbtt_PackFontRange(&Atlas().packer, slot.bytes.data(), 0, static_cast<float>(pixelSize),
                               static_cast<int>(codePoint), 1, &out) != 0;
}

// Decodes one code point at i and moves i past it; no validation, a short tail uses what exists.
uint32_t NextCodePoint(const std::string& text, size_t& i) {
    // Example: "é" is C3 A9; the lead keeps 0x03, and (0x03 << 6) | 0x29 gives 0xE9.
    uint8_t lead = static_cast<uint8_t>(text[i++]);
    if (lead < 0x80) return lead;
    int following;
    uint32_t codePoint;
    if (lead <= 0xDF) {
        codePoint = lead & 0x1F;
        following = 1;
    } else if (lead <= 0xEF) {
        codePoint = lead & 0x0F;
        following = 2;
    } else {
        codePoint = lead & 0x07;
        following = 3;
    }
    for (; following > 0 && i < text.size(); --following) {
        codePoint = (codePoint << 6) | (static_cast<uint8_t>(text[i++]) & 0x3F);
    }
    return codePoint;
}

// A scale change since the glyphs were made leaves them the wrong pixel size.
void FlushIfScaleMoved() {
    if (CurrentUi().glyphsStale) FlushGlyphs();
}

}  // namespace

// Fonts in the program directory come before the platform's, and LoadSlot keeps the first
// candidate that loads.
FontFiles DefaultFontFiles() {
    const std::string program = util::ProgramDir();
    const platform::SystemFontFiles system = platform::SystemFonts();
    FontFiles files;
    files.regular = {program + "/Inter-Regular.ttf", program + "/Inter-Regular.otf"};
    files.bold = {program + "/Inter-SemiBold.ttf", program + "/Inter-SemiBold.otf"};
    files.symbols = {program + "/DejaVuSans.ttf"};
    files.regular.insert(files.regular.end(), system.regular.begin(), system.regular.end());
    files.bold.insert(files.bold.end(), system.bold.begin(), system.bold.end());
    files.symbols.insert(files.symbols.end(), system.symbols.begin(), system.symbols.end());
    return files;
}

// Bold and symbols are optional, and only the regular face decides success; the flush drops glyphs
// drawn from the previous faces.
bool LoadFonts(const FontFiles& files) {
    LoadSlot(Atlas().regular, files.regular);
    LoadSlot(Atlas().bold, files.bold);
    LoadSlot(Atlas().symbols, files.symbols);
    FlushGlyphs();
    return Atlas().regular.loaded;
}

// Marking the atlas dirty makes the first DrawText upload it into the new texture.
bool InitFonts() {
    bool regular = LoadFonts(DefaultFontFiles());
    Atlas().atlasTexture = NewTexture(nullptr, kAtlasSize, kAtlasSize, true, true);
    Atlas().dirty = true;
    return regular;
}

bool RegularFontLoaded() {
    return Atlas().regular.loaded;
}

void FlushGlyphs() {
    CurrentUi().glyphsStale = false;
    Atlas().cache.clear();
    std::fill(Atlas().atlas.begin(), Atlas().atlas.end(), 0);
    StartPacking();
    Atlas().dirty = true;
}

// Design size times canvas scale, at least 6: size 14 gives 7 at scale 0.5, while at scale 0.3 it
// rounds to 4 and is raised to 6.
int PixelSizeFor(float size) {
    return std::max(6, static_cast<int>(std::lround(size * CurrentCanvas().scale)));
}

// Bold goes in bit 40, pixel size in bits 24 to 39 and the code point below them; e.g. bold
// 14-pixel 'A' is (1 << 40) | (14 << 24) | 65.
uint64_t GlyphKey(bool bold, int pixelSize, uint32_t codePoint) {
    return (uint64_t(bold ? 1 : 0) << 40) | (uint64_t(pixelSize) << 24) | codePoint;
}

bool GlyphCached(uint64_t key) {
    FlushIfScaleMoved();
    return Atlas().cache.count(key) != 0;
}

size_t GlyphCount() {
    FlushIfScaleMoved();
    return Atlas().cache.size();
}

// The returned pointer into the cache stays valid only until the next flush, and any later lookup
// may trigger one when the atlas fills.
const Glyph* LookupGlyph(bool bold, int pixelSize, uint32_t codePoint) {
    FlushIfScaleMoved();
    if (!Atlas().packing) StartPacking();
    // At most two rounds: the character itself, then "?" in its place.
    for (int round = 0; round < 2; ++round) {
        const uint64_t key = GlyphKey(bold, pixelSize, codePoint);
        auto hit = Atlas().cache.find(key);
        if (hit != Atlas().cache.end()) return &hit->second;

        const FontSlot& face = FaceFor(bold);
        if (!face.loaded) return nullptr;
        const FontSlot* source = nullptr;
        if (HasGlyph(face, codePoint) || codePoint == kSpace) {
            source = &face;
        } else if (HasGlyph(Atlas().symbols, codePoint)) {
            source = &Atlas().symbols;
        } else if (codePoint == kEllipsis || codePoint == kQuestionMark) {
            // A missing "…" lets the caller fall back to "..."; a missing "?" has nothing left.
            return nullptr;
        } else {
            codePoint = kQuestionMark;
            continue;
        }

        stbtt_packedchar packed{};
        // A failed pack means the atlas is full, so everything is flushed and this one glyph
        // retried on an empty atlas; a second failure means it cannot fit at all.
        if (!Pack(*source, pixelSize, codePoint, packed)) {
            FlushGlyphs();
            if (!Pack(*source, pixelSize, codePoint, packed)) return nullptr;
        }
        Atlas().dirty = true;
        Glyph glyph;
        glyph.xoff = packed.xoff;
        glyph.yoff = packed.yoff;
        glyph.xoff2 = packed.xoff2;
        glyph.yoff2 = packed.yoff2;
        // Atlas pixel corners become 0..1 coordinates; e.g. x0 = 1024 gives u0 = 0.5.
        glyph.u0 = packed.x0 / float(kAtlasSize);
        glyph.v0 = packed.y0 / float(kAtlasSize);
        glyph.u1 = packed.x1 / float(kAtlasSize);
        glyph.v1 = packed.y1 / float(kAtlasSize);
        glyph.xadvance = packed.xadvance;
        return &(Atlas().cache[key] = glyph);
    }
    return nullptr;
}

// Sums pixel advances at the current scale and divides back to design units; characters with no
// glyph, not even "?", add nothing.
float MeasureText(const std::string& text, float size, bool bold) {
    const int pixelSize = PixelSizeFor(size);
    float width = 0;
    for (size_t i = 0; i < text.size();) {
        if (const Glyph* glyph = LookupGlyph(bold, pixelSize, NextCodePoint(text, i)))
            width += glyph->xadvance;
    }
    return width / CurrentCanvas().scale;
}

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte and cuts there; e.g. "aé"
// (61 C3 A9) becomes "a".
void PopUtf8Char(std::string& text) {
    if (text.empty()) return;
    size_t cut = text.size() - 1;
    while (cut > 0 && (static_cast<uint8_t>(text[cut]) & 0xC0) == 0x80) --cut;
    text.resize(cut);
}

// Drops one code point at a time, trimming spaces left at the end, until the rest plus the
// ellipsis fits; when nothing fits, the ellipsis alone is returned whatever its width.
std::string EllipsizeText(const std::string& text, float size, bool bold, float maxWidth) {
    if (maxWidth <= 0 || MeasureText(text, size, bold) <= maxWidth) return text;
    // Only the regular face is consulted here, for bold text as well.
    const std::string ellipsis = HasGlyph(Atlas().regular, kEllipsis) ? kEllipsisText : "...";
    std::string cut = text;
    while (!cut.empty()) {
        PopUtf8Char(cut);
        while (!cut.empty() && cut.back() == ' ') cut.pop_back();
        if (cut.empty()) break;
        if (MeasureText(cut + ellipsis, size, bold) <= maxWidth) return cut + ellipsis;
    }
    return ellipsis;
}

float DrawText(const std::string& text, float x, float y, float size, uint32_t colour, bool bold,
               float maxWidth) {
    const std::string shown = maxWidth > 0 ? EllipsizeText(text, size, bold, maxWidth) : text;
    const FontSlot& face = FaceFor(bold);
    if (!face.loaded) return 0;
    int ascent = 0, descent = 0, lineGap = 0;
    stbtt_GetFontVMetrics(&face.info, &ascent, &descent, &lineGap);

    const Canvas& canvas = CurrentCanvas();
    const int pixelSize = PixelSizeFor(size);
    const float penStart = std::round(x * canvas.scale + canvas.offsetX);
    struct Placed {
        Glyph glyph;
        float pen;
    };
    // Glyphs are copied as they are found, because a later lookup in this loop may flush the cache
    // and free the earlier entries.
    std::vector<Placed> placed;
    float pen = penStart;
    for (size_t i = 0; i < shown.size();) {
        if (const Glyph* glyph = LookupGlyph(bold, pixelSize, NextCodePoint(shown, i))) {
            placed.push_back({*glyph, pen});
            pen += glyph->xadvance;
        }
    }

    if (Atlas().dirty) {
        // Glyphs already recorded in this frame may sit where a flush let new ones in.
        SubmitPendingDraws();
        glBindTexture(GL_TEXTURE_2D, Atlas().atlasTexture);
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, kAtlasSize, kAtlasSize, GL_RED, GL_UNSIGNED_BYTE,
                        Atlas().atlas.data());
        Atlas().dirty = false;
        NoteTextureChanged();
    }
    BeginGlyphQuads(Atlas().atlasTexture, colour);
    // The face's ascent, scaled so that ascent minus descent spans pixelSize, is added to the top
    // edge in pixels; each glyph's yoff is relative to this baseline.
    const float baseline = std::round(float(pixelSize) / float(ascent - descent) * float(ascent) +
                                      (y * canvas.scale + canvas.offsetY));
    for (const Placed& p : placed) {
        const Glyph& g = p.glyph;
        if (!(g.xoff2 > g.xoff)) continue;
        DrawGlyphQuad(std::round(p.pen + g.xoff), baseline + g.yoff, g.xoff2 - g.xoff, g.yoff2 - g.yoff, g.u0,
                      g.v0, g.u1, g.v1);
    }
    EndGlyphQuads();
    // The drawn width in design units, measured from the rounded start position to the final pen.
    return (pen - std::round(canvas.offsetX + x * canvas.scale)) / canvas.scale;
}

float DrawTextCentered(const std::string& text, float centreX, float y, float size, uint32_t colour,
                       bool bold) {
    return DrawText(text, centreX - MeasureText(text, size, bold) / 2, y, size, colour, bold, 0);
}

// Greedy word wrap on spaces and newlines: runs of spaces collapse, a word wider than maxWidth
// gets a line of its own unbroken, and each newline ends the current line even when it is empty.
// With maxLines above 0, later lines are dropped and the last kept line ends in an ellipsis.
std::vector<std::string> WrapText(const std::string& text, float size, bool bold, float maxWidth,
                                  int maxLines) {
    std::vector<std::string> lines;
    std::string line, word;
    auto placeWord = [&] {
        if (word.empty()) return;
        std::string candidate = line.empty() ? word : line + " " + word;
        if (!line.empty() && MeasureText(candidate, size, bold) > maxWidth) {
            lines.push_back(line);
            line = word;
        } else {
            line = std::move(candidate);
        }
        word.clear();
    };
    for (char c : text) {
        if (c == ' ' || c == '\n') {
            placeWord();
            if (c == '\n') {
                lines.push_back(line);
                line.clear();
            }
        } else {
            word += c;
        }
    }
    placeWord();
    if (!line.empty()) lines.push_back(line);

    if (maxLines > 0 && static_cast<int>(lines.size()) > maxLines) {
        lines.resize(maxLines);
        std::string& last = lines.back();
        if (MeasureText(last + kEllipsisText, size, bold) <= maxWidth) {
            last += kEllipsisText;
        } else {
            // The doubled ellipsis makes the text too wide, so at least one character goes.
            last = EllipsizeText(last + kEllipsisText + kEllipsisText, size, bold, maxWidth);
        }
    }
    return lines;
}

// Each newline-separated paragraph is wrapped on its own, so maxLines limits each paragraph rather
// than the whole text. An empty paragraph advances 0.6 of a line; at size 14 and factor 1.4 that
// is 11.76 instead of 19.6.
void DrawParagraphs(const std::string& text, float x, float y, float width, float size, uint32_t colour,
                    int maxLines, float lineFactor) {
    size_t start = 0;
    while (true) {
        size_t end = text.find('\n', start);
        std::string paragraph =
            text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (paragraph.empty()) {
            y += size * lineFactor * 0.6f;
        } else {
            for (const std::string& line : WrapText(paragraph, size, false, width, maxLines)) {
                DrawText(line, x, y, size, colour, false, 0);
                y += size * lineFactor;
            }
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
}

void DrawDialogText(const std::string& text, float y, int maxLines) {
    // A 500-wide column at x = 262 is centred on the 1024-wide design canvas, leaving 262 on each
    // side.
    DrawParagraphs(text, 262, y, 500, 14, 0xFF8F8CB3, maxLines, 1.4f);
}
