// The genre picker: "All genres" and every genre of the catalog with its count, the current
// choice ticked.
#pragma once

#include <cstdint>

void DrawGenrePicker();
// Control 1 to n chooses the n-th genre, anything else all genres; then the filter is
// re-applied and the picker closes.
void ChooseGenre(int32_t id);
// The picker's focus for the current filter: 1 + its place in the genre list, else 0.
int32_t GenrePickerFocus();
