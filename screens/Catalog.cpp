#include "screens/Catalog.h"

#include <SDL2/SDL.h>

#include "screens/ControlsHint.h"
#include "screens/Credits.h"
#include "ui/Fonts.h"
#include "ui/FullScreen.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"

namespace {

CatalogScreen catalogScreen;

// The catalog's panels: the strip, the details buttons and the top bar, once games are shown.
void NavigateCatalog(NavAction) {}

// Tiles, details buttons and top-bar items, once they are drawn.
void ClickCatalog(int32_t, int32_t) {}

void RevertSearch() {
    catalogScreen.searchText = catalogScreen.savedSearchText;
    ApplyFilter();
}

void DrawFooter() {
    const Toast& toast = Ui().toast;
    if (!toast.text.empty() && !SDL_TICKS_PASSED(SDL_GetTicks(), toast.expiry)) {
        const float w = MeasureText(toast.text, 14, true) + 40;
        DrawBox((1024 - w) / 2, 538, w, 30, 15, 0xF0221F45, toast.colour, 1);
        DrawTextCentered(toast.text, 512, 545, 14, toast.colour, true);
        return;
    }
    DrawText(
        "Arrows / D-pad: choose    Enter / A: select    Esc / B: back    Ctrl+F: search    F11: full screen  "
        "  "
        "v1.4.5",
        56, 548, 12, colours::kFaint, false);
}

}  // namespace

CatalogScreen& CatalogView() {
    return catalogScreen;
}

void InstallCatalogScreen() {
    Hooks().catalogNavigate = NavigateCatalog;
    Hooks().catalogClick = ClickCatalog;
    Hooks().revertSearch = RevertSearch;
}

void ApplyFilter() {}

void OpenTopBarItem(int32_t item) {
    switch (item) {
        case 0:
            catalogScreen.savedSearchText = catalogScreen.searchText;
            SetMode(UiMode::Search, 0);
            break;
        case 1:
            SetMode(UiMode::GenrePicker, 0);
            break;
        case 2:
            SetMode(UiMode::PhonePad, 0);
            break;
        case 3:
            SetMode(UiMode::Account, 0);
            break;
        case 4:
            SetMode(UiMode::Credits, 0);
            break;
        case 5:
            SetMode(UiMode::ControlsHint, 0);
            break;
        case 6:
            ToggleFullScreen();
            break;
        default:
            break;
    }
}

void DrawScreen() {
    ClearRegistries();
    const Texture& logo = LogoTexture();
    if (logo.name != 0 && logo.height > 0) {
        DrawImage(logo, 56, 30, logo.width * 34.0f / logo.height, 34, 0, false, 1);
    }
    DrawText("Pixel art games", 56, 70, 13, colours::kSecondary, false);
    DrawTextCentered("Loading the catalog\xE2\x80\xA6", 512, 260, 16, colours::kSecondary, false);
    DrawFooter();

    const UiMode mode = Ui().mode;
    if (mode == UiMode::Catalog || mode == UiMode::Search) return;
    // Overlays take every click: the catalog's own regions go.
    Ui().clicks.clear();
    if (mode == UiMode::ControlsHint) DrawControlsHint();
    if (mode == UiMode::Credits) DrawCredits();
}
