// bios_texture FONT.ttf OUT.png
// Draws the BIOS texture: the text font rasterised from a monospaced TrueType font, a white
// block for filled rectangles, the cartridge and error icons, and the PIXON32 word mark.
// Cartridges that want the same font (the self-test, the benchmark) pack this picture too.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>
#include <stb/stb_truetype.h>

#include "bios/BiosTexture.h"
#include "util/Files.h"

namespace {

using namespace BiosTexture;

struct Rgba {
    uint8_t r, g, b, a;
};

class Canvas {
public:
    Canvas() : pixels_(static_cast<size_t>(Width) * Height * 4, 0) {}

    // Drops any point outside the texture, so a glyph or icon that runs past an edge is clipped
    // here instead of by its caller. The offset is row-major, four bytes a texel: (3, 2) lands at
    // (2 * 256 + 3) * 4 = 2060.
    void Set(int x, int y, Rgba c) {
        if (x < 0 || y < 0 || x >= Width || y >= Height) return;
        uint8_t* p = &pixels_[(static_cast<size_t>(y) * Width + x) * 4];
        p[0] = c.r;
        p[1] = c.g;
        p[2] = c.b;
        p[3] = c.a;
    }
    // Inclusive corners.
    void Fill(int x0, int y0, int x1, int y1, Rgba c) {
        // Corners are inclusive, so Fill(x, y, x, y) sets one texel; a reversed range draws
        // nothing.
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) Set(x, y, c);
    }
    const std::vector<uint8_t>& Pixels() const { return pixels_; }

private:
    std::vector<uint8_t> pixels_;
};

// The glyphs are white; programs tint them with the GPU's multiply colour.
bool DrawFont(Canvas& canvas, const std::vector<uint8_t>& ttf) {
    stbtt_fontinfo font;
    if (!stbtt_InitFont(&font, ttf.data(), stbtt_GetFontOffsetForIndex(ttf.data(), 0))) return false;
    // The em square maps to 13 pixels so most glyphs fit the 16-pixel cell with room for
    // descenders.
    const float scale = stbtt_ScaleForMappingEmToPixels(&font, 13.0f);
    int ascent = 0, descent = 0, gap = 0;
    stbtt_GetFontVMetrics(&font, &ascent, &descent, &gap);
    // Glyph boxes give y0 relative to the baseline (negative above it), so a glyph row lands at
    // baseline + y0 + y from the top of its cell.
    const int baseline = static_cast<int>(std::lround(ascent * scale));
    // The scratch bitmap is twice the cell each way, with a stride of CellWidth * 2, so an
    // oversized glyph is rasterised whole and clipped afterwards.
    std::vector<uint8_t> coverage(CellWidth * 2 * CellHeight * 2);
    for (int c = FirstChar; c <= LastChar; ++c) {
        // Cells run left to right, then down: 'A' (65) is index 33, so column 1, row 2, at (8,
        // 32).
        const int cellX = (c - FirstChar) % Columns * CellWidth;
        const int cellY = (c - FirstChar) / Columns * CellHeight;
        int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        stbtt_GetCodepointBitmapBox(&font, c, scale, scale, &x0, &y0, &x1, &y1);
        // Clamping to the scratch size keeps stbtt_MakeCodepointBitmap inside the buffer.
        const int w = std::min(x1 - x0, CellWidth * 2), h = std::min(y1 - y0, CellHeight * 2);
        // A glyph with an empty box, such as the space, is skipped and its cell stays transparent.
        if (w <= 0 || h <= 0) continue;
        // Cleared for each glyph, since only the w x h region is rasterised.
        std::fill(coverage.begin(), coverage.end(), 0);
        stbtt_MakeCodepointBitmap(&font, coverage.data(), w, h, CellWidth * 2, scale, scale, c);
        for (int y = 0; y < h; ++y) {
            for (int x = 0; x < w; ++x) {
                const int px = x0 + x, py = baseline + y0 + y;
                // Texels outside the 8 x 16 cell are dropped rather than spilling into the
                // neighbouring character.
                if (px < 0 || py < 0 || px >= CellWidth || py >= CellHeight) continue;
                // A little extra contrast keeps the small glyphs crisp on the 640 x 360 screen.
                const int a = std::min(255, coverage[y * CellWidth * 2 + x] * 3 / 2);
                // Coverage becomes alpha only: 100 gives 150, and anything from 170 up saturates
                // at 255.
                canvas.Set(cellX + px, cellY + py, Rgba{255, 255, 255, static_cast<uint8_t>(a)});
            }
        }
    }
    // Fails only when stb_truetype rejects the font; glyphs skipped above do not count as failure.
    return true;
}

// A cartridge seen from the front: grey shell, label with two stripes, gold contacts.
void DrawCartridge(Canvas& canvas) {
    const int x = CartridgeX, y = CartridgeY;
    const Rgba outline{34, 34, 44, 255}, shell{150, 152, 168, 255}, light{188, 190, 204, 255},
        dark{110, 112, 128, 255}, label{238, 228, 204, 255}, red{220, 60, 70, 255}, blue{60, 110, 220, 255},
        gold{230, 180, 60, 255};
    // Order matters: each later fill paints over the earlier ones, so the outline, the
    // one-pixel-inset shell and then the bevel edges stack up.
    canvas.Fill(x + 4, y + 1, x + 27, y + 30, outline);
    canvas.Fill(x + 5, y + 2, x + 26, y + 29, shell);
    canvas.Fill(x + 5, y + 2, x + 26, y + 2, light);
    canvas.Fill(x + 5, y + 2, x + 5, y + 29, light);
    canvas.Fill(x + 26, y + 3, x + 26, y + 29, dark);
    // Drawn after the bevel so the top-right corner reads as cut away.
    canvas.Fill(x + 20, y + 1, x + 27, y + 4, outline);  // the cut corner
    canvas.Fill(x + 8, y + 6, x + 23, y + 19, label);
    canvas.Fill(x + 8, y + 9, x + 23, y + 10, red);
    canvas.Fill(x + 8, y + 12, x + 23, y + 13, blue);
    // Rows 21 to 24 alternate shell and dark, giving ridges.
    for (int i = 0; i < 4; ++i) canvas.Fill(x + 8, y + 21 + i, x + 23, y + 21 + i, i % 2 ? dark : shell);
    // Eight one-pixel contacts, two pixels apart, from x + 8 to x + 22.
    for (int i = 0; i < 8; ++i) canvas.Fill(x + 8 + i * 2, y + 26, x + 8 + i * 2, y + 29, gold);
}

// A warning triangle with an exclamation mark.
void DrawError(Canvas& canvas) {
    const int x = ErrorX, y = ErrorY;
    const Rgba outline{40, 20, 10, 255}, fill{255, 200, 50, 255};
    for (int row = 2; row <= 29; ++row) {
        // The half-width grows from 0 at row 2 to 27 * 14 / 27 = 14 at row 29, so the base spans x
        // + 1 to x + 30.
        const int half = (row - 2) * 14 / 27;
        canvas.Fill(x + 15 - half, y + row, x + 16 + half, y + row, outline);
        // The fill is one texel narrower on each side, and it is skipped at the tip and on the
        // last row, leaving a dark border. For example, row 5 has half 1 and gets no fill, while
        // row 6 has half 2 and fills x + 14 to x + 17.
        if (row > 4 && row < 29 && half > 1)
            canvas.Fill(x + 16 - half, y + row, x + 15 + half, y + row, fill);
    }
    canvas.Fill(x + 15, y + 11, x + 16, y + 21, outline);
    canvas.Fill(x + 15, y + 24, x + 16, y + 25, outline);
}

// PIXON32 in 5 x 7 block letters, each block bevelled, coloured from cyan at the top to
// violet at the bottom.
void DrawLogo(Canvas& canvas) {
    static const char* const letters[7][7] = {
        {"11110", "10001", "10001", "11110", "10000", "10000", "10000"},  // P
        {"11111", "00100", "00100", "00100", "00100", "00100", "11111"},  // I
        {"10001", "10001", "01010", "00100", "01010", "10001", "10001"},  // X
        {"01110", "10001", "10001", "10001", "10001", "10001", "01110"},  // O
        {"10001", "11001", "10101", "10011", "10001", "10001", "10001"},  // N
        {"11110", "00001", "00001", "01110", "00001", "00001", "11110"},  // 3
        {"01110", "10001", "00001", "00010", "00100", "01000", "11111"},  // 2
    };
    // Interpolates by row: row 0 gives a, row 6 gives b. The red channel on row 3 is 80 + 116 * 3
    // / 6 = 138.
    auto mix = [](int a, int b, int row) { return static_cast<uint8_t>(a + (b - a) * row / 6); };
    for (int letter = 0; letter < 7; ++letter) {
        for (int row = 0; row < 7; ++row) {
            const Rgba base{mix(80, 196, row), mix(228, 88, row), 255, 255};
            const Rgba bright{static_cast<uint8_t>(std::min(255, base.r + 60)),
                              static_cast<uint8_t>(std::min(255, base.g + 40)), 255, 255};
            const Rgba shade{static_cast<uint8_t>(base.r * 3 / 5), static_cast<uint8_t>(base.g * 3 / 5),
                             static_cast<uint8_t>(base.b * 3 / 5), 255};
            for (int col = 0; col < 5; ++col) {
                if (letters[letter][row][col] != '1') continue;
                // Letters sit six blocks apart, five plus a blank one, so the last letter ends at
                // block 41, the 246 pixels of LogoWidth.
                const int bx = LogoX + (letter * 6 + col) * LogoBlock, by = LogoY + row * LogoBlock;
                const int last = LogoBlock - 1;
                canvas.Fill(bx, by, bx + last, by + last, base);
                // Bright goes on the top and left; shade starts one texel in, so the top-right and
                // bottom-left corners keep the bright edge.
                canvas.Fill(bx, by, bx + last, by, bright);
                canvas.Fill(bx, by, bx, by + last, bright);
                canvas.Fill(bx + 1, by + last, bx + last, by + last, shade);
                canvas.Fill(bx + last, by + 1, bx + last, by + last, shade);
            }
        }
    }
}

// Called by stbi_write_png_to_func, possibly several times; each chunk is appended to the vector
// passed as context.
void AppendPng(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: bios_texture FONT.ttf OUT.png\n");
        // Exits with 2 for wrong usage and 1 for file or font errors.
        return 2;
    }
    std::vector<uint8_t> ttf;
    if (!util::ReadFile(argv[1], ttf)) {
        std::fprintf(stderr, "bios_texture: cannot read '%s'\n", argv[1]);
        return 1;
    }
    Canvas canvas;
    if (!DrawFont(canvas, ttf)) {
        std::fprintf(stderr, "bios_texture: '%s' is not a font stb_truetype can read\n", argv[1]);
        return 1;
    }
    // The font occupies x 0 to 127 and y 0 to 95, so this block at (128, 0) to (131, 3), the icons
    // and the logo each paint their own area.
    canvas.Fill(WhiteX, WhiteY, WhiteX + 3, WhiteY + 3, Rgba{255, 255, 255, 255});
    DrawCartridge(canvas);
    DrawError(canvas);
    DrawLogo(canvas);
    std::vector<uint8_t> png;
    // The PNG is encoded in memory first, so a failed encoding never reaches WriteFile and no file
    // is written; the stride is Width * 4 bytes a row.
    if (!stbi_write_png_to_func(AppendPng, &png, Width, Height, 4, canvas.Pixels().data(), Width * 4) ||
        !util::WriteFile(argv[2], png.data(), png.size())) {
        std::fprintf(stderr, "bios_texture: cannot write '%s'\n", argv[2]);
        return 1;
    }
    return 0;
}
