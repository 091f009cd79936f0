// Fuzz target: the gate in front of image decoding. Whatever the header claims, a picture
// that passes decodes within the pixel budget, and one that fails is never decoded.
#include <stb/stb_image.h>

#include <cstdint>
#include <cstdlib>

#include "catalog/ImageFetcher.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!catalog::ImageFetcher::WithinPixelBudget(data, size)) return 0;
    int width = 0, height = 0, channels = 0;
    stbi_uc* pixels = stbi_load_from_memory(data, static_cast<int>(size), &width, &height, &channels, 4);
    if (pixels && int64_t{width} * height > catalog::ImageFetcher::kMaxPixels) std::abort();
    stbi_image_free(pixels);
    return 0;
}
