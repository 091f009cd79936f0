// The catalog screen, the program's main screen and the backdrop of every overlay: header,
// top bar, the strip of game tiles, the selected game's details, the footer, and the panel
// navigation between the strip, the details buttons and the top bar. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "catalog/CatalogWorker.h"
#include "catalog/Game.h"

struct CatalogScreen {
    std::vector<Game> games;  // the full list, in catalog order; replace it with SetCatalog
    catalog::Status status = catalog::Status::Loading;
    std::vector<size_t> visible;  // positions in games that pass the filter, in catalog order
    int32_t selected = 0;         // into visible; clamped wherever it is used
    std::string searchText;
    std::string savedSearchText;          // restored when the search overlay is cancelled
    std::string genre;                    // empty for all genres
    float scroll = 0;                     // of the strip, design units
    std::string statusLine;               // play and download errors, shown in the details
    std::vector<std::string> searchable;  // folded search text of each game, made by ApplyFilter
};

CatalogScreen& CatalogView();
// Installs the catalog's navigation, click handling and the genre picker's choices.
void InstallCatalogScreen();
// Takes over a new catalog list and status, then re-applies the filter.
void SetCatalog(std::vector<Game> games, catalog::Status status);
// The whole menu frame: the catalog, then the overlay of the current mode.
void DrawScreen();
// Rebuilds the visible list from the full list and the filters; the selection follows the
// selected game by id.
void ApplyFilter();
// Opens a top-bar item: 0 search, 1 genres, 2 phone joystick, 3 account, 4 credits,
// 5 controls, 6 full screen.
void OpenTopBarItem(int32_t item);
// The selected game (the selected index clamped to the last), or null with an empty list.
const Game* SelectedGame();
// Selects the game at a visible position; moving to another game empties the status line and
// disarms the details' confirm states.
void SelectGame(int32_t index);
// The top bar's labels, item 0 to 6, as drawn.
std::string TopBarLabel(int32_t item);
