// Draws the program's logo, a pixel-art tesseract and the word TESSARON, and writes it as a
// PNG: `tessaron_logo assets/logo.png`. The committed logo was made with it.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

namespace {

// Each art pixel becomes a kScale x kScale square in the image, so a 5 x 7 glyph covers 10 x 14
// image pixels.
constexpr int kGlyphW = 5, kGlyphH = 7, kScale = 2;

// 5 x 7 capitals, one string per row, '#' set.
const char* Letter(char c, int row) {
    static const char* const T[7] = {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."};
    static const char* const E[7] = {"#####", "#....", "#....", "####.", "#....", "#....", "#####"};
    static const char* const S[7] = {".####", "#....", "#....", ".###.", "....#", "....#", "####."};
    static const char* const A[7] = {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"};
    static const char* const R[7] = {"####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"};
    static const char* const O[7] = {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."};
    static const char* const N[7] = {"#...#", "##..#", "#.#.#", "#.#.#", "#..##", "#...#", "#...#"};
    // Every character not listed falls through to N, which is how 'N' itself is drawn; row must be
    // 0 to 6, and nothing checks it.
    switch (c) {
        case 'T':
            return T[row];
        case 'E':
            return E[row];
        case 'S':
            return S[row];
        case 'A':
            return A[row];
        case 'R':
            return R[row];
        case 'O':
            return O[row];
        default:
            return N[row];
    }
}

// Row-major RGBA, four bytes per pixel, width * height * 4 bytes in all.
struct Image {
    int width, height;
    std::vector<uint8_t> rgba;
    // The colour comes as 0xAARRGGBB and is stored as R, G, B, A; points outside the image are
    // dropped, so shapes clip at the edges.
    void Set(int x, int y, uint32_t argb) {
        if (x < 0 || y < 0 || x >= width || y >= height) return;
        uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
        p[0] = (argb >> 16) & 0xFF;
        p[1] = (argb >> 8) & 0xFF;
        p[2] = argb & 0xFF;
        p[3] = argb >> 24;
    }
    // x and y are in art pixels; (3, 2) fills image pixels 6..7 by 4..5.
    void Block(int x, int y, uint32_t argb) {
        for (int dy = 0; dy < kScale; ++dy)
            for (int dx = 0; dx < kScale; ++dx) Set(x * kScale + dx, y * kScale + dy, argb);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // Exit code 2 for a missing argument, 1 for a failed write.
    if (argc < 2) {
        fprintf(stderr, "usage: tessaron_logo OUTPUT.png\n");
        return 2;
    }
    // In art pixels: a 15 x 15 tesseract, a gap, then eight letters 6 apart; 17 rows with a
    // one-pixel shadow below the word.
    const std::string word = "TESSARON";
    // 15 + 4 + 8 * 6 - 1 + 1 = 67: the trailing letter gap is dropped and a column is added for
    // the shadow; the image is 134 x 34.
    const int artW = 15 + 4 + int(word.size()) * 6 - 1 + 1, artH = 17;
    // Zero-filled, so every pixel not drawn stays fully transparent.
    Image image{artW * kScale, artH * kScale,
                std::vector<uint8_t>(size_t(artW) * artH * kScale * kScale * 4, 0)};

    const uint32_t outer = 0xFF8F86FF, inner = 0xFF59D3A8, edge = 0xFF4A42B8, shadow = 0xFF2D2A52;
    // An 11-pixel square outline with corners (1, 1) and (11, 11).
    for (int i = 0; i < 11; ++i) {  // the outer cube face
        image.Block(1 + i, 1, outer);
        image.Block(1 + i, 11, outer);
        image.Block(1, 1 + i, outer);
        image.Block(11, 1 + i, outer);
    }
    // A 7-pixel outline with corners (6, 6) and (12, 12), overlapping the outer one.
    for (int i = 0; i < 7; ++i) {  // the inner cube, shifted down-right
        image.Block(6 + i, 6, inner);
        image.Block(6 + i, 12, inner);
        image.Block(6, 6 + i, inner);
        image.Block(12, 6 + i, inner);
    }
    // For i = 1..4 the lines trace (2,2)..(5,5); (11,2), (12,4), (12,5), (13,7); (2,11), (4,12),
    // (5,12), (7,13); and (11,11) three times, then (12,12).
    for (int i = 1; i < 5; ++i) {  // edges joining the corners
        image.Block(1 + i, 1 + i, edge);
        image.Block(11 + i / 2, 1 + i + i / 2, edge);
        image.Block(1 + i + i / 2, 11 + i / 2, edge);
        image.Block(11 + i / 4, 11 + i / 4, edge);
    }

    // x 19 is the 15-pixel tesseract plus a 4-pixel gap; rows 5..11 hold the letters and row 12
    // their shadow.
    const int textX = 19, textY = 5;
    // The shadow pass must come first, offset by (1, 1), so the letter pass paints over it where
    // they overlap.
    for (size_t n = 0; n < word.size(); ++n) {
        for (int row = 0; row < kGlyphH; ++row) {
            const char* bits = Letter(word[n], row);
            for (int col = 0; col < kGlyphW; ++col) {
                if (bits[col] != '#') continue;
                // Letter n starts at 19 + 6n, five columns plus one blank; the last starts at 61.
                const int x = textX + int(n) * 6 + col, y = textY + row;
                image.Block(x + 1, y + 1, shadow);
            }
        }
    }
    for (size_t n = 0; n < word.size(); ++n) {
        for (int row = 0; row < kGlyphH; ++row) {
            const char* bits = Letter(word[n], row);
            for (int col = 0; col < kGlyphW; ++col) {
                if (bits[col] == '#') image.Block(textX + int(n) * 6 + col, textY + row, 0xFFECEAFF);
            }
        }
    }
    // Four components, and a row stride of width * 4 bytes; stbi_write_png returns 0 on failure.
    if (!stbi_write_png(argv[1], image.width, image.height, 4, image.rgba.data(), image.width * 4)) {
        fprintf(stderr, "could not write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
