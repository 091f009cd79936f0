#include "ui/ImageCache.h"

#include "ui/UiContext.h"

const Texture* GetImage(const std::string& url) {
    return CurrentUi().images.Get(url);
}

void PumpImages() {
    CurrentUi().images.Pump([](const catalog::FetchedImage& image, Texture& texture) {
        // Pixel art stays sharp, as with every other image the program loads.
        texture = TextureFromPixels(image.rgba.data(), image.width, image.height, false);
        return texture.name != 0;
    });
}
