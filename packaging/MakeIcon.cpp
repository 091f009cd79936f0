// Draws the program's icon, the logo's pixel-art tesseract on a square, as a PNG of a given
// size (a multiple of 16), as an SVG, or as a Windows .ico holding every size Windows asks for:
// `tessaron_icon 128 tessaron.png`, `tessaron_icon svg tessaron.svg`, `tessaron_icon ico
// tessaron.ico`. Pixel art scales by whole pixels, so every size is drawn from one grid.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include <stb/stb_image_write.h>

namespace {

constexpr int kGrid = 16;

struct Cell {
    int x, y;
    uint32_t rgb;
};

// The same shape and colours as the logo's tesseract, one cell per art pixel, shifted one cell
// right so it sits in the middle of the square.
std::vector<Cell> Tesseract() {
    const uint32_t outer = 0x8F86FF, inner = 0x59D3A8, edge = 0x4A42B8;
    std::vector<Cell> cells;
    auto add = [&](int x, int y, uint32_t rgb) { cells.push_back({x + 1, y + 1, rgb}); };
    for (int i = 0; i < 11; ++i) {
        add(1 + i, 1, outer);
        add(1 + i, 11, outer);
        add(1, 1 + i, outer);
        add(11, 1 + i, outer);
    }
    for (int i = 0; i < 7; ++i) {
        add(6 + i, 6, inner);
        add(6 + i, 12, inner);
        add(6, 6 + i, inner);
        add(12, 6 + i, inner);
    }
    for (int i = 1; i < 5; ++i) {
        add(1 + i, 1 + i, edge);
        add(11 + i / 2, 1 + i + i / 2, edge);
        add(1 + i + i / 2, 11 + i / 2, edge);
        add(11 + i / 4, 11 + i / 4, edge);
    }
    return cells;
}

// A dark rounded tile behind the shape, so it reads on light and dark menus alike.
constexpr uint32_t kTile = 0x1B1930;

bool OnTile(int x, int y) {
    const bool cornerX = x == 0 || x == kGrid - 1, cornerY = y == 0 || y == kGrid - 1;
    return !(cornerX && cornerY);
}

std::vector<uint8_t> Draw(int size) {
    const int scale = size / kGrid;
    std::vector<uint8_t> rgba(size_t(size) * size * 4, 0);
    auto fill = [&](int cx, int cy, uint32_t rgb) {
        for (int y = cy * scale; y < (cy + 1) * scale; ++y)
            for (int x = cx * scale; x < (cx + 1) * scale; ++x) {
                uint8_t* p = &rgba[(size_t(y) * size + x) * 4];
                p[0] = (rgb >> 16) & 0xFF;
                p[1] = (rgb >> 8) & 0xFF;
                p[2] = rgb & 0xFF;
                p[3] = 0xFF;
            }
    };
    for (int y = 0; y < kGrid; ++y)
        for (int x = 0; x < kGrid; ++x)
            if (OnTile(x, y)) fill(x, y, kTile);
    for (const Cell& cell : Tesseract()) fill(cell.x, cell.y, cell.rgb);
    return rgba;
}

bool WritePng(int size, const char* path) {
    const std::vector<uint8_t> rgba = Draw(size);
    return stbi_write_png(path, size, size, 4, rgba.data(), size * 4) != 0;
}

void AppendBytes(void* context, void* data, int length) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    const auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + length);
}

// An .ico whose images are PNGs (Windows reads those from Vista on), one per size from the
// 16-pixel list icon to the 256-pixel tile. The file is written beside the target and renamed
// over it, so a failed build never leaves half an icon for the resource compiler.
bool WriteIco(const std::string& path) {
    const int sizes[] = {16, 32, 48, 64, 128, 256};
    const size_t count = std::size(sizes);
    std::vector<std::vector<uint8_t>> images;
    for (int size : sizes) {
        const std::vector<uint8_t> rgba = Draw(size);
        std::vector<uint8_t> png;
        if (!stbi_write_png_to_func(AppendBytes, &png, size, size, 4, rgba.data(), size * 4)) return false;
        images.push_back(std::move(png));
    }
    std::vector<uint8_t> ico;
    auto put16 = [&](uint32_t v) {
        ico.push_back(v & 0xFF);
        ico.push_back((v >> 8) & 0xFF);
    };
    auto put32 = [&](uint32_t v) {
        put16(v & 0xFFFF);
        put16(v >> 16);
    };
    put16(0);  // reserved
    put16(1);  // an icon, not a cursor
    put16(uint32_t(count));
    uint32_t offset = uint32_t(6 + 16 * count);
    for (size_t i = 0; i < count; ++i) {
        ico.push_back(uint8_t(sizes[i] & 0xFF));  // 256 is written as 0
        ico.push_back(uint8_t(sizes[i] & 0xFF));
        ico.push_back(0);  // no palette
        ico.push_back(0);
        put16(1);   // colour planes
        put16(32);  // bits per pixel
        put32(uint32_t(images[i].size()));
        put32(offset);
        offset += uint32_t(images[i].size());
    }
    for (const std::vector<uint8_t>& png : images) ico.insert(ico.end(), png.begin(), png.end());

    const std::string partial = path + ".partial";
    FILE* file = std::fopen(partial.c_str(), "wb");
    if (!file) return false;
    const bool written = std::fwrite(ico.data(), 1, ico.size(), file) == ico.size();
    if (std::fclose(file) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}

bool WriteSvg(const char* path) {
    FILE* file = std::fopen(path, "w");
    if (!file) return false;
    std::fprintf(file,
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" "
                 "shape-rendering=\"crispEdges\">\n",
                 kGrid, kGrid, kGrid, kGrid);
    std::fprintf(file, "<path fill=\"#%06X\" d=\"M1 0h%dv1h1v%dh-1v1h-%dv-1h-1v-%dh1z\"/>\n", kTile,
                 kGrid - 2, kGrid - 2, kGrid - 2, kGrid - 2);
    for (const Cell& cell : Tesseract())
        std::fprintf(file, "<rect x=\"%d\" y=\"%d\" width=\"1\" height=\"1\" fill=\"#%06X\"/>\n", cell.x,
                     cell.y, cell.rgb);
    std::fprintf(file, "</svg>\n");
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: tessaron_icon SIZE|svg|ico OUTPUT\n");
        return 2;
    }
    const std::string kind = argv[1];
    bool written = false;
    if (kind == "svg") {
        written = WriteSvg(argv[2]);
    } else if (kind == "ico") {
        written = WriteIco(argv[2]);
    } else {
        const int size = std::atoi(argv[1]);
        if (size < kGrid || size % kGrid != 0) {
            std::fprintf(stderr, "tessaron_icon: the size must be a multiple of %d\n", kGrid);
            return 2;
        }
        written = WritePng(size, argv[2]);
    }
    if (!written) {
        std::fprintf(stderr, "tessaron_icon: could not write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
