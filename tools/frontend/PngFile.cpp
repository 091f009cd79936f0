/*
 * Converts between RGBA pixel vectors and PNG files through stb, with PNG bytes built and parsed
 * in memory and the disk work left to util's file helpers.
 */
#include "tools/frontend/PngFile.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "util/Files.h"

namespace {

void Append(void* context, void* data, int size) {
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    auto* bytes = static_cast<const uint8_t*>(data);
    out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

bool WritePng(const std::string& path, int width, int height, const std::vector<uint8_t>& rgba) {
    // The vector must hold exactly width * height * 4 bytes; for 640 x 360 that is 921,600.
    if (width <= 0 || height <= 0 || rgba.size() != static_cast<size_t>(width) * height * 4) return false;
    std::vector<uint8_t> png;
    // The row stride is width * 4, and Append gathers the encoded bytes into png before any file
    // is touched.
    if (!stbi_write_png_to_func(Append, &png, width, height, 4, rgba.data(), width * 4)) return false;
    return util::WriteFile(path, png.data(), png.size());
}

bool ReadPng(const std::string& path, int& width, int& height, std::vector<uint8_t>& rgba) {
    std::vector<uint8_t> bytes;
    if (!util::ReadFile(path, bytes) || bytes.empty()) return false;
    int channels = 0;
    stbi_uc* pixels =
        stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &width, &height, &channels, 4);
    if (!pixels) return false;
    rgba.assign(pixels, pixels + static_cast<size_t>(width) * height * 4);
    stbi_image_free(pixels);
    return true;
}
