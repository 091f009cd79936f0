#include "catalog/ImageCache.h"

#include "catalog/ImageTable.h"

namespace {

catalog::ImageTable<Texture>& Images() {
    static catalog::ImageTable<Texture> images;
    return images;
}

}  // namespace

const Texture* GetImage(const std::string& url) {
    return Images().Get(url);
}

void PumpImages() {
    Images().Pump([](const catalog::FetchedImage& image, Texture& texture) {
        // Pixel art stays sharp, as with every other image the program loads.
        texture = TextureFromPixels(image.rgba.data(), image.width, image.height, false);
        return texture.name != 0;
    });
}
