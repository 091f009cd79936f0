// The genre picker: "All genres" and every genre of the catalog with its count, the current
// choice ticked; once games were played, a last row "Recently played" switches the row's
// order to the games played last first (ticked while on).
#pragma once

#include <cstdint>

void DrawGenrePicker();
// Control 1 to n chooses the n-th genre, n + 1 (when shown) switches the recent ordering,
// anything else chooses all genres; then the filter is re-applied and the picker closes.
void ChooseGenre(int32_t id);
// The picker's focus for the current filter: 1 + its place in the genre list, else 0.
int32_t GenrePickerFocus();
