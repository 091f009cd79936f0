// The catalog screen, the program's main screen and the backdrop of every overlay. For now it
// shows the header, "Loading the catalog…" and the footer, and hosts the overlays.
#pragma once

#include <cstdint>
#include <string>

struct CatalogScreen {
    std::string searchText;
    std::string savedSearchText;  // restored when the search overlay is cancelled
};

CatalogScreen& CatalogView();
// Installs the catalog's navigation and click handling.
void InstallCatalogScreen();
// The whole menu frame: the catalog, then the overlay of the current mode.
void DrawScreen();
// Rebuilds the visible list from the full list and the filters.
void ApplyFilter();
// Opens a top-bar item: 0 search, 1 genres, 2 phone joystick, 3 account, 4 credits,
// 5 controls, 6 full screen.
void OpenTopBarItem(int32_t item);
