// Every screen and overlay of the program in one table: what draws it, what it does with the
// menu actions and with a pressed control, and how it takes clicks and text. A new screen is
// one file and one row here. Main thread only.
#pragma once

#include <vector>

#include "ui/UiState.h"

// The rows, the catalog (the base screen) first.
const std::vector<Screen>& ScreenTable();
// Hands the table to the current UI context; the program does this once at start-up.
void InstallScreens();
// The whole menu frame: the catalog, then the open overlays bottom to top.
void DrawScreen();
