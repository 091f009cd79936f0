// The screens' ids: which screen or overlay has the input. Catalog, the base screen, means
// no overlay is open. Only the modes with a row in the screen table (ScreenTable.cpp) can be
// opened.
#pragma once

#include <cstdint>

#include "ui/UiState.h"

enum class UiMode : int32_t {
    Catalog = 0,
    ControlsHint = 1,
    PhonePad = 2,
    Search = 3,
    GenrePicker = 4,
    Rate = 5,
    Report = 6,
    SignInPrompt = 7,
    Account = 8,
    Credits = 9,
};
static_assert(UiMode::Catalog == kBaseScreen);
