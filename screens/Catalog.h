// The catalog screen, the program's main screen and the backdrop of every overlay: header,
// top bar, the strip of game tiles, the selected game's details, the footer, and the panel
// navigation between the strip, the details buttons and the top bar. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "ui/UiState.h"

// The catalog with the details, without any overlay.
void DrawCatalog();
// The panel rules of Navigate while no overlay is open.
void NavigateCatalog(NavAction action);
// A tile, a details button or a top-bar item was clicked.
void ClickCatalog(int32_t kind, int32_t value);
// Opens a top-bar item: 0 search, 1 genres, 2 phone joystick, 3 account, 4 credits,
// 5 controls, 6 full screen. An item whose screen does not exist yet does nothing.
void OpenTopBarItem(int32_t item);
// The top bar's labels, item 0 to 6, as drawn.
std::string TopBarLabel(int32_t item);
