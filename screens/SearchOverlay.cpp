/*
 * Draws the search overlay and handles its keys, both through the catalog screen's shared state.
 * Drawing reads the search text and the visible list each frame. NavigateSearch closes the
 * overlay, and on Back it first restores the saved search.
 */
#include "screens/SearchOverlay.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <string>

#include "screens/CatalogView.h"
#include "ui/Fonts.h"
#include "ui/Renderer.h"
#include "ui/Widgets.h"

void DrawSearchOverlay() {
    const CatalogScreen& screen = CatalogView();
    DrawBox(0, 0, kDesignWidth, kDesignHeight, 0, 0xB0050410, 0, 0);
    DrawBox(212, 34, 600, 52, 26, colours::kFace, colours::kPrimaryFocused, 2);
    float textWidth = 0;
    if (screen.searchText.empty()) {
        DrawText("Name or description", 236, 49, 18, colours::kSecondary, false);
    } else {
        textWidth = DrawText(screen.searchText, 236, 49, 18, colours::kText, false, 540);
    }
    // SDL_GetTicks()/500 changes every half second, so the caret shows on even halves: 1200 ms
    // gives 2 (drawn) and 1700 ms gives 3 (hidden). It sits just after the text, held within the
    // 540 px the text may take.
    if ((SDL_GetTicks() / 500) % 2 == 0)
        DrawBox(237 + std::min(540.0f, textWidth), 48, 2, 24, 0, colours::kText, 0, 0);

    const size_t count = screen.visible.size();
    // A count of 0 gives "No games match.", 1 gives "1 game" and 12 gives "12 games".
    std::string line =
        count == 0 ? "No games match." : std::to_string(count) + (count == 1 ? " game" : " games");
    DrawText(line + "    Enter: done    Esc: cancel", 236, 96, 13, colours::kSecondary, false);
}

void NavigateSearch(NavAction action) {
    if (action == NavAction::Confirm) {
        CloseOverlay();
    } else if (action == NavAction::Back) {
        // Cancelling brings back the search the overlay was opened with.
        CatalogView().searchText = CatalogView().savedSearchText;
        // The filter is run again so the visible list matches the restored text before the overlay
        // closes.
        ApplyFilter();
        CloseOverlay();
    }
}
