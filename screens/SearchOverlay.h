// The search overlay drawn over the catalog while text input goes into the search text.
#pragma once

#include "ui/UiState.h"

// The dimmed canvas, the search box with its text (or, while it is empty, the grey hint
// "Name or description") and a blinking caret, and the count of matching games.
void DrawSearchOverlay();
// Confirm keeps the search, Back restores the one from before; directions do nothing.
void NavigateSearch(NavAction action);
