#include "ui/ImageCache.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>

#include "ui/UiContext.h"

namespace {

// How many pixels a design unit takes at most: the largest display, filled by the canvas.
float LargestScale() {
    static float scale = [] {
        float largest = 0;
        for (int i = 0; i < SDL_GetNumVideoDisplays(); ++i) {
            SDL_Rect bounds;
            if (SDL_GetDisplayBounds(i, &bounds) != 0) continue;
            largest = std::max(largest, std::min(bounds.w / 1024.0f, bounds.h / 576.0f));
        }
        // Unknown displays: as for a 4K screen.
        return largest > 0 ? largest : 3.75f;
    }();
    return scale;
}

}  // namespace

const Texture* GetImage(const std::string& url, float width, float height) {
    const float scale = LargestScale();
    return CurrentUi().images.Get(url, static_cast<int>(std::ceil(width * scale)),
                                  static_cast<int>(std::ceil(height * scale)));
}

void PumpImages() {
    CurrentUi().images.Pump(
        [](const catalog::FetchedImage& image, Texture& texture) {
            // Pixel art stays sharp, as with every other image the program loads.
            texture = TextureFromPixels(image.rgba.data(), image.width, image.height, false);
            return texture.name != 0;
        },
        [](Texture& texture) { DeleteTexture(texture); });
}
